// Reading server replies into sets and lists, and taking this device's id from the
// "/clients/" and "/sessions/" replies.
#include "data/ClsClient.h"
#include "data/ClsDatabase.h"
#include "data/ClsSession.h"

#include "DataTestSupport.h"
#include "ItemTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// "id:name" of every object, by id.
std::string Describe(const ClsItemSet& set)
{
    // Pairs sort by id, so the text does not depend on the order in which ForEach walks the set.
    std::vector<std::pair<int64_t, std::string>> items;
    set.ForEach([&](const int64_t& id, const ClsPointer<ClsItem>& item) { items.emplace_back(id, item->name.Text()); });
    std::sort(items.begin(), items.end());
    std::string text;
    for (const auto& [id, name] : items)
        text += (text.empty() ? "" : " ") + std::to_string(id) + ":" + name;
    return text;
}

std::string Describe(const ClsItemList& list)
{
    // The list is described in its own order, which the cases expect to be the held item followed
    // by the reply's elements in reply order.
    std::string text;
    for (const ClsPointer<ClsItem>& item : list)
        text += (text.empty() ? "" : " ") + std::to_string(item->id) + ":" + item->name.Text();
    return text;
}

// One reply body with what a set and a list, each holding 1:old beforehand, should return and hold
// afterwards.
struct ReplyCase {
    const char* what;
    const char* body;
    bool setOk;
    const char* set;  // the set afterwards; it held 1:old
    bool listOk;
    const char* list; // the list afterwards; it held 1:old
};

// A set keys by id, so a reply element replaces a held object with the same id or a repeated id
// refuses the whole reply, while a list appends every element; any refusal leaves the container as
// it was.
const ReplyCase kReplyCases[] = {
    {"empty array", "[]", true, "1:old", true, "1:old"},
    {"one object stands for an array of one", R"({"id":2,"name":"b"})", true, "1:old 2:b", true, "1:old 2:b"},
    {"array in reply order", R"([{"id":3,"name":"c"},{"id":2,"name":"b"}])", true, "1:old 2:b 3:c", true,
     "1:old 3:c 2:b"},
    {"a reply object replaces a held one", R"([{"id":1,"name":"new"}])", true, "1:new", true, "1:old 1:new"},
    {"an element without id is skipped", R"([{"name":"x"},{"id":0,"name":"y"},{"id":2,"name":"b"}])", true,
     "1:old 2:b", true, "1:old 2:b"},
    {"a negative id is an object", R"([{"id":-4,"name":"t"}])", true, "-4:t 1:old", true, "1:old -4:t"},
    {"one id twice: the set refuses all, the list keeps both", R"([{"id":2,"name":"b"},{"id":2,"name":"c"}])",
     false, "1:old", true, "1:old 2:b 2:c"},
    {"an unreadable element refuses all", R"([{"id":2,"name":"b"},7])", false, "1:old", false, "1:old"},
    {"a bare number refuses all", "42", false, "1:old", false, "1:old"},
    {"not JSON", R"([{"id":2,)", false, "1:old", false, "1:old"},
    {"empty body", "", false, "1:old", false, "1:old"},
};

} // namespace

TEST(ReplyParsingTest, RepliesReadIntoSetsAndLists)
{
    for (const ReplyCase& test : kReplyCases) {
        SCOPED_TRACE(test.what);
        // Fresh containers for each case, both seeded with item 1 named old.
        ClsItemSet set;
        set.Add(ClsItem::Make(1, "old"));
        EXPECT_EQ(set.ReadJsonText(test.body), test.setOk);
        EXPECT_EQ(Describe(set), test.set);

        ClsItemList list;
        list.Append(ClsItem::Make(1, "old"));
        EXPECT_EQ(list.ReadJsonText(test.body), test.listOk);
        EXPECT_EQ(Describe(list), test.list);
    }
}

namespace {

class DeviceReplyTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(folder.File("client.db").c_str(), 30000));
        ASSERT_TRUE(ClsClient::CreateTable());
    }
    void TearDown() override
    {
        // A default session is made current again so the next test starts signed out.
        ClsSession none;
        ClsSession::SetCurrent(std::move(none));
        ClsDatabase::CloseDefault();
    }

    // A zero id stands for signed out, with no user; any other id gets user 5.
    static void SetCurrent(int64_t id, const char* value, int64_t idClient)
    {
        ClsSession session;
        session.id = id;
        session.value = value;
        session.idUser = id == 0 ? 0 : 5;
        session.idClient = idClient;
        ClsSession::SetCurrent(std::move(session));
    }

    TempFolder folder;
    LogCapture log{folder};
};

// Many clients, so that a hash walk meets them in an order unrelated to the reply's.
const char* const kSeveralClients = R"([{"id":9,"name":"a"},{"id":17,"name":"b"},{"id":25,"name":"c"},
    {"id":33,"name":"d"},{"id":41,"name":"e"},{"id":49,"name":"f"},{"id":57,"name":"g"},{"id":65,"name":"h"},
    {"id":73,"name":"i"}])";

} // namespace

TEST_F(DeviceReplyTest, TheClientIdIsThisDevicesEntryNeverTheFirstInAWalk)
{
    // The cases expect a requested id to win over the session's device, and with neither only a
    // reply of exactly one client to give a device.
    struct Case {
        const char* what;
        const char* body;
        int64_t requested;
        int64_t sessionDevice;
        int64_t expected; // 0: no device found
    } const cases[] = {
        {"the device asked for", kSeveralClients, 41, 0, 41},
        {"asked for wins over the session", kSeveralClients, 57, 9, 57},
        {"the session's device", kSeveralClients, 0, 33, 33},
        {"a registration's only client", R"({"id":12,"name":"Linux PC"})", 0, 0, 12},
        {"several, none asked for", kSeveralClients, 0, 0, 0},
        {"the device asked for is missing", kSeveralClients, 8, 0, 0},
        {"the session's device is missing", kSeveralClients, 0, 8, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Session id 3 when a device is given, otherwise a signed-out session.
        SetCurrent(test.sessionDevice == 0 ? 0 : 3, "token", test.sessionDevice);
        ClsClientSet reply;
        ASSERT_TRUE(reply.ReadJsonText(test.body));
        ClsPointer<ClsClient> device = reply.ThisDevice(test.requested);
        // A null pointer counts as no device.
        EXPECT_EQ(device ? device->id : 0, test.expected);
    }
}

TEST_F(DeviceReplyTest, AClientsReplyKeepsExactlyItsClientsAndSetsTheDeviceId)
{
    // Client 4 is stored and set as this device, so each refused reply can be checked to leave
    // both the table and the id alone.
    ClsClient old;
    old.id = 4;
    old.name = "old";
    ASSERT_TRUE(old.Insert());
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    database.SetClientId(4);

    EXPECT_TRUE(ClsClientSet::ApplyReply("[]", 4)); // an empty reply changes nothing
    EXPECT_EQ(database.ClientId(), 4u);
    EXPECT_FALSE(ClsClientSet::ApplyReply(kSeveralClients, 0)); // which one is this device?
    // Two entries with id 5 are refused even though the device asked for is among them.
    EXPECT_FALSE(ClsClientSet::ApplyReply(R"([{"id":5},{"id":5}])", 5));
    ClsClientSet stored;
    ASSERT_TRUE(stored.Load(ClsSqlCondition()));
    EXPECT_EQ(stored.Count(), 1u);
    EXPECT_EQ(database.ClientId(), 4u);

    // An accepted reply replaces the stored clients: all nine are kept and client 4, absent from
    // the reply, is gone.
    ASSERT_TRUE(ClsClientSet::ApplyReply(kSeveralClients, 65));
    EXPECT_EQ(database.ClientId(), 65u);
    ASSERT_TRUE(stored.Load(ClsSqlCondition()));
    EXPECT_EQ(stored.Count(), 9u);
    EXPECT_FALSE(stored.Contains(4));

    // A lone object with no device asked for is taken as this device, and its buildVersion is
    // stored with it.
    ASSERT_TRUE(ClsClientSet::ApplyReply(R"({"id":12,"name":"Linux PC","buildVersion":15})", 0));
    EXPECT_EQ(database.ClientId(), 12u);
    ASSERT_TRUE(stored.Load(ClsSqlCondition()));
    ASSERT_EQ(stored.Count(), 1u);
    EXPECT_EQ(stored.ObjectById(12)->buildVersion, 15);
}

TEST_F(DeviceReplyTest, ASessionsReplyGivesTheCurrentSessionsDevice)
{
    // Session 3 carries the token value, session 10 can be matched by id, and client 74 by device.
    const char* const reply = R"([{"id":1,"value":"x","idUser":5,"idClient":70},
        {"id":2,"value":"y","idUser":5,"idClient":71},{"id":3,"value":"token","idUser":5,"idClient":72},
        {"id":10,"value":"z","idUser":5,"idClient":73},{"id":18,"value":"w","idUser":5,"idClient":74}])";
    // A session is expected to match by the current session's id, by its token value or by the
    // current device; signed out, only a reply of one session is accepted.
    struct Case {
        const char* what;
        const char* body;
        int64_t currentId;
        const char* currentValue;
        int64_t currentDevice;
        int64_t expected; // 0: refused
    } const cases[] = {
        {"the same session by id", reply, 10, "other", 0, 73},
        {"the same session by token", reply, 99, "token", 0, 72},
        {"a session on this device", reply, 99, "other", 74, 74},
        {"none is this device's", reply, 99, "other", 80, 0},
        {"signed out, several", reply, 0, "", 0, 0},
        {"signed out, the only one", R"({"id":4,"value":"v","idUser":5,"idClient":90})", 0, "", 0, 90},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        SetCurrent(test.currentId, test.currentValue, test.currentDevice);
        ClsSessionSet sessions;
        ASSERT_TRUE(sessions.ReadJsonText(test.body));
        int64_t idClient = 0;
        // The result tells whether a device was found; on refusal idClient is expected to stay 0.
        EXPECT_EQ(sessions.ReplyClientId(idClient), test.expected != 0);
        EXPECT_EQ(idClient, test.expected);
    }
}

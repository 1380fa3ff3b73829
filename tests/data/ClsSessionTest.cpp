/*
 * Tests signing in from a server reply, restoring the session after a restart, signing out and the
 * session's JSON form. SignIn stores the session and its user in the default database and in the
 * "session" setting, and makes it current. RestoreCurrent later rebuilds the current session from
 * those. The fixture prepares the Users, Clients and Sessions tables for client 7. It replaces the
 * default-folders maker with a counter so the test can see when folders are made, and it signs out
 * before and after each test.
 */
#include "data/ClsSession.h"
#include "data/ClsClient.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/ClsUser.h"
#include "data/SettingsStore.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"

#include "DataTestSupport.h"
#include "RowTestSupport.h"

#include <string>

namespace {

// Counts calls to the default-folders maker and always reports success.
int g_folderCalls = 0;
bool CountFolders(int64_t)
{
    ++g_folderCalls;
    return true;
}

// The server's sign-in reply for this device (client 7); the session id needs
// 64 bits.
const char* const kReply
    = R"({"id":30064771077,"value":"tok-123","idUser":12,"idClient":7,"timeout":45000.5,)"
      R"("user":{"id":12,"username":"ann","email":"a@x","password":"hash","salt":"s","name":"Ann"}})";

class SessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        ASSERT_TRUE(database.Open(folder.File("client.db").c_str(), 30000));
        database.SetClientId(7);
        ASSERT_TRUE(Sql("CREATE TABLE Settings (key TEXT PRIMARY KEY, value TEXT)"));
        ASSERT_TRUE(ClsUser::UpgradeSchema(0, 1));
        ASSERT_TRUE(ClsClient::CreateTable());
        ASSERT_TRUE(ClsSession::CreateTable());
        // This device's client row, id 7, matching the client id set on the database.
        ASSERT_TRUE(Sql("INSERT INTO Clients VALUES (7, 'Linux PC', 15, 30)"));
        SettingsRelease();
        ClsUser::SetDefaultFoldersMaker(CountFolders);
        g_folderCalls = 0;
        SignOut();
    }
    void TearDown() override
    {
        SignOut();
        ClsUser::SetDefaultFoldersMaker(nullptr);
        SettingsRelease();
        ClsDatabase::CloseDefault();
    }
    static void SignOut()
    {
        ClsSession empty;
        // Making an empty session current is how the fixture signs out.
        ClsSession::SetCurrent(std::move(empty));
    }

    TempFolder folder;
    LogCapture log{folder};
};

} // namespace

TEST_F(SessionTest, SignInStoresTheSessionAndARestartRestoresIt)
{
    // The reply's id is (7 << 32) + 5 = 30064771077, which is past 32 bits.
    ASSERT_TRUE(ClsSession::SignIn(ParseJson(kReply)));
    EXPECT_EQ(ClsSession::Current().id, 30064771077);
    EXPECT_EQ(SignedInUserId(), 12);
    EXPECT_EQ(g_folderCalls, 1);
    // The stored account row has its password and salt emptied, although the reply carried both.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Users WHERE id = 12 AND password = '' "
                    "AND salt = ''"),
        1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Sessions WHERE id = 30064771077 AND "
                    "idClient = 7"),
        1);

    // A restart: memory and settings map gone, the file kept.
    SignOut();
    // SignOut plus dropping the settings map stands in for a restart.
    SettingsRelease();
    EXPECT_EQ(SignedInUserId(), 0);
    // RestoreCurrent brings back the id, token and user from the database file.
    ASSERT_TRUE(ClsSession::RestoreCurrent());
    const ClsSession& current = ClsSession::Current();
    EXPECT_EQ(current.id, 30064771077);
    EXPECT_STREQ(current.value.Text(), "tok-123");
    ASSERT_TRUE(current.user);
    EXPECT_STREQ(current.user->name.Text(), "Ann");
    EXPECT_EQ(SignedInUserId(), 12);

    ClsSessionSet set;
    ASSERT_TRUE(set.Load(ClsSqlCondition()));
    ASSERT_EQ(set.Count(), 1u);
    // Loading the set also attaches the user record to the session.
    EXPECT_TRUE(set.ObjectById(30064771077)->user);

    // Signing in again keeps the stored account row and refreshes the record from
    // it.
    ASSERT_TRUE(Sql("UPDATE Users SET name = 'Ann B' WHERE id = 12"));
    ASSERT_TRUE(Sql("DELETE FROM Sessions"));
    ASSERT_TRUE(ClsSession::SignIn(ParseJson(kReply)));
    EXPECT_STREQ(ClsSession::Current().user->name.Text(), "Ann B");
    // The folders are not made a second time for the same user.
    EXPECT_EQ(g_folderCalls, 1);
}

TEST_F(SessionTest, ARepliesForAnotherDeviceAreRefused)
{
    // The cases cover an idClient that is missing, 0, or not this device's 7, and an empty array;
    // each is refused and no session becomes current or is stored.
    const char* replies[] = {
        R"({"id":5,"value":"t","idUser":12})",
        R"({"id":5,"value":"t","idUser":12,"idClient":0})",
        R"({"id":5,"value":"t","idUser":12,"idClient":8})",
        R"([])",
    };
    for (const char* reply : replies) {
        EXPECT_FALSE(ClsSession::SignIn(ParseJson(reply))) << reply;
        EXPECT_EQ(ClsSession::Current().id, 0);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Sessions"), 0);
    // A one-element array holding the reply is accepted.
    EXPECT_TRUE(ClsSession::SignIn(ParseJson(std::string("[") + kReply + "]")));
}

TEST_F(SessionTest, SignOutsEmptyTheSignedInState)
{
    ASSERT_TRUE(ClsSession::SignIn(ParseJson(kReply)));
    ClsSession copy = ClsSession::Current();
    // Signing out through a copy still clears the current session and deletes its row.
    ASSERT_TRUE(copy.SignOut());
    EXPECT_EQ(ClsSession::Current().idUser, 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Sessions"), 0);
    SettingsRelease();
    EXPECT_FALSE(ClsSession::RestoreCurrent());

    ASSERT_TRUE(ClsSession::SignIn(ParseJson(kReply)));
    // ForgetSignIn also removes the client row and the "session" setting and sets the database's
    // client id to 0.
    ASSERT_TRUE(ClsSession::ForgetSignIn());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Sessions"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Clients"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Settings WHERE key = 'session'"), 0);
    EXPECT_EQ(ClsDatabase::DefaultDatabase().ClientId(), 0u);
    EXPECT_EQ(SignedInUserId(), 0);
    EXPECT_FALSE(ClsSession::RestoreCurrent());
}

TEST_F(SessionTest, JsonKeepsTheTimeoutAsANumberAndTheUserOptional)
{
    ClsSession session;
    // The timeout arrives as date text here; the reply above gave it as a number.
    session.ReadJson(ParseJson(R"({"id":3,"value":"v","idUser":12,"idClient":7,"timeout":"2024-05-01 12:00:00"})"));
    EXPECT_FALSE(session.user);
    ClsJson json;
    session.WriteJson(json);
    // It is written back as a number, and "user" is not written as an object when there is no user
    // record.
    EXPECT_TRUE(json.Get("timeout").IsNumber());
    EXPECT_FALSE(json.Get("user").IsObject());
    ClsSession back;
    back.ReadJson(json);
    EXPECT_STREQ(back.timeout.ToText().Text(), "2024-05-01 12:00:00");

    ASSERT_TRUE(Sql("INSERT INTO Users VALUES (12, 'ann', 'a@x', '', '', 'Ann')"));
    ASSERT_TRUE(session.Insert()); // no user record: the Users row is not touched
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Users WHERE name = 'Ann'"), 1);
    EXPECT_EQ(g_folderCalls, 0);
    ClsSession noClient = session;
    noClient.id = 0;
    noClient.idClient = 0;
    ASSERT_TRUE(noClient.Insert());
    // With id and idClient both 0, Insert assigns a new id, (7 << 32) + 1, from the database's
    // client id but stores idClient as NULL.
    EXPECT_EQ(noClient.id, (int64_t{7} << 32) + 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Sessions WHERE idClient IS NULL"), 1);
}

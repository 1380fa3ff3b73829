/*
 * Tests the client record against a SQLite database opened in a temporary folder for each test,
 * with the clients table created before every test body. The tests insert rows, load them into a
 * client set, merge in a parsed JSON reply, update and remove rows, and check the stored rows, the
 * JSON written back and the error texts on failure. Parsed turns JSON text into a one-client set
 * for the merge.
 */
#include "data/ClsClient.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"

#include "DataTestSupport.h"

namespace {

class ClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(folder.File("client.db").c_str(), 30000));
        ASSERT_TRUE(ClsClient::CreateTable());
    }
    void TearDown() override { ClsDatabase::CloseDefault(); }

    TempFolder folder;
    LogCapture log{folder};
};

// Parses the text into one client and wraps it in a set. A parse failure is reported by
// EXPECT_TRUE but does not stop the test, so the client then reads an unparsed value.
ClsClientSet Parsed(const char* text)
{
    ClsJson json;
    ClsString error;
    ClsJsonParser parser;
    EXPECT_TRUE(parser.Parse(text, json, error));
    ClsClientSet set;
    ClsPointer<ClsClient> client = ClsPointer<ClsClient>::Make();
    client->ReadJson(json);
    set.Add(client);
    return set;
}

} // namespace

TEST_F(ClientTest, ARegistrationReplyReplacesTheOldRow)
{
    ClsClient first;
    first.name = kClientName;
    first.buildVersion = kClientBuildVersion;
    first.databaseVersion = 30;
    ASSERT_TRUE(first.Insert());
    EXPECT_EQ(first.id, 1); // SQLite's next row id

    ClsClientSet local;
    ASSERT_TRUE(local.Load(ClsSqlCondition()));
    ClsClientSet reply = Parsed(R"({"id":42,"name":"Linux PC","buildVersion":15,"databaseVersion":30})");
    // All three flags are used, so local row 1, which is absent from the reply, is deleted and 42
    // is inserted; that is why exactly one row remains.
    ASSERT_TRUE(local.Merge(reply, kMergeInsert | kMergeUpdate | kMergeDelete));
    ClsClientSet after;
    ASSERT_TRUE(after.Load(ClsSqlCondition()));
    ASSERT_EQ(after.Count(), 1u);
    ClsPointer<ClsClient> stored = after.ObjectById(42);
    ASSERT_TRUE(stored);
    EXPECT_STREQ(stored->name.Text(), "Linux PC");
    EXPECT_EQ(stored->databaseVersion, 30);

    ClsJson json;
    stored->WriteJson(json);
    EXPECT_EQ(json.Get("id").ToInt64(), 42);
    EXPECT_EQ(json.Get("buildVersion").ToInt64(), 15);

    ClsClient missing;
    missing.id = 7;
    EXPECT_TRUE(missing.Remove()); // nothing to delete is no failure
    stored->buildVersion = 16;
    ASSERT_TRUE(stored->Update());
    ClsClient zero;
    // A default client that was never inserted has no row to update, so Update reports failure.
    EXPECT_FALSE(zero.Update());
}

TEST_F(ClientTest, FailuresCarryTheirTexts)
{
    ClsClient duplicate;
    duplicate.id = 5;
    duplicate.name = "a";
    ASSERT_TRUE(duplicate.Insert());
    // The copy keeps id 5, so its insert collides with the row just written.
    ClsClient again = duplicate;
    EXPECT_FALSE(again.Insert());
    EXPECT_STREQ(again.ErrorText().Text(), "Failed to insert client");
    // A failed insert leaves no transaction open.
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);
    // Without the table the load query cannot run, which is the load's failure path.
    ASSERT_TRUE(ClsDatabase::DefaultDatabase().Execute("DROP TABLE Clients"));
    ClsClientSet set;
    EXPECT_FALSE(set.Load(ClsSqlCondition()));
    EXPECT_STREQ(set.ErrorText().Text(), "Failed to load clients");
}

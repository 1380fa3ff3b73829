// The copy kept at a forced sign-out: every row but the sign-in, and the session token
// nowhere in the file's bytes (also not in freed pages).
#include "data/SignOutBackup.h"

#include "data/ClsClient.h"
#include "data/ClsDatabase.h"
#include "data/ClsSession.h"
#include "data/ClsUser.h"
#include "data/SettingsStore.h"
#include "foundation/ClsDateTime.h"
#include "foundation/ClsPlistValue.h"

#include "DataTestSupport.h"
#include "RowTestSupport.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Token of the current sign-in; the copy must not contain it anywhere in its bytes.
const char* const kToken = "tok-5b1e0c7a9d2f4e31-signin";

// Passed as the default folders maker so that sign-in creates no folders; it reports success for
// any id.
bool NoFolders(int64_t)
{
    return true;
}

time_t FixedClock()
{
    return 1714557600; // 2024-05-01 10:00:00 UTC
}

// Reads the whole file as raw bytes, so searches see free pages as well as live rows.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class SignOutBackupTest : public testing::Test {
protected:
    void SetUp() override
    {
        SettingsRelease();
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        ASSERT_TRUE(database.Open(folder.File("client.db").c_str(), 30000));
        // Client 7 matches both the Clients row inserted below and the idClient in the sign-in
        // reply.
        database.SetClientId(7);
        ASSERT_TRUE(ClsUser::UpgradeSchema(0, 1));
        ASSERT_TRUE(ClsClient::CreateTable());
        ASSERT_TRUE(ClsSession::CreateTable());
        ASSERT_TRUE(Sql("INSERT INTO Clients VALUES (7, 'Linux PC', 15, 30)"));
        // A setting unrelated to the sign-in, used to show that ordinary settings survive the
        // copy.
        ASSERT_TRUE(SettingsSet("mainVolume", ClsPlistValue::FromDouble(0.5)));
        ClsUser::SetDefaultFoldersMaker(NoFolders);
        // Signing in with this reply puts kToken into the Sessions table and the reply's id into
        // the session setting, which the first test reads back from the live file.
        const std::string reply = std::string(R"({"id":30064771077,"value":")") + kToken
                                  + R"(","idUser":12,"idClient":7,"timeout":45000.5,)"
                                    R"("user":{"id":12,"username":"ann","email":"a@x","name":"Ann"}})";
        ASSERT_TRUE(ClsSession::SignIn(ParseJson(reply)));
    }
    void TearDown() override
    {
        // Undoes each global hook the tests set, so later tests see the real clock, no current
        // session and no folders maker.
        SetCalendarTimeSource(nullptr);
        ClsSession::SetCurrent(ClsSession());
        ClsUser::SetDefaultFoldersMaker(nullptr);
        ClsDatabase::CloseDefault();
        SettingsRelease();
    }

    TempFolder folder;
    LogCapture log{folder};
};

} // namespace

TEST_F(SignOutBackupTest, CopyKeepsEverythingButTheSignIn)
{
    // An earlier session's token lingers in the live file's free space (SQLite builds
    // without secure deletion leave deleted rows' bytes in place), and the online backup
    // copies pages as they are.
    const char* const oldToken = "tok-earlier-session-77f1";
    ASSERT_TRUE(Sql("PRAGMA secure_delete = OFF"));
    ASSERT_TRUE(Sql("INSERT INTO Sessions VALUES (5, 'tok-earlier-session-77f1', 12, 7, '')"));
    ASSERT_TRUE(Sql("DELETE FROM Sessions WHERE id = 5"));
    // Both tokens must be in the live file first, or the checks on the copy below would prove
    // nothing.
    const std::string live = FileBytes(folder.File("client.db"));
    ASSERT_NE(live.find(kToken), std::string::npos);
    ASSERT_NE(live.find(oldToken), std::string::npos);

    const std::string copy = folder.File("copy.db");
    int32_t code = -1;
    ClsString error;
    ASSERT_TRUE(BackupWithoutSignIn(copy.c_str(), code, error)) << error.Text();
    EXPECT_EQ(code, SQLITE_OK);

    EXPECT_EQ(FileBytes(copy).find(kToken), std::string::npos);
    EXPECT_EQ(FileBytes(copy).find(oldToken), std::string::npos);
    // The copy has no Sessions rows and no session setting, while the other tables and settings
    // are kept.
    EXPECT_EQ(QueryFile(copy, "SELECT COUNT(*) FROM Sessions"), "0");
    EXPECT_EQ(QueryFile(copy, "SELECT COUNT(*) FROM Settings WHERE key = 'session'"), "0");
    EXPECT_EQ(QueryFile(copy, "SELECT value FROM Settings WHERE key = 'mainVolume'"), "0.500000");
    EXPECT_EQ(QueryFile(copy, "SELECT name FROM Users WHERE id = 12"), "Ann");
    EXPECT_EQ(QueryFile(copy, "SELECT id FROM Clients"), "7");
    // The copy must also pass SQLite's own integrity check.
    EXPECT_EQ(QueryFile(copy, "PRAGMA integrity_check"), "ok");
    struct stat info;
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    // Only the owner may read or write the copy.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The live database keeps its sign-in.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Sessions WHERE value = 'tok-5b1e0c7a9d2f4e31-signin'"), 1);
    ClsString session;
    EXPECT_TRUE(SettingsGetText("session", session));
    EXPECT_STREQ(session.Text(), "30064771077");

    // An existing copy is never replaced.
    const std::string before = FileBytes(copy);
    // A second backup to the same path fails with a non-OK code and leaves the existing copy's
    // bytes unchanged.
    EXPECT_FALSE(BackupWithoutSignIn(copy.c_str(), code, error));
    EXPECT_NE(code, SQLITE_OK);
    EXPECT_EQ(FileBytes(copy), before);
}

TEST_F(SignOutBackupTest, SignOutStepNamesTheCopyByUtcTimeAndLogsAFailure)
{
    SetCalendarTimeSource(FixedClock);
    const std::string dataFolder = folder.Path() + "/";
    ClsString copy;
    ASSERT_TRUE(BackupBeforeSignOut(dataFolder.c_str(), copy));
    // The name is the data folder, then before_logged_out_, then the clock's UTC time joined by
    // underscores, then .db.
    EXPECT_EQ(std::string(copy.Text()), dataFolder + "before_logged_out_2024_05_01_10_00_00.db");
    EXPECT_EQ(QueryFile(copy.Text(), "SELECT COUNT(*) FROM Users"), "1");
    EXPECT_FALSE(log.Contains("Backup client database before logout failed"));

    // The same second again: the first copy stays, the failure is one log line.
    EXPECT_FALSE(BackupBeforeSignOut(dataFolder.c_str(), copy));
    // 14 is SQLite's cannot-open code, logged for the refused second copy with its message after
    // the quote.
    EXPECT_TRUE(log.Contains("Backup client database before logout failed: 14 '")) << log.Text();
}

// The start's database step on files as a user may have them: new, current, one that
// fails its upgrade, one that is not a database, one from a newer program, and a data
// folder that cannot hold a database.
#include "core/ClientDatabase.h"

#include "core/UpgradeDatabase.h"
#include "data/ClsDatabase.h"
#include "data/SettingsStore.h"
#include "foundation/ClsDateTime.h"
#include "../data/DataTestSupport.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <set>
#include <string>

namespace {

time_t FixedClock()
{
    return 1714557600; // 2024-05-01 10:00:00 UTC
}

const char* const kMovedAside = "client_2024_05_01_10_00_00.db";

// Runs the statements on the file with a connection of its own.
void MakeFile(const std::string& path, const char* sql)
{
    sqlite3* connection = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &connection), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(connection, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(connection);
}

class ClientDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClsDatabase::CloseDefault();
        SettingsRelease();
        SetCalendarTimeSource(FixedClock);
    }
    void TearDown() override
    {
        SetCalendarTimeSource(nullptr);
        ClsDatabase::CloseDefault();
        SettingsRelease();
    }
    std::string DataFolder() const { return m_folder.Path() + "/"; }
    std::string Database() const { return m_folder.File("client.db"); }
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path()))
            if (entry.path().filename() != "test.log")
                names.insert(entry.path().filename().string());
        return names;
    }

    TempFolder m_folder;
    LogCapture m_log{m_folder};
};

TEST_F(ClientDatabaseTest, NewFileIsCreatedPrivateAtTheCurrentVersionAndKeptOpen)
{
    ClsString error;
    ASSERT_TRUE(OpenClientDatabase(DataFolder().c_str(), error)) << error.Text();
    EXPECT_STREQ(error.Text(), "");
    EXPECT_TRUE(ClsDatabase::DefaultDatabase().IsOpen());
    EXPECT_EQ(StoredDatabaseVersion(), kDatabaseVersion);
    EXPECT_EQ(m_log.Count("Upgraded to version = "), 30u);
    struct stat info;
    ASSERT_EQ(stat(Database().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The next start finds it current.
    ClsDatabase::CloseDefault();
    SettingsRelease();
    m_log.Clear();
    ASSERT_TRUE(OpenClientDatabase(DataFolder().c_str(), error)) << error.Text();
    EXPECT_EQ(m_log.Count("Upgraded to version"), 0u);
    EXPECT_EQ(Files(), std::set<std::string>{"client.db"});
}

TEST_F(ClientDatabaseTest, FileThatCannotBeUsedIsClosedAndMovedAsideOrKept)
{
    struct Case {
        const char* name;
        const char* contents;  // SQL for the file, or text for a file that is not a database
        bool sql;
        const char* error;     // the start's error text
        bool movedAside;
        const char* check;     // a query on the kept file, which answers "1"
    };
    const Case cases[] = {
        {"failing upgrade", "CREATE TABLE Sessions (id INTEGER PRIMARY KEY)", true,
         "Failed to upgrade sessions from 0 to 1\n", true, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'Sessions'"},
        {"not a database", "these bytes are no SQLite file, however long they are....................", false,
         "Failed to upgrade settings from 0 to 1\n", true, nullptr},
        // A newer program's file stays in place for that program.
        {"newer program", "CREATE TABLE Settings (id INTEGER PRIMARY KEY,key TEXT NOT NULL,value TEXT NOT NULL);"
                          "INSERT INTO Settings (key, value) VALUES ('version', '31')",
         true, "The database is at version 31, newer than this program's 30\n", false,
         "SELECT value = '31' FROM Settings WHERE key = 'version'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : Files())
            std::filesystem::remove(m_folder.File(name.c_str()));
        if (c.sql)
            MakeFile(Database(), c.contents);
        else
            std::ofstream(Database(), std::ios::binary) << c.contents;
        m_log.Clear();

        ClsString error;
        EXPECT_FALSE(OpenClientDatabase(DataFolder().c_str(), error));
        EXPECT_STREQ(error.Text(), c.error);
        EXPECT_TRUE(m_log.Contains(std::string("Database error : ") + c.error)) << m_log.Text();
        EXPECT_FALSE(ClsDatabase::DefaultDatabase().IsOpen());
        const std::string kept = c.movedAside ? kMovedAside : "client.db";
        EXPECT_EQ(Files(), std::set<std::string>{kept});
        if (c.check)
            EXPECT_EQ(QueryFile(m_folder.File(kept.c_str()), c.check), "1");
        else
            EXPECT_EQ(std::filesystem::file_size(m_folder.File(kept.c_str())), strlen(c.contents));
    }

    // After a move the next start begins with a new database.
    std::filesystem::remove(Database());
    MakeFile(Database(), "CREATE TABLE Sessions (id INTEGER PRIMARY KEY)");
    ClsString error;
    EXPECT_FALSE(OpenClientDatabase(DataFolder().c_str(), error));
    ASSERT_TRUE(OpenClientDatabase(DataFolder().c_str(), error)) << error.Text();
    EXPECT_EQ(Files(), (std::set<std::string>{"client.db", kMovedAside}));
}

TEST_F(ClientDatabaseTest, FolderWithoutRoomForADatabaseFailsToOpen)
{
    const std::string missing = m_folder.File("missing") + "/";
    ClsString error;
    EXPECT_FALSE(OpenClientDatabase(missing.c_str(), error));
    EXPECT_STREQ(error.Text(), "Failed to open database");
    EXPECT_TRUE(m_log.Contains("Failed to open database " + missing + "client.db\n")) << m_log.Text();
    EXPECT_FALSE(ClsDatabase::DefaultDatabase().IsOpen());
}

} // namespace

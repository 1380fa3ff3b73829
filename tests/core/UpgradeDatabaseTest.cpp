/*
 * Runs UpgradeDatabase against a real SQLite file and checks its effects. A new file is brought
 * through every step to version 30, with one log line per step, and its schema is compared with a
 * golden file printed by the sqlite3 program. A step halted by the step hook leaves the file at
 * the version before that step, and the step reruns whole at the next start. A newer file is
 * refused and left untouched, a failed action rolls back, and rows written at older versions
 * survive the rebuilds. Each open is preceded by SettingsRelease, so the settings store reloads
 * from the connection just opened.
 */
#include "core/UpgradeDatabase.h"

#include "data/ClsDatabase.h"
#include "data/SettingsStore.h"
#include "../data/DataTestSupport.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class UpgradeDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings store is released before the file opens, so it loads from this test's file
        // and not from an earlier connection.
        SettingsRelease();
        ClsDatabase::CloseDefault();
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(m_folder.File("client.db").c_str(), 1000));
    }
    void TearDown() override
    {
        // A hook left installed would halt steps in later tests, so it is cleared before the
        // connection closes.
        SetUpgradeStepHook(nullptr);
        ClsDatabase::CloseDefault();
        SettingsRelease();
    }
    // Closes the connection and opens the file again, as the next start does.
    void Restart()
    {
        ClsDatabase::CloseDefault();
        SettingsRelease();
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(m_folder.File("client.db").c_str(), 1000));
    }
    // Returns column 0 of the first row, or -1 when the statement fails to prepare or yields no
    // row; the statement is finalized on both paths.
    static int64_t Count(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(ClsDatabase::DefaultDatabase().Handle(), sql, -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return value;
    }
    static bool Sql(const char* sql) { return ClsDatabase::DefaultDatabase().Execute(sql); }
    // The -1 survives when SettingsGetInt finds no "version", which these tests treat as a file no
    // step has finished.
    static int32_t Version()
    {
        int32_t version = -1;
        SettingsGetInt("version", version);
        return version;
    }
    // Upgrades with the step from the version stopped before it commits, then restarts:
    // the file is left at that version.
    void UpgradeStoppingAt(int32_t version)
    {
        // The lambda captures nothing, so the version reaches it through a static. The hook
        // returns false only for the step starting at stopAt: with stopAt 5, steps 0→1 to 4→5
        // commit and 5→6 halts.
        static int32_t stopAt;
        stopAt = version;
        SetUpgradeStepHook([](int32_t from) { return from != stopAt; });
        ClsString error;
        EXPECT_FALSE(UpgradeDatabase(error));
        // The halted step must surface as an error whose text contains "stopped", not as a silent
        // success.
        EXPECT_NE(std::string(error.Text()).find("stopped"), std::string::npos) << error.Text();
        SetUpgradeStepHook(nullptr);
        // The restart makes the next UpgradeDatabase see the file as a fresh program start would.
        Restart();
    }
    static int64_t Tables()
    {
        return Count("SELECT COUNT(*) FROM sqlite_master WHERE type='table'");
    }

    TempFolder m_folder;
};

TEST_F(UpgradeDatabaseTest, NewDatabaseRunsEveryStepInOrder)
{
    LogCapture log(m_folder);
    ClsString error;
    ASSERT_TRUE(UpgradeDatabase(error)) << error.Text();
    EXPECT_STREQ(error.Text(), "");
    std::string expected;
    // Builds the 30 expected lines, "Upgraded to version = 1\n" through "= 30\n", in step order.
    for (int version = 1; version <= 30; ++version)
        expected += "Upgraded to version = " + std::to_string(version) + "\n";
    std::string text = log.Text();
    std::string upgraded;
    // Only the "Upgraded" lines are collected, each up to its newline, so other log output between
    // steps does not disturb the comparison while their order still counts.
    for (size_t at = text.find("Upgraded to version = "); at != std::string::npos;
         at = text.find("Upgraded to version = ", at + 1))
        upgraded += text.substr(at, text.find('\n', at) - at + 1);
    EXPECT_EQ(upgraded, expected);
    EXPECT_EQ(Version(), 30);
    // The six built-in folders, ids 1 to 6, belong to no user.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SlideFolders WHERE id BETWEEN 1 AND 6 AND idUser IS NULL"), 6);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM pragma_table_info('Plays') WHERE name='idStructuredSong'"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM pragma_table_info('SlideFolders') WHERE name='loop'"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM pragma_table_info('Arrangements') WHERE name='vocalLevel'"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM pragma_table_info('ArrangementSections') WHERE name='acousticOverride'"), 1);
    EXPECT_GT(Count("SELECT COUNT(*) FROM LyricSpellings"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('Services', 'ServiceItems')"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM pragma_table_info('ServiceItems') WHERE name IN ('idSlideFolder', 'idArrangement')"), 2);
    // Foreign keys are on after the upgrade, and no row breaks one.
    EXPECT_EQ(Count("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);

    // A second start finds nothing to do.
    Restart();
    // The log is cleared so that only lines from the second run are counted.
    log.Clear();
    ASSERT_TRUE(UpgradeDatabase(error)) << error.Text();
    EXPECT_EQ(log.Count("Upgraded to version"), 0u);
}

// The whole schema of a new database, as the sqlite3 program prints it, against a file
// written by hand from the table statements and the way SQLite records added, dropped
// and renamed columns and tables (in the order of their rows in sqlite_schema).
TEST_F(UpgradeDatabaseTest, NewDatabaseSchemaMatchesTheGoldenFile)
{
    ClsString error;
    ASSERT_TRUE(UpgradeDatabase(error)) << error.Text();
    // The connection and settings store are closed before another process reads the file.
    ClsDatabase::CloseDefault();
    SettingsRelease();

    // The path is single-quoted for the shell, and stderr is merged so that an error from sqlite3
    // appears in the failure output.
    const std::string command = "sqlite3 '" + m_folder.File("client.db") + "' .schema 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string schema;
    char buffer[4096];
    // Reads in 4096-byte chunks until fread returns 0.
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        schema.append(buffer, got);
    // A nonzero exit status fails the test and prints whatever the program wrote.
    ASSERT_EQ(pclose(pipe), 0) << schema;

    // Opened in binary mode so that line endings are compared byte for byte.
    std::ifstream golden(LUMENARY_TEST_DATA_DIR "/client.schema", std::ios::binary);
    ASSERT_TRUE(golden.is_open());
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(schema, expected.str());
}

// The stored statements of tables whose schema no later step changes.
TEST_F(UpgradeDatabaseTest, TablesHaveTheirStatements)
{
    ClsString error;
    ASSERT_TRUE(UpgradeDatabase(error)) << error.Text();
    struct Case {
        const char* table;
        const char* sql;
    };
    // The texts must equal sqlite_master exactly, including the space before "loop" in
    // SlideFolders and the lack of spaces after commas elsewhere.
    const Case cases[] = {
        {"Sessions", "CREATE TABLE Sessions (id INTEGER PRIMARY KEY,value TEXT NOT NULL,idUser INTEGER NOT NULL,idClient "
                     "INTEGER NULL,timeout TEXT NOT NULL,FOREIGN KEY(idUser) REFERENCES Users(id),FOREIGN KEY(idClient) "
                     "REFERENCES Clients(id))"},
        {"Clients", "CREATE TABLE Clients (id INTEGER PRIMARY KEY,name TEXT NOT NULL,buildVersion INTEGER NOT "
                    "NULL,databaseVersion INTEGER NOT NULL)"},
        {"SongFacts", "CREATE TABLE SongFacts (id INTEGER PRIMARY KEY,idSong INTEGER NOT NULL,name TEXT NOT NULL,value "
                      "TEXT NOT NULL,sequence INTEGER NOT NULL,FOREIGN KEY(idSong) REFERENCES StructuredSongs(id))"},
        {"Regions", "CREATE TABLE Regions (id INTEGER PRIMARY KEY,idState INTEGER NOT NULL,type INTEGER NOT "
                    "NULL,filename TEXT NOT NULL,offset REAL NOT NULL,FOREIGN KEY(idState) REFERENCES States(id))"},
        {"Pages", "CREATE TABLE Pages (id INTEGER PRIMARY KEY,idState INTEGER NOT NULL,idArrangementSection INTEGER "
                  "NULL,lyrics TEXT NOT NULL,offset REAL NOT NULL,FOREIGN KEY(idState) REFERENCES "
                  "States(id),FOREIGN KEY(idArrangementSection) REFERENCES ArrangementSections(id))"},
        {"SlideFolders", "CREATE TABLE SlideFolders (id INTEGER PRIMARY KEY,idUser INTEGER NULL,idParent INTEGER "
                         "NULL,name TEXT NOT NULL, loop INTEGER NOT NULL DEFAULT 0,FOREIGN KEY(idUser) REFERENCES "
                         "Users(id),FOREIGN KEY(idParent) REFERENCES SlideFolders(id))"},
    };
    for (const Case& c : cases) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(ClsDatabase::DefaultDatabase().Handle(),
                                     "SELECT sql FROM sqlite_master WHERE type='table' AND name=?", -1, &statement,
                                     nullptr),
                  SQLITE_OK);
        // SQLITE_STATIC is enough because the table names are literals that outlive the statement.
        sqlite3_bind_text(statement, 1, c.table, -1, SQLITE_STATIC);
        std::string sql;
        // A missing table leaves sql empty, so the mismatch is reported with the table's name.
        if (sqlite3_step(statement) == SQLITE_ROW)
            sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        EXPECT_EQ(sql, c.sql) << c.table;
    }
}

TEST_F(UpgradeDatabaseTest, InterruptedStepIsRetriedWholeAtTheNextStart)
{
    // Step 0 halts the very first step and 29 the last one, with three steps in between.
    for (int32_t step : {0, 1, 5, 12, 29}) {
        SCOPED_TRACE(step);
        Restart();
        ClsDatabase::CloseDefault();
        SettingsRelease();
        // Each pass starts from a deleted file, so no table from the previous pass remains.
        std::remove(m_folder.File("client.db").c_str());
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(m_folder.File("client.db").c_str(), 1000));
        // Reading a setting makes the store create its own table now, so emptyTables already
        // counts it.
        Version(); // the settings store makes its own empty table when it loads
        const int64_t emptyTables = Tables();

        UpgradeStoppingAt(step);
        if (step == 0)
            EXPECT_EQ(Tables(), emptyTables); // nothing of the first step stays
        ClsString error;
        // A halt at step 0 leaves no version setting; any other halt leaves the version the file
        // reached.
        EXPECT_EQ(Version(), step == 0 ? -1 : step);
        ASSERT_TRUE(UpgradeDatabase(error)) << error.Text();
        EXPECT_EQ(Version(), 30);
        // Exactly six folders after the rerun shows that the interrupted step did not insert its
        // rows twice.
        EXPECT_EQ(Count("SELECT COUNT(*) FROM SlideFolders WHERE idUser IS NULL"), 6);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    }
}

TEST_F(UpgradeDatabaseTest, NewerDatabaseIsRefusedUntouched)
{
    ClsString error;
    ASSERT_TRUE(UpgradeDatabase(error));
    // The version is written directly, one above the program's 30.
    ASSERT_TRUE(SettingsSet("version", ClsPlistValue::FromInt(31)));
    const int64_t tables = Tables();
    Restart();
    LogCapture log(m_folder);
    // The refusal is logged and returned with the same text, and neither the version nor the table
    // count changes.
    EXPECT_FALSE(UpgradeDatabase(error));
    EXPECT_TRUE(log.Contains("The database is at version 31, newer than this program's 30\n")) << log.Text();
    EXPECT_STREQ(error.Text(), "The database is at version 31, newer than this program's 30\n");
    EXPECT_EQ(Version(), 31);
    EXPECT_EQ(Tables(), tables);
}

TEST_F(UpgradeDatabaseTest, FailedActionNamesItsTableAndKeepsTheVersion)
{
    // A table the first step creates already exists in a file without "version".
    ASSERT_TRUE(Sql("CREATE TABLE Sessions (id INTEGER PRIMARY KEY)"));
    ClsString error;
    EXPECT_FALSE(UpgradeDatabase(error));
    // The error names the table in lower case, together with the step it was taking.
    EXPECT_STREQ(error.Text(), "Failed to upgrade sessions from 0 to 1\n");
    Restart();
    EXPECT_EQ(Version(), -1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name='Users'"), 0); // rolled back
    // Foreign keys read as on after the restart that follows the failure.
    EXPECT_EQ(Count("PRAGMA foreign_keys"), 1);
}

TEST_F(UpgradeDatabaseTest, OlderDatabaseKeepsItsRows)
{
    // Files at older versions, with rows in tables that later steps rebuild or extend
    // (the plays are rebuilt at 5 to 6, the folders gain loop at 11 to 12).
    for (int32_t version : {5, 12, 29}) {
        SCOPED_TRACE(version);
        ClsDatabase::CloseDefault();
        SettingsRelease();
        std::remove(m_folder.File("client.db").c_str());
        // Each version starts from a deleted file.
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(m_folder.File("client.db").c_str(), 1000));
        UpgradeStoppingAt(version);
        ASSERT_EQ(Version(), version);
        // Foreign keys are turned off so that the Plays row can name song 3 and user NULL without
        // referenced rows.
        ASSERT_TRUE(Sql("PRAGMA foreign_keys=OFF"));
        ASSERT_TRUE(Sql("INSERT INTO Plays (id,idUser,idSong,datetime,length,externalScreen,uploaded) "
                        "VALUES(7,NULL,3,1234.5,200.25,1,0)"));
        ASSERT_TRUE(Sql("INSERT INTO SlideFolders (name) VALUES('Mine')"));
        // The count is taken after the insert, so it includes the built-in folders that exist at
        // that version.
        const int64_t slideFolders = Count("SELECT COUNT(*) FROM SlideFolders");
        Restart();
        ClsString error;
        ASSERT_TRUE(UpgradeDatabase(error)) << error.Text();
        EXPECT_EQ(Version(), 30);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM SlideFolders"), slideFolders);
        // "Mine" was inserted without loop, so it reads 0 both when a later step adds the column
        // and when the column already had its default.
        EXPECT_EQ(Count("SELECT loop FROM SlideFolders WHERE name='Mine'"), 0);
        // The rebuilt Plays row keeps every value and gains idStructuredSong as NULL.
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Plays WHERE id=7 AND idSong=3 AND datetime=1234.5 AND length=200.25 "
                        "AND externalScreen=1 AND idStructuredSong IS NULL"), 1);
        EXPECT_GT(Count("SELECT COUNT(*) FROM LyricSpellings"), 0);
    }
}

TEST_F(UpgradeDatabaseTest, SlidesKeepTheirRowsThroughTheirRebuilds)
{
    // A version 2 file: the slides are rebuilt at 2 to 3 (with foreign keys off) and
    // gain columns at later steps. Slides in folders stay in them and are numbered by
    // name within each folder.
    UpgradeStoppingAt(2);
    ASSERT_EQ(Version(), 2);
    // Folder 20 is placed under built-in folder 2.
    ASSERT_TRUE(Sql("INSERT INTO SlideFolders (id,idUser,idParent,name) VALUES(20,NULL,2,'Advent')"));
    ASSERT_TRUE(Sql("INSERT INTO Slides (id,idUser,idFolder,name,content,font,fontSize,lines,background,colourFrom,"
                    "colourTo) VALUES(11,NULL,NULL,'Verse','Amazing grace','Sans',100,4,'',1,2),"
                    "(12,NULL,20,'Welcome','Hello','Sans',100,4,'',1,2),"
                    "(13,NULL,20,'Candles','Light','Sans',100,4,'',1,2),"
                    "(14,NULL,2,'Notice','Coffee','Sans',100,4,'',1,2)"));
    Restart();
    ClsString error;
    ASSERT_TRUE(UpgradeDatabase(error)) << error.Text();
    EXPECT_EQ(Version(), 30);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Slides WHERE id=11 AND name='Verse' AND "
                    "content='Amazing grace' AND fontSize=100 AND colourTo=2"), 1);
    // IFNULL maps the folder-less slide to folder 0. Within folder 20, "Candles" sorts before
    // "Welcome" and gets sequence 0 while "Welcome" gets 1; slides 11 and 14 are alone in their
    // folders and get 0.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Slides WHERE (id,IFNULL(idFolder,0),sequence) IN "
                    "(VALUES(11,0,0),(12,20,1),(13,20,0),(14,2,0))"), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM pragma_table_info('Slides') WHERE name IN ('sequence','wrapText')"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    EXPECT_EQ(Count("PRAGMA foreign_keys"), 1);
}

} // namespace

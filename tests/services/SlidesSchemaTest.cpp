// The slide table's schema steps on databases made at version 1: the two rebuilds keep
// every slide, keep the references of other tables to "Slides", and survive a run that
// was stopped half-way, whether by this program or by an older one.
#include "services/ClsSlide.h"

#include "ServicesTestSupport.h"

#include <unistd.h>

#include <string>

namespace {

const char* const kSlidesVersion1 = "10 5 Beta one 3; 11 5 Alpha two 3; 12 NULL Alpha three NULL";

class SlidesSchemaTest : public testing::Test {
protected:
    void SetUp() override
    {
        path = folder.File("client.db");
        ASSERT_TRUE(Open());
        ASSERT_TRUE(Sql(kCreateUsers));
        ASSERT_TRUE(Sql("INSERT INTO Users(id) VALUES (5)"));
        ASSERT_TRUE(Sql(kCreateServices));
        ASSERT_TRUE(ClsSlide::UpgradeTable(0, 1));
        ASSERT_TRUE(ClsLinearSong::UpgradeSchema(0, 1));
        ASSERT_TRUE(Sql(kCreateServiceItems));
        // Version 1 has no folder table yet, so the folder ids cannot be checked.
        ASSERT_TRUE(Sql("PRAGMA foreign_keys = OFF"));
        for (const char* values : {"10, 5, 3, 'Beta', 'one'", "11, 5, 3, 'Alpha', 'two'", "12, NULL, NULL, 'Alpha', 'three'"})
            ASSERT_TRUE(Sql(std::string("INSERT INTO Slides (id, idUser, idFolder, name, content, font, fontSize, "
                                        "lines, background, colourFrom, colourTo) VALUES (") +
                            values + ", 'Sans', 100, 0, '', 1, 2)"));
        ASSERT_TRUE(Sql("PRAGMA foreign_keys = ON"));
        ASSERT_TRUE(Sql("INSERT INTO Songs VALUES (1, 5, 'a.mp3', 'Song', '', '', 0, 10, '', 0, 0, 0, 0, 10)"));
        ASSERT_TRUE(Sql("INSERT INTO Services VALUES (1, 5, 'Sunday')"));
        ASSERT_TRUE(Sql("INSERT INTO ServiceItems VALUES (1, 1, 0, NULL, 11)"));
        ASSERT_EQ(Slides(), kSlidesVersion1);
        log.Clear();
    }
    void TearDown() override
    {
        ClsSlide::SetUpgradeInterruption(nullptr);
        ClsDatabase::CloseDefault();
    }

    bool Open() { return ClsDatabase::DefaultDatabase().Open(path.c_str(), 30000); }

    static std::string Slides()
    {
        return QueryRows("SELECT id, idUser, name, content, idFolder FROM Slides ORDER BY id");
    }
    static std::string TableSql(const char* table)
    {
        return QueryText(std::string("SELECT sql FROM sqlite_master WHERE name = '") + table + "'");
    }
    static bool HasTable(const char* table) { return TableSql(table) != "<none>"; }
    // A repaired reference may carry quotes around the table name.
    static bool ReferencesSlides(const char* table)
    {
        const std::string sql = TableSql(table);
        return sql.find("TempSlides") == std::string::npos
               && (sql.find("REFERENCES Slides(id)") != std::string::npos
                   || sql.find("REFERENCES \"Slides\"(id)") != std::string::npos);
    }

    // What every finished upgrade must show: all slides at the top level, numbered by
    // name, and the other tables still pointing at "Slides".
    void ExpectUpgradedToVersion3()
    {
        EXPECT_EQ(QueryRows("SELECT id, idUser, name, content, idFolder, sequence, font, colourTo FROM Slides ORDER BY id"),
                  "10 5 Beta one NULL 2 Sans 2; 11 5 Alpha two NULL 0 Sans 2; 12 NULL Alpha three NULL 1 Sans 2");
        EXPECT_FALSE(HasTable("TempSlides"));
        EXPECT_TRUE(ReferencesSlides("Songs")) << TableSql("Songs");
        EXPECT_TRUE(ReferencesSlides("ServiceItems")) << TableSql("ServiceItems");
        EXPECT_EQ(QueryRows("PRAGMA foreign_key_check"), "");
        EXPECT_EQ(QueryText("PRAGMA foreign_keys"), "1");
        // The references work: a song of a missing slide is refused.
        EXPECT_FALSE(Sql("INSERT INTO Songs VALUES (2, 5, 'b.mp3', 'Song', '', '', 0, 10, '', 0, 0, 0, 0, 99)"));
        EXPECT_TRUE(Sql("INSERT INTO Songs VALUES (2, 5, 'b.mp3', 'Song', '', '', 0, 10, '', 0, 0, 0, 0, 12)"));
    }

    // An older program ran the statements one by one, with the modern rename, and was
    // stopped after the given one.
    static void LeaveOlderRunStoppedAfter(int statements)
    {
        const char* const steps[] = {"PRAGMA legacy_alter_table = OFF", "PRAGMA foreign_keys = OFF",
                                     "ALTER TABLE Slides RENAME TO TempSlides",
                                     "CREATE TABLE Slides (id INTEGER PRIMARY KEY,idUser INTEGER NULL,idFolder INTEGER "
                                     "NULL,name TEXT NOT NULL,content TEXT NOT NULL,font TEXT NOT NULL,fontSize "
                                     "INTEGER NOT NULL,lines INTEGER NOT NULL,background TEXT NOT NULL,colourFrom "
                                     "INTEGER NOT NULL,colourTo INTEGER NOT NULL)",
                                     "INSERT INTO Slides SELECT id, idUser, NULL, name, content, font, fontSize, "
                                     "lines, background, colourFrom, colourTo FROM TempSlides"};
        for (int i = 0; i < 2 + statements; ++i)
            ASSERT_TRUE(Sql(steps[i])) << steps[i];
        ASSERT_TRUE(Sql("PRAGMA foreign_keys = ON"));
        ASSERT_TRUE(Sql("PRAGMA legacy_alter_table = ON"));
    }

    TempFolder folder;
    LogCapture log{folder};
    std::string path;
};

TEST_F(SlidesSchemaTest, VersionOneSlidesSurviveBothRebuilds)
{
    // The folder table is made in the same step, before the slides.
    ASSERT_TRUE(UpgradeSlideTables(1, 3));
    ExpectUpgradedToVersion3();
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM SlideFolders"), "6");

    // And the later steps bring them to the current shape; the songs' slides (10, and
    // 12 since the check above) are lyric slides.
    ASSERT_TRUE(UpgradeSlideTables(3, 30));
    ClsSlideSet ordinary;
    ASSERT_TRUE(ordinary.Load(""));
    EXPECT_EQ(ordinary.Count(), 1u);
    EXPECT_TRUE(ordinary.ObjectById(11));
    ClsSlideSet lyric(true);
    ASSERT_TRUE(lyric.Load(""));
    ASSERT_EQ(lyric.Count(), 2u);
    EXPECT_STREQ(lyric.ObjectById(10)->content.Text(), "one");
    EXPECT_EQ(lyric.ObjectById(10)->styledText.Runs().Count(), 1u);
}

TEST_F(SlidesSchemaTest, StoppedStepRollsBackAndRunsAgain)
{
    ClsSlide::SetUpgradeInterruption([](int32_t from) { return from != 1; });
    EXPECT_FALSE(ClsSlide::UpgradeTable(1, 2));
    EXPECT_EQ(Slides(), kSlidesVersion1);
    EXPECT_FALSE(HasTable("TempSlides"));
    EXPECT_EQ(QueryText("PRAGMA foreign_keys"), "1");

    ClsSlide::SetUpgradeInterruption(nullptr);
    ASSERT_TRUE(UpgradeSlideTables(1, 3));
    ExpectUpgradedToVersion3();
}

TEST_F(SlidesSchemaTest, ProgramEndedAfterTheRenameLosesNothing)
{
    for (int32_t from : {1, 2}) {
        if (from == 2)
            ASSERT_TRUE(UpgradeSlideTables(1, 2));
        // The step runs in a child process that ends right after the rename, leaving
        // its transaction in the journal.
        ClsDatabase::CloseDefault();
        EXPECT_EXIT(
            {
                Open();
                ClsSlide::SetUpgradeInterruption([](int32_t) -> bool { _exit(7); });
                ClsSlide::UpgradeTable(from, from + 1);
                _exit(0);
            },
            testing::ExitedWithCode(7), "");
        ASSERT_TRUE(Open());
        EXPECT_FALSE(HasTable("TempSlides")) << from;
        EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Slides"), "3") << from;
        ASSERT_TRUE(ClsSlide::UpgradeTable(from, from + 1)) << from;
    }
    ExpectUpgradedToVersion3();
}

TEST_F(SlidesSchemaTest, OlderRunStoppedHalfWayIsRecovered)
{
    for (int statements = 1; statements <= 3; ++statements) {
        SCOPED_TRACE(statements);
        ClsDatabase::CloseDefault();
        TempFolder copy;
        const std::string copyPath = copy.File("client.db");
        std::filesystem::copy_file(path, copyPath);
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(copyPath.c_str(), 30000));
        LeaveOlderRunStoppedAfter(statements);
        ASSERT_TRUE(HasTable("TempSlides"));
        EXPECT_NE(TableSql("Songs").find("TempSlides"), std::string::npos);

        ASSERT_TRUE(UpgradeSlideTables(1, 3));
        ExpectUpgradedToVersion3();
        EXPECT_TRUE(log.Contains("Recovering the slides of an interrupted upgrade"));
        ClsDatabase::CloseDefault();
        ASSERT_TRUE(Open());
    }
}

TEST_F(SlidesSchemaTest, LeftoverThatCannotBeJoinedIsKept)
{
    LeaveOlderRunStoppedAfter(3);
    ASSERT_TRUE(Sql("INSERT INTO Slides VALUES (20, 5, NULL, 'New', 'x', '', 0, 0, '', 0, 0)"));
    EXPECT_FALSE(ClsSlide::UpgradeTable(1, 2));
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM TempSlides"), "3");
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Slides"), "4");
}

TEST_F(SlidesSchemaTest, RebuildRefusesAnOpenTransactionWithForeignKeysOn)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    ASSERT_TRUE(database.BeginTransaction());
    EXPECT_FALSE(ClsSlide::UpgradeTable(1, 2));
    database.RollbackTransaction();
    EXPECT_TRUE(log.Contains("cannot be rebuilt inside a transaction"));
    EXPECT_EQ(Slides(), kSlidesVersion1);

    // With foreign keys switched off by the caller it runs inside the caller's
    // transaction and leaves them off.
    ASSERT_TRUE(Sql("PRAGMA foreign_keys = OFF"));
    ASSERT_TRUE(database.BeginTransaction());
    ASSERT_TRUE(UpgradeSlideTables(1, 3));
    ASSERT_TRUE(database.CommitTransaction());
    EXPECT_EQ(QueryText("PRAGMA foreign_keys"), "0");
    ASSERT_TRUE(Sql("PRAGMA foreign_keys = ON"));
    ExpectUpgradedToVersion3();
}

TEST_F(SlidesSchemaTest, StepsWithNothingToDoSucceed)
{
    for (int32_t from : {3, 5, 12, 25, 29})
        EXPECT_TRUE(ClsSlide::UpgradeTable(from, from + 1)) << from;
    EXPECT_TRUE(ClsSlide::UpgradeTable(4, 6));
    EXPECT_EQ(TableSql("Slides").find("align"), std::string::npos);
    // A failing statement fails the step.
    EXPECT_FALSE(ClsSlide::UpgradeTable(0, 1));
}

} // namespace

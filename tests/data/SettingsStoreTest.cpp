/*
 * Tests the settings store, a map of keys to values that is mirrored into a Settings table of key
 * and text rows, using a real database file in a temporary folder. The store is reached only
 * through free functions, so it is process-wide state; each test starts by releasing it and
 * opening the default database afresh. Reopen acts as a restart: it releases the map and closes
 * the connection before opening the same file again. Table reads the rows straight through SQL,
 * while Map walks the in-memory store, so most tests compare the two to show that map and table
 * agree after writes, deletes, failures and rollbacks.
 */
#include "data/SettingsStore.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"

#include "DataTestSupport.h"

#include <sqlite3.h>

#include <clocale>
#include <cmath>
#include <map>
#include <string>

namespace {

class SettingsTest : public testing::Test {
protected:
    // Releasing first drops any map left by an earlier test, since the store outlives a single
    // fixture; the assert stops the test early if the file cannot be opened.
    void SetUp() override
    {
        SettingsRelease();
        ASSERT_TRUE(Reopen());
    }
    // The store is released before the connection closes, so the next test never sees a map built
    // from this test's connection.
    void TearDown() override
    {
        SettingsRelease();
        ClsDatabase::CloseDefault();
    }

    // A new run of the program on the same file.
    bool Reopen()
    {
        // Releasing the map makes the next SettingsStore call load it again from the file, as a
        // new run of the program would.
        SettingsRelease();
        ClsDatabase::CloseDefault();
        return ClsDatabase::DefaultDatabase().Open(path.c_str(), 30000);
    }

    ClsDatabase& Database() { return ClsDatabase::DefaultDatabase(); }

    // The table as key -> stored text.
    std::map<std::string, std::string> Table()
    {
        // Rows are read with plain SQL, bypassing the store, so this shows what actually reached
        // the file.
        std::map<std::string, std::string> rows;
        ClsRecordset query = ClsRecordset::ForDefaultDatabase();
        // A failed prepare yields a one-row map with an "<error>" key, so a comparison against the
        // expected contents fails visibly instead of passing as an empty table.
        if (!query.Prepare("SELECT key, value FROM Settings"))
            return {{"<error>", ""}};
        while (query.Next()) {
            ClsString key, value;
            query.GetText(0, key);
            query.GetText(1, value);
            // A duplicate key overwrites the earlier entry, so the last row the query returns
            // wins.
            rows[key.Text()] = value.Text();
        }
        return rows;
    }

    // The map as key -> text form.
    std::map<std::string, std::string> Map()
    {
        std::map<std::string, std::string> entries;
        // TextForm turns integers, doubles and strings into text, so the map can be compared
        // directly with the text the table holds.
        SettingsStore().ForEach(
            [&](const ClsString& key, const ClsPlistValue& value) { entries[key.Text()] = value.TextForm().Text(); });
        return entries;
    }

    // Declared before log and path because members initialise in declaration order and both of
    // those use the folder.
    TempFolder folder;
    LogCapture log{folder};
    std::string path = folder.File("client.db");
};

TEST_F(SettingsTest, NewDatabaseStepSeedsItsKeys)
{
    // Step 0 to 1 is the new-database step, and it seeds four keys.
    ASSERT_TRUE(UpgradeSettings(0, 1));
    // 858351104 is 0x33296600, which the colour read below splits into red 0x33, green 0x29 and
    // blue 0x66. 437531392 is 0x1A143300, the second case in the colour test.
    const std::map<std::string, std::string> seeded = {
        {"backgroundSmall", ""}, {"background", ""}, {"colourFrom", "858351104"}, {"colourTo", "437531392"}};
    EXPECT_EQ(Table(), seeded);
    // The map must hold exactly the same text as the table.
    EXPECT_EQ(Map(), seeded);
    uint8_t red = 0, green = 0, blue = 0;
    ASSERT_TRUE(SettingsGetColour("colourFrom", red, green, blue));
    EXPECT_EQ(red, 0x33);
    EXPECT_EQ(green, 0x29);
    EXPECT_EQ(blue, 0x66);

    // Every other step leaves the store alone.
    ASSERT_TRUE(UpgradeSettings(1, 2));
    // Later steps, sampled here at 1 to 2 and 29 to 30, succeed without changing anything.
    ASSERT_TRUE(UpgradeSettings(29, 30));
    EXPECT_EQ(Table(), seeded);
}

TEST_F(SettingsTest, ValuesPersistAcrossARestartAsTheirText)
{
    // FromDouble(1.5) is stored with six decimals as "1.500000", as the expected table shows.
    ASSERT_TRUE(SettingsSet("textSize", ClsPlistValue::FromDouble(1.5)));
    ASSERT_TRUE(SettingsSet("version", ClsPlistValue::FromInt(30)));
    // Quotes, a semicolon and a comment marker must come back unchanged, both from the table and
    // after a restart.
    ASSERT_TRUE(SettingsSet("session", ClsPlistValue::FromText("token ' with \"quotes\"; --")));
    // Setting version a second time replaces its row rather than adding one, so the table keeps
    // three keys.
    ASSERT_TRUE(SettingsSet("version", ClsPlistValue::FromInt(31)));
    // Before a restart the map keeps the kind of value it was given.
    EXPECT_EQ(SettingsStore().Find("version")->Kind(), ClsPlistValue::kInteger);
    const std::map<std::string, std::string> stored = {
        {"textSize", "1.500000"}, {"version", "31"}, {"session", "token ' with \"quotes\"; --"}};
    EXPECT_EQ(Table(), stored);

    ASSERT_TRUE(Reopen());
    EXPECT_EQ(Map(), stored);
    // After a restart every value is rebuilt from its text, so each comes back as a string; the
    // typed getters then parse that text, giving 1.5 and 31.
    EXPECT_EQ(SettingsStore().Find("version")->Kind(), ClsPlistValue::kString);
    EXPECT_EQ(TextSizeSetting(), 1.5);
    int32_t version = 0;
    EXPECT_TRUE(SettingsGetInt("version", version));
    EXPECT_EQ(version, 31);
    // None of these writes or reads may log anything.
    EXPECT_EQ(log.Text(), "");
}

TEST_F(SettingsTest, TypedReadsConvertTheStoredTextOrKeepTheCallersDefault)
{
    // The table is built by hand here without a unique key, so two 'dup' rows can exist, and the
    // test expects the later row's text to win.
    ASSERT_TRUE(Database().Execute("CREATE TABLE Settings (id INTEGER PRIMARY KEY,key TEXT NOT NULL,value TEXT NOT NULL)"));
    ASSERT_TRUE(Database().Execute("INSERT INTO Settings(key, value) VALUES "
                                   "('count', '42'), ('size', '12px'), ('word', 'abc'), ('ratio', '0.25'), "
                                   "('when', '2024-01-05 10:20:30'), ('whenT', '2024-01-05T10:20:30Z'), "
                                   "('whenOle', '45292.5'), ('day', '2024-01-05'), ('dup', 'first'), ('dup', 'second')"));
    // Each getter returns true for any existing key. A leading number is read and the rest
    // ignored, so "12px" gives 12. Text without leading digits gives 0. An integer read of "0.25"
    // stops at the point and gives 0, while the double read gives 0.25.
    const struct {
        const char* key;
        int32_t integer;
        double real;
        const char* text;
    } numbers[] = {
        {"count", 42, 42, "42"}, {"size", 12, 12, "12px"}, {"word", 0, 0, "abc"}, {"ratio", 0, 0.25, "0.25"},
        {"dup", 0, 0, "second"},
    };
    for (const auto& test : numbers) {
        SCOPED_TRACE(test.key);
        // The -1 starting values show that each getter overwrites its output whenever the key
        // exists, even when nothing parses.
        int32_t integer = -1;
        double real = -1;
        ClsString text;
        EXPECT_TRUE(SettingsGetInt(test.key, integer));
        EXPECT_EQ(integer, test.integer);
        EXPECT_TRUE(SettingsGetDouble(test.key, real));
        EXPECT_EQ(real, test.real);
        EXPECT_TRUE(SettingsGetText(test.key, text));
        EXPECT_STREQ(text.Text(), test.text);
    }

    // Dates are accepted with a space or with a T and trailing Z, as a date alone (read as
    // midnight), or as a bare number whose .5 fraction becomes 12:00:00. Text that is no date
    // still returns true, with an empty ToText.
    const struct {
        const char* key;
        const char* expected;
    } dates[] = {
        {"when", "2024-01-05 10:20:30"}, {"whenT", "2024-01-05 10:20:30"}, {"whenOle", "2024-01-01 12:00:00"},
        {"day", "2024-01-05 00:00:00"},  {"word", ""},
    };
    for (const auto& test : dates) {
        ClsDateTime value;
        EXPECT_TRUE(SettingsGetDateTime(test.key, value));
        EXPECT_STREQ(value.ToText().Text(), test.expected) << test.key;
    }

    // A missing key leaves every default alone.
    int32_t integer = 7;
    double real = 7.5;
    ClsString text = "default";
    ClsDateTime when = ClsDateTime::FromParts(2020, 2, 3, 4, 5, 6);
    uint8_t red = 1, green = 2, blue = 3;
    EXPECT_FALSE(SettingsGetInt("missing", integer));
    EXPECT_FALSE(SettingsGetDouble("missing", real));
    EXPECT_FALSE(SettingsGetText("missing", text));
    EXPECT_FALSE(SettingsGetDateTime("missing", when));
    EXPECT_FALSE(SettingsGetColour("missing", red, green, blue));
    EXPECT_EQ(integer, 7);
    EXPECT_EQ(real, 7.5);
    EXPECT_STREQ(text.Text(), "default");
    EXPECT_STREQ(when.ToText().Text(), "2020-02-03 04:05:06");
    // Packs the three channels into one number so a single check shows all kept their values: 1 +
    // 2×10 + 3×100 = 321.
    EXPECT_EQ(red + green * 10 + blue * 100, 321);
}

TEST_F(SettingsTest, ColoursAreRedGreenBlueAlphaFromTheTopByte)
{
    // Red comes from the top byte, then green, then blue, and the low byte is ignored: 0xFF8001FF
    // has 0xFF there. Each colour passes through int32_t, so 0xFF8001FF is stored as a negative
    // number and must still split the same way.
    const struct {
        uint32_t colour;
        uint8_t red, green, blue;
    } cases[] = {
        {0x33296600u, 0x33, 0x29, 0x66},
        {0x1A143300u, 0x1A, 0x14, 0x33},
        {0xFF8001FFu, 0xFF, 0x80, 0x01},
    };
    for (const auto& test : cases) {
        ASSERT_TRUE(SettingsSet("colourTo", ClsPlistValue::FromInt(static_cast<int32_t>(test.colour))));
        // Each colour is read twice: once in the run that set it, and once after a restart, when
        // it comes back from its text.
        for (int run = 0; run < 2; ++run) {
            uint8_t red = 0, green = 0, blue = 0;
            ASSERT_TRUE(SettingsGetColour("colourTo", red, green, blue));
            EXPECT_EQ(red, test.red);
            EXPECT_EQ(green, test.green);
            EXPECT_EQ(blue, test.blue);
            ASSERT_TRUE(Reopen());
        }
    }
}

TEST_F(SettingsTest, PresentationSettingsFallBackOutsideTheirRanges)
{
    // Size is kept only from 0.5 to 2.0 inclusive, otherwise it is 1.25. Margin is kept only from
    // 0 to 0.4 inclusive, otherwise it is 0.05. "abc" parses as 0, a valid margin but not a valid
    // size, and "nan" fails both range checks.
    const struct {
        const char* stored; // nullptr: not set
        double size;
        double margin;
    } cases[] = {
        {nullptr, 1.25, 0.05}, {"1.5", 1.5, 0.05}, {"0.5", 0.5, 0.05}, {"2.0", 2.0, 0.05},
        {"2.5", 1.25, 0.05},   {"0.4", 1.25, 0.4}, {"0.41", 1.25, 0.05}, {"0", 1.25, 0},
        {"-0.1", 1.25, 0.05},  {"abc", 1.25, 0},   {"nan", 1.25, 0.05},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.stored ? test.stored : "<missing>");
        // Both keys get the same text, so one case checks both range rules at once.
        if (test.stored) {
            ASSERT_TRUE(SettingsSet("textSize", ClsPlistValue::FromText(test.stored)));
            ASSERT_TRUE(SettingsSet("textMargin", ClsPlistValue::FromText(test.stored)));
        } else {
            // Deleting keys that may not exist must still return true, so the first case can run
            // on a fresh store.
            ASSERT_TRUE(SettingsDelete("textSize"));
            ASSERT_TRUE(SettingsDelete("textMargin"));
        }
        EXPECT_EQ(TextSizeSetting(), test.size);
        EXPECT_EQ(TextMarginSetting(), test.margin);
    }
}

TEST_F(SettingsTest, SlideTextScaleUsesItsOwnSizeWithinRange)
{
    // Between 50 and 200 inclusive the font size divided by 100 becomes the scale, so 150 gives
    // 1.5. Outside that range, including 0, the textSize setting of 1.1 is used.
    ASSERT_TRUE(SettingsSet("textSize", ClsPlistValue::FromDouble(1.1)));
    const struct {
        double fontSize;
        double scale;
    } cases[] = {{150, 1.5}, {50, 0.5}, {200, 2.0}, {40, 1.1}, {250, 1.1}, {0, 1.1}};
    for (const auto& test : cases)
        EXPECT_EQ(SlideTextScale(test.fontSize), test.scale) << test.fontSize;
}

// sqlite3 trace callback that adds one to the int behind context for each statement run, returning
// 0 as the trace API expects.
int CountStatements(unsigned, void* context, void*, void*)
{
    ++*static_cast<int*>(context);
    return 0;
}

TEST_F(SettingsTest, DeleteRemovesFromMapAndTableAndSkipsUnknownKeys)
{
    ASSERT_TRUE(SettingsSet("session", ClsPlistValue::FromText("abc")));
    // The store is reached once before tracing starts, so any statements that load it are not
    // counted.
    SettingsStore();
    int statements = 0;
    sqlite3_trace_v2(Database().Handle(), SQLITE_TRACE_STMT, CountStatements, &statements);
    // Deleting a key that is not in the map must run no statement at all, while a known key costs
    // exactly one.
    EXPECT_TRUE(SettingsDelete("neverSet"));
    EXPECT_EQ(statements, 0);
    EXPECT_TRUE(SettingsDelete("session"));
    EXPECT_EQ(statements, 1);
    sqlite3_trace_v2(Database().Handle(), 0, nullptr, nullptr);
    EXPECT_TRUE(Map().empty());
    EXPECT_TRUE(Table().empty());
    ASSERT_TRUE(Reopen());
    EXPECT_TRUE(Map().empty());
}

TEST_F(SettingsTest, FailedWritesLeaveMapAndTableAsTheyWere)
{
    ASSERT_TRUE(SettingsSet("kept", ClsPlistValue::FromText("old")));
    // A trigger refuses every change from now on.
    ASSERT_TRUE(Database().Execute("CREATE TRIGGER NoUpdates BEFORE UPDATE ON Settings BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    ASSERT_TRUE(Database().Execute("CREATE TRIGGER NoInserts BEFORE INSERT ON Settings BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    ASSERT_TRUE(Database().Execute("CREATE TRIGGER NoDeletes BEFORE DELETE ON Settings BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The log is cleared so that only the three refused writes are counted.
    log.Clear();
    EXPECT_FALSE(SettingsSet("kept", ClsPlistValue::FromText("new")));
    EXPECT_FALSE(SettingsSet("added", ClsPlistValue::FromText("new")));
    EXPECT_FALSE(SettingsDelete("kept"));
    // Each refused change logs SQLite's constraint code 19 with the trigger's message, once per
    // call.
    EXPECT_EQ(log.Count("Recordset error: 19 'refused'\n"), 3u) << log.Text();
    const std::map<std::string, std::string> before = {{"kept", "old"}};
    // The map must keep the old value and gain no new key when the table refuses the write.
    EXPECT_EQ(Map(), before);
    EXPECT_EQ(Table(), before);
}

// Writes inside a transaction that rolls back must not stay in the map.
TEST_F(SettingsTest, RolledBackWritesAreUndoneInTheMapToo)
{
    ASSERT_TRUE(SettingsSet("a", ClsPlistValue::FromText("1")));
    ASSERT_TRUE(SettingsSet("b", ClsPlistValue::FromInt(2)));
    const std::map<std::string, std::string> before = {{"a", "1"}, {"b", "2"}};
    const std::map<std::string, std::string> after = {{"a", "changed twice"}, {"c", "new"}};

    // Cases in which a write survives only when the outermost transaction commits; the "inner
    // rollback, outer commit" case expects the writes to be lost as well.
    const struct {
        const char* name;
        const char* script; // B begin, C commit, R rollback; the writes follow the first B
        bool kept;
    } cases[] = {
        {"rollback", "BR", false},           {"inner rollback, outer commit", "BBRC", false},
        {"nested commit", "BBCC", true},     {"inner commit, outer rollback", "BBCR", false},
        {"commit", "BC", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        bool wrote = false;
        for (const char* step = test.script; *step; ++step) {
            if (*step == 'B')
                ASSERT_TRUE(Database().BeginTransaction());
            else if (*step == 'C')
                Database().CommitTransaction();
            else
                Database().RollbackTransaction();
            // The writes run once, right after the first B, so they sit in the outermost
            // transaction, before any inner level opens.
            if (*step == 'B' && !wrote) {
                wrote = true;
                ASSERT_TRUE(SettingsSet("a", ClsPlistValue::FromText("changed")));
                ASSERT_TRUE(SettingsSet("c", ClsPlistValue::FromText("new")));
                ASSERT_TRUE(SettingsDelete("b"));
                // Writing a twice and deleting b forces the map to undo a chain of changes to one
                // key and restore a removed key, not only drop new keys.
                ASSERT_TRUE(SettingsSet("a", ClsPlistValue::FromText("changed twice")));
            }
        }
        // Every script closes each level it opens.
        ASSERT_EQ(Database().TransactionDepth(), 0);
        EXPECT_EQ(Table(), test.kept ? after : before);
        EXPECT_EQ(Map(), Table());
        // After a kept case the values are restored, so the next case starts from the same state.
        if (test.kept) {
            ASSERT_TRUE(SettingsDelete("c"));
            ASSERT_TRUE(SettingsSet("a", ClsPlistValue::FromText("1")));
            ASSERT_TRUE(SettingsSet("b", ClsPlistValue::FromInt(2)));
        }
    }

    // Closing the connection with the transaction open rolls it back as well.
    ASSERT_TRUE(Database().BeginTransaction());
    ASSERT_TRUE(SettingsSet("a", ClsPlistValue::FromText("lost")));
    // The map stays loaded after the close and must have undone the lost write.
    ClsDatabase::CloseDefault();
    EXPECT_EQ(Map(), before);
}

TEST_F(SettingsTest, UnopenedDatabaseGivesAnEmptyStoreForTheRun)
{
    ASSERT_TRUE(SettingsSet("a", ClsPlistValue::FromText("1")));
    SettingsRelease();
    ClsDatabase::CloseDefault();
    // With no open database the store comes up empty, and it stays empty for the run even after
    // the file is opened, until it is released.
    EXPECT_EQ(SettingsStore().Count(), 0u);
    ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(path.c_str(), 30000));
    EXPECT_EQ(SettingsStore().Count(), 0u);
    SettingsRelease();
    // After the release the next load reads the file, where a was kept.
    EXPECT_EQ(Map(), (std::map<std::string, std::string>{{"a", "1"}}));
}

// Numbers keep a full stop in the table whatever the user's region, so a value written
// under a decimal-comma locale reads back the same, there and under any other locale.
TEST_F(SettingsTest, RealSettingsKeepTheirValueUnderAGermanLocale)
{
    // The current locale is saved so it can be restored at the end.
    std::string previous = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing: run scripts/setup.sh";
    // Confirms the locale really uses a decimal comma before anything is tested under it.
    ASSERT_STREQ(localeconv()->decimal_point, ",");

    EXPECT_TRUE(SettingsSet("textSize", ClsPlistValue::FromDouble(1.5)));
    EXPECT_TRUE(SettingsSet("textMargin", ClsPlistValue::FromDouble(0.125)));
    // The table holds full stops even under the comma locale.
    EXPECT_EQ(Table(), (std::map<std::string, std::string>{{"textSize", "1.500000"}, {"textMargin", "0.125000"}}));
    EXPECT_EQ(TextSizeSetting(), 1.5);
    ASSERT_TRUE(Reopen());
    EXPECT_EQ(TextSizeSetting(), 1.5);
    EXPECT_EQ(TextMarginSetting(), 0.125);

    // Reading again under the C locale shows that text written under the comma locale is not tied
    // to it.
    setlocale(LC_ALL, "C");
    ASSERT_TRUE(Reopen());
    EXPECT_EQ(TextSizeSetting(), 1.5);
    setlocale(LC_ALL, previous.c_str());
}

} // namespace

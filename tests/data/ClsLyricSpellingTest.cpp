/*
 * Tests the lyric spelling groups and the rewrite built on them. Each group pairs JSON variants (a
 * word with its countries) with suffixes. IsValid decides which groups are accepted, and the
 * schema upgrade seeds the built-in groups. ApplyLyricSpelling rewrites text for the country
 * stored under the "lyricSpellingCountry" setting, and CurrentLyricSpellingCountry fills that
 * setting from the locale the first time. The fixture needs a Settings table in the default
 * database. It resets the settings map and the cached spelling table around each test so that no
 * state carries over.
 */
#include "data/ClsLyricSpelling.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/SettingsStore.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsJsonParser.h"
#include "foundation/ClsPlistValue.h"

#include "DataTestSupport.h"
#include "RowTestSupport.h"

#include <cstdlib>
#include <string>

namespace {

class LyricSpellingTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(folder.File("client.db").c_str(), 30000));
        ClsDatabase::DefaultDatabase().SetClientId(7);
        ASSERT_TRUE(Sql("CREATE TABLE Settings (key TEXT PRIMARY KEY, value TEXT)"));
        // Dropping the in-memory settings map and the cached group table makes each test start
        // from the freshly created database.
        SettingsRelease();
        InvalidateLyricSpellingTable();
    }
    void TearDown() override
    {
        SettingsRelease();
        InvalidateLyricSpellingTable();
        ClsDatabase::CloseDefault();
    }
    void SetCountry(const char* country)
    {
        // The country is stored as a setting; ApplyLyricSpelling reads it on each call, so
        // switching it between cases changes the next rewrite.
        ASSERT_TRUE(SettingsSet("lyricSpellingCountry", ClsPlistValue::FromText(country)));
    }

    TempFolder folder;
    LogCapture log{folder};
};

} // namespace

// Each row is one group and the verdict IsValid must give. The cases show these rules. Countries
// are exactly two uppercase letters, with no country repeated within a variant or across variants.
// Words are lowercase letters only, up to a length limit that the second long word passes by one.
// A suffix may hold an apostrophe but not a hyphen, and a 13-letter suffix is refused. Empty
// variant lists, empty suffix lists and empty text are refused.
TEST(ClsLyricSpellingValidityTest, AcceptsOnlyWellFormedGroups)
{
    struct Case {
        const char* variants;
        const char* suffixes;
        bool valid;
    } cases[] = {
        {R"([{"word":"colour","countries":["UK"]},{"word":"color","countries":["US"]}])", R"(["","s"])", true},
        {R"([{"word":"colour","countries":[]}])", R"(["'"])", true},
        {R"([{"word":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","countries":["UK"]}])", R"([""])", true},
        {R"([{"word":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","countries":["UK"]}])", R"([""])", false},
        {R"([{"word":"colour","countries":["US","US"]}])", R"([""])", false},
        {R"([{"word":"colour","countries":["CA"]},{"word":"color","countries":["CA"]}])", R"([""])", false},
        {R"([{"word":"colour","countries":["uk"]}])", R"([""])", false},
        {R"([{"word":"colour","countries":["U"]}])", R"([""])", false},
        {R"([{"word":"colour","countries":["USA"]}])", R"([""])", false},
        {R"([{"word":"Colour","countries":["UK"]}])", R"([""])", false},
        {R"([{"word":"colour2","countries":["UK"]}])", R"([""])", false},
        {R"([{"word":"colour","countries":["UK"]}])", R"(["abcdefghijklm"])", false},
        {R"([{"word":"colour","countries":["UK"]}])", R"(["co-op"])", false},
        {R"([])", R"([""])", false},
        {R"([{"word":"colour","countries":["UK"]}])", R"([])", false},
        {"", R"([""])", false},
    };
    for (const Case& test : cases) {
        ClsLyricSpelling group;
        group.variants = test.variants;
        group.suffixes = test.suffixes;
        // The streamed texts name the failing case in the test output.
        EXPECT_EQ(group.IsValid(), test.valid) << test.variants << " " << test.suffixes;
    }
}

TEST_F(LyricSpellingTest, TheUpgradeSeedsTheBuiltInGroupsAndKeepsRowsPresent)
{
    // Upgrades between other versions succeed even before the LyricSpellings table exists.
    EXPECT_TRUE(ClsLyricSpelling::UpgradeSchema(28, 29));
    EXPECT_TRUE(ClsLyricSpelling::UpgradeSchema(30, 31));
    ASSERT_TRUE(Sql("CREATE TABLE LyricSpellings (id INTEGER PRIMARY KEY, "
                    "variants TEXT NOT NULL, suffixes TEXT NOT "
                    "NULL)"));
    // A row already present under id 5 must survive the seeding.
    ASSERT_TRUE(Sql("INSERT INTO LyricSpellings VALUES (5, 'mine', 'mine')"));
    ASSERT_TRUE(ClsLyricSpelling::UpgradeSchema(29, 30));
    // 38 rows: the 37 seeded groups plus the kept row 5.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LyricSpellings"), 38);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LyricSpellings WHERE id = 5 AND "
                    "variants = 'mine'"),
        1);
    ClsLyricSpellingSet set;
    ASSERT_TRUE(set.Load(ClsSqlCondition()));
    int valid = 0;
    set.ForEach([&](const int64_t&, const ClsPointer<ClsLyricSpelling>& group) { valid += group->IsValid(); });
    // Row 5 holds 'mine' in both columns, which is not valid JSON, so only the 37 seeded groups
    // pass IsValid.
    EXPECT_EQ(valid, 37);
    ClsPointer<ClsLyricSpelling> first = set.ObjectById(1);
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->variants.Text(),
        R"([{"word":"saviour","countries":["UK","AU","NZ","CA","ZA"]},{"word":"savior","countries":["US"]}])");
    EXPECT_STREQ(first->suffixes.Text(), R"(["","s","'s","s'"])");
}

TEST_F(LyricSpellingTest, TheBuiltInDictionaryRewritesForTheChosenCountry)
{
    ASSERT_TRUE(ClsLyricSpelling::UpgradeSchema(29, 30));
    // The cases show how the rewrite works. A chord marker such as [G] inside a word is stepped
    // over, and a curly apostrophe counts as an apostrophe for the "'s" suffix. All-lowercase and
    // all-uppercase words are rewritten in their own case, while mixed case such as CoLoR is left
    // alone. A form without a listed suffix, such as "honourable", is kept. An empty country
    // changes nothing.
    struct Case {
        const char* country;
        const char* text;
        const char* expected;
    } cases[] = {
        {"US", "Sing of the Savio[G]ur\u2019s \u2018honour\u2019", "Sing of the Savio[G]r\u2019s \u2018honor\u2019"},
        {"US", "honoured honourable", "honored honourable"},
        {"UK", "color[G]s COLOR CoLoR laborer's", "colour[G]s COLOUR CoLoR labourer's"},
        {"CA", "realise colour judgement", "realize colour judgement"},
        {"", "honour color", "honour color"},
    };
    for (const Case& test : cases) {
        SetCountry(test.country);
        EXPECT_STREQ(ApplyLyricSpelling(test.text).Text(), test.expected) << test.country;
    }

    // A changed group takes effect at the next rewrite.
    SetCountry("US");
    ClsLyricSpellingSet set;
    ASSERT_TRUE(set.Load("id = 23"));
    ClsPointer<ClsLyricSpelling> grey = set.ObjectById(23);
    ASSERT_TRUE(grey);
    EXPECT_STREQ(ApplyLyricSpelling("grey").Text(), "gray");
    // Removing group 23 must reach the rewrite at once, so the second call leaves "grey" as it is.
    ASSERT_TRUE(grey->Remove());
    EXPECT_STREQ(ApplyLyricSpelling("grey").Text(), "grey");
}

TEST_F(LyricSpellingTest, TheCountryComesFromTheLocaleOnce)
{
    // LANG is saved and put back at the end, because setenv changes the whole test process.
    const char* saved = std::getenv("LANG");
    std::string previous = saved ? saved : "";
    // LC_ALL overrides LANG when set, so it is cleared for LANG to decide.
    unsetenv("LC_ALL");
    struct Case {
        const char* lang;
        const char* country;
    } cases[] = {{"en_GB.UTF-8", "UK"}, {"en_US.UTF-8", "US"}, {"de_DE.UTF-8", ""}, {"C", ""}};
    for (const Case& test : cases) {
        // Deleting the setting makes each case ask the locale again.
        SettingsDelete("lyricSpellingCountry");
        setenv("LANG", test.lang, 1);
        EXPECT_STREQ(CurrentLyricSpellingCountry().Text(), test.country) << test.lang;
        ClsString stored = "unset";
        // The answer is also written to the settings, so the "unset" placeholder must be replaced.
        EXPECT_TRUE(SettingsGetText("lyricSpellingCountry", stored));
        EXPECT_STREQ(stored.Text(), test.country);
    }
    setenv("LANG", "en_GB.UTF-8", 1); // a stored "" is kept without asking again
    EXPECT_STREQ(CurrentLyricSpellingCountry().Text(), "");
    if (saved)
        setenv("LANG", previous.c_str(), 1);
    else
        unsetenv("LANG");
}

TEST_F(LyricSpellingTest, InvalidGroupsAreRefusedAndJsonReadsBothForms)
{
    ASSERT_TRUE(ClsLyricSpelling::UpgradeSchema(29, 30));
    ClsLyricSpelling bad;
    bad.variants = "[]";
    bad.suffixes = "[\"\"]";
    // An invalid group is refused both as an insert and as an update of an existing id.
    EXPECT_FALSE(bad.Insert());
    bad.id = 3;
    EXPECT_FALSE(bad.Update());

    // A nested array is stored as its compact text, a string as its content.
    ClsJson json;
    ClsString error;
    ClsJsonParser parser;
    ASSERT_TRUE(parser.Parse(
        R"({"id":100,"variants":[{"word":"grey","countries":["UK"]}],"suffixes":"[\"\",\"s\"]"})", json, error));
    ClsLyricSpelling group;
    ASSERT_TRUE(group.ReadJson(json));
    // The array was turned back into text, so the stored column starts with '['.
    EXPECT_EQ(group.variants.Text()[0], '[');
    EXPECT_TRUE(group.IsValid());
    EXPECT_STREQ(group.suffixes.Text(), R"(["","s"])");
    ASSERT_TRUE(group.Insert());
    // The id read from the JSON is kept by Insert instead of a new one being assigned.
    EXPECT_EQ(group.id, 100);
    ASSERT_TRUE(
        parser.Parse(R"({"id":0,"variants":[{"word":"grey","countries":["UK"]}],"suffixes":[""]})", json, error));
    // This object, with id 0 and suffixes as an array, is refused by ReadJson.
    EXPECT_FALSE(group.ReadJson(json));
}

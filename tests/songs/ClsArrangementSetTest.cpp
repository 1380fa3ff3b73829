/*
 * Tests how ClsArrangementSet and ClsArrangementList choose which stored arrangements to load. The
 * fixture stores one song and users 7 and 8, with 7 signed in. It adds three arrangements: a
 * catalogue one with no user, which has Verse and End entries and one page of its own; one for
 * user 7; and one for user 8. The last two have no entries. The load options, the five-minute
 * cache, parameter filters, explicit ordering and the library listing are each checked against
 * these rows. CompareLibraryArrangements is checked separately as a strict order.
 */
#include "ArrangementTestSupport.h"

#include <string>
#include <vector>

namespace {

class ArrangementLoadTest : public ArrangementTest {
protected:
    void SetUp() override
    {
        ArrangementTest::SetUp();
        StoreSong();
        ASSERT_TRUE(ExecuteSql("INSERT INTO Users(id, name) VALUES(7, 'u'), (8, 'v')"));
        SetSignedInUserId(7);
        catalogue = Store(0, "Catalogue", true);
        mine = Store(7, "Mine", false);
        other = Store(8, "Other", false);
        // Insert can leave arrangements in the cache, so the cache is emptied here and each test
        // starts from the stored rows alone.
        ArrangementCache().Clear();
    }

    int64_t Store(int64_t idUser, const char* name, bool withSections)
    {
        ClsPointer<ClsArrangement> a = MakeArrangement(ClsPointer<ClsStructuredSong>(), {});
        // Only the catalogue arrangement gets entries and a page, so a loaded object shows whether
        // its children came along.
        if (withSections) {
            a->sections.Append(MakeEntry(kVerse, 1));
            a->sections.Append(MakeEntry(kEnd, 2));
            a->sections.Head()->value->overriddenPages.Append(MakeOverride(kStateC, "Own C", 0));
        }
        a->idSong = kSongId;
        a->idUser = idUser;
        // hasUser is kept in step with idUser, so user 0 marks the catalogue arrangement.
        a->hasUser = idUser != 0;
        a->name = name;
        EXPECT_TRUE(a->Insert());
        return a->id;
    }

    int64_t catalogue = 0, mine = 0, other = 0;
};

// loadDefault brings in the catalogue arrangement. loadUser brings in only the signed-in user's,
// never Other. With needed set only the user's load, so loadDefault alone yields nothing.
TEST_F(ArrangementLoadTest, OptionsChooseTheArrangements)
{
    const struct {
        bool loadDefault, loadUser, needed, useCache;
        std::vector<const char*> names;
    } cases[] = {
        {true, false, false, false, {"Catalogue"}},
        {true, true, false, false, {"Catalogue", "Mine"}},
        {false, true, true, false, {"Mine"}},
        {true, false, true, false, {}},
        {true, false, false, true, {"Catalogue"}},
        {true, true, false, true, {"Catalogue", "Mine"}},
    };
    for (const auto& c : cases) {
        ArrangementCache().Clear();
        ClsArrangementSet set(c.useCache);
        set.loadDefault = c.loadDefault;
        set.loadUser = c.loadUser;
        set.needed = c.needed;
        ASSERT_TRUE(set.Load(""));
        std::vector<std::string> names;
        for (int64_t id : {catalogue, mine, other}) {
            // ObjectById gives null for ids the set didn't load, so names collects only the loaded
            // arrangements, in catalogue, mine, other order.
            if (ClsPointer<ClsArrangement> a = set.ObjectById(id)) {
                names.emplace_back(a->name.Text());
                // Every loaded arrangement has its song, its order linked and its pages.
                EXPECT_TRUE(a->song);
                // Catalogue has an order with a page of its own; Mine has no sections.
                if (id == mine) {
                    EXPECT_EQ(a->sections.Count(), 0u);
                    // The song has four sections and Mine uses none of them. The catalogue
                    // arrangement uses Verse and End, which leaves two unused.
                    EXPECT_EQ(a->unusedSections.Count(), 4u);
                    continue;
                }
                ASSERT_EQ(a->sections.Count(), 2u);
                EXPECT_TRUE(a->sections.Head()->value->section);
                EXPECT_EQ(a->sections.Head()->value->overriddenPages.Count(), 1u);
                EXPECT_EQ(a->unusedSections.Count(), 2u);
            }
        }
        EXPECT_EQ(names, std::vector<std::string>(c.names.begin(), c.names.end()))
            << c.loadDefault << c.loadUser << c.needed << c.useCache;
        // The cache ends up holding the catalogue arrangement whenever it was loaded, whether or
        // not useCache was set.
        EXPECT_EQ(ArrangementCache().Contains(catalogue), c.loadDefault && !c.needed);
    }
    // A set left with its default options fails to load.
    ClsArrangementSet none;
    EXPECT_FALSE(none.Load(""));
}

// A load at second 1000 and another one millisecond short of 300 seconds later return the same
// cached object, and the second one queries no child rows. At exactly 300 seconds the entry has
// expired and a fresh object is built.
TEST_F(ArrangementLoadTest, TheCacheServesForFiveMinutes)
{
    auto load = [&]() {
        ClsArrangementSet set(true);
        set.loadDefault = true;
        EXPECT_TRUE(set.Load(""));
        return set.ObjectById(catalogue);
    };
    g_testNowMs = 1000 * 1000; // second 1000
    ClsPointer<ClsArrangement> first = load();
    ASSERT_TRUE(first);
    g_testNowMs = 1299 * 1000 + 999;
    StatementTrace trace;
    ClsPointer<ClsArrangement> second = load();
    EXPECT_EQ(second.Get(), first.Get());
    EXPECT_EQ(second->unusedSections.Count(), 2u); // not doubled by linking again
    EXPECT_EQ(second->sections.Count(), 2u);
    EXPECT_EQ(trace.CountStarting("SELECT id, idArrangement"), 0u); // children come with the cached object
    g_testNowMs = 1300 * 1000;
    ClsPointer<ClsArrangement> third = load();
    ASSERT_TRUE(third);
    EXPECT_NE(third.Get(), first.Get());
    EXPECT_EQ(third->sections.Count(), 2u);

    // Without the option the cache is neither read nor left alone: the load reads the rows.
    ClsArrangementSet uncached(false);
    uncached.loadDefault = true;
    ASSERT_TRUE(uncached.Load(""));
    // An uncached load builds its own object even though the cache holds one for the same id.
    EXPECT_NE(uncached.ObjectById(catalogue).Get(), third.Get());

    ClsPointer<ClsArrangement> stored = uncached.ObjectById(catalogue);
    // Removing the arrangement also drops it from the cache.
    ASSERT_TRUE(stored->Remove());
    EXPECT_FALSE(ArrangementCache().Contains(catalogue));
}

// The first name value carries a quote and SQL text, and the filter finding nothing shows it is
// matched as a value. With user set to true, the fragment 'in' finds only Mine.
TEST_F(ArrangementLoadTest, ParametersSetOptionsAndBoundFilters)
{
    ClsArrangementSet set;
    ClsParameterList parameters;
    parameters.Append({"name", "ine' OR 1=1 --"});
    ASSERT_TRUE(set.LoadFromParameters(parameters));
    EXPECT_EQ(set.Count(), 0u);
    parameters.Clear();
    parameters.Append({"name", "in"});
    parameters.Append({"user", "true"});
    ASSERT_TRUE(set.LoadFromParameters(parameters));
    EXPECT_EQ(set.Count(), 1u);
    EXPECT_TRUE(set.ObjectById(mine));
}

TEST_F(ArrangementLoadTest, LoadOrderedKeepsTheOrderGiven)
{
    ClsArrangementList list;
    list.loadUser = true;
    list.loadDefault = true;
    // The order clause sorts names descending without regard to case, so Mine comes before
    // Catalogue, and each arrangement keeps its own entries.
    ASSERT_TRUE(list.LoadOrdered("", "", "Arrangements.name COLLATE NOCASE DESC"));
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(std::string(list.Head()->value->name.Text()), "Mine");
    EXPECT_EQ(list.Head()->value->sections.Count(), 0u);
    EXPECT_EQ(list.Tail()->value->sections.Count(), 2u);
    ClsArrangementList empty;
    EXPECT_FALSE(empty.LoadOrdered("", "", ""));
    EXPECT_FALSE(empty.Load("", ""));
}

// Song 200 has no arrangement, so it appears with a placeholder whose id is 0. The hidden song 300
// is left out. Song 100 shows only its catalogue arrangement, after song 200, because 'b lower'
// sorts after 'A capital'.
TEST_F(ArrangementLoadTest, LibraryShowsEverySongSortedWithPlaceholders)
{
    ASSERT_TRUE(SeedSong(200, "available", "A capital"));
    ASSERT_TRUE(SeedSong(300, "hidden", "Hidden"));
    ASSERT_TRUE(ExecuteSql("UPDATE StructuredSongs SET title = 'b lower' WHERE id = 100"));
    ClsArrangementList list;
    ASSERT_TRUE(list.LoadLibrary());
    std::vector<std::pair<int64_t, int64_t>> rows;
    for (const ClsPointer<ClsArrangement>& a : list)
        rows.emplace_back(a->idSong, a->id);
    const std::vector<std::pair<int64_t, int64_t>> expected = {{200, 0}, {100, catalogue}};
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(list.Head()->value->song);
}

// Names compare without regard to case, so B is not before a. Equal names fall back to the song id
// and then to the arrangement id. An arrangement is never less than an identical one.
TEST(CompareLibraryArrangements, IsATotalOrder)
{
    ClsPointer<ClsStructuredSong> song = ClsPointer<ClsStructuredSong>::Make();
    song->title = "Same";
    const struct {
        const char* nameA;
        int64_t idSongA, idA;
        const char* nameB;
        int64_t idSongB, idB;
        bool less;
    } cases[] = {
        {"", 1, 1, "a", 1, 1, true},   {"B", 1, 1, "a", 1, 1, false}, {"a", 1, 2, "A", 2, 1, true},
        {"a", 1, 2, "a", 1, 3, true},  {"a", 1, 3, "a", 1, 3, false},
    };
    for (const auto& c : cases) {
        ClsArrangement a, b;
        a.song = song;
        b.song = song;
        a.name = c.nameA;
        a.idSong = c.idSongA;
        a.id = c.idA;
        b.name = c.nameB;
        b.idSong = c.idSongB;
        b.id = c.idB;
        EXPECT_EQ(CompareLibraryArrangements(a, b), c.less) << c.nameA << " " << c.nameB;
    }
}

} // namespace

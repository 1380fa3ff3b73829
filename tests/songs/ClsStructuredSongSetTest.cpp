/*
 * Checks how sets of structured songs are loaded: which songs the signed-in user may see, the
 * needed filter, the shared song cache and how long its entries last, how children are read and
 * linked to their songs, and what happens to orphans and failing child queries. It also covers
 * conditions built from request parameters and a statement count that stays fixed for a large
 * library. The SongSetTest fixture seeds four songs, two users, two arrangements and a service, so
 * that visibility depends on who is signed in. SongIds reduces a loaded set to a short string of
 * sorted relative ids, so each case compares one string.
 */
#include "songs/ClsStructuredSongSet.h"

#include "SongLibraryFixture.h"
#include "SongTestSupport.h"

#include <algorithm>

namespace {

// Subtracting the base turns kServerIds + n into n, giving strings such as "1 3 4" that do not
// depend on the base.
std::string SongIds(const ClsStructuredSongSet& set, int64_t base)
{
    std::vector<int64_t> ids;
    set.ForEach([&](const int64_t& id, const ClsPointer<ClsStructuredSong>&) { ids.push_back(id - base); });
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (int64_t id : ids)
        text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
}

// The list keeps the given order, which matters because conditions stop at the first name that is
// not a condition.
ClsParameterList Parameters(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    ClsParameterList list;
    for (const auto& pair : pairs)
        list.Append(ClsParameter{pair.first, pair.second});
    return list;
}

// Songs 1 to 4 (kServerIds + n): 1 available, 2 hidden, 3 hidden with an arrangement
// of user 5, 4 hidden with an arrangement of user 8 that a service of user 5 uses.
class SongSetTest : public SongTest {
protected:
    void SetUp() override
    {
        SongTest::SetUp();
        ASSERT_TRUE(SeedSong(kServerIds + 1, "available", "Amazing Grace"));
        ASSERT_TRUE(SeedSong(kServerIds + 2, "hidden", "Hidden"));
        ASSERT_TRUE(SeedSong(kServerIds + 3, "hidden", "How Great"));
        ASSERT_TRUE(SeedSong(kServerIds + 4, "hidden", "Be Thou"));
        ASSERT_TRUE(ExecuteSql("INSERT INTO Users(id) VALUES(5), (8)"));
        ASSERT_TRUE(ExecuteSql("INSERT INTO Arrangements VALUES(1, " + std::to_string(kServerIds + 3) + ", 5, 'A', '', 0, 0, 0, 0, 0)"));
        ASSERT_TRUE(ExecuteSql("INSERT INTO Arrangements VALUES(2, " + std::to_string(kServerIds + 4) + ", 8, 'B', '', 0, 0, 0, 0, 0)"));
        ASSERT_TRUE(ExecuteSql("INSERT INTO Services VALUES(1, 5, 'Sunday')"));
        ASSERT_TRUE(ExecuteSql("INSERT INTO ServiceItems(id, idService, sequence, idArrangement) VALUES(1, 1, 1, 2)"));
    }
};

TEST_F(SongSetTest, VisibilityAndNeededFollowTheSignedInUser)
{
    // User 0 sees only the available song; users 5 and 8 also see the hidden songs their
    // arrangements or service reach; user 1 sees all four; all shows every song; needed keeps only
    // songs with the user's own arrangement, so user 5 gets 3 but not 4.
    const struct {
        int64_t user;
        bool all;
        bool needed;
        const char* where;
        const char* songs;
    } cases[] = {
        {0, false, false, "", "1"},
        {5, false, false, "", "1 3 4"},
        {8, false, false, "", "1 4"},
        {1, false, false, "", "1 2 3 4"},
        {0, true, false, "", "1 2 3 4"},
        {0, false, false, "title = 'Hidden'", ""},
        {0, false, false, "title = 'Hidden' OR 1 = 1", "1"},
        {0, true, false, "title = 'Hidden'", "2"},
        {5, false, true, "", "3"},
        {5, true, true, "", "3"},
        {5, true, true, "title = 'How Great' OR 1 = 1", "3"},
        {8, false, true, "", "4"},
        {0, true, true, "", ""},
    };
    for (const auto& c : cases) {
        SetSignedInUserId(c.user);
        ClsStructuredSongSet set;
        set.all = c.all;
        set.needed = c.needed;
        ASSERT_TRUE(set.Load(c.where));
        EXPECT_EQ(SongIds(set, kServerIds), c.songs) << "user " << c.user << " all " << c.all << " needed " << c.needed
                                                     << " where " << c.where;
    }

    SetSignedInUserId(5);
    ClsStructuredSongSet neededOnly;
    neededOnly.all = neededOnly.needed = true;
    // With needed set, the condition is the user's arrangements alone, even though all is set.
    EXPECT_STREQ(neededOnly.VisibleCondition("").Text().Text(), "id IN (SELECT idSong FROM Arrangements WHERE idUser = 5)");

    // A hidden song nobody uses is not found by id unless all is set.
    SetSignedInUserId(0);
    ClsStructuredSongSet byId;
    ClsPointer<ClsStructuredSong> song;
    EXPECT_FALSE(byId.LoadById(kServerIds + 2, song));
    // A song that exists but is not visible is reported as not found.
    EXPECT_STREQ(byId.ErrorText().Text(), "Not Found");
    byId.all = true;
    ASSERT_TRUE(byId.LoadById(kServerIds + 2, song));
    EXPECT_STREQ(song->title.Text(), "Hidden");
}

TEST_F(SongSetTest, WithAllAndNoConditionEveryRowIsReadWithoutAClause)
{
    StatementTrace trace;
    ClsStructuredSongSet set;
    set.all = true;
    ASSERT_TRUE(set.Load(""));
    EXPECT_EQ(set.Count(), 4u);
    // Of the seven statements, the first reads the songs and the sixth reads the pages. Only the
    // pages query has a WHERE, which keeps the pages that are not tied to an arrangement section.
    ASSERT_EQ(trace.Count(), 7u);
    for (size_t i = 0; i < trace.Count(); ++i) {
        if (i != 5)
            EXPECT_EQ(trace.Statements()[i].find("WHERE"), std::string::npos) << trace.Statements()[i];
    }
    EXPECT_EQ(trace.Statements()[0], kSelectStructuredSongs);
    EXPECT_EQ(trace.Statements()[5], std::string(kSelectPages) + " WHERE idArrangementSection IS NULL ORDER BY offset");
}

TEST_F(SongSetTest, CachedSongsAreTakenUntilTheirLifetimeEnds)
{
    SongShape shape;
    shape.firstId = kServerIds + 100;
    ClsPointer<ClsStructuredSong> inserted = SongFromJson(MakeSongJson(shape));
    ASSERT_TRUE(inserted->Insert());
    // Insert puts the song in the cache; clearing the cache makes the first load read the
    // database.
    StructuredSongCache().Clear();
    const int64_t id = inserted->id;

    // The constructor argument turns useCache on.
    ClsStructuredSongSet first(true);
    ASSERT_TRUE(first.Load(ClsString::ConcatText("id = ", std::to_string(id).c_str())));
    ClsPointer<ClsStructuredSong> loaded = first.ObjectById(id);
    ASSERT_TRUE(loaded);
    // The test clock against which the age of a cache entry is measured.
    const uint64_t put = g_testNowMs;

    // An entry is served up to 299999 ms after it was put and not from 300000 ms on. A hit costs 2
    // statements and a miss costs 8.
    const struct {
        uint64_t afterMs;
        bool fromCache;
        size_t statements;
    } cases[] = {
        {0, true, 2},
        {299999, true, 2},
        {300000, false, 8},
        {300999, false, 8},
    };
    for (const auto& c : cases) {
        // Each case starts from the song as the first load put it.
        g_testNowMs = put;
        StructuredSongCache().Put(id, loaded);
        g_testNowMs = put + c.afterMs;
        StatementTrace trace;
        ClsStructuredSongSet set(true);
        ASSERT_TRUE(set.Load(ClsString::ConcatText("id = ", std::to_string(id).c_str())));
        ClsPointer<ClsStructuredSong> song = set.ObjectById(id);
        // A hit returns the very object that was put. A miss builds a new object that still equals
        // it under Differs.
        EXPECT_EQ(song == loaded, c.fromCache) << c.afterMs;
        EXPECT_EQ(trace.Count(), c.statements) << c.afterMs;
        EXPECT_FALSE(song->Differs(*loaded));
        EXPECT_EQ(StructuredSongCache().Take(id), song) << c.afterMs; // a read song is put again
    }

    // Every id cached: the songs' clause is an empty id list and no child is read.
    g_testNowMs = put;
    ClsStructuredSongSet all(true);
    all.all = true;
    ASSERT_TRUE(all.Load(""));
    StatementTrace trace;
    ClsStructuredSongSet cached(true);
    cached.all = true;
    ASSERT_TRUE(cached.Load(""));
    ASSERT_EQ(trace.Count(), 2u);
    EXPECT_EQ(trace.Statements()[1], std::string(kSelectStructuredSongs) + " WHERE id IN ()");
    // All five songs, including the inserted one at firstId 100, come from the cache.
    EXPECT_EQ(SongIds(cached, kServerIds), "1 2 3 4 100");

    // Without useCache the rows are read again, and the cache takes the new objects.
    ClsStructuredSongSet fresh;
    fresh.all = true;
    ASSERT_TRUE(fresh.Load(""));
    // A load without useCache builds new objects and puts them in the cache in place of the old
    // entry.
    EXPECT_NE(fresh.ObjectById(id), loaded);
    EXPECT_EQ(StructuredSongCache().Take(id), fresh.ObjectById(id));
}

TEST_F(SongSetTest, LoadingLinksStatesAndEntersThemThroughTheirLastSection)
{
    // State 10 goes on in 11 (sequence 1) and later in 12 (sequence 3) for section 20.
    constexpr int64_t b = kServerIds;
    ASSERT_TRUE(SeedSection(b + 20, b + 1, 1));
    ASSERT_TRUE(SeedSection(b + 21, b + 1, 2));
    for (int64_t state : {10, 11, 12})
        ASSERT_TRUE(SeedState(b + state, b + 1));
    // The arguments follow the Transitions columns (id, source, section, target, sequence), and
    // each id is offset by b.
    auto transition = [&](int64_t id, int64_t from, int64_t section, int64_t to, int sequence) {
        return ExecuteSql("INSERT INTO Transitions VALUES(" + std::to_string(b + id) + ", " + std::to_string(b + from) +
                          ", " + std::to_string(b + section) + ", " + std::to_string(b + to) + ", " +
                          std::to_string(sequence) + ")");
    };
    ASSERT_TRUE(transition(30, 10, 20, 12, 3));
    ASSERT_TRUE(transition(31, 10, 20, 11, 1));
    ASSERT_TRUE(transition(32, 12, 21, 10, 2));
    ASSERT_TRUE(ExecuteSql("INSERT INTO SongFacts VALUES(1, " + std::to_string(b + 1) + ", 'Tempo', '72', 2), (2, " +
                           std::to_string(b + 1) + ", 'Key', 'G', 1)"));

    ClsStructuredSongSet set;
    ClsPointer<ClsStructuredSong> song;
    ASSERT_TRUE(set.LoadById(b + 1, song));
    EXPECT_EQ(song->transitions.Count(), 3u);
    ClsPointer<ClsState> s10 = song->states.ObjectById(b + 10);
    // Targets for a section are ordered by sequence, so 11 (sequence 1) comes before 12 (sequence
    // 3) although 12 was inserted first.
    const ClsStateTargets* targets = s10->TargetsFor(b + 20);
    ASSERT_NE(targets, nullptr);
    ASSERT_EQ(targets->Count(), 2u);
    EXPECT_EQ(targets->Head()->value->id, b + 11);
    EXPECT_EQ(targets->Tail()->value->id, b + 12);
    // Only 12 and 10 get an entry section: 12 through section 20 and 10 through section 21. State
    // 11, also reached through section 20 but at an earlier sequence, keeps 0.
    EXPECT_EQ(song->states.ObjectById(b + 12)->idSection, b + 20);
    EXPECT_EQ(song->states.ObjectById(b + 11)->idSection, 0);
    EXPECT_EQ(s10->idSection, b + 21);
    EXPECT_EQ(s10->song, song.Get());
    // Of the two facts, "Key", the one with the lower final column, comes first, and every fact
    // points back at its song.
    EXPECT_STREQ(song->facts.Head()->value->name.Text(), "Key");
    EXPECT_EQ(song->facts.Head()->value->song, song.Get());
    // Section 21, which has the higher sequence, is last. No page belongs to it, so its lyrics are
    // empty.
    EXPECT_EQ(song->sections.Tail()->value->id, b + 21);
    EXPECT_STREQ(song->sections.Head()->value->LyricsText().Text(), "");
}

TEST_F(SongSetTest, OrphansAreLoggedAndDropped)
{
    ASSERT_TRUE(ExecuteSql("PRAGMA foreign_keys = OFF"));
    ASSERT_TRUE(ExecuteSql("INSERT INTO SongFacts VALUES(71, 999, 'n', 'v', 1)"));
    ASSERT_TRUE(ExecuteSql("INSERT INTO Sections VALUES(72, 999, 'n', 1)"));
    ASSERT_TRUE(ExecuteSql("INSERT INTO States VALUES(73, 999, 'n', 1, 1)"));
    ASSERT_TRUE(ExecuteSql("INSERT INTO States VALUES(74, 999, 'n', 1, 1)"));
    // Two orphaned states linked to each other must not keep each other alive.
    ASSERT_TRUE(ExecuteSql("INSERT INTO Transitions VALUES(75, 73, 72, 74, 1), (76, 74, 72, 73, 2)"));
    ClsStructuredSongSet set;
    set.all = true;
    ASSERT_TRUE(set.Load(""));
    // Only the four seeded songs load. Every row that names song 999 is logged by its kind and id
    // and then dropped.
    EXPECT_EQ(set.Count(), 4u);
    EXPECT_TRUE(log.Contains("Error: Orphaned song fact 71\n"));
    EXPECT_TRUE(log.Contains("Error: Orphaned section 72\n"));
    EXPECT_TRUE(log.Contains("Error: Orphaned state 73\n"));
    EXPECT_TRUE(log.Contains("Error: Orphaned state 74\n"));
}

TEST_F(SongSetTest, ATransitionToAStateNotReadFailsTheLoadAndCachesNothing)
{
    constexpr int64_t b = kServerIds;
    ASSERT_TRUE(SeedSection(b + 20, b + 1));
    ASSERT_TRUE(SeedState(b + 10, b + 1));
    // State 11 belongs to song 2, which this load does not read, so the transition from state 10
    // has no target to link.
    ASSERT_TRUE(SeedState(b + 11, b + 2));
    ASSERT_TRUE(ExecuteSql("INSERT INTO Transitions VALUES(" + std::to_string(b + 30) + ", " + std::to_string(b + 10) +
                           ", " + std::to_string(b + 20) + ", " + std::to_string(b + 11) + ", 1)"));
    ClsStructuredSongSet set(true);
    EXPECT_FALSE(set.Load(ClsString::ConcatText("id = ", std::to_string(b + 1).c_str())));
    EXPECT_TRUE(log.Contains("Error loading songs"));
    EXPECT_EQ(set.Count(), 1u); // the song read stays in the set...
    EXPECT_EQ(StructuredSongCache().Count(), 0u); // ...but a half-linked song is never cached
}

TEST_F(SongSetTest, AFailingChildQueryFailsTheLoadAndCachesNothing)
{
    // Each child table in turn is renamed so that its query fails, and is then restored. A failure
    // at any stage must leave the cache empty.
    for (const char* table : {"SongFacts", "Sections", "States", "Regions", "Pages", "Transitions"}) {
        ASSERT_TRUE(ExecuteSql(std::string("ALTER TABLE ") + table + " RENAME TO Moved"));
        ClsStructuredSongSet set(true);
        set.all = true;
        EXPECT_FALSE(set.Load("")) << table;
        EXPECT_EQ(StructuredSongCache().Count(), 0u) << table;
        ASSERT_TRUE(ExecuteSql(std::string("ALTER TABLE Moved RENAME TO ") + table));
    }
    ClsStructuredSongSet set(true);
    set.all = true;
    ASSERT_TRUE(set.Load(""));
    // Once every table is back, the same load caches all four songs.
    EXPECT_EQ(StructuredSongCache().Count(), 4u);

    ASSERT_TRUE(ExecuteSql("ALTER TABLE StructuredSongs RENAME TO Moved"));
    ClsStructuredSongSet none(true);
    // With the songs table itself gone, loading fails with and without the cache.
    EXPECT_FALSE(none.Load(""));
    ClsStructuredSongSet noCache;
    EXPECT_FALSE(noCache.Load(""));
}

TEST_F(SongSetTest, ParametersBecomeBoundConditionsUntilAnUnknownName)
{
    SetSignedInUserId(1);
    const std::string third = std::to_string(kServerIds + 3);
    const struct {
        std::initializer_list<std::pair<const char*, const char*>> parameters;
        const char* songs;
    } cases[] = {
        {{{"title", "Ama"}}, "1"},
        {{{"title", "%Grace"}}, "1"},
        {{{"title", "H%"}}, "2 3"},
        {{{"title", "\"Hidden\""}}, "2"},
        {{{"title", "'Hid'"}}, ""},
        {{{"title", "Hid"}, {"title", "How"}}, ""},
        {{{"id", third.c_str()}}, "3"},
        {{{"id", "junk"}}, ""},
        {{{"productID", "p"}, {"title", "Be"}}, "4"},
        {{{"productID", "'p'"}}, "1 2 3 4"},
        {{{"productID", "\"p'"}}, ""},
        {{{"catalogueStatus", "hidden"}}, "2 3 4"},
        {{{"directory", "d' OR '1' = '1"}}, ""},
        {{{"title", "x' OR '1' = '1"}}, ""},
        {{{"useCache", "true"}, {"title", "Ama"}}, "1 2 3 4"},
        {{{"title", "Be"}, {"sort", "title"}, {"title", "Hid"}}, "4"},
    };
    for (const auto& c : cases) {
        ClsStructuredSongSet set;
        ClsParameterList parameters = Parameters(c.parameters);
        ASSERT_TRUE(set.LoadFromParameters(parameters));
        EXPECT_EQ(SongIds(set, kServerIds), c.songs) << parameters.Head()->value.name.Text() << "="
                                                     << parameters.Head()->value.value.Text();
    }

    // Options come from the whole list.
    SetSignedInUserId(0);
    ClsStructuredSongSet set;
    // Options are read from the whole list, even after the condition names end.
    ASSERT_TRUE(set.LoadFromParameters(Parameters({{"title", "H"}, {"all", "true"}, {"useCache", "true"}})));
    EXPECT_TRUE(set.all);
    EXPECT_TRUE(set.useCache);
    EXPECT_EQ(SongIds(set, kServerIds), "2 3");
    ClsSqlCondition unused;
    // "false" turns useCache off and "yes" does not turn needed on, and none of these names adds a
    // condition.
    ASSERT_TRUE(set.ApplyParameters(Parameters({{"useCache", "false"}, {"needed", "yes"}, {"all", "TRUE"}}), unused));
    EXPECT_FALSE(set.useCache);
    EXPECT_FALSE(set.needed);
    EXPECT_TRUE(unused.IsEmpty());
}

TEST_F(SongTest, ALibraryOf2000SongsLoadsInAFixedNumberOfStatements)
{
    constexpr int kSongs = 2000;
    ASSERT_TRUE(FillLibrary(kSongs));
    // Each song adds the same kLibraryChildRowsPerSong child rows, checked before any statements
    // are counted.
    ASSERT_EQ(RowCount("SongFacts") + RowCount("Sections") + RowCount("States") + RowCount("Regions") +
                  RowCount("Pages") + RowCount("Transitions"),
              int64_t{kSongs} * kLibraryChildRowsPerSong);

    const struct {
        int64_t user;
        bool all;
        bool useCache;
        bool emptyCache;
        size_t songs;
        size_t statements;
    } cases[] = {
        {0, true, false, true, kSongs, 7},
        {0, false, true, true, kSongs - kSongs / 10, 8},
        {0, false, true, false, kSongs - kSongs / 10, 2}, // every visible song now cached
    };
    for (const auto& c : cases) {
        if (c.emptyCache)
            StructuredSongCache().Clear();
        SetSignedInUserId(c.user);
        StatementTrace trace;
        ClsStructuredSongSet set(c.useCache);
        set.all = c.all;
        ASSERT_TRUE(set.Load(""));
        EXPECT_EQ(set.Count(), c.songs);
        EXPECT_EQ(trace.Count(), c.statements) << trace.Statements().back();
        // Songs served from the cache are not checked child by child.
        if (c.statements < 7)
            continue;
        uint64_t states = 0, regions = 0, pages = 0, links = 0, entered = 0;
        set.ForEach([&](const int64_t&, const ClsPointer<ClsStructuredSong>& song) {
            EXPECT_EQ(song->facts.Count(), uint64_t{kLibraryFacts});
            EXPECT_EQ(song->sections.Count(), uint64_t{kLibrarySections});
            EXPECT_EQ(song->transitions.Count(), uint64_t{kLibraryStates});
            states += song->states.Count();
            song->states.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) {
                regions += state->regions.Count();
                pages += state->pages.Count();
                links += state->transitions.Count();
                entered += state->idSection != 0;
            });
        });
        EXPECT_EQ(states, c.songs * kLibraryStates);
        EXPECT_EQ(regions, 2 * states);
        EXPECT_EQ(pages, states);
        EXPECT_EQ(links, states);
        EXPECT_EQ(entered, c.songs * (kLibraryStates - 1)); // all but the first state are entered
    }
}

} // namespace

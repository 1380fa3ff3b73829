/*
 * Checks the song state record: reading and writing its JSON, comparing two states, inserting,
 * removing and saving changes through the database, loading and merging whole sets, and the
 * lookups over transitions and pages. Every test uses the StateTest fixture, which seeds the song
 * row for kSong first so that states built here have a song to belong to. MakeState, AddRegion and
 * AddPage build in-memory states whose children already carry the state's id. The tests then
 * compare row counts, statement effects or reloaded objects against what they built.
 */
#include "songs/ClsState.h"

#include "SongTestSupport.h"

#include <algorithm>

namespace {

// The song every state in this file belongs to; SetUp seeds its row before each test body runs.
constexpr int64_t kSong = kServerIds + 1;

// Builds a state that is not stored yet, with no children and a fixed duration of 30. A negative
// id is temporary and Insert replaces it; a positive id is written as given.
ClsPointer<ClsState> MakeState(int64_t id, const char* name = "state")
{
    ClsPointer<ClsState> state = ClsPointer<ClsState>::Make();
    state->id = id;
    state->idSong = kSong;
    state->name = name;
    state->duration = 30;
    return state;
}

// The region goes into the state's id-keyed set. Its idState is copied from the state's id at this
// moment, so a temporary state id is copied as well and Insert has to pass the assigned id on to
// it.
ClsPointer<ClsRegion> AddRegion(ClsState& state, int64_t id, const char* filename, int32_t type = kRegionFullTrack)
{
    ClsPointer<ClsRegion> region = ClsPointer<ClsRegion>::Make();
    region->id = id;
    region->idState = state.id;
    region->type = type;
    region->filename = filename;
    state.regions.Add(region);
    return region;
}

// Pages are appended to an ordered list in the order given here, not by offset. Load returns them
// sorted by offset, which the Load test relies on.
ClsPointer<ClsPage> AddPage(ClsState& state, int64_t id, const char* lyrics, double offset)
{
    ClsPointer<ClsPage> page = ClsPointer<ClsPage>::Make();
    page->id = id;
    page->idState = state.id;
    page->lyrics = lyrics;
    page->offset = offset;
    state.pages.Append(page);
    return page;
}

class StateTest : public SongTest {
protected:
    void SetUp() override
    {
        SongTest::SetUp();
        // ASSERT inside SetUp stops the test before its body when the song row cannot be seeded.
        ASSERT_TRUE(SeedSong(kSong));
    }
};

TEST_F(StateTest, JsonReadsRegionsOrTheOlderTracks)
{
    ClsState fresh;
    // A new object starts at 1.0, but reading JSON that has no levelAcoustic gives 0.0, so a
    // missing member does not keep the constructor's default.
    EXPECT_EQ(fresh.levelAcoustic, 1.0);
    ClsState read;
    ASSERT_TRUE(read.ReadJson(ParseJson(R"({"id": 3, "name": "A"})")));
    EXPECT_EQ(read.levelAcoustic, 0.0);

    // An empty regions array still falls back to tracks, a non-empty one wins over tracks, tracks
    // alone give every region, and members of the wrong kind give no region and no error.
    const struct {
        const char* json;
        const char* files; // the regions' file names, sorted
    } cases[] = {
        {R"({"regions": [], "tracks": [{"id": 1, "filename": "old.ogg"}]})", "old.ogg"},
        {R"({"regions": [{"id": 2, "filename": "new.ogg"}], "tracks": [{"id": 1, "filename": "old.ogg"}]})", "new.ogg"},
        {R"({"tracks": [{"id": 1, "filename": "old.ogg"}, {"id": 2, "filename": "old2.ogg"}]})", "old.ogg old2.ogg"},
        {R"({"regions": "none", "tracks": null})", ""},
    };
    for (const auto& c : cases) {
        ClsState state;
        ASSERT_TRUE(state.ReadJson(ParseJson(c.json))) << c.json;
        std::vector<std::string> names;
        // The order in which the set visits its regions is not relied on; the names are sorted
        // before they are joined.
        state.regions.ForEach([&](const int64_t&, const ClsPointer<ClsRegion>& region) { names.push_back(region->filename.Text()); });
        std::sort(names.begin(), names.end());
        std::string files;
        for (const std::string& name : names)
            files += (files.empty() ? "" : " ") + name;
        EXPECT_EQ(files, c.files) << c.json;
    }

    // Parts of a kind that does not read leave the state as it was.
    ClsState state;
    AddPage(state, 1, "kept", 0);
    // Still true: a member of the wrong kind is skipped rather than refused.
    ASSERT_TRUE(state.ReadJson(ParseJson(R"({"id": 4, "pages": 12})")));
    EXPECT_EQ(state.pages.Count(), 1u);
    // A region naming a file outside the song's folder refuses the whole state.
    EXPECT_FALSE(state.ReadJson(ParseJson(R"({"id": 5, "regions": [{"id": 1, "filename": "../x.ogg"}]})")));
    // The same file check applies to names that arrive through the older tracks member, and a name
    // holding a folder separator is refused as well.
    EXPECT_FALSE(state.ReadJson(ParseJson(R"({"id": 5, "regions": [], "tracks": [{"id": 1, "filename": "a/b"}]})")));
    // Still 4 from the last accepted read: a refused read does not keep the id 5 it carried.
    EXPECT_EQ(state.id, 4);
}

TEST_F(StateTest, JsonRoundTripKeepsEveryMember)
{
    ClsPointer<ClsState> state = MakeState(kServerIds + 20, "Verse");
    state->levelAcoustic = 0.6;
    AddRegion(*state, kServerIds + 30, "full.ogg");
    AddRegion(*state, kServerIds + 31, "acoustic.ogg", kRegionAcoustic);
    AddPage(*state, kServerIds + 40, "[%B]Line one", 0);
    AddPage(*state, kServerIds + 41, "Line two", 6.5);
    ClsJson json;
    ASSERT_TRUE(state->WriteJson(json));
    // Exactly seven members are written for a state; a member added to WriteJson changes this
    // count.
    EXPECT_EQ(json.MemberCount(), 7u);
    EXPECT_EQ(json.Get("regions").Size(), 2u);
    ClsState read;
    ASSERT_TRUE(read.ReadJson(json));
    // Differs is checked in both directions, so neither side may hold a member or child that the
    // other lacks.
    EXPECT_FALSE(read.Differs(*state));
    EXPECT_FALSE(state->Differs(read));
}

TEST_F(StateTest, DiffersComparesStoredColumnsAndChildrenButNotTheEntrySection)
{
    ClsPointer<ClsState> base = MakeState(5, "S");
    AddRegion(*base, 1, "a.ogg");
    AddPage(*base, 2, "words", 1);
    auto copy = [&]() {
        ClsPointer<ClsState> state = MakeState(5, "S");
        AddRegion(*state, 1, "a.ogg");
        AddPage(*state, 2, "words", 1);
        return state;
    };
    ClsPointer<ClsState> same = copy();
    // Only one side has an entry section, and Differs still reports no change.
    same->idSection = 44;
    EXPECT_FALSE(base->Differs(*same));

    // Each edit changes one stored column or one child of a fresh copy, and every one must make
    // Differs true.
    const struct {
        const char* what;
        void (*edit)(ClsState&);
    } cases[] = {
        {"id", [](ClsState& s) { s.id = 6; }},
        {"idSong", [](ClsState& s) { s.idSong = 9; }},
        {"name", [](ClsState& s) { s.name = "T"; }},
        {"duration", [](ClsState& s) { s.duration = 31; }},
        {"levelAcoustic", [](ClsState& s) { s.levelAcoustic = 0.5; }},
        {"region count", [](ClsState& s) { AddRegion(s, 3, "b.ogg"); }},
        {"region id", [](ClsState& s) { s.regions.Clear(); AddRegion(s, 7, "a.ogg"); }},
        {"region file", [](ClsState& s) { (*s.regions.Find(1))->filename = "b.ogg"; }},
        {"region type", [](ClsState& s) { (*s.regions.Find(1))->type = 3; }},
        {"page lyrics", [](ClsState& s) { s.pages.Head()->value->lyrics = "other"; }},
        {"page count", [](ClsState& s) { AddPage(s, 9, "more", 2); }},
    };
    for (const auto& c : cases) {
        ClsPointer<ClsState> changed = copy();
        c.edit(*changed);
        EXPECT_TRUE(base->Differs(*changed)) << c.what;
    }
}

TEST_F(StateTest, InsertWritesTheRowRegionsAndPagesOrNothing)
{
    // Every id is negative, so Insert has to give the state, its region and both pages assigned
    // ids.
    ClsPointer<ClsState> state = MakeState(-1);
    AddRegion(*state, -2, "full.ogg");
    AddPage(*state, -3, "one", 0);
    AddPage(*state, -4, "two", 5);
    ASSERT_TRUE(state->Insert());
    EXPECT_GT(state->id, 0);
    EXPECT_EQ(QueryInt(("SELECT COUNT(*) FROM Regions WHERE idState = " + std::to_string(state->id)).c_str()), 1);
    EXPECT_EQ(QueryInt(("SELECT COUNT(*) FROM Pages WHERE idState = " + std::to_string(state->id)).c_str()), 2);
    // This page held idState -1 before the insert; it now carries the state's assigned id.
    EXPECT_EQ(state->pages.Tail()->value->idState, state->id);

    // A region whose id is taken fails the insert, which leaves no row behind.
    ClsPointer<ClsState> failing = MakeState(-5);
    AddPage(*failing, -6, "page", 0);
    // The region reuses the id that the first state's region received, so its row cannot be
    // inserted. The row counts below show that the state and page rows of the same insert are
    // rolled back as well.
    AddRegion(*failing, state->regions.Ids().Head()->value, "taken.ogg");
    const int64_t states = RowCount("States"), pages = RowCount("Pages");
    EXPECT_FALSE(failing->Insert());
    EXPECT_EQ(RowCount("States"), states);
    EXPECT_EQ(RowCount("Pages"), pages);
    // A depth of zero shows that the failed insert closed its transaction instead of leaving it
    // open.
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);
}

TEST_F(StateTest, RemoveTakesRegionsAndEveryPageNamingTheStateInOneTransaction)
{
    ClsPointer<ClsState> state = MakeState(kServerIds + 20);
    AddRegion(*state, kServerIds + 30, "full.ogg");
    AddPage(*state, kServerIds + 40, "own", 0);
    ASSERT_TRUE(state->Insert());
    ASSERT_TRUE(SeedSection(kServerIds + 50, kSong));
    ASSERT_TRUE(ExecuteSql("INSERT INTO Arrangements VALUES(1, " + std::to_string(kSong) + ", NULL, 'Mine', '', 0, 0, 0, 0, 0)"));
    ASSERT_TRUE(ExecuteSql("INSERT INTO ArrangementSections VALUES(2, 1, " + std::to_string(kServerIds + 50) + ", 1, 'V', 1)"));
    // This page belongs to an arrangement section rather than to the state's own page list. It
    // still names the state, and Remove deletes it as well.
    ASSERT_TRUE(ExecuteSql("INSERT INTO Pages VALUES(3, " + std::to_string(kServerIds + 20) + ", 2, 'overridden', 0)"));
    // This transition exists only in memory. Remove clears it together with the regions and pages.
    state->transitions.FindOrInsert(7)->Append(MakeState(99));

    ASSERT_TRUE(state->Remove());
    EXPECT_EQ(RowCount("States"), 0);
    EXPECT_EQ(RowCount("Regions"), 0);
    EXPECT_EQ(RowCount("Pages"), 0);
    EXPECT_TRUE(state->regions.IsEmpty());
    EXPECT_TRUE(state->pages.IsEmpty());
    EXPECT_TRUE(state->transitions.IsEmpty());

    // A state that a transition still names cannot go, and nothing of it goes.
    ClsPointer<ClsState> named = MakeState(kServerIds + 21);
    AddPage(*named, kServerIds + 41, "kept", 0);
    ASSERT_TRUE(named->Insert());
    // Columns are id, source state, section, target state and sequence. The state is both source
    // and target here.
    ASSERT_TRUE(ExecuteSql("INSERT INTO Transitions VALUES(1, " + std::to_string(kServerIds + 21) + ", " +
                           std::to_string(kServerIds + 50) + ", " + std::to_string(kServerIds + 21) + ", 1)"));
    // Remove fails as a whole: the page row survives and the page list in memory is left
    // untouched.
    EXPECT_FALSE(named->Remove());
    EXPECT_EQ(RowCount("Pages"), 1);
    EXPECT_EQ(named->pages.Count(), 1u);
}

TEST_F(StateTest, SaveIfChangedRewritesOnlyWhatChanged)
{
    ClsPointer<ClsState> stored = MakeState(kServerIds + 20);
    AddRegion(*stored, kServerIds + 30, "full.ogg");
    AddRegion(*stored, kServerIds + 31, "gone.ogg");
    AddPage(*stored, kServerIds + 40, "one", 0);
    AddPage(*stored, kServerIds + 41, "two", 5);
    ASSERT_TRUE(stored->Insert());

    ClsJson json;
    // Each variant below is read from the same JSON, so every edit starts from an exact copy of
    // the stored state.
    stored->WriteJson(json);
    ClsState same;
    ASSERT_TRUE(same.ReadJson(json));
    int64_t before = TotalChanges();
    EXPECT_TRUE(stored->SaveIfChanged(same));
    // An identical state writes no row, so the comparison is made before any write.
    EXPECT_EQ(TotalChanges(), before);

    ClsState onePage;
    ASSERT_TRUE(onePage.ReadJson(json));
    onePage.pages.Tail()->value->lyrics = "two, edited";
    before = TotalChanges();
    ASSERT_TRUE(stored->SaveIfChanged(onePage));
    // Only the edited page row is rewritten. The state row and the other children are left alone,
    // which gives exactly one change.
    EXPECT_EQ(TotalChanges() - before, 1);

    ClsState edited;
    ASSERT_TRUE(edited.ReadJson(json));
    edited.name = "renamed";
    edited.regions.Remove(kServerIds + 31);
    // One region is dropped and one with a temporary id is added, so the save has to delete one
    // region row and insert another.
    AddRegion(edited, -7, "vocals.ogg", kRegionVocals);
    ASSERT_TRUE(stored->SaveIfChanged(edited));
    ClsStateSet reloaded;
    // An empty condition reads every stored state back from the database.
    ASSERT_TRUE(reloaded.Load(""));
    ClsPointer<ClsState> state = reloaded.ObjectById(kServerIds + 20);
    EXPECT_STREQ(state->name.Text(), "renamed");
    EXPECT_FALSE(state->regions.Contains(kServerIds + 31));
    // The two regions are the full track that was kept and the vocals region that was inserted.
    EXPECT_EQ(state->regions.Count(), 2u);
    // The stored song in memory still has the first text, so the page is left as saved before.
    EXPECT_STREQ(state->pages.Tail()->value->lyrics.Text(), "two, edited");
}

TEST_F(StateTest, MergeInIdOrderInsertsBySmallestAbsoluteIdFirst)
{
    ASSERT_TRUE(ExecuteSql("CREATE TABLE Inserted (n INTEGER PRIMARY KEY, id INTEGER)"));
    // n is an INTEGER PRIMARY KEY that grows with each row, so ordering by n gives the order in
    // which the States rows were inserted.
    ASSERT_TRUE(ExecuteSql("CREATE TRIGGER StateInserted AFTER INSERT ON States BEGIN INSERT INTO Inserted(id) VALUES(NEW.id); END"));
    ClsPointer<ClsState> old = MakeState(kServerIds + 3, "old");
    ClsPointer<ClsState> kept = MakeState(kServerIds + 4, "kept");
    ASSERT_TRUE(old->Insert() && kept->Insert());
    // The two seed inserts are cleared, so only the merge's inserts are recorded.
    ASSERT_TRUE(ExecuteSql("DELETE FROM Inserted"));
    ClsStateSet local;
    ASSERT_TRUE(local.Load(""));

    // The incoming set renames one stored state, leaves out the other, and adds 7, -2 and -1 in
    // that order.
    ClsStateSet incoming;
    incoming.Add(MakeState(kServerIds + 4, "kept, renamed"));
    incoming.Add(MakeState(7));
    incoming.Add(MakeState(-2));
    incoming.Add(MakeState(-1));
    ASSERT_TRUE(local.MergeInIdOrder(incoming, kMergeInsert | kMergeUpdate | kMergeDelete));
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    const int64_t first = database.ResolveTemporaryId(-1), second = database.ResolveTemporaryId(-2);
    ClsRecordset order = ClsRecordset::ForDefaultDatabase();
    ASSERT_TRUE(order.Prepare("SELECT id FROM Inserted ORDER BY n"));
    std::vector<int64_t> ids;
    while (order.Next()) {
        int64_t id = 0;
        order.GetInt64(0, id);
        ids.push_back(id);
    }
    // The order is by absolute id, |-1| = 1, then |-2| = 2, then 7, whatever order the states were
    // added in.
    EXPECT_EQ(ids, (std::vector<int64_t>{first, second, 7}));
    // The stored state that is missing from incoming is deleted because kMergeDelete was passed.
    EXPECT_EQ(QueryInt(("SELECT COUNT(*) FROM States WHERE id = " + std::to_string(kServerIds + 3)).c_str()), 0);
    EXPECT_EQ(QueryInt(("SELECT COUNT(*) FROM States WHERE name = 'kept, renamed'")), 1);

    // Without flags nothing is written; a failing insert rolls the whole merge back.
    EXPECT_TRUE(local.MergeInIdOrder(incoming, 0));
    ClsStateSet clash;
    clash.Add(MakeState(-9));
    clash.Add(MakeState(kServerIds + 4, "kept, renamed again"));
    ClsPointer<ClsState> bad = MakeState(-10);
    AddRegion(*bad, kServerIds + 4, "x.ogg");
    AddRegion(*bad, kServerIds + 4 + 1, "y.ogg");
    clash.Add(bad);
    // This existing region row takes the id of the bad state's second region, so inserting that
    // state fails partway through its regions.
    ASSERT_TRUE(ExecuteSql("INSERT INTO Regions VALUES(" + std::to_string(kServerIds + 5) + ", 7, 1, 'taken', 0)"));
    EXPECT_FALSE(local.MergeInIdOrder(clash, kMergeInsert | kMergeUpdate));
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM States WHERE name = 'kept, renamed again'"), 0);
    // The four states from the first merge are still there (kept, 7 and the two resolved
    // temporaries), and the rename is absent, so every write of the failed merge was rolled back.
    EXPECT_EQ(RowCount("States"), 4);
}

TEST_F(StateTest, LoadAttachesRegionsAndOwnPagesAndDropsOrphans)
{
    ClsPointer<ClsState> a = MakeState(kServerIds + 20, "a");
    AddRegion(*a, kServerIds + 30, "a.ogg");
    AddPage(*a, kServerIds + 40, "late", 9);
    AddPage(*a, kServerIds + 41, "early", 1);
    ClsPointer<ClsState> b = MakeState(kServerIds + 21, "b");
    AddRegion(*b, kServerIds + 31, "b1.ogg");
    AddRegion(*b, kServerIds + 32, "b2.ogg");
    ASSERT_TRUE(a->Insert() && b->Insert());
    ASSERT_TRUE(SeedSection(kServerIds + 50, kSong));
    ASSERT_TRUE(ExecuteSql("INSERT INTO Arrangements VALUES(1, " + std::to_string(kSong) + ", NULL, 'Mine', '', 0, 0, 0, 0, 0)"));
    ASSERT_TRUE(ExecuteSql("INSERT INTO ArrangementSections VALUES(2, 1, " + std::to_string(kServerIds + 50) + ", 1, 'V', 1)"));
    ASSERT_TRUE(ExecuteSql("INSERT INTO Pages VALUES(3, " + std::to_string(kServerIds + 20) + ", 2, 'overridden', 0)"));

    ClsStateSet all;
    ASSERT_TRUE(all.Load(""));
    ASSERT_EQ(all.Count(), 2u);
    ClsPointer<ClsState> loadedA = all.ObjectById(kServerIds + 20);
    EXPECT_EQ(loadedA->regions.Count(), 1u);
    ASSERT_EQ(loadedA->pages.Count(), 2u); // the overridden page is not the state's own
    // Pages are returned by offset: "early" (offset 1) comes first although it was added second.
    EXPECT_STREQ(loadedA->pages.Head()->value->lyrics.Text(), "early");
    EXPECT_EQ(all.ObjectById(kServerIds + 21)->regions.Count(), 2u);

    ClsStateSet one;
    // The condition selects states, and children are read only for the states it selects.
    ASSERT_TRUE(one.Load(ClsString::ConcatText("id = ", std::to_string(kServerIds + 21).c_str())));
    ASSERT_EQ(one.Count(), 1u);
    EXPECT_EQ(one.ObjectById(kServerIds + 21)->regions.Count(), 2u);
    // The other state's children are not logged as orphans when that state is outside the
    // condition.
    EXPECT_FALSE(log.Contains("Orphaned"));

    // Rows of states outside the set: loaded with the set's states only through a
    // condition that does not hold for them, as a broken reference would leave them.
    ASSERT_TRUE(ExecuteSql("PRAGMA foreign_keys = OFF"));
    ASSERT_TRUE(ExecuteSql("INSERT INTO Regions VALUES(77, 555, 1, 'lost.ogg', 0)"));
    ASSERT_TRUE(ExecuteSql("INSERT INTO Pages VALUES(78, 555, NULL, 'lost', 0)"));
    ClsStateSet again;
    ASSERT_TRUE(again.Load(""));
    // Each orphan is logged with its kind and id and then dropped, and Load still succeeds.
    EXPECT_TRUE(log.Contains("Error: Orphaned region 77\n"));
    EXPECT_TRUE(log.Contains("Error: Orphaned page 78\n"));

    ASSERT_TRUE(ExecuteSql("ALTER TABLE Regions RENAME TO OldRegions"));
    ClsStateSet failing;
    // The region query fails, so Load returns false; the two states read before the failure stay
    // in the set.
    EXPECT_FALSE(failing.Load(""));
    EXPECT_EQ(failing.Count(), 2u);
}

TEST_F(StateTest, LookupsForSectionsPagesAndQueues)
{
    ClsPointer<ClsState> state = MakeState(1);
    ClsPointer<ClsState> first = MakeState(2), second = MakeState(3);
    // FindOrInsert creates the target list for section 40 on first use, and the reference kept
    // here is compared against the lookup below.
    ClsStateTargets& targets = *state->transitions.FindOrInsert(40);
    targets.Append(first);
    targets.Append(second);
    ClsPointer<ClsSection> section = ClsPointer<ClsSection>::Make();
    section->id = 40;
    // TransitionFor returns the stored list itself, not a copy. It returns nullptr for an empty
    // section pointer and for a section with no targets.
    const ClsStateTargets* found = state->TransitionFor(section);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &targets);
    EXPECT_EQ(found->Tail()->value, second);
    EXPECT_EQ(state->TransitionFor(ClsPointer<ClsSection>()), nullptr);
    section->id = 41;
    EXPECT_EQ(state->TransitionFor(section), nullptr);

    // A state with no pages gives empty text.
    EXPECT_STREQ(state->PageTextAt(0).Text(), "");
    AddPage(*state, 1, "first", 0);
    AddPage(*state, 2, "second", 10);
    // The text is that of the last page whose offset is at or before the time. Before 0 it is
    // empty, 9.99 still gives the first page, 10 switches to the second, and past the last offset
    // the last page holds.
    const struct {
        double at;
        const char* text;
    } times[] = {{-0.5, ""}, {0, "first"}, {9.99, "first"}, {10, "second"}, {1000, "second"}};
    for (const auto& t : times)
        EXPECT_STREQ(state->PageTextAt(t.at).Text(), t.text) << t.at;
    ClsPointer<ClsState> late = MakeState(4);
    AddPage(*late, 1, "from two", 2);
    // The only page starts at 2, so 1.5 gives empty text rather than that page.
    EXPECT_STREQ(late->PageTextAt(1.5).Text(), "");

    ClsStateTargets queue;
    // TakeFirst on an empty queue gives an empty pointer; otherwise it removes the head and
    // returns it.
    EXPECT_TRUE(TakeFirst(queue).IsEmpty());
    queue.Append(first);
    EXPECT_EQ(TakeFirst(queue), first);
    EXPECT_TRUE(queue.IsEmpty());

    // States are ordered by |id|: |-3| = 3 > 2 gives 1, |-2| = 2 < 3 gives -1, and 5 and -5 tie at
    // 0.
    EXPECT_EQ(ClsState::CompareAbsoluteId(MakeState(-3), MakeState(2)), 1);
    EXPECT_EQ(ClsState::CompareAbsoluteId(MakeState(-2), MakeState(3)), -1);
    EXPECT_EQ(ClsState::CompareAbsoluteId(MakeState(5), MakeState(-5)), 0);
    // INT64_MIN, whose magnitude does not fit in int64_t, is expected to tie with INT64_MAX.
    EXPECT_EQ(ClsState::CompareAbsoluteId(MakeState(INT64_MIN), MakeState(INT64_MAX)), 0);
    state->transitions.Clear();
}

} // namespace

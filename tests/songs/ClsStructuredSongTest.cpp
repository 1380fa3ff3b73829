/*
 * Checks a structured song as a whole: reading and writing its JSON, inserting it with temporary
 * ids, saving only what a newer version changes, rolling back failed writes, the cache copy kept
 * after writes, deep copies, Differs and the schema upgrade steps. The helpers turn JSON into a
 * form that compares by content. ResolveIds swaps each temporary id for the id its row received,
 * and Normalised sorts the id-keyed arrays so that the order of a set does not matter. LoadSong
 * reads a song back through a set with all on, so visibility never hides it, and ChildRows sums
 * every child table so that one number shows whether a failed write left rows behind.
 */
#include "songs/ClsStructuredSong.h"
#include "songs/ClsStructuredSongSet.h"

#include "SongTestSupport.h"

#include <algorithm>
#include <functional>

namespace {

// Every negative integer of the value (the fixture's temporary ids) replaced by the id
// its row received.
void ResolveIds(ClsJson& value)
{
    // The value is rewritten in place: arrays and object members are reached through references,
    // so each replacement lands in the caller's JSON.
    if (value.IsInteger() && value.IntegerValue() < 0) {
        value = ClsJson::FromInt64(ClsDatabase::DefaultDatabase().ResolveTemporaryId(value.IntegerValue()));
    } else if (value.IsArray()) {
        for (uint64_t i = 0; i < value.Size(); ++i)
            ResolveIds(value.ElementRef(i));
    } else if (value.IsObject()) {
        value.ObjectMembers().ForEach([](const ClsString&, ClsJson& member) { ResolveIds(member); });
    }
}

// A transition is written as an array whose first element is its id; every other child is an
// object with an id member.
int64_t IdOf(const ClsJson& element)
{
    return element.IsArray() ? element.Element(0).ToInt64() : element.Get("id").ToInt64();
}

void SortById(ClsJson& array)
{
    // A missing or non-array member is left alone.
    if (!array.IsArray())
        return;
    // The elements are copied out, sorted by id and written back to the same positions.
    std::vector<ClsJson> elements;
    for (uint64_t i = 0; i < array.Size(); ++i)
        elements.push_back(array.Element(i));
    std::sort(elements.begin(), elements.end(), [](const ClsJson& a, const ClsJson& b) { return IdOf(a) < IdOf(b); });
    for (size_t i = 0; i < elements.size(); ++i)
        array.ElementRef(i) = elements[i];
}

// The song's JSON with its id-keyed sets in id order, so that two songs compare by content.
ClsJson Normalised(ClsJson song)
{
    SortById(song.MemberRef("states"));
    SortById(song.MemberRef("transitions"));
    // States are sorted first, so the regions of each state are sorted wherever the state ends up.
    // Facts, sections and pages are not sorted, so their order is compared as written.
    ClsJson& states = song.MemberRef("states");
    for (uint64_t i = 0; i < states.Size(); ++i)
        SortById(states.ElementRef(i).MemberRef("regions"));
    return song;
}

ClsJson WrittenJson(const ClsStructuredSong& song)
{
    ClsJson json;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // a failed write is reported and the JSON is still returned.
    EXPECT_TRUE(song.WriteJson(json));
    return json;
}

ClsPointer<ClsStructuredSong> LoadSong(int64_t id)
{
    ClsStructuredSongSet set;
    set.all = true;
    ClsPointer<ClsStructuredSong> song;
    EXPECT_TRUE(set.LoadById(id, song)) << id;
    return song;
}

// The song with one state's page given other lyrics.
ClsJson WithPageEdited(ClsJson json, uint64_t state, uint64_t page, const char* lyrics)
{
    json.MemberRef("states").ElementRef(state).MemberRef("pages").ElementRef(page).MemberRef("lyrics") =
        ClsJson::FromText(lyrics);
    return json;
}

int64_t ChildRows()
{
    return RowCount("SongFacts") + RowCount("Sections") + RowCount("States") + RowCount("Regions") +
           RowCount("Pages") + RowCount("Transitions");
}

TEST_F(SongTest, AFortyStateSongWithTemporaryIdsIsStoredAndReadBackAsGiven)
{
    SongShape shape;
    shape.temporary = true;
    shape.states = 40;
    shape.sections = 8;
    shape.facts = 5;
    const ClsJson input = MakeSongJson(shape);
    ClsPointer<ClsStructuredSong> song = SongFromJson(input);
    ASSERT_EQ(song->states.Count(), 40u);
    ASSERT_TRUE(song->Insert());
    EXPECT_GT(song->id, 0);
    EXPECT_EQ(RowCount("States"), 40);
    EXPECT_EQ(RowCount("Transitions"), 41);

    ClsJson expected = input;
    // The expected JSON is the input with each temporary id replaced by the id its row received.
    ResolveIds(expected);
    expected = Normalised(expected);
    // The song in memory holds the new ids everywhere...
    EXPECT_TRUE(Normalised(WrittenJson(*song)).Equals(expected)) << JsonText(WrittenJson(*song));
    // Each key equals its state's id after the insert, so the set was rekeyed from temporary ids
    // to assigned ones. Each transition target is the very object that the song's state set holds.
    song->states.ForEach([&](const int64_t& key, const ClsPointer<ClsState>& state) {
        EXPECT_EQ(key, state->id);
        EXPECT_GT(state->id, 0);
        state->transitions.ForEach([&](const int64_t& section, const ClsStateTargets& targets) {
            EXPECT_TRUE(song->sections.Ids().Count() > 0);
            EXPECT_GT(section, 0);
            for (const ClsPointer<ClsState>& target : targets)
                EXPECT_EQ(song->states.ObjectById(target->id), target);
        });
    });
    // ...states were inserted by ascending absolute temporary id...
    int64_t previous = 0;
    for (uint64_t k = 0; k < 40; ++k) {
        int64_t temporary = input.Get("states").Element(k).Get("id").IntegerValue();
        int64_t stored = ClsDatabase::DefaultDatabase().ResolveTemporaryId(temporary);
        EXPECT_GT(stored, previous);
        previous = stored;
    }
    // ...the cache holds a separate copy under the new id...
    ClsPointer<ClsStructuredSong> cached = StructuredSongCache().Take(song->id);
    ASSERT_TRUE(cached);
    EXPECT_NE(cached.Get(), song.Get());
    // The cached song is a separate object that still equals the inserted one.
    EXPECT_FALSE(cached->Differs(*song));
    // ...and the stored rows read back equal to the input.
    ClsPointer<ClsStructuredSong> loaded = LoadSong(song->id);
    EXPECT_TRUE(Normalised(WrittenJson(*loaded)).Equals(expected)) << JsonText(WrittenJson(*loaded));

    // A newer version with one page changed rewrites exactly that page's row.
    ClsPointer<ClsStructuredSong> newer = SongFromJson(WithPageEdited(WrittenJson(*loaded), 7, 1, "[%6]Edited line"));
    const int64_t before = TotalChanges();
    ASSERT_TRUE(loaded->SaveIfChanged(*newer));
    EXPECT_EQ(TotalChanges() - before, 1);
    ClsPointer<ClsStructuredSong> saved = LoadSong(song->id);
    // After the save, the cache entry matches a fresh read of the rows.
    EXPECT_FALSE(saved->Differs(*StructuredSongCache().Take(song->id)));
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Pages WHERE lyrics = '[%6]Edited line'"), 1);
}

TEST_F(SongTest, AnUnchangedServerSongWritesNothing)
{
    ClsPointer<ClsStructuredSong> song = SongFromJson(MakeSongJson(SongShape()));
    ASSERT_TRUE(song->Insert());
    ClsPointer<ClsStructuredSong> stored = LoadSong(song->id);
    // Loaded states know the section they are entered through; JSON never sets it.
    bool entered = false;
    stored->states.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) { entered |= state->idSection != 0; });
    EXPECT_TRUE(entered);
    // Finding the initial state on one side only must not count as a difference either.
    stored->InitialState();

    ClsPointer<ClsStructuredSong> server = SongFromJson(MakeSongJson(SongShape()));
    StatementTrace trace;
    const int64_t before = TotalChanges();
    EXPECT_FALSE(stored->Differs(*server));
    ASSERT_TRUE(stored->SaveIfChanged(*server));
    EXPECT_EQ(TotalChanges(), before);
    // No statement runs at all: the comparison is made in memory before any write is needed.
    EXPECT_EQ(trace.Count(), 0u);

    // Only the download state differs: still nothing written, and it is kept.
    ASSERT_TRUE(ExecuteSql("UPDATE StructuredSongs SET downloaded = 1, downloadedVersion = 3"));
    ClsPointer<ClsStructuredSong> downloaded = LoadSong(song->id);
    // The server song carries the default download columns, because JSON never sets them, and no
    // write follows.
    EXPECT_TRUE(downloaded->SaveIfChanged(*server));
    // The one change counted is the UPDATE above; the save itself wrote nothing.
    EXPECT_EQ(TotalChanges(), before + 1);
    ClsJson renamed = MakeSongJson(SongShape());
    renamed.MemberRef("title") = ClsJson::FromText("Amazing Grace (My Chains Are Gone)");
    ClsPointer<ClsStructuredSong> newer = SongFromJson(renamed);
    ASSERT_FALSE(newer->downloaded);
    ASSERT_TRUE(downloaded->SaveIfChanged(*newer));
    // 1 * 10 + 3 = 13: a real change keeps the local download state instead of taking the newer
    // song's false and 0.
    EXPECT_EQ(QueryInt("SELECT downloaded * 10 + downloadedVersion FROM StructuredSongs"), 13);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM StructuredSongs WHERE title = 'Amazing Grace (My Chains Are Gone)'"), 1);
}

TEST_F(SongTest, ANewerVersionReplacesRemovedAndAddedChildren)
{
    SongShape shape;
    shape.states = 5;
    ClsPointer<ClsStructuredSong> song = SongFromJson(MakeSongJson(shape));
    ASSERT_TRUE(song->Insert());
    ClsPointer<ClsStructuredSong> stored = LoadSong(song->id);

    // The newer version drops the last state, drops the transition from it and turns the
    // one into it towards a new state, adds that state, a section and a transition into
    // it (temporary ids), renames a fact and moves a region.
    ClsJson json = WrittenJson(*stored);
    ClsJson& states = json.MemberRef("states");
    SortById(states);
    // After sorting, position 4 holds the state with the highest id, and it is the one that goes.
    const int64_t lastState = states.Element(4).Get("id").IntegerValue();
    states.MakeArray(4);
    ClsJson added = ParseJson(R"({"id": -100, "name": "Tag", "duration": 8, "levelAcoustic": 1,
        "regions": [{"id": -101, "idState": -100, "type": 1, "filename": "tag.ogg", "offset": 0}],
        "pages": [{"id": -102, "idState": -100, "idArrangementSection": null, "lyrics": "Amen", "offset": 0}]})");
    added.MemberRef("idSong") = ClsJson::FromId(song->id);
    states.ElementRef(4) = added;
    ClsJson& region = states.ElementRef(0).MemberRef("regions").ElementRef(0);
    region.MemberRef("offset") = ClsJson::FromDouble(0.125);
    ClsJson& transitions = json.MemberRef("transitions");
    ClsJson kept = ClsJson::NewArray();
    uint64_t count = 0;
    // Element 1 of a transition is its source and element 3 its target. Transitions from the
    // dropped state are left out, and those into it are pointed at the new state -100.
    for (uint64_t i = 0; i < transitions.Size(); ++i) {
        ClsJson t = transitions.Element(i);
        if (t.Element(1).IntegerValue() == lastState)
            continue;
        if (t.Element(3).IntegerValue() == lastState)
            t.ElementRef(3) = ClsJson::FromInt64(-100);
        kept.ElementRef(count++) = t;
    }
    ClsJson section = ParseJson(R"({"id": -103, "name": "Tag", "sequence": 9})");
    section.MemberRef("idSong") = ClsJson::FromId(song->id);
    json.MemberRef("sections").ElementRef(json.Get("sections").Size()) = section;
    // The new link goes from the state at position 3 through the new section -103 into the new
    // state -100, with sequence 99.
    ClsJson link = ParseJson("[-104, 0, -103, -100, 99]");
    link.ElementRef(1) = ClsJson::FromId(states.Element(3).Get("id").IntegerValue());
    kept.ElementRef(count++) = link;
    transitions = kept;
    json.MemberRef("facts").ElementRef(0).MemberRef("value") = ClsJson::FromText("Renamed");

    ClsPointer<ClsStructuredSong> newer = SongFromJson(json);
    ASSERT_TRUE(stored->SaveIfChanged(*newer));
    // Resolving after the save turns the JSON's temporary ids into the ids the rows received,
    // which gives the expected content.
    ResolveIds(json);
    ClsPointer<ClsStructuredSong> saved = LoadSong(song->id);
    EXPECT_TRUE(Normalised(WrittenJson(*saved)).Equals(Normalised(json))) << JsonText(Normalised(WrittenJson(*saved))) << "\n" << JsonText(Normalised(json));
    EXPECT_FALSE(saved->states.Contains(lastState));
    // The cached copy carries the new ids too.
    ClsPointer<ClsStructuredSong> cached = StructuredSongCache().Take(song->id);
    EXPECT_TRUE(Normalised(WrittenJson(*cached)).Equals(Normalised(json)));
}

TEST_F(SongTest, AFailingWriteLeavesTheStoredSongAsItWas)
{
    ClsPointer<ClsStructuredSong> song = SongFromJson(MakeSongJson(SongShape()));
    ASSERT_TRUE(song->Insert());
    const int64_t rows = ChildRows();
    ClsPointer<ClsStructuredSong> stored = LoadSong(song->id);
    // With the cache empty, the check below shows that the failed save does not put the song back.
    StructuredSongCache().Clear();

    // A newer version whose new section repeats the id of another song's section fails.
    SongShape other;
    other.firstId = kServerIds + 1000;
    ClsPointer<ClsStructuredSong> second = SongFromJson(MakeSongJson(other));
    ASSERT_TRUE(second->Insert());
    ClsJson json = WrittenJson(*stored);
    json.MemberRef("title") = ClsJson::FromText("Changed");
    ClsJson clash = json.Get("sections").Element(0);
    // The copied section takes the id of the other song's first section, so it cannot be inserted,
    // and the title change from the same save must not stay.
    clash.MemberRef("id") = ClsJson::FromId(second->sections.Head()->value->id);
    json.MemberRef("sections").ElementRef(json.Get("sections").Size()) = clash;
    ClsPointer<ClsStructuredSong> newer = SongFromJson(json);
    EXPECT_FALSE(stored->SaveIfChanged(*newer));
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM StructuredSongs WHERE title = 'Changed'"), 0);
    EXPECT_FALSE(StructuredSongCache().Contains(song->id));
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);

    // A new song whose section cannot be inserted leaves no row of it behind.
    SongShape third;
    third.firstId = kServerIds + 2000;
    ClsJson thirdJson = MakeSongJson(third);
    // Two sections of the new song share an id, so inserting the second one fails.
    thirdJson.MemberRef("sections").ElementRef(1).MemberRef("id") = thirdJson.Get("sections").Element(0).Get("id");
    ClsPointer<ClsStructuredSong> failing = SongFromJson(thirdJson);
    const int64_t allRows = ChildRows();
    EXPECT_FALSE(failing->Insert());
    EXPECT_EQ(ChildRows(), allRows);
    EXPECT_EQ(RowCount("StructuredSongs"), 2);
    EXPECT_FALSE(StructuredSongCache().Contains(failing->id));
    // The second song's rows really were added, so the unchanged count above is meaningful.
    EXPECT_GT(allRows, rows);
}

TEST_F(SongTest, WritesInsideAnOuterTransactionLeaveNoCachedCopy)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    ASSERT_TRUE(database.BeginTransaction());
    ClsPointer<ClsStructuredSong> song = SongFromJson(MakeSongJson(SongShape()));
    ASSERT_TRUE(song->Insert());
    // Inside an outer transaction the insert does not fill the cache, because the outer rollback
    // could still undo the row.
    EXPECT_FALSE(StructuredSongCache().Contains(song->id));
    database.RollbackTransaction();
    EXPECT_EQ(RowCount("StructuredSongs"), 0);

    // The same object is inserted again, outside any transaction, and this time it is cached.
    ASSERT_TRUE(song->Insert());
    ASSERT_TRUE(StructuredSongCache().Contains(song->id));
    ClsJson renamed = WrittenJson(*song);
    renamed.MemberRef("title") = ClsJson::FromText("Renamed");
    ClsPointer<ClsStructuredSong> newer = SongFromJson(renamed);
    ASSERT_TRUE(database.BeginTransaction());
    ASSERT_TRUE(song->SaveIfChanged(*newer));
    EXPECT_FALSE(StructuredSongCache().Contains(song->id)); // the outer transaction may still fail
    database.RollbackTransaction();
    ClsStructuredSongSet cached(true);
    cached.all = true;
    ClsPointer<ClsStructuredSong> loaded;
    // With the entry removed, the load reads the row that the rollback restored, so the title is
    // still the original one.
    ASSERT_TRUE(cached.LoadById(song->id, loaded));
    EXPECT_STREQ(loaded->title.Text(), "Amazing Grace");
}

TEST_F(SongTest, JsonReadChecksStatusNamesAndChildren)
{
    const struct {
        const char* what;
        const char* json;
        bool ok;
        const char* status;
    } cases[] = {
        {"no status", R"({"id": 1})", true, "available"},
        {"null status", R"({"id": 1, "catalogueStatus": null})", true, "available"},
        {"pending", R"({"id": 1, "catalogueStatus": "pending"})", true, "pending"},
        {"unknown status", R"({"id": 1, "catalogueStatus": "withdrawn"})", false, "hidden"},
        {"number status", R"({"id": 1, "catalogueStatus": 2})", false, "hidden"},
        {"folder outside", R"({"id": 1, "directory": "../../home"})", false, "hidden"},
        {"folder path", R"({"id": 1, "directory": "a/b"})", false, "hidden"},
        {"hidden folder", R"({"id": 1, "directory": ".config"})", false, "hidden"},
        {"repeated state", R"({"id": 1, "states": [{"id": 4}, {"id": 4}]})", false, "available"},
        {"states not an array", R"({"id": 1, "states": {"id": 4}})", false, "available"},
        {"unsafe region", R"({"id": 1, "states": [{"id": 4, "regions": [{"id": 1, "filename": "/etc/passwd"}]}]})", false, "available"},
        {"repeated transition", R"({"id": 1, "states": [{"id": 4}], "transitions": [[1, 4, 0, 4, 1], [1, 4, 0, 4, 2]]})", false, "available"},
        {"bad transition", R"({"id": 1, "transitions": [[1, 2, 3]]})", false, "available"},
        {"transitions not an array", R"({"id": 1, "transitions": 5})", false, "available"},
    };
    for (const auto& c : cases) {
        ClsStructuredSong song;
        EXPECT_EQ(song.ReadJson(ParseJson(c.json)), c.ok) << c.what;
        EXPECT_STREQ(song.catalogueStatus.Text(), c.status) << c.what;
    }

    // A refused status stops before the children.
    ClsStructuredSong song;
    EXPECT_FALSE(song.ReadJson(ParseJson(R"({"catalogueStatus": "x", "facts": [{"id": 1}]})")));
    EXPECT_TRUE(song.facts.IsEmpty());
    // "hasArtwork": null keeps the value; the local download state is never read.
    ASSERT_TRUE(song.ReadJson(ParseJson(R"({"hasArtwork": null, "downloaded": true, "downloadedVersion": 4})")));
    EXPECT_TRUE(song.hasArtwork);
    EXPECT_FALSE(song.downloaded);
    EXPECT_EQ(song.downloadedVersion, 0);
    ASSERT_TRUE(song.ReadJson(ParseJson(R"({"hasArtwork": false, "facts": "x", "sections": [{"id": 3}]})")));
    EXPECT_FALSE(song.hasArtwork);
    // A facts member of the wrong kind is skipped while sections are still read.
    EXPECT_EQ(song.sections.Count(), 1u);
    ASSERT_TRUE(song.ReadJson(ParseJson(R"({"facts": [{"id": 1}], "sections": 7})")));
    EXPECT_EQ(song.sections.Count(), 1u); // a member of another kind leaves the list
    EXPECT_EQ(song.facts.Count(), 1u);
}

TEST_F(SongTest, WrittenJsonHasColumnsAndChildrenButNoDownloadState)
{
    ClsStructuredSong song;
    song.downloaded = true;
    ClsJson json = WrittenJson(song);
    // An id never assigned is written as null.
    EXPECT_TRUE(json.Get("id").IsNull());
    EXPECT_FALSE(json.HasMember("downloaded"));
    EXPECT_FALSE(json.HasMember("downloadedVersion"));
    EXPECT_TRUE(json.Get("hasArtwork").IsBool());
    // A new object has status "hidden", while ReadJson with no status gives "available".
    EXPECT_STREQ(json.Get("catalogueStatus").StringValue().Text(), "hidden");
    for (const char* key : {"facts", "sections", "states", "transitions"})
        EXPECT_TRUE(json.Get(key).IsArray() && json.Get(key).Size() == 0) << key;
    // Fifteen members in all, with the download state left out.
    EXPECT_EQ(json.MemberCount(), 15u);

    ClsPointer<ClsStructuredSong> full = SongFromJson(MakeSongJson(SongShape()));
    ClsPointer<ClsStructuredSong> again = SongFromJson(WrittenJson(*full));
    EXPECT_FALSE(again->Differs(*full));
}

TEST_F(SongTest, ChildrenReadFromJsonBelongToTheirSong)
{
    // Section lyrics and arrangement page texts follow these links, also for a song that
    // arrived as JSON (a running-order content document) rather than from the database.
    ClsPointer<ClsStructuredSong> song = SongFromJson(MakeSongJson(SongShape()));
    ASSERT_FALSE(song->sections.IsEmpty());
    ASSERT_FALSE(song->states.IsEmpty());
    for (const ClsPointer<ClsSection>& section : song->sections)
        EXPECT_EQ(section->song, song.Get());
    for (const ClsPointer<ClsSongFact>& fact : song->facts)
        EXPECT_EQ(fact->song, song.Get());
    song->states.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) { EXPECT_EQ(state->song, song.Get()); });
}

TEST_F(SongTest, CopiesAreDeepAndLinkTheirOwnStates)
{
    ClsPointer<ClsStructuredSong> source = SongFromJson(MakeSongJson(SongShape()));
    ClsPointer<ClsState> initial = source->InitialState();
    // The copy's states are new objects with the same ids, and its transition targets point into
    // the copy's own state set.
    ClsPointer<ClsStructuredSong> copy = ClsStructuredSong::CopyConstruct(*source);
    EXPECT_FALSE(copy->Differs(*source));
    EXPECT_NE(copy->InitialState(), initial);
    EXPECT_EQ(copy->InitialState()->id, initial->id);
    size_t links = 0;
    copy->states.ForEach([&](const int64_t&, const ClsPointer<ClsState>& state) {
        EXPECT_EQ(state->song, copy.Get());
        EXPECT_NE(state, source->states.ObjectById(state->id));
        state->transitions.ForEach([&](const int64_t&, const ClsStateTargets& targets) {
            for (const ClsPointer<ClsState>& target : targets) {
                EXPECT_EQ(target, copy->states.ObjectById(target->id));
                ++links;
            }
        });
    });
    EXPECT_EQ(links, 7u);
    for (const ClsPointer<ClsSection>& section : copy->sections)
        EXPECT_EQ(section->song, copy.Get());
    copy->sections.Head()->value->name = "changed";
    EXPECT_TRUE(copy->Differs(*source));

    ClsJson before = WrittenJson(*source);
    // Copying a song onto itself leaves its JSON and its initial state object unchanged.
    source->CopyFrom(*source);
    EXPECT_TRUE(WrittenJson(*source).Equals(before));
    EXPECT_EQ(source->InitialState(), initial);

    source->ClearStates();
    EXPECT_TRUE(source->states.IsEmpty());
    EXPECT_TRUE(source->InitialState().IsEmpty());
    // ClearStates also empties each state's transitions, as the old initial state shows.
    EXPECT_EQ(initial->transitions.Count(), 0u);
}

TEST_F(SongTest, DiffersTellsEachKindOfChange)
{
    const ClsJson base = MakeSongJson(SongShape());
    ClsPointer<ClsStructuredSong> song = SongFromJson(base);
    const struct {
        const char* what;
        std::function<void(ClsStructuredSong&)> edit;
    } cases[] = {
        {"title", [](ClsStructuredSong& s) { s.title = "Other"; }},
        {"downloaded", [](ClsStructuredSong& s) { s.downloaded = true; }},
        {"hasArtwork", [](ClsStructuredSong& s) { s.hasArtwork = false; }},
        {"fact value", [](ClsStructuredSong& s) { s.facts.Head()->value->value = "x"; }},
        {"fact order", [](ClsStructuredSong& s) { s.facts.Append(s.facts.Head()->value); s.facts.Remove(s.facts.Head()); }},
        {"section name", [](ClsStructuredSong& s) { s.sections.Tail()->value->name = "x"; }},
        {"section count", [](ClsStructuredSong& s) { s.sections.Remove(s.sections.Tail()); }},
        {"state page", [](ClsStructuredSong& s) { s.InitialState()->pages.Head()->value->offset = 99; }},
        {"state missing", [](ClsStructuredSong& s) { ClsPointer<ClsState> first = s.InitialState(); s.ClearStates(); s.states.Add(first); }},
        {"transition target", [](ClsStructuredSong& s) { s.transitions.ForEach([](const int64_t&, const ClsPointer<ClsTransition>& t) { t->sequence += 1; return false; }); }},
        {"transition count", [](ClsStructuredSong& s) { s.transitions.Remove(s.transitions.Ids().Head()->value); }},
    };
    for (const auto& c : cases) {
        ClsPointer<ClsStructuredSong> changed = SongFromJson(base);
        c.edit(*changed);
        EXPECT_TRUE(song->Differs(*changed)) << c.what;
        EXPECT_TRUE(changed->Differs(*song)) << c.what;
    }
    // The entry sections and a found initial state on one side only are no change.
    ClsPointer<ClsStructuredSong> same = SongFromJson(base);
    same->InitialState();
    same->states.ForEach([](const int64_t&, const ClsPointer<ClsState>& s) { s->idSection = 3; });
    EXPECT_FALSE(song->Differs(*same));
}

TEST_F(SongTest, UpdateWritesTheRowOnlyAndRemoveTakesTheChildren)
{
    ClsStructuredSong unstored;
    // A song that was never stored cannot be updated.
    EXPECT_FALSE(unstored.Update());

    ClsPointer<ClsStructuredSong> song = SongFromJson(MakeSongJson(SongShape()));
    ASSERT_TRUE(song->Insert());
    song->downloaded = true;
    song->downloadedVersion = 3;
    song->facts.Head()->value->value = "not written";
    ASSERT_TRUE(song->Update());
    EXPECT_EQ(QueryInt("SELECT downloaded FROM StructuredSongs"), 1);
    // Update writes only the song's own row: downloaded is stored, but the edited fact is not.
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM SongFacts WHERE value = 'not written'"), 0);
    // The cache keeps the song as it was put.
    EXPECT_FALSE(StructuredSongCache().Take(song->id)->downloaded);

    SongShape otherShape;
    otherShape.firstId = kServerIds + 500;
    ClsPointer<ClsStructuredSong> other = SongFromJson(MakeSongJson(otherShape));
    ASSERT_TRUE(other->Insert());
    // Both songs share one shape, so each owns half of the child rows.
    const int64_t otherRows = ChildRows() / 2;

    // An arrangement of the song keeps it: nothing goes.
    ASSERT_TRUE(ExecuteSql("INSERT INTO Arrangements VALUES(1, " + std::to_string(song->id) + ", NULL, 'Mine', '', 0, 0, 0, 0, 0)"));
    EXPECT_FALSE(song->Remove());
    EXPECT_EQ(RowCount("StructuredSongs"), 2);
    EXPECT_EQ(ChildRows(), 2 * otherRows);
    // The failed remove leaves the cache entry in place as well.
    EXPECT_TRUE(StructuredSongCache().Contains(song->id));

    ASSERT_TRUE(ExecuteSql("DELETE FROM Arrangements"));
    ASSERT_TRUE(song->Remove());
    EXPECT_EQ(RowCount("StructuredSongs"), 1);
    EXPECT_EQ(ChildRows(), otherRows);
    // A successful remove also drops the song's cache entry and closes its transaction.
    EXPECT_FALSE(StructuredSongCache().Contains(song->id));
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);
}

TEST_F(SongTest, SchemaStepsAddTheCatalogueColumns)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    for (const char* table : {"Pages", "Transitions", "Regions", "States", "Sections", "SongFacts", "ArrangementSections",
                              "ServiceItems", "Arrangements", "StructuredSongs"})
        ASSERT_TRUE(ExecuteSql(std::string("DROP TABLE ") + table));
    // With every song table dropped, step 5 to 6 creates them anew.
    ASSERT_TRUE(ClsStructuredSong::UpgradeSchema(5, 6));
    ASSERT_TRUE(ExecuteSql("INSERT INTO StructuredSongs VALUES(1, 'p', 'd', 't', '', '', 1, 1, 1, 'C')"));
    ASSERT_TRUE(ExecuteSql("INSERT INTO StructuredSongs VALUES(2, 'p', 'd', 't', '', '', 1, 0, 0, 'C')"));
    for (int from : {0, 6, 24, 27, 28})
        EXPECT_TRUE(ClsStructuredSong::UpgradeSchema(from, from + 1)) << from;
    // Of the two rows, the first becomes "available" and the second "hidden".
    ASSERT_TRUE(ClsStructuredSong::UpgradeSchema(25, 26));
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM StructuredSongs WHERE id = 1 AND catalogueStatus = 'available'"), 1);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM StructuredSongs WHERE id = 2 AND catalogueStatus = 'hidden'"), 1);
    // A status outside the allowed values is refused by the table.
    EXPECT_FALSE(ExecuteSql("UPDATE StructuredSongs SET catalogueStatus = 'gone'"));

    // The step again fails at its second statement and leaves the table as it was.
    ASSERT_TRUE(ExecuteSql("ALTER TABLE StructuredSongs DROP COLUMN availabilityNote"));
    ASSERT_TRUE(ExecuteSql("ALTER TABLE StructuredSongs DROP COLUMN catalogueStatus"));
    ASSERT_TRUE(ExecuteSql("ALTER TABLE StructuredSongs ADD availabilityNote TEXT NOT NULL DEFAULT ''"));
    EXPECT_FALSE(ClsStructuredSong::UpgradeSchema(25, 26));
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM pragma_table_info('StructuredSongs') WHERE name = 'catalogueStatus'"), 0);
    EXPECT_EQ(database.TransactionDepth(), 0);

    ASSERT_TRUE(ExecuteSql("ALTER TABLE StructuredSongs DROP COLUMN availabilityNote"));
    ASSERT_TRUE(ClsStructuredSong::UpgradeSchema(25, 26));
    ASSERT_TRUE(ClsStructuredSong::UpgradeSchema(26, 27));
    // Step 26 to 27 sets hasArtwork on both rows, so the sum is 2.
    EXPECT_EQ(QueryInt("SELECT SUM(hasArtwork) FROM StructuredSongs"), 2);
    // A second run on the upgraded table fails, so the step cannot be repeated.
    EXPECT_FALSE(ClsStructuredSong::UpgradeSchema(26, 27));
}

} // namespace

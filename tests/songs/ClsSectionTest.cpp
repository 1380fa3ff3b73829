/*
 * Runs one typed test suite over sections, song facts and regions. Each is described by a traits
 * struct that names its table, builds and edits a sample row, and loads all rows through its
 * container, so the same insert, load, save, JSON and remove checks apply to all three. Further
 * tests cover the JSON rules for regions, such as repeated ids and file names with path parts, and
 * how sections write a zero song id. They also check how section helpers follow the transitions in
 * kGraphSong to find lyrics and states, and that the stored CREATE statement of each child table
 * matches the expected schema text exactly.
 */
#include "songs/ClsRegion.h"
#include "songs/ClsSection.h"
#include "songs/ClsSongFact.h"

#include "SongTestSupport.h"

#include <algorithm>

namespace {

// These are the ids of the song and state seeded before each typed test: sections and facts point
// at the song, regions at the state.
constexpr int64_t kSong = kServerIds + 1;
constexpr int64_t kState = kServerIds + 10;

// The three child tables built like pages, each through its own container.
struct SectionRows {
    using Object = ClsSection;
    using Container = ClsSectionList;
    // The removal and load-failure tests count rows in, and drop, the table named here.
    static const char* Table() { return "Sections"; }
    // Returns a new unsaved section tied to the seeded song, with a name and sequence filled in.
    static ClsPointer<ClsSection> Make()
    {
        ClsPointer<ClsSection> section = ClsPointer<ClsSection>::Make();
        section->idSong = kSong;
        section->name = "Verse 1";
        section->sequence = 2;
        return section;
    }
    // Edit changes exactly one column, so saving afterwards must write exactly one row.
    static void Edit(ClsSection& section) { section.name = "Verse 2"; }
    // Loads every row ordered by sequence.
    static bool LoadAll(Container& container) { return container.Load("", "sequence"); }
};

struct FactRows {
    using Object = ClsSongFact;
    using Container = ClsSongFactList;
    static const char* Table() { return "SongFacts"; }
    static ClsPointer<ClsSongFact> Make()
    {
        ClsPointer<ClsSongFact> fact = ClsPointer<ClsSongFact>::Make();
        fact->idSong = kSong;
        fact->name = "Tempo";
        fact->value = "72 bpm";
        fact->sequence = 1;
        return fact;
    }
    // Only the value changes, so the name and sequence still match the stored row.
    static void Edit(ClsSongFact& fact) { fact.value = "74 bpm"; }
    static bool LoadAll(Container& container) { return container.Load("", "sequence"); }
};

struct RegionRows {
    using Object = ClsRegion;
    using Container = ClsRegionSet;
    static const char* Table() { return "Regions"; }
    // Regions hang off the seeded state rather than the song.
    static ClsPointer<ClsRegion> Make()
    {
        ClsPointer<ClsRegion> region = ClsPointer<ClsRegion>::Make();
        region->idState = kState;
        region->type = kRegionVocals;
        region->filename = "vocals.ogg";
        region->offset = 0.5;
        return region;
    }
    static void Edit(ClsRegion& region) { region.offset = 0.75; }
    // The region set's Load takes only a filter, with no ordering argument.
    static bool LoadAll(Container& container) { return container.Load(""); }
};

template <typename Rows>
class ChildRowsTest : public SongTest {
protected:
    // Seeds the song and the state before every typed test, so each child row has a parent to
    // point at.
    void SetUp() override
    {
        SongTest::SetUp();
        ASSERT_TRUE(SeedSong(kSong));
        ASSERT_TRUE(SeedState(kState, kSong));
    }
};

using ChildRowTypes = testing::Types<SectionRows, FactRows, RegionRows>;
// Each TYPED_TEST below runs once for each of the three traits structs.
TYPED_TEST_SUITE(ChildRowsTest, ChildRowTypes);

TYPED_TEST(ChildRowsTest, RowsAreWrittenReadSavedAndRemoved)
{
    using Object = typename TypeParam::Object;
    ClsPointer<Object> object = TypeParam::Make();
    object->id = -3; // a temporary id is replaced at insert
    ASSERT_TRUE(object->Insert());
    EXPECT_GT(object->id, 0);
    // The database remembers that the temporary id -3 now maps to the assigned id.
    EXPECT_EQ(ClsDatabase::DefaultDatabase().ResolveTemporaryId(-3), object->id);

    typename TypeParam::Container container;
    ASSERT_TRUE(TypeParam::LoadAll(container));
    ASSERT_EQ(container.Count(), 1u);
    ClsPointer<Object> loaded;
    typename TypeParam::Container byId;
    ASSERT_TRUE(byId.LoadById(object->id, loaded));
    EXPECT_TRUE(loaded->SameColumns(*object));

    // Unchanged: nothing written. Changed: exactly its row.
    ClsPointer<Object> same = ClsPointer<Object>::Make(*object);
    const int64_t before = TotalChanges();
    EXPECT_TRUE(loaded->SaveIfChanged(*same));
    // TotalChanges counts the rows the database has changed, so an unchanged save leaves it where
    // it was.
    EXPECT_EQ(TotalChanges(), before);
    TypeParam::Edit(*same);
    ASSERT_TRUE(loaded->SaveIfChanged(*same));
    EXPECT_EQ(TotalChanges(), before + 1);
    typename TypeParam::Container reread;
    ClsPointer<Object> edited;
    ASSERT_TRUE(reread.LoadById(object->id, edited));
    EXPECT_TRUE(edited->SameColumns(*same));

    // JSON round trip, with null for the ids of 0.
    ClsJson json;
    ASSERT_TRUE(edited->WriteJson(json));
    Object read;
    ASSERT_TRUE(read.ReadJson(json));
    EXPECT_TRUE(read.SameColumns(*edited));
    Object blank;
    ClsJson blankJson;
    // A blank object writes its zero id as null, and reading that JSON back must give the same
    // columns again.
    blank.WriteJson(blankJson);
    EXPECT_TRUE(blankJson.Get("id").IsNull());
    Object readBlank;
    ASSERT_TRUE(readBlank.ReadJson(blankJson));
    EXPECT_TRUE(readBlank.SameColumns(blank));

    Object unstored;
    // Update needs a stored id, so an object that was never inserted fails.
    EXPECT_FALSE(unstored.Update());
    ASSERT_TRUE(edited->Remove());
    EXPECT_EQ(RowCount(TypeParam::Table()), 0);
}

TYPED_TEST(ChildRowsTest, AFailingStatementFailsTheLoad)
{
    typename TypeParam::Container container;
    // With the table dropped, both loading and inserting must report failure.
    ASSERT_TRUE(ExecuteSql(std::string("DROP TABLE ") + TypeParam::Table()));
    EXPECT_FALSE(TypeParam::LoadAll(container));
    EXPECT_FALSE(TypeParam::Make()->Insert());
}

TEST_F(SongTest, RegionsReadEveryMemberAndRefuseRepeatsAndUnsafeNames)
{
    ClsRegion fresh;
    // A default region is a full-track region, but ReadJson sets every member from the JSON, so a
    // missing type becomes 0.
    EXPECT_EQ(fresh.type, kRegionFullTrack);
    ClsRegion read;
    ASSERT_TRUE(read.ReadJson(ParseJson(R"({"id": 4, "filename": "full.ogg"})")));
    EXPECT_EQ(read.type, 0); // every member comes from the JSON

    ClsRegionSet set;
    // The set holds region 1 before the refused inputs are tried.
    ASSERT_TRUE(set.ReadJsonArray(ParseJson(R"([{"id": 1, "filename": "a.ogg"}])")));
    // The inputs are refused for two reasons: repeated ids (including two missing ones) and a
    // value that is not an array, then file names with directory parts, a leading dot or a parent
    // reference.
    const char* refused[] = {
        R"([{"id": 2}, {"id": 2}])",
        R"([{"filename": "a.ogg"}, {"filename": "b.ogg"}])",
        R"({"id": 2})",
        R"("regions")",
        R"([{"id": 2, "filename": "../../secret"}])",
        R"([{"id": 2, "filename": "sub/dir.ogg"}])",
        R"([{"id": 2, "filename": "sub\\dir.ogg"}])",
        R"([{"id": 2, "filename": ".hidden"}])",
        R"([{"id": 2, "filename": ".."}])",
    };
    // After each refusal the set must still hold region 1 alone, so a failed read changes nothing.
    for (const char* json : refused) {
        EXPECT_FALSE(set.ReadJsonArray(ParseJson(json))) << json;
        ASSERT_EQ(set.Count(), 1u) << json;
        EXPECT_TRUE(set.Contains(1)) << json;
    }
    // An empty file name and one with a space are both accepted, and the successful read replaces
    // region 1.
    ASSERT_TRUE(set.ReadJsonArray(ParseJson(R"([{"id": 3, "filename": ""}, {"id": 4, "filename": "x y.ogg"}])")));
    EXPECT_EQ(set.Count(), 2u);
    // A null value counts as an empty array and clears the set.
    ASSERT_TRUE(set.ReadJsonArray(ClsJson()));
    EXPECT_TRUE(set.IsEmpty());
}

TEST_F(SongTest, SectionsWriteAZeroSongAsNull)
{
    ClsSection section;
    // idSong stays 0, which WriteJson turns into null.
    section.id = 12;
    section.name = "Bridge";
    ClsJson json;
    ASSERT_TRUE(section.WriteJson(json));
    EXPECT_TRUE(json.Equals(ParseJson(R"({"id": 12, "idSong": null, "name": "Bridge", "sequence": 0})"))) << JsonText(json);
    ClsSection read;
    // The song id is preset so the test shows that reading null writes 0 over it.
    read.idSong = 99;
    ASSERT_TRUE(read.ReadJson(json));
    EXPECT_EQ(read.idSong, 0);

    ClsSectionList list;
    list.Append(ClsPointer<ClsSection>::Make(section));
    // A number is not an array, so the read fails and the section already held stays.
    EXPECT_FALSE(list.ReadJsonArray(ClsJson::FromInt32(3)));
    EXPECT_EQ(list.Count(), 1u);
    ASSERT_TRUE(list.ReadJsonArray(ParseJson(R"([{"id": 1, "name": "A"}, {"id": 1, "name": "B"}])")));
    EXPECT_EQ(list.Count(), 2u); // a list keeps repeated ids
}

// Sections 1 Intro, 2 Verse, 3 Chorus; state 10 goes on in 11 and later in 12 for the
// verse; state 13 also in 12; state 12 in 14 and later in 11 for the chorus; state 11
// in 13 (whose first page is empty) for the intro.
const char* const kGraphSong = R"({
  "id": 1, "title": "Graph", "directory": "graph",
  "sections": [{"id": 1, "name": "Intro", "sequence": 1}, {"id": 2, "name": "Verse", "sequence": 2},
               {"id": 3, "name": "Chorus", "sequence": 3}, {"id": 4, "name": "Unused", "sequence": 4}],
  "states": [{"id": 10, "pages": [{"id": 100, "lyrics": "ten"}]},
             {"id": 11, "pages": [{"id": 110, "lyrics": "eleven"}]},
             {"id": 12, "pages": [{"id": 120, "lyrics": "twelve"}, {"id": 121, "lyrics": "twelve, later", "offset": 8}]},
             {"id": 13, "pages": [{"id": 130, "lyrics": ""}, {"id": 131, "lyrics": "thirteen", "offset": 3}]},
             {"id": 14, "pages": []}],
  "transitions": [[1, 10, 2, 11, 1], [2, 10, 2, 12, 2], [3, 13, 2, 12, 3], [4, 12, 3, 14, 4], [5, 12, 3, 11, 5],
                  [6, 11, 1, 13, 6]]
})";

// Sorts the map's keys and joins them with spaces, so keys 14 and 12 give "12 14" whatever order
// the map iterates in.
std::string StateIds(const ClsMap<int64_t, ClsPointer<ClsState>>& states)
{
    std::vector<int64_t> ids;
    states.ForEach([&](const int64_t& id, const ClsPointer<ClsState>&) { ids.push_back(id); });
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (int64_t id : ids)
        text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
}

TEST_F(SongTest, SectionHelpersFollowTheLastTargetOfEachState)
{
    ClsPointer<ClsStructuredSong> read = SongFromJson(ParseJson(kGraphSong));
    // Read from JSON, sections have no song and answer nothing.
    EXPECT_STREQ(read->sections.Head()->value->LyricsText().Text(), "");
    // On this copy the helpers do return lyrics, so the copy is what ties the sections back to
    // their song.
    ClsPointer<ClsStructuredSong> song = ClsStructuredSong::CopyConstruct(*read);
    ClsSection& intro = **song->sections.At(0);
    ClsSection& verse = **song->sections.At(1);
    ClsSection& chorus = **song->sections.At(2);
    ClsSection& unused = **song->sections.At(3);

    // State 10 reaches the verse twice, last going to 12 (sequence 2 beats 11 at sequence 1), and
    // state 13 also goes to 12, so the verse shows 12's first page.
    EXPECT_STREQ(verse.LyricsText().Text(), "twelve");
    EXPECT_STREQ(verse.LyricsTextAt(1).Text(), "twelve"); // two states lead to 12
    // Only two states lead into the verse, so index 2 gives empty text.
    EXPECT_STREQ(verse.LyricsTextAt(2).Text(), "");
    // State 12 goes to the chorus through 14 at sequence 4 and through 11 at sequence 5, so 11
    // wins and gives "eleven".
    EXPECT_STREQ(chorus.LyricsText().Text(), "eleven");
    EXPECT_STREQ(intro.LyricsText().Text(), ""); // the target's first page is empty
    // No transition leads into section 4, so it has no lyrics.
    EXPECT_STREQ(unused.LyricsText().Text(), "");

    ClsMap<int64_t, ClsPointer<ClsState>> states;
    verse.CollectStates(states);
    EXPECT_EQ(StateIds(states), "12 14");
    // CollectStates adds to the map without clearing it, so the chorus's states join the verse's
    // and 12 and 14 appear only once.
    chorus.CollectStates(states);
    EXPECT_EQ(StateIds(states), "11 12 14");
    ClsMap<int64_t, ClsPointer<ClsState>> none;
    // A section that no transition reaches adds nothing to the map.
    unused.CollectStates(none);
    EXPECT_TRUE(none.IsEmpty());
}

TEST_F(SongTest, ChildTableStepsCreateTheirTablesOnlyAtFiveToSix)
{
    // The stored statements are the schema's own, so an existing database reads them as written.
    const struct {
        const char* table;
        // step takes the from and to version numbers and reports success.
        bool (*step)(int32_t, int32_t);
        const char* sql;
    } tables[] = {
        {"SongFacts", ClsSongFact::UpgradeTable,
         "CREATE TABLE SongFacts (id INTEGER PRIMARY KEY,idSong INTEGER NOT NULL,name TEXT NOT NULL,value TEXT NOT "
         "NULL,sequence INTEGER NOT NULL,FOREIGN KEY(idSong) REFERENCES StructuredSongs(id))"},
        {"Sections", ClsSection::UpgradeTable,
         "CREATE TABLE Sections (id INTEGER PRIMARY KEY,idSong INTEGER NOT NULL,name TEXT NOT NULL,sequence INTEGER "
         "NOT NULL,FOREIGN KEY(idSong) REFERENCES StructuredSongs(id))"},
        {"States", ClsState::UpgradeTable,
         "CREATE TABLE States (id INTEGER PRIMARY KEY,idSong INTEGER NOT NULL,name TEXT NOT NULL,duration REAL NOT "
         "NULL,levelAcoustic REAL NOT NULL,FOREIGN KEY(idSong) REFERENCES StructuredSongs(id))"},
        {"Regions", ClsRegion::UpgradeTable,
         "CREATE TABLE Regions (id INTEGER PRIMARY KEY,idState INTEGER NOT NULL,type INTEGER NOT NULL,filename TEXT "
         "NOT NULL,offset REAL NOT NULL,FOREIGN KEY(idState) REFERENCES States(id))"},
        {"Transitions", ClsTransition::UpgradeTable,
         "CREATE TABLE Transitions (id INTEGER PRIMARY KEY,fromState INTEGER NOT NULL,toSection INTEGER NOT "
         "NULL,state INTEGER NOT NULL,sequence INTEGER NOT NULL,FOREIGN KEY(fromState) REFERENCES "
         "States(id),FOREIGN KEY(toSection) REFERENCES Sections(id),FOREIGN KEY(State) REFERENCES States(id))"},
        {"Pages", ClsPage::UpgradeTable,
         "CREATE TABLE Pages (id INTEGER PRIMARY KEY,idState INTEGER NOT NULL,idArrangementSection INTEGER "
         "NULL,lyrics TEXT NOT NULL,offset REAL NOT NULL,FOREIGN KEY(idState) REFERENCES States(id),FOREIGN "
         "KEY(idArrangementSection) REFERENCES ArrangementSections(id))"},
    };
    // For each table, the stored CREATE text must equal the expected string exactly, and the steps
    // from 6 to 7 and from 4 to 5 must still succeed.
    for (const auto& t : tables) {
        ClsRecordset query = ClsRecordset::ForDefaultDatabase();
        // The table name is quoted by hand into the statement text.
        ASSERT_TRUE(query.Prepare(ClsString::ConcatText("SELECT sql FROM sqlite_master WHERE name = ", ("'" + std::string(t.table) + "'").c_str())));
        ASSERT_TRUE(query.Next());
        ClsString sql;
        query.GetText(0, sql);
        EXPECT_STREQ(sql.Text(), t.sql) << t.table;
        EXPECT_TRUE(t.step(6, 7)) << t.table;
        EXPECT_TRUE(t.step(4, 5)) << t.table;
    }
    ASSERT_TRUE(ExecuteSql("DROP TABLE Pages"));
    // With the database read-only, the step from 5 to 6 cannot create Pages and reports failure.
    ASSERT_TRUE(ExecuteSql("PRAGMA query_only = ON"));
    EXPECT_FALSE(ClsPage::UpgradeTable(5, 6));
    // Read-only mode is switched off again so the database can be written to.
    ASSERT_TRUE(ExecuteSql("PRAGMA query_only = OFF"));
}

} // namespace

/*
 * Tests storing ClsArrangement rows together with their entries and overriding pages. It covers
 * insert and load back, update, saving only on change, JSON reading and writing, removal, section
 * removal under a failing trigger, change records and schema upgrades. The fixture stores the song
 * and user 7. Catalogue builds an unsaved catalogue arrangement with Verse and End entries and a
 * page of its own for state C in the first entry. LoadOne reads one arrangement back by id.
 * Results are checked through table rows, the arrangement cache and TotalChanges.
 */
#include "ArrangementTestSupport.h"

#include <string>

namespace {

class StoredArrangementTest : public ArrangementTest {
protected:
    void SetUp() override
    {
        ArrangementTest::SetUp();
        StoreSong();
        ASSERT_TRUE(ExecuteSql("INSERT INTO Users(id, name) VALUES(7, 'u')"));
    }

    // A catalogue arrangement Verse, End with a page of its own for C in the first entry.
    ClsPointer<ClsArrangement> Catalogue()
    {
        ClsPointer<ClsArrangement> a = MakeArrangement(ClsPointer<ClsStructuredSong>(), {kVerse, kEnd});
        a->idSong = kSongId;
        a->background = "media/back.jpg";
        a->sections.Head()->value->overriddenPages.Append(MakeOverride(kStateC, "Own C", 0));
        return a;
    }

    ClsPointer<ClsArrangement> LoadOne(int64_t id, bool useCache = false)
    {
        ClsArrangementSet set(useCache);
        // Both options are set, so the row is found whether or not it has a user.
        set.loadDefault = true;
        set.loadUser = true;
        ClsString where;
        where.Format("id = %lld", static_cast<long long>(id));
        EXPECT_TRUE(set.Load(where));
        return set.ObjectById(id);
    }
};

// Insert assigns the id, caches the catalogue arrangement and writes one row per entry plus the
// overriding page. The loaded copy links each entry to its section and back to itself, and lists
// the two song sections it doesn't use. It follows the song's transitions, and its Verse lyrics
// come from the overriding page for C.
TEST_F(StoredArrangementTest, InsertLoadsBackWithSectionsPagesAndLinks)
{
    ClsPointer<ClsArrangement> a = Catalogue();
    ASSERT_TRUE(a->Insert());
    ASSERT_NE(a->id, 0);
    EXPECT_TRUE(ArrangementCache().Contains(a->id));
    EXPECT_EQ(RowCount("ArrangementSections"), 2);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Pages WHERE idArrangementSection IS NOT NULL"), 1);

    ClsPointer<ClsArrangement> loaded = LoadOne(a->id);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->Differs(*a));
    EXPECT_FALSE(loaded->hasUser);
    EXPECT_EQ(std::string(loaded->background.Text()), "media/back.jpg");
    ASSERT_EQ(loaded->sections.Count(), 2u);
    EXPECT_EQ(loaded->sections.Head()->value->section->id, kVerse);
    EXPECT_EQ(loaded->sections.Head()->value->arrangement, loaded.Get());
    EXPECT_EQ(loaded->unusedSections.Count(), 2u); // Intro and Chorus
    EXPECT_TRUE(loaded->FollowsTransitions(loaded->sections));
    EXPECT_EQ(std::string(loaded->LyricsText().Text()), "(Verse)\nOwn C\n\n(End (Soft))\nAmen\n\n");
}

// Reading idUser 0 sets hasUser. The arrangement row keeps idUser 0, a Users row with id 0 exists
// afterwards, and the arrangement stays out of the cache. Writing JSON gives idUser as null.
TEST_F(StoredArrangementTest, UserArrangementWithPlaceholderUserIsNotCached)
{
    ClsArrangement a;
    ASSERT_TRUE(a.ReadJson(ParseJson(R"({"idSong": 100, "idUser": 0, "name": "Mine"})")));
    EXPECT_TRUE(a.hasUser);
    ASSERT_TRUE(a.Insert());
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Users WHERE id = 0"), 1);
    EXPECT_EQ(QueryInt("SELECT idUser FROM Arrangements"), 0);
    EXPECT_FALSE(ArrangementCache().Contains(a.id));
    ClsJson written;
    a.WriteJson(written);
    EXPECT_TRUE(written.Get("idUser").IsNull());
}

TEST_F(StoredArrangementTest, UpdateMergesTheSectionOrder)
{
    ClsPointer<ClsArrangement> a = Catalogue();
    ASSERT_TRUE(a->Insert());
    ClsPointer<ClsArrangement> edited = LoadOne(a->id);
    edited->name = "Edited";
    // Drop the first entry (with its page) and add two new ones that carry no arrangement id.
    ClsArrangementSectionList order;
    order.Append(MakeEntry(kVerse, 1, "new verse"));
    order.Append(MakeEntry(kVerse, 2, "second new"));
    order.Append(edited->sections.Tail()->value);
    edited->sections = order;
    // Update replaces the stored order. The dropped first entry loses its row and its page, and
    // the two new entries are inserted, which leaves three rows.
    ASSERT_TRUE(edited->Update());
    EXPECT_EQ(RowCount("ArrangementSections"), 3);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Pages WHERE idArrangementSection IS NOT NULL"), 0);
    ClsPointer<ClsArrangement> loaded = LoadOne(a->id);
    EXPECT_EQ(std::string(loaded->name.Text()), "Edited");
    EXPECT_EQ(std::string(loaded->sections.Head()->value->name.Text()), "new verse");

    // An arrangement that was never inserted has no row, so Update fails.
    ClsArrangement never;
    EXPECT_FALSE(never.Update());
}

// hasUser and unusedSections are not compared, so a copy that differs only there saves nothing and
// TotalChanges stays put. A JSON round trip with a new pitch and an added entry writes both
// changes and refreshes the cached object.
TEST_F(StoredArrangementTest, SaveIfChangedWritesOnlyDifferences)
{
    ClsPointer<ClsArrangement> a = Catalogue();
    ASSERT_TRUE(a->Insert());
    ClsPointer<ClsArrangement> stored = LoadOne(a->id);
    ClsArrangement same(*stored);
    same.hasUser = true;
    same.unusedSections.Clear();
    const int64_t before = TotalChanges();
    EXPECT_TRUE(stored->SaveIfChanged(same));
    EXPECT_EQ(TotalChanges(), before);

    ClsJson json;
    stored->WriteJson(json);
    ClsArrangement incoming;
    ASSERT_TRUE(incoming.ReadJson(json));
    incoming.pitchChange = 3;
    incoming.sections.Append(MakeEntry(kChorus, 3, "added"));
    ASSERT_TRUE(stored->SaveIfChanged(incoming));
    EXPECT_EQ(QueryInt("SELECT pitchChange FROM Arrangements"), 3);
    EXPECT_EQ(RowCount("ArrangementSections"), 3);
    EXPECT_EQ(ArrangementCache().Take(a->id)->pitchChange, 3);
}

TEST_F(StoredArrangementTest, JsonKeepsEveryColumn)
{
    ClsPointer<ClsArrangement> a = Catalogue();
    ASSERT_TRUE(a->Insert());
    ClsPointer<ClsArrangement> loaded = LoadOne(a->id);
    ClsJson json;
    loaded->WriteJson(json);
    ClsArrangement read;
    ASSERT_TRUE(read.ReadJson(json));
    EXPECT_FALSE(read.Differs(*loaded));
    EXPECT_EQ(std::string(read.background.Text()), "media/back.jpg");

    // Reading playFullTrack false keeps false, while playAcoustic comes back true in that case.
    // vocalLevel 1.5 and -0.1 both read as 1.0, while 0.25 is kept. Missing members give true,
    // true and 1.0.
    const struct {
        const char* json;
        bool fullTrack;
        bool acoustic;
        double level;
    } cases[] = {
        {R"({"playFullTrack": false, "playAcoustic": false})", false, true, 1.0},
        {R"({"vocalLevel": 1.5})", true, true, 1.0},
        {R"({"vocalLevel": -0.1})", true, true, 1.0},
        {R"({"vocalLevel": 0.25})", true, true, 0.25},
        {R"({})", true, true, 1.0},
    };
    for (const auto& c : cases) {
        ClsArrangement x;
        ASSERT_TRUE(x.ReadJson(ParseJson(c.json)));
        EXPECT_EQ(x.playFullTrack, c.fullTrack) << c.json;
        EXPECT_EQ(x.playAcoustic, c.acoustic) << c.json;
        EXPECT_EQ(x.vocalLevel, c.level) << c.json;
    }
    // A sections member that is not an array leaves the list as it was. An array replaces the
    // list, and a bare number in it gives an entry with idSection 0. Null empties the list, and
    // idUser null clears hasUser.
    ClsArrangement x;
    x.sections.Append(MakeEntry(kVerse, 1));
    ASSERT_TRUE(x.ReadJson(ParseJson(R"({"sections": "x"})")));
    EXPECT_EQ(x.sections.Count(), 1u);
    ASSERT_TRUE(x.ReadJson(ParseJson(R"({"sections": [5]})")));
    ASSERT_EQ(x.sections.Count(), 1u);
    EXPECT_EQ(x.sections.Head()->value->idSection, 0);
    ASSERT_TRUE(x.ReadJson(ParseJson(R"({"sections": null, "idUser": null})")));
    EXPECT_EQ(x.sections.Count(), 0u);
    EXPECT_FALSE(x.hasUser);
}

// Removal deletes the row, its entries, their pages and the cache entry. Removing an arrangement
// that was never inserted has nothing to do and succeeds.
TEST_F(StoredArrangementTest, RemoveDeletesEverythingAndLeavesTheCache)
{
    ClsPointer<ClsArrangement> a = Catalogue();
    ASSERT_TRUE(a->Insert());
    ASSERT_TRUE(a->Remove());
    EXPECT_EQ(RowCount("Arrangements"), 0);
    EXPECT_EQ(RowCount("ArrangementSections"), 0);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Pages WHERE idArrangementSection IS NOT NULL"), 0);
    EXPECT_FALSE(ArrangementCache().Contains(a->id));
    ClsArrangement never;
    EXPECT_TRUE(never.Remove());
}

TEST_F(StoredArrangementTest, RemovingASectionIsOneTransaction)
{
    ClsPointer<ClsArrangement> a = Catalogue();
    ASSERT_TRUE(a->Insert());
    ClsPointer<ClsArrangementSection> entry = a->sections.Head()->value;
    // A page naming the entry's row that the trigger keeps from being deleted with it.
    ASSERT_TRUE(ExecuteSql("CREATE TRIGGER keep BEFORE DELETE ON ArrangementSections BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    // The trigger aborts the delete of the entry's row. The page count staying at 1 shows the
    // whole removal is undone, including the page.
    EXPECT_FALSE(entry->Remove());
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Pages WHERE idArrangementSection IS NOT NULL"), 1);
    ASSERT_TRUE(ExecuteSql("DROP TRIGGER keep"));
    // Without the trigger, both the entry and its page are deleted.
    EXPECT_TRUE(entry->Remove());
    EXPECT_EQ(RowCount("ArrangementSections"), 1);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Pages WHERE idArrangementSection IS NOT NULL"), 0);
}

TEST_F(StoredArrangementTest, SaveWithChangeRecordsEachSave)
{
    SetSignedInUserId(7);
    // Registering the snapshot source lets each change record hold a JSON copy of the arrangement.
    // It is global, so the end of the test resets it and other tests see none.
    ClsArrangement::RegisterSnapshotSource();
    ClsPointer<ClsArrangement> a = MakeArrangement(ClsPointer<ClsStructuredSong>(), {kVerse, kEnd});
    a->idSong = kSongId;
    a->idUser = 7;
    a->hasUser = true;
    // The first save inserts, so one Changes row records the table, the new id, the signed-in user
    // 7 and kChangeInserted.
    ASSERT_TRUE(a->SaveWithChange());
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Changes"), 1);
    EXPECT_EQ(QueryInt("SELECT idTable FROM Changes"), kChangeTableArrangements);
    EXPECT_EQ(QueryInt("SELECT idObject FROM Changes"), a->id);
    EXPECT_EQ(QueryInt("SELECT idUser FROM Changes"), 7);
    EXPECT_EQ(QueryInt("SELECT change FROM Changes"), kChangeInserted);

    ClsPointer<ClsArrangement> loaded = LoadOne(a->id);
    loaded->name = "Renamed";
    ASSERT_TRUE(loaded->SaveWithChange());
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Arrangements WHERE name = 'Renamed'"), 1);
    // The second save's snapshot holds the new name and the whole section order.
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Changes WHERE json_extract(object, '$.name') = 'Renamed' AND "
                       "json_array_length(json_extract(object, '$.sections')) = 2"),
              1);
    // Every other change row still holds the name 'Arrangement', so only the second save's
    // snapshot shows the rename.
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Changes WHERE json_extract(object, '$.name') = 'Arrangement'"),
              QueryInt("SELECT COUNT(*) FROM Changes") - 1);
    // After these saves of an arrangement that has a user, the cache holds nothing for it.
    EXPECT_FALSE(ArrangementCache().Contains(a->id));
    ClsChange::SetSnapshotSource(kChangeTableArrangements, nullptr);
}

// A failed upgrade step logs a line naming the table and both versions. The step from 9 to 10
// succeeds on this schema.
TEST_F(StoredArrangementTest, ArrangementSchemaStepsFailWithTheirLine)
{
    EXPECT_FALSE(ClsArrangement::UpgradeTable(6, 7)); // the columns exist already
    EXPECT_TRUE(log.Contains("Failed to upgrade arrangements from 6 to 7\n"));
    EXPECT_FALSE(ClsArrangementSection::UpgradeTable(7, 8));
    EXPECT_TRUE(log.Contains("Failed to upgrade arrangement sections from 7 to 8\n"));
    EXPECT_TRUE(ClsArrangement::UpgradeTable(9, 10));
}

} // namespace

/*
 * Exercises the Pages table through ClsPage and ClsPageList against the seeded test database:
 * inserting and loading, reading and writing JSON, turning stored line breaks into line feeds,
 * saving only on change, comparing lists, merging and the table upgrade step. The fixture seeds
 * one song and two states so that page rows have a state to point at. MakePage builds pages in
 * memory, and Lyrics flattens a list into one string so that order and content are checked in a
 * single comparison. Most tests write through the objects and then read back either through a list
 * or with raw SQL from the shared test support.
 */
#include "songs/ClsPage.h"

#include "SongTestSupport.h"

namespace {

// Builds an unsaved page from the given columns, passing zero and negative ids through unchanged;
// the section defaults to 0, which the first test shows is stored as NULL.
ClsPointer<ClsPage> MakePage(int64_t id, int64_t idState, const char* lyrics, double offset,
                             int64_t idArrangementSection = 0)
{
    ClsPointer<ClsPage> page = ClsPointer<ClsPage>::Make();
    page->id = id;
    page->idState = idState;
    page->idArrangementSection = idArrangementSection;
    page->lyrics = lyrics;
    page->offset = offset;
    return page;
}

// Joins each page's lyrics with '|' in list order, so pages "one", "" and "three" give
// "one||three", and an empty list gives an empty string.
std::string Lyrics(const ClsPageList& list)
{
    std::string text;
    for (const ClsPointer<ClsPage>& page : list)
        text += std::string(text.empty() ? "" : "|") + page->lyrics.Text();
    return text;
}

class PageTest : public SongTest {
protected:
    // Seeds song kServerIds + 1 and its states kServerIds + 10 and + 11 before every test, because
    // each page row refers to a state.
    void SetUp() override
    {
        SongTest::SetUp();
        ASSERT_TRUE(SeedSong(kServerIds + 1));
        ASSERT_TRUE(SeedState(kServerIds + 10, kServerIds + 1));
        ASSERT_TRUE(SeedState(kServerIds + 11, kServerIds + 1));
    }
};

TEST_F(PageTest, StoresAnOwnPageWithNullSectionAndReadsItBack)
{
    // An id of 0 marks the page as new, and Insert must then assign a positive id.
    ClsPointer<ClsPage> page = MakePage(0, kServerIds + 10, "[%B]Amazing grace", 2.5);
    ASSERT_TRUE(page->Insert());
    EXPECT_GT(page->id, 0);
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Pages WHERE idArrangementSection IS NULL"), 1);

    ClsPageList list;
    ClsPointer<ClsPage> loaded;
    ASSERT_TRUE(list.LoadById(page->id, loaded));
    EXPECT_TRUE(loaded->SameColumns(*page));
    EXPECT_EQ(loaded->idArrangementSection, 0);

    // A state id of 0 is stored as 0, not as NULL (the reference is not checked here).
    ASSERT_TRUE(ExecuteSql("PRAGMA foreign_keys = OFF"));
    ClsPointer<ClsPage> orphan = MakePage(0, 0, "x", 0);
    ASSERT_TRUE(orphan->Insert());
    EXPECT_EQ(QueryInt(("SELECT idState IS NOT NULL AND idState = 0 FROM Pages WHERE id = " + std::to_string(orphan->id)).c_str()), 1);
}

TEST_F(PageTest, JsonUsesNullForZeroIdsAndReadsEveryShape)
{
    ClsPage fresh;
    ClsJson json;
    // A default page writes its zero ids as JSON null, while the empty lyrics and zero offset are
    // written as plain values.
    ASSERT_TRUE(fresh.WriteJson(json));
    EXPECT_TRUE(json.Equals(ParseJson(R"({"id": null, "idState": null, "idArrangementSection": null, "lyrics": "", "offset": 0.0})")))
        << JsonText(json);

    ClsPage page;
    // Ids are read from a number, a numeric string and a fractional number alike; 9.9 ends up as
    // 9, so the fraction is cut off rather than rounded.
    ASSERT_TRUE(page.ReadJson(ParseJson(R"({"id": 5, "idState": "7", "idArrangementSection": 9.9, "lyrics": "a\r\nb", "offset": 1})")));
    EXPECT_EQ(page.id, 5);
    EXPECT_EQ(page.idState, 7);
    EXPECT_EQ(page.idArrangementSection, 9);
    EXPECT_STREQ(page.lyrics.Text(), "a\r\nb"); // lyrics from JSON are taken as they are
    EXPECT_EQ(page.offset, 1.0);

    ClsPageList list;
    list.Append(MakePage(1, 2, "kept", 0));
    // Text that is not an array fails to read and leaves the list as it was, so "kept" survives.
    EXPECT_FALSE(list.ReadJsonArray(ClsJson::FromText("pages")));
    EXPECT_EQ(Lyrics(list), "kept");
    // A successful read replaces what the list held, one page per array element.
    ASSERT_TRUE(list.ReadJsonArray(ParseJson(R"([{"lyrics": "one"}, 17, {"lyrics": "three"}])")));
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(Lyrics(list), "one||three");
    EXPECT_EQ((*list.At(1))->id, 0); // a non-object element reads as a new page
    // A null JSON value reads as an empty array, so the read succeeds and clears the list.
    ASSERT_TRUE(list.ReadJsonArray(ClsJson()));
    EXPECT_TRUE(list.IsEmpty());

    list.Append(MakePage(0, 0, "", 0));
    ClsJson array;
    list.WriteJsonArray(array);
    EXPECT_TRUE(array.Equals(ParseJson(R"([{"id": null, "idState": null, "idArrangementSection": null, "lyrics": "", "offset": 0.0}])")));
}

TEST_F(PageTest, StoredLineBreaksLoadAsLineFeeds)
{
    // Each break character becomes a line feed on its own, so the CR LF pair after "one" loads as
    // two line feeds, as the expected text shows.
    ASSERT_TRUE(ExecuteSql("INSERT INTO Pages(id, idState, idArrangementSection, lyrics, offset) VALUES(1, " +
                           std::to_string(kServerIds + 10) + ", NULL, 'one' || char(13, 10) || 'two' || char(8232) || 'three' || char(13) || 'four', 0)"));
    ClsPageList list;
    ASSERT_TRUE(list.Load("", ""));
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_STREQ(list.Head()->value->lyrics.Text(), "one\n\ntwo\nthree\nfour");
}

TEST_F(PageTest, LoadAppendsToWhatTheListHolds)
{
    // The rows are inserted out of offset order so that ordering by offset puts "a" (offset 1)
    // before "b" (offset 5).
    ASSERT_TRUE(MakePage(0, kServerIds + 10, "b", 5)->Insert());
    ASSERT_TRUE(MakePage(0, kServerIds + 10, "a", 1)->Insert());
    ClsPageList list;
    list.Append(MakePage(99, 0, "held", 0));
    // Load appends after the page the list already holds instead of replacing it, which gives
    // held|a|b.
    ASSERT_TRUE(list.Load("", "offset"));
    EXPECT_EQ(Lyrics(list), "held|a|b");

    // The one row found next to a page already held makes two: LoadById refuses.
    ClsPointer<ClsPage> found;
    ClsPageList one;
    one.Append(MakePage(98, 0, "held", 0));
    // LoadById fails because the list ends up with two pages, yet the row it found stays appended.
    EXPECT_FALSE(one.LoadById(list.Tail()->value->id, found));
    EXPECT_EQ(one.Count(), 2u);

    // The trace counts only the statements run after it is constructed.
    StatementTrace trace;
    ClsPageList empty;
    // Reloading from an empty list succeeds without running a single statement.
    EXPECT_TRUE(list.Reload(empty));
    EXPECT_EQ(trace.Count(), 0u);
    // A filter that names an unknown column makes the statement fail, and Load reports the
    // failure.
    EXPECT_FALSE(list.Load("no_such_column = 1", ""));
}

TEST_F(PageTest, SaveIfChangedWritesOnlyADifferentPage)
{
    ClsPointer<ClsPage> stored = MakePage(0, kServerIds + 10, "words", 3);
    ASSERT_TRUE(stored->Insert());
    // Every column matches the stored row, so the save has nothing to write.
    ClsPointer<ClsPage> same = MakePage(stored->id, stored->idState, "words", 3);

    StatementTrace trace;
    EXPECT_TRUE(stored->SaveIfChanged(*same));
    EXPECT_EQ(trace.Count(), 0u);

    // Only the offset changes, from 3 to 3.5, and that alone triggers one UPDATE wrapped in its
    // own BEGIN.
    ClsPointer<ClsPage> moved = MakePage(stored->id, stored->idState, "words", 3.5);
    const int64_t before = TotalChanges();
    ASSERT_TRUE(stored->SaveIfChanged(*moved));
    EXPECT_EQ(TotalChanges() - before, 1);
    EXPECT_EQ(trace.CountStarting("UPDATE Pages"), 1u);
    EXPECT_EQ(trace.CountStarting("BEGIN"), 1u);

    // Inside a caller's transaction the save nests and the caller decides.
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    ASSERT_TRUE(database.BeginTransaction());
    ClsPointer<ClsPage> renamed = MakePage(stored->id, stored->idState, "other words", 3.5);
    ASSERT_TRUE(stored->SaveIfChanged(*renamed));
    // Rolling back the outer transaction also undoes the nested save, so the row keeps "words" at
    // offset 3.5.
    database.RollbackTransaction();
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM Pages WHERE lyrics = 'words' AND offset = 3.5"), 1);

    // A page with id 0 has no row to update, so Update fails.
    ClsPage unstored;
    EXPECT_FALSE(unstored.Update());
}

TEST_F(PageTest, ListsDifferByPosition)
{
    // Builds a list by appending the pages in the order given.
    auto list = [](std::initializer_list<ClsPointer<ClsPage>> pages) {
        ClsPageList result;
        for (const ClsPointer<ClsPage>& page : pages)
            result.Append(page);
        return result;
    };
    ClsPageList a = list({MakePage(1, 2, "x", 0), MakePage(2, 2, "y", 4)});
    EXPECT_FALSE(ClsPageList::Differs(a, list({MakePage(1, 2, "x", 0), MakePage(2, 2, "y", 4)})));
    EXPECT_FALSE(ClsPageList::Differs(ClsPageList(), ClsPageList()));
    // The same pages in another order count as different, because pages are compared position by
    // position.
    EXPECT_TRUE(ClsPageList::Differs(a, list({MakePage(2, 2, "y", 4), MakePage(1, 2, "x", 0)})));
    EXPECT_TRUE(ClsPageList::Differs(a, list({MakePage(1, 2, "x", 0)})));
    // Each remaining case changes one column of one page: section, state, lyrics case, and even an
    // offset that is off by 0.0000001.
    EXPECT_TRUE(ClsPageList::Differs(a, list({MakePage(1, 2, "x", 0), MakePage(2, 2, "y", 4, 8)})));
    EXPECT_TRUE(ClsPageList::Differs(a, list({MakePage(1, 2, "x", 0), MakePage(2, 3, "y", 4)})));
    EXPECT_TRUE(ClsPageList::Differs(a, list({MakePage(1, 2, "X", 0), MakePage(2, 2, "y", 4)})));
    EXPECT_TRUE(ClsPageList::Differs(a, list({MakePage(1, 2, "x", 0), MakePage(2, 2, "y", 4.0000001)})));
}

TEST_F(PageTest, MergeDeletesInsertsAndSaves)
{
    ClsPointer<ClsPage> keep = MakePage(0, kServerIds + 10, "keep", 0);
    ClsPointer<ClsPage> drop = MakePage(0, kServerIds + 10, "drop", 1);
    ASSERT_TRUE(keep->Insert() && drop->Insert());
    ClsPageList local;
    // local holds both stored rows ordered by offset, keep first and then drop.
    ASSERT_TRUE(local.Load("", "offset"));

    ClsPageList incoming;
    incoming.Append(MakePage(keep->id, kServerIds + 10, "kept, edited", 0));
    // The negative id marks a page the database has never seen, so the merge inserts it; drop is
    // missing from incoming, so kMergeDelete removes it.
    incoming.Append(MakePage(-5, kServerIds + 11, "new", 2));
    ASSERT_TRUE(local.Merge(incoming, kMergeInsert | kMergeUpdate | kMergeDelete));
    ClsPageList stored;
    ASSERT_TRUE(stored.Load("", "offset"));
    EXPECT_EQ(Lyrics(stored), "kept, edited|new");
    // The inserted page keeps the second state it was given.
    EXPECT_EQ(stored.Tail()->value->idState, kServerIds + 11);
}

TEST_F(PageTest, TableStepCreatesOnlyAtFiveToSix)
{
    // With the table dropped, only the step from 5 to 6 creates it; the step from 4 to 5 succeeds
    // without creating anything.
    ASSERT_TRUE(ExecuteSql("DROP TABLE Pages"));
    EXPECT_TRUE(ClsPage::UpgradeTable(4, 5));
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE name = 'Pages'"), 0);
    EXPECT_TRUE(ClsPage::UpgradeTable(5, 6));
    EXPECT_TRUE(ClsPage::UpgradeTable(5, 6)); // IF NOT EXISTS
    EXPECT_EQ(QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE name = 'Pages'"), 1);
}

} // namespace

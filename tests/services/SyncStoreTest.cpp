// Storing the signed-in user's downloaded tables: local edits not yet sent win over the
// server's copy, everything else is inserted or updated, nothing stored is removed, and
// a download that cannot be stored whole reports failure.
#include "data/SyncStore.h"
#include "services/ClsLinearSong.h"
#include "services/ClsService.h"
#include "services/ClsSlide.h"
#include "services/ClsSlideFolder.h"

#include "SyncTestSupport.h"

namespace {

// Fixture for the sync store tests; device A's database is the default connection and the
// signed-in user is set by the inherited SetUp.
class SyncStoreTest : public TwoDeviceTest {
protected:
    // StoreDownloadedTable inside a transaction, rolled back on false as the engine does.
    static bool Store(int32_t idTable, const char* json)
    {
        ClsJson array = ParseJson(json);
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(database.BeginTransaction());
        if (!StoreDownloadedTable(idTable, array)) {
            // Rolling back drops rows already written from the same array, so a download either
            // lands whole or not at all; the "failing insert rolls back the earlier ones" case
            // depends on this.
            database.RollbackTransaction();
            return false;
        }
        // A failed commit also counts as a failed store.
        return database.CommitTransaction();
    }

    // Rows come back as space-separated fields joined by "; ", which is the form the expectations
    // below are written in.
    static std::string Slides() { return QueryRows("SELECT id, name FROM Slides ORDER BY id"); }
    static std::string Folders()
    {
        // Ownerless folders such as row 30 below are left out, so inserting them does not change
        // the compared text.
        return QueryRows("SELECT id, idParent, name FROM SlideFolders WHERE idUser IS NOT NULL ORDER BY id");
    }

    // A slide stored as if downloaded before, with no pending change.
    static void StoreSlide(int64_t id, const char* name, int64_t idUser = kUser)
    {
        // Insert writes only the row, so no change row makes this slide look pending.
        ClsSlide slide;
        slide.id = id;
        slide.idUser = idUser;
        slide.name = name;
        ASSERT_TRUE(slide.Insert());
    }
};

} // namespace

TEST_F(SyncStoreTest, PendingLocalEditsWinOverTheServerCopy)
{
    StoreSlide(10, "stored");
    StoreSlide(11, "untouched");
    ClsSlide edited;
    edited.idUser = kUser;
    edited.name = "local edit";
    // SaveWithChange assigns the id read back below through edited.id and records a pending change
    // for it.
    ASSERT_TRUE(edited.SaveWithChange());
    // A local deletion not yet sent: the download must not bring the slide back.
    StoreSlide(12, "deleted here");
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    ASSERT_TRUE(database.BeginTransaction());
    ClsSlide gone;
    gone.id = 12;
    // The removal and its change row share one transaction, so the change is only recorded if the
    // slide is really gone.
    ASSERT_TRUE(gone.Remove());
    ClsChange deletion;
    deletion.idTable = kChangeTableSlides;
    deletion.idObject = 12;
    deletion.idUser = kUser;
    deletion.change = kChangeDeleted;
    ASSERT_TRUE(deletion.Record(gone));
    ASSERT_TRUE(database.CommitTransaction());
    // A frozen (sent, not yet accepted) edit is still pending.
    ClsChangeList sent;
    ClsJson document;
    // Freezing both pending changes (the edit and the deletion) is what the size of 2 confirms.
    ASSERT_TRUE(sent.PrepareUpload(document));
    ASSERT_EQ(document.Size(), 2u);

    const std::string localId = std::to_string(edited.id);
    // Slide 10 has no pending change and is updated, the edited slide is pending and keeps its
    // local name, 12 stays deleted, 13 is new and inserted, and 11 is absent but kept.
    const std::string download = R"([{"id":10,"idUser":5,"name":"server 10"},{"id":)" + localId
                                 + R"(,"idUser":5,"name":"server copy"},{"id":12,"idUser":5,"name":"server 12"},
        {"id":13,"idUser":5,"name":"new"}])";
    ASSERT_TRUE(Store(kChangeTableSlides, download.c_str()));
    // The local id sorts after 13 in the expected order.
    EXPECT_EQ(Slides(), "10 server 10; 11 untouched; 13 new; " + localId + " local edit");
    // Storing leaves the change rows alone, so both frozen changes are still waiting.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes WHERE uploaded IS NULL"), "2"); // still to be sent

    // Only pending objects: true, nothing written.
    const std::string before = UserTables();
    const std::string pendingOnly =
        R"([{"id":)" + localId + R"(,"idUser":5,"name":"again"},{"id":12,"idUser":5,"name":"again"}])";
    ASSERT_TRUE(Store(kChangeTableSlides, pendingOnly.c_str()));
    EXPECT_EQ(UserTables(), before);
    // An empty array also succeeds and writes nothing.
    EXPECT_TRUE(Store(kChangeTableSlides, "[]"));
    EXPECT_EQ(UserTables(), before);
}

TEST_F(SyncStoreTest, FoldersWaitForTheirParents)
{
    // A chain given child first needs one pass per level.
    ASSERT_TRUE(Store(kChangeTableSlideFolders, R"([{"id":23,"idUser":5,"idParent":22,"name":"c"},
        {"id":22,"idUser":5,"idParent":21,"name":"b"},{"id":21,"idUser":5,"name":"a"}])"));
    // Folder 21 has no parent, shown as NULL; each child was stored only after its parent.
    EXPECT_EQ(Folders(), "21 NULL a; 22 21 b; 23 22 c");
    // A parent stored earlier serves as well.
    ASSERT_TRUE(Store(kChangeTableSlideFolders, R"([{"id":24,"idUser":5,"idParent":21,"name":"d"}])"));

    // Folder 30 has no owner and 31 belongs to user 6; both are written directly, bypassing the
    // store.
    ASSERT_TRUE(Sql("INSERT INTO SlideFolders(id, idUser, idParent, name, loop) VALUES (30, NULL, NULL, 's', 0), "
                    "(31, 6, NULL, 'o', 0)"));
    struct Case {
        const char* what;
        const char* json;
    } const refused[] = {
        {"a parent that never comes", R"([{"id":40,"idUser":5,"idParent":99,"name":"x"}])"},
        {"a parent without owner", R"([{"id":41,"idUser":5,"idParent":30,"name":"x"}])"},
        {"a parent of another user", R"([{"id":42,"idUser":5,"idParent":31,"name":"x"}])"},
    };
    // Taken once because no refused case may change the folders.
    const std::string before = Folders();
    for (const Case& test : refused) {
        SCOPED_TRACE(test.what);
        EXPECT_FALSE(Store(kChangeTableSlideFolders, test.json));
        EXPECT_EQ(Folders(), before);
    }
}

TEST_F(SyncStoreTest, DownloadsThatCannotBeStoredWholeFail)
{
    // Slide 50 belongs to the other user and 51 to the signed-in one.
    StoreSlide(50, "other's", kOtherUser);
    StoreSlide(51, "mine");
    struct Case {
        const char* what;
        int32_t idTable;
        const char* json;
        bool ok;
    } const cases[] = {
        {"an element without id", kChangeTableSlides, R"([{"idUser":5,"name":"x"}])", false},
        {"a negative id", kChangeTableSlides, R"([{"id":-3,"idUser":5,"name":"x"}])", false},
        {"another user's element", kChangeTableSlides, R"([{"id":52,"idUser":6,"name":"x"}])", false},
        {"no owner", kChangeTableSlides, R"([{"id":52,"name":"x"}])", false},
        {"a stored row of another owner", kChangeTableSlides, R"([{"id":50,"idUser":5,"name":"x"}])", false},
        {"one id twice", kChangeTableSlides,
         R"([{"id":52,"idUser":5,"name":"x"},{"id":52,"idUser":5,"name":"y"}])", false},
        {"a table that is not downloaded", kChangeTablePlays, R"([{"id":53,"idUser":5}])", false},
        {"a failing insert rolls back the earlier ones", kChangeTableSlides,
         R"([{"id":54,"idUser":5,"name":"x"},{"id":55,"idUser":5,"idFolder":999,"name":"y"}])", false},
        {"an imported song without owner", kChangeTableSongs,
         R"([{"id":60,"title":"t","filename":"media-imports/t.mp3","idSlide":61,"slide":{"id":61,"name":"l"}}])",
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Taken per case because the accepted song case changes the tables; only failing cases are
        // compared.
        const std::string before = UserTables();
        EXPECT_EQ(Store(test.idTable, test.json), test.ok);
        if (!test.ok)
            EXPECT_EQ(UserTables(), before);
    }
    // The imported song was stored with no owner.
    EXPECT_EQ(QueryText("SELECT title FROM Songs WHERE id = 60 AND idUser IS NULL"), "t");
    SetSignedInUserId(0);
    // With no signed-in user, even an array the store would otherwise take is refused.
    EXPECT_FALSE(Store(kChangeTableSlides, R"([{"id":56,"name":"x"}])")); // nobody signed in
}

TEST_F(SyncStoreTest, ServicesAndArrangementsAreStoredWithTheirChildren)
{
    StoreSlide(70, "slide");
    // Arrangement 80 names the catalogue song 100 stored in SetUp.
    ASSERT_TRUE(Store(kChangeTableArrangements, R"([{"id":80,"idSong":100,"idUser":5,"name":"Mine",
        "sections":[]}])"));
    ASSERT_TRUE(Store(kChangeTableServices, R"([{"id":90,"idUser":5,"name":"Sunday","items":[
        {"id":91,"idSlide":70},{"id":92,"idArrangement":80}]}])"));
    // The items take the service's id and their position in the array as sequence (0, 1).
    EXPECT_EQ(QueryRows("SELECT id, idService, sequence, idSlide, idArrangement FROM ServiceItems ORDER BY id"),
              "91 90 0 70 NULL; 92 90 1 NULL 80");
    // A later download renames the service and drops an item; the arrangement is kept. An
    // item that claims another service stays in this one.
    ASSERT_TRUE(Sql("INSERT INTO Services(id, idUser, name) VALUES (95, 6, 'other user')"));
    // Item 92 claims service 95 and sequence 7 but is stored under 90 at position 0; item 91 is
    // missing and its row is removed.
    ASSERT_TRUE(Store(kChangeTableServices, R"([{"id":90,"idUser":5,"name":"Sunday evening","items":[
        {"id":92,"idService":95,"sequence":7,"idArrangement":80}]}])"));
    EXPECT_EQ(QueryRows("SELECT name FROM Services ORDER BY id"), "Sunday evening; other user");
    EXPECT_EQ(QueryRows("SELECT id, idService, sequence FROM ServiceItems"), "92 90 0");
    EXPECT_TRUE(Store(kChangeTableArrangements, "[]"));
    // An empty arrangement download keeps arrangement 80.
    EXPECT_EQ(QueryRows("SELECT id, name FROM Arrangements"), "80 Mine");
}

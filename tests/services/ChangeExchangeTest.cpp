// The change exchange between two devices of one user through a stand-in server: edits
// of every synchronised table replay on the other device, conflicts follow the rules
// (services: every later row in time order; slides and folders: only the newest row),
// and a reply that cannot be trusted changes nothing.
#include "data/ClsPlay.h"
#include "services/ClsLinearSong.h"
#include "services/ClsService.h"
#include "services/ClsSlide.h"
#include "services/ClsSlideFolder.h"

#include "SyncTestSupport.h"

#include <sqlite3.h>

namespace {

// A where clause selecting one row by id, used to load a single service or slide through its set.
ClsString IdIs(int64_t id)
{
    ClsString where;
    where.Format("id = %lld", static_cast<long long>(id));
    return where;
}

// Tests call Use before working as a device and Sync to exchange that device's change rows with
// the shared server, and log holds the sync messages checked below.
class ChangeExchangeTest : public TwoDeviceTest {
protected:
    // A folder saved with its change row, as the slides screen does it.
    static bool SaveFolder(ClsSlideFolder& folder)
    {
        // The folder write and its change row share one transaction, so a failure of either rolls
        // back both and never leaves a change row without its folder.
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        if (!database.BeginTransaction())
            return false;
        // Id 0 marks a folder not stored yet. Insert then gives it the id that the change row
        // reads afterwards.
        const bool inserting = folder.id == 0;
        ClsChange change;
        bool ok = inserting ? folder.Insert() : folder.Update();
        change.idTable = kChangeTableSlideFolders;
        change.idObject = folder.id;
        change.idUser = folder.idUser;
        change.change = inserting ? kChangeInserted : kChangeUpdated;
        // Record is skipped when the save has already failed.
        ok = ok && change.Record(folder);
        if (!ok) {
            database.RollbackTransaction();
            return false;
        }
        return database.CommitTransaction();
    }

    // Builds a service item from four ids, and each call below sets exactly one of them and leaves
    // the others 0.
    static ClsPointer<ClsServiceItem> Item(int64_t idSlide, int64_t idSong, int64_t idArrangement, int64_t idFolder)
    {
        ClsPointer<ClsServiceItem> item = ClsPointer<ClsServiceItem>::Make();
        item->idSlide = idSlide;
        item->idSong = idSong;
        item->idArrangement = idArrangement;
        item->idSlideFolder = idFolder;
        return item;
    }

    // A failed load fails the test. Callers also test the returned pointer as a boolean to see
    // whether the service exists.
    static ClsPointer<ClsService> LoadService(int64_t id)
    {
        ClsServiceSet set;
        EXPECT_TRUE(set.Load(IdIs(id)));
        return set.ObjectById(id);
    }
    static ClsPointer<ClsSlide> LoadSlide(int64_t id)
    {
        ClsSlideSet set;
        EXPECT_TRUE(set.Load(IdIs(id)));
        return set.ObjectById(id);
    }

    // A slide and a service that both devices hold, made on A.
    void MakeSharedSlideAndService()
    {
        Use(kDeviceA);
        slide.idUser = kUser;
        slide.name = "Welcome";
        slide.SetContent("Hello");
        ASSERT_TRUE(slide.SaveWithChange());
        service.idUser = kUser;
        service.name = "Sunday";
        service.items.Append(Item(slide.id, 0, 0, 0));
        ASSERT_TRUE(service.SaveWithChange());
        // Tick separates these rows in time from the edits the tests make next, which matters
        // because conflicts are settled by time order.
        Tick();
        ASSERT_TRUE(Sync(kDeviceA));
        ASSERT_TRUE(Sync(kDeviceB));
        // After A uploads and B receives, the service must be loadable.
        ASSERT_TRUE(LoadService(service.id));
        Tick();
    }

    // Kept as fields so tests can edit and resave the same objects after the setup.
    ClsSlide slide;
    ClsService service;
};

} // namespace

TEST_F(ChangeExchangeTest, EditsOfEveryTableReplayOnTheOtherDevice)
{
    Use(kDeviceA);
    ClsSlideFolder folder;
    folder.idUser = kUser;
    folder.name = "Songs";
    ASSERT_TRUE(SaveFolder(folder));
    ClsSlideFolder child;
    child.idUser = kUser;
    child.idParent = folder.id;
    child.name = "Evening";
    // The child folder is saved after its parent so it can refer to the parent's new id.
    ASSERT_TRUE(SaveFolder(child));
    ClsSlide notice;
    notice.idUser = kUser;
    notice.idFolder = child.id;
    notice.name = "Notice";
    notice.SetContent("Tea after the service");
    ASSERT_TRUE(notice.SaveWithChange());
    ClsLinearSong song;
    song.idUser = kUser;
    song.title = "Grace";
    song.filename = "media-imports/grace.mp3";
    song.duration = 180;
    song.slide = ClsPointer<ClsSlide>::Make();
    song.slide->idUser = kUser;
    song.slide->SetContent("Verse one\n\nChorus");
    ASSERT_TRUE(song.SaveWithChange());
    ClsArrangement arrangement;
    arrangement.idSong = 100;
    arrangement.idUser = kUser;
    arrangement.hasUser = true;
    arrangement.name = "Mine";
    arrangement.pitchChange = 2;
    ASSERT_TRUE(arrangement.SaveWithChange());
    ClsService sunday;
    sunday.idUser = kUser;
    sunday.name = "Sunday";
    sunday.items.Append(Item(notice.id, 0, 0, 0));
    sunday.items.Append(Item(0, song.id, 0, 0));
    sunday.items.Append(Item(0, 0, arrangement.id, 0));
    sunday.items.Append(Item(0, 0, 0, child.id));
    ASSERT_TRUE(sunday.SaveWithChange());
    ClsPlay play;
    play.idUser = kUser;
    play.idStructuredSong = 100;
    play.datetime = ClsDateTime::NowUtc();
    play.length = 200;
    ASSERT_TRUE(play.InsertWithChange());
    // Every table touched above has change rows, and the inner ORDER BY keeps the distinct table
    // ids sorted for the comparison.
    EXPECT_EQ(QueryText("SELECT group_concat(DISTINCT idTable) FROM (SELECT idTable FROM Changes ORDER BY idTable)"),
              "1,3,6,7,8,9");
    // Snapshot of A's user tables, to compare with B after the exchange.
    const std::string onA = UserTables();
    Tick();

    ASSERT_TRUE(Sync(kDeviceA));
    // After A's sync, every change row has an upload time and a nonzero frozen flag.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes WHERE uploaded IS NULL OR frozen = 0"), "0");
    ASSERT_TRUE(Sync(kDeviceB)) << log.Text();
    EXPECT_EQ(UserTables(), onA);
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes WHERE uploaded IS NULL"), "0");
    Tick();

    // Edits, a removed item and a deletion travel the same way.
    Use(kDeviceA);
    // A renamed copy of the slide saves as an update row for the same id.
    ClsSlide renamed = notice;
    renamed.name = "Notices";
    ASSERT_TRUE(renamed.SaveWithChange());
    folder.name = "All songs";
    ASSERT_TRUE(SaveFolder(folder));
    arrangement.pitchChange = -1;
    ASSERT_TRUE(arrangement.SaveWithChange());
    ClsPointer<ClsService> edited = LoadService(sunday.id);
    edited->name = "Sunday morning";
    ClsServiceItemList kept;
    // Drops only the folder item and keeps the slide, song and arrangement items.
    for (const ClsPointer<ClsServiceItem>& item : edited->items) {
        if (item->idSlideFolder == 0)
            kept.Append(item);
    }
    edited->items.Assign(kept);
    ASSERT_TRUE(edited->SaveWithChange());
    ASSERT_TRUE(song.DeleteWithChange());
    const std::string editedOnA = UserTables();
    EXPECT_NE(editedOnA, onA);
    Tick();

    ASSERT_TRUE(Sync(kDeviceA));
    ASSERT_TRUE(Sync(kDeviceB)) << log.Text();
    EXPECT_EQ(UserTables(), editedOnA);
    // The song's deletion replayed on B, leaving the table empty.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Songs"), "0");

    // Nothing new: a further exchange changes nothing on either side.
    ASSERT_TRUE(Sync(kDeviceA));
    EXPECT_EQ(UserTables(), editedOnA);
}

TEST_F(ChangeExchangeTest, ServicesReplayEveryLaterRowInTimeOrder)
{
    MakeSharedSlideAndService();

    // A's edit reaches the server first; B's later edit is still local when B syncs.
    Use(kDeviceA);
    service.name = "A's name";
    ASSERT_TRUE(service.SaveWithChange());
    ASSERT_TRUE(Sync(kDeviceA));
    Tick(5);
    Use(kDeviceB);
    // B edits its own copy 5 ticks after A's edit, which A has already uploaded.
    ClsPointer<ClsService> onB = LoadService(service.id);
    onB->name = "B's name";
    ASSERT_TRUE(onB->SaveWithChange());
    log.Clear();
    ASSERT_TRUE(Sync(kDeviceB));
    // The received row is applied first and B's own later row after it.
    const size_t received = log.Text().find("updated object " + std::to_string(service.id));
    ASSERT_NE(received, std::string::npos);
    // Searching again from just past the first match requires a second update message for the same
    // service.
    EXPECT_NE(log.Text().find("updated object " + std::to_string(service.id), received + 1), std::string::npos);
    EXPECT_STREQ(LoadService(service.id)->name.Text(), "B's name");
    ASSERT_TRUE(Sync(kDeviceA));
    // A then receives B's later row and ends with the same name.
    EXPECT_STREQ(LoadService(service.id)->name.Text(), "B's name");
    Tick(5);

    // Now the local row is the older one: the received row, applied last, wins.
    Use(kDeviceA);
    ClsPointer<ClsService> onA = LoadService(service.id);
    onA->name = "A's older edit";
    ASSERT_TRUE(onA->SaveWithChange());
    // A's edit stays local while B's newer edit is uploaded first, so A's sync holds an older
    // local row against a newer received one.
    Tick(5);
    Use(kDeviceB);
    onB = LoadService(service.id);
    onB->name = "B's newer edit";
    ASSERT_TRUE(onB->SaveWithChange());
    ASSERT_TRUE(Sync(kDeviceB));
    ASSERT_TRUE(Sync(kDeviceA));
    EXPECT_STREQ(LoadService(service.id)->name.Text(), "B's newer edit");
    // B now receives A's older row, and its own newer row still decides the name, so both devices
    // agree.
    ASSERT_TRUE(Sync(kDeviceB));
    EXPECT_STREQ(LoadService(service.id)->name.Text(), "B's newer edit");
}

TEST_F(ChangeExchangeTest, SlidesTakeOnlyTheirNewestRow)
{
    // A slide created and then edited on A reaches B as one insert with the edit.
    Use(kDeviceA);
    ClsSlide fresh;
    fresh.idUser = kUser;
    fresh.name = "First";
    ASSERT_TRUE(fresh.SaveWithChange());
    ASSERT_TRUE(Sync(kDeviceA));
    Tick();
    Use(kDeviceA);
    fresh.name = "Second";
    ASSERT_TRUE(fresh.SaveWithChange());
    ASSERT_TRUE(Sync(kDeviceA));
    log.Clear();
    ASSERT_TRUE(Sync(kDeviceB));
    const std::string id = std::to_string(fresh.id);
    // The trailing newline keeps an id from matching a longer one, such as 12 inside 123.
    EXPECT_EQ(log.Count("inserted object " + id + "\n"), 1u);
    EXPECT_EQ(log.Count("updated object " + id + "\n"), 0u);
    EXPECT_STREQ(LoadSlide(fresh.id)->name.Text(), "Second");
    Tick(5);

    // B's local edit is older than A's received one: B takes A's and A keeps its own.
    Use(kDeviceB);
    ClsPointer<ClsSlide> onB = LoadSlide(fresh.id);
    onB->name = "B's older";
    ASSERT_TRUE(onB->SaveWithChange());
    Tick(5);
    Use(kDeviceA);
    fresh.name = "A's newer";
    ASSERT_TRUE(fresh.SaveWithChange());
    ASSERT_TRUE(Sync(kDeviceA));
    // A uploads its newer row before B syncs, so B has an older local row against a newer received
    // one.
    ASSERT_TRUE(Sync(kDeviceB));
    EXPECT_STREQ(LoadSlide(fresh.id)->name.Text(), "A's newer");
    log.Clear();
    // A's sync now receives B's older row while its own newer row is local.
    ASSERT_TRUE(Sync(kDeviceA));
    EXPECT_STREQ(LoadSlide(fresh.id)->name.Text(), "A's newer");
    // Only A's own newest row is applied (and writes nothing); B's older row is skipped.
    const std::string newest =
        QueryText("SELECT id FROM Changes WHERE idObject = " + id + " ORDER BY datetime DESC, id DESC LIMIT 1");
    // Exactly one message names the object, so B's older row produced none.
    EXPECT_EQ(log.Count("object " + id + "\n"), 1u);
    EXPECT_TRUE(log.Contains("Change " + newest + " updated object " + id + "\n"));
}

TEST_F(ChangeExchangeTest, UntrustedRowsAreSkippedAndMissingDeletionsCountAsDone)
{
    MakeSharedSlideAndService();
    // object is the snapshot's JSON text and log the message expected, with an empty string for
    // the slide deletion, which expects no particular message.
    struct Case {
        const char* what;
        int32_t idTable;
        int64_t idObject;
        int64_t idUser;
        int32_t change;
        const char* object;
        const char* log;
    } const cases[] = {
        {"a deleted service this device never held", kChangeTableServices, 900, kUser, kChangeDeleted, "null",
         "no object 900 to delete"},
        {"a deleted slide this device never held", kChangeTableSlides, 901, kUser, kChangeDeleted, "null", ""},
        {"a snapshot naming another object", kChangeTableSlides, 902, kUser, kChangeInserted,
         R"({"id":903,"idUser":5,"name":"x"})", "refused for object 902"},
        {"a snapshot of another owner", kChangeTableServices, 904, kUser, kChangeInserted,
         R"({"id":904,"idUser":6,"name":"x","items":[]})", "refused for object 904"},
        {"a row of another user", kChangeTableSlides, 905, kOtherUser, kChangeInserted,
         R"({"id":905,"idUser":6,"name":"x"})", "refused for object 905"},
        {"another user's deletion of our service", kChangeTableServices, service.id, kOtherUser, kChangeDeleted,
         "null", "refused for object"},
    };
    // Each case puts one crafted row on the server with both timestamps set to now, so B receives
    // it as already uploaded.
    int64_t rowId = 5000;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ClsChange row;
        row.id = ++rowId;
        row.idTable = test.idTable;
        row.idObject = test.idObject;
        row.idUser = test.idUser;
        row.change = test.change;
        row.datetime = ClsDateTime::NowUtc();
        row.uploaded = ClsDateTime::NowUtc();
        // "null" gives the deletion rows an empty snapshot.
        row.object = ParseJson(test.object);
        server.Put(row);
        log.Clear();
        const std::string before = UserTables();
        ASSERT_TRUE(Sync(kDeviceB));
        EXPECT_TRUE(log.Contains(test.log)) << log.Text();
        // Whatever the crafted row claims, B's user tables stay exactly as they were.
        EXPECT_EQ(UserTables(), before);
        EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes WHERE id = " + std::to_string(row.id)), "1"); // stored in the log, so the sync position moves on
        Tick();
    }
    // Another user's deletion row did not remove the shared service.
    EXPECT_TRUE(LoadService(service.id));
}

TEST_F(ChangeExchangeTest, AReplyThatAltersASentRowChangesNothing)
{
    MakeSharedSlideAndService();
    Use(kDeviceA);
    slide.name = "Edited";
    ASSERT_TRUE(slide.SaveWithChange());
    const std::string rowId = QueryText("SELECT MAX(id) FROM Changes");
    ClsChangeList pending;
    ClsJson document;
    ASSERT_TRUE(pending.PrepareUpload(document));
    // A's single pending row goes into the upload document, and the test relies on that row
    // staying frozen.
    ASSERT_EQ(document.Size(), 1u);
    ClsString body;
    ClsJsonWriter writer;
    writer.Write(document, body);
    // The first exchange stores the row on the server. Its reply is dropped, so A never marks the
    // row uploaded.
    server.Exchange(body.Text(), "");
    // The server's copy of the sent row is given a different name from what A sent.
    server.Row(std::stoll(rowId)).object.MemberRef("name").SetString("Tampered");
    // A second exchange with nothing to send brings the altered row back in the reply.
    const std::string reply = server.Exchange("[]", "");

    const std::string tables = UserTables();
    const std::string changes = QueryRows("SELECT * FROM Changes ORDER BY id");
    // User tables, the change log and the stored sync position are captured so the failed Apply
    // can be shown to alter none of them.
    const std::string position = QueryText("SELECT value FROM Settings WHERE key = 'changeSyncSince.5'");
    EXPECT_FALSE(Apply(reply, ""));
    EXPECT_EQ(UserTables(), tables);
    EXPECT_EQ(QueryRows("SELECT * FROM Changes ORDER BY id"), changes);
    EXPECT_EQ(QueryText("SELECT frozen || ' ' || ifnull(uploaded, 'NULL') FROM Changes WHERE id = " + rowId),
              "1 NULL"); // still frozen, to be sent again
    EXPECT_EQ(QueryText("SELECT value FROM Settings WHERE key = 'changeSyncSince.5'"), position);
}

TEST_F(ChangeExchangeTest, MarkUploadedStoresUploadTimesOfSentRowsOnly)
{
    Use(kDeviceA);
    ClsSlide one;
    one.idUser = kUser;
    one.name = "One";
    ASSERT_TRUE(one.SaveWithChange());
    ClsChangeList pending;
    ClsJson document;
    ASSERT_TRUE(pending.PrepareUpload(document));
    ClsString body;
    ClsJsonWriter writer;
    writer.Write(document, body);
    // The reply carries A's own row back with the upload time the server gave it.
    const std::string reply = server.Exchange(body.Text(), "");

    ClsChangeList received;
    ASSERT_TRUE(received.ReadJsonText(reply.c_str()));
    ASSERT_EQ(received.Count(), 1u);
    struct Case {
        const char* what;
        int64_t idUser;
        bool uploaded;
    } const refused[] = {{"another user's row", kOtherUser, true}, {"no upload time", kUser, false}};
    for (const Case& test : refused) {
        SCOPED_TRACE(test.what);
        ClsChangeList bad;
        // The copy keeps the received list intact for the successful call after the loop.
        ClsPointer<ClsChange> row = ClsPointer<ClsChange>::Make(*received.Head()->value);
        row->idUser = test.idUser;
        if (!test.uploaded)
            row->uploaded.Clear();
        bad.Append(row);
        EXPECT_FALSE(bad.MarkUploaded());
        // A refused call marks no row at all, not even partly.
        EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes WHERE uploaded IS NOT NULL"), "0");
    }
    ASSERT_TRUE(received.MarkUploaded());
    // The stored upload time equals the one the server returned.
    EXPECT_EQ(QueryText("SELECT uploaded FROM Changes"), received.Head()->value->uploaded.ToText().Text());
    // The next upload sends nothing again.
    ClsChangeList next;
    ASSERT_TRUE(next.PrepareUpload(document));
    EXPECT_EQ(document.Size(), 0u);
    EXPECT_TRUE(document.IsArray());
    // With no signed-in user, both preparing an upload and marking rows uploaded must fail.
    SetSignedInUserId(0);
    ClsChangeList signedOut;
    EXPECT_FALSE(signedOut.PrepareUpload(document));
    EXPECT_FALSE(received.MarkUploaded());
}

TEST_F(ChangeExchangeTest, AMergeWhoseCommitFailsReportsFailure)
{
    MakeSharedSlideAndService();
    Use(kDeviceA);
    slide.name = "Edited on A";
    ASSERT_TRUE(slide.SaveWithChange());
    ASSERT_TRUE(Sync(kDeviceA));
    Use(kDeviceB);
    ClsChangeList pending;
    ClsJson document;
    ASSERT_TRUE(pending.PrepareUpload(document));
    // The exchange sends an empty array, so the reply carries A's edit and none of B's own rows.
    const std::string reply = server.Exchange("[]", "");
    ClsChangeList received;
    ASSERT_TRUE(received.ReadJsonText(reply.c_str()));
    ClsChangeList local;
    ASSERT_TRUE(local.Load(ClsSqlCondition(), ClsString()));
    // Count of B's change rows before the merge, used to show that a failed merge adds none.
    const uint64_t held = local.Count();

    // A reader on a second connection keeps the commit from getting its lock.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(folder.File("b.db").c_str(), &reader), SQLITE_OK);
    sqlite3_stmt* read = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT id FROM Changes", -1, &read, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
    // With a zero busy timeout the commit fails at once instead of waiting for the reader to
    // finish.
    sqlite3_busy_timeout(ClsDatabase::DefaultDatabase().Handle(), 0);

    log.Clear();
    // Merge replays the received row but cannot commit, so it must report failure.
    EXPECT_FALSE(local.Merge(received, kMergeInsert | kMergeUpdate));
    EXPECT_TRUE(log.Contains("updated object " + std::to_string(slide.id))) << log.Text(); // the replay ran
    EXPECT_TRUE(log.Contains("database is locked")) << log.Text();                        // the commit failed
    EXPECT_EQ(local.Count(), held);
    sqlite3_finalize(read);
    sqlite3_close(reader);
    // No transaction is left open, and the slide keeps its old name, so the replay was rolled
    // back.
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);
    EXPECT_STREQ(LoadSlide(slide.id)->name.Text(), "Welcome");
}

TEST_F(ChangeExchangeTest, BlankUpdatesFailAndRowsBeforeTheCutOffAreNotStored)
{
    MakeSharedSlideAndService();
    Use(kDeviceB);
    // The cut-off lies one second after the early row's 10:00:29 and thirty seconds before the
    // blank row's 10:01:00.
    ASSERT_TRUE(SettingsSet("changeCutoff", ClsPlistValue::FromString("2024-05-01 10:00:30")));

    // Dated before the cut-off: not stored, so not applied; the exchange goes on.
    ClsChange early;
    early.id = 7001;
    early.idTable = kChangeTableServices;
    early.idObject = service.id;
    early.idUser = kUser;
    early.change = kChangeUpdated;
    early.datetime = ClsDateTime::Parse("2024-05-01 10:00:29");
    early.uploaded = ClsDateTime::NowUtc();
    ClsPointer<ClsService> renamed = LoadService(service.id);
    renamed->name = "Too early";
    // The early row's snapshot is the service with its new name, written as JSON.
    ASSERT_TRUE(renamed->WriteJson(early.object));
    server.Put(early);
    ASSERT_TRUE(Sync(kDeviceB));
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes WHERE id = 7001"), "0");
    // The early row is missing from the log, and the service keeps its name.
    EXPECT_STREQ(LoadService(service.id)->name.Text(), "Sunday");

    // An update without a snapshot cannot be applied: the whole reply fails.
    ClsChange blank = early;
    blank.id = 7002;
    blank.datetime = ClsDateTime::Parse("2024-05-01 10:01:00");
    blank.uploaded = ClsDateTime::NowUtc();
    blank.object.SetNull();
    server.Put(blank);
    log.Clear();
    // The whole exchange fails, and the blank row is not stored.
    EXPECT_FALSE(Sync(kDeviceB));
    EXPECT_TRUE(log.Contains("Warning: change 7002 cannot update blank object " + std::to_string(service.id)));
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes WHERE id = 7002"), "0");
}

/*
 * Tests services and their items: numbering and merging items on insert and update, loading by the
 * signed-in user, JSON form, item-order comparison, and change rows whose referenced folders,
 * slides, songs and arrangements are recorded before the service. ServiceTest builds the items
 * table by running ClsServiceItem::UpgradeTable through every step, and adds an arrangement row 40
 * and a slide 30 for items to name. ServiceSaveTest adds a folder chain above slide 31.
 * ServiceReferencesTest runs the same save over the full schema. ServiceItemsSchemaTest checks the
 * rebuilding upgrade of the items table, including interruption and recovery.
 */
#include "services/ClsService.h"

#include "FullSchemaTestSupport.h"
#include "ServicesTestSupport.h"

#include "foundation/ClsJsonWriter.h"

namespace {

class ServiceTest : public SlideDatabaseTest {
protected:
    void SetUp() override
    {
        SlideDatabaseTest::SetUp();
        // Item rows with an idArrangement need a table to refer to, and row 40 is the one Item(0,
        // 40) names.
        ASSERT_TRUE(Sql("CREATE TABLE Arrangements (id INTEGER PRIMARY KEY)"));
        ASSERT_TRUE(Sql("INSERT INTO Arrangements(id) VALUES (40)"));
        // The stand-in table is in its first form; the item family's own steps bring it on.
        for (int32_t version = 1; version < 30; ++version)
            ASSERT_TRUE(ClsServiceItem::UpgradeTable(version, version + 1)) << version;
        // Slide 30 has no folder, so saving an item that names it records only the slide.
        ASSERT_TRUE(Sql("INSERT INTO Slides(id, idUser, idFolder, sequence, name, content, font, fontSize, lines, "
                        "background, colourFrom, colourTo) VALUES (30, 5, NULL, 0, 's', '', '', 100, 0, '', 0, 0)"));
    }

    static ClsPointer<ClsServiceItem> Item(int64_t idSlide, int64_t idArrangement = 0)
    {
        ClsPointer<ClsServiceItem> item = ClsPointer<ClsServiceItem>::Make();
        // Zero ids mean "none" and are stored as NULL.
        item->idSlide = idSlide;
        item->idArrangement = idArrangement;
        return item;
    }

    static std::string ItemRows()
    {
        // The first column is 1 when the item belongs to the newest service, so the expectations
        // do not depend on the service's actual id.
        return QueryRows("SELECT idService = (SELECT MAX(id) FROM Services), sequence, idSlide, idArrangement FROM "
                         "ServiceItems ORDER BY sequence");
    }

    static std::string JsonText(const ClsJson& json)
    {
        ClsString text;
        ClsJsonWriter writer;
        writer.Write(json, text);
        return text.Text();
    }
};

TEST_F(ServiceTest, InsertNumbersItemsAndUpdateMergesThem)
{
    ClsService service;
    service.idUser = kUser;
    service.name = "Sunday";
    service.items.Append(Item(30));
    service.items.Append(Item(0));
    service.items.Append(Item(0, 40));
    ASSERT_TRUE(service.Insert());
    EXPECT_NE(service.id, 0);
    // Insert numbers the items 0, 1 and 2 in list order and writes zero ids as NULL.
    EXPECT_EQ(ItemRows(), "1 0 30 NULL; 1 1 NULL NULL; 1 2 NULL 40");
    for (const ClsPointer<ClsServiceItem>& item : service.items) {
        EXPECT_NE(item->id, 0);
        EXPECT_EQ(item->idService, service.id);
    }

    // Drop the first item, add a new one at the end, keep the others unchanged.
    ClsService edited;
    ClsServiceItemList kept;
    bool first = true;
    for (const ClsPointer<ClsServiceItem>& item : service.items) {
        if (!first)
            kept.Append(item);
        first = false;
    }
    edited.id = service.id;
    edited.idUser = kUser;
    edited.name = "Sunday evening";
    // The kept items keep their ids, so Update must match them to stored rows, delete the first
    // row, and insert the new item.
    edited.items.Assign(kept);
    edited.items.Append(Item(30));
    int32_t sequence = 0;
    for (const ClsPointer<ClsServiceItem>& item : edited.items) {
        item->idService = edited.id;
        item->sequence = sequence++;
    }
    ASSERT_TRUE(edited.Update());
    EXPECT_EQ(QueryText("SELECT name FROM Services"), "Sunday evening");
    EXPECT_EQ(ItemRows(), "1 0 NULL NULL; 1 1 NULL 40; 1 2 30 NULL");
    // Three rows remain, so the dropped item's row was deleted rather than left behind.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM ServiceItems"), "3");

    // Removing deletes the items first, so the foreign key never sees a missing service.
    ASSERT_TRUE(Sql("PRAGMA foreign_keys = ON"));
    // With foreign keys on, Remove must delete the items before the service.
    ASSERT_TRUE(edited.Remove());
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM ServiceItems"), "0");
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Services"), "0");
}

TEST_F(ServiceTest, UnchangedItemIsNotWritten)
{
    ClsService service;
    service.idUser = kUser;
    service.items.Append(Item(30));
    ASSERT_TRUE(service.Insert());
    ASSERT_TRUE(Sql("CREATE TABLE Writes (n INTEGER)"));
    ASSERT_TRUE(Sql("CREATE TRIGGER CountWrites AFTER UPDATE ON ServiceItems BEGIN INSERT INTO Writes VALUES (1); END"));
    // The trigger counts real updates of item rows; an Update with nothing changed must write
    // none.
    ASSERT_TRUE(service.Update());
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Writes"), "0");
    service.items.begin()->Get()->idSlide = 0;
    ASSERT_TRUE(service.Update());
    // Changing one field writes exactly that one item.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Writes"), "1");
}

TEST_F(ServiceTest, LoadsFollowTheSignedInUser)
{
    ASSERT_TRUE(Sql("INSERT INTO Services(id, idUser, name) VALUES (1, 5, 'b'), (2, NULL, 'none'), (3, 5, 'a'), "
                    "(4, 6, 'other')"));
    ASSERT_TRUE(Sql("INSERT INTO ServiceItems(id, idService, sequence) VALUES (11, 1, 1), (10, 1, 0), (12, 3, 0), "
                    "(13, 2, 0)"));
    ClsServiceSet set;
    ASSERT_TRUE(set.Load(""));
    // Only services 1 and 3 belong to user 5; the unowned and the foreign service are left out.
    EXPECT_EQ(set.Count(), 2u);
    ClsPointer<ClsService>* one = set.Find(1);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ((*one)->items.Count(), 2u);
    // Items come back in sequence order, so item 10, with sequence 0, is first although it was
    // inserted after 11.
    EXPECT_EQ((*one)->items.begin()->Get()->id, 10);

    ClsServiceList list;
    ASSERT_TRUE(list.Load("", "name"));
    ASSERT_EQ(list.Count(), 2u);
    // Ordering by name puts 'a', service 3, before 'b'.
    EXPECT_EQ(list.begin()->Get()->name.Text(), std::string("a"));

    SetSignedInUserId(0);
    ClsServiceSet none;
    // With nobody signed in the set loads nothing, while the list below gives only the unowned
    // service with its item.
    ASSERT_TRUE(none.Load(""));
    EXPECT_EQ(none.Count(), 0u);
    ClsServiceList unowned;
    ASSERT_TRUE(unowned.Load("", ""));
    ASSERT_EQ(unowned.Count(), 1u);
    EXPECT_EQ(unowned.begin()->Get()->id, 2);
    EXPECT_EQ(unowned.begin()->Get()->items.Count(), 1u);

}

TEST_F(ServiceTest, ItemsWhoseServiceIsNotLoadedAreLoggedAndDropped)
{
    ASSERT_TRUE(Sql("INSERT INTO Services(id, idUser, name) VALUES (1, 5, 'b')"));
    ASSERT_TRUE(Sql("INSERT INTO ServiceItems(id, idService, sequence) VALUES (10, 1, 0), (11, 1, 1)"));
    // The condition names an item column: the service query fails on it, while in the
    // items' subquery it refers to the item rows, so every item arrives without its service.
    ClsServiceSet set;
    EXPECT_TRUE(set.Load("idService = 1"));
    EXPECT_EQ(set.Count(), 0u);
    // Each orphaned item is logged once, by its id.
    EXPECT_EQ(log.Count("Error: Orphaned serviceItem 10\n"), 1u);
    EXPECT_EQ(log.Count("Error: Orphaned serviceItem 11\n"), 1u);
    log.Clear();
    ClsServiceList list;
    EXPECT_TRUE(list.Load("idService = 1", ""));
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(log.Count("Error: Orphaned serviceItem "), 2u);
    // Dropping orphans only affects the loaded objects; the rows are not deleted.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM ServiceItems"), "2"); // left in the table
}

TEST_F(ServiceTest, JsonRoundTripAndItemsKinds)
{
    ClsService service;
    service.name = "Pause";
    service.items.Append(Item(0));
    ClsJson json;
    ASSERT_TRUE(service.WriteJson(json));
    // A zero idUser is written as JSON null.
    EXPECT_TRUE(json.Get("idUser").IsNull());
    EXPECT_EQ(JsonText(json.Get("name")), "\"Pause\"");
    const ClsJson& item = json.Get("items").Element(0);
    for (const char* key : {"id", "idService", "idSong", "idArrangement", "idSlide", "idSlideFolder"})
        EXPECT_TRUE(item.Get(key).IsNull()) << key;
    EXPECT_EQ(JsonText(item.Get("sequence")), "0");

    ClsService read;
    ASSERT_TRUE(read.ReadJson(ParseJson("{\"id\":\"7\",\"idUser\":5,\"name\":\"n\",\"items\":[{\"id\":3,\"sequence\":"
                                        "2,\"idSlide\":30},{\"id\":4}]}")));
    // An id given as a JSON string still reads as the number 7.
    EXPECT_EQ(read.id, 7);
    ASSERT_EQ(read.items.Count(), 2u);
    EXPECT_EQ(read.items.begin()->Get()->idSlide, 30);
    // An items member that is not an array leaves the earlier items in place.
    ASSERT_TRUE(read.ReadJson(ParseJson("{\"id\":7,\"items\":\"x\"}")));
    EXPECT_EQ(read.items.Count(), 2u);
    ASSERT_TRUE(read.ReadJson(ParseJson("{\"id\":7}")));
    // A missing items member clears the list.
    EXPECT_EQ(read.items.Count(), 0u);
}

TEST_F(ServiceTest, DiffersOnItemOrder)
{
    ClsService a;
    a.items.Append(Item(30));
    a.items.Append(Item(0, 40));
    ClsService b;
    b.items.Append(Item(0, 40));
    b.items.Append(Item(30));
    // The same items in another order count as a difference.
    EXPECT_TRUE(ClsService::Differs(a, b));
    ClsService c;
    c.items.Append(Item(30));
    c.items.Append(Item(0, 40));
    EXPECT_FALSE(ClsService::Differs(a, c));
}

// Folder 20 (top) holds folder 21, which holds slide 31; all owned by the signed-in user.
class ServiceSaveTest : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        // Folder 21 sits inside folder 20, so saving slide 31 has to record both folders, outer
        // first.
        ASSERT_TRUE(Sql("INSERT INTO SlideFolders(id, idUser, idParent, name, loop) VALUES (20, 5, NULL, 'top', 0), "
                        "(21, 5, 20, 'inner', 0)"));
        ASSERT_TRUE(Sql("INSERT INTO Slides(id, idUser, idFolder, sequence, name, content, font, fontSize, lines, "
                        "background, colourFrom, colourTo) VALUES (31, 5, 21, 0, 't', 'x', '', 100, 0, '', 0, 0)"));
    }
    static std::string Entries()
    {
        return QueryRows("SELECT idTable, idObject, change FROM Changes ORDER BY datetime, id");
    }
};

TEST_F(ServiceSaveTest, OwnedServiceRecordsReferencesFirstAndContinuesItsEntry)
{
    ClsService service;
    service.idUser = kUser;
    service.name = "Sunday";
    service.items.Append(Item(31));
    ASSERT_TRUE(service.SaveWithChange());
    const std::string id = std::to_string(service.id);
    // References are recorded in order from the outermost folder to the slide, and only then the
    // service.
    EXPECT_EQ(Entries(), "8 20 1; 8 21 1; 6 31 1; 7 " + id + " 1");
    const std::string entry = QueryText("SELECT id FROM Changes WHERE idTable = 7");

    Tick();
    service.name = "Sunday evening";
    ASSERT_TRUE(service.SaveWithChange());
    EXPECT_EQ(Entries(), "8 20 1; 8 21 1; 6 31 1; 7 " + id + " 1");
    // The second save continues the same open entry: same row id, same count, new name in the
    // object.
    EXPECT_EQ(QueryText("SELECT id FROM Changes WHERE idTable = 7"), entry);
    EXPECT_NE(QueryText("SELECT object FROM Changes WHERE idTable = 7").find("Sunday evening"), std::string::npos);

    ASSERT_TRUE(Sql("UPDATE Changes SET uploaded = '2024-05-01 10:00:30'"));
    Tick();
    service.name = "Later";
    // After the rows are marked uploaded, the next save opens a new row of kind 0 instead of
    // rewriting the uploaded one.
    ASSERT_TRUE(service.SaveWithChange());
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes WHERE idTable = 7 AND change = 0"), "1");
}

TEST_F(ServiceSaveTest, ChangeRowWithoutSnapshotTakesTheStoredService)
{
    // Registering the source lets a change row with a null object take its snapshot from the
    // stored service when the list loads.
    ClsService::RegisterSnapshotSource();
    ClsService service;
    service.idUser = kUser;
    service.name = "Sunday";
    service.items.Append(Item(31));
    ASSERT_TRUE(service.SaveWithChange());
    ASSERT_TRUE(Sql("UPDATE Changes SET object = NULL WHERE idTable = 7"));
    ClsChangeList list;
    ASSERT_TRUE(list.Load("idTable = 7", ""));
    ASSERT_EQ(list.Count(), 1u);
    const ClsJson& snapshot = (*list.At(0))->object;
    EXPECT_STREQ(snapshot.Get("name").StringValue().Text(), "Sunday");
    EXPECT_EQ(snapshot.Get("items").Size(), 1u);
    // The source is cleared again so later tests load change rows without it.
    ClsChange::SetSnapshotSource(kChangeTableServices, nullptr);
}

TEST_F(ServiceSaveTest, ForeignAndUnownedServices)
{
    ClsService foreign;
    foreign.idUser = kOtherUser;
    foreign.items.Append(Item(31));
    // A service of another user is refused and nothing is written.
    EXPECT_FALSE(foreign.SaveWithChange());
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Services"), "0");

    ClsService unowned;
    unowned.items.Append(Item(31));
    ASSERT_TRUE(unowned.SaveWithChange());
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Services"), "1");
    // An unowned service is stored without any change rows, including those for its referenced
    // slide and folders.
    EXPECT_EQ(Entries(), "");
}

TEST_F(ServiceSaveTest, FailedSaveTakesEverythingBack)
{
    // With folders 20 and 21 each parent of the other, recording the folder chain fails, and with
    // it the whole save.
    ASSERT_TRUE(Sql("UPDATE SlideFolders SET idParent = 21 WHERE id = 20")); // a cycle
    ClsService service;
    service.idUser = kUser;
    ClsPointer<ClsServiceItem> item = Item(31);
    item->sequence = 9;
    item->idService = 77;
    service.items.Append(item);
    EXPECT_FALSE(service.SaveWithChange());
    EXPECT_EQ(service.id, 0);
    EXPECT_EQ(item->id, 0);
    // The failed save restores the item's sequence and idService to the values it had before the
    // save renumbered them.
    EXPECT_EQ(item->sequence, 9);
    EXPECT_EQ(item->idService, 77);
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Services"), "0");
    EXPECT_EQ(Entries(), "");

    ASSERT_TRUE(Sql("UPDATE SlideFolders SET idParent = NULL WHERE id = 20"));
    item->idSlide = 999; // a slide that does not exist
    EXPECT_FALSE(service.SaveWithChange());
    // A missing slide also fails the save before any row is left behind.
    EXPECT_EQ(Entries(), "");
}

// The same save over the real song, arrangement and service tables, with an imported
// song and arrangements among the items.
class ServiceReferencesTest : public FullSchemaTest {
protected:
    void SetUp() override
    {
        FullSchemaTest::SetUp();
        StoreUserContent();
        // Folder 21's parent, folder 20, is expected to come from StoreUserContent, since its
        // entry appears in the expected rows below.
        ASSERT_TRUE(Sql("INSERT INTO SlideFolders(id, idUser, idParent, name, loop) VALUES (21, 5, 20, 'inner', 0)"));
        ASSERT_TRUE(InsertSlide(34, kUser, 21, 0, "x", ""));
        ASSERT_TRUE(Sql("INSERT INTO Arrangements(id, idSong, idUser, name, background, colourFrom, colourTo, "
                        "capoPosition, pitchChange, tempoChange) VALUES (310, 100, NULL, 'Library', '', 0, 0, 0, 0, "
                        "0)"));
        service.idUser = kUser;
        service.name = "Sunday";
        for (int64_t idArrangement : {int64_t{0}, int64_t{0}, int64_t{300}, int64_t{310}}) {
            ClsPointer<ClsServiceItem> item = ClsPointer<ClsServiceItem>::Make();
            item->idArrangement = idArrangement;
            service.items.Append(item);
        }
        // The first item names slide 34 and the second names song 40; the last two name
        // arrangements 300 and 310.
        service.items.Head()->value->idSlide = 34;
        service.items.Head()->next->value->idSong = 40;
    }
    static std::string Entries()
    {
        return QueryRows("SELECT idTable, idObject, change FROM Changes ORDER BY datetime, id");
    }

    ClsService service;
};

TEST_F(ServiceReferencesTest, SaveRecordsFoldersSlidesSongsAndArrangementsBeforeTheService)
{
    ASSERT_TRUE(service.SaveWithChange());
    // The stored song is saved once to get its entry, so that entry records an update;
    // the library arrangement 310 has no owner and needs no entry.
    EXPECT_EQ(Entries(), "8 20 1; 8 21 1; 6 34 1; 9 40 0; 3 300 1; 7 " + std::to_string(service.id) + " 1");
    // Only the two arrangement items keep a non-null idArrangement.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM ServiceItems WHERE idArrangement IS NOT NULL"), "2");

    // Objects that have their entries get no second one.
    Tick();
    ASSERT_TRUE(Sql("UPDATE Changes SET uploaded = '2024-05-01 10:00:00'"));
    service.name = "Sunday evening";
    ASSERT_TRUE(service.SaveWithChange());
    // Seven rows: the six from the first save plus one new service row, since every referenced
    // object already had its entry.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes"), "7");
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Changes WHERE idTable = 7 AND change = 0"), "1");
}

TEST_F(ServiceReferencesTest, AnotherUsersArrangementFailsTheWholeSave)
{
    ASSERT_TRUE(Sql("UPDATE Arrangements SET idUser = 6 WHERE id = 300"));
    // One foreign arrangement fails the save as a whole: no service id, no rows and no change
    // entries.
    EXPECT_FALSE(service.SaveWithChange());
    EXPECT_EQ(service.id, 0);
    EXPECT_EQ(Entries(), "");
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM Services"), "0");
}

class ServiceItemsSchemaTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The database file lives in the test's temporary folder, so each test starts from an
        // empty database.
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(folder.File("client.db").c_str(), 30000));
        ASSERT_TRUE(ClsServiceItem::UpgradeTable(0, 1));
        ASSERT_TRUE(ClsServiceItem::UpgradeTable(1, 2));
        // The referenced tables belong to other families and are not made here.
        ASSERT_TRUE(Sql("PRAGMA foreign_keys = OFF"));
        ASSERT_TRUE(Sql("INSERT INTO ServiceItems(id, idService, sequence, idSong, idSlide) VALUES (1, 2, 0, 3, NULL), "
                        "(4, 2, 1, NULL, 5)"));
    }
    void TearDown() override
    {
        // The interruption hook is cleared on every exit, so a failing test cannot leave it set
        // for the next one.
        ClsServiceItem::SetUpgradeInterruption(nullptr);
        ClsDatabase::CloseDefault();
    }
    static void UpgradeToCurrent()
    {
        for (int32_t version = 2; version < 30; ++version)
            ASSERT_TRUE(ClsServiceItem::UpgradeTable(version, version + 1)) << version;
        // Both rows must survive every step with their values, and the columns added later must be
        // NULL.
        EXPECT_EQ(QueryRows("SELECT id, idService, sequence, idSong, idSlide, idSlideFolder, idArrangement FROM "
                            "ServiceItems ORDER BY id"),
                  "1 2 0 3 NULL NULL NULL; 4 2 1 NULL 5 NULL NULL");
        // A finished upgrade leaves no temporary table behind.
        EXPECT_EQ(QueryText("SELECT COUNT(*) FROM sqlite_master WHERE name = 'TempServiceItems'"), "0");
    }

    TempFolder folder;
    LogCapture log{folder};
};

TEST_F(ServiceItemsSchemaTest, RebuildKeepsEveryRow)
{
    ASSERT_TRUE(Sql("PRAGMA foreign_keys = ON"));
    UpgradeToCurrent();
    // The rebuild must turn foreign keys back on if they were on before.
    EXPECT_EQ(QueryText("PRAGMA foreign_keys"), "1");
}

TEST_F(ServiceItemsSchemaTest, InterruptedRebuildLeavesTheTableAndRunsAgain)
{
    // The hook returns false, so the rebuild stops and UpgradeTable(2, 3) fails.
    ClsServiceItem::SetUpgradeInterruption([](int32_t) { return false; });
    EXPECT_FALSE(ClsServiceItem::UpgradeTable(2, 3));
    ClsServiceItem::SetUpgradeInterruption(nullptr);
    // The stopped rebuild leaves the original table with both rows, so the steps can run again
    // from version 2.
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM ServiceItems"), "2");
    UpgradeToCurrent();
}

TEST_F(ServiceItemsSchemaTest, LeftoverTemporaryTableIsRecoveredNotDropped)
{
    // An older run stopped after its rename: every row sits in the temporary table.
    ASSERT_TRUE(Sql("ALTER TABLE ServiceItems RENAME TO TempServiceItems"));
    // The steps must take the rows back from the temporary table, rather than create an empty
    // table and drop the old one.
    UpgradeToCurrent();
    EXPECT_TRUE(log.Contains("Recovering the service items of an interrupted upgrade"));
}

TEST_F(ServiceItemsSchemaTest, FailedStepIsLoggedWithItsVersions)
{
    // Step 0 to 1 creates the table, so running it again fails and logs both versions.
    EXPECT_FALSE(ClsServiceItem::UpgradeTable(0, 1)); // the table exists already
    EXPECT_TRUE(log.Contains("Failed to upgrade service items from 0 to 1"));
    // The first run creates the services table; the repeat fails and logs its own message.
    ASSERT_TRUE(ClsService::UpgradeTable(0, 1));
    EXPECT_FALSE(ClsService::UpgradeTable(0, 1));
    EXPECT_TRUE(log.Contains("Failed to upgrade services from 0 to 1"));
}

} // namespace

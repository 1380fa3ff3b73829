/*
 * Tests ClsChange and ClsChangeList, the change log stored in table Changes. Covered are recording
 * object snapshots, merging into open rows, the cut-off date, server updates to a sent row, the
 * JSON form, loading rows filtered by signed-in user or request parameters, filling missing
 * snapshots from per-table sources, and the table's upgrade steps. The fixture opens a file with
 * client id 7, creates Users and Items, and runs the Changes steps 12 to 19. It installs a fixed
 * clock and signed-in user 5, globals that TearDown resets together with the Plays snapshot
 * source.
 */
#include "data/ClsChange.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/SettingsStore.h"
#include "data/SignedInUser.h"
#include "foundation/ClsJsonParser.h"

#include "DataTestSupport.h"
#include "ItemTable.h"

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int64_t kUser = 5;
constexpr int64_t kOtherUser = 6;
// The client id 7 occupies the high 32 bits: 7·2^32 + 1 = 30064771073 is the id of the first row
// recorded after SetClientId(7).
constexpr int64_t kFirstId = (int64_t{7} << 32) + 1;

time_t g_now = 0;
// Installed as the calendar time source, so every recorded datetime is whatever SetNow last chose.
time_t TestClock()
{
    return g_now;
}

// Sets the clock to a UTC date-time text.
void SetNow(const char* text)
{
    ClsDateTime when = ClsDateTime::Parse(text);
    // OLE dates count days from 1899-12-30, and 25569 of them reach 1970-01-01, so this converts
    // days to Unix seconds; the +0.5 rounds to the nearest second.
    g_now = static_cast<time_t>((when.ToOleDate() - 25569.0) * 86400.0 + 0.5);
}

// One stored row as "id kind table object user datetime uploaded frozen | snapshot".
std::string StoredRow(int64_t id)
{
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    if (!query.Prepare("SELECT change, idTable, idObject, idUser, datetime, uploaded, frozen, object FROM Changes "
                       "WHERE id = ?")
        || !query.BindId(0, id) || !query.Next())
        return "<none>";
    std::string row;
    for (int column = 0; column < 8; ++column) {
        ClsString text;
        query.GetText(column, text);
        if (column == 7)
            row += "| ";
        row += query.IsNull(column) ? "NULL" : text.Text();
        if (column < 7)
            row += " ";
    }
    query.Finalize();
    return row;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

int64_t RowCount()
{
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    // -1 when the count cannot be read.
    int64_t count = -1;
    if (query.Prepare("SELECT COUNT(*) FROM Changes") && query.Next())
        query.GetInt64(0, count);
    return count;
}

bool Sql(const char* sql)
{
    return ClsDatabase::DefaultDatabase().Execute(sql);
}

ClsJson ParseJson(const char* text)
{
    ClsJson json;
    ClsString error;
    ClsJsonParser parser;
    // A parse failure is reported as a test failure, but whatever json holds is still returned.
    EXPECT_TRUE(parser.Parse(text, json, error)) << error.Text();
    return json;
}

// Snapshot source of the tests: items stand in for plays (table code 1).
int g_sourceCalls = 0;
std::string g_sourceIds;
// Counts calls and records each requested id, so tests can check that missing snapshots are
// fetched in one batch with each id once.
bool ItemSnapshots(const ClsList<int64_t>& ids, ClsMap<int64_t, ClsPointer<ClsDataObjectBase>>& objects)
{
    ++g_sourceCalls;
    for (int64_t id : ids)
        g_sourceIds += std::to_string(id) + " ";
    return LoadSnapshotObjects<ClsItemSet>(ids, objects);
}
bool FailingSnapshots(const ClsList<int64_t>&, ClsMap<int64_t, ClsPointer<ClsDataObjectBase>>&)
{
    return false;
}

class ChangeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        ASSERT_TRUE(database.Open(folder.File("client.db").c_str(), 30000));
        // Client id 7 puts recorded ids in the kFirstId range.
        database.SetClientId(7);
        ASSERT_TRUE(Sql("CREATE TABLE Users (id INTEGER PRIMARY KEY)"));
        ASSERT_TRUE(Sql("INSERT INTO Users(id) VALUES (5), (6)"));
        SettingsRelease(); // the store loads from this test's file
        ASSERT_TRUE(Sql(kCreateItems));
        ASSERT_TRUE(Sql("INSERT INTO Items(id, name) VALUES (1, 'one'), (2, 'two'), (3, 'three')"));
        // UpgradeTable acts only on single steps, so the steps are taken one at a time.
        for (int32_t version = 12; version < 19; ++version)
            ASSERT_TRUE(ClsChange::UpgradeTable(version, version + 1));
        SetCalendarTimeSource(TestClock);
        SetNow("2024-05-01 10:00:00");
        SetSignedInUserId(kUser);
        // Drops log lines written during setup.
        log.Clear();
    }
    void TearDown() override
    {
        SetCalendarTimeSource(nullptr);
        SetSignedInUserId(0);
        ClsChange::SetSnapshotSource(kChangeTablePlays, nullptr);
        SettingsRelease();
        ClsDatabase::CloseDefault();
    }

    // An edit of item n by the user, as an editor records it.
    ClsChange Edit(int32_t kind, int64_t idObject = 1, int64_t idUser = kUser)
    {
        ClsChange change;
        change.idTable = kChangeTablePlays;
        change.idObject = idObject;
        change.idUser = idUser;
        change.change = kind;
        return change;
    }

    ClsItem Item(int64_t id, const char* name)
    {
        ClsItem item;
        item.id = id;
        item.name = name;
        return item;
    }

    TempFolder folder;
    LogCapture log{folder};
};

TEST_F(ChangeTest, TableCodesAreThoseOfTheSixTables)
{
    std::string accepted;
    // Only the six codes from -2 to 40 are accepted.
    for (int32_t code = -2; code <= 40; ++code) {
        if (IsChangeTableCode(code))
            accepted += std::to_string(code) + " ";
    }
    EXPECT_EQ(accepted, "1 3 6 7 8 9 ");
    EXPECT_EQ(kChangeTablePlays, 1);
    EXPECT_EQ(kChangeTableArrangements, 3);
    EXPECT_EQ(kChangeTableSlides, 6);
    EXPECT_EQ(kChangeTableServices, 7);
    EXPECT_EQ(kChangeTableSlideFolders, 8);
    EXPECT_EQ(kChangeTableSongs, 9);
}

TEST_F(ChangeTest, RecordWritesKindsAndRefusesWhatItCannotRecord)
{
    ClsItem item = Item(1, "one");

    ClsChange inserted = Edit(kChangeInserted);
    ASSERT_TRUE(inserted.Record(item));
    EXPECT_EQ(inserted.id, kFirstId);
    // Kind 1, table 1, object 1, user 5, the clock's time, no upload time, not frozen, then the
    // snapshot.
    EXPECT_EQ(StoredRow(kFirstId),
              "1 1 1 5 2024-05-01 10:00:00 NULL 0 | "
                  + std::string(inserted.object.ToText().Text()));
    EXPECT_STREQ(inserted.object.Get("name").ToText().Text(), "one");

    ClsChange updated = Edit(kChangeUpdated, 2);
    ClsItem two = Item(2, "two");
    ASSERT_TRUE(updated.Record(two));
    // Ids are consecutive within the client's range.
    EXPECT_EQ(updated.id, kFirstId + 1);
    EXPECT_TRUE(StartsWith(StoredRow(updated.id), "0 1 2 5 "));

    // A deletion stores the text "null".
    ClsChange deleted = Edit(kChangeDeleted, 3);
    ASSERT_TRUE(deleted.Record(Item(3, "three")));
    EXPECT_EQ(StoredRow(deleted.id), "-1 1 3 5 2024-05-01 10:00:00 NULL 0 | null");
    EXPECT_TRUE(deleted.object.IsNull());
    EXPECT_EQ(RowCount(), 3);

    // Nobody owns it: nothing to record, and that is no failure.
    ClsChange unowned = Edit(kChangeUpdated, 1, 0);
    // With user 0 Record succeeds, writes nothing and leaves the id at 0.
    EXPECT_TRUE(unowned.Record(item));
    EXPECT_EQ(unowned.id, 0);

    // Table codes outside the six, a missing object id, a snapshot that cannot be made.
    for (int32_t code : {0, 2, 4, 5, 10}) {
        ClsChange change = Edit(kChangeUpdated);
        change.idTable = code;
        EXPECT_FALSE(change.Record(item)) << code;
    }
    ClsChange noObject = Edit(kChangeUpdated, 0);
    EXPECT_FALSE(noObject.Record(item));
    ClsItem broken = item;
    // failJson makes the item's snapshot fail, so Record refuses it.
    broken.failJson = true;
    ClsChange noSnapshot = Edit(kChangeUpdated);
    EXPECT_FALSE(noSnapshot.Record(broken));
    // None of the refused records wrote a row.
    EXPECT_EQ(RowCount(), 3);
}

// How a reused row is treated: open rows are rewritten in place, every other one starts
// a new row of kind 0 (an edit), and the old row stays as it was.
TEST_F(ChangeTest, RecordMergesIntoAnOpenRowOnly)
{
    const struct {
        const char* state; // the reused row, made by "SQL" after it was recorded
        const char* sql;
        bool newRow;
    } cases[] = {
        {"open", nullptr, false},
        {"frozen", "UPDATE Changes SET frozen = 1", true},
        {"uploaded", "UPDATE Changes SET uploaded = '2024-05-01 10:30:00'", true},
        {"discarded", "UPDATE Changes SET discarded = 1", true},
        {"missing", "DELETE FROM Changes", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.state);
        // Each case starts from an empty log and the same clock.
        ASSERT_TRUE(Sql("DELETE FROM Changes"));
        SetNow("2024-05-01 10:00:00");
        ClsChange editor = Edit(kChangeInserted);
        ASSERT_TRUE(editor.Record(Item(1, "one")));
        const int64_t firstId = editor.id;
        if (test.sql) {
            ASSERT_TRUE(Sql(test.sql));
        }
        const std::string before = StoredRow(firstId);

        SetNow("2024-05-01 11:00:00");
        // Copying the row carries its id, so Record looks up the stored row.
        ClsChange again = editor; // the editor passes a copy of its row
        ASSERT_TRUE(again.Record(Item(1, "one, edited")));
        EXPECT_STREQ(again.object.Get("name").ToText().Text(), "one, edited");
        EXPECT_STREQ(again.datetime.ToText().Text(), "2024-05-01 11:00:00");
        // When a new row is started, it is an edit (kind 0) with no upload time, and the old row
        // is byte-for-byte unchanged.
        if (test.newRow) {
            EXPECT_NE(again.id, firstId);
            EXPECT_EQ(again.change, kChangeUpdated);
            EXPECT_TRUE(again.uploaded.IsNull());
            EXPECT_EQ(StoredRow(firstId), before);
            EXPECT_TRUE(StartsWith(StoredRow(again.id), "0 1 1 5 2024-05-01 11:00:00 NULL 0 | {"));
        } else {
            EXPECT_EQ(again.id, firstId);
            EXPECT_EQ(again.change, kChangeInserted); // an insert stays an insert
            EXPECT_EQ(RowCount(), 1);
            EXPECT_TRUE(StartsWith(StoredRow(firstId), "1 1 1 5 2024-05-01 11:00:00 NULL 0 | {"));
        }
        // Whichever row took the edit now holds the new name.
        EXPECT_NE(StoredRow(again.id).find("one, edited"), std::string::npos);
    }
}

TEST_F(ChangeTest, RecordWritesNothingForAnUnchangedSnapshotAndFailsForAnotherObject)
{
    ClsChange editor = Edit(kChangeUpdated);
    ASSERT_TRUE(editor.Record(Item(1, "one")));
    const std::string stored = StoredRow(editor.id);

    SetNow("2024-05-02 09:00:00");
    ClsChange same = editor;
    // An identical snapshot writes nothing, and even the copy's datetime is not moved to the new
    // clock time.
    ASSERT_TRUE(same.Record(Item(1, "one")));
    EXPECT_EQ(StoredRow(editor.id), stored); // the old time stays
    EXPECT_STREQ(same.datetime.ToText().Text(), "2024-05-01 10:00:00");

    // Even a frozen row is left alone when nothing changed.
    ASSERT_TRUE(Sql("UPDATE Changes SET frozen = 1"));
    ClsChange frozenSame = editor;
    ASSERT_TRUE(frozenSame.Record(Item(1, "one")));
    EXPECT_EQ(RowCount(), 1);
    ASSERT_TRUE(Sql("UPDATE Changes SET frozen = 0"));

    // The stored row names another object, table or user.
    for (const char* field : {"idObject", "idTable", "idUser"}) {
        SCOPED_TRACE(field);
        ClsChange wrong = editor;
        if (std::string(field) == "idObject")
            wrong.idObject = 2;
        else if (std::string(field) == "idTable")
            wrong.idTable = kChangeTableSlides;
        else
            wrong.idUser = kOtherUser;
        EXPECT_FALSE(wrong.Record(Item(1, "changed")));
    }
    EXPECT_EQ(RowCount(), 1);
    // The refused records left the original snapshot in place.
    EXPECT_NE(StoredRow(editor.id).find("\"one\""), std::string::npos);
}

// The service save: the newest open row of the whole log is reused when it names the
// same object; an edit after the row was sent goes to a new row.
TEST_F(ChangeTest, AnEditMergesIntoTheNewestOpenRowOfItsObject)
{
    // Mimics a service save: it loads the newest non-discarded row of the whole log, by datetime
    // then id, only when it has not been uploaded. That row is reused only for the same table and
    // object and only when it is not a deletion.
    auto recordLikeAService = [&](const ClsItem& item) {
        ClsChangeList newest;
        EXPECT_TRUE(newest.Load("id = (SELECT id FROM Changes WHERE discarded = 0 ORDER BY datetime DESC, id DESC "
                                "LIMIT 1) AND uploaded IS NULL",
                                ""));
        ClsChange change = Edit(kChangeUpdated, item.id);
        if (newest.Count() == 1) {
            const ClsChange& row = *newest.Head()->value;
            if (row.idTable == change.idTable && row.idObject == change.idObject && row.change != kChangeDeleted)
                change = row;
        }
        EXPECT_TRUE(change.Record(item));
        return change.id;
    };

    const int64_t first = recordLikeAService(Item(1, "a"));
    SetNow("2024-05-01 10:01:00");
    EXPECT_EQ(recordLikeAService(Item(1, "b")), first);
    SetNow("2024-05-01 10:02:00");
    const int64_t other = recordLikeAService(Item(2, "x"));
    EXPECT_NE(other, first);
    SetNow("2024-05-01 10:03:00");
    const int64_t afterOther = recordLikeAService(Item(1, "c"));
    EXPECT_NE(afterOther, first); // the newest row was another object's
    SetNow("2024-05-01 10:04:00");
    // Item 1's row is the newest again, so the next edit merges into it.
    EXPECT_EQ(recordLikeAService(Item(1, "d")), afterOther);

    ASSERT_TRUE(Sql("UPDATE Changes SET frozen = 1"));
    SetNow("2024-05-01 10:05:00");
    // Freezing all rows forces a new row of kind 0.
    const int64_t afterSending = recordLikeAService(Item(1, "e"));
    EXPECT_NE(afterSending, afterOther);
    EXPECT_TRUE(StartsWith(StoredRow(afterSending), "0 "));
    // Four rows: first, other, afterOther and afterSending.
    EXPECT_EQ(RowCount(), 4);
    EXPECT_NE(StoredRow(afterOther).find("\"d\""), std::string::npos);
}

TEST_F(ChangeTest, RowsDatedBeforeTheCutoffAreNotWritten)
{
    // The server's settings document stores it as text.
    ASSERT_TRUE(SettingsSet("changeCutoff", ClsPlistValue::FromText("2020-01-01 00:00:00")));
    ClsChange early = Edit(kChangeUpdated);
    early.datetime = ClsDateTime::FromParts(2019, 12, 31, 23, 59, 59);
    // Dated one second before the cut-off, the row is skipped silently: Insert succeeds, but the
    // id stays 0 and no row is written.
    EXPECT_TRUE(early.Insert());
    EXPECT_EQ(early.id, 0);
    EXPECT_EQ(RowCount(), 0);

    ClsChange atCutoff = Edit(kChangeUpdated);
    atCutoff.datetime = ClsDateTime::FromParts(2020, 1, 1, 0, 0, 0);
    // A row dated exactly at the cut-off is written, so only earlier times are dropped.
    ASSERT_TRUE(atCutoff.Insert());
    EXPECT_EQ(RowCount(), 1);

    // An update dated before it leaves the stored row as it is.
    ClsChange rewrite = atCutoff;
    rewrite.datetime = ClsDateTime::FromParts(2019, 6, 1, 0, 0, 0);
    rewrite.change = kChangeDeleted;
    // Update succeeds but keeps kind 0 and the cut-off time.
    EXPECT_TRUE(rewrite.Update());
    EXPECT_TRUE(StartsWith(StoredRow(atCutoff.id), "0 1 1 5 2020-01-01 00:00:00 "));

    // A cut-off that does not read as a date lets everything pass.
    ASSERT_TRUE(SettingsSet("changeCutoff", ClsPlistValue::FromText("soon")));
    // The earlier-dated row now gets written.
    ASSERT_TRUE(early.Insert());
    EXPECT_EQ(RowCount(), 2);
}

TEST_F(ChangeTest, AClosedRowOnlyTakesItsUploadTimeWhenNothingElseChanged)
{
    // The row is recorded as an arrangement insert.
    ClsChange sent = Edit(kChangeInserted);
    sent.idTable = kChangeTableArrangements;
    ASSERT_TRUE(sent.Record(Item(1, "one")));
    ASSERT_TRUE(Sql("UPDATE Changes SET frozen = 1"));
    const std::string frozen = StoredRow(sent.id);

    // The server's copy, with no upload time yet: nothing to store.
    ClsChange echo = sent;
    // An identical copy with no upload time succeeds without writing.
    ASSERT_TRUE(echo.Update());
    EXPECT_EQ(StoredRow(sent.id), frozen);

    // Acknowledged: only the upload time is stored. An arrangement's insert row may
    // come back with its song.
    ClsChange acknowledged = sent;
    acknowledged.uploaded = ClsDateTime::FromParts(2024, 5, 1, 12, 0, 0);
    ClsJson song = ParseJson("{\"id\": 77, \"title\": \"Song\"}");
    acknowledged.object.SetMember("song", song);
    // The upload time is stored while the snapshot stays as sent, without the "song" member.
    ASSERT_TRUE(acknowledged.Update());
    EXPECT_EQ(StoredRow(sent.id), "1 3 1 5 2024-05-01 10:00:00 2024-05-01 12:00:00 1 | "
                                      + std::string(sent.object.ToText().Text()));

    // Any other difference is refused and writes nothing.
    const std::string uploaded = StoredRow(sent.id);
    const struct {
        const char* field;
    } differences[] = {{"snapshot"}, {"datetime"}, {"kind"}, {"user"}, {"object"}};
    for (const auto& test : differences) {
        SCOPED_TRACE(test.field);
        // Every variant also carries a new upload time, so only the named difference is what
        // causes the refusal.
        ClsChange altered = acknowledged;
        altered.uploaded = ClsDateTime::FromParts(2024, 5, 2, 0, 0, 0);
        std::string field = test.field;
        if (field == "snapshot")
            altered.object.MemberRef("name") = ClsJson::FromText("other");
        else if (field == "datetime")
            altered.datetime = ClsDateTime::FromParts(2024, 5, 1, 10, 0, 1);
        else if (field == "kind")
            altered.change = kChangeUpdated;
        else if (field == "user")
            altered.idUser = kOtherUser;
        else
            altered.idObject = 2;
        EXPECT_FALSE(altered.Update());
        EXPECT_EQ(StoredRow(sent.id), uploaded);
    }

    // The song is ignored only in an arrangement's insert row.
    ClsChange slide = Edit(kChangeInserted);
    slide.idTable = kChangeTableSlides;
    ASSERT_TRUE(slide.Record(Item(1, "one")));
    ASSERT_TRUE(Sql("UPDATE Changes SET frozen = 1"));
    slide.uploaded = ClsDateTime::FromParts(2024, 5, 1, 12, 0, 0);
    slide.object.SetMember("song", song);
    // The same song member is refused in a slide's insert row.
    EXPECT_FALSE(slide.Update());

    // Update needs a stored row.
    ClsChange missing = Edit(kChangeUpdated);
    missing.id = 999;
    EXPECT_FALSE(missing.Update());
    // Both an unknown id and an id of 0 are refused.
    missing.id = 0;
    EXPECT_FALSE(missing.Update());
}

TEST_F(ChangeTest, SaveIfChangedComparesAllEightFields)
{
    ClsChange row = Edit(kChangeUpdated);
    ASSERT_TRUE(row.Record(Item(1, "one")));
    ClsChange same = row;
    // Identical rows succeed without a write.
    ASSERT_TRUE(row.SaveIfChanged(same));

    ClsChange newer = row;
    newer.object.MemberRef("name") = ClsJson::FromText("new");
    newer.datetime = ClsDateTime::FromParts(2024, 5, 1, 10, 0, 5);
    ASSERT_TRUE(row.SaveIfChanged(newer));
    // The new datetime and snapshot are stored.
    EXPECT_TRUE(StartsWith(StoredRow(row.id), "0 1 1 5 2024-05-01 10:00:05 "));
    EXPECT_NE(StoredRow(row.id).find("\"new\""), std::string::npos);
    // No transaction is left open after the save.
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);

    ASSERT_TRUE(Sql("UPDATE Changes SET frozen = 1"));
    ClsChange refused = newer;
    refused.change = kChangeDeleted;
    // The frozen row refuses the change of kind, and again no transaction stays open.
    EXPECT_FALSE(newer.SaveIfChanged(refused));
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);
}

TEST_F(ChangeTest, JsonFormOfARow)
{
    ClsChange row = Edit(kChangeInserted, 42);
    row.id = 9;
    row.datetime = ClsDateTime::FromParts(2024, 5, 1, 10, 0, 0);
    row.object = ParseJson("{\"id\": 42, \"name\": \"x\"}");
    // json starts as an integer, and WriteJson replaces it with an object of eight members.
    ClsJson json = ClsJson::FromInt64(1);
    ASSERT_TRUE(row.WriteJson(json));
    EXPECT_EQ(json.MemberCount(), 8u);
    EXPECT_EQ(json.Get("id").ToInt64(), 9);
    EXPECT_EQ(json.Get("idTable").Kind(), JsonKind::Integer);
    // Written as ISO with T and Z, yet read back in the "YYYY-MM-DD hh:mm:ss" form.
    EXPECT_STREQ(json.Get("datetime").ToText().Text(), "2024-05-01T10:00:00Z");
    EXPECT_TRUE(json.Get("uploaded").IsNull());
    EXPECT_TRUE(json.Get("object").IsObject());
    EXPECT_EQ(json.Get("change").ToInt64(), 1);

    ClsChange read;
    ASSERT_TRUE(read.ReadJson(json));
    EXPECT_EQ(read.id, 9);
    EXPECT_EQ(read.idTable, 1);
    EXPECT_EQ(read.idObject, 42);
    EXPECT_EQ(read.idUser, kUser);
    EXPECT_STREQ(read.datetime.ToText().Text(), "2024-05-01 10:00:00");
    EXPECT_TRUE(read.object.Equals(row.object));
    EXPECT_TRUE(read.uploaded.IsNull());

    // An id of 0 and a user of 0 are written as null and read back as 0; missing members
    // read as null.
    ClsChange bare;
    bare.idTable = kChangeTableSlides;
    ASSERT_TRUE(bare.WriteJson(json));
    EXPECT_TRUE(json.Get("id").IsNull());
    EXPECT_TRUE(json.Get("idUser").IsNull());
    ClsChange sparse;
    ASSERT_TRUE(sparse.ReadJson(ParseJson("{\"idTable\": 6, \"uploaded\": \"2024-05-02 01:02:03\"}")));
    EXPECT_EQ(sparse.id, 0);
    EXPECT_EQ(sparse.change, 0);
    EXPECT_TRUE(sparse.object.IsNull());
    EXPECT_STREQ(sparse.uploaded.ToText().Text(), "2024-05-02 01:02:03");

    // Refused: a text code, a real code, codes outside the six, 4294967302 (2^32 + 6, which would
    // read as 6 if cut to 32 bits), no idTable, an array, and a bare number.
    const char* refused[] = {
        "{\"idTable\": \"6\"}", "{\"idTable\": 6.0}", "{\"idTable\": 2}", "{\"idTable\": 0}",
        "{\"idTable\": 4294967302}", "{\"id\": 5}", "[{\"idTable\": 6}]", "6",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        ClsChange untouched = row;
        EXPECT_FALSE(untouched.ReadJson(ParseJson(text)));
        EXPECT_EQ(untouched.id, 9);
        // A refused read leaves the row as it was and sets no error text.
        EXPECT_STREQ(untouched.ErrorText().Text(), "");
    }
}

class ChangeListTest : public ChangeTest {
protected:
    void SetUp() override
    {
        ChangeTest::SetUp();
        // Rows: 1 (user, uploaded), 2 (user, open), 3 (no user), 4 (other user),
        // 5 (user, uploaded later), 6 (user, discarded).
        ASSERT_TRUE(Sql("INSERT INTO Changes(id, idTable, idObject, idUser, datetime, change, object, uploaded, discarded) VALUES "
                        "(1, 1, 1, 5, '2024-01-01 00:00:00', 0, '{\"n\":1}', '2024-01-02 00:00:00', 0),"
                        "(2, 6, 2, 5, '2024-01-03 00:00:00', 1, '{\"n\":2}', NULL, 0),"
                        "(3, 7, 3, NULL, '2024-01-04 00:00:00', 0, '{\"n\":3}', NULL, 0),"
                        "(4, 1, 4, 6, '2024-01-05 00:00:00', 0, '{\"n\":4}', NULL, 0),"
                        "(5, 9, 5, 5, '2024-01-02 12:00:00', -1, NULL, '2024-02-01 00:00:00', 0),"
                        "(6, 1, 6, 5, '2024-01-06 00:00:00', 0, '{\"n\":6}', NULL, 1)"));
    }

    // Ids in list order, separated by spaces.
    static std::string ListIds(const ClsChangeList& list)
    {
        std::string ids;
        for (int64_t id : list.Ids())
            ids += (ids.empty() ? "" : " ") + std::to_string(id);
        return ids;
    }
    static ClsParameterList Parameters(std::initializer_list<std::pair<const char*, const char*>> pairs)
    {
        ClsParameterList list;
        for (const auto& [name, value] : pairs)
            list.Append(ClsParameter{name, value});
        return list;
    }
};

TEST_F(ChangeListTest, LoadSelectsTheUsersRowsAndRowsWithoutUser)
{
    ClsChangeList list;
    ASSERT_TRUE(list.Load("", ""));
    // Row 4 is another user's, and row 6 is discarded. The rest sort as 1 (Jan 1), 5 (Jan 2 noon),
    // 2 (Jan 3) and 3 (Jan 4).
    EXPECT_EQ(ListIds(list), "1 5 2 3"); // by datetime, then id
    // Row 5 is the deletion, so its snapshot is NULL.
    EXPECT_TRUE(list.At(1)->Get()->object.IsNull());
    EXPECT_EQ(list.At(1)->Get()->idUser, kUser);
    // A NULL user reads as 0.
    EXPECT_EQ(list.At(3)->Get()->idUser, 0);

    ClsChangeList since;
    // Row 1, uploaded on Jan 2, drops out, while row 5 (uploaded in February) and the unsent rows
    // 2 and 3 stay, here in descending id order.
    since.since = ClsDateTime::FromParts(2024, 1, 15, 0, 0, 0);
    ASSERT_TRUE(since.Load("", "id DESC"));
    EXPECT_EQ(ListIds(since), "5 3 2");

    // A caller's "OR" stays inside its own parentheses.
    ClsChangeList widened;
    ASSERT_TRUE(widened.Load("idObject = 2 OR 1 = 1", ""));
    EXPECT_EQ(ListIds(widened), "1 5 2 3");

    // Loads append.
    ASSERT_TRUE(list.Load("id = 3", ""));
    EXPECT_EQ(ListIds(list), "1 5 2 3 3");

    // Signed out, only the row without a user remains.
    SetSignedInUserId(0);
    ClsChangeList signedOut;
    ASSERT_TRUE(signedOut.Load("", ""));
    EXPECT_EQ(ListIds(signedOut), "3");

    SetSignedInUserId(kOtherUser);
    ClsPointer<ClsChange> row;
    ClsChangeList byId;
    // User 6 can load row 4, which is theirs, but not row 1, which belongs to user 5.
    ASSERT_TRUE(byId.LoadById(4, row));
    EXPECT_EQ(row->idObject, 4);
    ClsChangeList notFound;
    EXPECT_FALSE(notFound.LoadById(1, row));
    EXPECT_STREQ(notFound.ErrorText().Text(), "Not Found");

    ClsChangeList reloaded;
    ASSERT_TRUE(reloaded.Reload(byId));
    EXPECT_EQ(ListIds(reloaded), "4");
    // Reloading from an empty list keeps the rows already held.
    ASSERT_TRUE(reloaded.Reload(ClsChangeList()));
    EXPECT_EQ(ListIds(reloaded), "4");
}

TEST_F(ChangeListTest, LoadFromParametersTakesDigitsAndExactDatesOnly)
{
    const struct {
        std::initializer_list<std::pair<const char*, const char*>> parameters;
        const char* ids; // "refused" for Bad Request
    } cases[] = {
        {{}, "1 5 2 3"},
        {{{"id", "2"}}, "2"},
        {{{"idTable", "1"}}, "1"},
        {{{"idObject", "3"}, {"idTable", "7"}}, "3"},
        {{{"id", "0000000000000000002"}}, "2"},
        {{{"since", "2024-01-02 00:00:00"}}, "1 5"},
        {{{"upto", "2024-01-15 00:00:00"}}, "1"},
        {{{"since", "2024-01-03 00:00:00"}, {"upto", "2024-03-01 00:00:00"}}, "5"},
        {{{"id", "-1"}}, "refused"},
        {{{"id", "+2"}}, "refused"},
        {{{"id", "12345678901234567890"}}, "refused"},
        {{{"id", "2 "}}, "refused"},
        {{{"id", "2 OR 1=1"}}, "refused"},
        {{{"idTable", "1;DELETE FROM Changes"}}, "refused"},
        {{{"idObject", "0x1"}}, "refused"},
        {{{"since", "2024-1-02 00:00:00"}}, "refused"},
        {{{"since", "2024-01-2 00:00:00"}}, "refused"},
        {{{"since", "2024-01-02 0:00:00"}}, "refused"},
        {{{"since", "2024-01-02T00:00:00"}}, "refused"},
        {{{"since", "2024-01-02 00:00:00' OR '1'='1"}}, "refused"},
        {{{"upto", "2024-01-02"}}, "refused"},
        {{{"idUser", "5"}}, "refused"},
        {{{"discarded", "1"}}, "refused"},
        {{{"id", "2"}, {"object", "x"}}, "refused"},
    };
    for (const auto& test : cases) {
        std::string trace;
        for (const auto& [name, value] : test.parameters)
            trace += std::string(name) + "=" + value + " ";
        SCOPED_TRACE(trace);
        ClsChangeList list;
        const bool loaded = list.LoadFromParameters(Parameters(test.parameters));
        if (std::string(test.ids) == "refused") {
            EXPECT_FALSE(loaded);
            EXPECT_STREQ(list.ErrorText().Text(), "Bad Request");
            // A refused request leaves since unset.
            EXPECT_TRUE(list.since.IsNull());
        } else {
            ASSERT_TRUE(loaded);
            EXPECT_EQ(ListIds(list), test.ids);
        }
    }
    // "since" also sets the list's since.
    ClsChangeList list;
    ASSERT_TRUE(list.LoadFromParameters(Parameters({{"since", "2024-01-10 00:00:00"}})));
    EXPECT_STREQ(list.since.ToText().Text(), "2024-01-10 00:00:00");
    EXPECT_EQ(ListIds(list), "5");
    ClsChangeList applied;
    ClsSqlCondition where;
    // ApplyParameters takes the last since and reads a date-only text as midnight. It adds nothing
    // to the condition, so since is carried by the list's own field.
    ASSERT_TRUE(applied.ApplyParameters(Parameters({{"since", "2024-01-10 00:00:00"}, {"since", "2024-03-01"}}), where));
    EXPECT_STREQ(applied.since.ToText().Text(), "2024-03-01 00:00:00");
    EXPECT_TRUE(where.IsEmpty());
}

TEST_F(ChangeListTest, RowsWithoutSnapshotTakeTheirObjectsCurrentState)
{
    ASSERT_TRUE(Sql("DELETE FROM Changes"));
    // Plays rows (items here) without snapshot: 1 twice, 2, and 9 whose item is gone;
    // a deletion of 3 (frozen: NULL) and a slide row without a source.
    ASSERT_TRUE(Sql("INSERT INTO Changes(id, idTable, idObject, idUser, datetime, change, object) VALUES "
                    "(1, 1, 1, 5, '2024-01-01 00:00:00', 1, NULL),"
                    "(2, 1, 1, 5, '2024-01-02 00:00:00', 0, 'null'),"
                    "(3, 1, 2, 5, '2024-01-03 00:00:00', 0, NULL),"
                    "(4, 1, 9, 5, '2024-01-04 00:00:00', 0, NULL),"
                    "(5, 1, 3, 5, '2024-01-05 00:00:00', -1, NULL),"
                    "(6, 6, 1, 5, '2024-01-06 00:00:00', 0, NULL),"
                    "(7, 1, 3, 5, '2024-01-07 00:00:00', 0, '{\"kept\":true}')"));
    ClsChange::SetSnapshotSource(kChangeTablePlays, ItemSnapshots);
    g_sourceCalls = 0;
    g_sourceIds.clear();

    ClsChangeList list;
    // A row held before the load has snapshot NULL for item 2, so it is resolved along with the
    // loaded rows.
    ClsPointer<ClsChange> earlier = ClsPointer<ClsChange>::Make(Edit(kChangeUpdated, 2));
    list.Append(earlier); // rows held before are resolved too
    ASSERT_TRUE(list.Load("", ""));
    EXPECT_EQ(g_sourceCalls, 1);
    // One batched call, with each of items 1, 2 and 9 once. Deletions, the slide row (which has no
    // source) and row 7 (which has a snapshot) ask for nothing.
    EXPECT_EQ(g_sourceIds, "1 2 9 ");
    ASSERT_EQ(list.Count(), 8u);
    std::vector<std::string> names;
    for (const ClsPointer<ClsChange>& row : list) {
        ClsString name;
        row->object.Get("name").GetString(name);
        names.push_back(row->object.IsNull() ? "null" : name.Text());
    }
    // The held row comes first, then rows 1 to 7. Rows 1 and 2 both become item 1, so the stored
    // text "null" is filled as well. Missing item 9, the deletion and the slide all stay null, and
    // row 7 keeps its own object, which has no name.
    EXPECT_EQ(names, (std::vector<std::string>{"two", "one", "one", "two", "null", "null", "null", ""}));
    EXPECT_TRUE(list.At(7)->Get()->object.Get("kept").ToBool());

    // A failing source fails the load; the rows stay appended.
    ClsChange::SetSnapshotSource(kChangeTablePlays, FailingSnapshots);
    ClsChangeList failing;
    EXPECT_FALSE(failing.Load("", ""));
    // The seven stored rows are appended even though the load fails.
    EXPECT_EQ(failing.Count(), 7u);

    // A row with a table code that is not accepted ends the load.
    ClsChange::SetSnapshotSource(kChangeTablePlays, nullptr);
    ASSERT_TRUE(Sql("INSERT INTO Changes(id, idTable, idObject, idUser, datetime, change) VALUES "
                    "(8, 2, 1, 5, '2024-01-03 12:00:00', 0)"));
    ClsChangeList refused;
    EXPECT_FALSE(refused.Load("", ""));
    // Row 8, dated between rows 3 and 4, halts the load after 1, 2 and 3.
    EXPECT_EQ(ListIds(refused), "1 2 3");
}

TEST_F(ChangeListTest, IsNewestLooksAtTheUsersRowsOfTheObject)
{
    ClsChange row;
    bool found = false, frozen = true;
    // frozen starts as true so that the false read back shows LoadRow set it.
    ASSERT_TRUE(row.LoadRow(1, found, frozen));
    ASSERT_TRUE(found);
    EXPECT_FALSE(frozen);
    EXPECT_EQ(row.id, 1);
    EXPECT_STREQ(row.uploaded.ToText().Text(), "2024-01-02 00:00:00");
    bool newest = false;
    ASSERT_TRUE(row.IsNewest(newest));
    EXPECT_TRUE(newest);

    ASSERT_TRUE(Sql("INSERT INTO Changes(id, idTable, idObject, idUser, datetime, change, object) VALUES "
                    "(10, 1, 1, 5, '2024-01-01 00:00:00', 0, NULL)"));
    ASSERT_TRUE(row.IsNewest(newest));
    // Row 10 shares row 1's time, and the higher id makes it the newer one.
    EXPECT_FALSE(newest); // same time, higher id

    // Discarded rows are not read.
    ASSERT_TRUE(row.LoadRow(6, found, frozen));
    // LoadRow succeeds but reports discarded row 6 as not found.
    EXPECT_FALSE(found);
    ClsChange unknown = Edit(kChangeUpdated, 77);
    // An object with no rows counts as newest.
    ASSERT_TRUE(unknown.IsNewest(newest));
    EXPECT_TRUE(newest);

    ClsDatabase::CloseDefault();
    // With the database closed, both calls fail.
    EXPECT_FALSE(row.LoadRow(1, found, frozen));
    EXPECT_FALSE(row.IsNewest(newest));
}

class ChangeUpgradeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(folder.File("client.db").c_str(), 30000));
        ASSERT_TRUE(Sql("CREATE TABLE Users (id INTEGER PRIMARY KEY)"));
    }
    void TearDown() override { ClsDatabase::CloseDefault(); }

    // Column names in cid order. A missing table gives an empty string, and a failed prepare gives
    // "<failed>".
    static std::string Columns(const char* table)
    {
        ClsString sql;
        sql.Format("SELECT name FROM pragma_table_info('%s') ORDER BY cid", table);
        ClsRecordset query = ClsRecordset::ForDefaultDatabase();
        std::string columns;
        if (!query.Prepare(sql))
            return "<failed>";
        while (query.Next()) {
            ClsString name;
            query.GetText(0, name);
            columns += (columns.empty() ? "" : " ") + std::string(name.Text());
        }
        return columns;
    }

    TempFolder folder;
    LogCapture log{folder};
};

TEST_F(ChangeUpgradeTest, VersionsTwelveToNineteenLeaveTheTenColumns)
{
    for (int32_t version = 0; version < 12; ++version)
        ASSERT_TRUE(ClsChange::UpgradeTable(version, version + 1));
    // Steps below 12 create nothing.
    EXPECT_EQ(Columns("Changes"), "");
    for (int32_t version = 12; version < 30; ++version)
        ASSERT_TRUE(ClsChange::UpgradeTable(version, version + 1)) << version;
    EXPECT_EQ(Columns("Changes"), "id idTable idObject idUser datetime change object uploaded frozen discarded");
    // ChangeRevisions no longer exists by version 30.
    EXPECT_EQ(Columns("ChangeRevisions"), "");
    EXPECT_TRUE(ClsChange::UpgradeTable(12, 14)); // not one step: nothing to do
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);
}

TEST_F(ChangeUpgradeTest, AFailedDropColumnKeepsChangeRevisions)
{
    for (int32_t version = 12; version < 18; ++version)
        ASSERT_TRUE(ClsChange::UpgradeTable(version, version + 1));
    // SQLite refuses to drop an indexed column.
    ASSERT_TRUE(Sql("CREATE INDEX ChangesByRevision ON Changes(baseRevision)"));
    log.Clear();
    // The step fails with a logged database error. ChangeRevisions keeps its four columns,
    // baseRevision stays in Changes, and no transaction is left open.
    EXPECT_FALSE(ClsChange::UpgradeTable(18, 19));
    EXPECT_TRUE(log.Contains("Database error"));
    EXPECT_EQ(Columns("ChangeRevisions"), "idUser idTable idObject revision");
    EXPECT_NE(Columns("Changes").find("baseRevision"), std::string::npos);
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);

    // A failing step reports it.
    EXPECT_FALSE(ClsChange::UpgradeTable(13, 14)); // frozen exists already
}

} // namespace

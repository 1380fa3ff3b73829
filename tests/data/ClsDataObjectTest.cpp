/*
 * Exercises the data-object containers (sets, lists and their adding variants) over a temporary
 * SQLite database whose Items table has triggers that log every insert, update and delete into
 * Writes. Tests can therefore check both the final rows and exactly which writes happened, and in
 * what order. Seed replaces the rows and clears that log; Rows and Writes read both back as text;
 * Ids sorts a container's ids, while ListIds keeps list order. The tests cover loading by id, ids,
 * condition and request parameters, merging under each flag combination, access checks, rollback
 * on failure and JSON array output. ParameterTest adds parent links and stamps so that parameter
 * filters and refused strings can be checked.
 */
#include "data/ClsDataObject.h"
#include "data/ClsDataObjectList.h"
#include "data/ClsDataObjectSet.h"
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"

#include "DataTestSupport.h"
#include "ItemTable.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The two columns of every row the query gives, as "a<joint>b" pairs joined by spaces.
std::string Pairs(const char* sql, const char* joint)
{
    ClsRecordset query = ClsRecordset::ForDefaultDatabase();
    std::string pairs;
    // Returns a marker rather than an empty string, so a query that fails to prepare is visible in
    // the failing assertion.
    if (!query.Prepare(sql))
        return "<failed>";
    while (query.Next()) {
        ClsString first, second;
        query.GetText(0, first);
        query.GetText(1, second);
        // The separator goes only between pairs, so a single row gives "1:a" with no leading
        // space.
        if (!pairs.empty())
            pairs += " ";
        pairs += std::string(first.Text()) + joint + second.Text();
    }
    return pairs;
}

// Every row of Items as "id:name", in id order.
std::string Rows()
{
    return Pairs("SELECT id, name FROM Items ORDER BY id", ":");
}

// What the triggers saw written to Items since the last ClearWrites, as "insert 4 update 3".
std::string Writes()
{
    return Pairs("SELECT what, id FROM Writes ORDER BY n", " ");
}

// Sorting makes the text independent of the container's walk order, so a set compares the same
// however it stores its objects.
template <typename Container>
std::string Ids(const Container& container)
{
    std::vector<int64_t> ids;
    for (int64_t id : container.Ids())
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    std::string text;
    for (int64_t id : ids)
        text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
}

// Keeps the list's own order, because list tests check order, such as "3 2 1" for name DESC; an
// empty pointer appears as id 0.
std::string ListIds(const ClsItemList& list)
{
    std::string text;
    for (int64_t id : list.Ids())
        text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
}

class DataObjectTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        ASSERT_TRUE(database.Open(folder.File("client.db").c_str(), 30000));
        // The client id chooses the range of ids given to new objects; the merge test below
        // expects (7 << 32) + 1 for the first one.
        database.SetClientId(7);
        ASSERT_TRUE(database.Execute(kCreateItems));
        // n is an integer primary key that grows with each trigger insert, so ordering by n gives
        // the order in which the writes happened.
        ASSERT_TRUE(database.Execute("CREATE TABLE Writes (n INTEGER PRIMARY KEY, what TEXT, id INTEGER)"));
        ASSERT_TRUE(database.Execute("CREATE TRIGGER ItemInserted AFTER INSERT ON Items BEGIN "
                                     "INSERT INTO Writes(what, id) VALUES('insert', NEW.id); END"));
        ASSERT_TRUE(database.Execute("CREATE TRIGGER ItemUpdated AFTER UPDATE ON Items BEGIN "
                                     "INSERT INTO Writes(what, id) VALUES('update', NEW.id); END"));
        ASSERT_TRUE(database.Execute("CREATE TRIGGER ItemDeleted AFTER DELETE ON Items BEGIN "
                                     "INSERT INTO Writes(what, id) VALUES('delete', OLD.id); END"));
        Seed("1:a 2:b 3:c");
        // Clearing the log here means each test sees only the log lines its own calls produce.
        log.Clear();
    }
    void TearDown() override { ClsDatabase::CloseDefault(); }

    // Replaces the rows by "id:name" pairs and forgets the writes.
    void Seed(const std::string& rows)
    {
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        ASSERT_TRUE(database.Execute("DELETE FROM Items"));
        // Walks the space-separated tokens; for "1:a 2:b", the first token spans 0..3, and at then
        // moves to 4.
        size_t at = 0;
        while (at < rows.size()) {
            size_t end = rows.find(' ', at);
            // The last token has no trailing space, so end is npos and the substring runs to the
            // end of the text.
            std::string pair = rows.substr(at, end == std::string::npos ? std::string::npos : end - at);
            size_t colon = pair.find(':');
            ClsRecordset insert = ClsRecordset::ForDefaultDatabase();
            ASSERT_TRUE(insert.Prepare("INSERT INTO Items(id, name) VALUES(?, ?)"));
            // The bind indexes are zero-based, and the id text before the colon is parsed as a
            // 64-bit integer.
            insert.BindId(0, std::stoll(pair.substr(0, colon)));
            insert.BindText(1, pair.substr(colon + 1).c_str());
            ASSERT_TRUE(insert.Execute());
            at = end == std::string::npos ? rows.size() : end + 1;
        }
        ClearWrites();
    }
    void ClearWrites() { ASSERT_TRUE(ClsDatabase::DefaultDatabase().Execute("DELETE FROM Writes")); }

    TempFolder folder;
    LogCapture log{folder};
};

TEST_F(DataObjectTest, LoadByIdGivesTheOneObjectOrNotFound)
{
    ClsItemSet set;
    ClsPointer<ClsItem> item;
    ASSERT_TRUE(set.LoadById(2, item));
    EXPECT_EQ(item->id, 2);
    EXPECT_STREQ(item->name.Text(), "b");
    EXPECT_EQ(set.Count(), 1u);

    ClsItemSet fresh;
    ClsPointer<ClsItem> none;
    // A missing id fails with the text "Not Found" and leaves the out pointer empty.
    EXPECT_FALSE(fresh.LoadById(9, none));
    EXPECT_STREQ(fresh.ErrorText().Text(), "Not Found");
    EXPECT_TRUE(none.IsEmpty());

    ClsItemList list;
    ASSERT_TRUE(list.LoadById(3, item));
    EXPECT_STREQ(item->name.Text(), "c");
    EXPECT_FALSE(list.LoadById(9, item));
    EXPECT_STREQ(list.ErrorText().Text(), "Not Found");

    // An adding list that already holds objects finds more than one: no object, no text.
    ClsItemAddingList adding;
    ASSERT_TRUE(adding.Load("id = 1", ""));
    ClsPointer<ClsItem> other;
    EXPECT_FALSE(adding.LoadById(2, other));
    EXPECT_TRUE(other.IsEmpty());
    EXPECT_STREQ(adding.ErrorText().Text(), "");
}

TEST_F(DataObjectTest, LoadByIdsAndReloadSkipTheQueryForNothing)
{
    ClsItemSet set;
    // An empty id list succeeds without running a query, which the loads counter shows by staying
    // at 0.
    ASSERT_TRUE(set.LoadByIds({}));
    EXPECT_EQ(set.loads, 0);

    ClsList<int64_t> ids;
    ids.Append(1);
    ids.Append(3);
    ids.Append(8);
    // Id 8 has no row, so only 1 and 3 are loaded.
    ASSERT_TRUE(set.LoadByIds(ids));
    EXPECT_EQ(Ids(set), "1 3");
    // A later empty list neither queries nor empties the set: the content stays "1 3" and loads
    // stays 1.
    ASSERT_TRUE(set.LoadByIds({}));
    EXPECT_EQ(Ids(set), "1 3");
    EXPECT_EQ(set.loads, 1);

    ClsItemSet empty;
    // Reloading from an empty container likewise skips the query and keeps the content.
    ASSERT_TRUE(set.Reload(empty));
    EXPECT_EQ(set.loads, 1);
    EXPECT_EQ(Ids(set), "1 3");

    // A set reloaded into itself is refreshed from the table, and the rows it held
    // that are gone leave it.
    ASSERT_TRUE(ClsDatabase::DefaultDatabase().Execute("UPDATE Items SET name = 'A' WHERE id = 1"));
    ASSERT_TRUE(ClsDatabase::DefaultDatabase().Execute("DELETE FROM Items WHERE id = 3"));
    ASSERT_TRUE(set.Reload(set));
    EXPECT_EQ(Ids(set), "1");
    EXPECT_STREQ(set.ObjectById(1)->name.Text(), "A");

    // A list reloads the ids of another container's objects; an empty pointer is id 0.
    ClsItemList source, list;
    source.Append(ClsItem::Make(2, "x"));
    source.Append(ClsPointer<ClsItem>());
    EXPECT_EQ(ListIds(source), "2 0");
    // Only id 2 gets a row, and it is read from the table, so its name is "b" rather than the
    // source's "x".
    ASSERT_TRUE(list.Reload(source));
    EXPECT_EQ(ListIds(list), "2");
    EXPECT_STREQ(list.Head()->value->name.Text(), "b");
}

TEST_F(DataObjectTest, ReplacingLoadKeepsTheContentWhenTheQueryFails)
{
    ClsItemSet set;
    ClsItemList list;
    ASSERT_TRUE(set.Load(""));
    ASSERT_TRUE(list.Load("", "name DESC"));
    EXPECT_EQ(ListIds(list), "3 2 1");
    // Setting an error text first shows that a failed load leaves the existing error text
    // untouched.
    set.SetErrorText("Not Found");

    // pow() of a text fails while stepping, after the statement prepared fine.
    log.Clear();
    EXPECT_FALSE(set.Load("pow(name, 2) > 0"));
    EXPECT_FALSE(list.Load("pow(name, 2) > 0", ""));
    // The stepping error is written to the log, while the containers keep their earlier content
    // and order.
    EXPECT_TRUE(log.Contains("Invalid parameters"));
    EXPECT_EQ(Ids(set), "1 2 3");
    EXPECT_EQ(ListIds(list), "3 2 1");
    EXPECT_STREQ(set.ErrorText().Text(), "Not Found");

    // A condition that does not prepare fails the same way.
    EXPECT_FALSE(set.Load("no_such_column = 1"));
    EXPECT_EQ(Ids(set), "1 2 3");

    // A successful load replaces the content and empties the error text.
    ASSERT_TRUE(set.Load("id >= 2"));
    EXPECT_EQ(Ids(set), "2 3");
    EXPECT_STREQ(set.ErrorText().Text(), "");
    ASSERT_TRUE(list.Load("id < 3", ""));
    EXPECT_EQ(ListIds(list), "1 2");
}

TEST_F(DataObjectTest, AddingLoadKeepsWhatTheContainerHeld)
{
    ClsItemAddingSet set;
    ClsPointer<ClsItem> stale = ClsItem::Make(2, "stale");
    set.Add(stale);
    set.Add(ClsItem::Make(50, "kept"));
    // The adding load keeps 50, which has no row, and puts the loaded object in place of the held
    // object with id 2.
    ASSERT_TRUE(set.Load("id <= 2"));
    EXPECT_EQ(Ids(set), "1 2 50");
    EXPECT_STREQ(set.ObjectById(2)->name.Text(), "b"); // replaced under its id
    EXPECT_STREQ(stale->name.Text(), "stale");           // the old object lives on while held

    ClsItemAddingList list;
    list.Append(ClsItem::Make(3, "first"));
    // A list's adding load appends after what it held, even though id 3 then appears twice: the
    // order is "first" followed by the name DESC rows c b a.
    ASSERT_TRUE(list.Load("", "id DESC"));
    std::string names;
    for (const ClsPointer<ClsItem>& item : list)
        names += std::string(item->name.Text()) + " ";
    EXPECT_EQ(names, "first c b a ");
}

// Local rows 1:a 2:b 3:c; incoming 2:b (equal), 3:C (changed), 4:d (new).
TEST_F(DataObjectTest, MergeFlagsAloneAndTogether)
{
    // From the expected rows, flag 1 inserts incoming ids that have no row, 2 updates rows that
    // differ, and 4 deletes local ids absent from the incoming side. Row 2 is equal and never
    // written. With flags 5, for example, 1 is deleted, 4 is inserted and 3 stays "c".
    const struct {
        int32_t flags;
        const char* rows;
        const char* writes;
    } cases[] = {
        {0, "1:a 2:b 3:c", ""},
        {1, "1:a 2:b 3:c 4:d", "insert 4"},
        {2, "1:a 2:b 3:C", "update 3"},
        {4, "2:b 3:c", "delete 1"},
        {3, "1:a 2:b 3:C 4:d", "update 3 insert 4"},
        {5, "2:b 3:c 4:d", "delete 1 insert 4"},
        {6, "2:b 3:C", "delete 1 update 3"},
        {7, "2:b 3:C 4:d", "delete 1 update 3 insert 4"},
    };
    // Each case runs for both container kinds, on freshly seeded rows each time.
    for (bool asList : {false, true}) {
        for (const auto& test : cases) {
            SCOPED_TRACE((asList ? "list, flags " : "set, flags ") + std::to_string(test.flags));
            Seed("1:a 2:b 3:c");
            bool merged = false;
            if (asList) {
                ClsItemList local, incoming;
                ASSERT_TRUE(local.Load("", ""));
                incoming.Append(ClsItem::Make(2, "b"));
                incoming.Append(ClsItem::Make(3, "C"));
                incoming.Append(ClsItem::Make(4, "d"));
                EXPECT_TRUE(local.CanMerge(incoming, test.flags));
                merged = local.Merge(incoming, test.flags);
                EXPECT_EQ(ListIds(local), "1 2 3"); // unchanged in memory
                EXPECT_EQ(ListIds(incoming), "2 3 4");
            } else {
                ClsItemSet local, incoming;
                ASSERT_TRUE(local.Load(""));
                incoming.Add(ClsItem::Make(2, "b"));
                incoming.Add(ClsItem::Make(3, "C"));
                incoming.Add(ClsItem::Make(4, "d"));
                EXPECT_TRUE(local.CanMerge(incoming, test.flags));
                merged = local.Merge(incoming, test.flags);
                EXPECT_EQ(Ids(local), "1 2 3");
                // The merge writes only the table; the local object for 3 still holds "c".
                EXPECT_STREQ(local.ObjectById(3)->name.Text(), "c");
            }
            EXPECT_TRUE(merged);
            EXPECT_EQ(Rows(), test.rows);
            // Deletions come first; the incoming objects are then taken in order
            // (a set's order is its walk order, which for these ids is by id).
            EXPECT_EQ(Writes(), test.writes);
            // No transaction is left open after a merge.
            EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);
            // The statements the merge reused are finalized with it.
            EXPECT_EQ(sqlite3_next_stmt(ClsDatabase::DefaultDatabase().Handle(), nullptr), nullptr);
        }
    }
}

TEST_F(DataObjectTest, AFailedInsertRollsTheWholeMergeBack)
{
    // The same failing merge runs on its own and inside an outer transaction.
    for (bool enclosed : {false, true}) {
        SCOPED_TRACE(enclosed ? "inside a transaction" : "alone");
        Seed("1:a 2:b 3:c");
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        if (enclosed) {
            ASSERT_TRUE(database.BeginTransaction());
        }
        ClsItemList incoming;
        ClsItemList localList;
        ASSERT_TRUE(localList.Load("", ""));
        incoming.Append(ClsItem::Make(3, "changed"));
        // Id 0 marks new objects, which are given ids when they are inserted.
        incoming.Append(ClsItem::Make(0, "new one"));
        incoming.Append(ClsItem::Make(0, "new two"));
        // The log check below shows that the name "fail" breaks a CHECK constraint on Items;
        // "never" comes after it in the incoming list.
        incoming.Append(ClsItem::Make(0, "fail"));
        incoming.Append(ClsItem::Make(0, "never"));
        log.Clear();
        // Flags 7 also ask for the deletion of locals 1 and 2, so inserts, an update and deletions
        // are all part of the failed merge.
        EXPECT_FALSE(localList.Merge(incoming, 7));
        EXPECT_TRUE(log.Contains("CHECK constraint failed"));
        if (enclosed) {
            // The enclosing transaction can no longer commit.
            EXPECT_FALSE(database.CommitTransaction());
        }
        // In both runs no transaction stays open afterwards, including the outer one.
        EXPECT_EQ(database.TransactionDepth(), 0);
        // Writes lives in the same database, so its trigger rows are rolled back together with the
        // row changes.
        EXPECT_EQ(Rows(), "1:a 2:b 3:c");
        EXPECT_EQ(Writes(), "");
    }
}

TEST_F(DataObjectTest, CanMergeChecksAccessAndRefusesSixDeletions)
{
    // Seven rows against incoming 7 and 8 means the merge would delete the six locals 1 to 6.
    Seed("1:a 2:b 3:c 4:d 5:e 6:f 7:g");
    ClsItemSet local;
    ASSERT_TRUE(local.Load(""));
    ClsItemSet incoming;
    incoming.Add(ClsItem::Make(7, "g"));
    incoming.Add(ClsItem::Make(8, "h"));

    EXPECT_FALSE(local.CanMerge(incoming, 7)); // six deletions
    EXPECT_TRUE(local.CanMerge(incoming, 3));  // no deletions asked
    // Adding 6 brings the deletions down to five, which CanMerge accepts, so the refusal starts at
    // six.
    ClsItemSet withFive = incoming;
    withFive.Add(ClsItem::Make(6, "f"));
    EXPECT_TRUE(local.CanMerge(withFive, 7));

    // Merge itself does not count: it deletes all six.
    ASSERT_TRUE(local.Merge(incoming, 7));
    EXPECT_EQ(Rows(), "7:g 8:h");

    // Each access check, where the merge would need it.
    Seed("1:a 2:b");
    ClsItemSet here;
    ASSERT_TRUE(here.Load(""));
    ClsItemSet there;
    there.Add(ClsItem::Make(2, "B"));
    there.Add(ClsItem::Make(3, "c"));
    // A denial matters only when the merge would perform that write. Local 1 is deleted only under
    // flag 4. The update of 2 to "B" is checked on the local object under flags 7 and on the
    // incoming object under flag 2, but not under 5 or 1. The insert of 3 needs flag 1.
    const struct {
        const char* denied; // "local 1 delete": object 1 of the local side refuses deletion
        int32_t flags;
        bool allowed;
    } cases[] = {
        {"none", 7, true},
        {"local 1 delete", 7, false},   {"local 1 delete", 3, true},
        {"local 2 update", 7, false},   {"local 2 update", 5, true},
        {"incoming 2 update", 2, false}, {"incoming 2 update", 1, true},
        {"incoming 3 insert", 1, false}, {"incoming 3 insert", 6, true},
        {"local 2 delete", 7, true}, // 2 is not deleted
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.denied) + ", flags " + std::to_string(test.flags));
        // All permissions are reset before each case, because the denial below changes shared
        // objects in place and would otherwise carry over.
        for (ClsItemSet* side : {&here, &there}) {
            side->ForEach([](const int64_t&, ClsPointer<ClsItem>& item) {
                item->allowInsert = item->allowUpdate = item->allowDelete = true;
            });
        }
        std::string denied = test.denied;
        if (denied != "none") {
            // rfind with position 0 tests for the "local" prefix.
            ClsItemSet& side = denied.rfind("local", 0) == 0 ? here : there;
            // The character after the first space is the object's id; this works because every id
            // here is a single digit.
            ClsPointer<ClsItem> item = side.ObjectById(denied[denied.find(' ') + 1] - '0');
            if (denied.find("delete") != std::string::npos)
                item->allowDelete = false;
            else if (denied.find("update") != std::string::npos)
                item->allowUpdate = false;
            else
                item->allowInsert = false;
        }
        EXPECT_EQ(here.CanMerge(there, test.flags), test.allowed);
    }
}

TEST_F(DataObjectTest, ListMergeSavesARepeatedNewIdOverItsInsertOnlyWhenItDiffers)
{
    for (bool differs : {false, true}) {
        SCOPED_TRACE(differs ? "differs" : "equal");
        Seed("1:a");
        ClsItemList local, incoming;
        ASSERT_TRUE(local.Load("", ""));
        incoming.Append(ClsItem::Make(5, "new"));
        // When the same new id comes twice, the first object is inserted and the second is saved
        // over it only if it differs, giving "insert 5 update 5".
        incoming.Append(ClsItem::Make(5, differs ? "newer" : "new"));
        // Flags 3 ask for no deletion, so row 1 remains even though it is not in the incoming
        // list.
        ASSERT_TRUE(local.Merge(incoming, 3));
        EXPECT_EQ(Rows(), differs ? "1:a 5:newer" : "1:a 5:new");
        EXPECT_EQ(Writes(), differs ? "insert 5 update 5" : "insert 5");
    }

    // New objects without ids are each inserted, with ids in this device's range.
    Seed("1:a");
    ClsItemList local, incoming;
    incoming.Append(ClsItem::Make(0, "x"));
    incoming.Append(ClsItem::Make(0, "y"));
    // The local list is never loaded, and flag 1 alone asks for no deletion, so the merge only
    // inserts.
    ASSERT_TRUE(local.Merge(incoming, 1));
    // Client id 7 in the high 32 bits: 7 × 4294967296 + 1 = 30064771073, and the second new object
    // gets the next id.
    const int64_t first = (int64_t{7} << 32) + 1;
    EXPECT_EQ(Rows(), "1:a " + std::to_string(first) + ":x " + std::to_string(first + 1) + ":y");
}

TEST_F(DataObjectTest, SaveIfChangedWritesOnlyADifference)
{
    ClsItemSet set;
    ASSERT_TRUE(set.Load(""));
    ClsPointer<ClsItem> stored = set.ObjectById(2);
    // An equal copy gives no difference, so nothing is written.
    ClsItem same = *stored;
    ASSERT_TRUE(stored->SaveIfChanged(same));
    EXPECT_EQ(Writes(), "");

    ClsItem heavier = *stored;
    // A change to weight alone is enough to cause an update.
    heavier.weight = 2.5;
    ASSERT_TRUE(stored->SaveIfChanged(heavier));
    EXPECT_EQ(Writes(), "update 2");

    ClsItem broken = *stored;
    broken.name = "fail";
    // The table rejects the name "fail". The save reports failure, leaves no transaction open, and
    // row 2 keeps "b".
    EXPECT_FALSE(stored->SaveIfChanged(broken));
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);
    EXPECT_EQ(Rows(), "1:a 2:b 3:c");
}

// A commit that fails (here a deferred foreign key, checked at commit) makes the save
// or the merge report failure, and nothing stays written.
TEST_F(DataObjectTest, AFailedCommitIsAFailure)
{
    ClsItemSet set;
    ASSERT_TRUE(set.Load(""));
    ClsItem orphan = *set.ObjectById(2);
    // No Items row has id 999, and the foreign key is checked only at commit.
    orphan.idParent = 999;
    log.Clear();
    EXPECT_FALSE(set.ObjectById(2)->SaveIfChanged(orphan));
    EXPECT_TRUE(log.Contains("FOREIGN KEY constraint failed"));
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);
    EXPECT_EQ(Writes(), "");

    ClsItemSet incoming;
    // The third argument gives the new item the missing parent 999.
    incoming.Add(ClsItem::Make(4, "d", 999));
    EXPECT_FALSE(set.Merge(incoming, 1));
    EXPECT_EQ(Rows(), "1:a 2:b 3:c");
    EXPECT_EQ(ClsDatabase::DefaultDatabase().TransactionDepth(), 0);

    // Without a connection the merge cannot begin and writes nothing.
    ClsDatabase::CloseDefault();
    EXPECT_FALSE(set.Merge(incoming, 1));
}

TEST_F(DataObjectTest, EmptyPointersReadAsTheDefaultObjectAndAreNeverWritten)
{
    ClsItemList local, incoming;
    ASSERT_TRUE(local.Load("", ""));
    local.Append(ClsPointer<ClsItem>());
    incoming.Append(ClsPointer<ClsItem>());
    incoming.Append(ClsItem::Make(1, "a"));
    EXPECT_TRUE(local.CanMerge(incoming, 3));
    // With flags 7, locals 2 and 3 are deleted. The empty pointers on either side delete and
    // insert nothing, and row 1 is equal, so it is not written.
    ASSERT_TRUE(local.Merge(incoming, 7));
    EXPECT_EQ(Rows(), "1:a");
    EXPECT_EQ(Writes(), "delete 2 delete 3");
    // The shared default object read for empty pointers still has id 0, so the merge wrote nothing
    // into it.
    EXPECT_EQ(ClsPointer<ClsItem>::ThreadDefault().id, 0);
}

TEST_F(DataObjectTest, WriteJsonArrayWritesEveryObjectInOrderOrNull)
{
    ClsItemList list;
    ASSERT_TRUE(list.Load("", "id DESC"));
    list.Head()->value->stamp = ClsDateTime::FromParts(2021, 3, 4, 5, 6, 7);
    // The target starts as a number, which shows that the call replaces a value of any kind with
    // an array.
    ClsJson array = ClsJson::FromInt64(5);
    list.WriteJsonArray(array);
    ASSERT_TRUE(array.IsArray());
    ASSERT_EQ(array.Size(), 3u);
    EXPECT_EQ(array.Element(0).Get("id").ToInt64(), 3);
    // The stamp is written as UTC text, and the unset parent and the unset stamp of row 1 are
    // written as null.
    EXPECT_STREQ(array.Element(0).Get("stamp").ToText().Text(), "2021-03-04T05:06:07Z");
    EXPECT_TRUE(array.Element(0).Get("idParent").IsNull());
    EXPECT_STREQ(array.Element(2).Get("name").ToText().Text(), "a");
    EXPECT_TRUE(array.Element(2).Get("stamp").IsNull());

    // Read back, the objects are the ones written.
    ClsItem copy;
    ASSERT_TRUE(copy.ReadJson(array.Element(0)));
    EXPECT_EQ(copy.id, 3);
    EXPECT_STREQ(copy.name.Text(), "c");
    EXPECT_FALSE(copy.stamp.Differs(list.Head()->value->stamp));

    // An array written before is replaced, not kept in part.
    ClsItemList shorter;
    ASSERT_TRUE(shorter.Load("id = 1", ""));
    // Writing into the same array leaves only the one new element.
    shorter.WriteJsonArray(array);
    EXPECT_EQ(array.Size(), 1u);

    // When one object fails to write, the whole array becomes null rather than a partial array.
    list.Tail()->value->failJson = true;
    list.WriteJsonArray(array);
    EXPECT_TRUE(array.IsNull());

    ClsItemList empty;
    // An empty list gives an empty array, not null.
    empty.WriteJsonArray(array);
    EXPECT_TRUE(array.IsArray());
    EXPECT_EQ(array.Size(), 0u);
}

class ParameterTest : public DataObjectTest {
protected:
    void SetUp() override
    {
        DataObjectTest::SetUp();
        // The names contain %, _ and a quote, so that LIKE wildcards and quoting can be tested.
        Seed("1:Amazing 2:Amazing%Grace 3:Bless_ed 4:O'Brien 42:Way");
        ClsDatabase& database = ClsDatabase::DefaultDatabase();
        // 2 and 3 become children of 1, and the three stamps are spread over three years for the
        // date filters.
        ASSERT_TRUE(database.Execute("UPDATE Items SET idParent = 1 WHERE id IN (2, 3)"));
        ASSERT_TRUE(database.Execute("UPDATE Items SET stamp = '2020-01-01 00:00:00' WHERE id = 1"));
        ASSERT_TRUE(database.Execute("UPDATE Items SET stamp = '2021-06-30 12:00:00' WHERE id = 2"));
        ASSERT_TRUE(database.Execute("UPDATE Items SET stamp = '2022-12-31 23:59:59' WHERE id = 3"));
        log.Clear();
    }

    // Builds a parameter list in the given order, which keeps repeated names such as two "all"
    // entries.
    static ClsParameterList Parameters(std::initializer_list<std::pair<const char*, const char*>> pairs)
    {
        ClsParameterList list;
        for (const auto& [name, value] : pairs)
            list.Append(ClsParameter{name, value});
        return list;
    }
};

TEST_F(ParameterTest, ValidFiltersLoadTheirRows)
{
    const struct {
        std::initializer_list<std::pair<const char*, const char*>> parameters;
        const char* ids;
    } cases[] = {
        {{}, "1 2 3 4 42"},
        {{{"id", "42"}}, "42"},
        {{{"id", "0042"}}, "42"},
        {{{"idParent", "1"}}, "2 3"},
        {{{"idParent", "1"}, {"id", "3"}}, "3"},
        {{{"name", "Amazing"}}, "1 2"},
        {{{"name", "Amazing%"}}, "2"},   // "%" matches only itself
        {{{"name", "Bless_"}}, "3"},
        {{{"name", "Bless%"}}, ""},
        {{{"name", "amazing"}}, "1 2"},  // LIKE ignores ASCII case
        {{{"exactName", "O'Brien"}}, "4"},
        {{{"exactName", "Amazing"}}, "1"},
        {{{"since", "2021-06-30 12:00:00"}}, "2 3"},
        {{{"upto", "2021-06-30 12:00:00"}}, "1 2"},
        {{{"since", "2020-06-01 00:00:00"}, {"upto", "2022-01-01 00:00:00"}}, "2"},
        {{{"id", "9223372036854775807"}}, ""},
        {{{"id", "9999999999999999999"}}, ""}, // 19 digits above the 64-bit range
        {{{"all", "true"}}, "1 2 3 4 42"},
    };
    for (const auto& test : cases) {
        std::string trace;
        for (const auto& [name, value] : test.parameters)
            trace += std::string(name) + "=" + value + " ";
        SCOPED_TRACE(trace);
        ClsItemSet set;
        ASSERT_TRUE(set.LoadFromParameters(Parameters(test.parameters)));
        EXPECT_EQ(Ids(set), test.ids);
        EXPECT_STREQ(set.ErrorText().Text(), "");
    }
    // Options: "true" sets them; "false" clears only "useCache"; other values change nothing.
    const struct {
        std::initializer_list<std::pair<const char*, const char*>> parameters;
        bool all;
        bool useCache;
    } options[] = {
        {{}, false, true},
        {{{"all", "true"}}, true, true},
        {{{"all", "TRUE"}}, false, true},
        {{{"all", "true"}, {"all", "false"}}, true, true},
        {{{"useCache", "false"}}, false, false},
        {{{"useCache", "false"}, {"useCache", "true"}}, false, true},
        {{{"useCache", "no"}}, false, true},
    };
    for (const auto& test : options) {
        ClsItemSet set;
        ASSERT_TRUE(set.LoadFromParameters(Parameters(test.parameters)));
        EXPECT_EQ(set.all, test.all);
        EXPECT_EQ(set.useCache, test.useCache);
        EXPECT_EQ(Ids(set), "1 2 3 4 42");
    }

    ClsItemList list;
    ASSERT_TRUE(list.LoadFromParameters(Parameters({{"idParent", "1"}})));
    EXPECT_EQ(ListIds(list), "2 3");

    // A set without parameter conditions of its own loads everything whatever it is sent.
    ClsItemAddingSet plain;
    ASSERT_TRUE(plain.LoadFromParameters(Parameters({{"anything", "1; DROP TABLE Items"}})));
    EXPECT_EQ(Ids(plain), "1 2 3 4 42");
}

TEST_F(ParameterTest, InjectionStringsAreRefusedOrMatchOnlyThemselves)
{
    const struct {
        const char* name;
        const char* value;
    } refused[] = {
        {"id", "1 OR 1=1"},
        {"id", "1; DROP TABLE Items"},
        {"id", "1--"},
        {"id", "1/*x*/"},
        {"id", "'1'"},
        {"id", "-1"},
        {"id", "+1"},
        {"id", " 1"},
        {"id", ""},
        {"id", "12345678901234567890"}, // 20 digits
        {"idParent", "1) OR (1=1"},
        {"since", "2020-01-01 00:00:00' OR '1'='1"},
        {"since", "2020-01-01 00:00:00; DELETE FROM Items"},
        {"since", "2020-1-1 00:00:00"},
        {"since", "2020-01-01"},
        {"upto", "2020-01-01T00:00:00"},
        {"upto", "x"},
        {"name; DROP TABLE Items", "a"},
        {"id--", "1"},
        {"ID", "1"},
        {"unknown", "1"},
    };
    for (const auto& test : refused) {
        SCOPED_TRACE(std::string(test.name) + "=" + test.value);
        ClsItemSet set;
        // The set holds 77 beforehand, so the test can show that a refused load keeps the content
        // and runs no query.
        set.Add(ClsItem::Make(77, "held"));
        // Each bad entry is paired with a valid id=1, so the refusal comes from the bad entry
        // alone. Signs, spaces, an empty value, 20 digits, dates not in "YYYY-MM-DD HH:MM:SS"
        // form, differently cased names and unknown names are all refused.
        EXPECT_FALSE(set.LoadFromParameters(Parameters({{"id", "1"}, {test.name, test.value}})));
        EXPECT_STREQ(set.ErrorText().Text(), "Bad Request");
        EXPECT_EQ(Ids(set), "77");
        EXPECT_EQ(set.loads, 0);
    }

    // Text filters bind their value, so quotes and comments are only characters.
    for (const char* value : {"' OR '1'='1", "x'; DROP TABLE Items; --", "%", "Way' --"}) {
        SCOPED_TRACE(value);
        ClsItemSet set;
        ASSERT_TRUE(set.LoadFromParameters(Parameters({{"exactName", value}})));
        EXPECT_EQ(Ids(set), "");
        ASSERT_TRUE(set.LoadFromParameters(Parameters({{"name", value}})));
        EXPECT_EQ(Ids(set), "");
    }
    // The table is unchanged after every refused or bound string.
    EXPECT_EQ(Rows(), "1:Amazing 2:Amazing%Grace 3:Bless_ed 4:O'Brien 42:Way");
    // None of these loads wrote anything to the log, so no SQL error occurred.
    EXPECT_EQ(log.Text(), "");
}

} // namespace

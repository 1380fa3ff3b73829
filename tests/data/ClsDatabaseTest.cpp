#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"

#include "DataTestSupport.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Client ids fill the upper 32 bits of an id. For client 7 the range starts at 7 × 2^32, so its
// first allocated id is `kClient7 + 1`.
constexpr int64_t kClient7 = int64_t{7} << 32;

// First column of the first row as text; "<none>" when there is no row or it fails.
std::string Scalar(ClsDatabase& database, const char* sql)
{
    ClsRecordset query(database);
    ClsString text;
    if (!query.Prepare(sql) || !query.Next())
        return "<none>";
    // Null is checked first so a SQL NULL ("<null>") stays distinguishable from an empty text
    // value.
    if (query.IsNull(0))
        return "<null>";
    query.GetText(0, text);
    return text.Text();
}

// Masking with 0777 keeps only the permission bits, so a regular file with mode 0100600 yields
// 0600. A missing path yields -1 rather than 0.
int FileMode(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

class DatabaseTest : public testing::Test {
protected:
    // The folder must exist before `Open` creates the file inside it. The log is cleared last so
    // messages from opening and creating the table never count against a test.
    void SetUp() override
    {
        ASSERT_FALSE(folder.Path().empty());
        ASSERT_TRUE(database.Open(path.c_str(), 30000));
        ASSERT_TRUE(database.Execute("CREATE TABLE Items (id INTEGER PRIMARY KEY, name TEXT, idParent INTEGER)"));
        log.Clear();
    }

    // Returns text instead of bool so a failed `ASSERT_EQ` prints "failed" next to the expected
    // "ok".
    std::string Insert(int64_t id, const char* name = "x")
    {
        ClsRecordset insert(database);
        if (!insert.Prepare("INSERT INTO Items(id, name) VALUES(?, ?)") || !insert.BindId(0, id)
            || !insert.BindText(1, name) || !insert.Execute())
            return "failed";
        return "ok";
    }

    // Members initialise in declaration order: the folder first, then the log and path that use
    // it. The connection is declared last, so it is destroyed first.
    TempFolder folder;
    LogCapture log{folder};
    std::string path = folder.File("client.db");
    ClsDatabase database;
};

TEST_F(DatabaseTest, OpenCreatesAPrivateFileWithForeignKeysOnAndClosesOnce)
{
    // The folder is checked as well as the file, since both are expected to be private to the
    // owner.
    EXPECT_EQ(FileMode(folder.Path()), 0700);
    EXPECT_EQ(FileMode(path), 0600);
    EXPECT_EQ(Scalar(database, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(Scalar(database, "PRAGMA legacy_alter_table"), "1");

    // Journal files take the database file's mode.
    ASSERT_TRUE(database.Execute("PRAGMA journal_mode = PERSIST"));
    // An insert forces a journal to be written, and PERSIST mode leaves the file in place so its
    // mode can be read.
    Insert(1);
    EXPECT_EQ(FileMode(path + "-journal"), 0600);

    EXPECT_TRUE(database.Close());
    EXPECT_FALSE(database.IsOpen());
    // A second `Close` on an already closed connection still reports success.
    EXPECT_TRUE(database.Close());
    EXPECT_FALSE(database.Execute("SELECT 1"));
    // The failed `Execute` on the closed connection leaves the log empty.
    EXPECT_EQ(log.Text(), "");
}

TEST_F(DatabaseTest, OpenFailureIsLoggedAndLeavesItClosed)
{
    ClsDatabase other;
    // `Open` does not create the missing subfolder. It fails with SQLite code 14 and still writes
    // the log line.
    EXPECT_FALSE(other.Open(folder.File("missing/client.db").c_str(), 30000));
    EXPECT_FALSE(other.IsOpen());
    EXPECT_TRUE(log.Contains("Database error: 14 'unable to open database file'\n")) << log.Text();
}

TEST_F(DatabaseTest, ExecuteRunsTheFirstStatementAndLogsFailures)
{
    // Only the first statement of the text runs. The count of 1 shows that table `B` was never
    // created.
    EXPECT_TRUE(database.Execute("CREATE TABLE A (x); CREATE TABLE B (y)"));
    EXPECT_EQ(Scalar(database, "SELECT count(*) FROM sqlite_master WHERE name IN ('A', 'B')"), "1");
    // A query that returns rows still counts as success, even though none of the rows are read.
    EXPECT_TRUE(database.Execute("SELECT id FROM Items UNION ALL SELECT 1 UNION ALL SELECT 2"));
    EXPECT_EQ(log.Text(), "");

    EXPECT_FALSE(database.Execute("SELECT * FROM Nope"));
    EXPECT_EQ(log.Text(), "Database error: 1 'no such table: Nope'\n");
    log.Clear();
    // The duplicate in the second row fails the whole statement, so the count stays 0 and neither
    // row remains.
    EXPECT_FALSE(database.Execute("INSERT INTO Items(id) VALUES(1), (1)"));
    EXPECT_EQ(log.Text(), "Database error: 19 'UNIQUE constraint failed: Items.id'\n");
    EXPECT_EQ(Scalar(database, "SELECT count(*) FROM Items"), "0");
}

TEST_F(DatabaseTest, CheckResultAcceptsOkRowAndDone)
{
    // `OK`, `ROW` and `DONE` are the accepted codes; any other code returns false and logs one
    // "Database error" line.
    EXPECT_TRUE(database.CheckResult(SQLITE_OK));
    EXPECT_TRUE(database.CheckResult(SQLITE_ROW));
    EXPECT_TRUE(database.CheckResult(SQLITE_DONE));
    EXPECT_EQ(log.Text(), "");
    EXPECT_FALSE(database.CheckResult(SQLITE_CONSTRAINT));
    EXPECT_EQ(log.Count("Database error: 19 '"), 1u);
}

// Nested transactions: a script of begins (B), commits (C) and rollbacks (R), one row
// inserted after the first begin. Only the outermost level may reach SQLite.
struct TransactionCase {
    const char* script;
    // One letter per script step, compared in order with the letters the loop builds from each
    // call's return value.
    const char* results; // T or F per step
    // Only BEGIN, COMMIT and ROLLBACK statements are recorded, in the order SQLite saw them.
    std::vector<std::string> sent;
    bool rowKept;
    const char* ended; // what targets were told: C committed, R rolled back
};

// Records what the connection tells its targets.
struct EndRecorder : ClsDatabaseTarget {
    // Each notification appends one letter, so "CR" would reveal a transaction reported twice.
    void DatabaseTransactionEnded(ClsDatabase&, bool committed) override { ended += committed ? 'C' : 'R'; }
    std::string ended;
};

// Trace callback for `SQLITE_TRACE_STMT`. The last argument carries the statement text, and
// `rfind(..., 0) == 0` is a prefix test, so inserts and queries are left out of the list.
int TraceStatement(unsigned, void* context, void*, void* sql)
{
    std::string text = static_cast<const char*>(sql);
    if (text.rfind("BEGIN", 0) == 0 || text.rfind("COMMIT", 0) == 0 || text.rfind("ROLLBACK", 0) == 0)
        static_cast<std::vector<std::string>*>(context)->push_back(text);
    return 0;
}

TEST_F(DatabaseTest, NestedTransactionsFollowTheirCaseTable)
{
    const std::vector<std::string> commit = {"BEGIN TRANSACTION;", "COMMIT;"};
    const std::vector<std::string> rollback = {"BEGIN TRANSACTION;", "ROLLBACK;"};
    // Trace of "BBRC": the first B sends BEGIN, the second only deepens. R at depth 2 sends
    // nothing and returns true. The final C finds the level marked for rollback, sends ROLLBACK,
    // returns false and reports R. An extra C or R at depth 0 fails without sending SQL.
    const TransactionCase cases[] = {
        {"BC", "TT", commit, true, "C"},
        {"BBCC", "TTTT", commit, true, "C"},
        {"BBBCCC", "TTTTTT", commit, true, "C"},
        {"BR", "TT", rollback, false, "R"},
        {"BBRC", "TTTF", rollback, false, "R"},
        {"BBCR", "TTTT", rollback, false, "R"},
        {"BBBRCC", "TTTTTF", rollback, false, "R"},
        {"BBRR", "TTTT", rollback, false, "R"},
        {"C", "F", {}, false, ""},
        {"R", "F", {}, false, ""},
        {"BCC", "TTF", commit, true, "C"},
        {"BCR", "TTF", commit, true, "C"},
    };
    for (const TransactionCase& test : cases) {
        SCOPED_TRACE(test.script);
        // The same connection serves every case, so rows from the previous case, including id 2
        // below, are removed first.
        ASSERT_TRUE(database.Execute("DELETE FROM Items"));
        std::vector<std::string> sent;
        sqlite3_trace_v2(database.Handle(), SQLITE_TRACE_STMT, TraceStatement, &sent);
        EndRecorder recorder;
        // A fresh recorder per case. It is removed before the loop iteration ends so the
        // connection never holds a pointer to a destroyed object.
        database.AddTarget(&recorder);
        std::string results;
        bool inserted = false;
        for (const char* step = test.script; *step; ++step) {
            bool ok = *step == 'B'   ? database.BeginTransaction()
                      : *step == 'C' ? database.CommitTransaction()
                                     : database.RollbackTransaction();
            results += ok ? 'T' : 'F';
            // Only one row is inserted, right after the first begin, so it survives only if the
            // outermost level commits.
            if (*step == 'B' && !inserted) {
                inserted = true;
                Insert(1);
            }
        }
        // Tracing is switched off before `sent` goes out of scope. Otherwise later queries would
        // call back into a destroyed vector.
        sqlite3_trace_v2(database.Handle(), 0, nullptr, nullptr);
        database.RemoveTarget(&recorder);
        EXPECT_EQ(recorder.ended, test.ended);
        EXPECT_EQ(results, test.results);
        EXPECT_EQ(sent, test.sent);
        // Depth returns to 0 after every script, including scripts whose last step failed.
        EXPECT_EQ(database.TransactionDepth(), 0);
        EXPECT_EQ(Scalar(database, "SELECT count(*) FROM Items"), test.rowKept ? "1" : "0");

        // Whatever happened, the next transaction commits normally.
        ASSERT_TRUE(database.BeginTransaction());
        Insert(2);
        EXPECT_TRUE(database.CommitTransaction());
        EXPECT_EQ(Scalar(database, "SELECT count(*) FROM Items WHERE id = 2"), "1");
    }
}

TEST_F(DatabaseTest, FailedOutermostCommitRollsBackAndReportsIt)
{
    ASSERT_TRUE(database.Execute("CREATE TABLE Parent (id INTEGER PRIMARY KEY)"));
    ASSERT_TRUE(database.Execute("CREATE TABLE Child (id INTEGER PRIMARY KEY, idParent INTEGER "
                                 "REFERENCES Parent(id) DEFERRABLE INITIALLY DEFERRED)"));
    EndRecorder recorder;
    database.AddTarget(&recorder);
    ASSERT_TRUE(database.BeginTransaction());
    ASSERT_TRUE(database.BeginTransaction());
    ASSERT_TRUE(database.Execute("INSERT INTO Child VALUES (1, 99)"));
    Insert(5);
    // The inner commit succeeds because nothing is sent to SQLite at depth 2.
    EXPECT_TRUE(database.CommitTransaction());
    EXPECT_FALSE(database.CommitTransaction());
    EXPECT_EQ(recorder.ended, "R");
    database.RemoveTarget(&recorder);
    EXPECT_TRUE(log.Contains("Database error: 19 'FOREIGN KEY constraint failed'\n")) << log.Text();
    EXPECT_EQ(database.TransactionDepth(), 0);
    // A nonzero autocommit flag means SQLite itself has no open transaction after the failed
    // commit.
    EXPECT_TRUE(sqlite3_get_autocommit(database.Handle()));
    EXPECT_EQ(Scalar(database, "SELECT count(*) FROM Items"), "0");
}

TEST_F(DatabaseTest, CommitAfterSQLiteEndedTheTransactionReportsFailureWithoutRollback)
{
    ASSERT_TRUE(database.BeginTransaction());
    Insert(1);
    // Ends the transaction directly in SQLite, behind the wrapper's back, while the wrapper's
    // depth is still 1.
    ASSERT_TRUE(database.Execute("ROLLBACK"));
    std::vector<std::string> sent;
    sqlite3_trace_v2(database.Handle(), SQLITE_TRACE_STMT, TraceStatement, &sent);
    EXPECT_FALSE(database.CommitTransaction());
    sqlite3_trace_v2(database.Handle(), 0, nullptr, nullptr);
    // Only COMMIT is sent. Its failure is reported without a follow-up ROLLBACK, and the depth is
    // still reset so the next begin works.
    EXPECT_EQ(sent, std::vector<std::string>{"COMMIT;"});
    EXPECT_EQ(database.TransactionDepth(), 0);
    EXPECT_TRUE(database.BeginTransaction());
    EXPECT_TRUE(database.CommitTransaction());
}

TEST_F(DatabaseTest, ClosingWithATransactionOpenEndsItAsRolledBack)
{
    EndRecorder recorder, removed;
    database.AddTarget(&recorder);
    // Adding the same target twice still yields a single "R" below, so duplicates are not notified
    // twice.
    database.AddTarget(&recorder);
    database.AddTarget(&removed);
    database.RemoveTarget(&removed);
    ASSERT_TRUE(database.BeginTransaction());
    ASSERT_TRUE(database.BeginTransaction());
    Insert(1);
    // Closing at depth 2 discards the open transaction. The target hears R once, and the reopened
    // file has no row.
    ASSERT_TRUE(database.Close());
    EXPECT_EQ(recorder.ended, "R");
    EXPECT_EQ(removed.ended, "");
    EXPECT_EQ(database.TransactionDepth(), 0);
    EXPECT_FALSE(database.CommitTransaction());

    ASSERT_TRUE(database.Open(path.c_str(), 30000));
    EXPECT_EQ(Scalar(database, "SELECT count(*) FROM Items"), "0");
    // The recorder is a local that dies before the fixture's connection, so it is unregistered
    // first.
    database.RemoveTarget(&recorder);
}

// Device-unique ids.
TEST_F(DatabaseTest, IdsCountPerTableWithinTheDevicesRange)
{
    ASSERT_TRUE(database.Execute("CREATE TABLE Others (id INTEGER PRIMARY KEY)"));
    ClsPointer<int64_t> items, others;
    int64_t id = 0;
    // With client id 0 the `Items` counter starts at 1 and then counts up by one.
    ASSERT_TRUE(database.AllocateId("Items", id, items));
    EXPECT_EQ(id, 1);
    id = 0;
    ASSERT_TRUE(database.AllocateId("Items", id, items));
    EXPECT_EQ(id, 2);

    // Changing the client id starts a new range: `Items` restarts at `kClient7 + 1` although 1 and
    // 2 were already handed out. `Others` counts on its own.
    database.SetClientId(7);
    EXPECT_EQ(database.ClientId(), 7u);
    const struct {
        const char* table;
        ClsPointer<int64_t>* holder;
        int64_t expected;
    } sequence[] = {
        {"Items", &items, kClient7 + 1},
        {"Items", &items, kClient7 + 2},
        {"Others", &others, kClient7 + 1},
        {"Items", &items, kClient7 + 3},
    };
    for (const auto& step : sequence) {
        id = 0;
        ASSERT_TRUE(database.AllocateId(step.table, id, *step.holder));
        EXPECT_EQ(id, step.expected) << step.table;
    }

    // A holder that has not allocated yet shares the counter already known by name.
    ClsPointer<int64_t> second;
    id = 0;
    ASSERT_TRUE(database.AllocateId("Items", id, second));
    EXPECT_EQ(id, kClient7 + 4);
    // The new holder ends up equal to `items`, showing both refer to one counter for the table
    // name.
    EXPECT_EQ(second, items);
}

TEST_F(DatabaseTest, NextIdFollowsTheLargestIdInTheDevicesRangeOnly)
{
    // `kClient7 - 1` falls in client 6's range and `(9 << 32) + 5` in client 9's. Only `kClient7 +
    // 41` is in client 7's range, so the next id is `kClient7 + 42`.
    for (int64_t existing : {int64_t{3}, kClient7 + 41, (int64_t{9} << 32) + 5, kClient7 - 1})
        ASSERT_EQ(Insert(existing), "ok");
    database.SetClientId(7);
    ClsPointer<int64_t> holder;
    int64_t id = 0;
    ASSERT_TRUE(database.AllocateId("Items", id, holder));
    EXPECT_EQ(id, kClient7 + 42);

    // Rows made after a change of client id are counted in the new range.
    database.SetClientId(9);
    id = 0;
    ASSERT_TRUE(database.AllocateId("Items", id, holder));
    EXPECT_EQ(id, (int64_t{9} << 32) + 6);
    database.SetClientId(0);
    // For client 0 the range's largest id is 3, so the next is 4. The temporary -3 is overwritten
    // with it.
    id = -3;
    ASSERT_TRUE(database.AllocateId("Items", id, holder));
    EXPECT_EQ(id, 4);
}

TEST_F(DatabaseTest, PresetIdsAreKeptRefusedOrWarnedAbout)
{
    ClsPointer<int64_t> holder;
    int64_t id = 3;
    // With client id 0 a preset id is refused and left unchanged.
    EXPECT_FALSE(database.AllocateId("Items", id, holder));
    EXPECT_EQ(id, 3);

    database.SetClientId(7);
    id = 3;
    // With client 7, presets outside its own range (3, and one in client 8's range) are kept
    // silently.
    EXPECT_TRUE(database.AllocateId("Items", id, holder));
    EXPECT_EQ(id, 3);
    id = (int64_t{8} << 32) + 1;
    EXPECT_TRUE(database.AllocateId("Items", id, holder));
    EXPECT_EQ(log.Text(), "");

    id = kClient7 + 100;
    // A preset inside the device's own range, here 100 past its start, is kept but logs the
    // warning.
    EXPECT_TRUE(database.AllocateId("Items", id, holder));
    EXPECT_EQ(id, kClient7 + 100);
    EXPECT_EQ(log.Text(), "Warning: another client is using this client id\n");
}

TEST_F(DatabaseTest, PresetIdInTheDevicesRangeNeverClashesWithLaterIds)
{
    database.SetClientId(7);
    ClsPointer<int64_t> holder;
    int64_t first = 0;
    ASSERT_TRUE(database.AllocateId("Items", first, holder));
    ASSERT_EQ(Insert(first), "ok");

    // Preset next in line while the counter is known, and again before it is known
    // and before the preset row has been inserted.
    int64_t preset = kClient7 + 2;
    // Presetting the id that is next in line moves the counter past it, so the following
    // allocation gives `kClient7 + 3`.
    ASSERT_TRUE(database.AllocateId("Items", preset, holder));
    ASSERT_EQ(Insert(preset), "ok");
    int64_t next = 0;
    ASSERT_TRUE(database.AllocateId("Items", next, holder));
    EXPECT_EQ(Insert(next), "ok");
    EXPECT_EQ(next, kClient7 + 3);

    // Setting the same client id again makes the counter unknown, so the next allocation must look
    // it up afresh.
    database.SetClientId(7);
    preset = kClient7 + 4;
    ASSERT_TRUE(database.AllocateId("Items", preset, holder));
    next = 0;
    // The preset `kClient7 + 4` is not yet in the table, yet the next id is `kClient7 + 5`, so the
    // allocator remembers presets itself.
    ASSERT_TRUE(database.AllocateId("Items", next, holder));
    EXPECT_EQ(Insert(preset), "ok");
    EXPECT_EQ(Insert(next), "ok");
    EXPECT_EQ(next, kClient7 + 5);
}

TEST_F(DatabaseTest, AllocationAsksTheConnectionItIsCalledOn)
{
    TempFolder otherFolder;
    ClsDatabase& fallback = ClsDatabase::DefaultDatabase();
    ASSERT_TRUE(fallback.Open(otherFolder.File("default.db").c_str(), 30000));
    ASSERT_TRUE(fallback.Execute("CREATE TABLE Items (id INTEGER PRIMARY KEY)"));
    // The default connection holds 500 and the fixture's connection holds 20. The result 21 proves
    // the count comes from the connection called on.
    ASSERT_TRUE(fallback.Execute("INSERT INTO Items VALUES (500)"));
    ASSERT_EQ(Insert(20), "ok");

    ClsPointer<int64_t> holder;
    int64_t id = 0;
    ASSERT_TRUE(database.AllocateId("Items", id, holder));
    EXPECT_EQ(id, 21);
    // Closed inside the test so the default connection does not stay open on `otherFolder` after
    // that folder is deleted.
    ClsDatabase::CloseDefault();
}

TEST_F(DatabaseTest, AllocationFailsWhenTheTableCannotBeQueried)
{
    ClsPointer<int64_t> holder;
    int64_t id = -4;
    EXPECT_FALSE(database.AllocateId("Missing", id, holder));
    // On failure the temporary -4 is cleared to 0 and is not recorded for later resolution.
    EXPECT_EQ(id, 0);
    EXPECT_EQ(database.ResolveTemporaryId(-4), 0);
    // The lookup runs through a recordset, so the message carries the "Recordset error" prefix.
    EXPECT_TRUE(log.Contains("Recordset error: 1 'no such table: Missing'\n")) << log.Text();
}

TEST_F(DatabaseTest, ReopeningAnotherFileCountsItsOwnIds)
{
    ClsPointer<int64_t> holder;
    int64_t id = 0;
    ASSERT_TRUE(database.AllocateId("Items", id, holder));
    ASSERT_EQ(id, 1);
    ASSERT_TRUE(database.Close());

    ClsDatabase other;
    ASSERT_TRUE(other.Open(folder.File("other.db").c_str(), 30000));
    ASSERT_TRUE(other.Execute("CREATE TABLE Items (id INTEGER PRIMARY KEY)"));
    ASSERT_TRUE(other.Execute("INSERT INTO Items VALUES (70)"));
    ASSERT_TRUE(other.Close());

    // Reusing the same holder on a reopened file gives 71, not 2, so cached counters do not carry
    // over from the earlier file.
    ASSERT_TRUE(database.Open(folder.File("other.db").c_str(), 30000));
    id = 0;
    ASSERT_TRUE(database.AllocateId("Items", id, holder));
    EXPECT_EQ(id, 71);
}

TEST_F(DatabaseTest, TemporaryIdsAreReplacedAlsoInLaterBindings)
{
    ClsPointer<int64_t> holder;
    int64_t parent = -5;
    ASSERT_TRUE(database.AllocateId("Items", parent, holder));
    EXPECT_EQ(parent, 1);
    // Unknown temporary ids resolve to 0.
    EXPECT_EQ(database.ResolveTemporaryId(-5), 1);
    EXPECT_EQ(database.ResolveTemporaryId(-6), 0);
    ASSERT_EQ(Insert(parent), "ok");

    const struct {
        int64_t bound;
        bool nullIfZero;
        const char* stored;
    } cases[] = {
        {-5, false, "1"}, {-6, false, "0"}, {0, true, "<null>"}, {0, false, "0"}, {42, true, "42"},
    };
    int64_t child = 100;
    for (const auto& test : cases) {
        ClsRecordset insert(database);
        ASSERT_TRUE(insert.Prepare("INSERT INTO Items(id, idParent) VALUES(?, ?)"));
        // Pre-increment gives each case its own row id, 101 through 105.
        ASSERT_TRUE(insert.BindId(0, ++child));
        ASSERT_TRUE(insert.BindId(1, test.bound, test.nullIfZero));
        ASSERT_TRUE(insert.Execute());
        ClsString sql;
        sql.Format("SELECT idParent FROM Items WHERE id = %lld", static_cast<long long>(child));
        EXPECT_EQ(Scalar(database, sql.Text()), test.stored) << test.bound;
    }
}

TEST_F(DatabaseTest, SqlFunctionsGiveTheirResultsAndErrors)
{
    const struct {
        const char* sql;
        const char* result; // text of the value, or the error message
    } cases[] = {
        {"SELECT pow(2, 10)", "1024.0"},
        {"SELECT typeof(pow(2, 10))", "real"},
        {"SELECT pow(2.5, 2)", "6.25"},
        {"SELECT pow(4, 0.5)", "2.0"},
        {"SELECT pow('2', 3)", "Invalid parameters"},
        {"SELECT pow(2, NULL)", "Invalid parameters"},
        {"SELECT pow(x'02', 1)", "Invalid parameters"},
        {"SELECT encrypt(NULL)", "<null>"},
        {"SELECT encrypt(5)", "<null>"},
        {"SELECT encrypt('Anna')", "Anna"},
        {"SELECT decrypt('abc')", "abc"},
        {"SELECT decrypt(x'616263')", "<null>"},
    };
    for (const auto& test : cases) {
        ClsRecordset query(database);
        ASSERT_TRUE(query.Prepare(test.sql));
        std::string result;
        if (query.Next()) {
            ClsString text;
            query.GetText(0, text);
            result = query.IsNull(0) ? "<null>" : text.Text();
        } else {
            result = database.ErrorMessage().Text();
        }
        EXPECT_EQ(result, test.result) << test.sql;
    }

    ClsRecordset wrongCount(database);
    // A call with one argument fails already at prepare time.
    EXPECT_FALSE(wrongCount.Prepare("SELECT pow(2)"));
    // Deterministic functions may be used in an index.
    EXPECT_TRUE(database.Execute("CREATE INDEX ItemsByName ON Items(decrypt(name))"));
}

TEST_F(DatabaseTest, OpeningLogsEveryDanglingForeignKeyAndStillOpens)
{
    ASSERT_TRUE(database.Execute("CREATE TABLE Parent (id INTEGER PRIMARY KEY)"));
    ASSERT_TRUE(database.Execute("CREATE TABLE Child (id INTEGER PRIMARY KEY, idParent INTEGER REFERENCES Parent(id))"));
    // Foreign keys are switched off so the dangling children 11 and 12 can be inserted.
    ASSERT_TRUE(database.Execute("PRAGMA foreign_keys = OFF"));
    ASSERT_TRUE(database.Execute("INSERT INTO Parent VALUES (1)"));
    ASSERT_TRUE(database.Execute("INSERT INTO Child VALUES (10, 1), (11, 2), (12, 3)"));
    ASSERT_TRUE(database.Close());
    log.Clear();

    ASSERT_TRUE(database.Open(path.c_str(), 30000));
    // Opening logs one line per dangling row and still succeeds. It then leaves foreign key
    // enforcement on.
    EXPECT_EQ(log.Text(), "Foreign key failure: table:Child row:11 to table:Parent key:0\n"
                          "Foreign key failure: table:Child row:12 to table:Parent key:0\n");
    EXPECT_EQ(Scalar(database, "PRAGMA foreign_keys"), "1");
}

TEST_F(DatabaseTest, BackupGivesAnIntactPrivateCopy)
{
    ASSERT_TRUE(database.BeginTransaction());
    // 500 rows in one transaction spread over several pages, so the copy is more than a single
    // page.
    for (int64_t id = 1; id <= 500; ++id)
        ASSERT_EQ(Insert(id, "some text to fill a few pages of the database"), "ok");
    ASSERT_TRUE(database.CommitTransaction());
    log.Clear();

    std::string copyPath = folder.File("before_logged_out.db");
    int32_t code = -1;
    // The stale message and the code of -1 show that a successful backup clears both outputs.
    ClsString error = "stale";
    ASSERT_TRUE(database.BackupTo(copyPath.c_str(), code, error));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(error.IsEmpty());
    EXPECT_EQ(FileMode(copyPath), 0600);
    EXPECT_EQ(log.Count("Database backup time: "), 1u);
    EXPECT_EQ(log.Count("Database backup failure"), 0u);

    ClsDatabase copy;
    ASSERT_TRUE(copy.Open(copyPath.c_str(), 30000));
    EXPECT_EQ(Scalar(copy, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(Scalar(copy, "SELECT count(*) FROM Items"), "500");
}

TEST_F(DatabaseTest, BackupFailureReportsTheCodeAndMessage)
{
    int32_t code = 0;
    ClsString error;
    EXPECT_FALSE(database.BackupTo(folder.File("missing/copy.db").c_str(), code, error));
    EXPECT_EQ(code, 14);
    EXPECT_STREQ(error.Text(), "unable to open database file");
    // The timing line is logged even when the backup fails.
    EXPECT_EQ(log.Count("Database backup time: "), 1u);
    EXPECT_TRUE(log.Contains("Database backup failure: 14 \"unable to open database file\"\n")) << log.Text();

    // A closed connection has nothing to copy.
    ASSERT_TRUE(database.Close());
    // A closed connection has no source to copy from, so `BackupTo` returns false.
    EXPECT_FALSE(database.BackupTo(folder.File("copy.db").c_str(), code, error));
    EXPECT_NE(code, 0);
}

TEST(DefaultDatabaseTest, IsMadeOnFirstUseAndForgottenWhenClosed)
{
    ClsDatabase* first = &ClsDatabase::DefaultDatabase();
    // Repeated calls return the same object until `CloseDefault` is called.
    EXPECT_EQ(first, &ClsDatabase::DefaultDatabase());
    EXPECT_FALSE(first->IsOpen());
    TempFolder folder;
    ASSERT_TRUE(first->Open(folder.File("client.db").c_str(), 30000));
    first->SetClientId(3);
    ClsDatabase::CloseDefault();
    ClsDatabase& second = ClsDatabase::DefaultDatabase();
    // After `CloseDefault`, a fresh unopened object with client id 0 takes the old one's place.
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.ClientId(), 0u);
    ClsDatabase::CloseDefault();
    // Calling `CloseDefault` twice in a row, right after a default was made, is allowed.
    ClsDatabase::CloseDefault();
}

} // namespace

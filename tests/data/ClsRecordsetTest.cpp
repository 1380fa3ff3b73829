/*
 * Tests ClsRecordset, the statement wrapper over a ClsDatabase. It covers typed reads by storage
 * class, date-time and JSON reads, parameter binding, and rerunning a statement with or without
 * finalizing. It also covers what Prepare keeps from multi-statement SQL and how failures are
 * logged. The calls go Prepare, then Bind*, then Next or Execute, then Get*. Every refusal is
 * expected to log one "Recordset error: " line and leave the output value untouched. The fixture
 * opens its own database with two rows and clears the log so that only the test's own errors are
 * counted.
 */
#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/ClsDateTime.h"
#include "foundation/ClsJson.h"

#include "DataTestSupport.h"

#include <string>
#include <vector>

namespace {

class RecordsetTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(database.Open(folder.File("client.db").c_str(), 30000));
        // The data columns have no declared type, so each value keeps the storage class it was
        // inserted with.
        ASSERT_TRUE(database.Execute("CREATE TABLE Rows (id INTEGER PRIMARY KEY, n, r, t, z, b)"));
        ASSERT_TRUE(database.Execute("INSERT INTO Rows VALUES (1, 3, 2.5, 'abc', NULL, x'6162')"));
        ASSERT_TRUE(database.Execute("INSERT INTO Rows VALUES (2, 0, -1.0, '', NULL, x'')"));
        // Clearing here keeps anything logged while setting up out of the tests' log checks.
        log.Clear();
    }

    // Steps to the one row of "SELECT expression", the expression being a SQL literal.
    static bool SelectOne(ClsRecordset& query, const char* expression)
    {
        ClsString sql;
        sql.Format("SELECT %s", expression);
        // Fails either when the SQL does not prepare or when it yields no row.
        return query.Prepare(sql) && query.Next();
    }

    // Collects column 0 of every row; finalizeAtEnd is passed to Next to choose whether the
    // statement is finalized when the rows run out.
    std::vector<int64_t> Ids(ClsRecordset& query, bool finalizeAtEnd)
    {
        std::vector<int64_t> ids;
        while (query.Next(finalizeAtEnd)) {
            int64_t id = 0;
            query.GetInt64(0, id);
            ids.push_back(id);
        }
        return ids;
    }

    TempFolder folder;
    LogCapture log{folder};
    ClsDatabase database;
};

// Which storage classes each typed read accepts. Columns: 1 INTEGER 3, 2 FLOAT 2.5,
// 3 TEXT 'abc', 4 NULL, 5 BLOB. A refused read logs one line and keeps the value.
TEST_F(RecordsetTest, TypedReadsAcceptOnlyTheirStorageClasses)
{
    ClsRecordset query(database);
    ASSERT_TRUE(query.Prepare("SELECT id, n, r, t, z, b FROM Rows WHERE id = 1"));
    ASSERT_TRUE(query.Next());

    // The cases show which reads are strict. Int, Int64 and Double take only their own storage
    // class, so Double refuses an integer. Int64 with its third argument set reads NULL as 0. Bool
    // reads an integer. Text reads every class: a real becomes "2.5", NULL becomes "" and the blob
    // becomes its bytes.
    const struct {
        const char* read;
        int column;
        const char* expected; // value as text, or "refused"
    } cases[] = {
        {"Int", 1, "3"},        {"Int", 2, "refused"},    {"Int", 3, "refused"},     {"Int", 4, "refused"},
        {"Int64", 1, "3"},      {"Int64", 4, "refused"},  {"Int64z", 4, "0"},        {"Int64z", 3, "refused"},
        {"Bool", 1, "true"},    {"Bool", 2, "refused"},   {"Bool", 4, "refused"},    {"Double", 2, "2.500000"},
        {"Double", 1, "refused"}, {"Double", 3, "refused"}, {"Double", 4, "refused"}, {"Text", 1, "3"},
        {"Text", 2, "2.5"},     {"Text", 3, "abc"},       {"Text", 4, ""},           {"Text", 5, "ab"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.read) + " column " + std::to_string(test.column));
        log.Clear();
        std::string got;
        bool ok = false;
        const std::string read = test.read;
        if (read == "Int") {
            int32_t value = -7;
            ok = query.GetInt(test.column, value);
            // The -7 sentinel tells a refused read that left the value alone ("refused") from one
            // that changed it ("changed").
            got = ok ? std::to_string(value) : (value == -7 ? "refused" : "changed");
        } else if (read == "Int64" || read == "Int64z") {
            int64_t value = -7;
            ok = query.GetInt64(test.column, value, read == "Int64z");
            got = ok ? std::to_string(value) : (value == -7 ? "refused" : "changed");
        } else if (read == "Bool") {
            bool value = false;
            ok = query.GetBool(test.column, value);
            // Bool has no spare sentinel, so false stands in for "unchanged".
            got = ok ? (value ? "true" : "false") : (!value ? "refused" : "changed");
        } else if (read == "Double") {
            double value = -7;
            ok = query.GetDouble(test.column, value);
            got = ok ? std::to_string(value) : (value == -7 ? "refused" : "changed");
        } else {
            ClsString value = "stale";
            ok = query.GetText(test.column, value);
            // Text reads are never expected to fail here, so only the value is compared.
            got = value.Text();
        }
        if (std::string(test.expected) == "refused") {
            EXPECT_FALSE(ok);
            EXPECT_EQ(got, "refused");
            // A refusal must log exactly one error line; a success must log nothing.
            EXPECT_EQ(log.Count("Recordset error: "), 1u);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(got, test.expected);
            EXPECT_EQ(log.Text(), "");
        }
    }
    // Column 4 holds NULL; the blob in column 5 does not count as null.
    EXPECT_TRUE(query.IsNull(4));
    EXPECT_FALSE(query.IsNull(5));
}

// Date-time columns are declared REAL but may hold a real, a day number or the text form.
TEST_F(RecordsetTest, DateTimeReadsAcceptRealsDayNumbersAndText)
{
    // Day numbers count from the epoch that makes 45000 read as 2023-03-15. The fraction is the
    // time of day, so .5 is 12:00 and .75 is 18:00, whether stored as a real or as text.
    // Unparsable text and NULL read successfully as an empty date-time, and only a blob is
    // refused.
    const struct {
        const char* stored;
        const char* expected; // ToText of the value read, or "refused"
    } cases[] = {
        {"45000.5", "2023-03-15 12:00:00"},
        {"45000", "2023-03-15 00:00:00"},
        {"'2023-03-15T08:30:00'", "2023-03-15 08:30:00"},
        {"'2023-03-15 08:30:00'", "2023-03-15 08:30:00"},
        {"'2023-03-15'", "2023-03-15 00:00:00"},
        {"'45000.75'", "2023-03-15 18:00:00"},
        {"'not a date'", ""},
        {"NULL", ""},
        {"x'00'", "refused"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.stored);
        log.Clear();
        ClsRecordset query(database);
        ASSERT_TRUE(SelectOne(query, test.stored));
        // A fixed starting value shows whether a refused read overwrote it.
        ClsDateTime value = ClsDateTime::FromParts(2000, 1, 2, 3, 4, 5);
        bool ok = query.GetDateTime(0, value);
        if (std::string(test.expected) == "refused") {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(value.ToText().Text(), "2000-01-02 03:04:05");
            EXPECT_EQ(log.Count("Recordset error: "), 1u);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_STREQ(value.ToText().Text(), test.expected);
        }
    }
}

// JSON columns: parsed from stored text, or taken as a plain value of the storage class.
TEST_F(RecordsetTest, JsonReadsParseTextOrTakeThePlainValue)
{
    // With parse set, text is parsed as JSON and anything after the first complete value is
    // ignored. Empty text and NULL give null, while a number or a blob is refused. With parse
    // unset, the value is taken by storage class: text as a string, never parsed, and a blob is
    // still refused. 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so it must
    // stay an integer.
    const struct {
        const char* stored;
        bool parse;
        JsonKind kind; // of the value read; ignored when refused
        const char* text; // ToText of the value read, or "refused"
    } cases[] = {
        {"'{\"a\":[1,2.5,\"x\"]}'", true, JsonKind::Object, "{\"a\":[1,2.500000,\"x\"]}"},
        {"'[1, 2] and more'", true, JsonKind::Array, "[1,2]"},
        {"''", true, JsonKind::Null, "null"},
        {"NULL", true, JsonKind::Null, "null"},
        {"'{\"a\":'", true, JsonKind::Null, "refused"},
        {"5", true, JsonKind::Null, "refused"},
        {"2.5", true, JsonKind::Null, "refused"},
        {"x'7b7d'", true, JsonKind::Null, "refused"},
        {"NULL", false, JsonKind::Null, "null"},
        {"5", false, JsonKind::Integer, "5"},
        {"9007199254740993", false, JsonKind::Integer, "9007199254740993"},
        {"2.5", false, JsonKind::Real, "2.500000"},
        {"'{\"a\":1}'", false, JsonKind::String, "{\"a\":1}"},
        {"x'7b7d'", false, JsonKind::Null, "refused"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.stored) + (test.parse ? " parsed" : " plain"));
        log.Clear();
        ClsRecordset query(database);
        ASSERT_TRUE(SelectOne(query, test.stored));
        // The "untouched" string lets a refused read be caught if it changed the value.
        ClsJson value = ClsJson::FromText("untouched");
        bool ok = query.GetJson(0, value, test.parse);
        if (std::string(test.text) == "refused") {
            EXPECT_FALSE(ok);
            EXPECT_EQ(log.Count("Recordset error: "), 1u);
            EXPECT_STREQ(value.ToText().Text(), "untouched");
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(value.Kind(), test.kind);
            EXPECT_STREQ(value.ToText().Text(), test.text);
            EXPECT_EQ(log.Text(), "");
        }
    }
}

TEST_F(RecordsetTest, BoundValuesArriveWithTheirStorageClasses)
{
    ClsRecordset insert(database);
    ASSERT_TRUE(insert.Prepare("INSERT INTO Rows(id, n, r, t, z, b) VALUES(?, ?, ?, ?, ?, ?)"));
    // BindId gets 1 << 40 = 1099511627776, a key past 32 bits.
    ASSERT_TRUE(insert.BindId(0, int64_t{1} << 40));
    // INT32_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
    // int.
    ASSERT_TRUE(insert.BindInt(1, -2147483647 - 1));
    ASSERT_TRUE(insert.BindDouble(2, 0.1));
    // The quote and SQL fragments must be stored verbatim as a bound value, never run as SQL.
    ClsString text = "Grüße ' \"; DROP TABLE Rows; --";
    ASSERT_TRUE(insert.BindText(3, text));
    ASSERT_TRUE(insert.BindNull(4));
    ASSERT_TRUE(insert.BindBool(5, true));
    ASSERT_TRUE(insert.Execute());
    text = "changed after binding";

    ClsRecordset query(database);
    ClsString sql;
    // typeof reports the storage class the bound values arrived with.
    sql.Format("SELECT typeof(n), n, r, t, typeof(z), b FROM Rows WHERE id = %lld", static_cast<long long>(int64_t{1} << 40));
    ASSERT_TRUE(query.Prepare(sql));
    ASSERT_TRUE(query.Next());
    ClsString type, stored;
    int32_t n = 0;
    double r = 0;
    bool b = false;
    query.GetText(0, type);
    EXPECT_STREQ(type.Text(), "integer");
    EXPECT_TRUE(query.GetInt(1, n));
    EXPECT_EQ(n, -2147483647 - 1);
    EXPECT_TRUE(query.GetDouble(2, r));
    EXPECT_EQ(r, 0.1);
    query.GetText(3, stored);
    EXPECT_STREQ(stored.Text(), "Grüße ' \"; DROP TABLE Rows; --");
    query.GetText(4, type);
    EXPECT_STREQ(type.Text(), "null");
    // BindBool stored an integer, which GetBool reads back as true.
    EXPECT_TRUE(query.GetBool(5, b));
    EXPECT_TRUE(b);

    // An empty text is stored as text, not as NULL.
    ASSERT_TRUE(query.Prepare("SELECT typeof(?)"));
    // A default ClsString is bound as text, so typeof gives "text" and not "null".
    ASSERT_TRUE(query.BindText(0, ClsString()));
    ASSERT_TRUE(query.Next());
    query.GetText(0, type);
    EXPECT_STREQ(type.Text(), "text");
    EXPECT_EQ(log.Text(), "");
}

TEST_F(RecordsetTest, NextWithoutFinalizingRunsTheQueryAgainWithNewBindings)
{
    ClsRecordset query(database);
    ASSERT_TRUE(query.Prepare("SELECT id FROM Rows WHERE id >= ? ORDER BY id"));
    ASSERT_TRUE(query.BindInt(0, 1));
    // Next(false) resets the statement at the end instead of finalizing it, so the same bindings
    // give the same rows again.
    EXPECT_EQ(Ids(query, false), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(Ids(query, false), (std::vector<int64_t>{1, 2}));
    ASSERT_TRUE(query.BindInt(0, 2));
    // A new binding on the kept statement changes the result; this time Next(true) finalizes it
    // after the last row.
    EXPECT_EQ(Ids(query, true), (std::vector<int64_t>{2}));
    // Finalized at the end: nothing more to step or bind.
    EXPECT_FALSE(query.Next());
    EXPECT_FALSE(query.BindInt(0, 1));
    // Stepping or binding a finalized statement returns false without setting a database error or
    // logging anything.
    EXPECT_EQ(database.ErrorCode(), 0);
    // Finalizing again is harmless and returns true.
    EXPECT_TRUE(query.Finalize());
    EXPECT_EQ(log.Text(), "");
}

TEST_F(RecordsetTest, ExecuteWithoutFinalizingRepeatsAnInsert)
{
    ClsRecordset insert(database);
    ASSERT_TRUE(insert.Prepare("INSERT INTO Rows(id, t) VALUES(?, ?)"));
    for (int id = 10; id < 15; ++id) {
        ASSERT_TRUE(insert.BindInt(0, id));
        ASSERT_TRUE(insert.BindText(1, "row"));
        // Execute(false) keeps the statement so the next loop pass can bind and run it again.
        ASSERT_TRUE(insert.Execute(false));
    }
    // The last row inserted is id 14, from the loop over 10 to 14.
    EXPECT_EQ(database.LastInsertRowId(), 14);
    ASSERT_TRUE(insert.BindInt(0, 10));
    EXPECT_FALSE(insert.Execute(false));
    // SQLite's constraint error, code 19, is logged with its message.
    EXPECT_EQ(log.Text(), "Recordset error: 19 'UNIQUE constraint failed: Rows.id'\n");
    // The failed statement can be bound and run again.
    ASSERT_TRUE(insert.BindInt(0, 15));
    EXPECT_TRUE(insert.Execute());

    ClsRecordset count(database);
    ASSERT_TRUE(count.Prepare("SELECT count(*) FROM Rows WHERE t = 'row'"));
    ASSERT_TRUE(count.Next());
    int32_t n = 0;
    count.GetInt(0, n);
    // Rows 10 to 15 make 6 rows with t = 'row'.
    EXPECT_EQ(n, 6);
}

TEST_F(RecordsetTest, PrepareUsesTheFirstStatementAndReplacesThePreviousOne)
{
    ClsRecordset query(database);
    // Only the first statement is prepared; the DELETE never runs, as the count of 2 below shows.
    ASSERT_TRUE(query.Prepare("SELECT 1; DELETE FROM Rows"));
    ASSERT_TRUE(query.Next());
    // Preparing again replaces the statement still open from the previous Prepare.
    ASSERT_TRUE(query.Prepare("SELECT count(*) FROM Rows"));
    ASSERT_TRUE(query.Next());
    int32_t n = 0;
    query.GetInt(0, n);
    EXPECT_EQ(n, 2);

    EXPECT_FALSE(query.Prepare("SELEC 1"));
    EXPECT_EQ(log.Text(), "Recordset error: 1 'near \"SELEC\": syntax error'\n");
    // A failed Prepare leaves no statement, so stepping, executing and binding all fail.
    EXPECT_FALSE(query.Next());
    EXPECT_FALSE(query.Execute());
    EXPECT_FALSE(query.BindInt(0, 1));
}

TEST_F(RecordsetTest, ClosedDatabaseFailsQuietly)
{
    ClsDatabase closed;
    // The recordset targets a database that was never opened.
    ClsRecordset query(closed);
    EXPECT_FALSE(query.Prepare("SELECT 1"));
    EXPECT_FALSE(query.BindText(0, "x"));
    EXPECT_FALSE(query.Next());
    EXPECT_FALSE(query.Execute());
    // With no statement there is nothing to finalize, so Finalize still succeeds, and nothing is
    // logged.
    EXPECT_TRUE(query.Finalize());
    EXPECT_EQ(log.Text(), "");
}

TEST_F(RecordsetTest, CheckResultTreatsRowAndDoneAsSuccess)
{
    ClsRecordset query(database);
    // 0, 100 and 101 are SQLite's OK, ROW and DONE codes.
    EXPECT_TRUE(query.CheckResult(0));
    EXPECT_TRUE(query.CheckResult(100));
    EXPECT_TRUE(query.CheckResult(101));
    EXPECT_EQ(log.Text(), "");
    // Any other code, here SQLite's generic error 1, fails and logs one line.
    EXPECT_FALSE(query.CheckResult(1));
    EXPECT_EQ(log.Count("Recordset error: "), 1u);
}

TEST_F(RecordsetTest, ForDefaultDatabaseUsesTheDefaultConnection)
{
    ClsDatabase& fallback = ClsDatabase::DefaultDatabase();
    ASSERT_TRUE(fallback.Open(folder.File("default.db").c_str(), 30000));
    {
        ClsRecordset query = ClsRecordset::ForDefaultDatabase();
        ASSERT_TRUE(query.Prepare("CREATE TABLE OnlyInDefault (id INTEGER)"));
        EXPECT_TRUE(query.Execute());
    }
    ClsRecordset other(database);
    // The table exists only in the default database's file, so the fixture's own connection cannot
    // see it.
    EXPECT_FALSE(other.Prepare("SELECT * FROM OnlyInDefault"));
    ClsDatabase::CloseDefault();
}

} // namespace

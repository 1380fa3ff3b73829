#include "data/ClsDatabase.h"
#include "data/ClsStatementCache.h"

#include "DataTestSupport.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace {

// Statements prepared on the default connection and not yet finalized.
int OpenStatements()
{
    int count = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(ClsDatabase::DefaultDatabase().Handle(), nullptr); s;
         s = sqlite3_next_stmt(ClsDatabase::DefaultDatabase().Handle(), s))
        ++count;
    return count;
}

bool InsertName(const char* name)
{
    ClsCachedStatement insert("INSERT INTO Names(name) VALUES(?)");
    return insert.IsPrepared() && insert->BindText(0, name) && insert.Execute();
}

std::string FirstName(const char* like)
{
    ClsCachedStatement query("SELECT name FROM Names WHERE name LIKE ? ORDER BY name");
    if (!query.IsPrepared() || !query->BindText(0, like) || !query.Next())
        return "<none>";
    ClsString name;
    query->GetText(0, name);
    return name.Text();
}

class StatementCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Open(folder.File("client.db").c_str(), 30000));
        ASSERT_TRUE(ClsDatabase::DefaultDatabase().Execute(
            "CREATE TABLE Names (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)"));
    }
    void TearDown() override { ClsDatabase::CloseDefault(); }

    TempFolder folder;
    LogCapture log{folder};
};

TEST_F(StatementCacheTest, StatementsAreReusedOnlyWhileACacheLives)
{
    ASSERT_TRUE(InsertName("a"));
    EXPECT_EQ(OpenStatements(), 0); // no cache: finalized at once
    {
        ClsStatementCache cache;
        EXPECT_EQ(ClsStatementCache::Active(), &cache);
        ASSERT_TRUE(InsertName("b"));
        ASSERT_TRUE(InsertName("c"));
        EXPECT_EQ(OpenStatements(), 1);
        {
            ClsStatementCache inner; // shares the outer one
            EXPECT_EQ(ClsStatementCache::Active(), &cache);
            ASSERT_TRUE(InsertName("d"));
        }
        EXPECT_EQ(OpenStatements(), 1);

        // The same text twice at once: the second gets its own statement.
        {
            ClsCachedStatement first("INSERT INTO Names(name) VALUES(?)");
            EXPECT_TRUE(InsertName("e"));
            EXPECT_EQ(OpenStatements(), 1);
            ASSERT_TRUE(first->BindText(0, "f"));
            ASSERT_TRUE(first.Execute());
        }

        // A failed step (a repeated name) leaves the statement usable.
        log.Clear();
        EXPECT_FALSE(InsertName("a"));
        EXPECT_TRUE(log.Contains("UNIQUE constraint failed"));
        EXPECT_TRUE(InsertName("g"));

        // A query stopped at its first row is prepared again for its next use.
        EXPECT_EQ(FirstName("%"), "a");
        EXPECT_EQ(FirstName("c%"), "c");
        EXPECT_EQ(FirstName("z%"), "<none>");
        EXPECT_EQ(FirstName("g"), "g");
        EXPECT_EQ(OpenStatements(), 2);
    }
    EXPECT_EQ(ClsStatementCache::Active(), nullptr);
    EXPECT_EQ(OpenStatements(), 0);
    EXPECT_TRUE(ClsDatabase::DefaultDatabase().Close()); // nothing left unfinalized

    // Without a connection nothing prepares.
    ClsStatementCache cache;
    EXPECT_FALSE(InsertName("h"));
    ClsCachedStatement none("SELECT 1");
    EXPECT_FALSE(none.IsPrepared());
    EXPECT_FALSE(none.Execute());
    EXPECT_FALSE(none.Next());
}

// Statements are found by the address of their text first: a buffer that held one text
// and then another must reach the second text's statement, and a text bound in place
// leaves nothing behind once the bindings are cleared.
TEST_F(StatementCacheTest, AReusedTextBufferFindsTheStatementOfItsNewText)
{
    ClsStatementCache cache;
    char sql[64];
    snprintf(sql, sizeof sql, "INSERT INTO Names(name) VALUES(?)");
    {
        ClsCachedStatement insert(sql);
        ClsString name("x");
        ASSERT_TRUE(insert.IsPrepared() && insert->BindTextInPlace(0, name) && insert.Execute());
        insert->ClearBindings();
    }
    snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM Names WHERE name = ?");
    {
        ClsCachedStatement count(sql);
        ASSERT_TRUE(count.IsPrepared() && count->BindText(0, "x") && count.Next());
        int32_t rows = 0;
        ASSERT_TRUE(count->GetInt(0, rows));
        EXPECT_EQ(rows, 1);
    }
    EXPECT_EQ(OpenStatements(), 2);
    // The first text again, from a new address: its statement, with no binding left
    // (a NULL name is refused by the table).
    const std::string again = "INSERT INTO Names(name) VALUES(?)";
    ClsCachedStatement insert(again.c_str());
    log.Clear();
    EXPECT_FALSE(insert.Execute());
    EXPECT_TRUE(log.Contains("NOT NULL constraint failed"));
    EXPECT_EQ(OpenStatements(), 2);
}

} // namespace

/*
 * Tests the OSIS Bible importer, first through its text helpers and then through whole imports.
 * The helpers are whitespace collapsing, number parsing and verse-reference parsing. Each import
 * case wraps a body in an OSIS document, imports it into a fresh SQLite file and reads the verse
 * and book rows back with plain sqlite3 queries. The fixture numbers every file, so no two cases
 * share rows. Failing cases are checked by message prefix and by the file holding no verse rows.
 * The last test builds a tree that is too deep by hand and calls the book walk directly to reach
 * the depth limit.
 */
#include "services/ClsBibleImport.h"

#include "BibleTestSupport.h"
#include "data/DataTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

// Every row of a one-column query on the file, joined by "|".
std::string FileRows(const std::string& path, const char* sql)
{
    // The connection and statement start null and are always finalized and closed, whether or not
    // preparing succeeded.
    sqlite3* connection = nullptr;
    sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::string rows;
    // If the query cannot be prepared, for example because the table was never created, no rows
    // are read and an empty string comes back. An existing but empty table gives the same result,
    // which is all the failure cases look at.
    if (sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            // The separator goes only between rows, so one row gives no "|" and zero rows give "".
            if (!rows.empty())
                rows += "|";
            rows += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return rows;
}

// Every verse row as "CODE c v text" and every book row as "CODE name".
std::string VerseRows(const std::string& path)
{
    // The || concatenation makes a single column per row. Book GEN, chapter 1, verse 1 with text
    // "a" reads "GEN 1 1 a". Rows come back in rowid order, which is the order the expectations
    // list them in.
    return FileRows(path, "SELECT book_id||' '||chapter||' '||verse||' '||text FROM verses ORDER BY rowid");
}

std::string BookRows(const std::string& path)
{
    // The name is whichever one the importer stored: an English name, the book's title, or the
    // code itself, as the structure cases show.
    return FileRows(path, "SELECT id||' '||name FROM books ORDER BY rowid");
}

// One row of the structure table. The verses and books strings are joined by "|" like FileRows
// output, and they are only compared when error is empty.
struct ImportCase {
    const char* label;
    std::string body;
    const char* lang;
    const char* error; // "" when the import succeeds; a prefix of the message otherwise
    const char* verses;
    const char* books;
};

class BibleImportTest : public ::testing::Test {
protected:
    // Imports into a fresh file and returns the message ("" on success).
    std::string Import(const std::string& body, const char* lang = "en", const char* work = "KJV")
    {
        // The pre-increment names the files bible1.sqlite, bible2.sqlite and so on, so each import
        // starts from an empty file. m_path keeps the latest file so the caller can read it back.
        m_path = m_folder.File(("bible" + std::to_string(++m_count) + ".sqlite").c_str());
        ClsBibleCatalogEntry entry;
        entry.name = "Test Bible";
        ClsString error;
        // OsisDocument from the test support builds the document text around the body with the
        // given work and language. The work defaults to "KJV", the same work OsisParseReference is
        // given in the reference table.
        bool ok = ImportOsis(OsisDocument(body, work, lang), m_path, entry, error);
        // The returned flag and the message must agree: success exactly when no message was set.
        EXPECT_EQ(ok, error.IsEmpty()) << error.Text();
        return error.Text();
    }

    TempFolder m_folder;
    std::string m_path;
    int m_count = 0;
};

} // namespace

// Runs of spaces, tabs and CR LF collapse to one space, and both ends are trimmed. With breaks on,
// each run of marks becomes a single newline and the spaces around it drop, so mark, " a ", two
// marks, " b ", mark gives "\na\nb\n". With breaks off the mark does not become a newline.
// Multibyte UTF-8 passes through unchanged, and all-space input gives "" even with breaks.
TEST(BibleText, CollapseSpaceTable)
{
    const std::string mark(1, kBibleBreakMark);
    struct {
        std::string in;
        bool breaks;
        const char* out;
    } cases[] = {
        {"  a \t b\r\n c  ", false, "a b c"},
        {mark + " a " + mark + mark + " b " + mark, true, "\na\nb\n"},
        {"a" + mark + "b", false, "a\x1e" "b"},
        {" \xC3\xA9t\xC3\xA9  x ", false, "\xC3\xA9t\xC3\xA9 x"},
        {"   ", true, ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(BibleCollapseSpace(c.in.c_str(), c.breaks).Text(), c.out) << c.in;
}

// A value of 0 in the table means refused. Numbers are accepted only as plain decimal digits from
// 1 through 100000, and leading zeros are allowed ("007" gives 7). Zero, a sign, empty text, a
// trailing letter and a 14-digit overflow are all refused.
TEST(BibleText, ParseNumberAndReferenceTables)
{
    struct {
        const char* text;
        int32_t value; // 0 when refused
    } numbers[] = {{"1", 1}, {"007", 7}, {"100000", 100000}, {"100001", 0}, {"0", 0}, {"+3", 0}, {"-3", 0},
        {"", 0}, {"99999999999999", 0}, {"1a", 0}};
    for (const auto& c : numbers) {
        int32_t value = 0;
        // The parsed value is checked only for accepted text; whatever a refused parse leaves in
        // value is not asserted.
        EXPECT_EQ(BibleParseNumber(c.text, value), c.value != 0) << c.text;
        if (c.value)
            EXPECT_EQ(value, c.value);
    }
    // A reference is accepted only as Book.chapter.verse, optionally behind a prefix naming the
    // same work passed in ("KJV"). Another work, a "-" range, a "!" suffix, a missing or extra
    // part, a lowercase book and a book outside the canon are refused. Accepted books come back as
    // upper-case codes such as GEN and REV.
    struct {
        const char* reference;
        const char* code; // "" when refused
    } references[] = {{"Gen.1.1", "GEN"}, {"KJV:Rev.22.21", "REV"}, {"ASV:Gen.1.1", ""}, {"Gen.1.1-Gen.1.2", ""},
        {"Gen.1.1!a", ""}, {"Gen.1", ""}, {"gen.1.1", ""}, {"Tob.1.1", ""}, {"Gen.1.1.1", ""}};
    for (const auto& c : references) {
        ClsString code;
        int32_t chapter = 0;
        int32_t verse = 0;
        // A non-empty expected code means the reference should be accepted.
        EXPECT_EQ(OsisParseReference(c.reference, "KJV", code, chapter, verse), *c.code != 0) << c.reference;
        if (*c.code)
            EXPECT_STREQ(code.Text(), c.code);
    }
}

TEST_F(BibleImportTest, StructureTable)
{
    // Some cases are less obvious. A <p> before a verse starts its text with a newline, and two
    // <lb/> give one newline. A <title> names the book ("Bereshit"); without one, "en" and "en-GB"
    // get the English name and "de" falls back to the code. A verse holding only a <note> counts
    // as empty. A chapter left open is reported as an unclosed verse milestone.
    const ImportCase cases[] = {
        {"milestones",
            "<div type='book' osisID='Gen'><chapter sID='Gen.1' osisID='Gen.1'/><verse sID='Gen.1.1' "
            "osisID='Gen.1.1'/>In the beginning<verse eID='Gen.1.1'/><chapter eID='Gen.1'/></div>",
            "en", "", "GEN 1 1 In the beginning", "GEN Genesis"},
        {"container",
            "<div type='book' osisID='Gen'><chapter osisID='Gen.1'><verse osisID='Gen.1.1'>In the beginning</verse>"
            "</chapter></div>",
            "en", "", "GEN 1 1 In the beginning", "GEN Genesis"},
        {"work prefix", "<div type='book' osisID='Gen'><verse osisID='KJV:Gen.1.1'>a</verse></div>", "en", "",
            "GEN 1 1 a", "GEN Genesis"},
        {"foreign work prefix", "<div type='book' osisID='Gen'><verse osisID='ASV:Gen.1.1'>a</verse></div>", "en",
            "Unsupported or mismatched OSIS verse reference: ASV:Gen.1.1. Ranges and suffixes are unsupported.", "", ""},
        {"range", "<div type='book' osisID='Gen'><verse osisID='Gen.1.1 Gen.1.2'>a</verse></div>", "en",
            "Unsupported or mismatched OSIS verse reference: Gen.1.1 Gen.1.2. Ranges", "", ""},
        {"suffix", "<div type='book' osisID='Gen'><verse osisID='Gen.1.1!a'>a</verse></div>", "en",
            "Unsupported or mismatched OSIS verse reference: Gen.1.1!a.", "", ""},
        {"verse of another book", "<div type='book' osisID='Gen'><verse osisID='Exod.1.1'>a</verse></div>", "en",
            "Unsupported or mismatched OSIS verse reference: Exod.1.1.", "", ""},
        {"verse of another chapter", "<div type='book' osisID='Gen'><chapter osisID='Gen.1'><verse osisID='Gen.2.1'>a"
            "</verse></chapter></div>", "en", "Unsupported or mismatched OSIS verse reference: Gen.2.1.", "", ""},
        {"empty verse", "<div type='book' osisID='Gen'><verse osisID='Gen.1.3'><note>only</note> </verse></div>",
            "en", "Empty verse at GEN.1.3", "", ""},
        {"paragraph before verse",
            "<div type='book' osisID='Gen'><p><verse osisID='Gen.1.1'>a</verse></p><p></p><p><verse osisID='Gen.1.2'>"
            "b<lb/><lb/>c</verse></p></div>",
            "en", "", "GEN 1 1 \na|GEN 1 2 \nb\nc", "GEN Genesis"},
        {"book named by title", "<div type='book' osisID='Gen'><title>Bereshit</title><verse osisID='Gen.1.1'>a</verse>"
            "</div>", "he", "", "GEN 1 1 a", "GEN Bereshit"},
        {"book named by code", "<div type='book' osisID='Gen'><verse osisID='Gen.1.1'>a</verse></div>", "de", "",
            "GEN 1 1 a", "GEN GEN"},
        {"English region tag", "<div type='book' osisID='Exod'><verse osisID='Exod.1.1'>a</verse></div>", "en-GB", "",
            "EXO 1 1 a", "EXO Exodus"},
        {"duplicate chapter", "<div type='book' osisID='Gen'><chapter osisID='Gen.1'><verse osisID='Gen.1.1'>a"
            "</verse></chapter><chapter osisID='Gen.1'/></div>", "en", "Duplicate OSIS chapter.", "", ""},
        {"chapter 1 in two books",
            "<div type='book' osisID='Gen'><chapter osisID='Gen.1'><verse osisID='Gen.1.1'>a</verse></chapter></div>"
            "<div type='book' osisID='Exod'><chapter osisID='Exod.1'><verse osisID='Exod.1.1'>b</verse></chapter></div>",
            "en", "", "GEN 1 1 a|EXO 1 1 b", "GEN Genesis|EXO Exodus"},
        {"mismatched chapter end", "<div type='book' osisID='Gen'><chapter sID='Gen.1' osisID='Gen.1'/>"
            "<chapter eID='Gen.2'/></div>", "en", "Mismatched OSIS chapter end marker.", "", ""},
        {"verse left open", "<div type='book' osisID='Gen'><verse sID='Gen.1.1' osisID='Gen.1.1'/>a</div>", "en",
            "Unclosed OSIS verse milestone.", "", ""},
        {"chapter left open", "<div type='book' osisID='Gen'><chapter sID='Gen.1' osisID='Gen.1'/>"
            "<verse osisID='Gen.1.1'>a</verse></div>", "en", "Unclosed OSIS verse milestone.", "", ""},
        {"end marker with osisID", "<div type='book' osisID='Gen'><verse sID='Gen.1.1' osisID='Gen.1.1'/>a"
            "<verse eID='Gen.1.1' osisID='Gen.1.1'/></div>", "en", "Mismatched OSIS verse end marker.", "", ""},
        {"chapter 0", "<div type='book' osisID='Gen'><chapter osisID='Gen.0'/></div>", "en",
            "Invalid OSIS chapter reference: Gen.0", "", ""},
        {"chapter too high", "<div type='book' osisID='Gen'><chapter osisID='Gen.100001'/></div>", "en",
            "Invalid OSIS chapter reference: Gen.100001", "", ""},
        {"signed chapter", "<div type='book' osisID='Gen'><chapter osisID='Gen.+1'/></div>", "en",
            "Invalid OSIS chapter reference: Gen.+1", "", ""},
        {"verse across chapters", "<div type='book' osisID='Gen'><chapter sID='Gen.1' osisID='Gen.1'/><verse "
            "sID='Gen.1.1' osisID='Gen.1.1'/>a<chapter eID='Gen.1'/></div>", "en",
            "OSIS verse crosses a chapter boundary.", "", ""},
        {"overlapping verses", "<div type='book' osisID='Gen'><verse sID='Gen.1.1' osisID='Gen.1.1'/>a<verse "
            "osisID='Gen.1.2'>b</verse></div>", "en", "Overlapping OSIS verses.", "", ""},
        {"non-empty start milestone", "<div type='book' osisID='Gen'><verse sID='Gen.1.1' osisID='Gen.1.1'>x</verse>"
            "</div>", "en", "OSIS start milestones must be empty.", "", ""},
        {"repeated verse", "<div type='book' osisID='Gen'><verse osisID='Gen.1.1'>a</verse><verse osisID='Gen.1.1'>"
            "b</verse></div>", "en", "Duplicate verse or Bible storage error at GEN.1.1", "", ""},
        {"repeated book", "<div type='book' osisID='Gen'><verse osisID='Gen.1.1'>a</verse></div><div type='book' "
            "osisID='Gen'/>", "en", "Duplicate book or Bible storage error: ", "", ""},
        {"book outside the canon", "<div type='book' osisID='Tob'/>", "en",
            "Unsupported book identifier. This importer currently supports the 66-book canon.", "", ""},
        {"nested book", "<div type='book' osisID='Gen'><div type='book' osisID='Exod'/></div>", "en",
            "Nested OSIS books are unsupported.", "", ""},
        {"verse outside a book", "<div type='x'><verse osisID='Gen.1.1'>a</verse></div>", "en",
            "OSIS verse found outside a book.", "", ""},
    };
    // Every case imports into its own new file, so an earlier case's rows never appear in a later
    // one.
    for (const ImportCase& c : cases) {
        std::string error = Import(c.body, c.lang);
        if (*c.error) {
            // rfind with position 0 only matches at the start, so this is a starts-with test. That
            // lets the range case check just the leading part of a longer message.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.label << ": " << error;
            // The rolled back file holds no rows.
            EXPECT_EQ(VerseRows(m_path), "") << c.label;
            continue;
        }
        // A successful case must leave no message, and the verse and book rows must equal the
        // expectations exactly, in order.
        EXPECT_EQ(error, "") << c.label;
        EXPECT_EQ(VerseRows(m_path), c.verses) << c.label;
        EXPECT_EQ(BookRows(m_path), c.books) << c.label;
    }
}

TEST_F(BibleImportTest, DeepTreeFailsWithMessage)
{
    // Deeper than the walk allows, built directly: the parser would stop earlier.
    ClsXml document;
    // The osisText root gets kMaxDepth + 10 divs, each nested in the previous one, so the tree is
    // ten levels deeper than the walk accepts.
    ClsXml* node = document.AppendChild(ClsXml::kElement, "osisText");
    for (int i = 0; i < ClsBibleImport::kMaxDepth + 10; ++i)
        node = node->AppendChild(ClsXml::kElement, "div");
    ClsDatabase database;
    ASSERT_TRUE(database.Open(m_folder.File("deep.sqlite").c_str(), 1000));
    ClsBibleCatalogEntry entry;
    ClsString error;
    // The import writes its failure text into error, which is read back after the walk.
    ClsBibleImport import(database, entry, error);
    // firstChild is the osisText element. The walk must stop with false at the limit instead of
    // descending through every level.
    EXPECT_FALSE(import.WalkOsisBooks(document.firstChild));
    EXPECT_STREQ(error.Text(), "The OSIS document is nested too deeply.");
}

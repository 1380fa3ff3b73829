/*
 * Tests Bible database storage: validation of files made by ImportOsis and then altered with raw
 * SQL, and listing and publishing in a catalogue folder inside a temporary folder. The fixture
 * builds each file from a one-verse OSIS document and can run tamper statements on it through a
 * plain sqlite3 connection. Each validation is reduced to either an "ok
 * name/abbreviation/language" string or the error text, so every check compares a single string.
 */
#include "services/BibleStorage.h"

#include "BibleTestSupport.h"
#include "data/DataTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// One book with one verse. Wrapped by OsisDocument with its default work "KJV" and language "en",
// it gives the abbreviation and language that the expected results show.
const std::string kOneVerse = "<div type='book' osisID='Gen'><verse osisID='Gen.1.1'>In the beginning</verse></div>";

class BibleStorageTest : public ::testing::Test {
protected:
    // A valid Bible file at the path, then the statements run on it as they are.
    std::string MakeBible(const char* file, const char* name = "King James", const std::string& tamper = "")
    {
        std::string path = m_folder.File(file);
        ClsBibleCatalogEntry entry;
        entry.name = name;
        ClsString error;
        EXPECT_TRUE(ImportOsis(OsisDocument(kOneVerse), path, entry, error)) << error.Text();
        // The tamper SQL runs outside the program's database layer, so it can break rules the
        // importer keeps. A failing statement fails the test and prints SQLite's message.
        if (!tamper.empty()) {
            sqlite3* connection = nullptr;
            sqlite3_open(path.c_str(), &connection);
            char* message = nullptr;
            EXPECT_EQ(sqlite3_exec(connection, tamper.c_str(), nullptr, nullptr, &message), SQLITE_OK) << message;
            sqlite3_free(message);
            sqlite3_close(connection);
        }
        return path;
    }

    std::string Validate(const std::string& path)
    {
        ClsBibleCatalogEntry entry;
        ClsString error;
        bool ok = ValidateBibleDatabase(path.c_str(), entry, error);
        // Checked on every call: success must leave the error empty, and failure must set it.
        EXPECT_EQ(ok, error.IsEmpty());
        return ok ? std::string("ok ") + entry.name.Text() + "/" + entry.abbreviation.Text() + "/" + entry.language.Text()
                  : error.Text();
    }

    // The catalogue folder is a subfolder the fixture does not create. The trailing slash is part
    // of the folder string passed to the storage calls.
    std::string BibleFolder() const { return m_folder.File("bibles") + "/"; }

    TempFolder m_folder;
};

} // namespace

TEST_F(BibleStorageTest, ValidationTable)
{
    struct {
        const char* label;
        std::string tamper;
        const char* result;
    } cases[] = {
        {"valid", "", "ok King James/KJV/en"},
        {"other program", "PRAGMA application_id=1234", "This is not an Lumenary Bible database."},
        {"version 2", "PRAGMA user_version=2", "Unsupported Bible database version."},
        {"no books table", "PRAGMA foreign_keys=OFF; DROP TABLE books", "Invalid Bible database schema."},
        {"fourth table", "CREATE TABLE extra(x)", "Invalid Bible database schema."},
        {"view", "CREATE VIEW v AS SELECT 1", "Invalid Bible database schema."},
        {"trigger", "CREATE TRIGGER t AFTER INSERT ON books BEGIN DELETE FROM verses; END",
            "Invalid Bible database schema."},
        {"own index", "CREATE INDEX i ON verses(text)", "Invalid Bible database schema."},
        {"empty name", "UPDATE translation SET name=''", "The Bible database has invalid translation metadata."},
        {"no verses", "DELETE FROM verses", "The Bible database contains no verses."},
        {"blank verse", "UPDATE verses SET text='   '", "The Bible database has invalid verses or books."},
        {"orphan verse", "PRAGMA foreign_keys=OFF; INSERT INTO verses VALUES('EXO',1,1,'x')",
            "The Bible database has invalid verses or books."},
        {"lower-case book", "PRAGMA foreign_keys=OFF; UPDATE books SET id='gen'; UPDATE verses SET book_id='gen'",
            "The Bible database uses an unsupported book identifier."},
        {"empty book name", "UPDATE books SET name=''", "The Bible database has invalid book metadata."},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own file, v1.sqlite, v2.sqlite and so on, so one tamper never carries
        // into the next case.
        std::string file = "v" + std::to_string(++n) + ".sqlite";
        EXPECT_EQ(Validate(MakeBible(file.c_str(), "King James", c.tamper)), c.result) << c.label;
    }
    EXPECT_EQ(Validate(m_folder.File("missing.sqlite")), "The Bible database file is missing.");
    // A path that names the folder itself gets the same missing-file error as a path with no file
    // at all.
    EXPECT_EQ(Validate(m_folder.Path()), "The Bible database file is missing.");
    // A text file that is not a database may fail when SQLite reads it or at the application id
    // check, so either message is accepted.
    std::ofstream(m_folder.File("junk.sqlite")) << "not a database at all, just some text long enough";
    EXPECT_EQ(Validate(m_folder.File("junk.sqlite")).rfind("Bible storage failed: ", 0) == 0
                  || Validate(m_folder.File("junk.sqlite")) == "This is not an Lumenary Bible database.",
        true);
}

TEST_F(BibleStorageTest, ValidationNeverWritesTheFile)
{
    std::string path = MakeBible("ro.sqlite");
    // Time and size are taken before validating, so any write during validation would change one
    // of them.
    auto before = std::filesystem::last_write_time(path);
    auto size = std::filesystem::file_size(path);
    EXPECT_EQ(Validate(path), "ok King James/KJV/en");
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
    EXPECT_EQ(std::filesystem::file_size(path), size);
}

TEST_F(BibleStorageTest, EmptyCatalogueListsNothingAndMakesTheFolder)
{
    ClsList<ClsBibleCatalogEntry> entries;
    ClsString error;
    EXPECT_TRUE(ListBibles(BibleFolder().c_str(), entries, error)) << error.Text();
    EXPECT_EQ(entries.Count(), 0u);
    // Listing an empty catalogue still creates the folder and its catalog.sqlite file.
    EXPECT_TRUE(std::filesystem::is_regular_file(BibleFolder() + "catalog.sqlite"));
}

TEST_F(BibleStorageTest, PublishSkipsAStrayFileAndListsByName)
{
    ClsString folder = BibleFolder().c_str();
    ClsString error;
    ClsBibleCatalogEntry kjv;
    kjv.name = "KJV";
    std::string first = MakeBible("first.sqlite", "KJV");
    ASSERT_TRUE(PublishBible(folder, first.c_str(), kjv, error)) << error.Text();
    // The first publish gets id 1, moves the file into the folder as bible-1.sqlite, and leaves no
    // source file behind.
    EXPECT_EQ(kjv.id, 1);
    EXPECT_EQ(std::string(kjv.filename.Text()), BibleFolder() + "bible-1.sqlite");
    EXPECT_FALSE(std::filesystem::exists(first));

    // A stray file under the next name is never overwritten: the id is skipped.
    std::ofstream(BibleFolder() + "bible-2.sqlite") << "stray";
    ClsBibleCatalogEntry asv;
    asv.name = "ASV";
    ASSERT_TRUE(PublishBible(folder, MakeBible("second.sqlite", "ASV").c_str(), asv, error)) << error.Text();
    // With bible-2.sqlite already taken, the next id used is 3.
    EXPECT_EQ(asv.id, 3);
    std::ifstream stray(BibleFolder() + "bible-2.sqlite");
    std::string strayText;
    stray >> strayText;
    EXPECT_EQ(strayText, "stray");
    // The abbreviation stays KJV because ImportOsis takes it from the document's osisIDWork, not
    // from the entry's name.
    EXPECT_EQ(Validate(BibleFolder() + "bible-3.sqlite"), "ok ASV/KJV/en");

    ClsBibleCatalogEntry second;
    second.name = "ASV";
    ASSERT_TRUE(PublishBible(folder, MakeBible("third.sqlite", "ASV").c_str(), second, error));
    ClsList<ClsBibleCatalogEntry> entries;
    ASSERT_TRUE(ListBibles(folder, entries, error)) << error.Text();
    std::string listed;
    for (auto* node = entries.Head(); node; node = node->next)
        listed += std::string(node->value.name.Text()) + ":" + std::to_string(node->value.id) + " ";
    // Entries come out ordered by name, and here the two ASV rows follow their ids, 3 then 4.
    EXPECT_EQ(listed, "ASV:3 ASV:4 KJV:1 ");
}

TEST_F(BibleStorageTest, FailedMoveLeavesNoCatalogueRow)
{
    ClsString folder = BibleFolder().c_str();
    ClsBibleCatalogEntry entry;
    entry.name = "Lost";
    ClsString error;
    // Publishing a file that does not exist fails with a fixed message and adds no catalogue row.
    EXPECT_FALSE(PublishBible(folder, m_folder.File("does-not-exist.sqlite").c_str(), entry, error));
    EXPECT_STREQ(error.Text(), "Could not publish the imported Bible database.");
    ClsList<ClsBibleCatalogEntry> entries;
    ASSERT_TRUE(ListBibles(folder, entries, error));
    EXPECT_EQ(entries.Count(), 0u);
}

TEST_F(BibleStorageTest, GeneratedBibleImportsValidatesAndPublishes)
{
    std::string path = m_folder.File("big.sqlite");
    ClsBibleCatalogEntry entry;
    entry.name = "Generated";
    ClsString error;
    int32_t verses = 0;
    ASSERT_TRUE(ImportOsis(GeneratedOsisBible(20, 24), path, entry, error, &verses)) << error.Text();
    // 66 generated books of 20 chapters of 24 verses give 66 × 20 × 24 = 31680 verses.
    EXPECT_EQ(verses, 66 * 20 * 24);
    EXPECT_EQ(Validate(path), "ok Generated/KJV/en");
    ASSERT_TRUE(PublishBible(BibleFolder().c_str(), path.c_str(), entry, error)) << error.Text();
    EXPECT_EQ(Validate(entry.filename.Text()), "ok Generated/KJV/en");
    // One finished file: the DELETE journal mode leaves no companions.
    int files = 0;
    // Only names starting with "bible-" are counted, so catalog.sqlite is left out, while a
    // journal file named after the Bible would be counted.
    for (const auto& item : std::filesystem::directory_iterator(BibleFolder()))
        files += item.path().filename().string().rfind("bible-", 0) == 0;
    EXPECT_EQ(files, 1);
}

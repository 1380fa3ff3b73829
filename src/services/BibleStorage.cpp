/*
 * Keeps the folder of Bible files and its catalogue. Validation opens an outside file read-only
 * with SQLite's defensive settings, checks its ids, schema, integrity and rows, and fills the
 * entry only when every check passes. Publishing reserves a catalogue id in a transaction, names
 * the file after that id, moves the file in without replacing anything, then commits; if the
 * commit fails it deletes the moved file. Listing reads the catalogue back with full paths.
 */
#include "services/BibleStorage.h"

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "foundation/BibleBooks.h"
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

// CHECK(id=1) limits a translation table to one row. The verses key is the triple of book, chapter
// and verse.
const char* const kBibleTableStatements[3] = {
    "CREATE TABLE translation(id INTEGER PRIMARY KEY CHECK(id=1), name TEXT NOT NULL, abbreviation TEXT NOT NULL, "
    "language TEXT NOT NULL, copyright TEXT NOT NULL)",
    "CREATE TABLE books(id TEXT PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE verses(book_id TEXT NOT NULL REFERENCES books(id), chapter INTEGER NOT NULL CHECK(chapter>0), "
    "verse INTEGER NOT NULL CHECK(verse>0), text TEXT NOT NULL, PRIMARY KEY(book_id,chapter,verse))",
};

namespace {

// A raw read-only connection for files from outside: no program SQL functions, the
// defensive flag on and the schema untrusted, so nothing stored in the file can run
// code or write while it is checked.
class UntrustedConnection {
public:
    // Statements are finalized before the close because sqlite3_close refuses a connection that
    // still has unfinalized statements.
    ~UntrustedConnection()
    {
        if (m_statement)
            sqlite3_finalize(m_statement);
        if (m_connection)
            sqlite3_close(m_connection);
    }

    bool Open(const ClsString& path)
    {
        // NOFOLLOW refuses a path that is a symbolic link. On failure SQLite usually still returns
        // a handle, which keeps its error message for Message and is closed by the destructor.
        int result = sqlite3_open_v2(path.Text(), &m_connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (result != SQLITE_OK)
            return false;
        int set = 0;
        sqlite3_busy_timeout(m_connection, kBibleBusyTimeoutMs);
        // The out value of each setting is ignored. Triggers, views and extension loading are
        // switched off, and the defensive flag refuses writes that could corrupt the file.
        sqlite3_db_config(m_connection, SQLITE_DBCONFIG_DEFENSIVE, 1, &set);
        sqlite3_db_config(m_connection, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &set);
        sqlite3_db_config(m_connection, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &set);
        sqlite3_db_config(m_connection, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &set);
        sqlite3_db_config(m_connection, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &set);
        return true;
    }

    ClsString Message() const
    {
        // A null handle after sqlite3_open_v2 happens only when SQLite could not allocate one.
        return ClsString(m_connection ? sqlite3_errmsg(m_connection) : "out of memory");
    }

    // Prepares the statement and steps to its first row.
    bool First(const char* sql)
    {
        if (m_statement)
            sqlite3_finalize(m_statement);
        m_statement = nullptr;
        // A failed prepare leaves m_statement null. Prepared then tells a failed query apart from
        // one with no rows, since First gives false for both.
        if (sqlite3_prepare_v2(m_connection, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            return false;
        return sqlite3_step(m_statement) == SQLITE_ROW;
    }
    bool Next() { return sqlite3_step(m_statement) == SQLITE_ROW; }
    bool Prepared() const { return m_statement != nullptr; }

    bool Integer(int column, int64_t& value) const
    {
        if (sqlite3_column_type(m_statement, column) != SQLITE_INTEGER)
            return false;
        value = sqlite3_column_int64(m_statement, column);
        return true;
    }
    bool Text(int column, ClsString& value) const
    {
        if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT)
            return false;
        const unsigned char* text = sqlite3_column_text(m_statement, column);
        value.Clear();
        // The copy uses the column's byte count, not a search for a terminating zero.
        value.AppendBytes(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(m_statement, column)));
        return true;
    }
    bool Count(const char* sql, int64_t& value) { return First(sql) && Integer(0, value); }

private:
    sqlite3* m_connection = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

bool Fail(ClsString& error, const char* message)
{
    error = message;
    return false;
}

bool IsFolder(const ClsString& path)
{
    struct stat info = {};
    return stat(path.Text(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Only the three tables and their automatic key indexes may be in the schema: a view,
// trigger, extra table or index written by someone else is refused.
bool SchemaHoldsOnlyBibleTables(UntrustedConnection& connection)
{
    int64_t tables = 0;
    // Exactly the three names must exist as tables. The second query counts anything else, which
    // must be none.
    if (!connection.Count("SELECT COUNT(*) FROM sqlite_master WHERE (type='table' AND name IN "
                          "('translation','books','verses'))",
            tables)
        || tables != 3)
        return false;
    int64_t others = -1;
    // SQLite makes the indexes for non-integer and composite primary keys itself and stores them
    // with no SQL under the name sqlite_autoindex_*. books and verses have such keys; the integer
    // key of translation needs no index.
    return connection.Count("SELECT COUNT(*) FROM sqlite_master WHERE NOT ((type='table' AND name IN "
                            "('translation','books','verses')) OR (type='index' AND sql IS NULL AND "
                            "tbl_name IN ('books','verses') AND name LIKE 'sqlite\\_autoindex\\_%' ESCAPE '\\'))",
               others)
        && others == 0;
}

} // namespace

bool BibleStorageError(ClsDatabase& database, ClsString& error)
{
    error = "Bible storage failed: ";
    error.Append(database.ErrorMessage());
    return false;
}

bool ValidateBibleDatabase(const ClsString& path, ClsBibleCatalogEntry& entry, ClsString& error)
{
    if (!FileExists(path))
        return Fail(error, "The Bible database file is missing.");
    UntrustedConnection connection;
    if (!connection.Open(path)) {
        error = "Bible storage failed: ";
        error.Append(connection.Message());
        return false;
    }
    int64_t value = 0;
    // The header numbers are checked first, before the file's schema or rows are read.
    if (!connection.Count("PRAGMA application_id", value) || value != kBibleApplicationId)
        return Fail(error, "This is not an Lumenary Bible database.");
    if (!connection.Count("PRAGMA user_version", value) || value != kBibleFormatVersion)
        return Fail(error, "Unsupported Bible database version.");
    if (!SchemaHoldsOnlyBibleTables(connection))
        return Fail(error, "Invalid Bible database schema.");
    ClsString check;
    // A sound file answers with a single row reading "ok". Otherwise the first row describes a
    // problem.
    if (!connection.First("PRAGMA integrity_check") || !connection.Text(0, check) || !check.EqualsText("ok"))
        return Fail(error, "The Bible database is damaged.");
    ClsBibleCatalogEntry read;
    // Text fails on NULL, so every column must hold text, and the name must also be non-empty.
    if (!connection.First("SELECT name,abbreviation,language,copyright FROM translation WHERE id=1")
        || !connection.Text(0, read.name) || !connection.Text(1, read.abbreviation)
        || !connection.Text(2, read.language) || !connection.Text(3, read.copyright) || read.name.IsEmpty())
        return Fail(error, "The Bible database has invalid translation metadata.");
    if (!connection.Count("SELECT COUNT(*) FROM verses", value) || value <= 0)
        return Fail(error, "The Bible database contains no verses.");
    // The schema check matched table names only, not their definitions, so the constraints of
    // kBibleTableStatements are checked again on the data. The LEFT JOIN finds verses whose book
    // has no row; trim catches text made only of spaces.
    if (!connection.Count("SELECT COUNT(*) FROM verses v LEFT JOIN books b ON b.id=v.book_id WHERE b.id IS NULL OR "
                          "v.chapter<=0 OR v.verse<=0 OR trim(v.text)='' OR v.text IS NULL",
            value)
        || value != 0)
        return Fail(error, "The Bible database has invalid verses or books.");
    // There must be exactly one translation row, since CHECK(id=1) itself was not verified.
    if (!connection.Count("SELECT COUNT(*) FROM translation", value) || value != 1)
        return Fail(error, "Expected one translation per Bible database.");
    // A repeated book, chapter and verse triple is caught here, since the primary key was not
    // verified either.
    if (!connection.Count("SELECT COUNT(*) FROM (SELECT book_id,chapter,verse FROM verses GROUP BY "
                          "book_id,chapter,verse HAVING COUNT(*)>1)",
            value)
        || value != 0)
        return Fail(error, "The Bible database contains duplicate verses.");
    // An empty books table is not caught here; the verse checks above have already failed such a
    // file.
    bool row = connection.First("SELECT id,name FROM books");
    if (!connection.Prepared()) {
        error = "Bible storage failed: ";
        error.Append(connection.Message());
        return false;
    }
    for (; row; row = connection.Next()) {
        ClsString id;
        ClsString name;
        if (!connection.Text(0, id) || !connection.Text(1, name) || name.IsEmpty())
            return Fail(error, "The Bible database has invalid book metadata.");
        // A negative index means the id is not one of the supported book codes.
        if (BibleBookIndexOfUsfmCode(id) < 0)
            return Fail(error, "The Bible database uses an unsupported book identifier.");
    }
    // The entry is written only after every check has passed, so a failed validation leaves it as
    // it was.
    entry.name = read.name;
    entry.abbreviation = read.abbreviation;
    entry.language = read.language;
    entry.copyright = read.copyright;
    return true;
}

bool OpenBibleCatalog(const ClsString& folder, ClsDatabase& database, ClsString& error)
{
    if (!MakeDirectories(folder))
        return Fail(error, "Cannot create the Bible storage directory.");
    ClsString path = folder;
    // The folder ends with "/", so appending the name gives the file's path.
    path.AppendText("catalog.sqlite");
    // AUTOINCREMENT never reuses an id, even after its row is deleted. PublishBible relies on this
    // to move past an id whose file name is taken; with a plain rowid the deleted id could come
    // back and the loop could repeat it forever.
    if (!database.Open(path, kBibleBusyTimeoutMs)
        || !database.Execute("CREATE TABLE IF NOT EXISTS bibles(id INTEGER PRIMARY KEY AUTOINCREMENT, filename TEXT "
                             "NOT NULL, name TEXT NOT NULL, abbreviation TEXT NOT NULL, language TEXT NOT NULL, "
                             "copyright TEXT NOT NULL)"))
        return BibleStorageError(database, error);
    return true;
}

bool ListBibles(const ClsString& folder, ClsList<ClsBibleCatalogEntry>& entries, ClsString& error)
{
    // The output is emptied first, so a failure leaves no partial list from an earlier call.
    entries.Clear();
    error.Clear();
    ClsDatabase database;
    if (!OpenBibleCatalog(folder, database, error))
        return false;
    ClsRecordset query(database);
    if (!query.Prepare("SELECT id,filename,name,abbreviation,language,copyright FROM bibles ORDER BY name,id"))
        return BibleStorageError(database, error);
    while (query.Next()) {
        ClsBibleCatalogEntry entry;
        ClsString file;
        if (!query.GetInt64(0, entry.id) || !query.GetText(1, file) || !query.GetText(2, entry.name)
            || !query.GetText(3, entry.abbreviation) || !query.GetText(4, entry.language)
            || !query.GetText(5, entry.copyright))
            return BibleStorageError(database, error);
        // The catalogue stores bare file names; the folder is added in front here.
        entry.filename = folder;
        entry.filename.Append(file);
        entries.Append(entry);
    }
    // Next ends the loop both at the end and on a failure. The connection's code tells them apart,
    // with OK, ROW and DONE counting as success.
    int code = database.ErrorCode();
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
        return BibleStorageError(database, error);
    return true;
}

namespace {

// With storageError false, the caller's message is kept instead of the connection's. The result is
// always false.
bool RollBack(ClsDatabase& database, ClsString& error, bool storageError)
{
    if (storageError)
        BibleStorageError(database, error);
    database.RollbackTransaction();
    return false;
}

} // namespace

bool PublishBible(const ClsString& folder, const ClsString& path, ClsBibleCatalogEntry& entry, ClsString& error)
{
    ClsDatabase database;
    if (!OpenBibleCatalog(folder, database, error) || !database.BeginTransaction())
        return false;
    ClsString name;
    ClsString target;
    for (;;) {
        ClsRecordset insert(database);
        // The row is inserted with an empty filename only to obtain its id; the name is set once a
        // free one is found.
        if (!insert.Prepare("INSERT INTO bibles(filename,name,abbreviation,language,copyright) VALUES('',?,?,?,?)")
            || !insert.BindText(0, entry.name) || !insert.BindText(1, entry.abbreviation)
            || !insert.BindText(2, entry.language) || !insert.BindText(3, entry.copyright) || !insert.Execute())
            return RollBack(database, error, true);
        entry.id = database.LastInsertRowId();
        // Id 7 gives "bible-7.sqlite".
        name.Format("bible-%lld.sqlite", static_cast<long long>(entry.id));
        target = folder;
        target.Append(name);
        if (!FileExists(target))
            break;
        // A stray file already holds the name: skip this id, never overwrite it.
        ClsRecordset remove(database);
        if (!remove.Prepare("DELETE FROM bibles WHERE id=?") || !remove.BindId(0, entry.id) || !remove.Execute())
            return RollBack(database, error, true);
    }
    ClsRecordset update(database);
    if (!update.Prepare("UPDATE bibles SET filename=? WHERE id=?") || !update.BindText(0, name)
        || !update.BindId(1, entry.id) || !update.Execute())
        return RollBack(database, error, true);
    // The move itself refuses an existing target, so a file that appeared since the
    // check above is left alone too.
    if (FileExists(target) || IsFolder(target) || !MoveNoReplaceAt(AT_FDCWD, path.Text(), AT_FDCWD, target.Text())) {
        error = "Could not publish the imported Bible database.";
        return RollBack(database, error, false);
    }
    // The file is already in the folder when the commit is tried, so a failed commit deletes it,
    // leaving neither a file nor a row.
    if (!database.CommitTransaction()) {
        BibleStorageError(database, error);
        DeleteFile(target);
        return false;
    }
    entry.filename = target;
    return true;
}

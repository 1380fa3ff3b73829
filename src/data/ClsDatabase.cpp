/*
 * Wraps one SQLite connection: opening a file with extra SQL functions and foreign keys on,
 * running single statements, nesting transactions by a depth count, and handing out row ids from
 * per-client ranges. Only the outermost begin, commit or rollback reaches SQLite, and a rollback
 * at any depth turns the final commit into a rollback. EndTransaction tells every registered
 * target how the outermost transaction ended. Id counters are ClsPointer<int64_t> values shared
 * between m_counters, keyed by table name, and each caller's holder, so writing them through the
 * map reaches every holder.
 */
#include "data/ClsDatabase.h"

#include "data/ClsRecordset.h"
#include "foundation/LogFile.h"
#include "foundation/TickCount.h"
#include "platform/ClsFile.h"

#include <sqlite3.h>

#include <cmath>

namespace {

// Made by the first DefaultDatabase call; CloseDefault clears it before deleting, so a later call
// builds a new one.
ClsDatabase* g_defaultDatabase = nullptr;

// A counter whose connection has gone: its holder must look the table up again.
constexpr int64_t kDetachedCounter = -1;

// The whole main database of one connection into another's; SQLite's result code.
int CopyDatabase(sqlite3* source, sqlite3* destination)
{
    // A step of -1 copies every page at once; the outcome is read from the destination connection,
    // where a failed init or finish leaves its error code.
    if (sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main")) {
        sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
    }
    return sqlite3_errcode(destination);
}

// "encrypt" and "decrypt" give text back unchanged: statements wrap personal columns in
// them so that the stored form can change without touching the statements.
void PassTextThrough(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    // NULL, numbers and blobs give NULL rather than passing through.
    if (argc == 1 && sqlite3_value_type(argv[0]) == SQLITE_TEXT)
        sqlite3_result_value(context, argv[0]);
    else
        sqlite3_result_null(context);
}

bool IsNumber(sqlite3_value* value)
{
    int type = sqlite3_value_type(value);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

// Always yields a double, so pow(2, 10) gives 1024.0; text or NULL arguments are an error instead
// of being converted.
void Power(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 2) {
        sqlite3_result_error(context, "Invalid number of parameters", -1);
        return;
    }
    if (!IsNumber(argv[0]) || !IsNumber(argv[1])) {
        sqlite3_result_error(context, "Invalid parameters", -1);
        return;
    }
    sqlite3_result_double(context, pow(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
}

// Step results reach here as well as prepare results, so ROW and DONE count as success.
bool IsSuccess(int result)
{
    return result == SQLITE_OK || result == SQLITE_ROW || result == SQLITE_DONE;
}

} // namespace

// A close that SQLite refuses is only logged; otherwise targets of an open transaction hear it was
// rolled back. Counters are then marked detached, so holders look their table up again.
ClsDatabase::~ClsDatabase()
{
    if (m_connection && sqlite3_close(m_connection) != SQLITE_OK)
        LogError();
    else if (m_depth > 0)
        EndTransaction(false);
    ResetCounters(kDetachedCounter);
}

ClsDatabase& ClsDatabase::DefaultDatabase()
{
    if (!g_defaultDatabase)
        g_defaultDatabase = new ClsDatabase;
    return *g_defaultDatabase;
}

// The global is cleared before the delete, so DefaultDatabase never returns the object being
// destroyed.
void ClsDatabase::CloseDefault()
{
    ClsDatabase* database = g_defaultDatabase;
    if (!database)
        return;
    database->Close();
    g_defaultDatabase = nullptr;
    delete database;
}

// A connection already open is closed first; if that close fails the old connection stays and
// nothing is opened.
bool ClsDatabase::Open(const ClsString& path, int32_t busyTimeoutMs)
{
    if (!Close())
        return false;
    // A new file is created through ClsFile before SQLite opens it.
    CreatePrivateFile(path);
    sqlite3* connection = nullptr;
    int result = sqlite3_open_v2(path.Text(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a connection even when it fails; it must still be closed,
        // and closing a null one does nothing.
        LogPrintf("Database error: %d '%s'\n", connection ? sqlite3_errcode(connection) : result,
                  connection ? sqlite3_errmsg(connection) : sqlite3_errstr(result));
        sqlite3_close(connection);
        return false;
    }
    m_connection = connection;
    if (sqlite3_busy_timeout(m_connection, busyTimeoutMs) != SQLITE_OK) {
        LogError();
        return false;
    }
    // Deterministic functions may also be used where SQLite demands them, such as index
    // expressions.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function_v2(m_connection, "encrypt", 1, flags, nullptr, PassTextThrough, nullptr, nullptr,
                                   nullptr) != SQLITE_OK
        || sqlite3_create_function_v2(m_connection, "decrypt", 1, flags, nullptr, PassTextThrough, nullptr, nullptr,
                                      nullptr) != SQLITE_OK
        || sqlite3_create_function_v2(m_connection, "pow", 2, flags, nullptr, Power, nullptr, nullptr, nullptr)
               != SQLITE_OK) {
        LogError();
        return false;
    }

    // Dangling references are reported, not repaired: the file still opens.
    ClsRecordset check(*this);
    // Every row the check reports is logged; none stops the open.
    if (check.Prepare("PRAGMA foreign_key_check")) {
        while (check.Next(true)) {
            ClsString table, parent;
            int64_t row = 0, key = 0;
            check.GetText(0, table);
            check.GetInt64(1, row, true);
            check.GetText(2, parent);
            check.GetInt64(3, key, true);
            LogPrintf("Foreign key failure: table:%s row:%lld to table:%s key:%lld\n", table.Text(),
                      static_cast<long long>(row), parent.Text(), static_cast<long long>(key));
        }
    }
    // Enforcement is set per connection, so each Open must turn it on again. The legacy setting
    // keeps table renames from rewriting references in triggers and views.
    if (!Execute("PRAGMA foreign_keys = ON"))
        return false;
    return Execute("PRAGMA legacy_alter_table = ON");
}

bool ClsDatabase::Close()
{
    if (!m_connection)
        return true;
    if (sqlite3_close(m_connection) != SQLITE_OK) {
        LogError();
        return false;
    }
    m_connection = nullptr;
    // SQLite has rolled back a transaction left open.
    if (m_depth > 0)
        EndTransaction(false);
    // The counters described the closed file; a file opened later is asked again.
    ResetCounters(kDetachedCounter);
    return true;
}

bool ClsDatabase::DeleteRow(const char* table, int64_t id)
{
    ClsString sql;
    sql.Format("DELETE FROM %s WHERE id = %lld", table, static_cast<long long>(id));
    return Execute(sql);
}

bool ClsDatabase::Execute(const ClsString& sql)
{
    if (!m_connection)
        return false;
    bool ok = true;
    // Only the first statement of sql runs, since the tail is ignored; text holding no statement
    // prepares to a null statement and succeeds without running anything.
    if (sqlite3_prepare_v2(m_connection, sql.Text(), static_cast<int>(sql.Length()), &m_statement, nullptr)
        != SQLITE_OK) {
        LogError();
        ok = false;
    } else if (m_statement && !IsSuccess(sqlite3_step(m_statement))) {
        LogError();
        ok = false;
    }
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    return ok;
}

bool ClsDatabase::BeginTransaction()
{
    // Only depth 0 issues BEGIN: Begin, Begin, Commit, Commit sends one BEGIN and one COMMIT.
    if (m_depth == 0 && !Execute("BEGIN TRANSACTION;"))
        return false;
    ++m_depth;
    return true;
}

bool ClsDatabase::CommitTransaction()
{
    if (m_depth <= 0)
        return false;
    if (--m_depth > 0)
        return true;
    // The flag is reset here so the next transaction starts allowed; a refused or failed COMMIT
    // falls through to a rollback. Trace: Begin, Begin, Rollback (depth 1, not allowed), Commit
    // reaches depth 0, sends ROLLBACK and returns false.
    bool allowed = m_commitAllowed;
    m_commitAllowed = true;
    if (allowed && Execute("COMMIT;")) {
        EndTransaction(true);
        return true;
    }
    // Autocommit on means SQLite has no transaction left open, so only the bookkeeping remains to
    // end.
    if (!m_connection || sqlite3_get_autocommit(m_connection) || Execute("ROLLBACK;")) {
        EndTransaction(false);
        return false;
    }
    // Keep the transaction open with its rollback pending; the caller's next commit or
    // rollback tries again.
    m_depth = 1;
    m_commitAllowed = false;
    return false;
}

bool ClsDatabase::RollbackTransaction()
{
    if (m_depth <= 0)
        return false;
    // Cleared before the depth check so that an inner rollback makes the outer commit roll back.
    m_commitAllowed = false;
    if (--m_depth > 0)
        return true;
    // Reset before the ROLLBACK so a successful one leaves the next transaction allowed.
    m_commitAllowed = true;
    bool ok = Execute("ROLLBACK;");
    // As for a failed rollback at commit: a transaction SQLite still holds open stays
    // ours to roll back, rather than swallowing every later write.
    if (!ok && m_connection && !sqlite3_get_autocommit(m_connection)) {
        m_depth = 1;
        m_commitAllowed = false;
        return false;
    }
    EndTransaction(false);
    return ok;
}

// Duplicates are ignored, so a target hears each transaction end once; targets are not owned.
void ClsDatabase::AddTarget(ClsDatabaseTarget* target)
{
    for (ClsDatabaseTarget* known : m_targets) {
        if (known == target)
            return;
    }
    m_targets.Append(target);
}

void ClsDatabase::RemoveTarget(ClsDatabaseTarget* target)
{
    for (auto* node = m_targets.Head(); node; node = node->next) {
        if (node->value == target) {
            m_targets.Remove(node);
            return;
        }
    }
}

void ClsDatabase::EndTransaction(bool committed)
{
    m_depth = 0;
    m_commitAllowed = true;
    // Targets may remove themselves while being told.
    ClsList<ClsDatabaseTarget*> targets(m_targets);
    for (ClsDatabaseTarget* target : targets)
        target->DatabaseTransactionEnded(*this, committed);
}

// An empty or detached holder is rejoined to the map's entry, made at 0 when absent. After Close
// the holder reads -1, so its next call finds the entry the new file uses.
int64_t& ClsDatabase::CounterFor(const char* table, ClsPointer<int64_t>& counterHolder)
{
    if (counterHolder.IsEmpty() || *counterHolder.Get() == kDetachedCounter) {
        ClsString name(table);
        if (ClsPointer<int64_t>* found = m_counters.Find(name)) {
            counterHolder = *found;
        } else {
            counterHolder = ClsPointer<int64_t>::Make(0);
            m_counters.Set(name, counterHolder);
        }
    }
    return *counterHolder.Get();
}

bool ClsDatabase::QueryCounter(const char* table, int64_t& counter)
{
    // Client 3 owns [3 << 32, 4 << 32), that is [12884901888, 17179869184). With no ids read the
    // counter becomes rangeStart, so the first id handed out is rangeStart + 1.
    const int64_t rangeStart = static_cast<int64_t>(static_cast<uint64_t>(m_clientId) << 32);
    const int64_t rangeEnd = static_cast<int64_t>((static_cast<uint64_t>(m_clientId) + 1) << 32);
    ClsString sql;
    sql.Format("SELECT MAX(id) FROM %s WHERE id >= %lld AND id < %lld", table, static_cast<long long>(rangeStart),
               static_cast<long long>(rangeEnd));
    ClsRecordset query(*this);
    if (!query.Prepare(sql))
        return false;
    int64_t maximum = 0;
    if (query.Next(true))
        query.GetInt64(0, maximum, true);
    counter = maximum != 0 ? maximum : rangeStart;
    return true;
}

bool ClsDatabase::AllocateId(const char* table, int64_t& id, ClsPointer<int64_t>& counterHolder)
{
    // A preset id in another client's range is kept untouched; one in this client's range is kept
    // but moves the counter. Client 3 with counter (3 << 32) + 10 and preset (3 << 32) + 50:
    // counter becomes + 50, next id + 51. If the range cannot be queried the preset id still
    // succeeds.
    if (id > 0) {
        if ((static_cast<uint64_t>(id) >> 32) != m_clientId)
            return true;
        if (m_clientId == 0)
            return false;
        LogPrintf("Warning: another client is using this client id\n");
        // The preset id now belongs to this device's range: later ids go past it.
        int64_t& counter = CounterFor(table, counterHolder);
        if (counter == 0 && !QueryCounter(table, counter))
            return true;
        if (id > counter)
            counter = id;
        return true;
    }

    // Zero or negative ids get a fresh one; id is zeroed first so a failed query leaves 0. A
    // negative id is remembered, so ResolveTemporaryId(-1) later gives the id it became.
    const int64_t temporaryId = id;
    id = 0;
    int64_t& counter = CounterFor(table, counterHolder);
    if (counter == 0 && !QueryCounter(table, counter))
        return false;
    id = ++counter;
    if (temporaryId < 0)
        m_temporaryIds.Set(temporaryId, id);
    return true;
}

int64_t ClsDatabase::ResolveTemporaryId(int64_t temporaryId) const
{
    const int64_t* id = m_temporaryIds.Find(temporaryId);
    return id ? *id : 0;
}

void ClsDatabase::SetClientId(uint32_t clientId)
{
    // A zero counter makes the next AllocateId query the new client's range.
    m_clientId = clientId;
    // The holders share these counters, so zeroing them reaches every table class. The
    // entries stay, so that a holder and a later lookup by name keep sharing one counter.
    m_counters.ForEach([](const ClsString&, ClsPointer<int64_t>& counter) { *counter.Get() = 0; });
}

void ClsDatabase::ResetCounters(int64_t value)
{
    // The value is written into each shared counter before the map lets go, so holders keep it
    // after the entries are gone.
    m_counters.ForEach([value](const ClsString&, ClsPointer<int64_t>& counter) { *counter.Get() = value; });
    m_counters.Free();
}

bool ClsDatabase::CreatePrivateFile(const ClsString& path)
{
    // Empty and in-memory paths name no file, so nothing is created for them.
    if (path.IsEmpty() || path.EqualsText(":memory:"))
        return false;
    ClsFile file;
    return file.OpenPath(path, kFileCreateNew); // refused, harmlessly, when the file exists
}

bool ClsDatabase::BackupTo(ClsDatabase& destination, int32_t& resultCode, ClsString& error)
{
    // Both connections must be open; otherwise SQLITE_MISUSE is reported without touching either.
    if (!m_connection || !destination.m_connection) {
        resultCode = SQLITE_MISUSE;
        error = "no database is open";
        return false;
    }
    resultCode = CopyDatabase(m_connection, destination.m_connection);
    if (resultCode != SQLITE_OK) {
        error = sqlite3_errmsg(destination.m_connection);
        return false;
    }
    error.Clear();
    return true;
}

bool ClsDatabase::BackupTo(const ClsString& path, int32_t& resultCode, ClsString& error)
{
    // The elapsed time is logged whether or not the backup worked; the destination connection is
    // closed on every path.
    const uint64_t start = TickCount();
    if (!m_connection) {
        resultCode = SQLITE_MISUSE;
        error = "no database is open";
    } else {
        CreatePrivateFile(path);
        sqlite3* destination = nullptr;
        resultCode = sqlite3_open_v2(path.Text(), &destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (resultCode == SQLITE_OK) {
            resultCode = CopyDatabase(m_connection, destination);
            if (resultCode != SQLITE_OK)
                error = sqlite3_errmsg(destination);
        } else {
            error = destination ? sqlite3_errmsg(destination) : sqlite3_errstr(resultCode);
        }
        sqlite3_close(destination);
    }
    LogPrintf("Database backup time: %llu ms\n", static_cast<unsigned long long>(TickCount() - start));
    if (resultCode != SQLITE_OK) {
        LogPrintf("Database backup failure: %d \"%s\"\n", resultCode, error.Text());
        return false;
    }
    error.Clear();
    return true;
}

bool ClsDatabase::CheckResult(int result)
{
    if (IsSuccess(result))
        return true;
    // The mask keeps the primary code of an extended one: SQLITE_IOERR_READ (266) logs as 10.
    LogPrintf("Database error: %d '%s'\n", result & 0xff, m_connection ? sqlite3_errmsg(m_connection) : sqlite3_errstr(result));
    return false;
}

int ClsDatabase::ErrorCode() const
{
    return m_connection ? sqlite3_errcode(m_connection) : SQLITE_MISUSE;
}

ClsString ClsDatabase::ErrorMessage() const
{
    return ClsString(m_connection ? sqlite3_errmsg(m_connection) : sqlite3_errstr(SQLITE_MISUSE));
}

int64_t ClsDatabase::LastInsertRowId() const
{
    return m_connection ? sqlite3_last_insert_rowid(m_connection) : 0;
}

void ClsDatabase::LogError() const
{
    LogPrintf("Database error: %d '%s'\n", sqlite3_errcode(m_connection), sqlite3_errmsg(m_connection));
}

#pragma once
// One SQLite connection. The default connection holds "client.db" and serves every data
// object, recordset and settings read on the core thread; other instances exist only for
// separate files, each owned by the code that opens it.
//
// On top of SQLite it gives nested transactions (only the outermost level reaches SQLite,
// and an inner rollback turns the outermost commit into a rollback that reports false),
// row ids unique across devices ((client id << 32) + n, counted per table), and temporary
// negative ids that are replaced by the real id at insert, also in statements that bind
// them later. Failures of SQLite calls are logged as "Database error: %d '%s'\n".

#include "foundation/ClsList.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

class ClsDatabase;

// Told when the outermost level of a transaction has ended: committed, or rolled back
// (also by a failed commit, or by closing the connection with the transaction open).
class ClsDatabaseTarget {
public:
    virtual void DatabaseTransactionEnded(ClsDatabase& database, bool committed) = 0;

protected:
    ~ClsDatabaseTarget() = default;
};

class ClsDatabase {
public:
    ClsDatabase() = default;
    ~ClsDatabase();
    ClsDatabase(const ClsDatabase&) = delete;
    ClsDatabase& operator=(const ClsDatabase&) = delete;

    // The process-wide default connection, made unopened on first use.
    static ClsDatabase& DefaultDatabase();
    // Closes and deletes the default connection; the next DefaultDatabase makes a new one.
    static void CloseDefault();

    // Opens or creates the file (created with mode 0600), sets the busy time-out,
    // registers the SQL functions, logs foreign-key violations and switches foreign keys on.
    bool Open(const ClsString& path, int32_t busyTimeoutMs);
    // True when nothing is open. On failure the handle is kept and the result is false.
    bool Close();
    bool IsOpen() const { return m_connection != nullptr; }

    // Runs the first statement of the text to its first step; false without a log line
    // when no connection is open.
    bool Execute(const ClsString& sql);
    // "DELETE FROM <table> WHERE id = <id>", the plain removal of a table class's row.
    bool DeleteRow(const char* table, int64_t id);

    bool BeginTransaction();
    bool CommitTransaction();
    bool RollbackTransaction();
    int32_t TransactionDepth() const { return m_depth; }
    void AddTarget(ClsDatabaseTarget* target);
    void RemoveTarget(ClsDatabaseTarget* target);

    // Gives an object its id before its INSERT. A positive id is kept (refused only when
    // it lies in this device's range while no device is registered); 0 or a negative
    // (temporary) id is replaced by the table's next id. The holder is the table class's
    // process-wide counter, shared with this connection's entry for the table.
    bool AllocateId(const char* table, int64_t& id, ClsPointer<int64_t>& counterHolder);
    // The id given at insert to the object that carried this temporary id; 0 when none.
    int64_t ResolveTemporaryId(int64_t temporaryId) const;

    // Stores the device's client id and makes every table query its counter again.
    void SetClientId(uint32_t clientId);
    uint32_t ClientId() const { return m_clientId; }

    // Copies the whole database into the file at path with SQLite's online backup.
    bool BackupTo(const ClsString& path, int32_t& resultCode, ClsString& error);
    // The same into another open connection, replacing what it held.
    bool BackupTo(ClsDatabase& destination, int32_t& resultCode, ClsString& error);

    // Database files hold the user's account data: a missing file is created readable by
    // its owner only before SQLite opens it (SQLite keeps an existing file's mode, and
    // gives its journal files the same mode). An existing file is left as it is; true
    // only when this call made the file.
    static bool CreatePrivateFile(const ClsString& path);

    // True for SQLite's 0, 100 and 101; otherwise logs the connection's error and fails.
    bool CheckResult(int result);

    int ErrorCode() const;
    ClsString ErrorMessage() const;
    int64_t LastInsertRowId() const;
    sqlite3* Handle() const { return m_connection; }

private:
    void LogError() const;
    // The outermost level has ended: depth 0, and every target is told.
    void EndTransaction(bool committed);
    bool QueryCounter(const char* table, int64_t& counter);
    // Looks the table's counter up (or makes it) and shares it in the holder.
    int64_t& CounterFor(const char* table, ClsPointer<int64_t>& counterHolder);
    // Zeroes every counter so that the next allocation of every table asks the file.
    void ResetCounters(int64_t value);

    sqlite3* m_connection = nullptr;
    sqlite3_stmt* m_statement = nullptr; // scratch statement of Execute
    int32_t m_depth = 0;
    bool m_commitAllowed = true;
    uint32_t m_clientId = 0;
    ClsMap<ClsString, ClsPointer<int64_t>> m_counters;
    ClsMap<int64_t, int64_t> m_temporaryIds;
    ClsList<ClsDatabaseTarget*> m_targets;
};

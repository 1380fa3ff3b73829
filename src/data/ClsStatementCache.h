#pragma once
// Prepared statements kept for reuse during bulk work on the default connection. A
// merge writes hundreds of rows with the same few INSERT and UPDATE texts; preparing
// each once instead of once per row is most of the difference to a hand-written loop.
//
// A ClsStatementCache on the stack marks the bulk work (the framework's merges open
// one); while one exists on the thread, ClsCachedStatement takes its statement from it
// by SQL text, and the outermost cache finalizes them all when it ends, so no statement
// outlives the work that used it. Without a cache a ClsCachedStatement is an ordinary
// statement, finalized when it goes. Row classes write through ClsCachedStatement:
//
//     ClsCachedStatement update("UPDATE Items SET name = ? WHERE id = ?");
//     return update.IsPrepared() && update->BindText(0, name) && update->BindId(1, id)
//            && update.Execute();
//
// Step it through Execute or Next, not through the recordset. A reused statement keeps
// the bindings of its last use: bind every parameter.

#include "data/ClsRecordset.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsStatementCache {
public:
    ClsStatementCache();
    ~ClsStatementCache();
    ClsStatementCache(const ClsStatementCache&) = delete;
    ClsStatementCache& operator=(const ClsStatementCache&) = delete;

    // The outermost cache of this thread, or null.
    static ClsStatementCache* Active();

private:
    friend class ClsCachedStatement;
    struct Entry {
        ClsString sql;
        ClsRecordset recordset = ClsRecordset::ForDefaultDatabase();
        bool prepared = false;
        bool inUse = false;
    };

    // The entry for the text, made when it is new.
    ClsPointer<Entry>& EntryFor(const char* sql);

    ClsMap<ClsString, ClsPointer<Entry>> m_entries;
    // The same entries by the address of the text last looked up with them: the row
    // classes pass the same literal for every row, and a match of the address is
    // confirmed by comparing the text, so that a reused buffer finds its own entry.
    ClsMap<uint64_t, ClsPointer<Entry>> m_byAddress;
    bool m_outermost = false;
};

class ClsCachedStatement {
public:
    // Prepares the statement, or takes the one the active cache holds for the text
    // (a second use of the same text at the same time gets a statement of its own).
    explicit ClsCachedStatement(const char* sql);
    ~ClsCachedStatement();
    ClsCachedStatement(const ClsCachedStatement&) = delete;
    ClsCachedStatement& operator=(const ClsCachedStatement&) = delete;

    bool IsPrepared() const { return m_prepared; }
    ClsRecordset& Statement() { return m_entry ? m_entry->recordset : m_own; }
    ClsRecordset* operator->() { return &Statement(); }

    // Runs a statement that changes data (and gives no rows); the statement is then
    // ready for its next use.
    bool Execute();
    // Steps a query: true with a row to read. A query left before its end is prepared
    // again at its next use.
    bool Next();

private:
    ClsPointer<ClsStatementCache::Entry> m_entry; // from the cache
    ClsRecordset m_own = ClsRecordset::ForDefaultDatabase();
    bool m_prepared = false;
    bool m_midQuery = false; // the last Next gave a row
};

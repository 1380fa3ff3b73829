#pragma once
// Small pieces shared by the table classes of structured songs: the schema step that
// creates a table, the row writes, and JSON members written one at a time.

#include "data/ClsDatabase.h"
#include "data/ClsRecordset.h"
#include "data/ClsStatementCache.h"
#include "foundation/ClsJson.h"
#include "foundation/ClsPointer.h"

#include <cstdint>
#include <initializer_list>

// Runs the CREATE statement at the step from version 5 to 6; every other step succeeds
// without SQL. False when the statement fails.
bool CreateSongTableAtStep(int32_t from, int32_t to, const char* createStatement);

// The INSERT of a new row: the id from the table's counter unless it is positive, bound
// first (NULL for 0), then bindColumns(statement, 1) binds the other columns. Texts may
// be bound in place: the bindings are cleared once the row is written.
template <typename Bind>
bool InsertSongRow(const char* table, const char* sql, int64_t& id, ClsPointer<int64_t>& counter, Bind&& bindColumns)
{
    if (!ClsDatabase::DefaultDatabase().AllocateId(table, id, counter))
        return false;
    // Cached: a library merge writes hundreds of thousands of rows with these texts.
    ClsCachedStatement insert(sql);
    const bool ok = insert.IsPrepared() && insert->BindId(0, id, true) && bindColumns(insert.Statement(), 1)
                    && insert.Execute();
    insert->ClearBindings();
    return ok;
}

// The UPDATE of a stored row: bindColumns(statement, 0) binds the columns, the id goes
// at idIndex. False for an object that has no id yet. Texts may be bound in place, as
// for InsertSongRow.
template <typename Bind>
bool UpdateSongRow(const char* sql, int64_t id, int idIndex, Bind&& bindColumns)
{
    if (id == 0)
        return false;
    ClsCachedStatement update(sql);
    const bool ok = update.IsPrepared() && bindColumns(update.Statement(), 0) && update->BindId(idIndex, id)
                    && update.Execute();
    update->ClearBindings();
    return ok;
}


// Runs the statements in order in one nested transaction; the first failure rolls it
// back. True when all ran and the commit succeeded.
bool ExecuteInTransaction(std::initializer_list<ClsString> statements);

// Sets json[key] to value (json becomes an object when it is not one).
inline void SetJsonMember(ClsJson& json, const char* key, ClsJson value)
{
    json.SetMember(key, value);
}

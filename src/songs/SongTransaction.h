#pragma once
// The default connection's nested transaction around an arrangement's writes: Begin, then
// End with the writes' result, which commits on success and rolls back (false) on failure.

#include "data/ClsDatabase.h"

inline bool BeginSongTransaction()
{
    return ClsDatabase::DefaultDatabase().BeginTransaction();
}

inline bool EndSongTransaction(bool ok)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (ok)
        return database.CommitTransaction();
    database.RollbackTransaction();
    return false;
}

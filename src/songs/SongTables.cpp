/*
 * Creates song tables only at one schema step, and runs batches of statements all or nothing in
 * one transaction.
 */
#include "songs/SongTables.h"

#include "data/ClsDatabase.h"

bool CreateSongTableAtStep(int32_t from, int32_t to, const char* createStatement)
{
    // Every other step succeeds without running any SQL.
    if (from != 5 || to != 6)
        return true;
    return ClsDatabase::DefaultDatabase().Execute(createStatement);
}

bool ExecuteInTransaction(std::initializer_list<ClsString> statements)
{
    ClsDatabase& database = ClsDatabase::DefaultDatabase();
    if (!database.BeginTransaction())
        return false;
    for (const ClsString& statement : statements) {
        // The first failure rolls back what ran before it and skips the rest.
        if (!database.Execute(statement)) {
            database.RollbackTransaction();
            return false;
        }
    }
    return database.CommitTransaction();
}

#include "songs/SongTables.h"

#include "data/ClsDatabase.h"

bool CreateSongTableAtStep(int32_t from, int32_t to, const char* createStatement)
{
    if (from != 5 || to != 6)
        return true;
    return ClsDatabase::DefaultDatabase().Execute(createStatement);
}

bool DeleteSongRow(const char* table, int64_t id)
{
    ClsString sql;
    sql.Format("DELETE FROM %s WHERE id = %lld", table, static_cast<long long>(id));
    return ClsDatabase::DefaultDatabase().Execute(sql);
}

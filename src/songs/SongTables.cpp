#include "songs/SongTables.h"

#include "data/ClsDatabase.h"

bool CreateSongTableAtStep(int32_t from, int32_t to, const char* createStatement)
{
    if (from != 5 || to != 6)
        return true;
    return ClsDatabase::DefaultDatabase().Execute(createStatement);
}

/*
 * Installs a play-log check that loads the imported song by id and has it record its change entry.
 */
#include "services/PlaySongChange.h"

#include "data/ClsPlay.h"
#include "services/ClsLinearSong.h"

namespace {

bool EnsureSongChange(int64_t idSong)
{
    ClsLinearSongSet songs;
    ClsPointer<ClsLinearSong> song;
    return songs.LoadById(idSong, song) && song && song->EnsureChangeRecorded();
}

} // namespace

void RegisterPlaySongChangeCheck()
{
    ClsPlay::SetSongChangeCheck(EnsureSongChange);
}

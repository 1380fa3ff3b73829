#pragma once
// Connects the play log to imported songs: before a signed-in play of an
// imported song is stored, the song itself gets its change-log entry, so that
// the server knows the song before the play. Called once at start.

void RegisterPlaySongChangeCheck();

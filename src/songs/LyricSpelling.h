#pragma once
// Every lyric text the song model hands out passes through ApplyLyricSpelling, which
// rewrites its words to the spelling of the lyric spelling country the user chose;
// stored lyrics keep the author's spelling. Spelling by country is not part of the
// program yet, so texts are handed out as stored, as they are with no country chosen.

#include "foundation/ClsString.h"

ClsString ApplyLyricSpelling(const ClsString& text);

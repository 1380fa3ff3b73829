#pragma once
// The rewrite of a lyric text into one country's spelling with a lookup table:
// each word whose lower-case form (ASCII apostrophes for U+2019) is a key is
// replaced by the key's value, keeping the word's capitalisation, its kind of
// apostrophe and the chord marks ("[G]") written inside it at the matching
// letter. Everything else is copied. Pure text work: the table comes from the
// caller.

#include "foundation/ClsMap.h"
#include "foundation/ClsString.h"

// Key: a variant word with its ending, lower case; value: the country's word
// with the same ending.
using ClsLyricSpellingEntries = ClsMap<ClsString, ClsString>;

ClsString RewriteLyricSpelling(const ClsString& text, const ClsLyricSpellingEntries& entries);

#pragma once
// Chords in lyrics. A chord stands in square brackets before the syllable on which it
// changes ("[G]Sing [D/F#]now"). Lyrics are stored with every note name of a chord (A to
// G with an optional "#" or "b") replaced by "%" and one hexadecimal digit, its semitone
// counted from A (1 = A ... C = G# or Ab), so that any display can transpose the chords
// and write them with sharps or flats to suit the key. The same coding of a song's key
// lets the shown key follow a pitch change.
//
// The lyric editor stores with EncodeChordMarks and shows with DecodeChordMarks; the
// output views decode with the arrangement's transposition; search and plain lyrics
// strip the marks. All work on bytes: any other text, UTF-8 included, passes unchanged.
// Pure functions, safe on any thread.

#include "foundation/ClsString.h"

#include <cstdint>

// The coded form of the whole text: every run of chord letters ("A" to "G", "#", "b")
// becomes "%" and a digit, decided by the run's first two bytes.
ClsString EncodeChordRoots(const ClsString& text);
// Each "%" and the byte after it become the note name of that code moved by the given
// number of semitones, with sharps or flats.
ClsString DecodeChordRoots(const ClsString& text, int32_t transposition, bool sharps);
// Whether chords in that key read with sharps (G, D, Em, F#...) or flats (F, Bb, Dm...).
bool KeyUsesSharps(const ClsString& key);

// EncodeChordRoots applied inside each "[...]" mark only.
ClsString EncodeChordMarks(const ClsString& lyrics);
// DecodeChordRoots without transposition applied inside each mark only.
ClsString DecodeChordMarks(const ClsString& lyrics, bool sharps);
// The lyrics without their marks. A "[" that no "]" follows is kept with the rest of
// the text, as the two functions above keep it.
ClsString StripChordMarks(const ClsString& lyrics);

/*
 * Returns the text unchanged; no spelling rewrite is applied here.
 */
#include "songs/LyricSpelling.h"

ClsString ApplyLyricSpelling(const ClsString& text)
{
    return text;
}

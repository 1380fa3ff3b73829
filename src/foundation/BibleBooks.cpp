/*
 * Maps book identifiers between the parallel global tables: it finds a text's index in one table
 * and reads the same index in another, and a miss gives -1 or "".
 */
#include "foundation/BibleBooks.h"

#include "foundation/ProgramGlobals.h"

namespace {

int IndexIn(const ClsString* table, const ClsString& text)
{
    for (int i = 0; i < kBibleBookCount; ++i) {
        if (table[i].Equals(text))
            return i;
    }
    return -1;
}

} // namespace

int BibleBookIndexOfOsisId(const ClsString& osisId)
{
    return IndexIn(g_osisBookIds, osisId);
}

int BibleBookIndexOfUsfmCode(const ClsString& usfmCode)
{
    return IndexIn(g_usfmBookCodes, usfmCode);
}

ClsString UsfmCodeOfOsisId(const ClsString& osisId)
{
    int index = BibleBookIndexOfOsisId(osisId);
    return index < 0 ? ClsString() : g_usfmBookCodes[index];
}

ClsString EnglishNameOfUsfmCode(const ClsString& usfmCode)
{
    int index = BibleBookIndexOfUsfmCode(usfmCode);
    return index < 0 ? ClsString() : g_englishBookNames[index];
}

ClsString UsfmCodeOfBookNumber(int bookNumber)
{
    // Book numbers start at 1 and table indexes at 0, so book 1 reads index 0 and book
    // kBibleBookCount reads the last entry.
    if (bookNumber < 1 || bookNumber > kBibleBookCount)
        return ClsString();
    return g_usfmBookCodes[bookNumber - 1];
}

#pragma once
// Look-ups between the Bible book tables of the program globals: OSIS identifiers,
// USFM codes (the identifier under which a book is stored) and English names, all in
// canon order. Comparisons are of whole texts, with case.

#include "foundation/ClsString.h"

// Index 0..65 of the book, or -1 when the text is not in the table.
int BibleBookIndexOfOsisId(const ClsString& osisId);
int BibleBookIndexOfUsfmCode(const ClsString& usfmCode);

// "" when there is no such book.
ClsString UsfmCodeOfOsisId(const ClsString& osisId);
ClsString EnglishNameOfUsfmCode(const ClsString& usfmCode);
ClsString UsfmCodeOfBookNumber(int bookNumber); // 1..66

#pragma once
// In-place letter case change of NUL-terminated UTF-8 text. A character changes only
// when its other-case form has a UTF-8 form of the same byte length, so offsets found
// in a lower-case copy are valid in the original text (ClsString's case-insensitive
// search relies on this).

char* Utf8ToLower(char* text);
char* Utf8ToUpper(char* text);

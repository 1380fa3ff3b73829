#pragma once
// Numbers in the C locale's text forms (a full stop as the decimal separator, no
// grouping), whatever locale the process runs in. Every number that is stored, sent or
// read back as text (JSON, SQL text, settings) goes through these.

#include <cstddef>
#include <cstdint>
#include <locale.h>

// The C locale as a handle for the *_l functions and uselocale (null if it could not
// be made, in which case the process locale is still "C").
locale_t CLocale();

// strtod as the C locale reads it: leading blanks, a sign, decimal and hexadecimal
// forms, "inf" and "nan". end (when not null) receives the first byte not read.
double StrtodC(const char* text, char** end);

// Writes value as printf writes it with "%.<precision>g" (form 'g') or
// "%.<precision>f" (form 'f') in the C locale and ends the text with a NUL. Returns the
// length of the text, or 0 (and an empty text) when it does not fit.
size_t FormatRealC(char* buffer, size_t size, double value, char form, int precision);

// Writes value as "%lld" does and ends the text with a NUL; returns its length.
// The buffer holds at least kInt64TextSize bytes.
inline constexpr size_t kInt64TextSize = 21;
size_t FormatInt64C(char* buffer, int64_t value);

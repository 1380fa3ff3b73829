/*
 * Builds the C locale once and passes it to strtod_l for reading; for writing it uses
 * std::to_chars, which does not depend on the locale.
 */
#include "foundation/CLocaleNumber.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

locale_t CLocale()
{
    // A function-local static, so newlocale runs only once and every call shares the same handle.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

double StrtodC(const char* text, char** end)
{
    locale_t locale = CLocale();
    if (!locale)
        return strtod(text, end); // the process locale is still "C" when this fails
    return strtod_l(text, end, locale);
}

size_t FormatRealC(char* buffer, size_t size, double value, char form, int precision)
{
    if (size == 0)
        return 0;
    // std::to_chars with a precision is specified as printf in the "C" locale.
    std::chars_format format = form == 'f' ? std::chars_format::fixed : std::chars_format::general;
    // The end is one byte short so that the NUL always fits; e.g. "1.50" with size 4 needs 5
    // bytes, so the call gives 0.
    std::to_chars_result result = std::to_chars(buffer, buffer + size - 1, value, format, precision);
    if (result.ec != std::errc()) {
        buffer[0] = '\0';
        return 0;
    }
    *result.ptr = '\0';
    return static_cast<size_t>(result.ptr - buffer);
}

size_t FormatInt64C(char* buffer, int64_t value)
{
    // kInt64TextSize is 20 characters, the length of INT64_MIN, plus the NUL.
    std::to_chars_result result = std::to_chars(buffer, buffer + kInt64TextSize - 1, value);
    *result.ptr = '\0';
    return static_cast<size_t>(result.ptr - buffer);
}

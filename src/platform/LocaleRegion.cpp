/*
 * Finds the two-letter region code in the first of LC_ALL and LANG that is set and not empty. That
 * variable alone decides: a value such as "C" or "en" with no two-letter region gives "" without
 * looking at LANG.
 */
#include "platform/LocaleRegion.h"

#include <cstdlib>
#include <cstring>

ClsString UserLocaleRegion()
{
    const char* names[] = {"LC_ALL", "LANG"};
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        const char* underscore = std::strchr(value, '_');
        if (!underscore)
            return ClsString();
        const char* region = underscore + 1;
        // The region ends at a codeset "." or a modifier "@": "GB.UTF-8" gives length 2, and "419"
        // from "es_419" gives 3 and is refused.
        size_t length = std::strcspn(region, ".@");
        if (length != 2)
            return ClsString();
        char code[3] = {region[0], region[1], '\0'};
        return ClsString(code);
    }
    return ClsString();
}

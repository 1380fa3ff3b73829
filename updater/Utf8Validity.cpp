#include "updater/Utf8Validity.h"

bool IsValidUtf8(const char* text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int trailing = 0;
        unsigned char low = 0x80; // allowed range of the first continuation byte
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trailing = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trailing = 2;
            if (lead == 0xE0)
                low = 0xA0; // overlong below U+0800
            else if (lead == 0xED)
                high = 0x9F; // U+D800..U+DFFF are surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trailing = 3;
            if (lead == 0xF0)
                low = 0x90; // overlong below U+10000
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false; // a stray continuation byte, 0xC0, 0xC1 or 0xF5 and above
        }
        ++p;
        for (int i = 0; i < trailing; ++i, ++p) {
            unsigned char lowest = i == 0 ? low : 0x80;
            unsigned char highest = i == 0 ? high : 0xBF;
            if (*p < lowest || *p > highest)
                return false; // also stops at the terminating NUL
        }
    }
    return true;
}

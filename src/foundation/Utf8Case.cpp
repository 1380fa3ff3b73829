/*
 * Walks NUL-terminated UTF-8 text once. ASCII letters change by a fixed offset, and other
 * characters are looked up in sorted code-point tables, with a match written back over the same
 * bytes. Bytes that cannot start a sequence are stepped over one at a time. A sequence cut short
 * by the terminator ends the walk, leaving everything from there unchanged.
 */
#include "foundation/Utf8Case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

struct Utf8CasePair {
    uint32_t from;
    uint32_t to;
};

#include "foundation/Utf8CaseTable.inc"

// Binary search over a table sorted by from; returns 0 when cp is absent, so 0 can never be a
// mapped result.
template <size_t N>
uint32_t Lookup(const Utf8CasePair (&table)[N], uint32_t cp)
{
    auto it = std::lower_bound(std::begin(table), std::end(table), cp,
                               [](const Utf8CasePair& pair, uint32_t value) { return pair.from < value; });
    return (it != std::end(table) && it->from == cp) ? it->to : 0;
}

// Writes cp over the `length` bytes at p; the table guarantees the same length.
void Overwrite(unsigned char* p, size_t length, uint32_t cp)
{
    // Each byte takes its marker bits plus the matching bits of cp; e.g. U+00E9 at length 2 gives
    // 0xC3 0xA9.
    switch (length) {
    case 2:
        p[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        p[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    case 3:
        p[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        p[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    default:
        p[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        p[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        p[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        break;
    }
}

template <size_t N>
char* ChangeCase(char* text, const Utf8CasePair (&table)[N], unsigned char asciiFrom, int asciiDelta)
{
    if (!text)
        return nullptr;
    auto* p = reinterpret_cast<unsigned char*>(text);
    while (*p) {
        unsigned char lead = *p;
        if (lead < 0x80) {
            // 'A' + 26 is one past 'Z', so only A-Z (or a-z for upper-casing) move, by +0x20 or
            // -0x20.
            if (lead >= asciiFrom && lead < asciiFrom + 26)
                *p = static_cast<unsigned char>(lead + asciiDelta);
            ++p;
            continue;
        }
        if (lead < 0xC2) { // continuation byte or the invalid leads 0xC0 and 0xC1
            ++p;
            continue;
        }
        // The length comes from the lead byte alone: up to 0xDF two bytes, up to 0xEF three,
        // otherwise four; continuation bytes give only their low six bits.
        size_t length = lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
        // Keeps the lead's payload bits; e.g. 0xC3 gives 0x03, and the next byte 0xA9 adds 0x29 to
        // make 0xE9.
        uint32_t cp = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (size_t i = 1; i < length; ++i) {
            if (!p[i])
                return text; // cut short by the terminator
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (uint32_t mapped = Lookup(table, cp))
            Overwrite(p, length, mapped);
        p += length;
    }
    return text;
}

} // namespace

char* Utf8ToLower(char* text)
{
    return ChangeCase(text, kLowerPairs, 'A', 0x20);
}

char* Utf8ToUpper(char* text)
{
    return ChangeCase(text, kUpperPairs, 'a', -0x20);
}

#pragma once
// Byte-level helpers that the JSON reader and writer share: eight-byte scans for the
// bytes that end a plain run of text, and the check that a UTF-8 sequence is
// well-formed (so decoding and re-encoding it gives the same bytes and it can be copied).

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr uint64_t kJsonOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kJsonHighBits = 0x8080808080808080ULL;

// The high bit set in every byte of x that is zero. The lowest such byte is always a
// true zero; bytes above it may be false alarms, so only the lowest is used.
inline uint64_t ZeroBytes(uint64_t x)
{
    return (x - kJsonOnes) & ~x & kJsonHighBits;
}

// The high bit set in every byte of x below limit (at most 0x80); the same rule holds.
inline uint64_t BytesBelow(uint64_t x, unsigned char limit)
{
    return (x - kJsonOnes * limit) & ~x & kJsonHighBits;
}

inline uint64_t LoadWord(const char* p)
{
    uint64_t word;
    memcpy(&word, p, sizeof word);
    return word;
}

// The index (0 to 7) of the lowest byte a ZeroBytes-style mask marks.
inline size_t FirstMarkedByte(uint64_t mask)
{
    return static_cast<size_t>(__builtin_ctzll(mask)) / 8;
}

// The length of the well-formed UTF-8 sequence at p, or 0 when the sequence is
// over-long, a surrogate half, above U+10FFFF, cut short by end, or not UTF-8.
inline size_t WellFormedSequenceLength(const char* text, const char* end)
{
    auto* p = reinterpret_cast<const unsigned char*>(text);
    auto in = [](unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; };
    size_t left = static_cast<size_t>(end - text);
    unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF)
        return left >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = c == 0xED ? 0x9F : 0xBF;
        return left >= 3 && in(p[1], low, high) && in(p[2], 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
        return left >= 4 && in(p[1], low, high) && in(p[2], 0x80, 0xBF) && in(p[3], 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// True when every multi-byte sequence of the text is well-formed.
inline bool IsWellFormedUtf8(const char* p, size_t length)
{
    const char* end = p + length;
    while (p < end) {
        if (end - p >= 8 && (LoadWord(p) & kJsonHighBits) == 0) {
            p += 8;
            continue;
        }
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        size_t used = WellFormedSequenceLength(p, end);
        if (used == 0)
            return false;
        p += used;
    }
    return true;
}

// Writes the escaped form of length bytes of text (what EscapeJsonString gives) at out,
// which has room for 6 * length bytes, and returns the end of what was written.
char* EscapeJsonInto(const char* text, size_t length, char* out);

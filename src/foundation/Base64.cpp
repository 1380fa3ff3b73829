/*
 * Encodes bytes into Base64 text and decodes it back with one shared alphabet. The encoder indexes
 * the alphabet by 6-bit groups, and the decoder uses a 256-entry reverse table built from it at
 * compile time. Encoding packs three bytes into 24 bits per four characters and pads the last
 * group. Decoding checks the whole text first, then unpacks the whole groups and the padded tail.
 */
#include "foundation/Base64.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kNotBase64 = -1;

// Every byte maps to -1 except the 64 alphabet characters, which map to their position. "=" is not
// among them, so it is invalid anywhere the padding count does not exclude it.
constexpr std::array<int8_t, 256> MakeDecodeTable()
{
    std::array<int8_t, 256> table{};
    for (int8_t& entry : table)
        entry = kNotBase64;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

void ReportOutOfMemory(const char* who)
{
    printf("ERROR: %s could not allocate enough memory.\n", who);
    printf("I must stop because I could not get enough\n");
}

} // namespace

char* Base64EncodeBuffer(const void* bytes, uint32_t length, uint32_t& textLength)
{
    textLength = 0;
    if (length && !bytes)
        return nullptr;
    // Four characters for each started group of three bytes: e.g. 5 bytes give 8 characters, and 0
    // bytes give 0 characters in a one-byte block holding only the NUL.
    uint64_t outLength = (static_cast<uint64_t>(length) + 2) / 3 * 4;
    // Lengths that would not fit the uint32_t textLength are refused in the same way as a failed
    // allocation.
    char* text = outLength < UINT32_MAX ? static_cast<char*>(malloc(outLength + 1)) : nullptr;
    if (!text) {
        ReportOutOfMemory("base64");
        return nullptr;
    }
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    char* out = text;
    uint32_t i = 0;
    // Written as a difference so that i never runs past length; the loop stops with 0, 1 or 2
    // bytes left.
    for (; length - i >= 3; i += 3) {
        uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = kAlphabet[group & 63];
    }
    // One leftover byte yields two characters and "==", and two leftover bytes yield three
    // characters and "=".
    if (length - i == 1) {
        uint32_t group = uint32_t{in[i]} << 16;
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (length - i == 2) {
        uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = '=';
    }
    *out = '\0';
    textLength = static_cast<uint32_t>(outLength);
    return text;
}

char* Base64Encode(const void* bytes, uint32_t length)
{
    uint32_t textLength = 0;
    return Base64EncodeBuffer(bytes, length, textLength);
}

uint8_t* Base64Decode(const char* text, uint32_t length, uint32_t& byteCount)
{
    byteCount = 0;
    // A length of 0 or 1 is refused here, before length - 1 and length - 2 are read below.
    if (length <= 1 || !text) {
        printf("ERROR: You passed an invalid base64 string (too short). You get NULL back.\n");
        return nullptr;
    }
    // Text from a peer is checked in full before anything is allocated, so that every
    // byte of the result is decoded from it.
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
    uint32_t padding = 0;
    // Padding is read only from the last two characters: one "=" at the end gives 1, and "=="
    // gives 2.
    if (in[length - 1] == '=')
        padding = in[length - 2] == '=' ? 2 : 1;
    // E.g. 8 characters ending in one "=" are valid only when the first 7 are all alphabet
    // characters.
    bool valid = length % 4 == 0;
    for (uint32_t i = 0; valid && i < length - padding; ++i)
        valid = kDecode[in[i]] != kNotBase64;
    if (!valid) {
        printf("ERROR: You passed an invalid base64 string (bad character or padding). You get NULL back.\n");
        return nullptr;
    }

    // Three bytes per group minus one per "=": e.g. 8 characters with one "=" give 6 - 1 = 5
    // bytes.
    uint32_t count = length / 4 * 3 - padding;
    uint8_t* bytes = static_cast<uint8_t*>(malloc(count ? count : 1));
    if (!bytes) {
        ReportOutOfMemory("unbase64");
        return nullptr;
    }
    uint8_t* out = bytes;
    // With padding, length - padding rounds down past the last group (e.g. 8 - 1 = 7 rounds to 4),
    // so the loop decodes only the unpadded groups and leaves the last one to the tail below.
    uint32_t whole = (length - padding) / 4 * 4;
    for (uint32_t i = 0; i < whole; i += 4) {
        uint32_t group = (uint32_t(kDecode[in[i]]) << 18) | (uint32_t(kDecode[in[i + 1]]) << 12) |
                         (uint32_t(kDecode[in[i + 2]]) << 6) | uint32_t(kDecode[in[i + 3]]);
        *out++ = static_cast<uint8_t>(group >> 16);
        *out++ = static_cast<uint8_t>(group >> 8);
        *out++ = static_cast<uint8_t>(group);
    }
    // The padded group yields one byte from its two characters before "==", or two bytes from its
    // three characters before "=".
    if (padding) {
        uint32_t group = (uint32_t(kDecode[in[whole]]) << 18) | (uint32_t(kDecode[in[whole + 1]]) << 12);
        if (padding == 1)
            group |= uint32_t(kDecode[in[whole + 2]]) << 6;
        *out++ = static_cast<uint8_t>(group >> 16);
        if (padding == 1)
            *out++ = static_cast<uint8_t>(group >> 8);
    }
    byteCount = count;
    return bytes;
}

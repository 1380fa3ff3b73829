// Checks the case tables against Debian's Unicode data files, read here directly, for
// every code point: the expected mapping is the Unicode 13.0 simple case mapping between
// forms of equal UTF-8 length, with the program's listed exceptions.
#include "foundation/Utf8Case.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct UnicodeData {
    std::map<uint32_t, uint32_t> upper;
    std::map<uint32_t, uint32_t> lower;
    std::vector<std::pair<uint32_t, uint32_t>> knownBy13;
    // Linear search over the age ranges, inclusive at both ends.
    bool Known(uint32_t cp) const
    {
        for (auto& [lo, hi] : knownBy13)
            if (cp >= lo && cp <= hi)
                return true;
        return false;
    }
};

const UnicodeData& Data()
{
    // Built once on first use. If a file cannot be opened, its loop reads nothing and the tables
    // stay empty; the first test asserts against that.
    static const UnicodeData data = [] {
        UnicodeData d;
        std::ifstream file(LUMENARY_UNICODE_DIR "/UnicodeData.txt");
        std::string line;
        while (std::getline(file, line)) {
            std::vector<std::string> fields;
            std::stringstream ss(line);
            std::string field;
            while (std::getline(ss, field, ';'))
                fields.push_back(field);
            // getline yields no field after a trailing semicolon, so padding to 15 keeps fields 12
            // (simple upper case) and 13 (simple lower case) indexable on every line.
            fields.resize(15);
            uint32_t cp = std::stoul(fields[0], nullptr, 16);
            if (!fields[12].empty())
                d.upper[cp] = std::stoul(fields[12], nullptr, 16);
            if (!fields[13].empty())
                d.lower[cp] = std::stoul(fields[13], nullptr, 16);
        }
        std::ifstream ages(LUMENARY_UNICODE_DIR "/DerivedAge.txt");
        while (std::getline(ages, line)) {
            // Strips the comment; blank or comment-only lines then have no semicolon and are
            // skipped.
            line = line.substr(0, line.find('#'));
            size_t semi = line.find(';');
            if (semi == std::string::npos)
                continue;
            std::string range = line.substr(0, semi);
            double age = std::stod(line.substr(semi + 1));
            int major = static_cast<int>(age);
            // The +0.5 rounds the tenths, so an age such as 3.2 gives minor 2 even if the double
            // lands just below.
            int minor = static_cast<int>((age - major) * 10 + 0.5);
            // Ages after 13.0 are dropped, so code points first assigned later are not Known.
            if (major > 13 || (major == 13 && minor > 0))
                continue;
            size_t dots = range.find("..");
            uint32_t lo = std::stoul(range.substr(0, dots), nullptr, 16);
            uint32_t hi = dots == std::string::npos ? lo : std::stoul(range.substr(dots + 2), nullptr, 16);
            d.knownBy13.emplace_back(lo, hi);
        }
        return d;
    }();
    return data;
}

size_t Utf8Length(uint32_t cp)
{
    // UTF-8 byte count: 0x7FF needs 2 bytes, 0x800 needs 3.
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// For 0xE9 the lead byte is 0xC0 | (0xE9 >> 6) = 0xC3 and the next is 0x80 | 0x29 = 0xA9.
std::string Encode(uint32_t cp)
{
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

bool InRange(uint32_t cp, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges)
{
    for (auto& [lo, hi] : ranges)
        if (cp >= lo && cp <= hi)
            return true;
    return false;
}

// Mappings from or to these code points are expected to leave the character unchanged, whatever
// the table says.
bool NeverMapped(uint32_t cp)
{
    return InRange(cp, {{0x2160, 0x217F}, {0x2183, 0x2184}, {0x24B6, 0x24E9}, {0x2132, 0x2132}, {0x214E, 0x214E},
                        {0x0189, 0x0189}, {0x0256, 0x0256}, {0x019F, 0x019F}, {0x0275, 0x0275}, {0x01A6, 0x01A6},
                        {0x0280, 0x0280}});
}

bool GeorgianSmall(uint32_t cp)
{
    return InRange(cp, {{0x2D00, 0x2D25}, {0x2D27, 0x2D27}, {0x2D2D, 0x2D2D}});
}

bool GeorgianCapital(uint32_t cp)
{
    return InRange(cp, {{0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}});
}

// The result the case functions must give for cp. The listed exceptions come first. Otherwise the
// table's mapping holds only when both ends are known by 13.0, encode to the same length and are
// not NeverMapped.
uint32_t Expected(uint32_t cp, bool toLower)
{
    const UnicodeData& d = Data();
    // Upper-casing leaves these unchanged; lower-casing still follows the table.
    static const std::set<uint32_t> oneWay = {0x00B5, 0x01BF, 0x0345, 0x03D0, 0x03D5, 0x03D6, 0x03F0,
                                              0x03F1, 0x03F5, 0x1C88, 0x1D79, 0x1D7D, 0x1E9B};
    if (toLower) {
        if (cp == 0x0130)
            return 0x0131;
        // Capitals in this block lower-case to the same offset from 0x10D0, e.g. 0x10A5 to 0x10D5,
        // instead of following the table.
        if (GeorgianCapital(cp))
            return 0x10D0 + (cp - 0x10A0);
        // Here 0x2D05 also lower-cases to 0x10D5, while upper-casing leaves it unchanged.
        if (GeorgianSmall(cp))
            return 0x10D0 + (cp - 0x2D00);
    } else {
        if (cp == 0x0131)
            return 0x0130;
        if (GeorgianSmall(cp) || oneWay.count(cp))
            return cp;
    }
    const auto& table = toLower ? d.lower : d.upper;
    auto it = table.find(cp);
    if (it == table.end())
        return cp;
    uint32_t to = it->second;
    // U+00FF upper-cases to U+0178, two bytes each, so that mapping stands. The Kelvin sign's
    // 3-byte form would lower-case to one byte, so cp is kept.
    if (!d.Known(cp) || !d.Known(to) || Utf8Length(cp) != Utf8Length(to) || NeverMapped(cp) || NeverMapped(to))
        return cp;
    return to;
}

} // namespace

TEST(Utf8CaseTest, EveryCodePointMatchesTheUnicodeData)
{
    ASSERT_FALSE(Data().lower.empty()) << "UnicodeData.txt not found in " LUMENARY_UNICODE_DIR;
    ASSERT_FALSE(Data().knownBy13.empty());
    int failures = 0;
    // Starts at 1 because a zero byte would end the string at once. Stops after 20 failures so a
    // broken table cannot flood the output.
    for (uint32_t cp = 1; cp <= 0x10FFFF && failures < 20; ++cp) {
        // Surrogates have no valid UTF-8 encoding.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::string text = Encode(cp);
        for (bool toLower : {true, false}) {
            std::string changed = text;
            toLower ? Utf8ToLower(changed.data()) : Utf8ToUpper(changed.data());
            std::string expected = Encode(Expected(cp, toLower));
            if (changed != expected) {
                ADD_FAILURE() << std::hex << "U+" << cp << (toLower ? " lower" : " upper");
                ++failures;
            }
        }
    }
}

TEST(Utf8CaseTest, ExamplesKeepTheByteLength)
{
    struct Case {
        const char* text;
        bool toLower;
        const char* expected;
    };
    const Case cases[] = {
        {"ÀÉÎÕÜ", true, "àéîõü"},
        {"ÿ", false, "\xC5\xB8"},
        {"ß", true, "ß"},
        {"ß", false, "ß"},
        {"ẞ", true, "ẞ"},
        {"ς", false, "Σ"},
        {"İstanbul", true, "ıstanbul"},
        {"Hello, World", true, "hello, world"},
        {"Hello, World", false, "HELLO, WORLD"},
        {"ıi", false, "İI"},
        {"\xE2\x84\xAA", true, "\xE2\x84\xAA"}, // the Kelvin sign's lower case is one byte
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        c.toLower ? Utf8ToLower(text.data()) : Utf8ToUpper(text.data());
        EXPECT_EQ(text, c.expected) << c.text;
        // The conversion works in place, so every case must keep its byte count.
        EXPECT_EQ(text.size(), strlen(c.text));
    }
    // A null pointer comes straight back.
    EXPECT_EQ(Utf8ToLower(nullptr), nullptr);
    EXPECT_EQ(Utf8ToUpper(nullptr), nullptr);
}

TEST(Utf8CaseTest, StopsAtATruncatedSequence)
{
    // "É" followed by the first byte of "É" and the terminator; a guard byte beyond.
    char text[] = {'\xC3', '\x89', '\xC3', '\0', 'X', '\0'};
    // Only the complete first character changes, from 0xC3 0x89 to 0xC3 0xA9; the cut-off lead
    // byte stays.
    Utf8ToLower(text);
    EXPECT_EQ(text[0], '\xC3');
    EXPECT_EQ(text[1], '\xA9');
    EXPECT_EQ(text[2], '\xC3');
    EXPECT_EQ(text[4], 'X'); // nothing past the terminator is touched
}

#include "foundation/ClsJsonParser.h"

#include "foundation/HexDigit.h"
#include "foundation/CLocaleNumber.h"
#include "foundation/JsonBytes.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kExpectedValue = "Expected a JSON value";
constexpr const char* kTrailingText = "Unexpected characters after JSON value";
constexpr const char* kBadStructure = "Invalid JSON structure or nesting limit exceeded";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Eight digits at once (bytes in memory order, so for little-endian words): true when
// every byte of the word is an ASCII digit.
bool IsEightDigits(uint64_t word)
{
    return std::endian::native == std::endian::little
           && (((word & 0xF0F0F0F0F0F0F0F0ULL) | (((word + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4))
               == 0x3333333333333333ULL);
}

// The number the eight digits of an IsEightDigits word spell.
uint64_t EightDigitsValue(uint64_t word)
{
    constexpr uint64_t kMask = 0x000000FF000000FFULL;
    constexpr uint64_t kHundredsAndMillions = 100 + (1000000ULL << 32);
    constexpr uint64_t kOnesAndTenThousands = 1 + (10000ULL << 32);
    word -= 0x3030303030303030ULL;
    word = word * 10 + (word >> 8); // pairs of digits
    return (((word & kMask) * kHundredsAndMillions) + (((word >> 16) & kMask) * kOnesAndTenThousands)) >> 32;
}

// The code point of four hexadecimal digits, or -1.
int64_t FourHexDigits(const char* p)
{
    int64_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = HexDigitValue(p[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The number after \u: up to four characters read as sscanf reads "%04lX" (blanks, a
// sign and a 0x prefix allowed). False when no number is read.
bool ReadEscapeNumber(const char* p, size_t count, uint64_t& value)
{
    if (count == 4) {
        int64_t quick = FourHexDigits(p);
        if (quick >= 0) {
            value = static_cast<uint64_t>(quick);
            return true;
        }
    }
    char field[5] = {};
    memcpy(field, p, count);
    unsigned long number = 0;
    if (sscanf(field, "%4lX", &number) != 1)
        return false;
    value = number;
    return true;
}

void AppendCodePointTo(uint64_t cp, char*& cursor)
{
    if (cp <= 0x10FFFF)
        EncodeUtf8(static_cast<uint32_t>(cp), cursor); // 0 and surrogate halves write nothing
}

// The body of a string between its marks, decoded: escapes replaced, every code point
// re-encoded; a byte the decoder rejects ends the text there. Writes at most as many
// bytes as the body has, so out never passes the position p has in the body: whole
// words and sequences are stored while as many bytes remain in the body (bytes past
// what is kept are written over later or lie past the end).
char* DecodeBody(const char* p, const char* end, char mark, char* out)
{
    const uint64_t backslashes = kJsonOnes * '\\';
    while (p < end) {
        // Copy the run of ASCII bytes up to the next backslash, NUL or multi-byte sequence.
        while (end - p >= 8) {
            uint64_t word = LoadWord(p);
            uint64_t stops = ZeroBytes(word ^ backslashes) | ZeroBytes(word) | (word & kJsonHighBits);
            memcpy(out, &word, sizeof word);
            if (stops) {
                size_t kept = FirstMarkedByte(stops);
                p += kept;
                out += kept;
                break;
            }
            p += 8;
            out += 8;
        }
        while (p < end && static_cast<unsigned char>(*p) < 0x80 && *p != '\\' && *p != '\0')
            *out++ = *p++;
        if (p >= end)
            break;
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == 0) {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            size_t used = WellFormedSequenceLength(p, end);
            if (used > 0) {
                if (end - p >= 4)
                    memcpy(out, p, 4);
                else
                    memcpy(out, p, used);
                out += used;
                p += used;
                continue;
            }
            uint32_t cp = DecodeUtf8(p, end, &used);
            if (used == 0)
                break;
            p += used;
            AppendCodePointTo(cp, out);
            continue;
        }
        ++p; // the backslash
        if (p >= end)
            break;
        char e = *p++;
        switch (e) {
        case '"': *out++ = '"'; break;
        case '/': *out++ = '/'; break;
        case '\\': *out++ = '\\'; break;
        case 'b': *out++ = '\b'; break;
        case 'f': *out++ = '\f'; break;
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        case 'u': {
            size_t count = static_cast<size_t>(end - p) < 4 ? static_cast<size_t>(end - p) : 4;
            uint64_t cp;
            bool read = ReadEscapeNumber(p, count, cp);
            p += count;
            if (!read)
                break;
            // A high surrogate followed by an escaped low one is one code point.
            if (cp >= 0xD800 && cp <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                int64_t low = FourHexDigits(p + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<uint64_t>(low - 0xDC00);
                    p += 6;
                }
            }
            AppendCodePointTo(cp, out);
            break;
        }
        default:
            if (e == mark) {
                *out++ = e; // an escaped apostrophe inside a key written in apostrophes
                break;
            }
            // Any other escape is dropped with the character it escapes.
            if (static_cast<unsigned char>(e) >= 0x80) {
                size_t used;
                DecodeUtf8(p - 1, end, &used);
                if (used == 0)
                    return out;
                p += used - 1;
            }
            break;
        }
    }
    return out;
}

} // namespace

void ClsJsonParser::Begin(const ClsString& text, uint64_t limit)
{
    m_text = text.Text();
    m_length = text.Length();
    m_position = 0;
    m_failed = false;
    m_error[0] = '\0';
    m_line = 1;
    m_depth = 0;
    m_limit = limit < kJsonNestingLimit ? limit : kJsonNestingLimit;
    m_elements.clear();
    for (std::vector<ClsJsonMember>& level : m_memberLevels)
        level.clear();
    // A byte-order mark in front of the text is skipped.
    if (m_length >= 3 && memcmp(m_text, "\xEF\xBB\xBF", 3) == 0)
        m_position = 3;
    else if (m_length >= 2 && memcmp(m_text, "\xFE\xFF", 2) == 0)
        m_position = 2;
}

void ClsJsonParser::Fail()
{
    if (m_failed)
        return;
    m_failed = true;
    snprintf(m_error, sizeof m_error, "Error: invalid Json (line %d)", m_line);
}

void ClsJsonParser::FailNesting()
{
    if (m_failed)
        return;
    m_failed = true;
    snprintf(m_error, sizeof m_error, "%s", kBadStructure);
}

bool ClsJsonParser::Enter()
{
    if (++m_depth > m_limit) {
        FailNesting();
        return false;
    }
    return true;
}

void ClsJsonParser::SkipWhitespaceRun()
{
    while (m_position < m_length) {
        char c = m_text[m_position];
        if (c == '\n')
            ++m_line;
        else if (c != ' ' && c != '\t' && c != '\r')
            return;
        ++m_position;
    }
}

bool ClsJsonParser::Finish(ClsJson& work, ClsJson& value, ClsString& error)
{
    m_elements.clear(); // what a failed read left there
    for (std::vector<ClsJsonMember>& level : m_memberLevels)
        level.clear();
    if (m_failed) {
        error = m_error;
        return false;
    }
    value.Swap(work);
    return true;
}

bool ClsJsonParser::Parse(const ClsString& text, ClsJson& value, ClsString& error)
{
    error.Clear();
    return ParseWhole(text, value, error, kJsonNestingLimit);
}

bool ClsJsonParser::ParseFrom(const ClsString& text, ClsJson& value, ClsString& error)
{
    Begin(text, kJsonNestingLimit);
    error.Clear();
    ClsJson work;
    if (m_length > 0)
        ReadValue(work);
    return Finish(work, value, error);
}

bool ClsJsonParser::ParseLimited(const ClsString& text, ClsJson& value, ClsString& error, uint64_t limit)
{
    error.Clear();
    // Pre-scan: brackets balance within the limit and no apostrophe stands outside a
    // string. The two kinds of bracket are matched by the parse that follows.
    const char* p = text.Text();
    size_t length = text.Length();
    uint64_t depth = 0;
    bool inString = false;
    bool ok = true;
    for (size_t i = 0; i < length && ok; ++i) {
        char c = p[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '\'') {
            ok = false;
        } else if (c == '[' || c == '{') {
            ok = ++depth <= limit;
        } else if (c == ']' || c == '}') {
            ok = depth > 0;
            --depth;
        }
    }
    if (!ok || inString || depth != 0) {
        error = kBadStructure;
        return false;
    }
    return ParseWhole(text, value, error, limit);
}

bool ClsJsonParser::ParseEach(const ClsString& text, const std::function<bool(ClsJson&)>& each, ClsString& error)
{
    error.Clear();
    Begin(text, kJsonNestingLimit);
    SkipWhitespace();
    if (m_position >= m_length || m_text[m_position] != '[') {
        ClsJson value;
        return ParseWhole(text, value, error, kJsonNestingLimit) && each(value);
    }
    Enter();
    ++m_position; // '['
    SkipWhitespace();
    if (m_position < m_length && m_text[m_position] == ']') {
        ++m_position;
    } else if (!ReadElements(each) && !m_failed) {
        m_elements.clear();
        return false; // refused by each
    }
    m_elements.clear();
    if (m_failed) {
        error = m_error;
        return false;
    }
    --m_depth;
    SkipWhitespace();
    if (m_position != m_length) {
        error = kTrailingText;
        return false;
    }
    return true;
}

bool ClsJsonParser::ParseWhole(const ClsString& text, ClsJson& value, ClsString& error, uint64_t limit)
{
    Begin(text, limit);
    if (m_length == 0) {
        error = kExpectedValue;
        return false;
    }
    ClsJson work;
    ReadValue(work);
    if (!m_failed && m_position != m_length) {
        m_elements.clear();
        error = kTrailingText;
        return false;
    }
    return Finish(work, value, error);
}

void ClsJsonParser::ReadValue(ClsJson& target)
{
    SkipWhitespace();
    if (m_position >= m_length) {
        Fail();
        return;
    }
    const char* p = m_text + m_position;
    uint64_t left = m_length - m_position;
    switch (*p) {
    case '{':
        ReadObject(target);
        break;
    case '[':
        ReadArray(target);
        break;
    case '"': {
        ClsString text;
        if (!ReadString('"', text))
            return;
        target.TakeString(text);
        break;
    }
    case 't':
    case 'f':
    case 'n':
        if (left >= 4 && memcmp(p, "true", 4) == 0) {
            target.SetBool(true);
            m_position += 4;
        } else if (left >= 5 && memcmp(p, "false", 5) == 0) {
            target.SetBool(false);
            m_position += 5;
        } else if (left >= 4 && memcmp(p, "null", 4) == 0) {
            target.SetNull();
            m_position += 4;
        } else {
            Fail();
            return;
        }
        break;
    default:
        ReadNumber(target);
        break;
    }
    if (!m_failed)
        SkipWhitespace();
}

void ClsJsonParser::ReadObject(ClsJson& target)
{
    if (!Enter())
        return;
    ++m_position; // '{'
    // Members wait on this depth's stack until the object is built. A larger object is
    // built once it has this many, and the rest go straight into it.
    constexpr size_t kGatheredMembers = 64;
    const uint64_t level = m_depth - 1;
    if (m_memberLevels.size() <= level)
        m_memberLevels.resize(level + 1);
    bool built = false;
    // One bit per key hash seen (its low six bits): a key whose bit is clear is new
    // without a look through the stack.
    uint64_t seen = 0;
    for (;;) {
        SkipWhitespace();
        if (m_position >= m_length) {
            Fail();
            return;
        }
        char c = m_text[m_position];
        if (c == '}') {
            ++m_position;
            break;
        }
        if (c != '"' && c != '\'') {
            Fail();
            return;
        }
        ClsString key;
        if (!ReadString(c, key))
            return;
        SkipWhitespace();
        if (m_position >= m_length || m_text[m_position] != ':') {
            Fail();
            return;
        }
        ++m_position;
        if (built) {
            ReadValue(target.MemberRef(static_cast<ClsString&&>(key)));
        } else {
            // Nested values may move the stack objects (not their elements): look
            // this one up again after each read.
            std::vector<ClsJsonMember>& members = m_memberLevels[level];
            uint64_t hash = key.Hash();
            uint64_t bit = uint64_t{1} << (hash & 63);
            size_t repeat = 0;
            if (seen & bit) {
                while (repeat < members.size() && !(members[repeat].hash == hash && members[repeat].key.Equals(key)))
                    ++repeat;
            } else {
                repeat = members.size();
                seen |= bit;
            }
            if (repeat == members.size()) {
                ClsJsonMember& member = members.emplace_back();
                member.key.Swap(key);
                member.hash = hash;
            }
            // A repeated key reads into the value read before, as into a map member (an
            // object keeps the bucket count it had).
            ReadValue(members[repeat].value);
            std::vector<ClsJsonMember>& after = m_memberLevels[level];
            if (!m_failed && after.size() == kGatheredMembers) {
                target.TakeMembers(after.data(), after.size());
                after.clear();
                built = true;
            }
        }
        if (m_failed)
            return;
        c = m_position < m_length ? m_text[m_position] : '\0';
        ++m_position;
        if (c == '}')
            break;
        if (c != ',') {
            Fail();
            return;
        }
    }
    if (!built) {
        std::vector<ClsJsonMember>& members = m_memberLevels[level];
        target.TakeMembers(members.data(), members.size());
        members.clear();
    }
    --m_depth;
}

template <typename F>
bool ClsJsonParser::ReadElements(F&& take)
{
    for (;;) {
        // Read into a value of its own: nested arrays grow the element stack.
        ClsJson element;
        ReadValue(element);
        if (m_failed || !take(element))
            return false;
        char c = m_position < m_length ? m_text[m_position] : '\0';
        ++m_position;
        if (c == ']')
            return true;
        if (c != ',') {
            Fail();
            return false;
        }
    }
}

void ClsJsonParser::ReadArray(ClsJson& target)
{
    if (!Enter())
        return;
    ++m_position; // '['
    SkipWhitespace();
    if (m_position < m_length && m_text[m_position] == ']') {
        ++m_position;
        --m_depth;
        target.MakeArray(0);
        return;
    }
    size_t first = m_elements.size();
    const bool read = ReadElements([&](ClsJson& element) {
        m_elements.push_back(static_cast<ClsJson&&>(element));
        return true;
    });
    if (!read)
        return;
    target.TakeElements(m_elements.data() + first, m_elements.size() - first);
    m_elements.resize(first);
    --m_depth;
}

bool ClsJsonParser::ReadString(char mark, ClsString& out)
{
    const char* p = m_text;
    uint64_t start = m_position + 1;
    uint64_t i = start;
    const uint64_t marks = kJsonOnes * static_cast<unsigned char>(mark);
    const uint64_t backslashes = kJsonOnes * '\\';
    bool escaped = false; // a backslash or a NUL: the body must be decoded
    uint64_t high = 0;    // the high bits of the bytes passed
    for (;;) {
        while (i + 8 <= m_length) {
            uint64_t word = LoadWord(p + i);
            // Control bytes stop the scan as one class (line feeds and NULs among them);
            // the byte loop below passes the others.
            uint64_t stops = ZeroBytes(word ^ marks) | ZeroBytes(word ^ backslashes) | BytesBelow(word, 0x20);
            if (stops) {
                uint64_t first = stops & (0 - stops);
                high |= word & (first - 1);
                i += FirstMarkedByte(stops);
                break;
            }
            high |= word;
            i += 8;
        }
        char c = '\0';
        while (i < m_length) {
            c = p[i];
            if (c == mark || c == '\\' || c == '\n' || c == '\0')
                break;
            high |= static_cast<unsigned char>(c);
            ++i;
        }
        if (i >= m_length) {
            Fail();
            return false;
        }
        if (c == mark)
            break;
        if (c == '\\') {
            escaped = true;
            if (i + 1 < m_length && p[i + 1] == '\n')
                ++m_line;
            i += 2;
        } else if (c == '\n') {
            ++m_line;
            ++i;
        } else {
            escaped = true;
            ++i;
        }
    }
    m_position = i + 1;
    const char* body = m_text + start;
    size_t length = static_cast<size_t>(i - start);
    if (!escaped && ((high & kJsonHighBits) == 0 || IsWellFormedUtf8(body, length))) {
        ClsString text = ClsString::FromBytes(body, length);
        out.Swap(text);
        return true;
    }
    char* buffer = out.Allocate(length);
    if (!buffer)
        return true;
    *DecodeBody(body, body + length, mark, buffer) = '\0';
    return true;
}

void ClsJsonParser::ReadNumber(ClsJson& target)
{
    static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = m_text;
    uint64_t start = m_position;
    uint64_t i = start;
    bool negative = i < m_length && p[i] == '-';
    if (negative)
        ++i;
    // The digits are gathered while the grammar is checked: up to 19 of them, as
    // significant digits (leading zeros of a fraction do not count).
    uint64_t mantissa = 0;
    int digits = 0;
    int fractionDigits = 0;
    if (i < m_length && p[i] == '0') {
        ++i;
    } else if (i < m_length && IsDigit(p[i])) {
        for (; digits + 8 <= 19 && m_length - i >= 8 && IsEightDigits(LoadWord(p + i)); i += 8) {
            mantissa = mantissa * 100000000 + EightDigitsValue(LoadWord(p + i));
            digits += 8;
        }
        for (; i < m_length && IsDigit(p[i]); ++i) {
            if (digits < 19)
                mantissa = mantissa * 10 + static_cast<uint64_t>(p[i] - '0');
            ++digits;
        }
    } else {
        Fail();
        return;
    }
    bool real = false;
    if (i < m_length && p[i] == '.') {
        ++i;
        if (i >= m_length || !IsDigit(p[i])) {
            Fail();
            return;
        }
        // Leading zeros of a fraction count only as fraction digits.
        for (; digits == 0 && i < m_length && p[i] == '0'; ++i)
            ++fractionDigits;
        for (; digits + 8 <= 19 && m_length - i >= 8 && IsEightDigits(LoadWord(p + i)); i += 8) {
            mantissa = mantissa * 100000000 + EightDigitsValue(LoadWord(p + i));
            fractionDigits += 8;
            digits += 8;
        }
        for (; i < m_length && IsDigit(p[i]); ++i) {
            if (digits < 19) {
                mantissa = mantissa * 10 + static_cast<uint64_t>(p[i] - '0');
                ++fractionDigits;
            }
            ++digits;
        }
        real = true;
    }
    int exponent = 0;
    if (i < m_length && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        bool negativeExponent = i < m_length && p[i] == '-';
        if (i < m_length && (p[i] == '+' || p[i] == '-'))
            ++i;
        if (i >= m_length || !IsDigit(p[i])) {
            Fail();
            return;
        }
        for (; i < m_length && IsDigit(p[i]); ++i) {
            if (exponent < 100000)
                exponent = exponent * 10 + (p[i] - '0');
        }
        if (negativeExponent)
            exponent = -exponent;
        real = true;
    }
    m_position = i;
    const char* first = p + start;
    const char* last = p + i;
    if (!real) {
        // Up to 18 digits always fit; longer ones are checked by the library.
        if (digits <= 18) {
            target.SetInt64(negative ? -static_cast<int64_t>(mantissa) : static_cast<int64_t>(mantissa));
            return;
        }
        int64_t value = 0;
        std::from_chars_result result = std::from_chars(first, last, value);
        if (result.ec != std::errc() || result.ptr != last) {
            Fail();
            return;
        }
        target.SetInt64(value);
        return;
    }
    // At most 15 significant digits and a small decimal exponent: one exactly rounded
    // multiplication or division of two exactly held doubles.
    int scale = exponent - fractionDigits;
    if (digits <= 15 && scale >= -22 && scale <= 22) {
        double value = static_cast<double>(mantissa);
        value = scale < 0 ? value / kPowers[-scale] : value * kPowers[scale];
        target.SetDouble(negative ? -value : value);
        return;
    }
    double value = 0.0;
    std::from_chars_result result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too small reads as the C library reads it (zero or a denormal); too large
        // has no finite value and fails.
        char* end = nullptr;
        value = StrtodC(first, &end);
        if (end != last || !std::isfinite(value)) {
            Fail();
            return;
        }
    } else if (result.ec != std::errc() || result.ptr != last) {
        Fail();
        return;
    }
    target.SetDouble(value);
}

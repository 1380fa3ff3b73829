#include "foundation/ClsJsonParser.h"

#include "foundation/CLocaleNumber.h"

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

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code point of four hexadecimal digits, or -1.
int64_t FourHexDigits(const char* p)
{
    int64_t value = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = HexDigit(p[i]);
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
// bytes as the body has.
char* DecodeBody(const char* p, const char* end, char mark, char* out)
{
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80 && c != '\\') {
            if (c)
                *out++ = static_cast<char>(c);
            ++p;
            continue;
        }
        if (c >= 0x80) {
            size_t used;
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

void ClsJsonParser::SkipWhitespace()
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
        target.Discard();
        target.m_kind = JsonKind::String;
        target.m_text.Swap(text);
        break;
    }
    case 't':
    case 'f':
    case 'n':
        if (left >= 4 && memcmp(p, "true", 4) == 0) {
            target.Discard();
            target.m_kind = JsonKind::Bool;
            target.m_flag = true;
            m_position += 4;
        } else if (left >= 5 && memcmp(p, "false", 5) == 0) {
            target.Discard();
            target.m_kind = JsonKind::Bool;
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
    target.MakeObject();
    ++m_position; // '{'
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
        ReadValue(target.MemberRef(static_cast<ClsString&&>(key)));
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
    --m_depth;
}

void ClsJsonParser::ReadArray(ClsJson& target)
{
    if (!Enter())
        return;
    target.MakeArray(0);
    ++m_position; // '['
    SkipWhitespace();
    if (m_position < m_length && m_text[m_position] == ']') {
        ++m_position;
        --m_depth;
        return;
    }
    for (;;) {
        ReadValue(target.ElementRef(target.m_count));
        if (m_failed)
            return;
        char c = m_position < m_length ? m_text[m_position] : '\0';
        ++m_position;
        if (c == ']')
            break;
        if (c != ',') {
            Fail();
            return;
        }
    }
    --m_depth;
}

bool ClsJsonParser::ReadString(char mark, ClsString& out)
{
    uint64_t start = m_position + 1;
    uint64_t i = start;
    bool plain = true; // no escapes and only ASCII: the body is the text
    while (i < m_length) {
        unsigned char c = static_cast<unsigned char>(m_text[i]);
        if (c == static_cast<unsigned char>(mark))
            break;
        if (c == '\\') {
            plain = false;
            if (i + 1 < m_length && m_text[i + 1] == '\n')
                ++m_line;
            i += 2;
            continue;
        }
        if (c == '\n')
            ++m_line;
        else if (c >= 0x80 || c == 0)
            plain = false;
        ++i;
    }
    if (i >= m_length) {
        Fail();
        return false;
    }
    m_position = i + 1;
    const char* body = m_text + start;
    size_t length = static_cast<size_t>(i - start);
    if (plain) {
        out = ClsString::FromBytes(body, length);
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
    const char* p = m_text;
    uint64_t start = m_position;
    uint64_t i = start;
    bool real = false;
    if (i < m_length && p[i] == '-')
        ++i;
    if (i < m_length && p[i] == '0') {
        ++i;
    } else if (i < m_length && IsDigit(p[i])) {
        while (i < m_length && IsDigit(p[i]))
            ++i;
    } else {
        Fail();
        return;
    }
    if (i < m_length && p[i] == '.') {
        ++i;
        if (i >= m_length || !IsDigit(p[i])) {
            Fail();
            return;
        }
        while (i < m_length && IsDigit(p[i]))
            ++i;
        real = true;
    }
    if (i < m_length && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        if (i < m_length && (p[i] == '+' || p[i] == '-'))
            ++i;
        if (i >= m_length || !IsDigit(p[i])) {
            Fail();
            return;
        }
        while (i < m_length && IsDigit(p[i]))
            ++i;
        real = true;
    }
    const char* first = p + start;
    const char* last = p + i;
    if (real) {
        double value = 0.0;
        std::from_chars_result result = std::from_chars(first, last, value);
        if (result.ec == std::errc::result_out_of_range) {
            // Too small reads as the C library reads it (zero or a denormal); too
            // large has no finite value and fails.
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
        target.Discard();
        target.m_kind = JsonKind::Real;
        target.m_real = value;
    } else {
        int64_t value = 0;
        std::from_chars_result result = std::from_chars(first, last, value);
        if (result.ec != std::errc() || result.ptr != last) {
            Fail();
            return;
        }
        target.Discard();
        target.m_kind = JsonKind::Integer;
        target.m_integer = value;
    }
    m_position = i;
}

/*
 * Implements a heap text buffer whose blocks are rounded up to the next power of two, so appends
 * reallocate only when the length crosses into a larger class, together with UTF-8 encoding and
 * decoding helpers and a growth helper for array storage. The cached length uses zero to mean not
 * yet measured, so Length falls back to strlen. A lowered copy is cached on demand for case-blind
 * comparison and search, and every method that changes the bytes frees it first so it is rebuilt
 * from the new text. Positions and lengths are in bytes, not code points.
 */
#include "foundation/ClsString.h"

#include "foundation/ClsList.h"
#include "foundation/Utf8Case.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// n with every bit below its highest set bit also set; fill(n) + 1 is the smallest
// power of two greater than n.
size_t Fill(size_t n)
{
    // Example: 5 (binary 101) becomes 7 and 8 (1000) becomes 15; the shifts up to 32 cover a
    // 64-bit size, and 0 stays 0.
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    n |= n >> 32;
    return n;
}

char* CopyBytes(const char* bytes, size_t count)
{
    // The block holds Fill(count) + 1 bytes, always room for the terminator: 5 bytes get an 8-byte
    // block, 8 bytes a 16-byte block, an empty copy one byte.
    char* block = static_cast<char*>(malloc(Fill(count) + 1));
    if (!block)
        return nullptr;
    memcpy(block, bytes, count);
    block[count] = '\0';
    return block;
}

char* LowerDuplicate(const char* text, size_t length)
{
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, text, length + 1);
    return Utf8ToLower(copy);
}

// Length of the sequence a lead byte starts, or 0 for a byte above 0xF7.
size_t SequenceLength(unsigned char lead)
{
    // Any non-ASCII byte below 0xE0 counts as a two-byte lead, continuation bytes 0x80 to 0xBF
    // included.
    if (lead < 0x80)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    if (lead <= 0xF7)
        return 4;
    return 0;
}

} // namespace

uint32_t DecodeUtf8(const char* text, const char* end, size_t* used)
{
    auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t n = p < reinterpret_cast<const unsigned char*>(end) ? SequenceLength(p[0]) : 0;
    *used = 0;
    if (n == 0 || n > static_cast<size_t>(end - text))
        return 0;
    if (n == 1) {
        *used = 1;
        return p[0];
    }
    // The lead keeps only its payload bits and each continuation adds six: C3 A9 gives 0x03, then
    // (0x03 << 6) | 0x29 = 0xE9. A NUL inside the sequence fails the decode.
    uint32_t cp = p[0] & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < n; ++i) {
        if (!p[i])
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *used = n;
    return cp;
}


ClsString::ClsString(const char* text)
{
    // A null or empty text leaves no buffer, the same state as a default-built string.
    if (text && *text) {
        size_t length = strlen(text);
        m_buffer = CopyBytes(text, length);
        m_length = m_buffer ? length : 0;
    }
}

ClsString::ClsString(const ClsString& other)
{
    if (other.m_buffer) {
        size_t length = other.Length();
        m_buffer = CopyBytes(other.m_buffer, length);
        m_length = m_buffer ? length : 0;
    }
}

ClsString& ClsString::operator=(ClsString&& other) noexcept
{
    if (this != &other) {
        // Clearing first frees this string's buffer and lowered copy, so the swap hands the source
        // nothing to free.
        Clear();
        Swap(other);
    }
    return *this;
}

void ClsString::Clear()
{
    free(m_buffer);
    FreeLower();
    m_buffer = nullptr;
    m_length = 0;
}

ClsString ClsString::FromBytes(const char* bytes, size_t count)
{
    ClsString result;
    if (bytes) {
        result.m_buffer = CopyBytes(bytes, count);
        result.m_length = result.m_buffer ? count : 0;
    }
    return result;
}

ClsString ClsString::FromMoved(ClsString& other)
{
    ClsString result;
    result.Swap(other);
    return result;
}

ClsString ClsString::FromInt64(int64_t value)
{
    // 24 bytes fit the longest int64 text, a sign and 19 digits, plus the terminator.
    char text[24];
    snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return ClsString(text);
}

ClsString ClsString::Concat(const ClsString& a, const ClsString& b)
{
    ClsString result(a);
    result.Append(b);
    return result;
}

ClsString ClsString::ConcatText(const ClsString& a, const char* b)
{
    ClsString result(a);
    result.AppendText(b);
    return result;
}

ClsString ClsString::TextConcat(const char* a, const ClsString& b)
{
    ClsString result(a);
    result.Append(b);
    return result;
}

void ClsString::FreeLower() const
{
    free(m_lower);
    m_lower = nullptr;
}

const char* ClsString::LowerCopy() const
{
    // Built once and reused until a change calls FreeLower; with no text or a failed allocation an
    // empty literal comes back, which must not be freed.
    if (!m_lower && m_buffer)
        m_lower = LowerDuplicate(m_buffer, Length());
    return m_lower ? m_lower : "";
}

size_t ClsString::Length() const
{
    // An empty buffer, or text written through Allocate, is measured with strlen on every call
    // until a nonzero length is stored.
    if (m_length == 0 && m_buffer)
        m_length = strlen(m_buffer);
    return m_length;
}

bool ClsString::Reserve(size_t newLength)
{
    size_t oldLength = Length();
    // The block size depends only on the length's class, so growing from 5 to 7 bytes keeps the
    // 8-byte block, while 8 bytes needs 16; moving to a smaller class reallocates too.
    if (m_buffer && Fill(newLength) == Fill(oldLength))
        return true;
    char* block = static_cast<char*>(realloc(m_buffer, Fill(newLength) + 1));
    // On failure the old text is freed as well, leaving the string empty, and callers return
    // without writing.
    if (!block) {
        free(m_buffer);
        m_buffer = nullptr;
        m_length = 0;
        return false;
    }
    if (!m_buffer)
        block[0] = '\0';
    m_buffer = block;
    return true;
}

void ClsString::Assign(const ClsString& other)
{
    if (this == &other)
        return;
    if (!other.m_buffer) {
        Clear();
        return;
    }
    AssignBytesFrom(other.m_buffer, other.Length());
}

void ClsString::AssignText(const char* text)
{
    if (!text || !*text) {
        Clear();
        return;
    }
    // The text may point into this buffer, which Reserve could move or free, so a separate copy is
    // made and swapped in.
    if (text >= m_buffer && m_buffer && text < m_buffer + Length() + 1) {
        ClsString copy(text); // text lies inside this buffer
        Swap(copy);
        return;
    }
    AssignBytesFrom(text, strlen(text));
}

void ClsString::AssignBytesFrom(const char* bytes, size_t count)
{
    FreeLower();
    if (!Reserve(count))
        return;
    memcpy(m_buffer, bytes, count);
    m_buffer[count] = '\0';
    m_length = count;
}

void ClsString::Append(const ClsString& other)
{
    // Appending a string to itself copies it first, because Reserve may move the buffer the bytes
    // are read from.
    if (this == &other) {
        ClsString copy(other);
        AppendBytes(copy.Text(), copy.Length());
        return;
    }
    AppendBytes(other.Text(), other.Length());
}

void ClsString::AppendText(const char* text)
{
    if (!text || !*text)
        return;
    if (m_buffer && text >= m_buffer && text < m_buffer + Length() + 1) {
        ClsString copy(text);
        AppendBytes(copy.Text(), copy.Length());
        return;
    }
    AppendBytes(text, strlen(text));
}

void ClsString::AppendBytes(const char* bytes, size_t count)
{
    if (!bytes || count == 0)
        return;
    FreeLower();
    size_t oldLength = Length();
    size_t newLength = oldLength + count;
    // If Reserve fails the old text is gone too and the string is left empty.
    if (!Reserve(newLength))
        return;
    memcpy(m_buffer + oldLength, bytes, count);
    m_buffer[newLength] = '\0';
    m_length = newLength;
}

void ClsString::AppendCodePoint(uint32_t codePoint)
{
    char bytes[4];
    char* cursor = bytes;
    // EncodeUtf8 refuses 0, surrogates and values above 0x10FFFF, and then nothing is appended.
    if (EncodeUtf8(codePoint, cursor))
        AppendBytes(bytes, static_cast<size_t>(cursor - bytes));
}

bool ClsString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool ok = FormatList(format, args);
    va_end(args);
    return ok;
}

bool ClsString::FormatList(const char* format, va_list args)
{
    char scratch[256];
    va_list again;
    // The first vsnprintf consumes args, so a copy is kept for a second pass when the text does
    // not fit the scratch.
    va_copy(again, args);
    int n = vsnprintf(scratch, sizeof scratch, format, args);
    if (n < 0) {
        va_end(again);
        return false;
    }
    size_t length = static_cast<size_t>(n);
    FreeLower();
    if (length == 0) {
        va_end(again);
        Clear();
        return true;
    }
    // Example: a 300-byte result overflows the 256-byte scratch, so Reserve(301) gives a 512-byte
    // block and the second pass writes the 300 bytes and terminator into it. When Reserve fails
    // the string is left empty.
    if (!Reserve(length + 1)) { // sized for one byte more than the text
        va_end(again);
        return true;
    }
    if (length < sizeof scratch)
        memcpy(m_buffer, scratch, length + 1);
    else
        vsnprintf(m_buffer, length + 1, format, again);
    va_end(again);
    m_length = length;
    return true;
}

char* ClsString::Allocate(size_t n)
{
    FreeLower();
    // Hands out Fill(n) + 1 bytes with bytes 0 and n zeroed; the length stays 0, so Length later
    // measures whatever the caller wrote up to its first NUL.
    char* block = static_cast<char*>(realloc(m_buffer, Fill(n) + 1));
    if (!block) {
        free(m_buffer);
        m_buffer = nullptr;
        m_length = 0;
        return nullptr;
    }
    m_buffer = block;
    m_buffer[0] = '\0';
    m_buffer[n] = '\0';
    m_length = 0;
    return m_buffer;
}

void ClsString::Adopt(char* heapText)
{
    if (!heapText)
        return;
    // The old text is dropped before the adopted block is resized to its class; if that resize
    // fails the adopted text is freed and the string ends empty.
    Clear();
    size_t length = strlen(heapText);
    char* block = static_cast<char*>(realloc(heapText, Fill(length) + 1));
    if (!block) {
        free(heapText);
        return;
    }
    m_buffer = block;
    m_length = length;
}

char* ClsString::Detach()
{
    FreeLower();
    // The caller takes over the block and must release it with free.
    char* buffer = m_buffer;
    m_buffer = nullptr;
    m_length = 0;
    return buffer;
}

void ClsString::ReplaceAll(const char* pattern, const char* replacement)
{
    if (!pattern || !*pattern || IsEmpty())
        return;
    if (!replacement)
        replacement = "";
    size_t patternLength = strlen(pattern);
    size_t replacementLength = strlen(replacement);
    size_t occurrences = 0;
    // Matches are counted without overlap, resuming after each one: "aaaa" with pattern "aa" has
    // 2.
    for (const char* p = strstr(m_buffer, pattern); p; p = strstr(p + patternLength, pattern))
        ++occurrences;
    if (occurrences == 0)
        return;
    // Subtracting first cannot underflow, since the matches lie inside the text. Example: "a-b-c"
    // with "-" replaced by "::" gives 5 - 2 + 4 = 7.
    size_t newLength = Length() - patternLength * occurrences + replacementLength * occurrences;
    char* result = static_cast<char*>(malloc(newLength + 1));
    if (!result)
        return;
    char* out = result;
    const char* in = m_buffer;
    // Copies the text before each match, then the replacement, and resumes after the match, the
    // same walk the count used.
    for (const char* p = strstr(in, pattern); p; p = strstr(in, pattern)) {
        memcpy(out, in, static_cast<size_t>(p - in));
        out += p - in;
        memcpy(out, replacement, replacementLength);
        out += replacementLength;
        in = p + patternLength;
    }
    strcpy(out, in);
    Clear();
    // The result is resized to the power-of-two class; if that fails the exactly sized block is
    // kept.
    char* fitted = static_cast<char*>(realloc(result, Fill(newLength) + 1));
    m_buffer = fitted ? fitted : result;
    m_length = newLength;
}

void ClsString::Trim(bool lineMode)
{
    if (!m_buffer)
        return;
    FreeLower();
    // Works on bytes: every byte that is not a trimmed blank is kept as it was, so
    // text that is not valid UTF-8 comes out unchanged apart from the blanks. A byte
    // above 0xF7 can never occur in UTF-8 and ends the text there.
    char* out = m_buffer;
    const char* in = m_buffer;
    // pendingBlanks marks the start of a run of blanks not yet written; the run is written only
    // when more text follows on the same line, so leading and trailing blanks are dropped and
    // inner ones kept. In line mode "  a b \n c " becomes "a b\nc"; otherwise line ends are
    // ordinary text and it becomes "a b \n c".
    const char* pendingBlanks = nullptr;
    bool lineHasText = false;
    for (; *in; ++in) {
        unsigned char c = static_cast<unsigned char>(*in);
        if (c > 0xF7)
            break;
        if (c == ' ' || c == '\t') {
            if (!pendingBlanks)
                pendingBlanks = in;
            continue;
        }
        // A line end drops the blanks before it and starts a line with no text, so the next line's
        // leading blanks are dropped too.
        if (lineMode && (c == '\r' || c == '\n')) {
            pendingBlanks = nullptr;
            lineHasText = false;
            *out++ = static_cast<char>(c);
            continue;
        }
        if (pendingBlanks && lineHasText) {
            while (pendingBlanks < in)
                *out++ = *pendingBlanks++;
        }
        pendingBlanks = nullptr;
        lineHasText = true;
        *out++ = static_cast<char>(c);
    }
    *out = '\0';
    m_length = static_cast<size_t>(out - m_buffer);
}

bool ClsString::Equals(const ClsString& other) const
{
    // Lengths are compared first, so memcmp runs only on equal-length strings and never past
    // either.
    if (Length() != other.Length())
        return false;
    return memcmp(Text(), other.Text(), Length()) == 0;
}

bool ClsString::EqualsText(const char* text) const
{
    // A null text compares as empty; strcmp stops at the first NUL on both sides.
    return strcmp(Text(), text ? text : "") == 0;
}

int32_t ClsString::Compare(const ClsString& other, bool ignoreCase) const
{
    // An empty string sorts before any string with text and two empty ones are equal; other
    // results are strcmp's sign, not limited to -1 and 1.
    if (IsEmpty())
        return other.HasText() ? -1 : 0;
    if (other.IsEmpty())
        return 1;
    if (ignoreCase)
        return strcmp(LowerCopy(), other.LowerCopy());
    return strcmp(m_buffer, other.m_buffer);
}

int32_t ClsString::CompareText(const char* text, bool ignoreCase) const
{
    bool otherEmpty = !text || !*text;
    if (IsEmpty())
        return otherEmpty ? 0 : -1;
    if (otherEmpty)
        return 1;
    if (!ignoreCase)
        return strcmp(m_buffer, text);
    // The plain text has no cache, so it is lowered into a temporary copy freed right after; if
    // that copy cannot be allocated it compares as empty.
    char* lowered = LowerDuplicate(text, strlen(text));
    int32_t result = strcmp(LowerCopy(), lowered ? lowered : "");
    free(lowered);
    return result;
}

int64_t ClsString::Find(const ClsString& pattern, bool ignoreCase) const
{
    if (IsEmpty() || pattern.IsEmpty())
        return -1;
    // With ignoreCase both sides are lowered and the offset is measured in the lowered copy of
    // this text.
    const char* haystack = ignoreCase ? LowerCopy() : m_buffer;
    const char* needle = ignoreCase ? pattern.LowerCopy() : pattern.m_buffer;
    const char* hit = strstr(haystack, needle);
    return hit ? hit - haystack : -1;
}

int64_t ClsString::FindText(const char* pattern, bool ignoreCase) const
{
    if (IsEmpty() || !pattern || !*pattern)
        return -1;
    // Only this text is lowered; the pattern is searched for exactly as given.
    const char* haystack = ignoreCase ? LowerCopy() : m_buffer;
    const char* hit = strstr(haystack, pattern);
    return hit ? hit - haystack : -1;
}

int64_t ClsString::FindTextFrom(size_t start, const char* pattern) const
{
    if (IsEmpty() || start >= Length() || !pattern || !*pattern)
        return -1;
    const char* hit = strstr(m_buffer + start, pattern);
    // The offset counts from the start of the string, not from start.
    return hit ? hit - m_buffer : -1;
}

ClsString ClsString::Left(size_t n) const
{
    if (n >= Length())
        return *this;
    return FromBytes(m_buffer, n);
}

ClsString ClsString::Right(size_t n) const
{
    size_t length = Length();
    // n equal to the length returns the whole text; anything longer returns an empty string.
    if (n > length)
        return ClsString();
    return FromBytes(Text() + (length - n), n);
}

ClsString ClsString::Mid(size_t position, size_t count) const
{
    size_t length = Length();
    if (count == 0 || position >= length)
        return ClsString();
    // The count is clamped to what remains: "hello" with Mid(3, 10) gives "lo".
    if (count > length - position)
        count = length - position;
    return FromBytes(m_buffer + position, count);
}

ClsString ClsString::SubstringFrom(size_t position) const
{
    size_t length = Length();
    if (position >= length)
        return ClsString();
    return FromBytes(m_buffer + position, length - position);
}

ClsString ClsString::Lower() const
{
    if (m_lower)
        return ClsString(m_lower);
    ClsString result(*this);
    if (result.m_buffer)
        Utf8ToLower(result.m_buffer);
    return result;
}

ClsString ClsString::Upper() const
{
    ClsString result(*this);
    if (result.m_buffer)
        Utf8ToUpper(result.m_buffer);
    return result;
}

size_t ClsString::CountPieces(const char* separator) const
{
    if (!m_buffer)
        return 0;
    // One more piece than non-overlapping separators: "a,b,,c" with "," gives 4; a null or empty
    // separator gives 1, and no buffer gives 0.
    size_t pieces = 1;
    if (!separator || !*separator)
        return pieces;
    size_t separatorLength = strlen(separator);
    for (const char* p = strstr(m_buffer, separator); p; p = strstr(p + separatorLength, separator))
        ++pieces;
    return pieces;
}

bool ClsString::Split(const char* separator, ClsList<ClsString>& pieces) const
{
    if (!m_buffer)
        return true;
    if (!separator || !*separator)
        return pieces.Append(*this);
    size_t separatorLength = strlen(separator);
    const char* start = m_buffer;
    bool ok = true;
    // Each separator closes a piece and the text after the last one is always appended, so a
    // trailing separator yields a final empty piece.
    for (const char* p = strstr(start, separator); p; p = strstr(start, separator)) {
        ok = pieces.Append(FromBytes(start, static_cast<size_t>(p - start)));
        start = p + separatorLength;
    }
    ok = pieces.Append(ClsString(start));
    return ok;
}

uint32_t ClsString::CodePointAt(size_t index) const
{
    if (!m_buffer || index >= Length())
        return 0;
    size_t used;
    return DecodeUtf8(m_buffer + index, m_buffer + Length(), &used);
}

uint32_t ClsString::NextCodePoint(size_t& index) const
{
    if (!m_buffer || index > Length())
        return 0;
    // Stepping one past the length marks the end, so a loop can stop on index > Length() rather
    // than on a 0 result.
    if (index == Length()) {
        ++index; // steps past the terminator
        return 0;
    }
    size_t used;
    uint32_t cp = DecodeUtf8(m_buffer + index, m_buffer + Length(), &used);
    if (used == 0) {
        // A byte above 0xF7 stays put; a sequence cut short moves to the terminator.
        if (SequenceLength(static_cast<unsigned char>(m_buffer[index])) != 0)
            index = Length();
        return 0;
    }
    index += used;
    return cp;
}

bool EncodeUtf8(uint32_t codePoint, char*& cursor)
{
    auto* p = reinterpret_cast<unsigned char*>(cursor);
    // A rejected value writes a 0 byte and leaves the cursor in place; the caller needs room for
    // four bytes.
    if (codePoint == 0 || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
        *p = 0;
        return false;
    }
    if (codePoint < 0x80) {
        p[0] = static_cast<unsigned char>(codePoint);
        cursor += 1;
    } else if (codePoint < 0x800) {
        p[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
        p[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        cursor += 2;
    } else if (codePoint < 0x10000) {
        // Example: U+20AC gives E2 82 AC, the top four bits in the lead byte and six bits in each
        // continuation.
        p[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
        p[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        cursor += 3;
    } else {
        p[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
        p[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
        p[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
        cursor += 4;
    }
    return true;
}

void* ResizeArrayStorage(void* block, size_t oldCount, size_t newCount, size_t elementSize)
{
    // Capacity is the smallest power of two not below the count: 5 gives Fill(4) + 1 = 8, 8 gives
    // 8, 9 gives 16, 0 gives 0.
    auto capacity = [](size_t count) -> size_t { return count == 0 ? 0 : Fill(count - 1) + 1; };
    // A block is kept while the count stays in its class; a null block always goes to realloc.
    if (block && capacity(oldCount) == capacity(newCount))
        return block;
    if (newCount == 0) {
        free(block);
        return nullptr;
    }
    // On failure realloc returns null and leaves the old block allocated.
    return realloc(block, capacity(newCount) * elementSize);
}

#pragma once
// The text type of the whole program: UTF-8 bytes with a cached length, a heap buffer
// sized in powers of two and a lower-case copy made on demand for comparisons and
// searches that ignore case. Lengths and offsets are byte counts. A string belongs to
// one thread at a time; strings cross threads only as message data.

#include <cstddef>
#include <cstdint>
#include <cstdarg>

template <typename T> class ClsList;

class ClsString {
public:
    ClsString() = default;
    ClsString(const char* text);
    ClsString(const ClsString& other);
    // Moves and the destruction of an empty string are inline: containers and the JSON
    // reader move strings far more often than they free them.
    ClsString(ClsString&& other) noexcept : m_length(other.m_length), m_buffer(other.m_buffer), m_lower(other.m_lower)
    {
        other.m_length = 0;
        other.m_buffer = nullptr;
        other.m_lower = nullptr;
    }
    ~ClsString()
    {
        if (m_buffer || m_lower)
            Clear();
    }

    ClsString& operator=(const ClsString& other) { Assign(other); return *this; }
    ClsString& operator=(ClsString&& other) noexcept;
    ClsString& operator=(const char* text) { AssignText(text); return *this; }

    static ClsString InitEmpty() { return ClsString(); }
    static ClsString FromBytes(const char* bytes, size_t count);
    static ClsString FromCopy(const ClsString& other) { return ClsString(other); }
    static ClsString FromMoved(ClsString& other);
    static ClsString FromInt64(int64_t value);
    static ClsString Concat(const ClsString& a, const ClsString& b);
    static ClsString ConcatText(const ClsString& a, const char* b);
    static ClsString TextConcat(const char* a, const ClsString& b);

    // Frees the text and leaves the string empty.
    void Clear();

    void Assign(const ClsString& other);
    void AssignText(const char* text);
    void Append(const ClsString& other);
    void AppendText(const char* text);
    void AppendBytes(const char* bytes, size_t count);
    // Appends the UTF-8 form of a code point; 0, surrogates and values above U+10FFFF append nothing.
    void AppendCodePoint(uint32_t codePoint);

    // Replaces the text by printf-style formatted text (C99 snprintf rules). On a
    // formatting error the old text stays and the result is false.
    bool Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool FormatList(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // Empties the text and returns a writable buffer for at most n bytes and a NUL.
    // The length is measured again when next needed.
    char* Allocate(size_t n);
    // Takes ownership of a malloc'd NUL-terminated block.
    void Adopt(char* heapText);
    // Hands the malloc'd buffer to the caller (null for the empty string).
    char* Detach();
    void Swap(ClsString& other) noexcept
    {
        size_t length = m_length;
        char* buffer = m_buffer;
        char* lower = m_lower;
        m_length = other.m_length;
        m_buffer = other.m_buffer;
        m_lower = other.m_lower;
        other.m_length = length;
        other.m_buffer = buffer;
        other.m_lower = lower;
    }

    void ReplaceAll(const char* pattern, const char* replacement);
    // Removes spaces and tabs at both ends, and in line mode at both ends of every line.
    void Trim(bool lineMode = false);

    const char* Text() const { return m_buffer ? m_buffer : ""; }
    size_t Length() const;
    bool IsEmpty() const { return !m_buffer || !m_buffer[0]; }
    bool HasText() const { return !IsEmpty(); }
    // djb2 over the text, each byte read as signed; inline, as every map lookup of a
    // text key starts with it.
    uint64_t Hash() const { return HashText(Text()); }
    // The same hash of a NUL-terminated text.
    static uint64_t HashText(const char* text)
    {
        uint64_t hash = 5381;
        for (const char* p = text; *p; ++p)
            hash = hash * 33 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*p)));
        return hash;
    }

    bool Equals(const ClsString& other) const;
    bool EqualsText(const char* text) const;
    bool Differs(const ClsString& other) const { return !Equals(other); }
    bool DiffersText(const char* text) const { return !EqualsText(text); }
    bool operator==(const ClsString& other) const { return Equals(other); }
    bool operator==(const char* text) const { return EqualsText(text); }

    int32_t Compare(const ClsString& other, bool ignoreCase = false) const;
    int32_t CompareText(const char* text, bool ignoreCase = false) const;
    int64_t Find(const ClsString& pattern, bool ignoreCase = false) const;
    // With ignoreCase only this text is lower-cased: callers pass lower-case patterns.
    int64_t FindText(const char* pattern, bool ignoreCase = false) const;
    int64_t FindTextFrom(size_t start, const char* pattern) const;

    ClsString Left(size_t n) const;
    ClsString Right(size_t n) const;
    ClsString Mid(size_t position, size_t count) const;
    ClsString SubstringFrom(size_t position) const;
    ClsString Lower() const;
    ClsString Upper() const;

    size_t CountPieces(const char* separator) const;
    bool Split(const char* separator, ClsList<ClsString>& pieces) const;

    uint32_t CodePointAt(size_t index) const;
    // Decodes at index and moves it past the sequence; 0 at the end of the text.
    uint32_t NextCodePoint(size_t& index) const;

private:
    void FreeLower() const;
    const char* LowerCopy() const;
    // Gives the buffer room for newLength bytes and a NUL under the capacity rule.
    bool Reserve(size_t newLength);
    void AssignBytesFrom(const char* bytes, size_t count);

    mutable size_t m_length = 0; // 0 = not measured yet
    char* m_buffer = nullptr;
    mutable char* m_lower = nullptr;
};

// Decodes the UTF-8 sequence at text, reading no further than end or a NUL. Its lead
// byte alone gives its length and continuation bytes give their low six bits unchecked.
// Sets *used to the bytes taken: 0 for a lead byte above 0xF7 and for a sequence cut
// short by end or a NUL (the result is then 0).
uint32_t DecodeUtf8(const char* text, const char* end, size_t* used);

// Writes the UTF-8 form of a code point at cursor and advances it. For 0, surrogates
// and values above U+10FFFF it writes one NUL, does not advance and returns false.
bool EncodeUtf8(uint32_t codePoint, char*& cursor);

// Grows or shrinks a malloc'd array so that it holds the smallest power of two not
// below newCount elements; returns the block unchanged while that capacity is unchanged.
void* ResizeArrayStorage(void* block, size_t oldCount, size_t newCount, size_t elementSize);

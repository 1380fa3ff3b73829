/*
 * Implements a JSON value held as a tagged union whose kind says which member is live: text, a
 * member map, an element array, an integer, a real or a flag. Become constructs the non-trivial
 * members in place and ReleaseContent destroys them, so setters that change kind pass through
 * these. Arrays store only a count; their storage is the next power of two of it, so
 * ResizeElements reallocates only when that size changes. Const lookups return a shared null for
 * absent parts, while the Ref accessors convert the value and create what is missing.
 * Serialization escapes strings with a word-at-a-time scanner that copies plain runs and valid
 * UTF-8 as they are.
 */
#include "foundation/ClsJson.h"

#include "foundation/CLocaleNumber.h"
#include "foundation/ClsDateTime.h"
#include "foundation/JsonBytes.h"
#include "foundation/LogFile.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The power-of-two storage size for count elements, e.g. 5 gives 8, 9 gives 16 and 0 gives 0 (no
// storage).
uint64_t ElementCapacity(uint64_t count)
{
    return count == 0 ? 0 : std::bit_ceil(count);
}

bool IsPlainJsonByte(unsigned char c)
{
    // Bytes 0x20..0x7F pass unchanged, except quote, backslash and solidus, which this code
    // escapes.
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '/';
}

// The escaped form of a code point below 0x80.
char* EscapeAscii(uint32_t cp, char* out)
{
    static const char kHex[] = "0123456789ABCDEF";
    char shortForm = 0;
    switch (cp) {
    case '"': shortForm = '"'; break;
    case '\\': shortForm = '\\'; break;
    case '/': shortForm = '/'; break;
    case '\b': shortForm = 'b'; break;
    case '\f': shortForm = 'f'; break;
    case '\n': shortForm = 'n'; break;
    case '\r': shortForm = 'r'; break;
    case '\t': shortForm = 't'; break;
    default:
        if (cp >= 0x20) {
            *out++ = static_cast<char>(cp);
            return out;
        }
        memcpy(out, "\\u00", 4);
        out[4] = kHex[cp >> 4];
        out[5] = kHex[cp & 15];
        return out + 6;
    }
    out[0] = '\\';
    out[1] = shortForm;
    return out + 2;
}

} // namespace

char* EscapeJsonInto(const char* text, size_t length, char* out)
{
    const char* p = text;
    const char* end = text + length;
    const uint64_t quotes = kJsonOnes * '"';
    const uint64_t backslashes = kJsonOnes * '\\';
    const uint64_t solidi = kJsonOnes * '/';
    while (p < end) {
        // Runs of plain ASCII go out as they are.
        const char* run = p;
        while (end - p >= 8) {
            uint64_t word = LoadWord(p);
            // If any byte of the word is a control byte, quote, backslash, solidus or has the high
            // bit set, the fast scan stops at the first such byte; otherwise all eight join the
            // run.
            uint64_t stops = BytesBelow(word, 0x20) | ZeroBytes(word ^ quotes) | ZeroBytes(word ^ backslashes) |
                             ZeroBytes(word ^ solidi) | (word & kJsonHighBits);
            if (stops) {
                p += FirstMarkedByte(stops);
                break;
            }
            p += 8;
        }
        // The byte loop covers the tail under eight bytes and stops at the same bytes the word
        // test marks.
        while (p < end && IsPlainJsonByte(static_cast<unsigned char>(*p)))
            ++p;
        memcpy(out, run, static_cast<size_t>(p - run));
        out += p - run;
        if (p >= end || *p == '\0')
            break; // a NUL ends the text
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            out = EscapeAscii(c, out);
            ++p;
            continue;
        }
        // Valid multi-byte UTF-8 is copied as it is; only malformed sequences go through
        // DecodeUtf8.
        if (size_t used = WellFormedSequenceLength(p, end)) {
            memcpy(out, p, used);
            out += used;
            p += used;
            continue;
        }
        size_t used;
        uint32_t cp = DecodeUtf8(p, end, &used);
        if (used == 0)
            break; // a byte above 0xF7, or a sequence cut short, ends the text
        p += used;
        if (cp < 0x80)
            out = EscapeAscii(cp, out);
        else
            EncodeUtf8(cp, out); // surrogate halves and values above U+10FFFF write nothing
    }
    return out;
}

void AppendEscapedJson(ClsString& out, const char* text, size_t length)
{
    char local[1536];
    char* buffer = length <= sizeof local / 6 ? local : static_cast<char*>(malloc(length * 6));
    if (!buffer) {
        LogPrintf("%s() failed\n", "malloc");
        abort();
    }
    char* end = EscapeJsonInto(text, length, buffer);
    out.AppendBytes(buffer, static_cast<size_t>(end - buffer));
    if (buffer != local)
        free(buffer);
}

ClsString EscapeJsonString(const ClsString& text)
{
    ClsString out;
    AppendEscapedJson(out, text.Text(), text.Length());
    return out;
}

ClsJson& ClsJson::operator=(ClsJson&& other) noexcept
{
    if (this != &other) {
        // Take the content out first: the source may lie inside this value.
        ClsJson taken(static_cast<ClsJson&&>(other));
        Swap(taken);
    }
    return *this;
}

ClsJson ClsJson::FromBool(bool value)
{
    ClsJson json;
    json.SetBool(value);
    return json;
}

ClsJson ClsJson::FromInt64(int64_t value)
{
    ClsJson json;
    json.SetInt64(value);
    return json;
}

ClsJson ClsJson::FromDouble(double value)
{
    ClsJson json;
    json.SetDouble(value);
    return json;
}

ClsJson ClsJson::FromString(const ClsString& text)
{
    ClsJson json;
    json.SetString(text);
    return json;
}

ClsJson ClsJson::FromText(const char* text)
{
    ClsJson json;
    json.Become(JsonKind::String);
    json.m_text = text;
    return json;
}

ClsJson ClsJson::FromId(int64_t id)
{
    // Id 0 means no id and becomes JSON null.
    return id == 0 ? ClsJson() : FromInt64(id);
}

ClsJson ClsJson::FromDateTime(const ClsDateTime& dateTime)
{
    if (dateTime.IsNull())
        return ClsJson();
    // Format prints the stored fields with no zone conversion; the T and Z are literal characters
    // of the pattern.
    return FromString(dateTime.Format("%Y-%m-%dT%H:%M:%SZ"));
}

ClsJson ClsJson::NewObject()
{
    ClsJson json;
    json.Become(JsonKind::Object);
    return json;
}

ClsJson ClsJson::NewArray()
{
    ClsJson json;
    json.Become(JsonKind::Array);
    return json;
}

const ClsJson& ClsJson::SharedNull()
{
    // Const lookups return this for absent members and elements, so they can hand back a reference
    // without creating anything.
    static const ClsJson null;
    return null;
}

const ClsString& ClsJson::StringValue() const
{
    static const ClsString empty;
    return IsString() ? m_text : empty;
}

void ClsJson::ReleaseContent()
{
    switch (m_kind) {
    case JsonKind::String: m_text.~ClsString(); break;
    case JsonKind::Array: ResizeElements(0); break;
    case JsonKind::Object: {
        // The bucket count is kept so that a later Become(Object) can rehash to it at once; 8, and
        // counts that do not fit 32 bits, are stored as 0, which skips the rehash.
        uint64_t buckets = m_members.BucketCount();
        m_lastBucketCount = buckets == 8 || buckets > UINT32_MAX ? 0 : static_cast<uint32_t>(buckets);
        m_members.~MemberMap();
        break;
    }
    default: break;
    }
    m_kind = JsonKind::Null;
    m_integer = 0;
}

void ClsJson::Become(JsonKind kind)
{
    // Release runs while the old kind is still set, so the old content is destroyed as what it
    // was; the new kind's member is then constructed in the union's storage.
    Release();
    m_kind = kind;
    if (kind == JsonKind::String) {
        new (&m_text) ClsString();
    } else if (kind == JsonKind::Array) {
        m_array = ArrayContent{nullptr, 0};
    } else if (kind == JsonKind::Object) {
        new (&m_members) MemberMap();
        if (m_lastBucketCount)
            m_members.Rehash(m_lastBucketCount);
    }
}

void ClsJson::SetNull()
{
    Release();
}

void ClsJson::SetBool(bool value)
{
    Release();
    m_kind = JsonKind::Bool;
    m_flag = value;
}

void ClsJson::SetInt64(int64_t value)
{
    Release();
    m_kind = JsonKind::Integer;
    m_integer = value;
}

void ClsJson::SetDouble(double value)
{
    Release();
    m_kind = JsonKind::Real;
    m_real = value;
}

void ClsJson::SetString(const ClsString& text)
{
    // An existing string is assigned directly, without a round trip through Become.
    if (IsString()) {
        m_text = text;
        return;
    }
    Become(JsonKind::String);
    m_text = text;
}

void ClsJson::TakeString(ClsString& text)
{
    if (!IsString())
        Become(JsonKind::String);
    // Clearing first means the caller's string is left empty after the swap.
    m_text.Clear();
    m_text.Swap(text);
}

void ClsJson::BecomeObject()
{
    if (!IsObject())
        Become(JsonKind::Object);
}

void ClsJson::BecomeArray()
{
    if (!IsArray())
        Become(JsonKind::Array);
}

void ClsJson::MakeObject()
{
    // Unlike BecomeObject, this always discards existing members.
    Become(JsonKind::Object);
}

void ClsJson::MakeArray(uint64_t count)
{
    // Existing elements up to count are kept, and any added ones are nulls.
    BecomeArray();
    ResizeElements(count);
}

void ClsJson::TakeElements(ClsJson* values, uint64_t count)
{
    Become(JsonKind::Array);
    if (count == 0)
        return;
    // Sizing by ElementCapacity keeps storage consistent with what ResizeElements expects. The
    // moved-from values stay with the caller, who still destroys them.
    auto* elements = static_cast<ClsJson*>(malloc(ElementCapacity(count) * sizeof(ClsJson)));
    if (!elements) {
        LogPrintf("%s() failed\n", "malloc");
        abort();
    }
    for (uint64_t i = 0; i < count; ++i)
        new (&elements[i]) ClsJson(static_cast<ClsJson&&>(values[i]));
    m_array = ArrayContent{elements, count};
}

void ClsJson::TakeMembers(ClsJsonMember* members, uint64_t count)
{
    Become(JsonKind::Object);
    if (count == 0)
        return;
    // Nodes for all members are reserved in advance; failure aborts like the other allocation
    // failures here.
    if (!m_members.ReserveNodes(count)) {
        LogPrintf("%s() failed\n", "malloc");
        abort();
    }
    for (uint64_t i = 0; i < count; ++i) {
        ClsJsonMember& member = members[i];
        // When TryInsert reports false, the value is assigned through MemberRef, so among members
        // that share a key the last one's value stays.
        if (!m_members.TryInsert(static_cast<ClsString&&>(member.key), static_cast<ClsJson&&>(member.value),
                                 member.hash))
            MemberRef(member.key) = static_cast<ClsJson&&>(member.value);
    }
}

void ClsJson::ResizeElements(uint64_t count)
{
    ClsJson* elements = m_array.elements;
    uint64_t oldCount = m_array.count;
    uint64_t oldCapacity = ElementCapacity(oldCount);
    uint64_t newCapacity = ElementCapacity(count);
    // E.g. 5 to 7 elements keeps capacity 8 and works in place, 8 to 9 moves everything into 16
    // slots, and 0 frees the storage.
    if (oldCapacity != newCapacity) {
        ClsJson* moved = nullptr;
        if (newCapacity) {
            moved = static_cast<ClsJson*>(malloc(newCapacity * sizeof(ClsJson)));
            if (!moved) {
                LogPrintf("%s() failed\n", "malloc");
                abort();
            }
        }
        uint64_t kept = count < oldCount ? count : oldCount;
        // Survivors are moved first; then every old slot, moved-from ones included, is destroyed
        // before the block is freed.
        for (uint64_t i = 0; i < kept; ++i)
            new (&moved[i]) ClsJson(static_cast<ClsJson&&>(elements[i]));
        for (uint64_t i = 0; i < oldCount; ++i)
            elements[i].~ClsJson();
        free(elements);
        for (uint64_t i = kept; i < count; ++i)
            new (&moved[i]) ClsJson();
        m_array = ArrayContent{moved, count};
        return;
    }
    for (uint64_t i = count; i < oldCount; ++i)
        elements[i].~ClsJson();
    for (uint64_t i = oldCount; i < count; ++i)
        new (&elements[i]) ClsJson();
    m_array.count = count;
}

void ClsJson::Swap(ClsJson& other) noexcept
{
    if (this == &other)
        return;
    // With equal kinds the live members (and remembered bucket counts) swap directly; otherwise
    // the contents rotate through a temporary with TakeContent.
    if (m_kind == other.m_kind) {
        std::swap(m_lastBucketCount, other.m_lastBucketCount);
        switch (m_kind) {
        case JsonKind::String: m_text.Swap(other.m_text); return;
        case JsonKind::Object: m_members.Swap(other.m_members); return;
        case JsonKind::Array: std::swap(m_array, other.m_array); return;
        case JsonKind::Integer: std::swap(m_integer, other.m_integer); return;
        case JsonKind::Real: std::swap(m_real, other.m_real); return;
        case JsonKind::Bool: std::swap(m_flag, other.m_flag); return;
        case JsonKind::Null: return;
        }
    }
    ClsJson held;
    held.TakeContent(*this);
    TakeContent(other);
    other.TakeContent(held);
}

bool ClsJson::Contains(const ClsJson* value) const
{
    if (IsArray()) {
        for (uint64_t i = 0; i < m_array.count; ++i) {
            if (&m_array.elements[i] == value || m_array.elements[i].Contains(value))
                return true;
        }
        return false;
    }
    if (IsObject()) {
        bool found = false;
        // Returning false stops the walk once the address is found at any depth.
        ForEachMember([&](const ClsString&, const ClsJson& member) {
            found = &member == value || member.Contains(value);
            return !found;
        });
        return found;
    }
    return false;
}

void ClsJson::Assign(const ClsJson& other)
{
    if (this == &other)
        return;
    // Contains walks the whole tree, so assigning into a container costs a full traversal of it
    // first.
    if ((IsObject() || IsArray()) && Contains(&other)) {
        // Copy first: discarding this value's content would destroy the source.
        ClsJson copy(other);
        CopyFrom(copy);
        return;
    }
    CopyFrom(other);
}

void ClsJson::CopyFrom(const ClsJson& other)
{
    // Keeping the kind keeps existing storage, so strings and element arrays are reused.
    if (m_kind != other.m_kind)
        Become(other.m_kind);
    switch (m_kind) {
    case JsonKind::String: m_text = other.m_text; break;
    case JsonKind::Integer: m_integer = other.m_integer; break;
    case JsonKind::Real: m_real = other.m_real; break;
    case JsonKind::Bool: m_flag = other.m_flag; break;
    case JsonKind::Null: break;
    case JsonKind::Array:
        if (other.m_array.count > kContainerCopyWarningCount)
            LogPrintf("Warning array copy\n");
        // Each element copies into its reused slot, recursing the same way.
        ResizeElements(other.m_array.count);
        for (uint64_t i = 0; i < m_array.count; ++i)
            m_array.elements[i].CopyFrom(other.m_array.elements[i]);
        break;
    case JsonKind::Object:
        if (other.m_members.Count() > kContainerCopyWarningCount)
            LogPrintf("Warning map copy\n");
        // Members are rebuilt from an empty map, each one through MemberRef.
        m_members.Clear();
        other.ForEachMember([&](const ClsString& key, const ClsJson& value) { MemberRef(key).CopyFrom(value); });
        break;
    }
}

void ClsJson::FinishWalk() const
{
    // Growth is held back while a walk is in progress; once none is, buckets double when members
    // outnumber them, e.g. 9 members in 8 buckets give 16.
    if (!m_members.IsWalking() && m_members.Count() > m_members.BucketCount())
        m_members.Rehash(m_members.BucketCount() * 2);
}

const ClsJson& ClsJson::Member(const ClsString& key) const
{
    if (!IsObject())
        return SharedNull();
    const ClsJson* value = m_members.Find(key);
    return value ? *value : SharedNull();
}

const ClsJson& ClsJson::Member(const char* key) const
{
    // A null key or an empty map answers null before any lookup.
    if (!IsObject() || m_members.IsEmpty() || !key)
        return SharedNull();
    const ClsJson* value = m_members.FindText(key);
    return value ? *value : SharedNull();
}

bool ClsJson::HasMember(const ClsString& key) const
{
    return IsObject() && m_members.Contains(key);
}

const ClsJson& ClsJson::Element(uint64_t index) const
{
    if (!IsArray() || index >= m_array.count)
        return SharedNull();
    return m_array.elements[index];
}

ClsJson& ClsJson::MemberRef(const ClsString& key)
{
    // Any non-object is replaced by an empty object, and its content is discarded.
    BecomeObject();
    ClsJson* value = m_members.FindOrInsert(key);
    // A null result means the insertion could not allocate, and the process aborts.
    if (!value) {
        LogPrintf("%s() failed\n", "calloc");
        abort();
    }
    return *value;
}

ClsJson& ClsJson::MemberRef(ClsString&& key)
{
    BecomeObject();
    ClsJson* value = m_members.FindOrInsert(static_cast<ClsString&&>(key));
    if (!value) {
        LogPrintf("%s() failed\n", "calloc");
        abort();
    }
    return *value;
}

void ClsJson::SetMember(const ClsString& key, ClsJson& value)
{
    // Swapping hands the caller the member's previous value, or null for a new key.
    MemberRef(key).Swap(value);
}

bool ClsJson::RemoveMember(const ClsString& key)
{
    return IsObject() && m_members.Remove(key);
}

ClsJson& ClsJson::ElementRef(uint64_t index)
{
    BecomeArray();
    // E.g. index 4 on an empty array grows it to five elements, four of them null.
    if (index >= m_array.count)
        ResizeElements(index + 1);
    return m_array.elements[index];
}

ClsJson::MemberMap& ClsJson::ObjectMembers()
{
    BecomeObject();
    return m_members;
}

bool ClsJson::ToBool() const
{
    switch (m_kind) {
    // Only the exact text "true" counts as true.
    case JsonKind::String: return m_text.EqualsText("true");
    case JsonKind::Integer: return m_integer != 0;
    case JsonKind::Real: return m_real != 0.0;
    case JsonKind::Bool: return m_flag;
    default: return false;
    }
}

int64_t ClsJson::ToInt64() const
{
    switch (m_kind) {
    // Reads leading base-10 digits; text that does not start with a number gives 0.
    case JsonKind::String: return strtoll(m_text.Text(), nullptr, 10);
    case JsonKind::Integer: return m_integer;
    case JsonKind::Real:
        if (std::isnan(m_real))
            return 0;
        // The bounds are 2^63 as doubles: NaN gives 0, values outside clamp (1e19 gives
        // INT64_MAX), and the rest truncate toward zero (-2.7 gives -2).
        if (m_real >= 9223372036854775808.0)
            return INT64_MAX;
        if (m_real < -9223372036854775808.0)
            return INT64_MIN;
        return static_cast<int64_t>(m_real);
    case JsonKind::Bool: return m_flag ? 1 : 0;
    default: return 0;
    }
}

double ClsJson::ToDouble() const
{
    switch (m_kind) {
    case JsonKind::String: return StrtodC(m_text.Text(), nullptr);
    case JsonKind::Integer: return static_cast<double>(m_integer);
    case JsonKind::Real: return m_real;
    case JsonKind::Bool: return m_flag ? 1.0 : 0.0;
    default: return 0.0;
    }
}

ClsString ClsJson::ToText() const
{
    // A string returns its raw text without quotes; every other kind is serialized as JSON.
    if (IsString())
        return m_text;
    ClsString out;
    AppendNestedText(out);
    return out;
}

void ClsJson::AppendNestedText(ClsString& out) const
{
    switch (m_kind) {
    case JsonKind::String:
        out.AppendBytes("\"", 1);
        AppendEscapedJson(out, m_text.Text(), m_text.Length());
        out.AppendBytes("\"", 1);
        break;
    case JsonKind::Integer: {
        char text[kInt64TextSize];
        out.AppendBytes(text, FormatInt64C(text, m_integer));
        break;
    }
    case JsonKind::Real: {
        char text[400]; // "%lf" of the largest double has 309 digits before the point
        // Reals print in fixed notation with six decimals, e.g. 0.5 as 0.500000.
        out.AppendBytes(text, FormatRealC(text, sizeof text, m_real, 'f', 6));
        break;
    }
    case JsonKind::Bool: out.AppendText(m_flag ? "true" : "false"); break;
    case JsonKind::Null: out.AppendText("null"); break;
    case JsonKind::Array:
        out.AppendBytes("[", 1);
        for (uint64_t i = 0; i < m_array.count; ++i) {
            if (i > 0)
                out.AppendBytes(",", 1);
            m_array.elements[i].AppendNestedText(out);
        }
        out.AppendBytes("]", 1);
        break;
    case JsonKind::Object: {
        out.AppendBytes("{", 1);
        bool first = true;
        ForEachMember([&](const ClsString& key, const ClsJson& value) {
            // Every member after the first is preceded by a comma.
            out.AppendText(first ? "\"" : ",\"");
            first = false;
            AppendEscapedJson(out, key.Text(), key.Length());
            out.AppendBytes("\":", 2);
            value.AppendNestedText(out);
        });
        out.AppendBytes("}", 1);
        break;
    }
    }
}

void ClsJson::GetString(ClsString& out) const
{
    // Null gives empty text rather than "null"; other non-strings give their JSON text.
    if (IsNull()) {
        out.Clear();
        return;
    }
    if (IsString()) {
        out.Assign(m_text); // no text made in between
        return;
    }
    out = ToText();
}

void ClsJson::GetDateTime(ClsDateTime& out) const
{
    // Numbers are read as OLE dates; strings and containers go through Parse on their text.
    if (IsNull())
        out.Clear();
    else if (IsNumber())
        out.SetOleDate(ToDouble());
    else
        out = ClsDateTime::Parse(ToText());
}

namespace {

// An integer and a real are equal when the real holds exactly the integer's value.
bool IntegerEqualsReal(int64_t integer, double real)
{
    // Also rejects NaN, because every comparison with it is false.
    if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0))
        return false;
    // Both casts must agree: 3 and 3.5 pass the first test (3.5 truncates to 3) but fail the
    // second.
    return static_cast<int64_t>(real) == integer && static_cast<double>(integer) == real;
}

} // namespace

bool ClsJson::Equals(const ClsJson& other) const
{
    // Integers and reals compare by value across the two kinds.
    if (IsInteger() && other.IsReal())
        return IntegerEqualsReal(m_integer, other.m_real);
    if (IsReal() && other.IsInteger())
        return IntegerEqualsReal(other.m_integer, m_real);
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case JsonKind::String: return m_text.Equals(other.m_text);
    case JsonKind::Integer: return m_integer == other.m_integer;
    case JsonKind::Real: return m_real == other.m_real;
    case JsonKind::Bool: return m_flag == other.m_flag;
    case JsonKind::Null: return true;
    case JsonKind::Array:
        if (m_array.count != other.m_array.count)
            return false;
        for (uint64_t i = 0; i < m_array.count; ++i) {
            if (!m_array.elements[i].Equals(other.m_array.elements[i]))
                return false;
        }
        return true;
    case JsonKind::Object: {
        // Equal counts and every key found with an equal value make two objects equal, whatever
        // the member order.
        if (m_members.Count() != other.m_members.Count())
            return false;
        bool equal = true;
        ForEachMember([&](const ClsString& key, const ClsJson& value) {
            const ClsJson* match = other.m_members.Find(key);
            equal = match && value.Equals(*match);
            return equal;
        });
        return equal;
    }
    }
    return false;
}

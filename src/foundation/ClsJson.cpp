#include "foundation/ClsJson.h"

#include "foundation/CLocaleNumber.h"
#include "foundation/LogFile.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

uint64_t ElementCapacity(uint64_t count)
{
    return count == 0 ? 0 : std::bit_ceil(count);
}

// Escaped form of one code point; false for code points written as they are.
bool AppendEscape(ClsString& out, uint32_t cp)
{
    const char* shortForm = nullptr;
    switch (cp) {
    case '"': shortForm = "\\\""; break;
    case '\\': shortForm = "\\\\"; break;
    case '/': shortForm = "\\/"; break;
    case '\b': shortForm = "\\b"; break;
    case '\f': shortForm = "\\f"; break;
    case '\n': shortForm = "\\n"; break;
    case '\r': shortForm = "\\r"; break;
    case '\t': shortForm = "\\t"; break;
    default:
        if (cp >= 0x20)
            return false;
        char hex[7] = {'\\', 'u', '0', '0', "0123456789ABCDEF"[cp >> 4], "0123456789ABCDEF"[cp & 15], 0};
        out.AppendBytes(hex, 6);
        return true;
    }
    out.AppendBytes(shortForm, 2);
    return true;
}

bool NeedsEscape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\' || c == '/';
}

} // namespace

void AppendEscapedJson(ClsString& out, const char* text, size_t length)
{
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        // Runs of plain ASCII go out as they are.
        const char* run = p;
        while (p < end && static_cast<unsigned char>(*p) < 0x80 && !NeedsEscape(static_cast<unsigned char>(*p)))
            ++p;
        if (p > run)
            out.AppendBytes(run, static_cast<size_t>(p - run));
        if (p >= end || *p == '\0')
            return;
        size_t used;
        uint32_t cp = DecodeUtf8(p, end, &used);
        if (used == 0)
            return; // a byte above 0xF7, or a sequence cut short, ends the text
        p += used;
        if (!AppendEscape(out, cp))
            out.AppendCodePoint(cp);
    }
}

ClsString EscapeJsonString(const ClsString& text)
{
    ClsString out;
    AppendEscapedJson(out, text.Text(), text.Length());
    return out;
}

ClsJson::ClsJson(ClsJson&& other) noexcept
{
    Swap(other);
}

ClsJson::~ClsJson()
{
    if (m_elements)
        ResizeElements(0);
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
    json.m_kind = JsonKind::Bool;
    json.m_flag = value;
    return json;
}

ClsJson ClsJson::FromInt64(int64_t value)
{
    ClsJson json;
    json.m_kind = JsonKind::Integer;
    json.m_integer = value;
    return json;
}

ClsJson ClsJson::FromDouble(double value)
{
    ClsJson json;
    json.m_kind = JsonKind::Real;
    json.m_real = value;
    return json;
}

ClsJson ClsJson::FromString(const ClsString& text)
{
    ClsJson json;
    json.m_kind = JsonKind::String;
    json.m_text = text;
    return json;
}

ClsJson ClsJson::FromText(const char* text)
{
    ClsJson json;
    json.m_kind = JsonKind::String;
    json.m_text = text;
    return json;
}

ClsJson ClsJson::FromId(int64_t id)
{
    return id == 0 ? ClsJson() : FromInt64(id);
}

ClsJson ClsJson::NewObject()
{
    ClsJson json;
    json.m_kind = JsonKind::Object;
    return json;
}

ClsJson ClsJson::NewArray()
{
    ClsJson json;
    json.m_kind = JsonKind::Array;
    return json;
}

const ClsJson& ClsJson::SharedNull()
{
    static const ClsJson null;
    return null;
}

void ClsJson::Discard()
{
    switch (m_kind) {
    case JsonKind::String: m_text.Clear(); break;
    case JsonKind::Integer: m_integer = 0; break;
    case JsonKind::Real: m_real = 0.0; break;
    case JsonKind::Object: m_members.Clear(); break;
    case JsonKind::Array: ResizeElements(0); break;
    case JsonKind::Bool: m_flag = false; break;
    case JsonKind::Null: break;
    }
}

void ClsJson::SetNull()
{
    Discard();
    m_kind = JsonKind::Null;
}

void ClsJson::BecomeObject()
{
    if (IsObject())
        return;
    Discard();
    m_kind = JsonKind::Object;
}

void ClsJson::BecomeArray()
{
    if (IsArray())
        return;
    Discard();
    m_kind = JsonKind::Array;
}

void ClsJson::MakeObject()
{
    Discard();
    m_kind = JsonKind::Object;
}

void ClsJson::MakeArray(uint64_t count)
{
    BecomeArray();
    ResizeElements(count);
}

void ClsJson::ResizeElements(uint64_t count)
{
    uint64_t oldCapacity = ElementCapacity(m_count);
    uint64_t newCapacity = ElementCapacity(count);
    if (oldCapacity != newCapacity) {
        ClsJson* moved = nullptr;
        if (newCapacity) {
            moved = static_cast<ClsJson*>(malloc(newCapacity * sizeof(ClsJson)));
            if (!moved) {
                LogPrintf("%s() failed\n", "malloc");
                abort();
            }
        }
        uint64_t kept = count < m_count ? count : m_count;
        for (uint64_t i = 0; i < kept; ++i)
            new (&moved[i]) ClsJson(static_cast<ClsJson&&>(m_elements[i]));
        for (uint64_t i = 0; i < m_count; ++i)
            m_elements[i].~ClsJson();
        free(m_elements);
        m_elements = moved;
        for (uint64_t i = kept; i < count; ++i)
            new (&m_elements[i]) ClsJson();
        m_count = count;
        return;
    }
    for (uint64_t i = count; i < m_count; ++i)
        m_elements[i].~ClsJson();
    for (uint64_t i = m_count; i < count; ++i)
        new (&m_elements[i]) ClsJson();
    m_count = count;
}

void ClsJson::Swap(ClsJson& other) noexcept
{
    std::swap(m_kind, other.m_kind);
    m_text.Swap(other.m_text);
    std::swap(m_integer, other.m_integer);
    std::swap(m_real, other.m_real);
    m_members.Swap(other.m_members);
    std::swap(m_elements, other.m_elements);
    std::swap(m_count, other.m_count);
    std::swap(m_flag, other.m_flag);
}

bool ClsJson::Contains(const ClsJson* value) const
{
    if (IsArray()) {
        for (uint64_t i = 0; i < m_count; ++i) {
            if (&m_elements[i] == value || m_elements[i].Contains(value))
                return true;
        }
        return false;
    }
    if (IsObject()) {
        bool found = false;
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
    if (m_kind != other.m_kind) {
        Discard();
        m_kind = other.m_kind;
    }
    switch (m_kind) {
    case JsonKind::String: m_text = other.m_text; break;
    case JsonKind::Integer: m_integer = other.m_integer; break;
    case JsonKind::Real: m_real = other.m_real; break;
    case JsonKind::Bool: m_flag = other.m_flag; break;
    case JsonKind::Null: break;
    case JsonKind::Array:
        if (other.m_count > kContainerCopyWarningCount)
            LogPrintf("Warning array copy\n");
        ResizeElements(other.m_count);
        for (uint64_t i = 0; i < m_count; ++i)
            m_elements[i].CopyFrom(other.m_elements[i]);
        break;
    case JsonKind::Object:
        if (other.m_members.Count() > kContainerCopyWarningCount)
            LogPrintf("Warning map copy\n");
        m_members.Clear();
        other.ForEachMember([&](const ClsString& key, const ClsJson& value) { MemberRef(key).CopyFrom(value); });
        break;
    }
}

void ClsJson::FinishWalk() const
{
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
    if (!IsObject() || m_members.IsEmpty())
        return SharedNull();
    return Member(ClsString(key));
}

bool ClsJson::HasMember(const ClsString& key) const
{
    return IsObject() && m_members.Contains(key);
}

const ClsJson& ClsJson::Element(uint64_t index) const
{
    if (!IsArray() || index >= m_count)
        return SharedNull();
    return m_elements[index];
}

ClsJson& ClsJson::MemberRef(const ClsString& key)
{
    BecomeObject();
    ClsJson* value = m_members.FindOrInsert(key);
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
    MemberRef(key).Swap(value);
}

bool ClsJson::RemoveMember(const ClsString& key)
{
    return IsObject() && m_members.Remove(key);
}

ClsJson& ClsJson::ElementRef(uint64_t index)
{
    BecomeArray();
    if (index >= m_count)
        ResizeElements(index + 1);
    return m_elements[index];
}

ClsJson::MemberMap& ClsJson::ObjectMembers()
{
    BecomeObject();
    return m_members;
}

bool ClsJson::ToBool() const
{
    switch (m_kind) {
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
    case JsonKind::String: return strtoll(m_text.Text(), nullptr, 10);
    case JsonKind::Integer: return m_integer;
    case JsonKind::Real:
        if (std::isnan(m_real))
            return 0;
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
        out.AppendBytes(text, FormatRealC(text, sizeof text, m_real, 'f', 6));
        break;
    }
    case JsonKind::Bool: out.AppendText(m_flag ? "true" : "false"); break;
    case JsonKind::Null: out.AppendText("null"); break;
    case JsonKind::Array:
        out.AppendBytes("[", 1);
        for (uint64_t i = 0; i < m_count; ++i) {
            if (i > 0)
                out.AppendBytes(",", 1);
            m_elements[i].AppendNestedText(out);
        }
        out.AppendBytes("]", 1);
        break;
    case JsonKind::Object: {
        out.AppendBytes("{", 1);
        bool first = true;
        ForEachMember([&](const ClsString& key, const ClsJson& value) {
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
    if (IsNull()) {
        out.Clear();
        return;
    }
    out = ToText();
}

namespace {

// An integer and a real are equal when the real holds exactly the integer's value.
bool IntegerEqualsReal(int64_t integer, double real)
{
    if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0))
        return false;
    return static_cast<int64_t>(real) == integer && static_cast<double>(integer) == real;
}

} // namespace

bool ClsJson::Equals(const ClsJson& other) const
{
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
        if (m_count != other.m_count)
            return false;
        for (uint64_t i = 0; i < m_count; ++i) {
            if (!m_elements[i].Equals(other.m_elements[i]))
                return false;
        }
        return true;
    case JsonKind::Object: {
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

/*
 * Holds one property-list value of a single kind (integer, real, flag, text, array or dictionary)
 * and converts between kinds when read: numbers from text, sums from arrays, text forms of
 * anything. Array elements live in one block that ResizeElements grows and shrinks, constructing
 * and destroying elements in place. Dictionary members live in m_members, keyed by values that
 * hash by their integer form. Mutators whose argument may sit inside this value copy it aside
 * before touching storage, and Assign and move assignment build a new value and swap it in. Number
 * text is read and written under the C locale.
 */
#include "foundation/ClsPlistValue.h"

#include "foundation/CLocaleNumber.h"

#include "foundation/ClsList.h"
#include "foundation/LogFile.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <new>
#include <utility>

namespace {

// Shared values handed out by lookups that find nothing; nobody writes to them.
const ClsPlistValue& EmptyMember()
{
    // Lookups return references, so a miss needs an object that outlives the call; this one is
    // built on first use.
    static const ClsPlistValue empty;
    return empty;
}

const ClsPlistValue& EmptyElement()
{
    static const ClsPlistValue empty;
    return empty;
}

// Number text always has a full stop, whatever the process locale: settings and property
// lists written under one region are read under another. The C locale is made current
// on this thread for the length of one conversion.
class CNumericScope {
public:
    // uselocale returns the locale current before, or (locale_t)0 on failure, and the destructor
    // restores only a non-null one.
    CNumericScope() : m_previous(uselocale(CLocale())) {}
    ~CNumericScope()
    {
        if (m_previous)
            uselocale(m_previous);
    }
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    locale_t m_previous;
};

// Text read the way the C library's "%ld" reads it. A long is 64 bits here: the low 32
// bits are kept, so a packed colour written as unsigned decimal text keeps its bits.
int32_t TextToInt(const ClsString& text)
{
    long value = 0;
    // Text not starting with a number matches nothing and gives 0; trailing text is ignored, so
    // "12px" gives 12.
    if (sscanf(text.Text(), "%ld", &value) != 1)
        return 0;
    // For example, "4294967295" reads as that long and becomes -1.
    return static_cast<int32_t>(value);
}

double TextToDouble(const ClsString& text)
{
    double value = 0;
    CNumericScope numeric;
    if (sscanf(text.Text(), "%lf", &value) != 1)
        return 0;
    return value;
}

int32_t RealToInt(double value)
{
    // NaN compares false with both bounds, so it is caught first; values beyond the range
    // saturate, e.g. 3e9 gives 2147483647, and others truncate toward zero, -2.7 giving -2.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t ClampSum(int64_t sum)
{
    // Array sums are totalled in 64 bits; two elements of INT32_MAX give 4294967294, clamped to
    // INT32_MAX.
    if (sum > INT32_MAX)
        return INT32_MAX;
    if (sum < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(sum);
}

// "%ld" of any 32-bit integer and "%lf" of any double (at most 317 bytes) fit.
void AppendFormatted(ClsString& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatted(ClsString& out, const char* format, ...)
{
    char text[400];
    CNumericScope numeric;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, which may exceed the buffer, so the copy is capped
    // at what was written; zero or a negative result appends nothing.
    if (n > 0)
        out.AppendBytes(text, n < static_cast<int>(sizeof text) ? static_cast<size_t>(n) : sizeof text - 1);
}

} // namespace

uint64_t ClsMapKeyHash(const ClsPlistValue& key)
{
    // Every non-numeric text key hashes to 0, and -1 gives all 64 bits set.
    return static_cast<uint64_t>(static_cast<int64_t>(key.ToInt()));
}

ClsPlistValue::~ClsPlistValue()
{
    // ResizeElements(0) destroys each element before the block is resized to zero.
    m_members.Free();
    FreeElements();
}

ClsPlistValue& ClsPlistValue::operator=(ClsPlistValue&& other) noexcept
{
    if (this != &other) {
        // The swap leaves this value's old contents in the temporary, which frees them when it
        // goes out of scope.
        ClsPlistValue moved(std::move(other));
        Swap(moved);
    }
    return *this;
}

ClsPlistValue ClsPlistValue::FromInt(int32_t value)
{
    ClsPlistValue result;
    result.SetInt(value);
    return result;
}

ClsPlistValue ClsPlistValue::FromDouble(double value)
{
    ClsPlistValue result;
    result.SetDouble(value);
    return result;
}

ClsPlistValue ClsPlistValue::FromString(const ClsString& text)
{
    ClsPlistValue result;
    result.SetString(text);
    return result;
}

ClsPlistValue ClsPlistValue::FromText(const char* text)
{
    ClsPlistValue result;
    result.m_kind = kString;
    result.m_text.AssignText(text);
    return result;
}

void ClsPlistValue::Assign(const ClsPlistValue& other)
{
    if (this == &other)
        return;
    // Built aside first: the source may live inside this value.
    ClsPlistValue copy;
    copy.CopyFrom(other);
    Swap(copy);
}

void ClsPlistValue::CopyFrom(const ClsPlistValue& other)
{
    // Every scalar field is copied whatever the kind, so values left from an earlier kind travel
    // with the copy.
    m_kind = other.m_kind;
    m_integer = other.m_integer;
    m_real = other.m_real;
    m_flag = other.m_flag;
    m_text.Assign(other.m_text);

    // A large container is only logged; the copy still goes ahead.
    if (other.m_count > kContainerCopyWarningCount)
        LogPrintf("Warning array copy\n");
    // From Assign and from this recursion, the target is freshly built, so the elements are
    // default-constructed here and then deep-copied one by one.
    ResizeElements(other.m_count);
    for (uint64_t i = 0; i < m_count; ++i)
        m_elements[i].CopyFrom(other.m_elements[i]);

    if (other.m_members.Count() > kContainerCopyWarningCount)
        LogPrintf("Warning map copy\n");
    // Members are inserted in the source's walking order, each by the ordinary lookup,
    // so the copy's buckets are built as a fresh dictionary's would be.
    other.m_members.ForEach([this](const ClsPlistValue& key, const ClsPlistValue& value) {
        m_members.Set(key, value);
    });
}

void ClsPlistValue::Swap(ClsPlistValue& other) noexcept
{
    std::swap(m_kind, other.m_kind);
    std::swap(m_integer, other.m_integer);
    std::swap(m_real, other.m_real);
    std::swap(m_flag, other.m_flag);
    m_text.Swap(other.m_text);
    std::swap(m_elements, other.m_elements);
    std::swap(m_count, other.m_count);
    m_members.Swap(other.m_members);
}

void ClsPlistValue::SetInt(int32_t value)
{
    // Only the kind and its field change; elements, members and text of an earlier kind stay until
    // freed elsewhere.
    m_kind = kInteger;
    m_integer = value;
}

void ClsPlistValue::SetDouble(double value)
{
    m_kind = kReal;
    m_real = value;
}

void ClsPlistValue::SetBool(bool value)
{
    m_kind = kBool;
    m_flag = value;
}

void ClsPlistValue::SetString(const ClsString& text)
{
    m_kind = kString;
    m_text.Assign(text);
}

void ClsPlistValue::Append(const ClsPlistValue& element)
{
    // Copy first: the element may be one of ours, or this value itself.
    ClsPlistValue copy(element);
    // Appending to a non-array drops leftover elements, so an integer 5 appended with 7 gives [7],
    // not [5,7].
    if (m_kind != kArray)
        FreeElements();
    m_kind = kArray;
    // Resizing may move the block, which is why the element was copied first; the new last slot is
    // default-constructed and then swapped with the copy.
    ResizeElements(m_count + 1);
    m_elements[m_count - 1].Swap(copy);
}

void ClsPlistValue::SetMember(const ClsPlistValue& key, const ClsPlistValue& value)
{
    // Copies first: key or value may live inside the members about to be dropped.
    ClsPlistValue keyCopy(key);
    ClsPlistValue copy(value);
    if (m_kind != kDictionary)
        m_members.Free();
    m_kind = kDictionary;
    // The value copy is moved in, and the key copy is passed as is.
    m_members.Set(keyCopy, std::move(copy));
}

const ClsPlistValue& ClsPlistValue::Member(const ClsPlistValue& key) const
{
    // Non-dictionaries and missing keys both give the shared empty value, so an absent member
    // reads like an empty one.
    if (m_kind != kDictionary)
        return EmptyMember();
    const ClsPlistValue* found = m_members.Find(key);
    return found ? *found : EmptyMember();
}

ClsPlistValue::ElementList ClsPlistValue::AsArray()
{
    // An empty value gives an empty list, and any other non-array becomes the single element, e.g.
    // the text "a" gives a list holding "a".
    if (m_kind == kEmpty) {
        FreeElements();
    } else if (m_kind != kArray) {
        // The copy is taken without the old elements, so repeated calls do not nest.
        FreeElements();
        ClsPlistValue copy(*this);
        ResizeElements(1);
        m_elements[0].Swap(copy);
    }
    return ElementList{m_elements, m_count};
}

ClsPlistValue& ClsPlistValue::ElementRef(uint64_t index)
{
    AsArray();
    // Indexes past the end grow the list with empty values: index 4 on two elements makes five.
    // The reference lasts only until the next resize, which may move the block.
    if (index >= m_count)
        ResizeElements(index + 1);
    return m_elements[index];
}

const ClsPlistValue& ClsPlistValue::Element(uint64_t index) const
{
    // Reading never grows the list.
    if (m_kind != kArray || index >= m_count)
        return EmptyElement();
    return m_elements[index];
}

int32_t ClsPlistValue::ToInt() const
{
    switch (m_kind) {
    case kInteger:
        return m_integer;
    case kReal:
        return RealToInt(m_real);
    case kBool:
        return m_flag ? 1 : 0;
    case kString:
        return TextToInt(m_text);
    case kArray: {
        // Elements are converted recursively and summed, e.g. [1, "2", 3.9] gives 6.
        int64_t sum = 0;
        for (uint64_t i = 0; i < m_count; ++i)
            sum += m_elements[i].ToInt();
        return ClampSum(sum);
    }
    // Dictionaries and empty values read as 0.
    default:
        return 0;
    }
}

double ClsPlistValue::ToDouble() const
{
    switch (m_kind) {
    case kInteger:
        return m_integer;
    case kReal:
        return m_real;
    case kBool:
        return m_flag ? 1 : 0;
    case kString:
        return TextToDouble(m_text);
    case kArray: {
        double sum = 0;
        // Reals are not truncated here, so [1, "2", 3.9] gives 6.9.
        for (uint64_t i = 0; i < m_count; ++i)
            sum += m_elements[i].ToDouble();
        return sum;
    }
    default:
        return 0;
    }
}

const ClsString& ClsPlistValue::ToString()
{
    if (m_kind == kString)
        return m_text;
    // Other kinds rebuild their text on each call, and arrays use their elements' ToString, which
    // rebuilds the elements' own text too.
    ClsString text;
    if (m_kind == kArray) {
        for (uint64_t i = 0; i < m_count; ++i) {
            if (i > 0)
                text.AppendBytes(",", 1);
            text.Append(m_elements[i].ToString());
        }
    } else if (m_kind == kDictionary) {
        bool first = true;
        for (auto& member : m_members.Walk()) {
            if (!first)
                text.AppendBytes(",", 1);
            first = false;
            member.key.AppendTextForm(text);
            text.AppendBytes(":", 1);
            text.Append(member.value.ToString());
        }
    } else {
        AppendTextForm(text);
    }
    // The text is kept in m_text so a reference can be returned; m_kind stays, so the value does
    // not become a string.
    m_text.Swap(text);
    return m_text;
}

ClsString ClsPlistValue::TextForm() const
{
    ClsString text;
    AppendTextForm(text);
    return text;
}

void ClsPlistValue::AppendTextForm(ClsString& out) const
{
    switch (m_kind) {
    case kInteger:
        // "%lf" prints six decimals, so 2.5 appears as "2.500000".
        AppendFormatted(out, "%ld", static_cast<long>(m_integer));
        break;
    case kReal:
        AppendFormatted(out, "%lf", m_real);
        break;
    case kBool:
        // This text does not read back as a number: ToInt of "TRUE" gives 0.
        out.AppendText(m_flag ? "TRUE" : "FALSE");
        break;
    case kString:
        out.Append(m_text);
        break;
    case kArray:
        for (uint64_t i = 0; i < m_count; ++i) {
            if (i > 0)
                out.AppendBytes(",", 1);
            m_elements[i].AppendTextForm(out);
        }
        break;
    case kDictionary: {
        bool first = true;
        // Members appear in m_members' walking order.
        m_members.ForEach([&](const ClsPlistValue& key, const ClsPlistValue& value) {
            if (!first)
                out.AppendBytes(",", 1);
            first = false;
            key.AppendTextForm(out);
            out.AppendBytes(":", 1);
            value.AppendTextForm(out);
        });
        break;
    }
    default:
        break;
    }
}

bool ClsPlistValue::operator==(const ClsPlistValue& other) const
{
    // Two texts compare by their bytes; otherwise text forms are compared, so the integer 5 equals
    // the text "5" but not the real 5.0 ("5.000000").
    if (m_kind == kString && other.m_kind == kString)
        return m_text.Equals(other.m_text);
    return TextForm().Equals(other.TextForm());
}

void ClsPlistValue::ResizeElements(uint64_t newCount)
{
    uint64_t oldCount = m_count;
    // Shrinking destroys the dropped tail before the resize and growing constructs new slots after
    // it; going from 3 to 1 destroys elements 1 and 2.
    for (uint64_t i = newCount; i < oldCount; ++i)
        m_elements[i].~ClsPlistValue();
    // Values hold no pointers to themselves, so the block may move as a whole.
    void* block = ResizeArrayStorage(m_elements, oldCount, newCount, sizeof(ClsPlistValue));
    // Running out of memory at a nonzero count is fatal; a null block is accepted only for a count
    // of zero.
    if (!block && newCount > 0) {
        LogPrintf("Out of memory growing a list to %llu elements\n", static_cast<unsigned long long>(newCount));
        abort();
    }
    m_elements = static_cast<ClsPlistValue*>(block);
    for (uint64_t i = oldCount; i < newCount; ++i)
        new (&m_elements[i]) ClsPlistValue();
    m_count = newCount;
}

void ClsPlistValue::FreeElements()
{
    ResizeElements(0);
}

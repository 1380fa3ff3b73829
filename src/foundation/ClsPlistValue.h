#pragma once
// The framework's loosely typed value: empty, integer, real, bool, text, array or
// dictionary, converting itself to whatever a reader asks for. Settings are held as
// these (and stored as their text form), and XML property lists such as the
// backgrounds index are read into them. Copies are deep; lookups that find nothing
// give a shared empty value that nobody writes to.
//
// Every value carries the fields of all kinds: setting a kind changes only that kind's
// field, and the others keep what they held until that kind is set again.

#include "foundation/ClsMap.h"
#include "foundation/ClsString.h"

#include <cstdint>

class ClsPlistValue;

// Dictionary buckets are picked by the key's integer conversion, so every text key that
// does not start with a number lives in bucket 0 and is searched linearly.
uint64_t ClsMapKeyHash(const ClsPlistValue& key);

class ClsPlistValue {
public:
    static constexpr int32_t kEmpty = 0;
    static constexpr int32_t kInteger = 1;
    static constexpr int32_t kReal = 2;
    static constexpr int32_t kBool = 3;
    static constexpr int32_t kString = 4;
    static constexpr int32_t kArray = 6;
    static constexpr int32_t kDictionary = 7;

    using MemberMap = ClsMap<ClsPlistValue, ClsPlistValue>;

    // The elements of a value seen as a list; valid until the value next changes.
    struct ElementList {
        ClsPlistValue* elements = nullptr;
        uint64_t count = 0;
        ClsPlistValue* begin() const { return elements; }
        ClsPlistValue* end() const { return elements + count; }
    };

    ClsPlistValue() = default;
    ClsPlistValue(const ClsPlistValue& other) { CopyFrom(other); }
    ClsPlistValue(ClsPlistValue&& other) noexcept { Swap(other); }
    ~ClsPlistValue();
    ClsPlistValue& operator=(const ClsPlistValue& other)
    {
        Assign(other);
        return *this;
    }
    ClsPlistValue& operator=(ClsPlistValue&& other) noexcept;

    static ClsPlistValue FromInt(int32_t value);
    static ClsPlistValue FromDouble(double value);
    static ClsPlistValue FromString(const ClsString& text);
    static ClsPlistValue FromText(const char* text);
    static ClsPlistValue FromCopy(const ClsPlistValue& other) { return ClsPlistValue(other); }

    // Deep copy of every field, inactive ones included.
    void Assign(const ClsPlistValue& other);
    void Swap(ClsPlistValue& other) noexcept;

    void SetInt(int32_t value);
    void SetDouble(double value);
    void SetBool(bool value);
    void SetString(const ClsString& text);

    // Makes the value an array (dropping old elements when it was not one) and adds a
    // copy of the element at the end.
    void Append(const ClsPlistValue& element);
    // Makes the value a dictionary (dropping old members when it was not one) and stores
    // a copy of the value under the key, creating the member when missing.
    void SetMember(const ClsPlistValue& key, const ClsPlistValue& value);
    void SetMember(const char* key, const ClsPlistValue& value) { SetMember(FromText(key), value); }

    int32_t Kind() const { return m_kind; }
    bool IsEmpty() const { return m_kind == kEmpty; }

    // The member under the key, or the shared empty value when this is no dictionary or
    // has no such member.
    const ClsPlistValue& Member(const ClsPlistValue& key) const;
    const ClsPlistValue& Member(const char* key) const { return Member(FromText(key)); }
    uint64_t MemberCount() const { return m_kind == kDictionary ? m_members.Count() : 0; }
    const MemberMap& Members() const { return m_members; }

    // The value as a list: an array's elements, none for an empty value, and for any
    // other kind one copy of the value (kept in the element field; the kind stays).
    ElementList AsArray();
    // Element i of that list, which first grows with empty values to i + 1 elements.
    ClsPlistValue& ElementRef(uint64_t index);
    // Element i of an array, or the shared empty value.
    const ClsPlistValue& Element(uint64_t index) const;
    uint64_t ElementCount() const { return m_kind == kArray ? m_count : 0; }

    int32_t ToInt() const;
    double ToDouble() const;
    // The text form. It is written into this value's own text field (and into every
    // element's and member's for containers) and stays valid until the value changes.
    const ClsString& ToString();
    // The same text without touching any field.
    ClsString TextForm() const;

    // Key match: this (stored) key's text form equals the other's, byte for byte.
    bool operator==(const ClsPlistValue& other) const;

private:
    // Copies every field into this value, which must be freshly built.
    void CopyFrom(const ClsPlistValue& other);
    void ResizeElements(uint64_t newCount);
    void FreeElements();
    void AppendTextForm(ClsString& out) const;

    int32_t m_kind = kEmpty;
    int32_t m_integer = 0;
    double m_real = 0;
    bool m_flag = false;
    ClsString m_text;
    ClsPlistValue* m_elements = nullptr;
    uint64_t m_count = 0;
    MemberMap m_members;
};

#pragma once
// The program's one in-memory JSON value: server request and reply bodies, local-network
// messages, the JSON columns of the database and the ReadJson/WriteJson of every data
// object go through it. It is a value type: copies are deep and every value owns all of
// its content. Read-only lookups that find nothing hand back a shared null.
//
// Objects are ClsMap instances keyed by ClsString, so members are visited in bucket
// order (the djb2 hash of the key modulo the bucket count, each bucket newest first),
// never in insertion order. Text and stored snapshots depend on that order. Arrays are
// contiguous, with room for the smallest power of two of elements not below the count.
// A value and everything inside it belongs to one thread at a time.

#include "foundation/ClsMap.h"
#include "foundation/ClsString.h"

class ClsDateTime;
struct ClsJsonMember;

#include <cstdint>
#include <new>

enum class JsonKind : int32_t { String = 0, Integer = 1, Real = 2, Object = 3, Array = 4, Bool = 5, Null = 6 };

class ClsJson {
public:
    using MemberMap = ClsMap<ClsString, ClsJson>;

    ClsJson() {} // null
    ClsJson(const ClsJson& other) { Assign(other); }
    // Takes the other value's kind and content; the other becomes null.
    ClsJson(ClsJson&& other) noexcept { TakeContent(other); }
    virtual ~ClsJson() { Release(); }
    ClsJson& operator=(const ClsJson& other)
    {
        Assign(other);
        return *this;
    }
    ClsJson& operator=(ClsJson&& other) noexcept;

    static ClsJson FromBool(bool value);
    static ClsJson FromInt32(int32_t value) { return FromInt64(value); }
    static ClsJson FromInt64(int64_t value);
    static ClsJson FromDouble(double value);
    static ClsJson FromString(const ClsString& text);
    static ClsJson FromText(const char* text); // null gives ""
    static ClsJson FromId(int64_t id); // null for the id 0
    // Null for a null date-time, else the text "%Y-%m-%dT%H:%M:%SZ" of its stored fields.
    static ClsJson FromDateTime(const ClsDateTime& dateTime);
    static ClsJson NewObject();
    static ClsJson NewArray();
    static ClsJson FromCopy(const ClsJson& other) { return ClsJson(other); }
    static ClsJson FromMoved(ClsJson& other) { return ClsJson(static_cast<ClsJson&&>(other)); }

    // The process-wide null that read-only lookups return; nobody writes to it.
    static const ClsJson& SharedNull();

    JsonKind Kind() const { return m_kind; }
    bool IsNull() const { return m_kind == JsonKind::Null; }
    bool IsString() const { return m_kind == JsonKind::String; }
    bool IsInteger() const { return m_kind == JsonKind::Integer; }
    bool IsReal() const { return m_kind == JsonKind::Real; }
    bool IsNumber() const { return IsInteger() || IsReal(); }
    bool IsBool() const { return m_kind == JsonKind::Bool; }
    bool IsObject() const { return m_kind == JsonKind::Object; }
    bool IsArray() const { return m_kind == JsonKind::Array; }

    // The content of each kind as stored (empty, 0 or false for the other kinds).
    const ClsString& StringValue() const;
    int64_t IntegerValue() const { return IsInteger() ? m_integer : 0; }
    double RealValue() const { return IsReal() ? m_real : 0.0; }
    bool BoolValue() const { return IsBool() && m_flag; }

    // Replace the value by a scalar of that kind.
    void SetBool(bool value);
    void SetInt64(int64_t value);
    void SetDouble(double value);
    void SetString(const ClsString& text);
    // Becomes a string that takes the text; text is left empty.
    void TakeString(ClsString& text);

    // Deep copy; the kind becomes the source's. The source may lie inside this value.
    void Assign(const ClsJson& other);
    void Swap(ClsJson& other) noexcept;
    void SetNull();
    // Becomes an empty object (an object loses its members).
    void MakeObject();
    // Becomes an array of count elements: an array keeps its first count elements and
    // destroys the rest, missing elements are null; any other kind is discarded first.
    void MakeArray(uint64_t count);
    // Becomes an array of count elements moved from values (which become null).
    void TakeElements(ClsJson* values, uint64_t count);
    // Becomes an object holding count members moved from members (left empty), inserted
    // in their order as MemberRef would insert them, with the nodes in one block. The
    // keys are expected to differ; a repeated one replaces the earlier value.
    void TakeMembers(ClsJsonMember* members, uint64_t count);
    // The element count of an array; 0 for every other kind, objects included.
    uint64_t Size() const { return IsArray() ? m_array.count : 0; }
    // The member count of an object; 0 for every other kind.
    uint64_t MemberCount() const { return IsObject() ? m_members.Count() : 0; }

    // The member's value, or the shared null when this is not an object or has no such
    // key. Get is the same lookup under the name the data objects use.
    const ClsJson& Member(const ClsString& key) const;
    const ClsJson& Member(const char* key) const;
    const ClsJson& Get(const ClsString& key) const { return Member(key); }
    const ClsJson& Get(const char* key) const { return Member(key); }
    bool HasMember(const ClsString& key) const;
    // Element i of an array, or the shared null.
    const ClsJson& Element(uint64_t index) const;

    // Writable member: any other kind is first discarded into an empty object and a
    // missing key is inserted with a null value.
    ClsJson& MemberRef(const ClsString& key);
    ClsJson& MemberRef(ClsString&& key);
    ClsJson& MemberRef(const char* key) { return MemberRef(ClsString(key)); }
    // Exchanges value with the member (created as MemberRef does): the member takes the
    // given content and value receives the member's previous content.
    void SetMember(const ClsString& key, ClsJson& value);
    void SetMember(const char* key, ClsJson& value) { SetMember(ClsString(key), value); }
    // Removes a member; false when there is none.
    bool RemoveMember(const ClsString& key);
    // Writable element: any other kind is first discarded into an empty array; an index
    // at or past the count grows the array to index + 1 elements, the new ones null.
    ClsJson& ElementRef(uint64_t index);
    // The member map, for walking; any other kind is first discarded into an empty object.
    MemberMap& ObjectMembers();

    // Visits the members in member order with fn(key, value); fn may return false to
    // stop. When the walk ends, a doubling held back by inserts during it is done.
    template <typename F>
    void ForEachMember(F&& fn) const
    {
        if (!IsObject())
            return;
        m_members.ForEach(static_cast<F&&>(fn));
        FinishWalk();
    }

    // Conversions; the value is never changed.
    bool ToBool() const;
    int64_t ToInt64() const;
    double ToDouble() const;
    // The stored text form: a string's text, "%lld", reals "%lf", "true"/"false",
    // "null", and compact JSON for objects and arrays (keys escaped, reals "%lf").
    ClsString ToText() const;

    // Out-parameter forms used by the data objects.
    void GetBool(bool& out) const { out = ToBool(); }
    void GetInt64(int64_t& out) const { out = ToInt64(); }
    void GetInt32(int32_t& out) const { out = static_cast<int32_t>(static_cast<uint32_t>(ToInt64())); }
    void GetDouble(double& out) const { out = ToDouble(); }
    // ToText of the value; a null empties the string.
    void GetString(ClsString& out) const;
    // A null date-time for a null, the OLE Automation date of a number, otherwise the
    // value's text read by ClsDateTime::Parse.
    void GetDateTime(ClsDateTime& out) const;

    // An integer equals a real that holds exactly its value; other kinds must match.
    bool Equals(const ClsJson& other) const;
    bool Differs(const ClsJson& other) const { return !Equals(other); }

private:
    struct ArrayContent {
        ClsJson* elements; // room for the smallest power of two not below count
        uint64_t count;
    };

    // Destroys the content of the current kind and leaves a null (an object keeps its
    // bucket array, so member order after it becomes an object again follows it).
    // Inline for the null that values being moved and built mostly are.
    void Release()
    {
        if (m_kind != JsonKind::Null)
            ReleaseContent();
    }
    void ReleaseContent();
    // Takes the other value's kind and content while this one holds none; the other
    // becomes null.
    void TakeContent(ClsJson& other)
    {
        m_kind = other.m_kind;
        m_lastBucketCount = other.m_lastBucketCount;
        switch (m_kind) {
        case JsonKind::String:
            new (&m_text) ClsString(static_cast<ClsString&&>(other.m_text));
            other.m_text.~ClsString();
            break;
        case JsonKind::Object:
            new (&m_members) MemberMap(static_cast<MemberMap&&>(other.m_members));
            other.m_members.~MemberMap();
            break;
        case JsonKind::Array: m_array = other.m_array; break;
        case JsonKind::Integer: m_integer = other.m_integer; break;
        case JsonKind::Real: m_real = other.m_real; break;
        case JsonKind::Bool: m_flag = other.m_flag; break;
        case JsonKind::Null: break;
        }
        other.m_kind = JsonKind::Null;
        other.m_lastBucketCount = 0;
        other.m_integer = 0;
    }
    // Releases the content and becomes the empty value of kind.
    void Become(JsonKind kind);
    void BecomeObject();
    void BecomeArray();
    // Sets the element count, moving the elements when the capacity changes.
    void ResizeElements(uint64_t count);
    void CopyFrom(const ClsJson& other);
    bool Contains(const ClsJson* value) const;
    void FinishWalk() const;
    void AppendNestedText(ClsString& out) const;

    JsonKind m_kind = JsonKind::Null;
    // The bucket count an object had when the value last stopped being one (0 for the
    // default 8), so that member order goes on as if its bucket array had stayed.
    uint32_t m_lastBucketCount = 0;
    // The content; which member is alive follows the kind.
    union {
        int64_t m_integer = 0; // also what a null holds here
        double m_real;
        bool m_flag;
        ClsString m_text;
        ArrayContent m_array;
        // Walks of a const value still mark the map and may do a held-back doubling.
        mutable MemberMap m_members;
    };
};

// The text between the quotation marks of a JSON string: '"', '\\' and '/' escaped, the
// short escapes for backspace, form feed, line feed, carriage return and tab, other
// control characters as \u and four upper-case hex digits, every other code point
// re-encoded. The walk ends at the end of the text or at a byte above 0xF7.
ClsString EscapeJsonString(const ClsString& text);
// Appends what EscapeJsonString gives for length bytes of text.
void AppendEscapedJson(ClsString& out, const char* text, size_t length);

// A member gathered by the reader before its object is built; hash is the key's Hash.
struct ClsJsonMember {
    ClsString key;
    ClsJson value;
    uint64_t hash = 0;
};

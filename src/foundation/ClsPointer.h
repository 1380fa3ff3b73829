#pragma once
// Shared-ownership pointer: the object and a separately allocated 4-byte count of the
// pointers that share it. Counts are plain integers: all copies of one object are made
// and released on one thread at a time. A pointer with an object and no count is a
// non-owning reference that never deletes. Dereferencing an empty pointer gives the
// calling thread's default object of the type, built on first use and destroyed when
// the thread ends, so readers never need a null check.

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class ClsPointer {
public:
    ClsPointer() = default;
    // Takes ownership of a newly created object (null gives an empty pointer).
    explicit ClsPointer(T* object) : m_object(object)
    {
        if (m_object)
            m_count = new int32_t(1);
    }
    ClsPointer(const ClsPointer& other) : m_object(other.m_object), m_count(other.m_count)
    {
        if (m_count)
            ++*m_count;
    }
    ClsPointer(ClsPointer&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr)), m_count(std::exchange(other.m_count, nullptr))
    {
    }
    // Shares a pointer to a derived type.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
    ClsPointer(const ClsPointer<U>& other) : m_object(other.Get()), m_count(other.CountBlock())
    {
        if (m_count)
            ++*m_count;
    }
    ~ClsPointer() { Release(); }

    ClsPointer& operator=(const ClsPointer& other)
    {
        if (this == &other)
            return *this;
        // Take the source's words first: the release may free the object holding it.
        T* object = other.m_object;
        int32_t* count = other.m_count;
        if (count)
            ++*count;
        Release();
        m_object = object;
        m_count = count;
        return *this;
    }
    ClsPointer& operator=(ClsPointer&& other) noexcept
    {
        if (this != &other) {
            T* object = std::exchange(other.m_object, nullptr);
            int32_t* count = std::exchange(other.m_count, nullptr);
            Release();
            m_object = object;
            m_count = count;
        }
        return *this;
    }

    // A reference to an object that something else owns; it never deletes it.
    static ClsPointer Reference(T* object)
    {
        ClsPointer pointer;
        pointer.m_object = object;
        return pointer;
    }

    template <typename... Args>
    static ClsPointer Make(Args&&... args)
    {
        return ClsPointer(new T(std::forward<Args>(args)...));
    }

    // Clears both words; the last owner deletes the object and frees the count.
    void Release()
    {
        T* object = std::exchange(m_object, nullptr);
        int32_t* count = std::exchange(m_count, nullptr);
        if (!count || *count == 0)
            return;
        if (--*count == 0) {
            delete count;
            delete object;
        }
    }
    void Reset() { Release(); }

    T* Get() const { return m_object; }
    int32_t* CountBlock() const { return m_count; }
    int32_t UseCount() const { return m_count ? *m_count : 0; }
    bool IsEmpty() const { return m_object == nullptr; }
    explicit operator bool() const { return m_object != nullptr; }

    // The object, or this thread's default object of the type.
    T& OrDefault() const { return m_object ? *m_object : ThreadDefault(); }
    T* operator->() const { return &OrDefault(); }
    T& operator*() const { return OrDefault(); }

    // This thread's default object of T, built on first use, destroyed at thread end.
    static T& ThreadDefault()
    {
        static thread_local T instance;
        return instance;
    }

    // A pointer to the same object as a derived type, sharing this count (null when
    // the object is not one). The caller's copy takes its own reference.
    template <typename U>
    ClsPointer<U> DynamicCast() const
    {
        ClsPointer<U> result;
        if (U* derived = dynamic_cast<U*>(m_object))
            result.AdoptShared(derived, m_count);
        return result;
    }
    template <typename U>
    ClsPointer<U> StaticCast() const
    {
        ClsPointer<U> result;
        if (m_object)
            result.AdoptShared(static_cast<U*>(m_object), m_count);
        return result;
    }

    bool operator==(const ClsPointer& other) const { return m_object == other.m_object; }
    bool operator!=(const ClsPointer& other) const { return m_object != other.m_object; }

    // Shares an object and count held by another pointer, taking one reference.
    void AdoptShared(T* object, int32_t* count)
    {
        if (count)
            ++*count;
        Release();
        m_object = object;
        m_count = count;
    }

private:
    T* m_object = nullptr;
    int32_t* m_count = nullptr;
};

// A {pointer, length} pair for malloc'd byte blocks.
struct ClsSizedBuffer {
    void* data = nullptr;
    size_t length = 0;
};

inline void FreeSizedBuffer(ClsSizedBuffer& buffer)
{
    free(buffer.data);
    buffer.data = nullptr;
    buffer.length = 0;
}

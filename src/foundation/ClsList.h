#pragma once
// Doubly linked list of values stored inline in their nodes. Appends run in constant
// time; a list belongs to one thread at a time. The program uses it for every ordered
// collection, and for lists of ClsPointer values (which hold one reference each).

#include "foundation/LogFile.h"

#include <cstdint>
#include <utility>

// Copies of containers above this many entries log a warning and go ahead.
inline constexpr uint64_t kContainerCopyWarningCount = 99999999;

template <typename T>
class ClsList {
public:
    struct Node {
        T value;
        Node* next = nullptr;
        Node* previous = nullptr;
    };

    ClsList() = default;
    ClsList(const ClsList& other) { Assign(other); }
    ClsList(ClsList&& other) noexcept { Swap(other); }
    ~ClsList() { Clear(); }

    ClsList& operator=(const ClsList& other) { Assign(other); return *this; }
    ClsList& operator=(ClsList&& other) noexcept
    {
        if (this != &other) {
            Clear();
            Swap(other);
        }
        return *this;
    }

    uint64_t Count() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    Node* Head() const { return m_head; }
    Node* Tail() const { return m_tail; }

    // Appends a copy of the value at the tail.
    bool Append(const T& value) { return Link(new Node{value}, m_tail, nullptr); }
    bool Append(T&& value) { return Link(new Node{std::move(value)}, m_tail, nullptr); }
    bool Prepend(const T& value) { return Link(new Node{value}, nullptr, m_head); }
    bool InsertBefore(Node* position, const T& value)
    {
        if (!position)
            return Append(value);
        return Link(new Node{value}, position->previous, position);
    }
    bool InsertAfter(Node* position, const T& value)
    {
        if (!position)
            return Prepend(value);
        return Link(new Node{value}, position, position->next);
    }

    // The names the program uses for its string and pointer lists.
    bool AppendString(const T& value) { return Append(value); }
    bool AppendPointer(const T& value) { return Append(value); }

    // Unlinks and destroys one node; returns the node that followed it.
    Node* Remove(Node* node)
    {
        Node* next = node->next;
        (node->previous ? node->previous->next : m_head) = node->next;
        (node->next ? node->next->previous : m_tail) = node->previous;
        --m_count;
        delete node;
        return next;
    }

    // Destroys every value and node, head first.
    void Clear()
    {
        for (Node* node = m_head; node;) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        m_head = m_tail = nullptr;
        m_count = 0;
    }
    void FreeStrings() { Clear(); }
    void DestroyPointers() { Clear(); }
    void ClearPointers() { Clear(); }
    void ClearTextRuns() { Clear(); }

    void Assign(const ClsList& other)
    {
        if (this == &other)
            return;
        Clear();
        if (other.m_count > kContainerCopyWarningCount)
            LogPrintf("Warning list copy\n");
        for (Node* node = other.m_head; node; node = node->next)
            Append(node->value);
    }
    void AssignPointers(const ClsList& other) { Assign(other); }

    void Swap(ClsList& other) noexcept
    {
        std::swap(m_head, other.m_head);
        std::swap(m_tail, other.m_tail);
        std::swap(m_count, other.m_count);
    }

    // The value at a 0-based position, or null past the end (walks the list).
    T* At(uint64_t index) const
    {
        Node* node = m_head;
        for (; node && index; --index)
            node = node->next;
        return node ? &node->value : nullptr;
    }

    class Iterator {
    public:
        explicit Iterator(Node* node) : m_node(node) {}
        T& operator*() const { return m_node->value; }
        T* operator->() const { return &m_node->value; }
        Iterator& operator++() { m_node = m_node->next; return *this; }
        bool operator!=(const Iterator& other) const { return m_node != other.m_node; }
        bool operator==(const Iterator& other) const { return m_node == other.m_node; }
        Node* NodeOf() const { return m_node; }

    private:
        Node* m_node;
    };
    Iterator begin() const { return Iterator(m_head); }
    Iterator end() const { return Iterator(nullptr); }

private:
    bool Link(Node* node, Node* previous, Node* next)
    {
        node->previous = previous;
        node->next = next;
        (previous ? previous->next : m_head) = node;
        (next ? next->previous : m_tail) = node;
        ++m_count;
        return true;
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    uint64_t m_count = 0;
};

#pragma once
// Chained hash map. A 64-bit integer key picks its bucket by its bits read as an
// unsigned number modulo the bucket count, a ClsString key by its djb2 hash. The map
// starts with 8 buckets (allocated at the first insert) and doubles when the count
// exceeds the bucket count, but never while it is being walked. New entries go to the
// front of their bucket, so walks visit each bucket newest first.
//
// Nodes are carved out of blocks that the map owns (one heap block for many entries
// instead of one per entry); a removed node's room is reused by the next insert, and
// every block is freed with the map. The block list and the spare nodes are kept in a
// small header in front of the bucket array, so the map itself stays four words.

#include "foundation/ClsList.h"
#include "foundation/ClsString.h"
#include "foundation/LogFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <typename K>
inline uint64_t ClsMapKeyHash(const K& key)
{
    static_assert(std::is_integral_v<K> || std::is_enum_v<K>, "ClsMap keys are integers or ClsString");
    return static_cast<uint64_t>(static_cast<int64_t>(key));
}

inline uint64_t ClsMapKeyHash(const ClsString& key)
{
    return key.Hash();
}

template <typename K, typename V>
class ClsMap {
public:
    struct Node {
        K key;
        V value;
        Node* previous = nullptr;
        Node* next = nullptr;
        uint64_t bucket = 0;
    };

    ClsMap() = default;
    ClsMap(const ClsMap& other) { Assign(other); }
    ClsMap(ClsMap&& other) noexcept { Swap(other); }
    ~ClsMap() { Free(); }
    ClsMap& operator=(const ClsMap& other) { Assign(other); return *this; }
    ClsMap& operator=(ClsMap&& other) noexcept
    {
        if (this != &other) {
            Free();
            Swap(other);
        }
        return *this;
    }

    uint64_t Count() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    uint64_t BucketCount() const { return m_bucketCount; }
    bool IsWalking() const { return m_walkers > 0; }

    // Inserts or replaces; false only when the bucket array cannot be allocated.
    bool Set(const K& key, const V& value)
    {
        Node* node = Insert(key);
        if (!node)
            return false;
        node->value = value;
        GrowIfNeeded();
        return true;
    }
    bool Set(const K& key, V&& value)
    {
        Node* node = Insert(key);
        if (!node)
            return false;
        node->value = std::move(value);
        GrowIfNeeded();
        return true;
    }
    bool SetPointer(const K& key, const V& value) { return Set(key, value); }

    // The value under key, inserted as a default value when missing (growing as Set
    // does). The pointer stays valid until the entry is removed; null only when the
    // bucket array cannot be allocated.
    V* FindOrInsert(const K& key) { return FindOrInsertWith(key); }
    V* FindOrInsert(K&& key) { return FindOrInsertWith(std::move(key)); }

    V* Find(const K& key) const
    {
        Node* node = FindNode(key);
        return node ? &node->value : nullptr;
    }
    bool Contains(const K& key) const { return FindNode(key) != nullptr; }
    // For text keys: the value whose key is exactly this text, found without making a
    // ClsString (readers look members up by literal names).
    V* FindText(const char* text) const
    {
        static_assert(std::is_same_v<K, ClsString>, "FindText is for ClsString keys");
        if (!m_buckets)
            return nullptr;
        const size_t length = strlen(text);
        for (Node* node = m_buckets[BucketOfHash(ClsString::HashText(text))]; node; node = node->next) {
            if (node->key.Length() == length && memcmp(node->key.Text(), text, length) == 0)
                return &node->value;
        }
        return nullptr;
    }

    bool Remove(const K& key)
    {
        Node* node = FindNode(key);
        if (!node)
            return false;
        Unlink(node);
        ReleaseNode(node);
        --m_count;
        return true;
    }

    // Moves every entry to a new number of buckets; refused while walking or for 0.
    bool Rehash(uint64_t newBucketCount)
    {
        if (m_walkers > 0 || newBucketCount == 0)
            return false;
        if (newBucketCount == m_bucketCount)
            return true;
        if (!m_buckets) {
            m_bucketCount = newBucketCount;
            return true;
        }
        uint64_t oldCount = m_bucketCount;
        if (newBucketCount > oldCount) {
            Node** grown = ResizeBuckets(newBucketCount);
            if (!grown)
                return false;
            memset(grown + oldCount, 0, (newBucketCount - oldCount) * sizeof(Node*));
            m_buckets = grown;
        }
        m_bucketCount = newBucketCount;
        for (uint64_t b = 0; b < oldCount; ++b) {
            for (Node* node = m_buckets[b]; node;) {
                Node* next = node->next;
                uint64_t target = BucketOf(node->key);
                if (target != b) {
                    Unlink(node);
                    LinkFront(node, target);
                }
                node = next;
            }
        }
        if (newBucketCount < oldCount) {
            if (Node** shrunk = ResizeBuckets(newBucketCount))
                m_buckets = shrunk;
        }
        return true;
    }
    bool RehashPointers(uint64_t newBucketCount) { return Rehash(newBucketCount); }

    // Destroys every entry and keeps the emptied bucket array.
    void Clear()
    {
        DestroyNodes();
        if (m_buckets)
            memset(m_buckets, 0, m_bucketCount * sizeof(Node*));
    }
    void ClearListValues() { Clear(); }

    // Destroys every entry and frees the bucket array.
    void Free()
    {
        DestroyNodes();
        if (m_buckets)
            free(StoreOf(m_buckets));
        m_buckets = nullptr;
    }
    void FreePointers() { Free(); }
    void DestroyListValues() { Free(); }

    // Makes room for count more entries in one block, so that inserting them allocates
    // nothing more (a reader that knows how many members follow calls it first). False
    // when the bucket array or the block cannot be allocated.
    bool ReserveNodes(uint64_t count)
    {
        if (count == 0)
            return true;
        if (!HaveBuckets())
            return false;
        NodeBlock* head = StoreOf(m_buckets)->blocks;
        if (head && head->capacity - head->used >= count)
            return true;
        return AddBlock(count) != nullptr;
    }

    // Inserts key with value (both moved) when the key is missing, growing as Set does;
    // false when the key is present (nothing changes, value keeps its content) or the
    // bucket array cannot be allocated. hash is ClsMapKeyHash(key), which the caller
    // already has.
    bool TryInsert(K&& key, V&& value, uint64_t hash)
    {
        if (!HaveBuckets())
            return false;
        uint64_t bucket = BucketOfHash(hash);
        if (ChainFind(bucket, key))
            return false;
        LinkFront(NewNode(std::move(key), std::move(value)), bucket);
        ++m_count;
        GrowIfNeeded();
        return true;
    }

    void Assign(const ClsMap& other)
    {
        if (this == &other)
            return;
        Free();
        if (other.m_count > kContainerCopyWarningCount)
            LogPrintf("Warning map copy\n");
        // Copy bucket by bucket, oldest first, so each copied chain keeps its order.
        m_bucketCount = other.m_bucketCount;
        if (!other.m_buckets)
            return;
        m_buckets = NewBuckets(m_bucketCount);
        if (!m_buckets)
            return;
        ReserveNodes(other.m_count);
        for (uint64_t b = 0; b < other.m_bucketCount; ++b) {
            Node* last = other.m_buckets[b];
            while (last && last->next)
                last = last->next;
            for (Node* node = last; node; node = node->previous) {
                Node* copy = NewNode(node->key, node->value);
                LinkFront(copy, b);
                ++m_count;
            }
        }
    }

    void Swap(ClsMap& other) noexcept
    {
        std::swap(m_buckets, other.m_buckets);
        std::swap(m_bucketCount, other.m_bucketCount);
        std::swap(m_count, other.m_count);
        std::swap(m_walkers, other.m_walkers);
    }

    // Visits every entry (bucket by bucket, newest first in a bucket) with the walking
    // flag set. fn(key, value) may return false to stop early.
    template <typename F>
    void ForEach(F&& fn) const
    {
        WalkGuard guard(*this);
        for (uint64_t b = 0; m_buckets && b < m_bucketCount; ++b) {
            for (Node* node = m_buckets[b]; node;) {
                Node* next = node->next;
                if constexpr (std::is_same_v<decltype(fn(node->key, node->value)), bool>) {
                    if (!fn(node->key, node->value))
                        return;
                } else {
                    fn(node->key, node->value);
                }
                node = next;
            }
        }
    }

    // Range-for walk: for (auto& node : map.Walk()) ...; the walking flag is set for
    // the life of the range.
    class WalkRange {
    public:
        class Iterator {
        public:
            Iterator(const ClsMap* map, uint64_t bucket, Node* node) : m_map(map), m_bucket(bucket), m_node(node) {}
            Node& operator*() const { return *m_node; }
            Node* operator->() const { return m_node; }
            Iterator& operator++()
            {
                m_node = m_node->next;
                if (!m_node)
                    Settle(m_bucket + 1);
                return *this;
            }
            bool operator!=(const Iterator& other) const { return m_node != other.m_node; }
            void Settle(uint64_t bucket)
            {
                m_node = nullptr;
                for (m_bucket = bucket; m_map->m_buckets && m_bucket < m_map->m_bucketCount; ++m_bucket) {
                    if ((m_node = m_map->m_buckets[m_bucket]))
                        return;
                }
            }

        private:
            const ClsMap* m_map;
            uint64_t m_bucket;
            Node* m_node;
        };

        explicit WalkRange(const ClsMap& map) : m_map(map) { ++m_map.m_walkers; }
        ~WalkRange() { --m_map.m_walkers; }
        WalkRange(const WalkRange&) = delete;
        WalkRange& operator=(const WalkRange&) = delete;
        Iterator begin() const
        {
            Iterator it(&m_map, 0, nullptr);
            it.Settle(0);
            return it;
        }
        Iterator end() const { return Iterator(&m_map, 0, nullptr); }

    private:
        const ClsMap& m_map;
    };
    WalkRange Walk() const { return WalkRange(*this); }

private:
    struct WalkGuard {
        explicit WalkGuard(const ClsMap& map) : m_map(map) { ++m_map.m_walkers; }
        ~WalkGuard() { --m_map.m_walkers; }
        const ClsMap& m_map;
    };

    uint64_t BucketOf(const K& key) const { return BucketOfHash(ClsMapKeyHash(key)); }
    uint64_t BucketOfHash(uint64_t hash) const
    {
        // Bucket counts are powers of two unless a caller rehashed to another count.
        if ((m_bucketCount & (m_bucketCount - 1)) == 0)
            return hash & (m_bucketCount - 1);
        return hash % m_bucketCount;
    }

    Node* FindNode(const K& key) const { return m_buckets ? ChainFind(BucketOf(key), key) : nullptr; }

    Node* ChainFind(uint64_t bucket, const K& key) const
    {
        for (Node* node = m_buckets[bucket]; node; node = node->next) {
            if (node->key == key)
                return node;
        }
        return nullptr;
    }

    // Allocates the bucket array at the first insert; false when that fails.
    bool HaveBuckets() { return m_buckets || (m_buckets = NewBuckets(m_bucketCount)); }

    // Finds the key's node, or links a new one at the front of its bucket.
    template <typename KeyArg>
    Node* Insert(KeyArg&& key)
    {
        if (!HaveBuckets())
            return nullptr;
        uint64_t bucket = BucketOf(key);
        if (Node* found = ChainFind(bucket, key))
            return found;
        Node* node = NewNode(std::forward<KeyArg>(key), V{});
        LinkFront(node, bucket);
        ++m_count;
        return node;
    }

    template <typename KeyArg>
    V* FindOrInsertWith(KeyArg&& key)
    {
        Node* node = Insert(std::forward<KeyArg>(key));
        if (!node)
            return nullptr;
        GrowIfNeeded();
        return &node->value;
    }

    void GrowIfNeeded()
    {
        if (m_count > m_bucketCount && m_walkers == 0)
            Rehash(m_bucketCount * 2);
    }

    void LinkFront(Node* node, uint64_t bucket)
    {
        node->bucket = bucket;
        node->previous = nullptr;
        node->next = m_buckets[bucket];
        if (node->next)
            node->next->previous = node;
        m_buckets[bucket] = node;
    }

    void Unlink(Node* node)
    {
        (node->previous ? node->previous->next : m_buckets[node->bucket]) = node->next;
        if (node->next)
            node->next->previous = node->previous;
    }

    // Destroys every entry and frees the node blocks.
    void DestroyNodes()
    {
        if (!m_buckets)
            return;
        for (uint64_t b = 0; b < m_bucketCount; ++b) {
            for (Node* node = m_buckets[b]; node;) {
                Node* next = node->next;
                node->~Node();
                node = next;
            }
        }
        m_count = 0;
        Store* store = StoreOf(m_buckets);
        for (NodeBlock* block = store->blocks; block;) {
            NodeBlock* next = block->next;
            free(block);
            block = next;
        }
        store->blocks = nullptr;
        store->spare = nullptr;
    }

    // A block of node room; the nodes follow the header.
    struct NodeBlock {
        NodeBlock* next;
        uint64_t capacity;
        uint64_t used;
    };
    // Functions rather than constants: the value type may still be incomplete where
    // the map type is named.
    static constexpr size_t BlockHeaderBytes()
    {
        static_assert(alignof(Node) <= alignof(std::max_align_t), "map nodes need malloc's alignment at most");
        return (sizeof(NodeBlock) + alignof(Node) - 1) / alignof(Node) * alignof(Node);
    }
    // Blocks made without a reservation grow with the map up to about 64 KiB.
    static constexpr uint64_t MaxGrowthNodes() { return 65536 / sizeof(Node) > 2 ? 65536 / sizeof(Node) : 2; }
    // What sits in front of the bucket array.
    struct Store {
        NodeBlock* blocks; // newest first; new nodes come from the first
        void* spare;       // room of removed nodes, linked through their first word
    };
    static constexpr size_t kStoreBytes = (sizeof(Store) + alignof(Node*) - 1) / alignof(Node*) * alignof(Node*);
    static Store* StoreOf(Node** buckets)
    {
        return reinterpret_cast<Store*>(reinterpret_cast<char*>(buckets) - kStoreBytes);
    }
    static Node** BucketsAfter(void* store) { return reinterpret_cast<Node**>(static_cast<char*>(store) + kStoreBytes); }

    // A zero-filled bucket array with an empty store in front; null when out of memory.
    static Node** NewBuckets(uint64_t count)
    {
        void* block = calloc(1, kStoreBytes + count * sizeof(Node*));
        return block ? BucketsAfter(block) : nullptr;
    }
    // Reallocates the bucket array (with its store) to count buckets; null when out of
    // memory, the old array then staying as it was.
    Node** ResizeBuckets(uint64_t count)
    {
        void* block = realloc(StoreOf(m_buckets), kStoreBytes + count * sizeof(Node*));
        return block ? BucketsAfter(block) : nullptr;
    }

    NodeBlock* AddBlock(uint64_t capacity)
    {
        auto* block = static_cast<NodeBlock*>(malloc(BlockHeaderBytes() + capacity * sizeof(Node)));
        if (!block)
            return nullptr;
        Store* store = StoreOf(m_buckets);
        *block = NodeBlock{store->blocks, capacity, 0};
        store->blocks = block;
        return block;
    }

    // Room for one node (the bucket array exists); throws std::bad_alloc when memory
    // runs out, as allocating a single node with new did.
    void* NodeRoom()
    {
        Store* store = StoreOf(m_buckets);
        if (void* room = store->spare) {
            memcpy(&store->spare, room, sizeof(void*));
            return room;
        }
        NodeBlock* block = store->blocks;
        if (!block || block->used == block->capacity) {
            uint64_t capacity = m_count < 2 ? 2 : m_count < MaxGrowthNodes() ? m_count : MaxGrowthNodes();
            block = AddBlock(capacity);
            if (!block)
                throw std::bad_alloc();
        }
        return reinterpret_cast<char*>(block) + BlockHeaderBytes() + block->used++ * sizeof(Node);
    }

    template <typename KeyArg, typename ValueArg>
    Node* NewNode(KeyArg&& key, ValueArg&& value)
    {
        return new (NodeRoom()) Node{std::forward<KeyArg>(key), std::forward<ValueArg>(value)};
    }

    // Destroys an unlinked node and keeps its room for the next insert.
    void ReleaseNode(Node* node)
    {
        node->~Node();
        Store* store = StoreOf(m_buckets);
        void* room = node;
        memcpy(room, &store->spare, sizeof(void*));
        store->spare = room;
    }

    Node** m_buckets = nullptr;
    uint64_t m_bucketCount = 8;
    uint64_t m_count = 0;
    mutable int m_walkers = 0; // walks under way; no rehash while any is
};

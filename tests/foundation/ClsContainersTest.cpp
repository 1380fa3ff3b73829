/*
 * Tests the foundation containers: a doubly linked list, a hash map with bucket growth and
 * walking, and a reference-counted pointer. Tracked counts live and destroyed objects in static
 * counters, so each test that uses it resets a counter first and then checks that every object was
 * destroyed exactly once. Values and VisitOrder read a container in its own iteration order,
 * letting tests compare order between copies and against expected sequences.
 */
#include "foundation/ClsList.h"
#include "foundation/ClsMap.h"
#include "foundation/ClsPointer.h"
#include "foundation/ClsString.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>
#include <vector>

namespace {

std::vector<int> Values(const ClsList<int>& list)
{
    std::vector<int> out;
    for (int v : list)
        out.push_back(v);
    return out;
}

template <typename K, typename V>
std::vector<K> VisitOrder(const ClsMap<K, V>& map)
{
    std::vector<K> out;
    map.ForEach([&](const K& key, const V&) { out.push_back(key); });
    return out;
}

// Counts constructions and destructions so lifetimes can be checked.
struct Tracked {
    static inline int alive = 0;
    static inline int destroyed = 0;
    Tracked() { ++alive; }
    // Virtual, so deleting a TrackedChild through a Tracked pointer runs both destructors and
    // still counts once.
    virtual ~Tracked()
    {
        --alive;
        ++destroyed;
    }
    int value = 0;
};

struct TrackedChild : Tracked {
    int extra = 5;
};

} // namespace

TEST(ClsListTest, AppendInsertRemoveKeepLinksConsistent)
{
    ClsList<int> list;
    EXPECT_TRUE(list.Append(2));
    list.Append(4);
    list.Prepend(1);
    // Inserting before the tail (4) places 3, and inserting after the tail makes 5 the new tail.
    list.InsertBefore(list.Tail(), 3);
    list.InsertAfter(list.Tail(), 5);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(list.Count(), 5u);

    list.Remove(list.Head()->next); // 2
    list.Remove(list.Tail());
    list.Remove(list.Head());
    EXPECT_EQ(Values(list), (std::vector<int>{3, 4}));
    // Removing at either end must clear the new head's previous link and the new tail's next link.
    EXPECT_EQ(list.Head()->previous, nullptr);
    EXPECT_EQ(list.Tail()->next, nullptr);
    EXPECT_EQ(*list.At(1), 4);
    // At counts from zero and gives null past the end.
    EXPECT_EQ(list.At(2), nullptr);

    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
}

TEST(ClsListTest, AssignmentCopiesInOrderAndSelfAssignIsHarmless)
{
    ClsList<ClsString> a;
    a.AppendString("x");
    a.AppendString("y");
    ClsList<ClsString> b;
    b.AppendString("old");
    b = a;
    ASSERT_EQ(b.Count(), 2u);
    EXPECT_STREQ(b.Head()->value.Text(), "x");
    EXPECT_STREQ(b.Tail()->value.Text(), "y");
    // Self-assignment must leave both items in place.
    b = b;
    EXPECT_EQ(b.Count(), 2u);
    b = ClsList<ClsString>();
    EXPECT_TRUE(b.IsEmpty());
}

TEST(ClsListTest, PointerListsHoldOneReferenceEach)
{
    Tracked::destroyed = 0;
    {
        ClsPointer<Tracked> p(new Tracked);
        ClsList<ClsPointer<Tracked>> list;
        // Each AppendPointer adds one reference, so p plus two entries gives 3; copying the list
        // adds two more, giving 5.
        list.AppendPointer(p);
        list.AppendPointer(p);
        EXPECT_EQ(p.UseCount(), 3);
        ClsList<ClsPointer<Tracked>> copy;
        copy.AssignPointers(list);
        EXPECT_EQ(p.UseCount(), 5);
        list.ClearPointers();
        EXPECT_EQ(p.UseCount(), 3);
    }
    // Only one object ever existed, and it is destroyed once, when the last reference leaves
    // scope.
    EXPECT_EQ(Tracked::destroyed, 1);
}

// The map starts with 8 buckets and doubles once the count would exceed the bucket count: 8 keys
// fit in 8, the ninth gives 16 and the seventeenth gives 32.
TEST(ClsMapTest, GrowsByDoublingPastTheBucketCount)
{
    ClsMap<int64_t, int> map;
    EXPECT_EQ(map.BucketCount(), 8u);
    for (int64_t k = 0; k < 8; ++k)
        ASSERT_TRUE(map.Set(k, static_cast<int>(k)));
    EXPECT_EQ(map.BucketCount(), 8u);
    map.Set(8, 8);
    EXPECT_EQ(map.BucketCount(), 16u);
    for (int64_t k = 9; k < 16; ++k)
        map.Set(k, static_cast<int>(k));
    EXPECT_EQ(map.BucketCount(), 16u);
    map.Set(16, 16);
    EXPECT_EQ(map.BucketCount(), 32u);
    for (int64_t k = 0; k <= 16; ++k) {
        ASSERT_NE(map.Find(k), nullptr);
        EXPECT_EQ(*map.Find(k), k);
    }
    map.Set(3, 300); // replacing does not add
    EXPECT_EQ(map.Count(), 17u);
    EXPECT_EQ(*map.Find(3), 300);
}

TEST(ClsMapTest, NeverRehashesWhileWalking)
{
    ClsMap<int64_t, int> map;
    for (int64_t k = 0; k < 8; ++k)
        map.Set(k, 0);
    int visited = 0;
    // Inserts made during ForEach are kept, but growth is held back, so 10 keys sit in 8 buckets
    // afterwards.
    map.ForEach([&](int64_t, int&) {
        if (visited++ == 0) {
            map.Set(100, 1);
            map.Set(101, 1);
        }
    });
    EXPECT_EQ(map.BucketCount(), 8u);
    EXPECT_EQ(map.Count(), 10u);
    EXPECT_FALSE(map.IsWalking());
    EXPECT_FALSE(map.IsEmpty());
    {
        auto walk = map.Walk();
        EXPECT_TRUE(map.IsWalking());
        // While a walk object exists, Rehash is refused.
        EXPECT_FALSE(map.Rehash(64));
    }
    map.Set(102, 1); // the next insert after the walk grows the map
    EXPECT_EQ(map.BucketCount(), 16u);
}

TEST(ClsMapTest, NegativeKeysUseTheirUnsignedValueAndNewestComesFirst)
{
    ClsMap<int64_t, int> map;
    map.Set(-1, 1);
    map.Set(7, 2);
    map.Set(0, 3);
    // -1 read as unsigned is 2^64 - 1, which falls in bucket 7 together with key 7. The expected
    // order 0, 7, -1 is the reverse of insertion.
    EXPECT_EQ(VisitOrder(map), (std::vector<int64_t>{0, 7, -1}));

    std::vector<int64_t> walked;
    for (auto& node : map.Walk()) {
        walked.push_back(node.key);
        EXPECT_EQ(node.bucket, static_cast<uint64_t>(node.key) % 8);
    }
    EXPECT_EQ(walked, (std::vector<int64_t>{0, 7, -1}));
}

// Ten keys exceed 8 buckets, so the map has grown to 16, and each node's bucket is its string's
// Hash modulo 16.
TEST(ClsMapTest, StringKeysBucketByDjb2)
{
    ClsMap<ClsString, int> map;
    const char* names[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"};
    int i = 0;
    for (const char* name : names)
        map.Set(ClsString(name), i++);
    EXPECT_EQ(map.Count(), 10u);
    EXPECT_EQ(map.BucketCount(), 16u);
    for (auto& node : map.Walk())
        EXPECT_EQ(node.bucket, ClsString(node.key).Hash() % 16);
    EXPECT_EQ(*map.Find(ClsString("theta")), 7);
    EXPECT_EQ(map.Find(ClsString("omega")), nullptr);
    EXPECT_TRUE(map.Remove(ClsString("theta")));
    EXPECT_FALSE(map.Remove(ClsString("theta")));
    EXPECT_EQ(map.Count(), 9u);
}

TEST(ClsMapTest, RehashMovesEveryEntryAndShrinks)
{
    ClsMap<int64_t, int64_t> map;
    for (int64_t k = 0; k < 40; ++k)
        map.Set(k * 13, k);
    ASSERT_TRUE(map.Rehash(5)); // not a power of two: modulo
    EXPECT_EQ(map.BucketCount(), 5u);
    for (auto& node : map.Walk())
        EXPECT_EQ(node.bucket, static_cast<uint64_t>(node.key) % 5);
    ASSERT_TRUE(map.Rehash(128));
    for (int64_t k = 0; k < 40; ++k)
        ASSERT_EQ(*map.Find(k * 13), k);
    // A bucket count of 0 is refused.
    EXPECT_FALSE(map.Rehash(0));
}

TEST(ClsMapTest, CopiesKeepVisitingOrderAndClearKeepsBuckets)
{
    ClsMap<int64_t, int> map;
    for (int64_t k : {3, 11, 19, 4, 12})
        map.Set(k, 1);
    // The copy must visit keys in the same order as its source.
    ClsMap<int64_t, int> copy(map);
    EXPECT_EQ(VisitOrder(copy), VisitOrder(map));
    // Clear empties the entries but keeps the map usable; after Free, Set also still works.
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0u);
    EXPECT_EQ(copy.Find(3), nullptr);
    copy.Set(5, 5);
    EXPECT_EQ(*copy.Find(5), 5);
    map.Free();
    EXPECT_TRUE(map.IsEmpty());
    map.Set(1, 1);
    EXPECT_EQ(map.Count(), 1u);
}

TEST(ClsMapTest, PointerValuesAreReleasedOnReplaceAndFree)
{
    Tracked::destroyed = 0;
    ClsMap<int64_t, ClsPointer<Tracked>> map;
    // Replacing key 1's value releases the first object at once, and FreePointers releases the
    // second.
    map.SetPointer(1, ClsPointer<Tracked>(new Tracked));
    map.SetPointer(1, ClsPointer<Tracked>(new Tracked));
    EXPECT_EQ(Tracked::destroyed, 1);
    map.FreePointers();
    EXPECT_EQ(Tracked::destroyed, 2);
}

// Node room is reused after removals, and copies, swaps, clears and reservations keep
// every entry reachable and every value destroyed exactly once (checked against
// std::map, and under AddressSanitizer by the sanitizer run).
TEST(ClsMapTest, NodeRoomSurvivesRemovalsCopiesAndSwaps)
{
    Tracked::alive = 0;
    std::mt19937 random(7);
    std::map<int64_t, int> expected;
    {
        ClsMap<int64_t, ClsPointer<Tracked>> map;
        // 20000 random sets and removes over 3000 keys, each mirrored in std::map, so any lost or
        // stale entry shows up as a mismatch.
        ASSERT_TRUE(map.ReserveNodes(100));
        for (int round = 0; round < 20000; ++round) {
            int64_t key = static_cast<int64_t>(random() % 3000);
            if (random() % 3 == 0) {
                EXPECT_EQ(map.Remove(key), expected.erase(key) == 1);
            } else {
                ClsPointer<Tracked> value(new Tracked);
                value->value = round;
                map.Set(key, value);
                expected[key] = round;
            }
        }
        ClsMap<int64_t, ClsPointer<Tracked>> copy(map);
        ClsMap<int64_t, ClsPointer<Tracked>> other;
        other.Set(-1, ClsPointer<Tracked>(new Tracked));
        // After the swap, other holds the full copy and copy holds other's single entry.
        other.Swap(copy);
        EXPECT_EQ(copy.Count(), 1u);
        for (const ClsMap<int64_t, ClsPointer<Tracked>>* m : {&map, &other}) {
            ASSERT_EQ(m->Count(), expected.size());
            for (auto& [key, round] : expected)
                ASSERT_EQ((*m->Find(key))->value, round) << key;
        }
        EXPECT_EQ(VisitOrder(other), VisitOrder(map));
        map.Clear();
        EXPECT_EQ(map.Find(expected.begin()->first), nullptr);
        map.Set(5, ClsPointer<Tracked>(new Tracked));
        EXPECT_EQ(map.Count(), 1u);
    }
    // Every Tracked made, including replaced values, must be gone once all the maps leave scope.
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(ClsMapTest, TryInsertAddsOnlyMissingKeys)
{
    ClsMap<ClsString, ClsString> map;
    ClsString key("a"), value("first");
    // The caller passes the key's hash along with the moved key and value.
    ASSERT_TRUE(map.TryInsert(static_cast<ClsString&&>(key), static_cast<ClsString&&>(value), ClsString("a").Hash()));
    ClsString again("a"), other("second");
    EXPECT_FALSE(map.TryInsert(static_cast<ClsString&&>(again), static_cast<ClsString&&>(other), ClsString("a").Hash()));
    // A refused insert leaves both arguments and the stored value as they were.
    EXPECT_EQ(again, "a");
    EXPECT_EQ(other, "second");
    EXPECT_EQ(*map.Find(ClsString("a")), "first");
    // Inserts grow the map as Set does: the ninth key doubles it.
    for (char c = 'b'; c <= 'i'; ++c) {
        char text[2] = {c, 0};
        ClsString k(text), v(text);
        ASSERT_TRUE(map.TryInsert(static_cast<ClsString&&>(k), static_cast<ClsString&&>(v), ClsString(text).Hash()));
    }
    EXPECT_EQ(map.BucketCount(), 16u);
    EXPECT_EQ(*map.Find(ClsString("i")), "i");
}

TEST(ClsPointerTest, LastOfThreeCopiesDeletesOnce)
{
    Tracked::destroyed = 0;
    Tracked::alive = 0;
    ClsPointer<Tracked> a(new Tracked);
    // a, b and c share one count of 3, and Release and Reset each drop a reference without freeing
    // while c still holds it.
    ClsPointer<Tracked> b = a;
    ClsPointer<Tracked> c;
    c = b;
    EXPECT_EQ(a.UseCount(), 3);
    a.Release();
    b.Reset();
    EXPECT_EQ(Tracked::destroyed, 0);
    EXPECT_EQ(c->value, 0);
    c = c; // self-assignment keeps it
    EXPECT_EQ(c.UseCount(), 1);
    c.Release();
    EXPECT_EQ(Tracked::destroyed, 1);
    EXPECT_EQ(Tracked::alive, 0);
    // Releasing an already empty pointer does nothing.
    c.Release();
    EXPECT_EQ(Tracked::destroyed, 1);
}

TEST(ClsPointerTest, ReferencesNeverDelete)
{
    Tracked::destroyed = 0;
    Tracked owned;
    {
        // Reference wraps an object it does not own: copies report a use count of 0 and never
        // delete it.
        ClsPointer<Tracked> ref = ClsPointer<Tracked>::Reference(&owned);
        ClsPointer<Tracked> copy = ref;
        EXPECT_EQ(copy.Get(), &owned);
        EXPECT_EQ(copy.UseCount(), 0);
    }
    EXPECT_EQ(Tracked::destroyed, 0);
}

TEST(ClsPointerTest, AssigningFromAnObjectItOwnsIsSafe)
{
    struct Holder {
        ClsPointer<Holder> next;
    };
    ClsPointer<Holder> head(new Holder);
    head->next = ClsPointer<Holder>(new Holder);
    head = head->next; // the old head, which holds the source, is freed by this assignment
    EXPECT_EQ(head.UseCount(), 1);
}

TEST(ClsPointerTest, CastsShareTheCount)
{
    Tracked::destroyed = 0;
    ClsPointer<Tracked> base(new TrackedChild);
    // A cast to the object's real type shares the base's count, raising it to 2, while a failed
    // cast gives an empty pointer.
    ClsPointer<TrackedChild> child = base.DynamicCast<TrackedChild>();
    ASSERT_FALSE(child.IsEmpty());
    EXPECT_EQ(child->extra, 5);
    EXPECT_EQ(base.UseCount(), 2);
    ClsPointer<Tracked> back = child;
    EXPECT_EQ(base.UseCount(), 3);
    ClsPointer<Tracked> plain(new Tracked);
    EXPECT_TRUE(plain.DynamicCast<TrackedChild>().IsEmpty());
    base.Release();
    child.Release();
    EXPECT_EQ(Tracked::destroyed, 0);
    back.Release();
    EXPECT_EQ(Tracked::destroyed, 1);
}

namespace {
struct ThreadDefaulted {
    static inline int destroyed = 0;
    ~ThreadDefaulted() { ++destroyed; }
    int marker = 0;
};
} // namespace

TEST(ClsPointerTest, EmptyPointerGivesOneDefaultObjectPerThread)
{
    ClsPointer<ThreadDefaulted> empty, other;
    // Dereferencing an empty pointer gives a default object for each thread, shared by every empty
    // pointer of that type on the thread.
    ThreadDefaulted* mine = &*empty;
    EXPECT_EQ(&*other, mine);
    empty->marker = 42; // writes stay visible on this thread
    EXPECT_EQ(other->marker, 42);

    ThreadDefaulted* theirs = nullptr;
    int destroyedBefore = ThreadDefaulted::destroyed;
    std::thread worker([&] {
        ClsPointer<ThreadDefaulted> p;
        theirs = &*p;
        EXPECT_EQ(p->marker, 0);
    });
    worker.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(ThreadDefaulted::destroyed, destroyedBefore + 1); // gone with its thread
}

TEST(ClsPointerTest, FreeSizedBufferZeroesBothFields)
{
    // The second call runs on a buffer whose data is already null and whose length is 0.
    ClsSizedBuffer buffer{malloc(16), 16};
    FreeSizedBuffer(buffer);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 0u);
    FreeSizedBuffer(buffer);
}

TEST(ClsMapTest, FindTextMatchesExactlyTheKeysText)
{
    ClsMap<ClsString, int> map;
    EXPECT_EQ(map.FindText("name"), nullptr); // no buckets yet
    map.Set(ClsString("name"), 1);
    map.Set(ClsString("names"), 2);
    map.Set(ClsString(""), 3);
    // FromBytes keeps the embedded NUL, so this five-byte key is distinct from both "nam" and
    // "name".
    map.Set(ClsString::FromBytes("nam\0e", 5), 4);
    for (int i = 0; i < 40; ++i) // enough to grow the buckets
        map.Set(ClsString(("key" + std::to_string(i)).c_str()), 10 + i);
    ASSERT_NE(map.FindText("name"), nullptr);
    EXPECT_EQ(*map.FindText("name"), 1);
    EXPECT_EQ(*map.FindText("names"), 2);
    EXPECT_EQ(*map.FindText(""), 3);
    EXPECT_EQ(*map.FindText("key39"), 49);
    EXPECT_EQ(map.FindText("nam"), nullptr); // the key with a NUL inside is not "nam"
    // Matching is case-sensitive.
    EXPECT_EQ(map.FindText("Name"), nullptr);
}

/*
 * Checks a fixed-capacity byte ring buffer. Writes are cut to the free space and reads to the
 * bytes held, and readable plus writable is expected to equal the capacity. A table replays
 * sequences of writes and reads. Another test checks byte order across the wrap point with uneven
 * sizes. The last streams bytes through the ring between a producer thread and a consumer thread
 * running at once.
 */
#include "foundation/ClsRingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// Writes (positive) and reads (negative) of the given sizes, in order.
struct RingCase {
    const char* name;
    uint64_t capacity;
    std::vector<int64_t> steps;
    // The ReadableCount expected after all steps. WritableCount is checked as the capacity minus
    // this.
    uint64_t readable;
};

} // namespace

TEST(ClsRingBufferTest, ReadableCountTable)
{
    // Each row traces to its count. For the last row: writing 60 holds 60, reading 50 leaves 10,
    // and writing 70 holds 80, with the write index wrapping past the read index. Writing 10 and
    // reading 50 takes only 10.
    const RingCase cases[] = {
        {"new ring is empty", 100, {}, 0},
        {"plain fill", 100, {30}, 30},
        {"filled exactly is full", 100, {100}, 100},
        {"overfill is cut", 100, {150}, 100},
        {"drained is empty", 100, {40, -40}, 0},
        {"write index 10, read index 90", 100, {90, -90, 20}, 20},
        {"wrapped and full again", 100, {90, -90, 100}, 100},
        {"read more than there is", 100, {10, -50}, 0},
        {"read index past write index", 100, {60, -50, 70}, 80},
    };
    for (const RingCase& c : cases) {
        ClsRingBuffer ring;
        ASSERT_TRUE(ring.Allocate(c.capacity));
        // 256 bytes covers the largest step, 150.
        std::vector<uint8_t> scratch(256);
        for (int64_t step : c.steps) {
            if (step > 0)
                ring.Write(scratch.data(), static_cast<uint64_t>(step));
            else
                ring.Read(scratch.data(), static_cast<uint64_t>(-step));
        }
        EXPECT_EQ(ring.ReadableCount(), c.readable) << c.name;
        EXPECT_EQ(ring.WritableCount(), c.capacity - c.readable) << c.name;
    }
}

TEST(ClsRingBufferTest, BytesComeOutInOrderAcrossTheWrap)
{
    ClsRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(7));
    uint8_t next = 0, expected = 0;
    for (int round = 0; round < 50; ++round) {
        uint8_t in[5];
        for (uint8_t& b : in)
            b = next++;
        // Writes of 1 to 5 bytes and reads of 1 to 4 bytes over a capacity of 7 make the ring
        // fill, drain and wrap at shifting points.
        uint64_t written = ring.Write(in, 1 + round % 5);
        // Takes back the values the ring refused, so they are offered again next round and the
        // stream has no gap.
        next = static_cast<uint8_t>(next - (5 - written));
        uint8_t out[5];
        uint64_t read = ring.Read(out, 1 + (round * 3) % 4);
        for (uint64_t i = 0; i < read; ++i)
            ASSERT_EQ(out[i], expected++) << "round " << round;
    }
    // Clear empties the ring but keeps its capacity.
    ring.Clear();
    EXPECT_EQ(ring.ReadableCount(), 0u);
    EXPECT_EQ(ring.Capacity(), 7u);
}

TEST(ClsRingBufferTest, ProducerAndConsumerThreadsKeepTheStream)
{
    ClsRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(64));
    // A 64-byte ring with 13-byte writes and 17-byte reads makes wrapping, as well as full and
    // empty rings, frequent.
    constexpr uint32_t kTotal = 200000;
    std::thread producer([&] {
        uint32_t sent = 0;
        while (sent < kTotal) {
            uint8_t chunk[13];
            uint32_t n = std::min<uint32_t>(13, kTotal - sent);
            // Each byte is its stream position times 7, cut to 8 bits. This lets the consumer
            // recompute what it expects from its own count.
            for (uint32_t i = 0; i < n; ++i)
                chunk[i] = static_cast<uint8_t>((sent + i) * 7);
            // Write may take fewer than n bytes when the ring is full. Only the accepted count
            // advances sent, and the rest is rebuilt and offered again.
            sent += static_cast<uint32_t>(ring.Write(chunk, n));
        }
    });
    uint32_t received = 0;
    bool inOrder = true;
    while (received < kTotal) {
        uint8_t chunk[17];
        // Read may return 0 while the producer has not caught up, and the loop simply tries again.
        uint64_t n = ring.Read(chunk, sizeof chunk);
        for (uint64_t i = 0; i < n; ++i)
            inOrder = inOrder && chunk[i] == static_cast<uint8_t>((received + i) * 7);
        received += static_cast<uint32_t>(n);
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.ReadableCount(), 0u);
}

/*
 * Checks that TickCount never decreases between reads and that SetTickCountSource swaps in a test
 * clock until nullptr restores the real one.
 */
#include "foundation/TickCount.h"

#include <gtest/gtest.h>

namespace {
uint64_t g_fakeNow = 0;
uint64_t FakeClock() { return g_fakeNow; }
} // namespace

TEST(TickCountTest, IsMonotonicAndCanBeReplacedForTests)
{
    uint64_t a = TickCount();
    uint64_t b = TickCount();
    EXPECT_LE(a, b);
    EXPECT_GT(a, 0u);

    SetTickCountSource(FakeClock);
    g_fakeNow = 5000;
    EXPECT_EQ(TickCount(), 5000u);
    g_fakeNow += 250;
    EXPECT_EQ(TickCount(), 5250u);
    SetTickCountSource(nullptr);
    EXPECT_GE(TickCount(), b);
}

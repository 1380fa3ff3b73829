#include "foundation/ClsMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

TEST(ClsMemoryTest, OwnedBlocksAreFreedAndBorrowedOnesAreNot)
{
    uint8_t borrowed[16] = {};
    {
        ClsMemory memory(borrowed, sizeof borrowed, false);
        EXPECT_FALSE(memory.Owns());
        EXPECT_EQ(memory.Detach(), nullptr); // a borrowed block cannot be handed on
        EXPECT_EQ(memory.Data(), borrowed);
    } // freeing the stack block here would be caught by AddressSanitizer

    ClsMemory owned(malloc(32), 32, true);
    EXPECT_TRUE(owned.Owns());
    ClsMemory moved(std::move(owned));
    EXPECT_EQ(owned.Data(), nullptr);
    EXPECT_EQ(moved.Size(), 32u);
    ASSERT_TRUE(moved.Allocate(8)); // the first block is freed
    EXPECT_EQ(moved.Size(), 8u);
    void* detached = moved.Detach();
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(moved.Data(), nullptr);
    EXPECT_FALSE(moved.Owns());
    free(detached);

    ClsMemory cleared(malloc(4), 4, true);
    cleared.Free();
    EXPECT_EQ(cleared.Data(), nullptr);
    EXPECT_EQ(cleared.Size(), 0u);
    EXPECT_FALSE(cleared.Owns());
}

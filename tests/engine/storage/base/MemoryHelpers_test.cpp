/*
 * Pins down how a byte block is grown, kept and freed through a pointer and a capacity that the
 * caller owns.
 */
#include "engine/storage/base/MemoryHelpers.h"

#include <gtest/gtest.h>

using namespace vellum;

TEST(MemoryHelpers, ResizeGrowsInStepsAndZeroFills)
{
    unsigned char* block = nullptr;
    std::int64_t capacity = 0;
    ResizeMemBlock(1, 4096, block, capacity);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(capacity, 4096);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0);
    block[0] = 7;
    block[4095] = 9;

    // 5000 rounds up to two steps of 4096; the old bytes survive and the added half is zeroed.
    ResizeMemBlock(5000, 4096, block, capacity);
    EXPECT_EQ(capacity, 8192);
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[4095], 9);
    for (int i = 4096; i < 8192; ++i) ASSERT_EQ(block[i], 0);

    unsigned char* before = block;
    // A smaller positive size keeps both the block and its capacity.
    ResizeMemBlock(100, 4096, block, capacity);
    EXPECT_EQ(capacity, 8192);
    EXPECT_EQ(block, before);

    ResizeMemBlock(0, 4096, block, capacity);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(capacity, 0);
    // A negative size acts like zero, even with no block.
    ResizeMemBlock(-3, 4096, block, capacity);
    EXPECT_EQ(block, nullptr);
}

TEST(MemoryHelpers, FreeMemAndNil)
{
    unsigned char* block = nullptr;
    std::int64_t capacity = 0;
    ResizeMemBlock(10, 1, block, capacity);
    EXPECT_EQ(capacity, 10);
    FreeMemAndNil(block);
    EXPECT_EQ(block, nullptr);
    FreeMemAndNil(block);
    EXPECT_EQ(block, nullptr);
}

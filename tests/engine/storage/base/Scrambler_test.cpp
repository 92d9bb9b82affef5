/*
 * Pins the exact bytes ScrambleBuffer produces, shows that UnscrambleBuffer with the same two
 * seeds restores the input, and checks which lengths are processed. The fixed bytes matter because
 * a change made to both functions alike would still pass the round trip.
 */
#include "engine/storage/base/Scrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace vellum;

TEST(Scrambler, GoldenBytes)
{
    std::uint8_t zeros[6] = {};
    ScrambleBuffer(zeros, 6, 0x12, 0x34);
    // Byte i is (first seed + i) ^ (second seed - i): 0x12 ^ 0x34 = 0x26, then 0x13 ^ 0x33 = 0x20.
    const std::uint8_t mask[6] = {0x26, 0x20, 0x26, 0x24, 0x26, 0x38};
    EXPECT_EQ(std::memcmp(zeros, mask, 6), 0);

    char text[] = "Vellum";
    ScrambleBuffer(text, 6, 0x12, 0x34);
    const std::uint8_t expected[6] = {0x70, 0x45, 0x4A, 0x48, 0x53, 0x55};
    EXPECT_EQ(std::memcmp(text, expected, 6), 0);

    // Both halves of the seed wrap around modulo 256.
    std::uint8_t wrap[3] = {0, 0, 0};
    ScrambleBuffer(wrap, 3, 0xFF, 0x00);
    EXPECT_EQ(wrap[0], 0xFF);  // FF ^ 00
    EXPECT_EQ(wrap[1], 0xFF);  // 00 ^ FF
    EXPECT_EQ(wrap[2], 0xFF);  // 01 ^ FE
}

TEST(Scrambler, UndoesItselfAndVariesTheMask)
{
    // Equal input bytes let repeats in the mask show: 0x5A ^ 0xC3 and 0x5B ^ 0xC2 both give 0x99,
    // then 0x5C ^ 0xC1 gives 0x9D.
    std::vector<std::uint8_t> data(4096, 'A');
    const std::vector<std::uint8_t> original = data;
    ScrambleBuffer(data.data(), static_cast<std::uint32_t>(data.size()), 0x5A, 0xC3);
    // The mask may repeat for two bytes, never for three.
    std::size_t run = 1, longest = 1;
    for (std::size_t i = 1; i < data.size(); ++i) {
        run = data[i] == data[i - 1] ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    EXPECT_LE(longest, 2u);
    UnscrambleBuffer(data.data(), static_cast<std::uint32_t>(data.size()), 0x5A, 0xC3);
    EXPECT_EQ(data, original);
}

TEST(Scrambler, LengthRule)
{
    struct Case {
        std::uint32_t length;
        bool changes;
    };
    for (const Case c : {Case{0, false}, Case{65536, false}, Case{131072, false}, Case{1, true}, Case{65535, true},
                         Case{65537, true}}) {
        // For seeds 1 and 2 the mask is odd at each index, so a processed zero byte cannot stay 0.
        // The extra byte keeps data[0] valid at length 0.
        std::vector<std::uint8_t> data(c.length + 1, 0);
        ScrambleBuffer(data.data(), c.length, 1, 2);
        EXPECT_EQ(data[0] != 0, c.changes) << c.length;
        if (c.changes) {
            EXPECT_NE(data[c.length - 1], 0) << c.length;
        }
        EXPECT_EQ(data[c.length], 0) << c.length;  // never beyond the length
    }
}

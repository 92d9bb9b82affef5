/*
 * Tests the engine's buffer compression with fixed and seeded random data, so that a failing run
 * can be repeated with the same bytes. RoundTrip packs and unpacks a buffer and hands back the
 * result for comparison, while UncompressCode turns a thrown engine error into a plain code for
 * the damage and size-cap tests. Direct zlib calls act as a second opinion: they read one packed
 * stream and build another by hand.
 */
#include "engine/storage/base/Compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/base/EngineErrors.h"

using namespace vellum;

namespace {

std::vector<std::uint8_t> RoundTrip(const std::vector<std::uint8_t>& input)
{
    std::vector<std::uint8_t> packed, unpacked;
    CompressBuffer(input.data(), input.size(), packed);
    UncompressBuffer(packed.data(), packed.size(), unpacked);
    return unpacked;
}

// Gives 0 when unpacking succeeds, so damaged input that goes unnoticed shows up as 0 against the
// expected code.
EngineCode UncompressCode(const std::vector<std::uint8_t>& input)
{
    std::vector<std::uint8_t> out;
    try {
        UncompressBuffer(input.data(), input.size(), out);
    } catch (const EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

}  // namespace

TEST(Compression, RoundTrips)
{
    std::vector<std::uint8_t> text;
    for (int i = 0; i < 20000; ++i) text.push_back(static_cast<std::uint8_t>("the cat and the hat "[i % 20]));
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {}, {42}, text, RandomBytes(1, 1), RandomBytes(255, 2), RandomBytes(256, 3), RandomBytes(70000, 4),
    };
    for (const auto& input : inputs) EXPECT_EQ(RoundTrip(input), input) << input.size();
}

TEST(Compression, EmptyInputGivesAValidStream)
{
    std::vector<std::uint8_t> packed;
    CompressBuffer(nullptr, 0, packed);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0] & 0x0F, 8);  // deflate method of a zlib header
    // One spare byte gives zlib a real output pointer. checkLength goes in as the room available
    // and comes back as the number of bytes written, here 0.
    std::vector<std::uint8_t> check(1);
    uLongf checkLength = 1;
    EXPECT_EQ(uncompress(check.data(), &checkLength, packed.data(), packed.size()), Z_OK);
    EXPECT_EQ(checkLength, 0u);
}

TEST(Compression, IncompressibleDataGrowsTheBuffer)
{
    // Random data does not shrink: the first estimate may fall short and must grow.
    const auto input = RandomBytes(300000, 9);
    std::vector<std::uint8_t> packed;
    ZlibCompressBuffer(input.data(), input.size(), 9, packed);
    EXPECT_GT(packed.size(), input.size());
    std::vector<std::uint8_t> out;
    ZlibDecompressBuffer(packed.data(), packed.size(), out);
    EXPECT_EQ(out, input);
}

TEST(Compression, HighlyCompressibleDataGrowsTheOutput)
{
    const std::vector<std::uint8_t> zeros(5'000'000, 0);
    EXPECT_EQ(RoundTrip(zeros), zeros);
}

TEST(Compression, DamagedInputRaises15002)
{
    std::vector<std::uint8_t> packed;
    const auto input = RandomBytes(5000, 5);
    CompressBuffer(input.data(), input.size(), packed);

    std::vector<std::uint8_t> flipped = packed;
    flipped[flipped.size() / 2] ^= 0x55;
    std::vector<std::uint8_t> badChecksum = packed;
    badChecksum.back() ^= 1;
    // The stream without its last byte and the one with an altered last byte keep their deflate
    // data whole; only the Adler-32 trailer of the zlib format gives them away.
    const std::vector<std::vector<std::uint8_t>> damaged = {
        {},
        {0x78},
        {0x78, 0x9C},
        std::vector<std::uint8_t>(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2)),
        std::vector<std::uint8_t>(packed.begin(), packed.end() - 1),
        flipped,
        badChecksum,
        RandomBytes(100, 6),
    };
    for (const auto& d : damaged) EXPECT_EQ(UncompressCode(d), VELLUM_UNCOMPRESS) << d.size();
}

TEST(Compression, OutputIsCapped)
{
    // A small stream that unpacks to one byte beyond the cap, made chunk by chunk.
    const std::vector<std::uint8_t> chunk(1 << 20, 0);
    std::vector<std::uint8_t> packed(8 << 20);
    z_stream s{};
    ASSERT_EQ(deflateInit(&s, 1), Z_OK);
    s.next_out = packed.data();
    s.avail_out = static_cast<uInt>(packed.size());
    // left is already 0 when the last chunk is handed over, so Z_FINISH goes with exactly that
    // chunk, however short it is.
    for (std::size_t left = MaxUncompressedSize + 1; left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        left -= n;
        s.next_in = const_cast<Bytef*>(chunk.data());
        s.avail_in = static_cast<uInt>(n);
        const int rc = deflate(&s, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        ASSERT_TRUE(rc == Z_OK || rc == Z_STREAM_END);
        // Room left after the call means that deflate took in the whole chunk. With a full buffer,
        // input could stay behind and the stream would fall short of the cap.
        ASSERT_GT(s.avail_out, 0u);
    }
    packed.resize(s.total_out);
    deflateEnd(&s);
    EXPECT_EQ(UncompressCode(packed), VELLUM_UNCOMPRESS);
}

TEST(Compression, ZlibErrorsCarryTheirPrefix)
{
    std::vector<std::uint8_t> out;
    try {
        ZlibDecompressBuffer("xyz", 3, out);
        FAIL();
    } catch (const EZlibError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Decompression error: ", 0), 0u) << e.what();
    }
    try {
        // 42 lies outside zlib's compression levels, which end at 9, so this must fail whatever
        // the data.
        ZlibCompressBuffer("xyz", 3, 42, out);
        FAIL();
    } catch (const EZlibError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Compression error: ", 0), 0u) << e.what();
    }
}

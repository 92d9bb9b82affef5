// Records bitmaps over the largest table, LIKE over many texts, whole-buffer compression.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/storage/base/Compression.h"
#include "engine/storage/values/PatternMatch.h"
#include "engine/storage/base/RecordsBitmap.h"

using namespace vellum;

namespace {

// Sizes the shared bitmaps, bounds the skips and is the item count per iteration, so the three
// bitmap benchmarks report a rate in records. Their bitmaps are filled on first request and
// reused; the LIKE and compression benchmarks work on input from fixed seeds, built outside their
// timed loops.
constexpr std::int32_t kRecords = 200'000'000;

// One bitmap per density, kept across runs: filling 200,000,000 records is slow.
TRecordsBitmap& Bitmap(int permille)
{
    // A record count of 0 marks a bitmap not filled yet. The density matters only on that first
    // call: 1 fills sparse and 999 fills dense, and a later request for 2 would get the bitmap
    // filled for 1.
    static TRecordsBitmap sparse, dense;
    TRecordsBitmap& b = permille < 500 ? sparse : dense;
    if (b.RecordCount() == 0) {
        b.SetSize(kRecords);
        b.ClearAll();
        std::mt19937 rng(permille);
        if (permille < 500) {
            // Dividing first keeps the product within 32 bits. Permille 1 gives 200,000 draws;
            // repeated draws hit the same bit, so fewer may end up set. The + 1 turns
            // 0..199,999,999 into record numbers 1..200,000,000.
            for (std::int32_t i = 0; i < kRecords / 1000 * permille; ++i)
                b.SetBit(static_cast<std::int32_t>(rng() % kRecords) + 1);
        } else {
            b.SetAll();
            for (std::int32_t i = 0; i < kRecords / 1000 * (1000 - permille); ++i)
                b.ClearBit(static_cast<std::int32_t>(rng() % kRecords) + 1);
        }
    }
    return b;
}

void BM_BitmapCountSet(benchmark::State& state)
{
    const TRecordsBitmap& b = Bitmap(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(b.CountSet());
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapCountSet)->Arg(1)->Arg(999)->Unit(benchmark::kMillisecond);

// Walks from the first record to the last set one in a single skip.
void BM_BitmapSkipForward(benchmark::State& state)
{
    const TRecordsBitmap& b = Bitmap(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::int32_t position = 0, sequence = 0;
        // Neither bitmap has 200,000,000 bits set, so the count asked for cannot end the walk
        // early.
        benchmark::DoNotOptimize(b.SkipForward(position, kRecords, sequence));
        benchmark::DoNotOptimize(position);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapSkipForward)->Arg(1)->Arg(999)->Unit(benchmark::kMillisecond);

void BM_BitmapSkipBackward(benchmark::State& state)
{
    const TRecordsBitmap& b = Bitmap(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // One past the last record, the mirror of position 0 in the forward walk.
        std::int32_t position = kRecords + 1, sequence = 0;
        benchmark::DoNotOptimize(b.SkipBackward(position, kRecords, sequence));
        benchmark::DoNotOptimize(position);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_BitmapSkipBackward)->Arg(1)->Arg(999)->Unit(benchmark::kMillisecond);

std::vector<std::string> Texts()
{
    std::vector<std::string> texts;
    texts.reserve(1'000'000);
    std::mt19937 rng(42);
    const char* words[] = {"SMITH", "JONES", "INSURANCE", "AGENCY", "MUTUAL", "AUTO", "HOME", "LIFE"};
    for (int i = 0; i < 1'000'000; ++i) {
        std::string t;
        for (int w = 0; w < 3; ++w) t += std::string(words[rng() % 8]) + " ";
        texts.push_back(t + std::to_string(rng() % 100000));
    }
    return texts;
}

void BM_Like(benchmark::State& state, const char* pattern)
{
    // Static, because the library may call this function several times per pattern; the million
    // texts are built once, before timing starts.
    static const std::vector<std::string> texts = Texts();
    for (auto _ : state) {
        int matches = 0;
        for (const std::string& t : texts) matches += MatchLikePattern(0, 0, t, pattern);
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK_CAPTURE(BM_Like, prefix, "SMITH%")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Like, contains, "%MUTUAL%AUTO%")->Unit(benchmark::kMillisecond);
// Read as SQL LIKE, this needs an A and an E one character apart, which only AGENCY supplies, and
// a 1 as the last character but one: "AGENCY HOME LIFE 4711" matches.
BENCHMARK_CAPTURE(BM_Like, underscore, "%A_E%1_")->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> OneMegabyte()
{
    // Text-like data: words from a small vocabulary with random numbers.
    std::vector<std::uint8_t> data;
    data.reserve(1 << 20);
    std::mt19937 rng(7);
    const char* words[] = {"policy ", "insured ", "premium ", "carrier ", "ACORD ", "form ", "date ", "agent "};
    while (data.size() < (1u << 20)) {
        const std::string w = std::string(words[rng() % 8]) + std::to_string(rng() % 1000) + " ";
        data.insert(data.end(), w.begin(), w.end());
    }
    // The last word can run past the mark, so the buffer is cut to exactly 1,048,576 bytes.
    data.resize(1 << 20);
    return data;
}

void BM_CompressBuffer(benchmark::State& state)
{
    const std::vector<std::uint8_t> input = OneMegabyte();
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        CompressBuffer(input.data(), input.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
    state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(input.size());
}
BENCHMARK(BM_CompressBuffer)->Unit(benchmark::kMillisecond);

void BM_UncompressBuffer(benchmark::State& state)
{
    const std::vector<std::uint8_t> input = OneMegabyte();
    std::vector<std::uint8_t> packed, out;
    CompressBuffer(input.data(), input.size(), packed);
    for (auto _ : state) {
        UncompressBuffer(packed.data(), packed.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the unpacked size, as the compression benchmark does, so the two rates compare
    // directly.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_UncompressBuffer)->Unit(benchmark::kMillisecond);

}  // namespace

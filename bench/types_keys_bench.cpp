// Key encoding and comparison, value conversion and the text readers.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/values/Collation.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/KeyEncoding.h"
#include "engine/storage/values/ValueConversion.h"
#include "engine/storage/values/ValueText.h"

using namespace vellum;

namespace {

// The arrays below hold Pairs * 2 entries. An index that steps by two therefore still has a
// partner at i + 1; an odd length would read past the end.
constexpr int Pairs = 1024;

// Joins a random stem with one small and one capital letter. Several stems differ only in case or
// spelling, so comparisons often have to go past the first letter. The longest result is
// "zimmermann" plus two letters, 12 bytes.
std::vector<std::string> Words(std::mt19937_64& random, int count)
{
    static const char* stems[] = {"Anderson", "anders", "M\xFCller", "Mueller", "Schmidt", "schmitt", "Zimmer", "zimmermann"};
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) {
        // The modulus has to match the number of stems above.
        std::string w = stems[random() % 8];
        w += static_cast<char>('a' + random() % 26);
        w += static_cast<char>('A' + random() % 26);
        words.push_back(w);
    }
    return words;
}

// Encode two key parts and compare them, per pair.
void EncodeCompare(benchmark::State& state, FieldType type, int size, bool insensitive)
{
    // A fixed seed gives each run, and each variant that shares this function, the same sequence
    // of inputs.
    std::mt19937_64 random(1);
    std::vector<std::vector<std::uint8_t>> values(Pairs * 2, std::vector<std::uint8_t>(static_cast<std::size_t>(size), 0));
    const auto words = Words(random, Pairs * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // At most size - 1 bytes are copied into a zeroed buffer, so the text stays terminated.
        // With size 21 a 12-byte word leaves 9 zero bytes. Other types are filled with raw random
        // bytes instead.
        if (type == fldString)
            std::memcpy(values[i].data(), words[i].data(), std::min<std::size_t>(words[i].size(), static_cast<std::size_t>(size - 1)));
        else
            for (auto& b : values[i]) b = static_cast<std::uint8_t>(random());
    }
    // One byte more than the field's key size, for the leading byte that is set to 1 before each
    // encoding.
    const std::size_t keySize = 1 + static_cast<std::size_t>(FieldKeySize(type, size));
    std::vector<std::uint8_t> ka(keySize), kb(keySize);
    std::size_t i = 0;
    for (auto _ : state) {
        // Both keys start from the same zeros, so bytes the encoder leaves alone compare equal and
        // nothing remains from the previous pair. The clearing is part of the measured time.
        std::memset(ka.data(), 0, keySize);
        std::memset(kb.data(), 0, keySize);
        ka[0] = kb[0] = 1;
        EncodeFieldKey(type, size, values[i].data(), ka.data(), insensitive, false, 0, 0);
        EncodeFieldKey(type, size, values[i + 1].data(), kb.data(), insensitive, false, 0, 0);
        benchmark::DoNotOptimize(CompareBytes(ka.data(), kb.data(), keySize));
        // With 2048 values i runs 0, 2, up to 2046 and then wraps to 0.
        i = (i + 2) % values.size();
    }
    // One item is a whole pair: two encodings and one comparison.
    state.SetItemsProcessed(state.iterations());
}

void BM_KeyInteger(benchmark::State& state) { EncodeCompare(state, fldInteger, 4, false); }
void BM_KeyFloat(benchmark::State& state) { EncodeCompare(state, fldFloat, 8, false); }
void BM_KeyString(benchmark::State& state) { EncodeCompare(state, fldString, 21, false); }
// Same seed and size as BM_KeyString, so the difference between the two is the cost of the flag
// alone.
void BM_KeyStringIgnoreCase(benchmark::State& state) { EncodeCompare(state, fldString, 21, true); }

// Non-zero languages compare keys field by field with the collation.
void BM_CompareTextLanguage(benchmark::State& state)
{
    const auto language = static_cast<std::uint16_t>(state.range(0));
    const bool ignoreCase = state.range(1) != 0;
    std::mt19937_64 random(2);
    const auto words = Words(random, Pairs * 2);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CompareLocaleText(language, 0, words[i].c_str(), ignoreCase, 0, words[i + 1].c_str()));
        i = (i + 2) % words.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ConvertIntegerToString(benchmark::State& state)
{
    std::uint8_t buffer[ValueBufferSize];
    std::int32_t v = 0;
    for (auto _ : state) {
        // The source is stored afresh each turn, so no turn depends on what the previous
        // conversion left in the buffer.
        std::memcpy(buffer, &v, 4);
        benchmark::DoNotOptimize(ConvertFieldValue(fldInteger, 4, buffer, 0, 21, fldString));
        ++v;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ConvertStringToFloat(benchmark::State& state)
{
    std::uint8_t buffer[ValueBufferSize];
    for (auto _ : state) {
        // Nine characters and the written-out zero make the 10 bytes; without that zero, old
        // buffer content could run on behind the text.
        std::memcpy(buffer, "12345.678\0", 10);
        benchmark::DoNotOptimize(ConvertFieldValue(fldString, 21, buffer, 0, 8, fldFloat));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ConvertFloatToBcd(benchmark::State& state)
{
    std::uint8_t buffer[ValueBufferSize];
    double v = 1.25;
    for (auto _ : state) {
        std::memcpy(buffer, &v, 8);
        benchmark::DoNotOptimize(ConvertFieldValue(fldFloat, 8, buffer, 2, 34, fldBcd));
        // Steps of 0.5 from 1.25 give 1.75, 2.25 and so on, values a double holds exactly at this
        // size.
        v += 0.5;
    }
    state.SetItemsProcessed(state.iterations());
}

// Cycles through the texts and keeps only what the reader returns, which is its success result;
// the parsed value is dropped. The list must not be empty, because its size is the divisor of the
// index.
template <class Reader>
void ReadTexts(benchmark::State& state, const std::vector<std::string>& texts, Reader read)
{
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(texts[i]));
        i = (i + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadDate(benchmark::State& state)
{
    ReadTexts(state, {"2004-03-05", "1999-12-31", "0033-01-01", "2100-02-28"}, [](const std::string& s) {
        std::int32_t d;
        return TryStrToAnsiDate(s, d);
    });
}

void BM_ReadTime(benchmark::State& state)
{
    // Mixes a fraction, a 12-hour time, a time without seconds and the last millisecond of a day,
    // so the figure is an average over these forms.
    ReadTexts(state, {"13:05:07.5", "1:30 PM", "00:00", "23:59:59.999"}, [](const std::string& s) {
        std::int32_t t;
        return TryStrToAnsiTime(s, t);
    });
}

void BM_ReadTimestamp(benchmark::State& state)
{
    ReadTexts(state, {"2004-03-05 13:05:07.5", "1999-12-31 23:59", "2004-03-05"}, [](const std::string& s) {
        double t;
        return TryStrToAnsiDateTime(s, t);
    });
}

void BM_ReadFloat(benchmark::State& state)
{
    ReadTexts(state, {"1.5", "1E20", "-123456.789", "1.5E-7"}, [](const std::string& s) {
        double v;
        return TryStrToAnsiFloat(s, v);
    });
}

void BM_ReadCurrency(benchmark::State& state)
{
    ReadTexts(state, {"1.5", "-123456.7891", "0.00005", "922337203685477"}, [](const std::string& s) {
        Currency v;
        return TryStrToAnsiCurrency(s, v);
    });
}

void BM_WriteFloat(benchmark::State& state)
{
    double v = 1.0 / 3.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(AnsiFloatToStr(v));
        // The small factor changes the digits each turn, so the same number is not formatted over
        // and over.
        v *= 1.0001;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_KeyInteger);
BENCHMARK(BM_KeyFloat);
BENCHMARK(BM_KeyString);
BENCHMARK(BM_KeyStringIgnoreCase);
// Each pair is the language and the ignore-case flag, read back as range(0) and range(1).
BENCHMARK(BM_CompareTextLanguage)->Args({0, 0})->Args({0, 1})->Args({0x0409, 0})->Args({0x0409, 1})->Args({0x0407, 0});
BENCHMARK(BM_ConvertIntegerToString);
BENCHMARK(BM_ConvertStringToFloat);
BENCHMARK(BM_ConvertFloatToBcd);
BENCHMARK(BM_ReadDate);
BENCHMARK(BM_ReadTime);
BENCHMARK(BM_ReadTimestamp);
BENCHMARK(BM_ReadFloat);
BENCHMARK(BM_ReadCurrency);
BENCHMARK(BM_WriteFloat);

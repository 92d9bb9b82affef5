// A filter of five comparisons evaluated over 1,000,000 records held in memory.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/expr/EvaluationServices.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionChecker.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionValues.h"
#include "platform/db/values/Bcd.h"
#include "engine/storage/values/FieldTypes.h"

using namespace vellum;

namespace {

// Parses and checks one filter text a single time, then times the evaluation of the resulting tree
// against generated 88-byte records. The field table describes the record layout. While the
// expression is checked, Resolve copies type, size and scale from it into the column tokens, and
// during evaluation ColumnValue uses the field number stored then to find the bytes. MakeRecords
// writes with literal offsets, so these and the table must change together.
struct Field {
    const char* name;
    std::uint8_t type;
    std::int32_t size;
    std::uint8_t scale;
    std::size_t offset;
};

const Field kFields[] = {
    {"Name", fldString, 31, 0, 0},      {"Total", fldInteger, 4, 0, 32},  {"Amount", fldBcd, 34, 2, 36},
    {"DateField", fldDate, 4, 0, 72},   {"FloatField", fldFloat, 8, 0, 80},
};
// Amount ends at byte 70 and DateField starts at 72, so gaps are part of the layout. FloatField
// takes bytes 80 to 87, which gives 88.
constexpr std::size_t kRecordSize = 88;
constexpr std::size_t kRecordCount = 1000000;

class MemoryTable : public TEvaluationServices {
public:
    static bool Resolve(TEvaluationServices*, TExpToken* column)
    {
        for (std::uint16_t i = 0; i < std::size(kFields); ++i)
            if (SameTextNoCase(kFields[i].name, column->Name.View())) {
                // Field numbers count from 1, so Total, at index 1, becomes 2. ColumnValue
                // subtracts the 1 again.
                column->FieldNo = static_cast<std::uint16_t>(i + 1);
                column->DataType = kFields[i].type;
                column->DataSize = kFields[i].size;
                column->Scale = kFields[i].scale;
                return true;
            }
        return false;
    }

    static void ColumnValue(TEvaluationServices*, const std::uint8_t* record, TExpToken* column)
    {
        const Field& f = kFields[column->FieldNo - 1];
        const std::uint8_t* p = record + f.offset;
        if (f.type == fldString) {
            // The length is bounded by the field size, as a full field need not hold a zero byte.
            // The value size includes the terminator: "B123" gives n = 4 and size 5.
            const std::size_t n = strnlen(reinterpret_cast<const char*>(p), static_cast<std::size_t>(f.size));
            SetValueSize(column, static_cast<std::int32_t>(n + 1));
            std::memcpy(column->Value(), p, n);
            column->Value()[n] = 0;
        } else {
            std::memcpy(column->Value(), p, static_cast<std::size_t>(f.size));
        }
        column->IsNull = 0;
    }
};

std::vector<std::uint8_t> MakeRecords()
{
    std::vector<std::uint8_t> data(kRecordCount * kRecordSize);
    // The fixed seed gives repeated runs of one build the same records, so their matched counts
    // can be compared.
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < kRecordCount; ++i) {
        std::uint8_t* r = data.data() + i * kRecordSize;
        std::snprintf(reinterpret_cast<char*>(r), 31, "%c%u", static_cast<char>('A' + rng() % 26),
                      static_cast<unsigned>(rng() % 100000));
        std::int32_t total = static_cast<std::int32_t>(rng() % 1000);
        std::memcpy(r + 32, &total, 4);
        StoreBcd(CurrencyToBcd(2, static_cast<Currency>(rng() % 10000000)), r + 36);
        std::int32_t day = 730000 + static_cast<std::int32_t>(rng() % 10000);
        std::memcpy(r + 72, &day, 4);
        // Tenths from 0.0 to 9.9. A draw of 35 gives exactly 3.5, the value that the last
        // comparison rejects.
        double f = static_cast<double>(rng() % 100) / 10.0;
        std::memcpy(r + 80, &f, 8);
    }
    return data;
}

void BM_FilterFiveComparisons(benchmark::State& state)
{
    InitializeExpressionGlobals();
    // Static, because the benchmark library may call this function several times while it settles
    // the iteration count.
    static const std::vector<std::uint8_t> records = MakeRecords();
    MemoryTable table;
    TExpressionParser parser;
    parser.ErrorCode = VELLUM_INVALIDFILTER;
    parser.ContextName = "filter expression";
    parser.SetText("Total > 100 AND Amount < 900.00 AND Name >= 'C' AND DateField > '2000-06-01' AND FloatField <> 3.5");
    parser.NextToken();
    TExpToken* tree = parser.ParseExpression(pfPredicates);
    // Must run before the first evaluation: ColumnValue indexes the field table with the FieldNo
    // that Resolve sets here.
    CheckExpression(VELLUM_INVALIDFILTER, "", "bench", true, true, &MemoryTable::Resolve, &table, nullptr, tree,
                    "filter expression");
    std::int64_t matched = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter shows the matches of one pass and not their sum.
        matched = 0;
        for (std::size_t i = 0; i < kRecordCount; ++i) {
            TExpToken* v = EvaluateExpression(tree, records.data() + i * kRecordSize, &table, 0, 0,
                                              &MemoryTable::ColumnValue);
            matched += BooleanValue(v) != 0;
            // Each evaluation hands back a token that is released here, while the tree itself
            // stays for the next record.
            ReleaseExpToken(v);
        }
        benchmark::DoNotOptimize(matched);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecordCount));
    state.counters["matched"] = static_cast<double>(matched);
    FreeExpTokenTree(tree);
}
BENCHMARK(BM_FilterFiveComparisons)->Unit(benchmark::kMillisecond);

}  // namespace

// Filtered counts: the time to activate a filter and count what it lets through, answered
// through the indexes and (the same condition inside IF, which no index answers) record by
// record. Conditions: an indexed equality, indexed ranges of 1%, 50% and 90% of the records,
// an AND of an indexed and a non-indexed condition, and a non-indexed condition.
//   VELLUM_FILTER_BENCH_RECORDS   records of the table (default 1,000,000)

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;

std::int32_t RecordsWanted()
{
    const char* text = std::getenv("VELLUM_FILTER_BENCH_RECORDS");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? static_cast<std::int32_t>(n) : 1000000;
}

// POLICY: ID, Name, Number (indexed, 0..9999), Code (not indexed, "C0".."C9").
class TBenchTable {
public:
    TBenchTable() : records_(RecordsWanted())
    {
        fields_ = PolicyFields(20);
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{1}}, true);
        env_.CreateTable("POLICY", fields_, &primary, {MakeIndex(fields_, "ByNumber", {{3}}, false)});
        cursor_ = env_.OpenCursor("POLICY", true);
        std::vector<std::uint8_t> buffer(cursor_->GetRecordBufferSize(), 0);
        for (std::int32_t n = 0; n < records_; ++n) {
            TRecordImage image(fields_, cursor_->GetTable()->GetRecordSize());
            image.SetString(2, "Name" + std::to_string(n))
                .SetInteger(3, static_cast<std::int32_t>((n * 7919LL) % 10000))
                .SetString(4, "C" + std::to_string(n % 10));
            std::memcpy(buffer.data(), image.Data(), cursor_->GetTable()->GetRecordSize());
            cursor_->AppendRecord(buffer.data(), false);
        }
        cursor_->SetToBegin();
    }
    TDataCursor& Cursor() { return *cursor_; }

private:
    TCursorEnv env_;
    std::int32_t records_;
    std::vector<TFieldDescriptor> fields_;
    std::unique_ptr<TDataCursor> cursor_;
};

TBenchTable& Table()
{
    static TBenchTable table;
    return table;
}

const char* const Conditions[] = {
    "Number = 4711",
    "Number < 100",
    "Number < 5000",
    "Number < 9000",
    "Number < 100 AND Code = 'C3'",
    "Code = 'C3'",
};

void FilteredCount(benchmark::State& state)
{
    TDataCursor& cursor = Table().Cursor();
    const std::string condition = Conditions[state.range(0)];
    const bool indexes = state.range(1) != 0;
    const std::string text = indexes ? condition : "IF(" + condition + ", TRUE, FALSE)";
    state.SetLabel(condition + (indexes ? " (indexes)" : " (scan)"));
    std::int64_t count = 0;
    for (auto _ : state) {
        TFilter* filter = cursor.AddFilter(nullptr, text.c_str(), false, false, true, true, false, nullptr, true,
                                           nullptr);
        cursor.ActivateFilter(filter);
        count = cursor.GetRecordCount();
        cursor.DropFilter(filter);
    }
    state.counters["records"] = static_cast<double>(count);
}

BENCHMARK(FilteredCount)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

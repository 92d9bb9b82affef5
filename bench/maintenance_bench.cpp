// Optimize and index builds over a table of n records with two secondary indexes (a string
// and an integer): records per second of OptimizeTable (copy in index order and swap) and of
// AddSecondaryIndex (keys of every record in key-ordered batches).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;

// The policy table with n records, exclusive on a fresh folder.
struct TBenchTable {
    TCursorEnv Env;
    std::vector<TFieldDescriptor> Fields = PolicyFields();

    // Fills the table before any timing starts, since both benchmarks construct it ahead of their
    // measured loop.
    explicit TBenchTable(std::int64_t records)
    {
        const TIndexDescriptor primary = MakeIndex(Fields, "", {{3}}, true);
        Env.CreateTable("POLICY", Fields, &primary,
                        {MakeIndex(Fields, "ByName", {{2}}, false), MakeIndex(Fields, "ByCode", {{4}, {3}}, false)});
        auto cursor = Env.OpenCursor("POLICY", true);
        cursor->SelectIndex(RecordNumberOrder);
        std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize(), 0);
        for (std::int64_t i = 0; i < records; ++i) {
            // Scatters the keys without repeats: 1000003 is prime, so k repeats only from i =
            // 1000003 on, which would collide in the primary index on field 3. For example, i =
            // 126 gives 997794 and i = 127 wraps to 5710. The product is computed in 64 bits.
            const auto k = static_cast<std::int32_t>((i * 7919) % 1000003);
            TRecordImage image(Fields, cursor->GetTable()->GetRecordSize());
            // Field 4 takes only 97 different values, so ByCode has many equal codes and relies on
            // field 3 as its second key part.
            image.SetString(2, "Name " + std::to_string(k)).SetInteger(3, k).SetString(4, "C" + std::to_string(k % 97));
            std::memcpy(buffer.data(), image.Data(), cursor->GetTable()->GetRecordSize());
            cursor->AppendRecord(buffer.data(), false);
        }
    }
    std::unique_ptr<TDataCursor> Maintenance()
    {
        auto cursor = std::make_unique<TDataCursor>(Env.Directory);
        cursor->SetTableName("POLICY");
        cursor->SetExclusive(true);
        return cursor;
    }
};

void BM_OptimizeTable(benchmark::State& state)
{
    TBenchTable table(state.range(0));
    // Each pass uses a new cursor, so its construction and destruction are timed too. The table is
    // kept between passes, so later ones start from an already optimized table.
    for (auto _ : state) table.Maintenance()->OptimizeTable(ShortString("ByName"), true, false);
    // Total records over all passes, divided by the measured processor time, the library's
    // default: 5 passes of 10000 in 2 s give 25000.
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.range(0) * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OptimizeTable)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_AddSecondaryIndex(benchmark::State& state)
{
    TBenchTable table(state.range(0));
    auto cursor = table.Env.OpenCursor("POLICY", true);
    for (auto _ : state) {
        TIndexDescriptor d;
        d.Name = "ByNumber";
        d.FieldNumbers[0] = 3;
        d.FieldNumbers[1] = 2;
        cursor->AddSecondaryIndex(d, false);
        state.PauseTiming();
        // The next pass adds the same index name again, so the index must go first, outside the
        // measured time.
        cursor->DeleteIndex(ShortString("ByNumber"), true);
        state.ResumeTiming();
    }
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.range(0) * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddSecondaryIndex)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

// Cursor navigation over a table of 1,000,000 records: next and prior through the primary
// index, a secondary index and physical order, with the default caches (16 KB of index and
// data cache) and large ones (64 MB); FindKey point lookups; SetRange plus the count of a
// 1,000-key range. Counters: records (or lookups, ranges) per second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;

// Measures cursor speed on one table that BenchTable builds once and then reopens for each
// benchmark in a new session with the requested cache sizes. The build does by hand what an append
// involves: it allocates a record, fills it, inserts its key into each index and raises the record
// count. Number takes each value from 1 to kRecords exactly once, and the benchmarks rely on this:
// walks must see every record, lookups must hit, and a range of 1,000 numbers must count 1,000.
constexpr std::int32_t kRecords = 1000000;

// POLICY: Number (unique primary, inserted in random order), Name (secondary, 16 random
// letters), built once for the whole run.
class BenchTable {
public:
    static BenchTable& Get()
    {
        static BenchTable table;
        return table;
    }

    // A cursor of a session with the given cache sizes.
    std::unique_ptr<TDataCursor> Open(bool largeCaches)
    {
        cursor_.reset();
        session_ = std::make_unique<TDataSession>();
        if (largeCaches) {
            // The cache sizes are set before the directory and table are opened under the session.
            session_->DataCacheBytes = 64u << 20;
            // 1,048,576 records, just above the table's 1,000,000, so this limit alone does not
            // keep the table from fitting.
            session_->DataCacheRecordLimit = 1u << 20;
            session_->IndexCacheBytes = 64u << 20;
        }
        TDataDirectory* directory = session_->OpenDataDirectory("Bench", folder_.Dir());
        auto cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("POLICY");
        cursor->Open();
        return cursor;
    }

    const std::vector<TFieldDescriptor>& Fields() const { return fields_; }

private:
    BenchTable()
    {
        fields_ = PolicyFields(16);
        session_ = std::make_unique<TDataSession>();
        session_->DataCacheBytes = 64u << 20;
        session_->DataCacheRecordLimit = 1u << 20;
        session_->IndexCacheBytes = 64u << 20;
        TDataDirectory* directory = session_->OpenDataDirectory("Bench", folder_.Dir());
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        // Field 3 is the unique primary key and field 2 the secondary one; the key building below
        // and the benchmarks' search images depend on these numbers.
        indexes[PrimaryIndexSlot] = MakeIndex(fields_, "", {{3}}, true);
        indexes[1] = MakeIndex(fields_, "ByName", {{2}}, false);
        directory->CreateTable("POLICY", false, false, 0, 0, fields_.data(), static_cast<std::uint16_t>(fields_.size()),
                               0, ShortString("Bench"), ShortString(), false, 1, 0, indexes.data(), 1);
        TDataTable* created = directory->FindTable("POLICY", false);
        created->FlushBuffers(false, true, true, false, false);
        directory->CloseTable(created, false, false, false);

        TDataCursor cursor(directory);
        cursor.SetTableName("POLICY");
        cursor.SetExclusive(true);
        cursor.Open();
        TDataTable& table = *cursor.GetTable();
        std::vector<std::int32_t> numbers(kRecords);
        // A shuffled run of 1 to 1,000,000 gives random insertion order without duplicates, which
        // the unique index needs. The fixed seed makes the same table in every run.
        std::iota(numbers.begin(), numbers.end(), 1);
        std::mt19937 random(42);
        std::shuffle(numbers.begin(), numbers.end(), random);
        std::uint8_t key[KeyBufferSize];
        for (std::int32_t i = 0; i < kRecords; ++i) {
            TRecordImage image(fields_, table.GetRecordSize());
            std::string name;
            // Fifteen letters from A to Z, drawn from the same generator as the shuffle.
            for (int c = 0; c < 15; ++c) name += static_cast<char>('A' + random() % 26);
            image.SetString(2, name).SetInteger(3, numbers[static_cast<std::size_t>(i)]).SetString(4, "B");
            TRecord* record = nullptr;
            // AllocRecord is called again until it reports success; record is not used before
            // that.
            while (!cursor.AllocRecord(record)) {
            }
            record->AssignFields(image.Data());
            record->SetAutoIncValue(table.NextAutoIncValue());
            record->SetRecordState(RecordActive);
            const std::int32_t n = static_cast<std::int32_t>(record->GetRecordNumber());
            // The number and the bytes are copied while the record is pinned, because after
            // UnpinRecord the cache may use its place for another record.
            std::vector<std::uint8_t> buffer(record->GetBuffer(), record->GetBuffer() + table.GetRecordSize());
            cursor.UnpinRecord(record);
            // Keys are inserted directly, so each of the three indexes needs its own entry for the
            // record; leaving one out would make it disagree with the data. BuildIndexKey works
            // for the index selected just before it.
            for (int slot : {0, 1, SysDeletedSlot}) {
                cursor.SetCurrentIndex(static_cast<std::uint8_t>(slot));
                cursor.BuildIndexKey(buffer.data(), key);
                cursor.InsertKey(key, n);
            }
            cursor.SetCurrentIndex(0);
            // The count is raised by hand for the same reason as the keys.
            table.IncRecordCount();
            // Runs at i = 0, 50000, 100000 and so on, 20 times in all, so changes are written out
            // during the build and not only at its end.
            if (i % 50000 == 0) table.FlushBuffers(false, false, false, false, false);
        }
        table.MarkHeadersChanged(true, true, false);
        cursor.Close(false);
    }

    // Destruction runs from the last member up, so the session goes before the folder its files
    // are in, and the engine globals go last.
    testsupport::EngineGlobalsScope globals_;
    testsupport::TempFolder folder_;
    std::vector<TFieldDescriptor> fields_;
    std::unique_ptr<TDataSession> session_;
    std::unique_ptr<TDataCursor> cursor_;
};

// Arguments: order (0 primary, 1 secondary, 2 physical), direction (1 next, 0 prior),
// caches (0 default, 1 large).
void BM_Walk(benchmark::State& state)
{
    auto cursor = BenchTable::Get().Open(state.range(2) != 0);
    const std::uint8_t slots[] = {0, 1, RecordNumberOrder};
    cursor->SelectIndex(slots[state.range(0)]);
    const bool forward = state.range(1) != 0;
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    std::int64_t records = 0;
    for (auto _ : state) {
        if (forward) {
            cursor->SetToBegin();
            while (cursor->GetNextRecord(buffer.data()) == 0) ++records;
        } else {
            cursor->SetToEnd();
            while (cursor->GetPriorRecord(buffer.data()) == 0) ++records;
        }
    }
    // Each walk stops at the first nonzero result, whether that is the end or an error, so the
    // total is compared: two iterations must give 2,000,000.
    if (records != kRecords * static_cast<std::int64_t>(state.iterations())) state.SkipWithError("records missing");
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
// Three orders, two directions and two cache settings make 12 runs. Iterations is fixed at 2
// because one iteration is already a walk over the whole table.
BENCHMARK(BM_Walk)
    ->ArgsProduct({{0, 1, 2}, {1, 0}, {0, 1}})
    ->ArgNames({"order", "next", "large"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void BM_FindKey(benchmark::State& state)
{
    auto cursor = BenchTable::Get().Open(state.range(0) != 0);
    TRecordImage search(BenchTable::Get().Fields(), cursor->GetTable()->GetRecordSize());
    std::mt19937 random(7);
    std::int64_t found = 0;
    for (auto _ : state) {
        // The remainder runs from 0 to 999,999 and the added 1 shifts it to the stored numbers, so
        // each search has a match and a miss is an error.
        search.SetInteger(3, static_cast<std::int32_t>(random() % kRecords) + 1);
        found += cursor->FindKey(false, search.Data(), nullptr, 0, false, 0) ? 1 : 0;
    }
    if (found != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("key not found");
    state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindKey)->Arg(0)->Arg(1)->ArgName("large");

void BM_RangeCount(benchmark::State& state)
{
    auto cursor = BenchTable::Get().Open(state.range(0) != 0);
    TRecordImage low(BenchTable::Get().Fields(), cursor->GetTable()->GetRecordSize());
    TRecordImage high(BenchTable::Get().Fields(), cursor->GetTable()->GetRecordSize());
    std::mt19937 random(11);
    for (auto _ : state) {
        // Start lies between 1 and 999,000, so the upper bound is at most 999,999 and the range
        // stays inside the table. A start of 5 covers 5 to 1004, which is 1,000 numbers.
        const std::int32_t start = static_cast<std::int32_t>(random() % (kRecords - 1000)) + 1;
        low.SetInteger(3, start);
        high.SetInteger(3, start + 999);
        cursor->SetRange(false, low.Data(), 1, high.Data(), 1);
        if (cursor->GetRecordCount() != 1000) state.SkipWithError("wrong count");
    }
    state.counters["ranges/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RangeCount)->Arg(0)->Arg(1)->ArgName("large");

}  // namespace

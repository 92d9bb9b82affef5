// Record cache of the data file: a sequential scan in physical order, random fetches that
// hit or miss the cache, and appends, with the default cache sizes and with larger ones.

#include <benchmark/benchmark.h>

#include <random>

#include "tests/engine/storage/tables/DataFileTestSupport.h"

using namespace vellum;
using namespace vellum::test;

namespace {

// Measures the data file's record cache by counting how often fetches reach the file's Read. The
// read benchmarks share one table made by Data and open it through their own TBenchTable, which
// takes its cache sizes from the benchmark arguments. Fetch gets, touches and unpins one record,
// so no pins pile up. BM_Append makes a new empty table for each iteration instead.
constexpr std::uint32_t TableRecords = 1000000;

// Counts every call that arrives through the virtual Read, whatever it is for, so reads other than
// those of records are included.
class TCountingDataFile : public TDataFile {
public:
    using TDataFile::TDataFile;
    std::int64_t Reads = 0;
    std::int32_t Read(void* buffer, std::int32_t count, bool allowShort) override
    {
        ++Reads;
        return TDataFile::Read(buffer, count, allowShort);
    }
};

struct TBenchTable {
    // The file is built on the table and the cursor on the file, so this order lets them be
    // destroyed cursor first and table last.
    TTestTable Table;
    std::unique_ptr<TCountingDataFile> File;
    std::unique_ptr<TTestCursor> Cursor;

    TBenchTable(const std::string& path, const benchmark::State& state)
    {
        // The cache sizes are put in the table before the file is created and opened on it.
        Table.DataCacheBytes = static_cast<std::uint32_t>(state.range(0));
        Table.DataCacheRecordLimit = static_cast<std::uint32_t>(state.range(1));
        File = std::make_unique<TCountingDataFile>(&Table);
        Table.File = File.get();
        File->SetFileName(ShortString(path));
        File->Open();
        // Drops the reads made by Open, so the counters start with the benchmark's own work.
        File->Reads = 0;
        Cursor = std::make_unique<TTestCursor>(*File);
    }
};

// The engine globals and one table of a million customer records, made once.
struct TBenchData {
    // Path is initialized from Folder, and the constructor body needs all three members, so the
    // order of declaration matters.
    TEngineGlobalsScope Globals;
    TTempFolder Folder;
    std::string Path = Folder.File("BENCH.DAT");
    TBenchData() { CreateTableFile(Path, CustomerFields(), TableRecords); }
};

TBenchData& Data()
{
    static TBenchData data;
    return data;
}

void Fetch(TBenchTable& t, std::uint32_t n, bool readAhead)
{
    TRecord* record = nullptr;
    // GetRecord is repeated until it succeeds; the record then stays pinned until UnpinRecord
    // below.
    while (!t.File->GetRecord(t.Cursor.get(), n, record, TReadDirection::Forward, false, readAhead)) {
    }
    // Forces one byte of the record to be really loaded, so the compiler cannot drop the access.
    benchmark::DoNotOptimize(record->GetBuffer()[41]);
    t.File->UnpinRecord(record);
}

void CacheSizes(benchmark::internal::Benchmark* b)
{
    // The first number is the cache size in bytes and the second the record limit: 16 KB with 8192
    // records, then 4 MB with 131072.
    b->Args({16384, 8192})->Args({4 << 20, 131072});
}

void BM_SequentialScan(benchmark::State& state)
{
    TBenchTable t(Data().Path, state);
    for (auto _ : state)
        for (std::uint32_t n = 1; n <= TableRecords; ++n) Fetch(t, n, true);
    state.SetItemsProcessed(state.iterations() * TableRecords);
    // A figure below 1 shows that one file read served several records.
    state.counters["reads_per_record"] =
        static_cast<double>(t.File->Reads) / (static_cast<double>(state.iterations()) * TableRecords);
}
BENCHMARK(BM_SequentialScan)->Apply(CacheSizes)->Unit(benchmark::kMillisecond);

void BM_RandomFetchHit(benchmark::State& state)
{
    TBenchTable t(Data().Path, state);
    auto cached = static_cast<std::uint32_t>(t.File->GetRecordCacheCapacity());
    // Loads records 1 up to the cache's capacity. Read-ahead is off so that only these records are
    // asked for, and the picks below stay within them.
    for (std::uint32_t n = 1; n <= cached; ++n) Fetch(t, n, false);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> pick(1, cached);
    // Reset after the warm-up, so the counter reported at the end is the total number of reads
    // made by fetches meant to hit.
    t.File->Reads = 0;
    for (auto _ : state) Fetch(t, pick(random), false);
    state.SetItemsProcessed(state.iterations());
    state.counters["reads"] = static_cast<double>(t.File->Reads);
}
BENCHMARK(BM_RandomFetchHit)->Apply(CacheSizes);

// Every miss also takes the cursor's read lock with change detection (one header read).
void BM_RandomFetchMiss(benchmark::State& state)
{
    TBenchTable t(Data().Path, state);
    std::mt19937 random(11);
    std::uniform_int_distribution<std::uint32_t> pick(1, TableRecords);
    for (auto _ : state) Fetch(t, pick(random), true);
    state.SetItemsProcessed(state.iterations());
    state.counters["reads_per_fetch"] = static_cast<double>(t.File->Reads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RandomFetchMiss)->Apply(CacheSizes);

void BM_Append(benchmark::State& state)
{
    constexpr std::uint32_t Batch = 100000;
    TBenchData& data = Data();
    std::vector<TFieldDescriptor> fields = CustomerFields();
    std::vector<std::uint8_t> image(45, 0);
    for (auto _ : state) {
        state.PauseTiming();
        std::string path = data.Folder.File("APPEND.DAT");
        // The same path is used each time and created with 0 records, so every iteration appends
        // to an empty table. This set-up is kept out of the timing.
        CreateTableFile(path, fields, 0);
        TBenchTable t(path, state);
        state.ResumeTiming();
        for (std::uint32_t n = 1; n <= Batch; ++n) {
            TRecord* record = nullptr;
            t.File->AllocRecord(t.Cursor.get(), record);
            image[40] = 1;
            // Keeps the low byte of n, so the value wraps: record 255 stores 255 and record 256
            // stores 0.
            image[41] = static_cast<std::uint8_t>(n);
            record->SetAutoIncValue(t.File->NextAutoIncValue());
            record->AssignFields(image.data());
            t.File->UnpinRecord(record);
        }
        // Cached records and the header are written inside the timed span, so the result covers
        // getting the batch to the file and not just filling the cache.
        t.File->FlushRecords();
        t.File->WriteHeader(false);
    }
    state.SetItemsProcessed(state.iterations() * Batch);
}
BENCHMARK(BM_Append)->Apply(CacheSizes)->Unit(benchmark::kMillisecond);

}  // namespace

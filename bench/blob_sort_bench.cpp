// Throughput of BLOB values (write, read, rewrite in place) and of the record sort on both
// paths, beside std::stable_sort of the same keys in memory.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/tables/BlobBuffer.h"
#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/KeyEncoding.h"
#include "engine/storage/tables/RecordSort.h"

using namespace vellum;

namespace {

// Plays the owner that the storage classes ask about their table: a local, exclusive, unencrypted
// table on disk, outside any transaction. The public fields are the knobs. RunSort raises the two
// data cache limits to choose the in-memory path, and Data must point to a live file before
// GetDataFile is called.
class BenchTable : public TTableServices {
public:
    ShortString GetTableName() const override { return "Bench"; }
    ShortString GetDatabaseName() const override { return "Bench"; }
    bool IsRemoteSession() const override { return false; }
    bool GetForceBufferFlush() const override { return false; }
    bool GetStrictChangeDetection() const override { return false; }
    std::uint8_t GetLockRetryCount() const override { return 15; }
    std::uint16_t GetLockWaitTime() const override { return 100; }
    std::uint32_t GetDataCacheBytes() const override { return DataCacheBytes; }
    std::uint32_t GetDataCacheRecordLimit() const override { return RecordLimit; }
    std::uint32_t GetIndexCacheBytes() const override { return 16384; }
    std::uint32_t GetBlobCacheBytes() const override { return 32768; }
    std::uint32_t GetBlobCacheBlockLimit() const override { return 8192; }
    ShortString GetPrivateDir() const override { return PrivateDir; }
    bool IsExclusive() const override { return true; }
    bool IsInMemory() const override { return false; }
    bool IsTemporary() const override { return false; }
    bool InTransaction() const override { return false; }
    bool HoldsTransactionLock() const override { return false; }
    bool IsModified() const override { return true; }
    void SetModified() override {}
    bool IsEncrypted() const override { return false; }
    bool UsesInternalPrimaryIndex() const override { return true; }
    void SetActiveRecordCount(std::int32_t) override {}
    TDataFile& GetDataFile() override { return *Data; }
    std::size_t ReadReplyItem(void*, std::size_t) override { return 0; }

    std::uint32_t DataCacheBytes = 16384;
    std::uint32_t RecordLimit = 8192;
    std::string PrivateDir;
    TDataFile* Data = nullptr;
};

// Holds the library's globals for the length of one benchmark. Declare it before the objects that
// use the engine, so that it is destroyed after them.
struct Engine {
    Engine() { InitializeLibraryGlobals(); }
    ~Engine() { FinalizeLibraryGlobals(); }
};

std::string BenchFolder()
{
    // The initializer runs once per process. It deletes what an earlier run left behind, so files
    // found in the folder later were made by this process. An empty TMPDIR counts as unset.
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string path = std::string(base && *base ? base : "/tmp") + "/vellum-bench-blob-sort";
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// Peak resident memory of the process so far, in MB.
double PeakMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The line gives the peak in kB, hence the division by 1024. The peak never falls during a
    // process, so a figure also includes what earlier benchmarks used.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// ---- BLOB values ----

struct BlobBench {
    // The member order matters: the globals come first, then the table that the file points to,
    // then the file that the buffer points to. Destruction runs the other way round.
    Engine engine;
    BenchTable table;
    TBlobFile file{&table};
    TBlobBuffer buffer{nullptr, &file, 1, 1, 1, 0};
    // Store raises this before use, so the first stored value gets id 2 and nextId is afterwards
    // the id of the last stored value. BM_BlobRead relies on that for its reader.
    std::int32_t nextId = 1;

    explicit BlobBench(std::size_t size)
    {
        file.SetFileName(BenchFolder() + "/BLOBS.BLB");
        file.CreateFile();
        buffer.SetSize(size);
        // The bytes repeat every 256 positions; index 9, for example, gives 279, which is cut to
        // 23.
        for (std::size_t i = 0; i < size; ++i) buffer.GetData()[i] = static_cast<std::uint8_t>(i * 31);
    }
    void Store()
    {
        buffer.SetBlobId(++nextId);
        buffer.Store();
        // The flush and the header write belong to the measured work, so the rate covers more than
        // the buffer's own Store.
        file.FlushBlocks();
        file.WriteHeader(false);
    }
};

void BM_BlobWrite(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    BlobBench bench(size);
    for (auto _ : state) {
        state.PauseTiming();
        // Each round starts with an emptied file and a new buffer whose first block is 0, so no
        // round rewrites the blocks of the one before. The reset stays outside the timing.
        bench.file.Empty();
        bench.buffer = TBlobBuffer(nullptr, &bench.file, 1, 1, 1, 0);
        bench.buffer.SetSize(size);
        state.ResumeTiming();
        bench.Store();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_BlobRewriteInPlace(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    BlobBench bench(size);
    // This untimed store gives the buffer its place in the file, so that the loop measures only
    // repeated stores of the same buffer.
    bench.Store();
    for (auto _ : state) bench.Store();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // A count that grew with the number of iterations would show that the rewrites take new blocks
    // instead of reusing their own.
    state.counters["blocks"] = bench.file.GetBlockCount();
}

void BM_BlobRead(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    BlobBench bench(size);
    bench.Store();
    // A separate buffer, given the id and first block of the stored value, has to fetch the data
    // from the file object rather than find it already in memory.
    TBlobBuffer reader(nullptr, &bench.file, 1, 1, bench.nextId, bench.buffer.GetFirstBlock());
    for (auto _ : state) {
        // Without this, later rounds could be served from the file's block cache. The drop itself
        // is timed, and the operating system may still hold the pages.
        bench.file.DropCachedBlocks();
        reader.Load();
        benchmark::DoNotOptimize(reader.GetData());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// ---- record sort ----

// Fields: Key integer at 9, Name string(20) at 14, Amount float at 36; 45-byte records.
constexpr std::uint16_t KeyAt = 9, NameAt = 14, AmountAt = 36, SortRecordSize = 45;

std::vector<TFieldDescriptor> SortFields()
{
    auto field = [](std::uint16_t number, const char* name, FieldType type, std::uint8_t size, std::uint8_t physical,
                    std::uint16_t offset) {
        TFieldDescriptor d;
        d.FieldNumber = number;
        d.FieldName = name;
        d.FieldType = type;
        d.Size = size;
        d.PhysicalSize = physical;
        d.Offset = offset;
        return d;
    };
    // Each field takes one flag byte and then its physical size, which ties the offsets together:
    // 9 + 1 + 4 = 14, 14 + 1 + 21 = 36, and 36 + 1 + 8 = 45, the record size.
    return {field(1, "Key", fldInteger, 0, 4, KeyAt), field(2, "Name", fldString, 20, 21, NameAt),
            field(3, "Amount", fldFloat, 0, 8, AmountAt)};
}

std::vector<std::int32_t> RandomKeys(std::int64_t n)
{
    // The fixed seed yields the same keys on each call, so the table sort and BM_StableSortFloor
    // order equal data. With ten million keys out of a million values, duplicates are certain.
    std::mt19937 random(12345);
    std::vector<std::int32_t> keys(static_cast<std::size_t>(n));
    for (auto& k : keys) k = static_cast<std::int32_t>(random() % 1000000);
    return keys;
}

// Writes a table of n records with random keys once per size; answers its path.
std::string SortSource(std::int64_t n)
{
    const std::string path = BenchFolder() + "/SOURCE" + std::to_string(n) + ".DAT";
    // The name carries the record count, so benchmarks of the same size share one source; they
    // must work on a copy and leave this file unsorted.
    if (std::filesystem::exists(path)) return path;
    {
        BenchTable table;
        TDataFile data(&table);
        table.Data = &data;
        data.SetFileName(path);
        const auto fields = SortFields();
        data.CreateHeader(0, 0, 0, 0, false, "", "", 0, static_cast<std::uint16_t>(fields.size()), fields.data());
        data.WriteFieldDescriptors();
        data.WriteHeader(true);
        data.Close();
    }
    const auto keys = RandomKeys(n);
    {
        // The records are appended as raw bytes, without the engine's insert. The engine must have
        // written and closed the header by now, because they go straight after it.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        std::vector<char> image(SortRecordSize);
        for (std::int64_t i = 0; i < n; ++i) {
            std::fill(image.begin(), image.end(), 0);
            std::int32_t number = static_cast<std::int32_t>(i + 1);
            // The record number, counted from 1, goes in at byte 1 and again at byte 5. With byte
            // 0 left at zero this fills the 9 bytes before the first field.
            std::memcpy(&image[1], &number, 4);
            std::memcpy(&image[5], &number, 4);
            image[KeyAt] = 1;
            std::memcpy(&image[KeyAt + 1], &keys[static_cast<std::size_t>(i)], 4);
            image[NameAt] = 1;
            // The remainder keeps the names short, at most "name 976", well within the 20 bytes;
            // the rest of the field stays zero.
            std::snprintf(&image[NameAt + 1], 20, "name %d", keys[static_cast<std::size_t>(i)] % 977);
            image[AmountAt] = 1;
            double amount = i * 0.5;
            std::memcpy(&image[AmountAt + 1], &amount, 8);
            out.write(image.data(), SortRecordSize);
        }
    }
    // Next record number in the header.
    std::fstream header(path, std::ios::binary | std::ios::in | std::ios::out);
    // The raw append did not touch the header, so it is patched in place: for 10000 records the
    // value becomes 10001. Opening for both reading and writing keeps the existing contents.
    header.seekp(13);
    const std::int32_t next = static_cast<std::int32_t>(n + 1);
    header.write(reinterpret_cast<const char*>(&next), 4);
    return path;
}

// Times SortRecords on a fresh copy of the source in each round, since a second sort of the same
// file would meet sorted data. Copying, opening, preloading and closing happen while the clock is
// paused.
void RunSort(benchmark::State& state, bool inMemory)
{
    Engine engine;
    const std::int64_t n = state.range(0);
    const std::string source = SortSource(n);
    const std::string work = BenchFolder() + "/WORK.DAT";
    BenchTable table;
    table.PrivateDir = BenchFolder() + "/";
    if (inMemory) {
        // Lifts the byte limit and makes room for more than n records, so the whole table fits in
        // the cache. The merge runs keep the limit of 8192 records, which even their smallest
        // table of 10000 exceeds.
        table.DataCacheBytes = 0xFFFFFFFFu;
        table.RecordLimit = static_cast<std::uint32_t>(n + 1);
    }
    TFieldDescriptor key = SortFields()[0];
    std::size_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(source, work, std::filesystem::copy_options::overwrite_existing);
        TDataFile data(&table);
        table.Data = &data;
        data.SetFileName(work);
        data.Open();
        if (inMemory) {
            TRecord* record = nullptr;
            // Reads each record once so that the cache is filled before the clock starts. Record
            // numbers begin at 1, and each pin is released at once so that none is still held when
            // the sort begins.
            for (std::uint32_t r = 1; r <= static_cast<std::uint32_t>(n); ++r) {
                data.GetRecord(nullptr, r, record, TReadDirection::Forward, false, true);
                data.UnpinRecord(record);
            }
        }
        state.ResumeTiming();
        data.SortRecords(&key, 1, -1, nullptr, false, nullptr, false, nullptr, false, nullptr, false, false);
        state.PauseTiming();
        // Division rounded up: if a run held 8192 records, 10000 records would give (10000 + 8191)
        // / 8192 = 2 runs.
        runs = inMemory ? 0 : (static_cast<std::size_t>(n) + SortRunSize(table.RecordLimit, SortRecordSize) - 1) /
                                  SortRunSize(table.RecordLimit, SortRecordSize);
        data.Close();
        // The next round opens with PauseTiming, which needs a running timer.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["peak_MB"] = PeakMegabytes();
}

void BM_SortInMemory(benchmark::State& state) { RunSort(state, true); }
void BM_SortMerge(benchmark::State& state) { RunSort(state, false); }

// Gives a floor to compare the record sorts with: the same keys sorted in memory, with no file or
// record handling.
void BM_StableSortFloor(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const auto values = RandomKeys(n);
    using Key = std::array<std::uint8_t, 9>;
    std::vector<Key> keys(values.size());
    for (auto _ : state) {
        state.PauseTiming();
        // Rebuilt each round because the last one left them sorted. A key is a flag byte, 4 bytes
        // of value and 4 of record number, so equal values keep their record order; memcmp relies
        // on the encoding sorting as the numbers do.
        for (std::size_t i = 0; i < values.size(); ++i) {
            keys[i][0] = 1;
            EncodeKeyInteger(values[i], keys[i].data() + 1);
            EncodeKeyInteger(static_cast<std::int32_t>(i + 1), keys[i].data() + 5);
        }
        state.ResumeTiming();
        std::stable_sort(keys.begin(), keys.end(),
                         [](const Key& a, const Key& b) { return std::memcmp(a.data(), b.data(), a.size()) < 0; });
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// The arguments are value sizes in bytes, from 494 to 16777216, and are the same for the three
// BLOB benchmarks so that their rates compare directly.
BENCHMARK(BM_BlobWrite)->Arg(494)->Arg(16 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlobRead)->Arg(494)->Arg(16 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlobRewriteInPlace)->Arg(494)->Arg(16 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);
// The fixed count stops the library from adding rounds, each of which would also copy the table
// outside the timing.
BENCHMARK(BM_SortMerge)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortMerge)->Arg(10000000)->Unit(benchmark::kMillisecond)->Iterations(1);
// After the merge, which then shows its own peak memory: the floor and the record cache
// of the in-memory path raise it.
BENCHMARK(BM_StableSortFloor)->Arg(10000)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
// The table sits in the record cache here; at 45 bytes a record, the largest size needs at least
// 45 MB.
BENCHMARK(BM_SortInMemory)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Index trees on real files: inserting 1,000,000 integer keys in ascending and in random
// order into a unique and a non-unique index (uncompressed and compressed leaves), then point
// lookups and range counts, with the default index cache (16 KB) and a large one (64 MB).
// Counters: keys per second, pages written (bytes handed to write() / 4096) and file size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "engine/storage/tables/IndexFile.h"
#include "engine/storage/tables/IndexPage.h"
#include "engine/storage/tables/IndexTree.h"
#include "engine/storage/tables/KeyComparer.h"
#include "engine/storage/values/KeyEncoding.h"

namespace {

using namespace vellum;

// Builds and searches index trees in real files, with small classes standing in for the table and
// the cursor that the storage layer expects. BenchTable answers its questions with fixed settings,
// and BenchCursor passes page requests on to the index file and keeps the path of the current
// descent. Index joins them and walks from root to leaf itself, giving each page back with
// UnpinPage after its last use. Insert runs build a new index each, while lookups and range counts
// share indexes that are built once per set of arguments.
constexpr int kKeys = 1000000;
// The descriptor, the root page number and the cursor must all use this same slot, or a descent
// would start from another index's root.
constexpr int kSlot = 1;

// Describes an exclusive, local, unencrypted table outside any transaction. Only the cache size,
// the folder and the modified flag vary.
class BenchTable : public TTableServices {
public:
    std::uint32_t CacheBytes = 16384;
    ShortString Dir;
    bool Modified = false;

    ShortString GetTableName() const override { return ShortString("BENCH"); }
    ShortString GetDatabaseName() const override { return Dir; }
    bool IsRemoteSession() const override { return false; }
    bool GetForceBufferFlush() const override { return false; }
    bool GetStrictChangeDetection() const override { return false; }
    std::uint8_t GetLockRetryCount() const override { return 15; }
    std::uint16_t GetLockWaitTime() const override { return 100; }
    std::uint32_t GetDataCacheBytes() const override { return 16384; }
    std::uint32_t GetDataCacheRecordLimit() const override { return 8192; }
    std::uint32_t GetIndexCacheBytes() const override { return CacheBytes; }
    std::uint32_t GetBlobCacheBytes() const override { return 32768; }
    std::uint32_t GetBlobCacheBlockLimit() const override { return 8192; }
    ShortString GetPrivateDir() const override { return Dir; }
    bool IsExclusive() const override { return true; }
    bool IsInMemory() const override { return false; }
    bool IsTemporary() const override { return false; }
    bool InTransaction() const override { return false; }
    bool HoldsTransactionLock() const override { return false; }
    bool IsModified() const override { return Modified; }
    void SetModified() override { Modified = true; }
    bool IsEncrypted() const override { return false; }
    bool UsesInternalPrimaryIndex() const override { return false; }
    void SetActiveRecordCount(std::int32_t) override {}
    // There is no data file to return a reference to, so a call ends the program.
    TDataFile& GetDataFile() override { std::abort(); }
    std::size_t ReadReplyItem(void*, std::size_t) override { return 0; }
};

// Keeps a reference to the index file, so it must be destroyed before the file. The root page
// number is stored in the file and not here.
class BenchCursor : public TIndexCursor {
public:
    explicit BenchCursor(TIndexFile& file) : file_(file) {}
    // The table is exclusive, so there are no changes by others to detect.
    bool LockReadDetectChanges() override { return false; }
    std::uint32_t CountSequentialRecords(std::uint32_t, TReadDirection) override { return 1; }
    int GetIndexSlot() const override { return kSlot; }
    TIndexPath& GetPath() override { return path_; }
    TKeyComparer& GetKeyComparer() override { return comparer_; }
    bool GetPage(std::int32_t n, TPage*& page) override { return file_.GetPage(*this, n, page); }
    void UnpinPage(TPage* page) override { file_.UnpinPage(page); }
    TPage* AllocPage() override { return file_.AllocPage(*this); }
    void FreePage(TPage* page) override { file_.FreePage(*this, page); }
    void SetRootPageNumber(std::int32_t n) override { file_.SetRootPageNumber(kSlot, n); }

private:
    TIndexFile& file_;
    TIndexPath path_;
    // Keys are compared as plain bytes, which is why MakeKey has to encode numbers so that byte
    // order equals numeric order.
    TByteOrderKeyComparer comparer_;
};

std::uint64_t BytesWritten()
{
    // A Linux source of counters for the whole process. If it cannot be read the result is 0, and
    // differences between two calls are then 0 too.
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value)
        if (name == "wchar:") return value;
    return 0;
}

// The key of an integer field (presence byte, sign-inverted big-endian value), with the
// record identifier behind it in a non-unique index.
void MakeKey(std::int32_t value, bool unique, std::uint8_t* key)
{
    key[0] = 1;
    // Inverting the sign bit makes negative numbers sort before positive ones as bytes. The value
    // 258 gives the key 01 80 00 01 02.
    EncodeKeyInteger(value, key + 1);
    // The value serves as its own record identifier, just as Insert stores it as the entry
    // pointer. The key grows from 5 to 9 bytes.
    if (!unique) EncodeKeyInteger(value, key + 5);
}

// The index file keeps the address of the table member, so an Index must stay where it was
// created; callers hold it through a unique_ptr. The table is declared before the file and
// therefore outlives it.
struct Index {
    std::filesystem::path folder;
    BenchTable table;
    std::unique_ptr<TIndexFile> file;
    std::unique_ptr<BenchCursor> cursor;
    int keySize = 5;
    bool unique = true;

    Index(bool isUnique, std::uint8_t compression, std::uint32_t cacheBytes)
    {
        static int counter = 0;
        // The process number and the counter keep folders apart between processes and between
        // indexes of one process.
        folder = std::filesystem::temp_directory_path() /
                 ("vellum-index-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(folder);
        // The settings are in place before the index file is created, because it reads them
        // through the table pointer.
        table.CacheBytes = cacheBytes;
        table.Dir = ShortString(folder.string() + "/");
        unique = isUnique;
        // Must match the bytes MakeKey writes: 1 + 4 for a unique index, and 4 more for the record
        // identifier otherwise.
        keySize = unique ? 5 : 9;
        file = std::make_unique<TIndexFile>(&table);
        file->SetFileName(ShortString((folder / "BENCH.IDX").string()));
        file->CreateFile();
        TIndexDescriptor d;
        d.Name = "ByNumber";
        d.KeySize = static_cast<std::uint16_t>(keySize);
        d.Unique = unique;
        d.Compression = compression;
        d.FieldCount = 1;
        d.FieldNumbers[0] = 1;
        file->SetIndexDescriptor(kSlot, d);
        file->SetSecondaryIndexCount(1);
        cursor = std::make_unique<BenchCursor>(*file);
    }
    ~Index()
    {
        // The cursor refers to the file, so it goes first, and the file is released before its
        // folder is removed.
        cursor.reset();
        file.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Descends from the root to a leaf and records each page and position in the cursor's path.
    // InsertKey receives the cursor and can reach that path through it, so the path must be
    // complete, leaf included, before the call.
    void Insert(std::int32_t value)
    {
        std::uint8_t key[16];
        MakeKey(value, unique, key);
        TIndexPath& path = cursor->GetPath();
        path.Clear();
        std::int32_t n = file->GetRootPageNumber(kSlot);
        // Root number 0 means that the tree is still empty. The first key creates a single page
        // that is both root and leaf, and its number is then stored as the root.
        if (n == 0) {
            TPage* page = cursor->AllocPage();
            page->SetPageType(ptRootLeaf);
            int at = 0;
            page->InsertEntry(key, at);
            page->SetEntryPointer(at, value);
            page->CalcCompression();
            cursor->SetRootPageNumber(page->GetPageNumber());
            cursor->UnpinPage(page);
            return;
        }
        for (;;) {
            TPage* page = nullptr;
            cursor->GetPage(n, page);
            int position = 0;
            page->FindInsertPosition(cursor->GetKeyComparer(), key, position);
            if (page->IsLeaf()) {
                path.Push(n, position);
                page->InsertKey(*cursor, key, 1, value);
                cursor->UnpinPage(page);
                return;
            }
            // Entries count from 1. Position 0 means that the key sorts before the first entry, so
            // the descent takes the first child.
            if (position == 0) position = 1;
            path.Push(n, position);
            // The child number is read before the page is unpinned, as the page must not be used
            // afterwards.
            n = page->GetEntryPointer(position);
            cursor->UnpinPage(page);
        }
    }

    // Ordinal of the first entry not below the key (SeekLowKey descent), and whether the
    // leaf holds the key.
    std::int64_t Seek(const std::uint8_t* key, bool& found)
    {
        // Counting starts at 1, and SeekLowKey receives the running ordinal on each level, so the
        // total is complete at the leaf. The tree must hold at least one key, since an empty root
        // is not handled here as it is in Insert.
        std::int64_t ordinal = 1;
        std::int32_t n = file->GetRootPageNumber(kSlot);
        found = false;
        for (;;) {
            TPage* page = nullptr;
            cursor->GetPage(n, page);
            int position = 0;
            page->SeekLowKey(cursor->GetKeyComparer(), key, position, ordinal);
            if (page->IsLeaf()) {
                // Compares the whole key, so in a non-unique index the record identifier has to
                // match as well.
                found = std::memcmp(page->GetKey(position), key, static_cast<std::size_t>(keySize)) == 0;
                cursor->UnpinPage(page);
                return ordinal;
            }
            n = page->GetEntryPointer(position);
            cursor->UnpinPage(page);
        }
    }

    // Writes out pages still held in the cache, then the header. The insert benchmark calls it
    // inside the timing, so that keys left in memory do not make a run look cheaper.
    void Persist()
    {
        file->FlushPages(false);
        file->WriteHeader(false);
    }
};

struct EngineGlobals {
    EngineGlobals() { InitializeLibraryGlobals(); }
    ~EngineGlobals() { FinalizeLibraryGlobals(); }
};

EngineGlobals& Globals()
{
    static EngineGlobals globals;
    return globals;
}

std::vector<std::int32_t> Values(bool random)
{
    std::vector<std::int32_t> values(kKeys);
    // The values 1 to 1,000,000 occur once each, so a unique index never meets a duplicate.
    std::iota(values.begin(), values.end(), 1);
    // The fixed seed gives every index of one build the same insertion order.
    if (random) std::shuffle(values.begin(), values.end(), std::mt19937(42));
    return values;
}

// Arguments: random order, unique, compression mode, cache bytes.
void BM_InsertKeys(benchmark::State& state)
{
    Globals();
    const bool random = state.range(0) != 0;
    const bool unique = state.range(1) != 0;
    const auto compression = static_cast<std::uint8_t>(state.range(2));
    const auto cacheBytes = static_cast<std::uint32_t>(state.range(3));
    const std::vector<std::int32_t> values = Values(random);
    double pagesWritten = 0;
    double fileBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto index = std::make_unique<Index>(unique, compression, cacheBytes);
        // Read after the index was created, so the writes of creating the file are not counted.
        const std::uint64_t before = BytesWritten();
        state.ResumeTiming();
        for (std::int32_t v : values) index->Insert(v);
        index->Persist();
        state.PauseTiming();
        // With 4096-byte pages, 8,192,000 bytes written count as 2000 pages. Rewriting a page
        // counts again, so this can exceed the pages in the file.
        pagesWritten = static_cast<double>(BytesWritten() - before) / IndexPageSize;
        fileBytes = static_cast<double>(std::filesystem::file_size(index->folder / "BENCH.IDX"));
        // Destroying the index deletes its folder, which is done while timing is paused.
        index.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
    state.counters["pages_written"] = pagesWritten;
    state.counters["file_MB"] = fileBytes / (1024.0 * 1024.0);
}

BENCHMARK(BM_InsertKeys)
    ->ArgsProduct({{0, 1}, {1, 0}, {0, 1, 3}, {16384, 64 << 20}})
    ->ArgNames({"random", "unique", "mode", "cache"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Point lookups and range counts over a built index of 1,000,000 keys.
Index& BuiltIndex(bool unique, std::uint8_t compression, std::uint32_t cacheBytes)
{
    // Called before the static list below is set up, so the globals are destroyed after the
    // indexes in that list.
    Globals();
    static std::vector<std::pair<std::vector<std::int64_t>, std::unique_ptr<Index>>> built;
    std::vector<std::int64_t> id{unique, compression, cacheBytes};
    for (auto& [key, index] : built)
        if (key == id) return *index;
    auto index = std::make_unique<Index>(unique, compression, cacheBytes);
    for (std::int32_t v : Values(true)) index->Insert(v);
    index->Persist();
    index->file->TrimPageCaches();
    // The list holds pointers, so references returned earlier stay valid when it grows.
    built.emplace_back(id, std::move(index));
    return *built.back().second;
}

void BM_PointLookup(benchmark::State& state)
{
    Index& index = BuiltIndex(state.range(0) != 0, static_cast<std::uint8_t>(state.range(1)),
                              static_cast<std::uint32_t>(state.range(2)));
    std::mt19937 random(7);
    // Every value in this range was inserted, so each lookup must succeed; the check after the
    // loop depends on that.
    std::uniform_int_distribution<std::int32_t> pick(1, kKeys);
    std::uint8_t key[16];
    std::int64_t found = 0;
    for (auto _ : state) {
        std::int32_t v = pick(random);
        MakeKey(v, index.unique, key);
        bool hit = false;
        benchmark::DoNotOptimize(index.Seek(key, hit));
        found += hit ? 1 : 0;
    }
    if (found != state.iterations()) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PointLookup)
    ->ArgsProduct({{1, 0}, {0, 3}, {16384, 64 << 20}})
    ->ArgNames({"unique", "mode", "cache"});

// Number of keys in [v, v + 1000) from the record counts of the interior entries.
void BM_RangeCount(benchmark::State& state)
{
    Index& index = BuiltIndex(state.range(0) != 0, static_cast<std::uint8_t>(state.range(1)),
                              static_cast<std::uint32_t>(state.range(2)));
    std::mt19937 random(9);
    // The upper limit keeps v + 1000 within the inserted keys, so the high key exists too.
    std::uniform_int_distribution<std::int32_t> pick(1, kKeys - 1000);
    std::uint8_t low[16];
    std::uint8_t high[16];
    for (auto _ : state) {
        std::int32_t v = pick(random);
        MakeKey(v, index.unique, low);
        MakeKey(v + 1000, index.unique, high);
        bool hit = false;
        // Keys are consecutive from 1, so a key's ordinal equals its value. For v = 500 the two
        // ordinals are 1500 and 500, which leaves 1000 and excludes the high key itself.
        std::int64_t count = index.Seek(high, hit) - index.Seek(low, hit);
        if (count != 1000) {
            state.SkipWithError("wrong range count");
            break;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same eight argument sets as for BM_PointLookup, so indexes already built there are used
// again.
BENCHMARK(BM_RangeCount)
    ->ArgsProduct({{1, 0}, {0, 3}, {16384, 64 << 20}})
    ->ArgNames({"unique", "mode", "cache"});

}  // namespace

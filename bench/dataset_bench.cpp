// Navigation over 1,000,000 in-memory rows: nanoseconds and heap allocations per step of Next,
// Prior and MoveBy(30) with 1 and 30 buffers, against a plain loop over the same rows. Also
// a memory table filled by inserting each row before the one inserted last, at 10,000 and
// 100,000 rows: the same rows per second at both sizes shows the fill is linear.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/db/links/DataLink.h"
#include "platform/db/links/DataSource.h"
#include "platform/db/memory/MemTable.h"

namespace {

std::atomic<long long> allocations{0};

// Counts every allocation of the program.
[[gnu::noinline]] void* Allocate(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

using namespace platform::db;

constexpr int RowCount = 1000000;

struct Fixture {
    TMemTable table{nullptr};
    TDataSource source{nullptr};
    TDataLink link;

    Fixture()
    {
        table.FieldDefs().Add("Id", ftInteger);
        table.FieldDefs().Add("Name", ftString, 20);
        table.Open();
        TField& id = table.FieldByName("Id");
        TField& name = table.FieldByName("Name");
        for (int i = 1; i <= RowCount; ++i) {
            table.Append();
            id.SetAsInteger(i);
            name.SetAsString("row");
            table.Post();
        }
        source.SetDataSet(&table);
        link.SetDataSource(&source);
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void Report(benchmark::State& state, long long before)
{
    state.counters["allocs/step"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_Next(benchmark::State& state)
{
    Fixture& f = Shared();
    f.link.SetBufferCount(static_cast<int>(state.range(0)));
    f.table.First();
    const long long before = allocations.load();
    for (auto _ : state) {
        f.table.Next();
        if (f.table.Eof()) f.table.First();
    }
    Report(state, before);
}

void BM_Prior(benchmark::State& state)
{
    Fixture& f = Shared();
    f.link.SetBufferCount(static_cast<int>(state.range(0)));
    f.table.Last();
    const long long before = allocations.load();
    for (auto _ : state) {
        f.table.Prior();
        if (f.table.Bof()) f.table.Last();
    }
    Report(state, before);
}

void BM_PageForward(benchmark::State& state)
{
    Fixture& f = Shared();
    f.link.SetBufferCount(static_cast<int>(state.range(0)));
    f.table.First();
    const long long before = allocations.load();
    for (auto _ : state) {
        f.table.MoveBy(30);
        if (f.table.Eof()) f.table.First();
    }
    Report(state, before);
}

void BM_NextReadingAField(benchmark::State& state)
{
    Fixture& f = Shared();
    f.link.SetBufferCount(static_cast<int>(state.range(0)));
    f.table.First();
    TField& id = f.table.FieldByName("Id");
    const long long before = allocations.load();
    for (auto _ : state) {
        f.table.Next();
        if (f.table.Eof()) f.table.First();
        benchmark::DoNotOptimize(id.AsInteger());
    }
    Report(state, before);
}

// The same rows as plain byte records copied one by one into a buffer.
void BM_PlainLoop(benchmark::State& state)
{
    constexpr std::size_t recordSize = 1 + 4 + 1 + 21;
    std::vector<std::vector<std::uint8_t>> rows(RowCount, std::vector<std::uint8_t>(recordSize, 1));
    std::uint8_t buffer[recordSize + 9];
    std::size_t i = 0;
    const long long before = allocations.load();
    for (auto _ : state) {
        std::memcpy(buffer, rows[i].data(), recordSize);
        benchmark::DoNotOptimize(buffer);
        if (++i == rows.size()) i = 0;
    }
    Report(state, before);
}

// A memory table of n rows, each inserted before the row inserted last (as a log is rebuilt
// newest first).
void BM_InsertBeforeThePreviousRow(benchmark::State& state)
{
    const auto rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TMemTable table{nullptr};
        table.FieldDefs().Add("Id", ftInteger);
        table.FieldDefs().Add("Name", ftString, 20);
        table.Open();
        TField& id = table.FieldByName("Id");
        TField& name = table.FieldByName("Name");
        for (int i = 1; i <= rows; ++i) {
            table.Insert();
            id.SetAsInteger(i);
            name.SetAsString("row");
            table.Post();
        }
        table.First();
        if (id.AsInteger() != rows) state.SkipWithError("the last row is not first");
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

BENCHMARK(BM_Next)->Arg(1)->Arg(30);
BENCHMARK(BM_Prior)->Arg(1)->Arg(30);
BENCHMARK(BM_PageForward)->Arg(1)->Arg(30);
BENCHMARK(BM_NextReadingAField)->Arg(1)->Arg(30);
BENCHMARK(BM_PlainLoop);
BENCHMARK(BM_InsertBeforeThePreviousRow)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

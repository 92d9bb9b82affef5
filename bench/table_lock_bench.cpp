// Table and record locks (Part 3.106): lock and unlock of records and of read locks on an
// exclusive table (no bytes touched) and on a shared one; the cost of change detection per
// operation, strict and not; and the time a writer needs to get the write lock while 1, 4
// and 8 reader processes loop over their read locks.
//
// The reader processes are this program started again with "--reader FOLDER PAUSE_US".

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/base/LockRetry.h"
#include "engine/storage/base/PathHelpers.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "tests/engine/core/table/TableTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace vellum;
using namespace tabletest;

namespace {

struct TBenchData {
    TBenchData()
    {
        InitializeLibraryGlobals();
        Session = std::make_unique<TDataSession>(false);
        Directory = Session->OpenDataDirectory("DB", Folder.Path());
        CreateCustomerTable(*Directory, "CUSTOMER", 1000, true);
    }
    testsupport::TempFolder Folder;
    std::unique_ptr<TDataSession> Session;
    TDataDirectory* Directory = nullptr;
};

TBenchData& Data()
{
    static TBenchData data;
    return data;
}

TDataTable* OpenTable(bool exclusive)
{
    TDataTable* table = nullptr;
    Data().Directory->OpenTable("CUSTOMER", table, false, false, false, false, false, exclusive);
    return table;
}

void CloseTable(TDataTable* table) { Data().Directory->CloseTable(table, false, false, false); }

// Arg 0: shared, 1: exclusive.
void BM_RecordLockUnlock(benchmark::State& state)
{
    TDataTable* table = OpenTable(state.range(0) == 1);
    std::uint32_t n = 1;
    for (auto _ : state) {
        table->LockRecord(n);
        table->UnlockRecord(n);
        table->UnlockRead();  // the operation read lock the record lock took
        n = n % 1000 + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 1 ? "exclusive" : "shared");
    CloseTable(table);
}
BENCHMARK(BM_RecordLockUnlock)->Arg(0)->Arg(1);

void BM_ReadLockUnlock(benchmark::State& state)
{
    TDataTable* table = OpenTable(state.range(0) == 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->LockRead());
        table->UnlockRead();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 1 ? "exclusive" : "shared");
    CloseTable(table);
}
BENCHMARK(BM_ReadLockUnlock)->Arg(0)->Arg(1);

void BM_WriteLockUnlock(benchmark::State& state)
{
    TDataTable* table = OpenTable(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->LockWrite());
        table->UnlockWrite();
    }
    state.SetItemsProcessed(state.iterations());
    CloseTable(table);
}
BENCHMARK(BM_WriteLockUnlock);

// Change detection per cursor operation. Strict: the operation takes the read lock with
// change detection and gives it back. Not strict: it compares the counters it saw last
// with the table's in-memory counters.
void BM_ChangeDetectionStrict(benchmark::State& state)
{
    TDataTable* table = OpenTable(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->LockRead());
        table->UnlockRead();
    }
    state.SetItemsProcessed(state.iterations());
    CloseTable(table);
}
BENCHMARK(BM_ChangeDetectionStrict);

void BM_ChangeDetectionNotStrict(benchmark::State& state)
{
    TDataTable* table = OpenTable(false);
    const std::int32_t seenData = table->GetDataChangeCount();
    const std::int32_t seenIndex = table->GetIndexChangeCount();
    const std::int32_t seenBlob = table->GetBlobChangeCount();
    for (auto _ : state) {
        const bool changed = table->GetDataChangeCount() != seenData || table->GetIndexChangeCount() != seenIndex ||
                             table->GetBlobChangeCount() != seenBlob;
        benchmark::DoNotOptimize(changed);
    }
    state.SetItemsProcessed(state.iterations());
    CloseTable(table);
}
BENCHMARK(BM_ChangeDetectionNotStrict);

// DetectChanges alone (the header reads without the lock bytes).
void BM_DetectChanges(benchmark::State& state)
{
    TDataTable* table = OpenTable(false);
    for (auto _ : state) benchmark::DoNotOptimize(table->DetectChanges());
    state.SetItemsProcessed(state.iterations());
    CloseTable(table);
}
BENCHMARK(BM_DetectChanges);

// A writer's LockWrite + UnlockWrite while range(0) reader processes loop over their read
// locks: range(1) = 0 loop without pause (lock, change detection, unlock), 1 pause 1 ms
// between two operations. The writer's file-lock retries are capped at 1000 tries (3 s):
// a write lock not had by then counts as a timeout (10249).
void BM_WriterAmongReaders(benchmark::State& state)
{
    const std::string folder = Data().Folder.Path();
    const std::string pace = state.range(1) == 1 ? "1000" : "0";
    std::vector<pid_t> readers;
    for (int i = 0; i < state.range(0); ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const char* argv[] = {"/proc/self/exe", "--reader", folder.c_str(), pace.c_str(), nullptr};
            ::execv("/proc/self/exe", const_cast<char**>(argv));
            ::_exit(127);
        }
        readers.push_back(pid);
    }
    ::usleep(300000);  // the readers open the table and start looping
    SetLockRetryPolicy(CappedLockRetryPolicy(1000, 3));
    TDataTable* table = OpenTable(false);
    std::int64_t timeouts = 0;
    for (auto _ : state) {
        try {
            table->LockWrite();
            table->UnlockWrite();
        } catch (const EVellumEngineError&) {
            ++timeouts;
        }
    }
    state.counters["timeouts"] = static_cast<double>(timeouts);
    state.SetLabel(state.range(1) == 1 ? "readers pause 1 ms" : "readers loop without pause");
    CloseTable(table);
    RestoreDefaultLockRetryPolicy();
    for (pid_t pid : readers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}
BENCHMARK(BM_WriterAmongReaders)
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int ReaderLoop(const char* folder, int pauseMicroseconds)
{
    InitializeLibraryGlobals();
    TDataSession session(false);
    // Readers end by SIGKILL: their private folder goes now (they need none).
    std::error_code ec;
    std::filesystem::remove(StripTrailingBackslashes(session.GetOwnPrivateDir().View()).Str(), ec);
    TDataDirectory* directory = session.OpenDataDirectory("DB", folder);
    TDataTable* table = nullptr;
    if (directory->OpenTable("CUSTOMER", table, false, false, false, false, false, false) != 0) return 1;
    for (;;) {
        table->LockRead();
        table->UnlockRead();
        if (pauseMicroseconds > 0) ::usleep(static_cast<useconds_t>(pauseMicroseconds));
        if (::getppid() == 1) return 0;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--reader") == 0) return ReaderLoop(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

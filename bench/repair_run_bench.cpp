// qmrepair's repair run over a folder of 300 tables (most small, three large ones with two
// secondary indexes and a memo) through the program's form, against the same RepairTable
// calls in a plain loop: the program's overhead per table and in all. With compaction, the
// k rewrites per table (one per secondary index) against one optimize by the last index.
//
//   repair_run_bench [--benchmark_filter=...]   (the argument is the records of a large table)

// The table helpers come before Qt, whose keyword macros they would meet otherwise.
#include "tests/apps/qmrepair/RepairTableMaker.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <map>

#include "apps/qmrepair/VellumMaintenanceTable.h"
#include "apps/qmrepair/MainForm.h"
#include "apps/qmrepair/ProgramFolder.h"
#include "platform/db/base/StringList.h"
#include "bench/QtBenchProcess.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace qmrepairtest;

constexpr int kTables = 300;
constexpr int kLargeTables = 3;

using benchsupport::Process;

// The folder of 300 tables for one size of the large tables, made once.
struct TBenchFolder {
    testsupport::TempFolder temp;
    std::string program = temp / "program/";
    std::string data = temp / "data/";
    std::string windows = temp / "windows";
    std::unique_ptr<qmrepair::TMainForm> form;

    explicit TBenchFolder(std::int32_t largeRecords)
    {
        Process();
        for (const std::string& folder : {program, data, windows}) std::filesystem::create_directories(folder);
        std::ofstream(windows + "/qms.ini") << "[Directories]\r\nData=" << data << "\r\n";
        ::setenv("WINDIR", windows.c_str(), 1);
        qmrepair::SetProgramFolder(program);
        TTableMaker maker(data);
        maker.Make("SYSTEM", TTableKind::PrimaryOnly, 3, {});
        for (int i = 1; i < kTables - kLargeTables; ++i)
            maker.Make("T" + std::to_string(1000 + i), TTableKind::PrimaryOnly, 20, {3, 7});
        for (int i = 0; i < kLargeTables; ++i) maker.Make("BIG" + std::to_string(i), TTableKind::TwoIndexes, largeRecords, {5, 9});
        form = std::make_unique<qmrepair::TMainForm>();
    }
};

TBenchFolder& Folder(std::int32_t largeRecords)
{
    static std::map<std::int32_t, std::unique_ptr<TBenchFolder>> folders;
    auto& folder = folders[largeRecords];
    if (!folder) folder = std::make_unique<TBenchFolder>(largeRecords);
    return *folder;
}

// Seconds per table of the folder.
void PerTable(benchmark::State& state)
{
    state.counters["s/table"] = benchmark::Counter(static_cast<double>(kTables) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RunThroughTheProgram(benchmark::State& state)
{
    TBenchFolder& folder = Folder(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) folder.form->RepairTables(folder.data, false);
    PerTable(state);
}
BENCHMARK(BM_RunThroughTheProgram)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainRepairLoop(benchmark::State& state)
{
    TBenchFolder& folder = Folder(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        platform::db::TStringList names;
        names.SetSorted(true);
        vellum::DefaultSession()->GetTableNames(folder.data, names);
        qmrepair::TVellumMaintenanceTable table;
        for (int i = 0; i < names.Count(); ++i) {
            table.SetTableName(folder.data + names[i]);
            table.SetExclusive(true);
            table.RepairTable(false);
        }
    }
    PerTable(state);
}
BENCHMARK(BM_PlainRepairLoop)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Compaction of the large tables: every secondary index in turn, as the run does.
void BM_CompactEveryIndex(benchmark::State& state)
{
    TBenchFolder& folder = Folder(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state)
        for (int i = 0; i < kLargeTables; ++i) {
            qmrepair::TVellumMaintenanceTable table;
            table.SetTableName(folder.data + "BIG" + std::to_string(i));
            platform::db::TStringList indexes;
            table.GetIndexNames(indexes);
            for (int k = 0; k < indexes.Count(); ++k) table.OptimizeTable(indexes[k], true);
        }
}
BENCHMARK(BM_CompactEveryIndex)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same tables rewritten once, by the last listed index (the order the run ends in).
void BM_CompactLastIndexOnly(benchmark::State& state)
{
    TBenchFolder& folder = Folder(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state)
        for (int i = 0; i < kLargeTables; ++i) {
            qmrepair::TVellumMaintenanceTable table;
            table.SetTableName(folder.data + "BIG" + std::to_string(i));
            platform::db::TStringList indexes;
            table.GetIndexNames(indexes);
            if (indexes.Count() > 0) table.OptimizeTable(indexes[indexes.Count() - 1], true);
        }
}
BENCHMARK(BM_CompactLastIndexOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

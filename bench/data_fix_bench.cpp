// qmrepair's date fix and ACORD log rebuild on large folders.
//
// The date fix: a table of 200,000 records with four date fields, 0.1% of the records holding
// an unreadable day, fixed from a fresh copy each time, against a plain read scan of the same
// table through the table component (ratio: fix / scan; the goal is under 2).
//
// The rebuild: a catalogue of 150 form tables with 100,000 rows in all, 10% of them without an
// entry date (half of those of forms "25S" and "28", looked up in hold tables of 10,000 rows),
// and an old log of 100,000 rows, 30% with descriptions. The whole rebuild through the form is
// split at its pumps into the snapshot (with the emptying), the rows and the description pass;
// NextKey, a hold look-up and a description Locate (through an index on "FormName;FormID" and
// by a scan without it) are timed per call.
//
//   data_fix_bench [--benchmark_filter=...]

// The table helpers come before Qt, whose keyword macros they would meet otherwise.
#include "tests/apps/qmrepair/DataFixTestSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "apps/qmrepair/AcordLogRebuild.h"
#include "apps/qmrepair/DateFix.h"
#include "apps/qmrepair/MainForm.h"
#include "apps/qmrepair/ProgramFolder.h"
#include "apps/qmrepair/SyncTable.h"
#include "platform/ui/ScriptedDialogService.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace qmrepairtest;
using namespace platform::db;
using TClock = std::chrono::steady_clock;

constexpr int kDateRecords = 200000;
constexpr int kFormTables = 150;
constexpr int kFormRows = 100000;
constexpr int kLogRows = 100000;
constexpr int kHoldRows = 10000;

// The process-wide pieces: the Qt application (offscreen), the components, scripted boxes.
struct TBenchProcess {
    int argc = 1;
    char name[16] = "data_fix";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
    std::unique_ptr<vellum::TComponentsScope> components;
    platform::ui::TScriptedDialogService dialogs;
    std::unique_ptr<platform::ui::TDialogServiceScope> scope;

    TBenchProcess()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QApplication>(argc, argv);
        components = std::make_unique<vellum::TComponentsScope>();
        scope = std::make_unique<platform::ui::TDialogServiceScope>(dialogs);
    }
};

TBenchProcess& Process()
{
    static TBenchProcess* process = new TBenchProcess;  // lives until the process ends
    return *process;
}

void CopyTable(const std::string& from, const std::string& to, const std::string& name)
{
    for (const char* extension : {".DAT", ".IDX", ".BLB"})
        if (std::filesystem::exists(from + name + extension))
            std::filesystem::copy_file(from + name + extension, to + name + extension,
                                       std::filesystem::copy_options::overwrite_existing);
}

// ---- the date fix ----

struct TDateFolder {
    testsupport::TempFolder temp;
    std::string pristine = temp / "pristine/";
    std::string work = temp / "work/";

    TDateFolder()
    {
        Process();
        std::filesystem::create_directories(pristine);
        std::filesystem::create_directories(work);
        std::vector<TRow> rows;
        rows.reserve(kDateRecords);
        for (std::int64_t n = 1; n <= kDateRecords; ++n) {
            const std::int64_t day = 700000 + n % 5000;
            // One record in a thousand holds an unreadable day in one of its fields.
            TRow row{n, day, day + 1, day + 2, day + 3, "record"};
            if (n % 1000 == 0) row[static_cast<std::size_t>(1 + n / 1000 % 4)] = std::int64_t{-n};
            rows.push_back(row);
        }
        MakeTable(pristine, "DATES",
                  {{"ID", ftInteger}, {"D1", ftDate}, {"D2", ftDate}, {"D3", ftDate}, {"D4", ftDate}, {"Txt", ftString, 20}},
                  {{"", "ID", {ixPrimary, ixUnique}}}, rows);
    }
};

TDateFolder& DateFolder()
{
    static TDateFolder* folder = new TDateFolder;
    return *folder;
}

void BM_DateFix(benchmark::State& state)
{
    TDateFolder& folder = DateFolder();
    for (auto _ : state) {
        state.PauseTiming();
        CopyTable(folder.pristine, folder.work, "DATES");
        state.ResumeTiming();
        auto table = TableOn(folder.work, "DATES");
        table->SetExclusive(true);
        table->Open();
        qmrepair::ClearUnreadableDates(*table);
        table->Close();
    }
    state.counters["records/s"] = benchmark::Counter(double(kDateRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DateFix)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same scan over a table that holds no unreadable date any more: the cost of looking.
void BM_DateFixNothingToClear(benchmark::State& state)
{
    TDateFolder& folder = DateFolder();
    CopyTable(folder.pristine, folder.work, "DATES");
    for (bool first = true; auto _ : state) {
        auto table = TableOn(folder.work, "DATES");
        table->SetExclusive(true);
        table->Open();
        if (first) {
            state.PauseTiming();
            qmrepair::ClearUnreadableDates(*table);
            first = false;
            state.ResumeTiming();
        }
        qmrepair::ClearUnreadableDates(*table);
        table->Close();
    }
    state.counters["records/s"] = benchmark::Counter(double(kDateRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DateFixNothingToClear)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same records read through the table component, each date field asked whether it is NULL.
void BM_PlainScan(benchmark::State& state)
{
    TDateFolder& folder = DateFolder();
    for (auto _ : state) {
        auto table = TableOn(folder.pristine, "DATES");
        table->SetExclusive(true);
        table->Open();
        std::vector<TField*> dates;
        for (const char* name : {"D1", "D2", "D3", "D4"}) dates.push_back(&table->FieldByName(name));
        int nulls = 0;
        for (table->First(); !table->Eof(); table->Next())
            for (TField* field : dates) nulls += field->IsNull() ? 1 : 0;
        benchmark::DoNotOptimize(nulls);
        table->Close();
    }
    state.counters["records/s"] = benchmark::Counter(double(kDateRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- the rebuild ----

const std::vector<TColumn> kLogColumns = {
    {"AcordID", ftInteger},       {"CustomerID", ftInteger}, {"FormID", ftInteger},
    {"FormName", ftString, 60},   {"Policy Number", ftString, 20}, {"ObjectID", ftInteger},
    {"ObjectName", ftString, 10}, {"DateEntered", ftDate},   {"Description", ftMemo},
};
const std::vector<TColumn> kFormColumns = {
    {"Seq", ftInteger}, {"ID", ftInteger}, {"CustomerID", ftInteger}, {"Policy Number", ftString, 20}, {"Date Entered", ftDate},
};

std::string FormName(int table) { return "Form number " + std::to_string(table); }

// The form number of row r of form table t, and the one an old log row n names.
std::int64_t FormId(int table, int row) { return std::int64_t{table} * 1000 + row; }
std::int64_t OldFormId(int n) { return FormId(n % kFormTables, n / kFormTables + 1); }

std::string ObjectName(int table)
{
    if (table == 0) return "25S";
    if (table == 1) return "28";
    return "F" + std::to_string(table);
}

// The data folder, and beside it the old log twice: with an index on "FormName;FormID"
// (ignoring case), copied into the data folder before each rebuild, and without it.
struct TRebuildFolder {
    testsupport::TempFolder temp;
    std::string program = temp / "program/";
    std::string data = temp / "data/";
    std::string pristine = temp / "pristine/";
    std::string windows = temp / "windows";

    TRebuildFolder()
    {
        Process();
        for (const std::string& folder : {program, data, pristine, windows}) std::filesystem::create_directories(folder);
        std::ofstream(windows + "/qms.ini") << "[Directories]\r\nData=" << data << "\r\n";
        ::setenv("WINDIR", windows.c_str(), 1);
        qmrepair::SetProgramFolder(program);

        MakeTable(data, "SYSTEM", {{"ID", ftInteger}}, {{"", "ID", {ixPrimary, ixUnique}}}, {{std::int64_t{1}}});
        std::vector<TRow> menu;
        for (int t = 0; t < kFormTables; ++t)
            menu.push_back({std::int64_t{t + 1}, std::int64_t{1}, ObjectName(t), FormName(t), std::int64_t{t}, ObjectName(t)});
        MakeTable(data, "MENU",
                  {{"MenuID", ftInteger}, {"Category ID", ftInteger}, {"TName", ftString, 20},
                   {"ObjectDesc", ftString, 60}, {"ObjectID", ftInteger}, {"ObjectName", ftString, 10}},
                  {{"", "MenuID", {ixPrimary, ixUnique}}}, menu);
        // 10% of the rows without a date: half of them in the two forms with hold tables.
        const int holdForms = kFormRows / 40;
        const int perTable = (kFormRows - 2 * holdForms) / (kFormTables - 2);
        const int undatedPerTable = kFormRows / 20 / (kFormTables - 2);
        for (int t = 0; t < kFormTables; ++t) {
            const int count = t < 2 ? holdForms : t == kFormTables - 1 ? kFormRows - 2 * holdForms - perTable * (kFormTables - 3) : perTable;
            const int undated = t < 2 ? holdForms : undatedPerTable;
            std::vector<TRow> rows;
            for (int r = 1; r <= count; ++r) {
                const TCell date = r <= undated ? Null : TCell{std::int64_t{730000 + r % 3000}};
                rows.push_back({std::int64_t{r}, FormId(t, r), std::int64_t{r}, "P-" + std::to_string(r), date});
            }
            MakeTable(data, ObjectName(t), kFormColumns, {{"", "Seq", {ixPrimary, ixUnique}}}, rows);
        }
        for (const char* hold : {"25SHOLD", "28HOLD"}) {
            std::vector<TRow> rows;
            for (int r = 1; r <= kHoldRows; ++r)
                rows.push_back({std::int64_t{r * 2}, r % 7 == 0 ? Null : TCell{std::int64_t{735000 + r}}});
            MakeTable(data, hold, {{"CertID", ftInteger}, {"Date", ftDate}}, {{"", "CertID", {ixPrimary, ixUnique}}}, rows);
        }
        std::vector<TRow> log;
        for (int n = 1; n <= kLogRows; ++n) {
            const TCell description = n % 10 < 3 ? TCell{"Typed by a user, row " + std::to_string(n)} : Null;
            log.push_back({std::int64_t{n}, std::int64_t{n}, OldFormId(n), FormName(n % kFormTables), "P",
                           std::int64_t{n % kFormTables}, ObjectName(n % kFormTables), std::int64_t{730000}, description});
        }
        MakeTable(pristine, "ACORDLOG", kLogColumns,
                  {{"", "AcordID", {ixPrimary, ixUnique}}, {"ByForm", "FormName;FormID", {ixCaseInsensitive}}}, log);
        MakeTable(pristine, "ACORDPLAIN", kLogColumns, {{"", "AcordID", {ixPrimary, ixUnique}}}, log);
    }
};

TRebuildFolder& RebuildFolder()
{
    static TRebuildFolder* folder = new TRebuildFolder;
    return *folder;
}

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

// The whole rebuild through the form, split at its first and last pump and at its box.
void BM_RebuildThroughTheForm(benchmark::State& state)
{
    TRebuildFolder& folder = RebuildFolder();
    double snapshot = 0, rows = 0, descriptions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CopyTable(folder.pristine, folder.data, "ACORDLOG");
        TClock::time_point firstPump{}, lastPump{}, box{};
        qmrepair::TRepairServices services;
        services.pump = [&] {
            lastPump = TClock::now();
            if (firstPump == TClock::time_point{}) firstPump = lastPump;
        };
        qmrepair::TMainForm form(services);
        Process().dialogs.SetBeforeMessage([&](const platform::ui::TMessageRequest&) { box = TClock::now(); });
        state.ResumeTiming();
        const TClock::time_point start = TClock::now();
        qmrepair::TAcordLogRebuild(form).Run();
        state.PauseTiming();
        Process().dialogs.SetBeforeMessage(nullptr);
        snapshot += Seconds(firstPump - start);
        rows += Seconds(lastPump - firstPump);
        descriptions += Seconds(box - lastPump);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["snapshot_s"] = snapshot / n;
    state.counters["rows_s"] = rows / n;
    state.counters["descriptions_s"] = descriptions / n;
}
BENCHMARK(BM_RebuildThroughTheForm)->Unit(benchmark::kMillisecond)->Iterations(1);

std::unique_ptr<qmrepair::TSyncTable> SyncTableOn(const std::string& folder, const std::string& name)
{
    auto table = std::make_unique<qmrepair::TSyncTable>(nullptr);
    table->SetSessionName("Default");
    table->SetTableName(folder + name);
    return table;
}

// One NextKey on the log of 100,000 rows: a table of its own opened, its last row read.
void BM_NextKey(benchmark::State& state)
{
    TRebuildFolder& folder = RebuildFolder();
    auto log = SyncTableOn(folder.pristine, "ACORDLOG");
    log->Open();
    for (auto _ : state) benchmark::DoNotOptimize(log->NextKey());
    log->Close();
}
BENCHMARK(BM_NextKey)->Unit(benchmark::kMicrosecond);

// One hold look-up: a temporary table on a hold table of 10,000 rows filtered on one CertID.
void BM_HoldLookup(benchmark::State& state)
{
    TRebuildFolder& folder = RebuildFolder();
    int id = 0;
    for (auto _ : state) {
        auto hold = SyncTableOn(folder.data, "25SHOLD");
        hold->SetFiltered(true);
        hold->SetFilterText("[CertID] = " + std::to_string((id = id % kHoldRows + 1) * 2));
        hold->Open();
        hold->First();
        benchmark::DoNotOptimize(hold->Eof() ? 0 : hold->FieldByName("Date").AsInteger());
    }
}
BENCHMARK(BM_HoldLookup)->Unit(benchmark::kMicrosecond);

// One description Locate on a log of 100,000 rows, through the index and by a scan.
void BM_DescriptionLocate(benchmark::State& state)
{
    TRebuildFolder& folder = RebuildFolder();
    auto log = SyncTableOn(folder.pristine, state.range(0) != 0 ? "ACORDLOG" : "ACORDPLAIN");
    log->Open();
    int n = 0;
    for (auto _ : state) {
        n = (n + 7919) % kLogRows;
        log->First();
        const Variant key(std::vector<Variant>{Variant(FormName(n % kFormTables)), Variant(static_cast<int>(OldFormId(n)))});
        benchmark::DoNotOptimize(log->Locate("FormName;FormID", key, {loCaseInsensitive}));
    }
    log->Close();
}
BENCHMARK(BM_DescriptionLocate)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace

// The zip kit against Info-ZIP on a data folder made by the engine: 40 tables of records with
// memo text that compresses like real agency data (neither random nor zeros), about 1 GB in all
// (`--size-mb=N` for another total). Five interleaved rounds of: a backup as the backup command
// drives it (events and pump on) against "zip -6 -j -q", the same backup with the events and the
// pump off, a restore against "unzip -o -q" and a test against "unzip -tq". Medians of wall and
// CPU time and the archive sizes are printed as ratios after the run.

#include "tests/apps/qmrepair/RepairTableMaker.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/components/session/SessionList.h"
#include "platform/zip/ZipKit.h"

namespace {

using namespace platform::zip;
using Clock = std::chrono::steady_clock;

constexpr int kTables = 40;
// An odd number gives Median a true middle value: index 2 of 5.
constexpr int kRounds = 5;
// Not constant because main may replace it; that has to happen before the benchmarks run, since
// TDataFolder sizes its tables from it.
std::uint64_t targetBytes = 1024ull << 20;

// Memo text of a policy note: words, numbers and names drawn from a small vocabulary.
std::string PolicyNote(std::int32_t n)
{
    static const char* words[] = {"insured",  "premium", "vehicle",  "dwelling",    "liability",  "coverage",
                                  "agency",   "claim",   "limit",    "deductible",  "endorsement", "Springfield",
                                  "Main St.", "renewal", "cancelled", "homeowners", "umbrella",   "commercial"};
    // The generator is seeded from n alone, so a record number yields the same note in every run
    // and the archive sizes stay comparable.
    std::uint32_t x = static_cast<std::uint32_t>(n) * 2654435761u + 1;
    std::string text;
    // The check comes before each pass, so a note ends between 700 and 732 bytes: at most 699,
    // plus 13 for a word and its separator and 10 for each of the two optional parts.
    while (text.size() < 700) {
        x = x * 1103515245u + 12345u;
        // The low bits of a generator of this kind repeat after few steps, so the picks use
        // shifted bits.
        text += words[(x >> 16) % (sizeof words / sizeof *words)];
        text += (x >> 8) % 7 == 0 ? ". " : " ";
        if ((x >> 4) % 11 == 0) text += "POL" + std::to_string(100000 + (x >> 9) % 900000) + " ";
        if ((x >> 5) % 13 == 0) text += "$" + std::to_string((x >> 10) % 50000) + ".00 ";
    }
    return text;
}

// Counts the regular files directly in the folder and does not go into subfolders.
std::uint64_t FolderBytes(const std::string& folder)
{
    std::uint64_t total = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        if (item.is_regular_file()) total += item.file_size();
    return total;
}

// Owns a temporary root with the tables in a subfolder of their own. The archives are written
// beside that subfolder, so no backup picks up an earlier archive.
struct TDataFolder {
    std::string root;
    std::string data;
    TDataFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zip-bench-XXXXXX";
        // mkdtemp writes the real name over the X characters, so the pattern may be copied to root
        // only after the call.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        data = root + "/data";
        std::filesystem::create_directories(data);
        // A record with its memo takes about 1 KB on disk.
        const auto records = static_cast<std::int32_t>(std::max<std::uint64_t>(targetBytes / kTables / 1024, 1));
        qmrepairtest::TTableMaker maker(data);
        maker.MemoOf = PolicyNote;
        // With the default total each table gets 1073741824 / 40 / 1024 = 26214 records.
        for (int t = 0; t < kTables; ++t)
            maker.Make("TABLE" + std::to_string(t), qmrepairtest::TTableKind::TwoIndexes, records, {});
    }
    ~TDataFolder() { std::filesystem::remove_all(root); }
};

// Wall and CPU seconds of each run of each operation.
struct TRuns {
    std::vector<double> wall;
    std::vector<double> cpu;
};
// The keys are the names given to Run, and main repeats them for Ratio. A name changed in one
// place only makes its line vanish from the report without an error.
std::map<std::string, TRuns> runs;
std::map<std::string, std::uintmax_t> sizes;

double CpuSeconds(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Times one run; the CPU time is this process's for the kit, its children's for Info-ZIP.
template <typename F>
void Run(const std::string& name, bool child, F&& body)
{
    // The children's usage covers only processes that have been waited for. std::system waits for
    // its command, so the figure is complete when body returns.
    const int who = child ? RUSAGE_CHILDREN : RUSAGE_SELF;
    const double cpu = CpuSeconds(who);
    const auto start = Clock::now();
    body();
    runs[name].wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    runs[name].cpu.push_back(CpuSeconds(who) - cpu);
}

void Shell(const std::string& command)
{
    // A failed command ends the program, because its time would otherwise enter the medians.
    if (std::system(command.c_str()) != 0) std::abort();
}

void Backup(const std::string& folder, const std::string& archive, bool events)
{
    // Each round has to build a new archive instead of adding to the one from the round before.
    // The removal is timed here and in the Info-ZIP run alike.
    std::filesystem::remove(archive);
    TZipKit kit;
    kit.ZipFileName = archive;
    kit.Compression = 6;
    kit.MultidiskMode = true;
    kit.StoredExtensions = ".ZIP;.LZH;.ARC;.ARJ;.ZOO";
    // Gives the callbacks a small visible effect, so that the calls themselves are measured and
    // cannot be dropped as empty.
    int calls = 0;
    if (events) {
        kit.OnAdding = [&](const std::string&) { ++calls; };
        kit.OnStatus = [&](int) { ++calls; };
        kit.OnPump = [&] { ++calls; };
    }
    kit.FilesToProcess = {folder + "/*.*"};
    if (kit.AddFiles(ADD_MODE_ADD) != ZIP_OK) std::abort();
    benchmark::DoNotOptimize(calls);
}

void BM_BackupRestoreTest(benchmark::State& state)
{
    // Declared before the folder, so it exists while the tables are made and is destroyed after
    // the folder has been removed.
    vellum::TComponentsScope components;
    TDataFolder folder;
    const std::string kitZip = folder.root + "/kit.zip";
    const std::string quietZip = folder.root + "/quiet.zip";
    const std::string infoZip = folder.root + "/infozip.zip";
    const std::string kitOut = folder.root + "/restored";
    const std::string unzipOut = folder.root + "/unzipped";
    std::filesystem::create_directories(kitOut);
    std::filesystem::create_directories(unzipOut);
    for (auto _ : state) {
        // Taking turns spreads a slow spell of the machine over both sides. Within a round the kit
        // backup comes first, because the restores and tests read its archive.
        for (int round = 0; round < kRounds; ++round) {
            Run("kit backup", false, [&] { Backup(folder.data, kitZip, true); });
            Run("zip -6", true, [&] {
                std::filesystem::remove(infoZip);
                Shell("zip -6 -j -q '" + infoZip + "' '" + folder.data + "'/*");
            });
            Run("kit backup, no events", false, [&] { Backup(folder.data, quietZip, false); });
            Run("kit restore", false, [&] {
                TZipKit kit;
                kit.ZipFileName = kitZip;
                kit.ExtractDirectory = kitOut;
                // From the second round on the files already exist in the target folder; answering
                // REPLACE_ALL matches what -o does for unzip.
                kit.OnReplace = [](const std::string&) { return REPLACE_ALL; };
                if (kit.ExtractFiles(0) != ZIP_OK) std::abort();
            });
            // Reads the kit's archive, not the one zip made, so both restores work on the same
            // input and unzip must accept what the kit wrote.
            Run("unzip -o", true, [&] { Shell("unzip -o -q '" + kitZip + "' -d '" + unzipOut + "'"); });
            Run("kit test", false, [&] {
                TZipKit kit;
                kit.ZipFileName = kitZip;
                if (kit.TestZip() != ZIP_OK) std::abort();
            });
            Run("unzip -t", true, [&] { Shell("unzip -tq '" + kitZip + "' >/dev/null"); });
        }
    }
    // Has to happen before the function returns, when the folder and the archives are deleted. The
    // archives measured are those of the last round.
    sizes["folder"] = FolderBytes(folder.data);
    sizes["kit"] = std::filesystem::file_size(kitZip);
    sizes["zip"] = std::filesystem::file_size(infoZip);
}

// One iteration already contains all rounds. Real time is used because the work of child processes
// does not count as this process's CPU time.
BENCHMARK(BM_BackupRestoreTest)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Sorts a copy, so the recorded order stays. For an even count it takes the upper of the two
// middle values, and for no values it returns 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Below 1 means the first operation was faster: 6 s against 8 s prints 0.750. Nothing is printed
// when either was not run, as when a filter leaves the benchmark out.
void Ratio(const char* what, const std::string& kit, const std::string& reference)
{
    if (runs.count(kit) == 0 || runs.count(reference) == 0) return;
    const double kitWall = Median(runs[kit].wall), refWall = Median(runs[reference].wall);
    const double kitCpu = Median(runs[kit].cpu), refCpu = Median(runs[reference].cpu);
    std::printf("%-26s wall %.3f (%.2f s / %.2f s)  cpu %.3f (%.2f s / %.2f s)\n", what, kitWall / refWall, kitWall,
                refWall, kitCpu / refCpu, kitCpu, refCpu);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    // Takes out the program's own option and passes the rest to the library. For example
    // --size-mb=200 gives 209715200 bytes, while 0 or a text that is no number gives 1 MB.
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size-mb=", 10) == 0)
            targetBytes = std::max<std::uint64_t>(std::strtoull(argv[i] + 10, nullptr, 10), 1) << 20;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%d tables made by the engine, %ju bytes; medians of %d interleaved rounds\n", kTables,
                sizes["folder"], kRounds);
    Ratio("backup, kit / zip -6", "kit backup", "zip -6");
    Ratio("backup, events on / off", "kit backup", "kit backup, no events");
    Ratio("restore, kit / unzip -o", "kit restore", "unzip -o");
    Ratio("test, kit / unzip -t", "kit test", "unzip -t");
    // The size is 0 when the benchmark did not run, and it is the divisor here.
    if (sizes["zip"] != 0)
        std::printf("%-26s %.4f (%ju / %ju bytes)\n", "archive size, kit / zip -6",
                    static_cast<double>(sizes["kit"]) / static_cast<double>(sizes["zip"]), sizes["kit"], sizes["zip"]);
    benchmark::Shutdown();
    return 0;
}

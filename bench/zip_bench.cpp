// The zip kit against Info-ZIP on one folder of table-like files (records and memo text that
// compress like real tables): a backup as the backup command drives it (events and pump
// on) against "zip -6 -j -q", the same backup with no events, a restore against
// "unzip -o -q" and a test against "unzip -tq". The ratios (kit / Info-ZIP time, and archive
// size) are printed after the runs.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/zip/ZipKit.h"

namespace {

using namespace platform::zip;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 40;
constexpr std::size_t kFileSize = 4u << 20;

std::string Record(std::uint32_t& x, int table)
{
    x = x * 1103515245u + 12345u;
    std::string line = "POL" + std::to_string(100000 + (x >> 8) % 900000) + "|" + std::to_string(table) + "|";
    static const char* words[] = {"insured", "premium", "vehicle", "dwelling", "liability", "coverage", "agency",
                                  "claim", "limit", "deductible", "endorsement", "Springfield", "Main Street"};
    for (int w = 0; w < 6; ++w) {
        x = x * 1103515245u + 12345u;
        line += words[(x >> 16) % 13];
        line += ' ';
    }
    line += std::to_string((x >> 4) % 100000) + ".00\n";
    return line;
}

struct TDataFolder {
    std::string root;
    std::string data;
    TDataFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zip-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        data = root + "/data";
        std::filesystem::create_directories(data);
        std::uint32_t x = 7;
        for (int t = 0; t < kFiles; ++t) {
            std::ofstream out(data + "/TABLE" + std::to_string(t) + ".DAT", std::ios::binary);
            std::string text;
            while (text.size() < kFileSize) text += Record(x, t);
            text.resize(kFileSize);
            out << text;
        }
    }
    ~TDataFolder() { std::filesystem::remove_all(root); }
};

TDataFolder& Folder()
{
    static TDataFolder folder;
    return folder;
}

std::map<std::string, double> seconds;
std::map<std::string, std::uintmax_t> sizes;

template <typename F>
void Measure(benchmark::State& state, const std::string& name, F&& body)
{
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        body();
        total += std::chrono::duration<double>(Clock::now() - start).count();
        ++runs;
    }
    seconds[name] = total / runs;
}

void Shell(const std::string& command)
{
    if (std::system(command.c_str()) != 0) std::abort();
}

int Backup(const std::string& archive, bool events)
{
    std::filesystem::remove(archive);
    TZipKit kit;
    kit.ZipFileName = archive;
    kit.Compression = 6;
    kit.MultidiskMode = true;
    kit.StoredExtensions = ".ZIP;.LZH;.ARC;.ARJ;.ZOO";
    int statuses = 0;
    if (events) {
        kit.OnAdding = [&](const std::string&) { ++statuses; };
        kit.OnStatus = [&](int) { ++statuses; };
        kit.OnPump = [&] { ++statuses; };
    }
    kit.FilesToProcess = {Folder().data + "/*.*"};
    const int code = kit.AddFiles(ADD_MODE_ADD);
    benchmark::DoNotOptimize(statuses);
    return code;
}

void BM_KitBackup(benchmark::State& state)
{
    const std::string archive = Folder().root + "/kit.zip";
    Measure(state, "kit backup", [&] {
        if (Backup(archive, true) != ZIP_OK) std::abort();
    });
    sizes["kit"] = std::filesystem::file_size(archive);
}

void BM_KitBackupNoEvents(benchmark::State& state)
{
    const std::string archive = Folder().root + "/quiet.zip";
    Measure(state, "kit backup, no events", [&] {
        if (Backup(archive, false) != ZIP_OK) std::abort();
    });
}

void BM_InfoZipBackup(benchmark::State& state)
{
    const std::string archive = Folder().root + "/infozip.zip";
    Measure(state, "zip -6", [&] {
        std::filesystem::remove(archive);
        Shell("zip -6 -j -q '" + archive + "' '" + Folder().data + "'/*");
    });
    sizes["zip"] = std::filesystem::file_size(archive);
}

void BM_KitRestore(benchmark::State& state)
{
    const std::string archive = Folder().root + "/kit.zip";
    if (!std::filesystem::exists(archive)) Backup(archive, true);
    const std::string out = Folder().root + "/restore";
    std::filesystem::create_directories(out);
    Measure(state, "kit restore", [&] {
        TZipKit kit;
        kit.ZipFileName = archive;
        kit.ExtractDirectory = out;
        kit.OnReplace = [](const std::string&) { return REPLACE_ALL; };
        if (kit.ExtractFiles(0) != ZIP_OK) std::abort();
    });
}

void BM_InfoZipRestore(benchmark::State& state)
{
    const std::string archive = Folder().root + "/kit.zip";
    if (!std::filesystem::exists(archive)) Backup(archive, true);
    const std::string out = Folder().root + "/unzipped";
    std::filesystem::create_directories(out);
    Measure(state, "unzip -o", [&] { Shell("unzip -o -q '" + archive + "' -d '" + out + "'"); });
}

void BM_KitTest(benchmark::State& state)
{
    const std::string archive = Folder().root + "/kit.zip";
    if (!std::filesystem::exists(archive)) Backup(archive, true);
    Measure(state, "kit test", [&] {
        TZipKit kit;
        kit.ZipFileName = archive;
        if (kit.TestZip() != ZIP_OK) std::abort();
    });
}

void BM_InfoZipTest(benchmark::State& state)
{
    const std::string archive = Folder().root + "/kit.zip";
    if (!std::filesystem::exists(archive)) Backup(archive, true);
    Measure(state, "unzip -t", [&] { Shell("unzip -tq '" + archive + "' >/dev/null"); });
}

BENCHMARK(BM_KitBackup)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_InfoZipBackup)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_KitBackupNoEvents)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_KitRestore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_InfoZipRestore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_KitTest)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_InfoZipTest)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void Ratio(const char* what, const std::string& kit, const std::string& reference)
{
    if (seconds.count(kit) != 0 && seconds.count(reference) != 0)
        std::printf("%-28s %.3f (%.3f s / %.3f s)\n", what, seconds[kit] / seconds[reference], seconds[kit],
                    seconds[reference]);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%d files of %zu MB\n", kFiles, kFileSize >> 20);
    Ratio("backup time, kit / zip -6", "kit backup", "zip -6");
    Ratio("events on / events off", "kit backup", "kit backup, no events");
    Ratio("restore time, kit / unzip", "kit restore", "unzip -o");
    Ratio("test time, kit / unzip -t", "kit test", "unzip -t");
    if (sizes.count("kit") != 0 && sizes.count("zip") != 0)
        std::printf("%-28s %.4f (%ju / %ju bytes)\n", "archive size, kit / zip -6",
                    static_cast<double>(sizes["kit"]) / static_cast<double>(sizes["zip"]), sizes["kit"], sizes["zip"]);
    benchmark::Shutdown();
    return 0;
}

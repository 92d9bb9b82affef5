// The random damage campaign of the repair checks, run long: rounds per second, and the
// rounds whose second repair still found something it could fix (must stay 0). Then the
// whole verify-and-repair run of a table: its campaign run long (rounds that lost a sound
// record or did not converge must stay 0), the damage catalogue campaign (one kind of
// damage per copy, each copy run in a process of its own so that a crash, a sanitizer
// report or a hang is counted, a table of figures per kind), and verification, repair and
// forced rebuild of a sound table in records per second.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/engine/core/maintenance/RepairCampaign.h"
#include "tests/engine/storage/tables/RepairFixture.h"

namespace {

using namespace vellum::repairtest;

void BM_RepairDamageCampaign(benchmark::State& state)
{
    vellum::test::TEngineGlobalsScope engine;
    vellum::test::TTempFolder folder;
    TRepairTable t(folder);
    t.Create();
    const auto sound = t.Snapshot();
    const TMemoRefs soundMemos = FixtureMemos(t);
    TDamager damager;
    std::int64_t repaired = 0;
    std::int64_t unconverged = 0;
    std::int64_t verifyWrote = 0;
    for (auto _ : state) {
        const TDamageRound round = RunDamageRound(t, sound, soundMemos, damager);
        repaired += round.Repaired ? 1 : 0;
        unconverged += round.Unconverged.empty() ? 0 : 1;
        verifyWrote += round.VerifyWrote ? 1 : 0;
    }
    state.counters["repaired"] = static_cast<double>(repaired);
    state.counters["unconverged"] = static_cast<double>(unconverged);
    state.counters["verify_wrote"] = static_cast<double>(verifyWrote);
    state.counters["rounds/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (unconverged != 0 || verifyWrote != 0) state.SkipWithError("a repair did not converge or a verification wrote");
}
BENCHMARK(BM_RepairDamageCampaign)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_VerifyRepairCampaign(benchmark::State& state)
{
    verifytest::TCampaignTable table(static_cast<std::int32_t>(state.range(0)));
    verifytest::TCampaignDamager damager;
    std::int64_t repaired = 0;
    std::int64_t unclean = 0;
    std::int64_t lost = 0;
    std::int64_t verifyWrote = 0;
    for (auto _ : state) {
        const verifytest::TCampaignRound round = verifytest::RunCampaignRound(table, damager);
        verifyWrote += round.VerifyWrote ? 1 : 0;
        if (!round.Repaired) continue;
        ++repaired;
        unclean += round.SecondClean ? 0 : 1;
        lost += round.Lost.empty() ? 0 : 1;
    }
    state.counters["repaired"] = static_cast<double>(repaired);
    state.counters["unclean"] = static_cast<double>(unclean);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["verify_wrote"] = static_cast<double>(verifyWrote);
    if (unclean != 0 || lost != 0 || verifyWrote != 0)
        state.SkipWithError("a repair lost a sound record, did not converge, or a verification wrote");
}
BENCHMARK(BM_VerifyRepairCampaign)->Arg(5000)->Iterations(300)->Unit(benchmark::kMillisecond);

// What a copy's process reports through its pipe.
struct TCopyReport {
    bool Raised = false;
    bool VerifyWrote = false;
    bool CannotBeFixed = false;
    bool SecondClean = false;
    bool Unreadable = false;
    std::uint32_t Lost = 0;
    char Detail[240] = {};  // the first finding of a failed copy
};

// Figures of one damage kind.
struct TKindFigures {
    int Copies = 0;
    int Crashed = 0;    // the process died
    int Sanitizer = 0;  // a sanitizer report in the process's output
    int Hung = 0;       // no report within the limit
    int Raised = 0;
    int VerifyWrote = 0;
    int CannotBeFixed = 0;
    int NotClean = 0;
    int Unreadable = 0;
    int Lost = 0;  // copies with a sound record lost
};

// The campaign's options: copies at once (-j N), the kinds to run (-k 3,7; all when empty),
// rounds per table size, and a folder that keeps the damaged files of every failed copy
// (--keep DIR).
struct TCampaignOptions {
    int Jobs = 1;
    std::set<std::size_t> Kinds;
    std::string Keep;
    int Rounds = 0;  // --rounds N: rounds per table size instead of the sizes' own
};
TCampaignOptions Options;

constexpr int CopyTimeLimitMs = 900000;

std::string Describe(const verifytest::TCatalogueCopy& copy)
{
    if (copy.Raised) return "an engine error left a run";
    if (copy.VerifyWrote) return "the verification wrote";
    if (copy.CannotBeFixed) return "counted apart: " + copy.CannotBeFixedLine;
    if (!copy.SecondClean) {
        for (const std::string& line : copy.Again)
            if (line.find(" of table CUSTOMER ") == std::string::npos) return "not clean: " + line;
        return "not clean";
    }
    if (!copy.Unreadable.empty()) return "unreadable: " + copy.Unreadable;
    if (!copy.Lost.empty()) return "lost: " + copy.Lost.front();
    return "";
}

// The child's side of a copy: runs it on the table moved to dir, reports through fd, keeps
// the damaged files of a failed copy.
[[noreturn]] void RunCopyChild(verifytest::TCampaignTable& table, verifytest::EDamageKind kind, std::uint32_t seed,
                               const std::string& dir, int fd, const std::string& keep)
{
    TCopyReport r;
    try {
        table.Table.MoveTo(dir);
        verifytest::TCampaignDamager damager;
        damager.Random.seed(seed);
        const verifytest::TCatalogueCopy copy = verifytest::RunCatalogueCopy(table, damager, kind);
        r.Raised = copy.Raised;
        r.VerifyWrote = copy.VerifyWrote;
        r.CannotBeFixed = copy.CannotBeFixed;
        r.SecondClean = copy.SecondClean;
        r.Unreadable = !copy.Unreadable.empty();
        r.Lost = static_cast<std::uint32_t>(copy.Lost.size());
        const std::string detail = Describe(copy);
        std::snprintf(r.Detail, sizeof r.Detail, "%s", detail.c_str());
        if (!detail.empty() && !copy.CannotBeFixed && !keep.empty()) {
            std::filesystem::create_directories(keep);
            const char* const ext[] = {".DAT", ".IDX", ".BLB"};
            for (std::size_t f = 0; f < 3; ++f)
                vellum::test::WriteFileBytes(keep + "/" + verifytest::TableName + ext[f], copy.Damaged[f]);
        }
    } catch (...) {
        _exit(3);
    }
    const ssize_t written = write(fd, &r, sizeof r);
    _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 4);
}

// One copy to run: its kind, round and seed.
struct TCopyJob {
    std::size_t Kind = 0;
    int Round = 0;
    std::uint32_t Seed = 0;
};

// A copy's process while it runs.
struct TRunningCopy {
    TCopyJob Job;
    pid_t Child = -1;
    int Fd = -1;
    std::string Dir;
    std::chrono::steady_clock::time_point Deadline;
};

bool HasSanitizerReport(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos) return true;
    return false;
}

// Ends a copy's process: waits for it (killed first when it hung), counts what it reported.
void FinishCopy(TRunningCopy& run, bool hung, std::int32_t records, std::array<TKindFigures, verifytest::DamageKindCount>& figures)
{
    TCopyReport report;
    ssize_t got = 0;
    if (hung) kill(run.Child, SIGKILL);
    else got = read(run.Fd, &report, sizeof report);
    int status = 0;
    waitpid(run.Child, &status, 0);
    close(run.Fd);
    TKindFigures& f = figures[run.Job.Kind];
    ++f.Copies;
    const bool sanitizer = HasSanitizerReport(run.Dir + "stderr.txt");
    const bool crashed = !hung && (got != static_cast<ssize_t>(sizeof report) || !WIFEXITED(status) || WEXITSTATUS(status) != 0);
    const char* kind = verifytest::DamageKindName(static_cast<verifytest::EDamageKind>(run.Job.Kind));
    if (sanitizer) ++f.Sanitizer;
    if (crashed) ++f.Crashed;
    if (hung) ++f.Hung;
    if (sanitizer || crashed || hung) {
        std::fprintf(stderr, "%d records, %s, round %d (seed %u): %s\n", records, kind, run.Job.Round, run.Job.Seed,
                     hung ? "hung" : sanitizer ? "sanitizer report" : "crashed");
        std::error_code ec;
        if (!Options.Keep.empty())
            std::filesystem::copy_file(run.Dir + "stderr.txt",
                                       Options.Keep + "/" + std::to_string(records) + "-" + std::to_string(run.Job.Kind) +
                                           "-" + std::to_string(run.Job.Round) + "-stderr.txt",
                                       ec);
    }
    std::error_code ec;
    std::filesystem::remove_all(run.Dir, ec);
    if (crashed || hung) return;
    f.Raised += report.Raised ? 1 : 0;
    f.VerifyWrote += report.VerifyWrote ? 1 : 0;
    // Every copy's outcome, so that a run stopped early still tells.
    std::fprintf(stderr, "%d records, %s, round %d (seed %u): %s\n", records, kind, run.Job.Round, run.Job.Seed,
                 report.Detail[0] != 0 ? report.Detail : "sound after one repair");
    if (report.CannotBeFixed) {
        ++f.CannotBeFixed;
        return;
    }
    f.NotClean += report.SecondClean ? 0 : 1;
    f.Unreadable += report.Unreadable ? 1 : 0;
    f.Lost += report.Lost != 0 ? 1 : 0;
}

// Starts a copy's process on a folder of its own, its output going to a file there.
TRunningCopy StartCopy(verifytest::TCampaignTable& table, const TCopyJob& job, std::int32_t records)
{
    TRunningCopy run;
    run.Job = job;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vellum-copy-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    run.Dir = pattern + "/";
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string keep = Options.Keep.empty() ? std::string()
                                                  : Options.Keep + "/" + std::to_string(records) + "-" +
                                                        std::to_string(job.Kind) + "-" + std::to_string(job.Round);
    std::fflush(nullptr);
    run.Child = fork();
    if (run.Child == 0) {
        close(fds[0]);
        const int err = open((run.Dir + "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) dup2(err, 2);
        RunCopyChild(table, static_cast<verifytest::EDamageKind>(job.Kind), job.Seed, run.Dir, fds[1], keep);
    }
    close(fds[1]);
    run.Fd = fds[0];
    run.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CopyTimeLimitMs);
    return run;
}

// Runs the jobs, Options.Jobs processes at once, each copy in a process of its own.
void RunCopies(verifytest::TCampaignTable& table, const std::vector<TCopyJob>& jobs, std::int32_t records,
               std::array<TKindFigures, verifytest::DamageKindCount>& figures)
{
    std::vector<TRunningCopy> running;
    std::size_t next = 0;
    std::size_t done = 0;
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && running.size() < static_cast<std::size_t>(std::max(1, Options.Jobs)))
            running.push_back(StartCopy(table, jobs[next++], records));
        std::vector<pollfd> fds;
        for (const TRunningCopy& run : running) fds.push_back(pollfd{run.Fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 1000);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = running.size(); i-- > 0;) {
            const bool ready = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            const bool hung = !ready && now >= running[i].Deadline;
            if (!ready && !hung) continue;
            FinishCopy(running[i], hung, records, figures);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            // The figures so far, so that a run stopped early still tells.
            if (++done % 100 == 0) {
                std::fprintf(stderr, "%d records: %zu of %zu copies done\n", records, done, jobs.size());
            }
        }
    }
}

// Prints the figures per kind and their sum; answers the sum.
TKindFigures PrintFigures(const std::array<TKindFigures, verifytest::DamageKindCount>& figures, std::int32_t records)
{
    TKindFigures total;
    std::printf("\n%d records\n%-22s %6s %7s %9s %5s %6s %6s %9s %8s %10s %10s\n", records, "damage kind", "copies",
                "crashed", "sanitizer", "hung", "raised", "wrote", "not clean", "unread.", "sound lost", "cannot fix");
    auto row = [](const char* name, const TKindFigures& f) {
        std::printf("%-22s %6d %7d %9d %5d %6d %6d %9d %8d %10d %10d\n", name, f.Copies, f.Crashed, f.Sanitizer, f.Hung,
                    f.Raised, f.VerifyWrote, f.NotClean, f.Unreadable, f.Lost, f.CannotBeFixed);
    };
    for (std::size_t k = 0; k < verifytest::DamageKindCount; ++k) {
        const TKindFigures& f = figures[k];
        if (f.Copies == 0) continue;
        row(verifytest::DamageKindName(static_cast<verifytest::EDamageKind>(k)), f);
        total.Copies += f.Copies;
        total.Crashed += f.Crashed;
        total.Sanitizer += f.Sanitizer;
        total.Hung += f.Hung;
        total.Raised += f.Raised;
        total.VerifyWrote += f.VerifyWrote;
        total.NotClean += f.NotClean;
        total.Unreadable += f.Unreadable;
        total.Lost += f.Lost;
        total.CannotBeFixed += f.CannotBeFixed;
    }
    row("all", total);
    std::fflush(stdout);
    return total;
}

// copies(1) rounds of one copy per kind over a table of range(0) records, each copy in a
// process of its own, Options.Jobs at once; prints the figures per kind.
void BM_DamageCatalogueCampaign(benchmark::State& state)
{
    const auto records = static_cast<std::int32_t>(state.range(0));
    const auto rounds = Options.Rounds > 0 ? Options.Rounds : static_cast<int>(state.range(1));
    verifytest::TCampaignTable table(records, true);
    std::array<TKindFigures, verifytest::DamageKindCount> figures{};
    for (auto _ : state) {
        std::vector<TCopyJob> jobs;
        for (int round = 0; round < rounds; ++round)
            for (std::size_t k = 0; k < verifytest::DamageKindCount; ++k)
                if (Options.Kinds.empty() || Options.Kinds.contains(k))
                    // Each copy draws from a seed of its own.
                    jobs.push_back({k, round, static_cast<std::uint32_t>(20261217 + round * 7919 + records + k * 104729)});
        RunCopies(table, jobs, records, figures);
    }
    const TKindFigures total = PrintFigures(figures, records);
    state.counters["copies"] = total.Copies;
    state.counters["failed"] = total.Crashed + total.Sanitizer + total.Hung + total.Raised + total.VerifyWrote +
                               total.NotClean + total.Unreadable + total.Lost;
    state.counters["cannot_fix"] = total.CannotBeFixed;
}
// Every kind x (30 + 12 + 6) rounds over tables of 2,000 to 20,000 records.
BENCHMARK(BM_DamageCatalogueCampaign)
    ->Args({2000, 30})
    ->Args({5000, 12})
    ->Args({20000, 6})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Verification (0), repair (1) and repair with a forced rebuild (2) of a sound table.
void BM_VerifyRepairSound(benchmark::State& state)
{
    const auto records = static_cast<std::int32_t>(state.range(0));
    verifytest::TCampaignTable table(records);
    const bool verifyOnly = state.range(1) == 0;
    const bool force = state.range(1) == 2;
    for (auto _ : state) {
        if (!table.Table.Run(verifyOnly, false, force).Result) state.SkipWithError("the sound table was not sound");
    }
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(records) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VerifyRepairSound)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmark's own flags, then the campaign's: -j N, -k K[,K...], --rounds N, --keep DIR.
int main(int argc, char** argv)
{
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* flag) -> const char* {
            const std::size_t n = std::strlen(flag);
            if (arg == flag && i + 1 < argc) return argv[++i];
            if (arg.size() > n && arg.compare(0, n, flag) == 0) return argv[i] + n + (arg[n] == '=' ? 1 : 0);
            return nullptr;
        };
        if (const char* v = value("-j")) {
            Options.Jobs = std::max(1, std::atoi(v));
        } else if (const char* k = value("-k")) {
            std::string list = k;
            for (std::size_t at = 0; at < list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                Options.Kinds.insert(static_cast<std::size_t>(std::stoul(list.substr(at, comma - at))));
                at = comma + 1;
            }
        } else if (const char* r = value("--rounds")) {
            Options.Rounds = std::max(0, std::atoi(r));
        } else if (const char* d = value("--keep")) {
            Options.Keep = d;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

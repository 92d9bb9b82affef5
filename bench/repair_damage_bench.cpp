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

#include <array>
#include <cstdio>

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
};

// Figures of one damage kind.
struct TKindFigures {
    int Copies = 0;
    int Crashed = 0;  // the process died (a crash or a sanitizer report)
    int Hung = 0;     // no report within the limit
    int Raised = 0;
    int VerifyWrote = 0;
    int CannotBeFixed = 0;
    int NotClean = 0;
    int Unreadable = 0;
    int Lost = 0;  // copies with a sound record lost
};

constexpr int CopyTimeLimitMs = 300000;

// Runs one copy in a child process; false in crashed or hung when the report came.
TCopyReport RunCopyInChild(verifytest::TCampaignTable& table, verifytest::TCampaignDamager& damager,
                           verifytest::EDamageKind kind, bool& crashed, bool& hung)
{
    crashed = hung = false;
    TCopyReport report;
    int fds[2];
    if (pipe(fds) != 0) {
        crashed = true;
        return report;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        TCopyReport r;
        try {
            const verifytest::TCatalogueCopy copy = verifytest::RunCatalogueCopy(table, damager, kind);
            r.Raised = copy.Raised;
            r.VerifyWrote = copy.VerifyWrote;
            r.CannotBeFixed = copy.CannotBeFixed;
            r.SecondClean = copy.SecondClean;
            r.Unreadable = !copy.Unreadable.empty();
            r.Lost = static_cast<std::uint32_t>(copy.Lost.size());
        } catch (...) {
            _exit(3);
        }
        const ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 4);
    }
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, CopyTimeLimitMs);
    ssize_t got = 0;
    if (ready > 0) got = read(fds[0], &report, sizeof report);
    if (ready <= 0) {
        hung = true;
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    if (!hung && (got != static_cast<ssize_t>(sizeof report) || !WIFEXITED(status) || WEXITSTATUS(status) != 0))
        crashed = true;
    return report;
}

// Prints the figures per kind and their sum; answers the sum.
TKindFigures PrintFigures(const std::array<TKindFigures, verifytest::DamageKindCount>& figures, std::int32_t records,
                          int rounds)
{
    TKindFigures total;
    std::printf("\n%d records, %d copies per kind so far\n%-22s %6s %7s %5s %6s %6s %9s %8s %10s %10s\n", records, rounds,
                "damage kind", "copies", "crashed", "hung", "raised", "wrote", "not clean", "unread.", "sound lost",
                "cannot fix");
    for (std::size_t k = 0; k < verifytest::DamageKindCount; ++k) {
        const TKindFigures& f = figures[k];
        std::printf("%-22s %6d %7d %5d %6d %6d %9d %8d %10d %10d\n",
                    verifytest::DamageKindName(static_cast<verifytest::EDamageKind>(k)), f.Copies, f.Crashed, f.Hung,
                    f.Raised, f.VerifyWrote, f.NotClean, f.Unreadable, f.Lost, f.CannotBeFixed);
        total.Copies += f.Copies;
        total.Crashed += f.Crashed;
        total.Hung += f.Hung;
        total.Raised += f.Raised;
        total.VerifyWrote += f.VerifyWrote;
        total.NotClean += f.NotClean;
        total.Unreadable += f.Unreadable;
        total.Lost += f.Lost;
        total.CannotBeFixed += f.CannotBeFixed;
    }
    std::printf("%-22s %6d %7d %5d %6d %6d %9d %8d %10d %10d\n", "all", total.Copies, total.Crashed, total.Hung,
                total.Raised, total.VerifyWrote, total.NotClean, total.Unreadable, total.Lost, total.CannotBeFixed);
    std::fflush(stdout);
    return total;
}

// One copy per kind in turn, copies(1) rounds over a table of range(0) records, each copy in
// a process of its own; prints the figures per kind.
void BM_DamageCatalogueCampaign(benchmark::State& state)
{
    const auto records = static_cast<std::int32_t>(state.range(0));
    const auto rounds = static_cast<int>(state.range(1));
    verifytest::TCampaignTable table(records, true);
    std::array<TKindFigures, verifytest::DamageKindCount> figures{};
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            verifytest::TCampaignDamager damager;
            for (std::size_t k = 0; k < verifytest::DamageKindCount; ++k) {
                // Each copy draws from a seed of its own: the child's draws go with it.
                damager.Random.seed(static_cast<std::uint32_t>(20261217 + round * 7919 + records + k * 104729));
                bool crashed = false;
                bool hung = false;
                const TCopyReport r =
                    RunCopyInChild(table, damager, static_cast<verifytest::EDamageKind>(k), crashed, hung);
                TKindFigures& f = figures[k];
                ++f.Copies;
                if (crashed) ++f.Crashed;
                if (hung) ++f.Hung;
                if (crashed || hung) continue;
                f.Raised += r.Raised ? 1 : 0;
                f.VerifyWrote += r.VerifyWrote ? 1 : 0;
                if (r.CannotBeFixed) {
                    ++f.CannotBeFixed;
                    continue;
                }
                f.NotClean += r.SecondClean ? 0 : 1;
                f.Unreadable += r.Unreadable ? 1 : 0;
                f.Lost += r.Lost != 0 ? 1 : 0;
            }
            // The figures so far, so that a run stopped early still tells.
            if (round + 1 < rounds) PrintFigures(figures, records, round + 1);
        }
    }
    const TKindFigures total = PrintFigures(figures, records, rounds);
    state.counters["copies"] = total.Copies;
    state.counters["failed"] = total.Crashed + total.Hung + total.Raised + total.VerifyWrote + total.NotClean +
                               total.Unreadable + total.Lost;
    state.counters["cannot_fix"] = total.CannotBeFixed;
}
// 21 kinds x (30 + 12 + 6) rounds = 1,008 copies over tables of 2,000 to 20,000 records.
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

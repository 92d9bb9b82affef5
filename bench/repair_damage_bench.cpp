// The random damage campaign of the repair checks, run long: rounds per second, and the
// rounds whose second repair still found something it could fix (must stay 0). Then the
// whole verify-and-repair run of a table: its campaign run long (rounds that lost a sound
// record or did not converge must stay 0), and verification, repair and forced rebuild of
// a sound table in records per second.

#include <benchmark/benchmark.h>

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

// The random damage campaign of the repair checks, run long: rounds per second, and the
// rounds whose second repair still found something it could fix (must stay 0).

#include <benchmark/benchmark.h>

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

}  // namespace

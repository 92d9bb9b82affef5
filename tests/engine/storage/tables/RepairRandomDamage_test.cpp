// Random damage (fixed seed) to the headers, descriptors, blocks and lengths of the three
// table files: the checks raise nothing but engine errors, verification writes nothing, and
// after one repair a second one finds only what cannot be fixed.

#include <gtest/gtest.h>

#include "tests/engine/storage/tables/RepairTestSupport.h"

namespace vellum::repairtest {
namespace {

constexpr int Rounds = 300;

TEST(RepairRandomDamageTest, RepairConvergesAndVerificationWritesNothing)
{
    test::TEngineGlobalsScope engine;
    test::TTempFolder folder;
    TRepairTable t(folder);
    t.Create();
    const auto sound = t.Snapshot();
    const TMemoRefs soundMemos = FixtureMemos(t);
    TDamager damager;
    int repaired = 0;
    std::size_t findings = 0;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const TDamageRound result = RunDamageRound(t, sound, soundMemos, damager);
        EXPECT_FALSE(result.VerifyWrote) << "verification wrote to the files";
        EXPECT_EQ(Lines{}, result.Unconverged);
        repaired += result.Repaired ? 1 : 0;
        findings += result.Findings;
    }
    // Most damage is repairable, and found: the campaign really ran the repair.
    EXPECT_GT(repaired, Rounds / 2);
    EXPECT_GT(findings, static_cast<std::size_t>(Rounds));
}

}  // namespace
}  // namespace vellum::repairtest

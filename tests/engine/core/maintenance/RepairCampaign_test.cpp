// A short fixed-seed slice of the random damage campaign of the verify-and-repair run: no
// error but engine errors, verification writes nothing, every record whose bytes were not
// damaged survives the repair, and a second verification finds the table sound.

#include <gtest/gtest.h>

#include "tests/engine/core/maintenance/RepairCampaign.h"

namespace {

using namespace verifytest;

TEST(RepairCampaign, RandomDamageKeepsSoundRecordsAndConverges)
{
    TCampaignTable table(1000);
    const TRunLog sound = table.Table.Run(true);
    ASSERT_TRUE(sound.Result);
    ASSERT_EQ(sound.Log.size(), 2u);

    TCampaignDamager damager;
    int repaired = 0;
    constexpr int Rounds = 20;
    for (int i = 0; i < Rounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        const TCampaignRound round = RunCampaignRound(table, damager);
        EXPECT_FALSE(round.VerifyWrote);
        if (!round.Repaired) continue;
        ++repaired;
        EXPECT_TRUE(round.SecondClean);
        EXPECT_TRUE(round.Lost.empty()) << round.Lost.front();
    }
    // The damages stay within what a repair mends.
    EXPECT_GE(repaired, Rounds * 9 / 10);
}

}  // namespace

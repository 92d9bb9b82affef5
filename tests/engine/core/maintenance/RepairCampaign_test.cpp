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

namespace {

using namespace verifytest;

// Every kind of the damage catalogue on the wide table: no engine error leaves a
// run, verification writes nothing, and unless the repair names damage it cannot fix, one
// repair leaves a table that verifies clean, reads in every order and keeps every record
// the damage did not touch.
TEST(RepairCampaign, EveryDamageKindConvergesInOneRepair)
{
    TCampaignTable table(600, true);
    ASSERT_TRUE(table.Table.Run(true).Result);
    TCampaignDamager damager;
    for (std::size_t k = 0; k < DamageKindCount; ++k) {
        const auto kind = static_cast<EDamageKind>(k);
        SCOPED_TRACE(DamageKindName(kind));
        const TCatalogueCopy copy = RunCatalogueCopy(table, damager, kind);
        EXPECT_FALSE(copy.Raised);
        EXPECT_FALSE(copy.VerifyWrote);
        if (copy.Raised || copy.CannotBeFixed) continue;
        EXPECT_TRUE(copy.SecondClean);
        EXPECT_EQ(copy.Unreadable, "");
        EXPECT_TRUE(copy.Lost.empty()) << copy.Lost.front();
    }
}

}  // namespace

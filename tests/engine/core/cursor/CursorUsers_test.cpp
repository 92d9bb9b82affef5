// Several users against a model: cursors of one session, of two sessions and of two
// processes on one folder run a fixed-seed mix of navigation in every order, key searches,
// ranges, edits under both lock protocols, appends, deletes, cancels, transactions with
// commit and rollback, index switches and close/reopen; every reply is one the model
// allows, and at the end the files verify sound and hold the model's records. The long
// version is bench/cursor_users_bench.cpp.

#include <algorithm>
#include <iostream>

#include <gtest/gtest.h>

#include "tests/engine/core/cursor/UsersRun.h"

namespace {

using namespace cursortest;

std::unique_ptr<testsupport::PeerProcess> UserPeer(const std::string& folder, int count)
{
    return std::make_unique<testsupport::PeerProcess>(std::string(QM_TEST_BIN_DIR) + "/core_CursorUser_helper",
                                                      std::vector<std::string>{folder, std::to_string(count)});
}

struct TUsersCase {
    TUsersMode Mode;
    int Actors;
    unsigned Seed;
    long Steps;
};

class SeveralUsers : public ::testing::TestWithParam<TUsersCase> {};

TEST_P(SeveralUsers, EveryAnswerIsOneTheModelAllows)
{
    const TUsersCase c = GetParam();
    int reported = 0;
    const TUsersRunResult result = RunUsers(c.Mode, c.Actors, c.Seed, c.Steps, UserPeer, [&](const std::string& line) {
        if (++reported <= 20) ADD_FAILURE() << line;
    });
    std::cout << UsersModeName(c.Mode) << ": " << result.Stats.Steps << " steps, " << result.Stats.Checks
              << " answers checked, " << result.Stats.Conflicts << " refused edits and deletes, "
              << result.Stats.Commits << " commits, " << result.Stats.Rollbacks << " rollbacks\n";
    EXPECT_EQ(result.Stats.Disagreements, 0);
    EXPECT_TRUE(result.Sound);
    EXPECT_EQ(result.EndDisagreements, 0);
    // The mix reached the paths it is for.
    EXPECT_GT(result.Stats.Conflicts, 0);
    EXPECT_GT(result.Stats.Commits + result.Stats.Rollbacks, 0);
}

std::string ModeName(const ::testing::TestParamInfo<TUsersCase>& info)
{
    std::string name = UsersModeName(info.param.Mode);
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    return name;
}

INSTANTIATE_TEST_SUITE_P(Mixes, SeveralUsers,
                         ::testing::Values(TUsersCase{TUsersMode::OneSession, 3, 11, 2000},
                                           TUsersCase{TUsersMode::TwoSessions, 4, 12, 2000},
                                           TUsersCase{TUsersMode::TwoProcesses, 4, 13, 2000}),
                         ModeName);

}  // namespace

/*
 * Checks the retry loop that repeats an attempt until it succeeds or its tries run out, pausing in
 * between. The fixture swaps the process-wide sleep function for one that records each pause, so
 * nothing really waits and the tests can compare exact lists of pauses.
 */
#include "engine/storage/base/LockRetry.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win/Clock.h"

using namespace vellum;

namespace {

struct RecordedSleeps : ::testing::Test {
    std::vector<std::uint32_t> sleeps;

    void SetUp() override
    {
        platform::win::SetSleepFunction([this](std::uint32_t ms) { sleeps.push_back(ms); });
    }
    // The installed hook captures this fixture, so it must be removed before the fixture is
    // destroyed.
    void TearDown() override
    {
        platform::win::RestoreDefaultSleep();
        RestoreDefaultLockRetryPolicy();
    }
};

}  // namespace

TEST_F(RecordedSleeps, RetriesWithPausesBetweenAttempts)
{
    int calls = 0;
    EXPECT_TRUE(RetryUntil([&] { return ++calls == 3; }, 5, 3));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{3, 3}));

    calls = 0;
    sleeps.clear();
    EXPECT_FALSE(RetryUntil([&] { ++calls; return false; }, 4, 100));
    EXPECT_EQ(calls, 4);
    // Four failed tries give three pauses, since none follows the last.
    EXPECT_EQ(sleeps.size(), 3u);
}

TEST_F(RecordedSleeps, OneTryNeverSleeps)
{
    int calls = 0;
    EXPECT_FALSE(RetryUntil([&] { ++calls; return false; }, 1, 100));
    EXPECT_FALSE(RetryUntil([&] { ++calls; return false; }, 0, 100));
    // A try count of 0 still makes one attempt.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(RecordedSleeps, InstalledPolicyCapsTriesAndPause)
{
    SetLockRetryPolicy(CappedLockRetryPolicy(5, 1));
    int calls = 0;
    EXPECT_FALSE(RetryUntil([&] { ++calls; return false; }, 32767, 3));
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{1, 1, 1, 1}));

    // The policy is a ceiling: values below 5 and 1 pass through unchanged.
    const TLockRetry fewer = LockRetryFor(2, 0);
    EXPECT_EQ(fewer.Tries, 2);
    EXPECT_EQ(fewer.PauseMs, 0);

    RestoreDefaultLockRetryPolicy();
    const TLockRetry full = LockRetryFor(32767, 3);
    EXPECT_EQ(full.Tries, 32767);
    EXPECT_EQ(full.PauseMs, 3);
}

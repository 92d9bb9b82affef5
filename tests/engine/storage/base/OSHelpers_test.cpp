/*
 * Checks the system queries against fixed expected answers, and integer helpers at the ends of
 * their range.
 */
#include "engine/storage/base/OSHelpers.h"

#include <gtest/gtest.h>

#include <climits>

using namespace vellum;

TEST(OSHelpers, VersionAndFolders)
{
    EXPECT_DOUBLE_EQ(GetOSVersion(), 10.0);
    EXPECT_EQ(GetOSPlatformId(), 2u);
    EXPECT_FALSE(GetWorkingDirectory().empty());
    const ShortString temp = GetTempDirectory();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp[temp.size() - 1], '/');
    EXPECT_LE(GetMachineName().size(), 15u);
}

TEST(OSHelpers, IntegerHelpers)
{
    EXPECT_EQ(IncrementWrapped(0), 1);
    EXPECT_EQ(IncrementWrapped(41), 42);
    // Wrapping restarts at 1, skipping 0.
    EXPECT_EQ(IncrementWrapped(INT_MAX), 1);
    EXPECT_EQ(IncrementWrapped(-1), 0);
    EXPECT_EQ(NegateInteger(5), -5);
    EXPECT_EQ(NegateInteger(-5), 5);
    // INT_MIN has no positive counterpart in an int, so it comes back unchanged.
    EXPECT_EQ(NegateInteger(INT_MIN), INT_MIN);
}

/*
 * Runs the clock, sleep and random functions first with their defaults, then with callables set in
 * their place. A replacement stays in force after the call that sets it, and two of the lambdas
 * refer to locals of the second test. That test therefore restores all four before it returns.
 */
#include "platform/win/Clock.h"

#include <gtest/gtest.h>

#include <set>

using namespace platform::win;

TEST(Clock, DefaultsGiveSensibleValues)
{
    const SYSTEMTIME t = GetLocalTime();
    EXPECT_GE(t.wYear, 2000);
    EXPECT_TRUE(t.wMonth >= 1 && t.wMonth <= 12);
    EXPECT_TRUE(t.wDay >= 1 && t.wDay <= 31);
    EXPECT_LE(t.wDayOfWeek, 6);
    EXPECT_LE(t.wHour, 23);
    EXPECT_LE(t.wMilliseconds, 999);

    const std::uint32_t before = GetTickCount();
    Sleep(5);
    // Unsigned subtraction survives a counter wrap: from 0xFFFFFFFE to 3 gives 5. The bound of 4
    // allows one tick of rounding.
    EXPECT_GE(static_cast<std::uint32_t>(GetTickCount() - before), 4u);

    std::set<std::int32_t> seen;
    Randomize();
    for (int i = 0; i < 2000; ++i) {
        const std::int32_t r = Random(65536);
        ASSERT_TRUE(r >= 0 && r < 65536);
        seen.insert(r);
    }
    // 2000 even draws from 65536 values give about 1970 distinct ones, so 1000 leaves ample room
    // for chance.
    EXPECT_GT(seen.size(), 1000u);
    EXPECT_EQ(Random(1), 0);
    EXPECT_EQ(Random(0), 0);
    EXPECT_EQ(Random(-4), 0);
}

TEST(Clock, ReplacementsAndRestore)
{
    SYSTEMTIME fixed;
    fixed.wYear = 2004;
    fixed.wMonth = 2;
    fixed.wDay = 29;
    fixed.wMilliseconds = 123;
    SetLocalTimeFunction([&] { return fixed; });
    SetTickCountFunction([] { return 0xFFFFFFF0u; });
    int slept = 0;
    SetSleepFunction([&](std::uint32_t ms) { slept += static_cast<int>(ms); });
    SetRandomFunction([](std::int32_t range) { return range - 1; });

    EXPECT_EQ(GetLocalTime().wYear, 2004);
    EXPECT_EQ(GetLocalTime().wMilliseconds, 123);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    Sleep(100000);
    EXPECT_EQ(slept, 100000);
    EXPECT_EQ(Random(10), 9);

    // A replacement out of range is kept inside it.
    SetRandomFunction([](std::int32_t range) { return range; });
    // Returning 10 for range 10 lies outside 0..9; the result is 0, not the nearest value 9.
    EXPECT_EQ(Random(10), 0);

    RestoreDefaultLocalTime();
    RestoreDefaultTickCount();
    RestoreDefaultSleep();
    RestoreDefaultRandom();
    EXPECT_GE(GetLocalTime().wYear, 2020);
    EXPECT_NE(GetTickCount(), 0xFFFFFFF0u);
    Sleep(1);
    // Still 100000, not 100001: the restored sleep no longer reaches the lambda.
    EXPECT_EQ(slept, 100000);
}

/*
 * Checks the text forms of stored dates, times and timestamps in both directions. A date is a day
 * number, a time is milliseconds since midnight, and a timestamp is day times milliseconds per day
 * plus the time. Writers give an empty text for the out-of-range values tried here, the Try
 * readers return false, and the raising readers throw with a fixed message.
 */
#include "platform/db/values/DisplayText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/db/values/StoredDateTime.h"
#include "platform/win/Exceptions.h"

namespace {

using namespace platform::db;

// Walks through all days of the valid range, so month lengths and leap years are covered without a
// table. Only the first four failures are printed, but all are counted.
TEST(DisplayText, EveryStoredDayRoundTrips)
{
    int failures = 0;
    for (std::int32_t day = MinDateDay; day <= MaxDateDay; ++day) {
        std::int32_t back = 0;
        if (!TryStrToDate(DateToStr(day), back) || back != day) {
            if (++failures < 5) ADD_FAILURE() << "day " << day << " " << DateToStr(day);
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(DisplayText, WrittenForms)
{
    std::int32_t day = 0;
    ASSERT_TRUE(TryStrToDate("3/5/2004", day));
    EXPECT_EQ(DateToStr(day), "3/5/2004");
    EXPECT_EQ(DateToStr(MinDateDay), "1/1/0001");
    EXPECT_EQ(DateToStr(MaxDateDay), "12/31/9999");
    EXPECT_EQ(DateToStr(0), "");
    EXPECT_EQ(TimeToStr(0), "12:00:00 AM");
    // The 250 milliseconds are dropped, not rounded.
    EXPECT_EQ(TimeToStr(13 * 3600000 + 5 * 60000 + 9000 + 250), "1:05:09 PM");
    EXPECT_EQ(TimeToStr(12 * 3600000), "12:00:00 PM");
    EXPECT_EQ(TimeToStr(MSecsPerDay), "");
    // A timestamp at midnight is written as the date alone, whereas a plain time of 0 gives
    // 12:00:00 AM.
    EXPECT_EQ(DateTimeToStr(static_cast<double>(day) * MSecsPerDay), "3/5/2004");
    EXPECT_EQ(DateTimeToStr(static_cast<double>(day) * MSecsPerDay + 3600000), "3/5/2004 1:00:00 AM");
}

TEST(DisplayText, Readers)
{
    struct Case {
        const char* text;
        bool ok;
        int year, month, day;
    };
    // A year of one or two digits is completed: 0 to 49 become 2000 to 2049, and 50 becomes 1950.
    // Three or more digits count as typed, so 033 is the year 33. Blanks around the numbers are
    // accepted, other separators are not.
    const Case cases[] = {
        {"3/5/2004", true, 2004, 3, 5},   {" 3 / 5 / 2004 ", true, 2004, 3, 5}, {"1/1/33", true, 2033, 1, 1},
        {"1/1/0033", true, 33, 1, 1},     {"1/1/50", true, 1950, 1, 1},       {"1/1/49", true, 2049, 1, 1},
        {"1/1/033", true, 33, 1, 1},      {"2/29/2000", true, 2000, 2, 29},   {"2/29/1900", false, 0, 0, 0},
        {"13/1/2000", false, 0, 0, 0},    {"1/1/10000", false, 0, 0, 0},      {"1/1/0", true, 2000, 1, 1},
        {"1/1/0000", false, 0, 0, 0},     {"1-1-2000", false, 0, 0, 0},       {"1/1", false, 0, 0, 0},
        {"1/1/2000/1", false, 0, 0, 0},   {"", false, 0, 0, 0},               {"-1/1/2000", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::int32_t day = 0;
        EXPECT_EQ(TryStrToDate(c.text, day), c.ok) << c.text;
        if (c.ok) {
            std::int32_t expected = 0;
            // The expected day is built from numbers, so the check does not depend on the reader
            // under test.
            ASSERT_TRUE(TryEncodeDate(c.year, c.month, c.day, expected));
            EXPECT_EQ(day, expected) << c.text;
        }
    }
    struct TimeCase {
        const char* text;
        bool ok;
        std::int32_t msecs;
    };
    // Minutes are required, seconds are optional. With AM or PM the hour must be 1 to 12, and 12
    // am is 0; 12:30 PM is 12.5 * 3600000 = 45000000. Without a marker the hour runs from 0 to 23.
    const TimeCase times[] = {
        {"1:05:09 PM", true, 13 * 3600000 + 5 * 60000 + 9000}, {"12:00 am", true, 0}, {"12:30 PM", true, 45000000},
        {"23:59:59", true, 86399000}, {"0:00", true, 0}, {"13:00 PM", false, 0}, {"0:00 AM", false, 0},
        {"24:00", false, 0}, {"10", false, 0}, {"1:60", false, 0}, {"", false, 0},
    };
    for (const TimeCase& c : times) {
        // Starts at -1, so an expected 0 shows that the reader really stored it.
        std::int32_t msecs = -1;
        EXPECT_EQ(TryStrToTime(c.text, msecs), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(msecs, c.msecs) << c.text;
        }
    }
    double timestamp = 0;
    EXPECT_TRUE(TryStrToDateTime("3/5/2004 1:00:00 AM", timestamp));
    EXPECT_EQ(DateTimeToStr(timestamp), "3/5/2004 1:00:00 AM");
    // A valid date does not save a bad time; the whole text is refused.
    EXPECT_FALSE(TryStrToDateTime("3/5/2004 25:00", timestamp));
}

TEST(DisplayText, RaisingReadersGiveTheExactMessages)
{
    try {
        StrToDate("2/30/2001");
        FAIL();
    } catch (const platform::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'2/30/2001' is not a valid date");
    }
    try {
        StrToTime("x");
        FAIL();
    } catch (const platform::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'x' is not a valid time");
    }
    try {
        StrToDateTime("1/1/2000 x");
        FAIL();
    } catch (const platform::EConvertError& e) {
        // Only the time part is bad, yet the message quotes the full text.
        EXPECT_STREQ(e.what(), "'1/1/2000 x' is not a valid date and time");
    }
}

// Day 0 lies below the valid range and MaxDateDay is its last day. A time must stay below
// MSecsPerDay, because that value already belongs to the next day.
TEST(DisplayText, StoredValidity)
{
    EXPECT_FALSE(IsValidStoredDate(0));
    EXPECT_FALSE(IsValidStoredDate(-1));
    EXPECT_FALSE(IsValidStoredDate(MaxDateDay + 1));
    EXPECT_TRUE(IsValidStoredDate(MaxDateDay));
    EXPECT_FALSE(IsValidStoredTime(-1));
    EXPECT_FALSE(IsValidStoredTime(MSecsPerDay));
    EXPECT_FALSE(IsValidStoredTimestamp(std::nan("")));
    EXPECT_FALSE(IsValidStoredTimestamp(std::numeric_limits<double>::infinity()));
    // Timestamp 0 falls on day 0, which is no valid date.
    EXPECT_FALSE(IsValidStoredTimestamp(0));
    // The last millisecond of 9999-12-31 is valid; rounded up into day 3652060 it is not.
    EXPECT_TRUE(IsValidStoredTimestamp(static_cast<double>(MaxDateDay) * MSecsPerDay + MSecsPerDay - 1));
    EXPECT_FALSE(IsValidStoredTimestamp(static_cast<double>(MaxDateDay) * MSecsPerDay + MSecsPerDay - 0.4));
}

}  // namespace

/*
 * Checks week, weekday and day-of-year arithmetic against std::chrono, which serves as the
 * independent reference. Two small converters turn a civil date into the two forms under test, a
 * day number and a date-time value whose whole part counts days. Fixed examples cover year
 * boundaries, fractions and out-of-range input; a sweep then compares the day forms on each date
 * of years 2 to 9998 and samples the date-time forms against them.
 */
#include "engine/storage/values/Calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace vellum;
using namespace std::chrono;

namespace {

// Day number (0001-01-01 = 1) and date-time value of a civil date, through std::chrono.
constexpr int kDaysTo1970 = 719162;  // 0001-01-01 .. 1970-01-01

std::int32_t DayNumber(year_month_day d)
{
    // The chrono count is 0 at 1970-01-01, so the constant moves the origin to year 1 and the
    // extra 1 makes that first day 1 rather than 0.
    return static_cast<std::int32_t>(sys_days(d).time_since_epoch().count() + kDaysTo1970 + 1);
}

TDateTime DateTimeOf(year_month_day d)
{
    return static_cast<TDateTime>((sys_days(d) - sys_days(1899y / December / 30)).count());
}

// ISO 8601 week by its definition: the week of the Thursday of the date's week.
int ReferenceIsoWeek(sys_days date)
{
    const int isoDow = static_cast<int>(weekday(date).iso_encoding());
    // ISO weekdays run from Monday 1 to Sunday 7, so this stays inside the week. For 2005-01-01, a
    // Saturday, 4 - 6 goes back to 2004-12-30, which is 364 days after January 1, and 364 / 7 + 1
    // gives week 53.
    const sys_days thursday = date + days(4 - isoDow);
    const year_month_day t(thursday);
    const sys_days jan1 = sys_days(t.year() / January / 1);
    return static_cast<int>((thursday - jan1).count() / 7 + 1);
}

}  // namespace

TEST(Calendar, DesignExamples)
{
    EXPECT_EQ(IsoWeekOfYear(DateTimeOf(2004y / January / 1)), 1);
    EXPECT_EQ(IsoWeekOfYear(DateTimeOf(2005y / January / 1)), 53);
    EXPECT_EQ(IsoWeekOfYear(DateTimeOf(2008y / December / 29)), 1);
    EXPECT_EQ(IsoDayOfWeek(0.0), 6);  // 1899-12-30 was a Saturday
    EXPECT_EQ(DayOfYear(DateTimeOf(2024y / December / 31) + 0.75), 366);
    EXPECT_EQ(IsoYearStart(2005), DateTimeOf(2005y / January / 3));
    EXPECT_EQ(IsoYearStart(2009), DateTimeOf(2008y / December / 29));
}

TEST(Calendar, TimeOfDayAndValuesBefore1900)
{
    // The whole days of the value count; before 1899-12-30 the fraction still is the time.
    EXPECT_EQ(DayOfYear(DateTimeOf(1899y / December / 29) - 0.25), DayOfYear(DateTimeOf(1899y / December / 29)));
    // The whole part of -1.5 is -1, the Friday 1899-12-29; rounding down to -2 would give
    // Thursday, 4.
    EXPECT_EQ(IsoDayOfWeek(-1.5), 5);
}

TEST(Calendar, OutOfRangeValuesGiveZero)
{
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e300,
                     DateTimeOf(10000y / January / 1), DateTimeOf(1y / January / 1) - 1})
        EXPECT_EQ(IsoWeekOfYear(v) + DayOfYear(v) + IsoDayOfWeek(v), 0) << v;
    EXPECT_EQ(IsoYearStart(0), 0);
    EXPECT_EQ(IsoWeekOfYearOfDay(0), 0);
}

TEST(Calendar, EveryDateOfYears2To9998)
{
    const sys_days first = sys_days(2y / January / 1);
    const sys_days last = sys_days(9998y / December / 31);
    int dayOfYear = 0;
    // Starting at year 1 makes the first date look like a new year, so the count restarts at 1.
    int previousYear = 1;
    for (sys_days d = first; d <= last; d += days(1)) {
        const year_month_day ymd(d);
        const int y = static_cast<int>(ymd.year());
        dayOfYear = y == previousYear ? dayOfYear + 1 : 1;
        previousYear = y;
        const std::int32_t n = DayNumber(ymd);
        const int isoDow = static_cast<int>(weekday(d).iso_encoding());
        if (IsoDayOfWeekOfDay(n) != isoDow || DayOfYearOfDay(n) != dayOfYear ||
            IsoWeekOfYearOfDay(n) != ReferenceIsoWeek(d)) {
            FAIL() << y << "-" << static_cast<unsigned>(ymd.month()) << "-" << static_cast<unsigned>(ymd.day());
        }
    }
    // The date-time forms agree with the day forms.
    for (sys_days d = first; d <= last; d += days(997)) {
        const year_month_day ymd(d);
        // Noon of the day: before 1899-12-30 the time lies towards minus infinity.
        const TDateTime noon = DateTimeOf(ymd) < 0 ? DateTimeOf(ymd) - 0.5 : DateTimeOf(ymd) + 0.5;
        EXPECT_EQ(IsoWeekOfYear(noon), IsoWeekOfYearOfDay(DayNumber(ymd)));
        EXPECT_EQ(DayOfYear(DateTimeOf(ymd)), DayOfYearOfDay(DayNumber(ymd)));
    }
}

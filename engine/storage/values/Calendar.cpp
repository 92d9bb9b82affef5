/*
 * Converts between day numbers and calendar years to find the weekday, day of year and ISO week of
 * a date. The date-time forms first reduce their value to a day number, with 0 for anything
 * unsupported, and pass it to the day forms, which answer 0 for it.
 */
#include "engine/storage/values/Calendar.h"

#include <cmath>

namespace vellum {

namespace {

// Day number of 1899-12-30, the platform's date-time zero.
constexpr std::int64_t kDateTimeZeroDay = 693594;
constexpr std::int64_t kFirstDay = 1;        // 0001-01-01
constexpr std::int64_t kLastDay = 3652059;   // 9999-12-31

// Days of the proleptic Gregorian calendar counted from 0000-03-01, shifted so that
// 0001-01-01 is day 1.
constexpr std::int64_t kShift = 305;

std::int64_t DayFromCivil(std::int64_t y, int m, int d)
{
    // January and February count as months 10 and 11 of the year before, which puts the leap day
    // at the end of the counted year. For 0001-01-01 that gives year 0, doy 306 and day 306 - 305
    // = 1.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - kShift;
}

std::int64_t YearOfDay(std::int64_t day)
{
    const std::int64_t z = day + kShift;
    // Division truncates toward zero, so negative values are shifted first to round down.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return yoe + era * 400 + (m <= 2);
}

// 1 Monday .. 7 Sunday; 0001-01-01 was a Monday.
int DayOfWeek(std::int64_t day)
{
    const std::int64_t r = (day - 1) % 7;
    return static_cast<int>((r < 0 ? r + 7 : r) + 1);
}

std::int64_t IsoYearStartDay(std::int64_t year)
{
    const std::int64_t jan1 = DayFromCivil(year, 1, 1);
    const std::int64_t monday = jan1 + (8 - DayOfWeek(jan1)) % 7;  // first Monday on or after
    // ISO week 1 holds January 4. If January 1 is a Thursday, the next Monday is 4 days on and the
    // week starts 7 days earlier; if it is a Friday, the Monday 3 days on stands.
    return monday - jan1 > 3 ? monday - 7 : monday;
}

bool InRange(std::int64_t day) { return day >= kFirstDay && day <= kLastDay; }

// The day of a date-time value, or 0 outside the supported years.
std::int64_t DayOfDateTime(TDateTime value)
{
    // NaN and infinities must be stopped before the cast to an integer, which is undefined for
    // them.
    if (!std::isfinite(value)) return 0;
    const double whole = std::trunc(value);
    if (whole < static_cast<double>(kFirstDay - kDateTimeZeroDay) ||
        whole > static_cast<double>(kLastDay - kDateTimeZeroDay))
        return 0;
    return static_cast<std::int64_t>(whole) + kDateTimeZeroDay;
}

}  // namespace

int IsoDayOfWeekOfDay(std::int32_t day)
{
    return InRange(day) ? DayOfWeek(day) : 0;
}

int DayOfYearOfDay(std::int32_t day)
{
    if (!InRange(day)) return 0;
    return static_cast<int>(day - DayFromCivil(YearOfDay(day), 1, 1) + 1);
}

int IsoWeekOfYearOfDay(std::int32_t day)
{
    if (!InRange(day)) return 0;
    const std::int64_t year = YearOfDay(day);
    // A date near New Year can belong to the ISO year after or before its own. 2021-01-01 lies
    // before the starts of 2022 and 2021, so it counts from 2019-12-30: day 369, week 53.
    std::int64_t start = IsoYearStartDay(year + 1);
    if (day < start) {
        start = IsoYearStartDay(year);
        if (day < start) start = IsoYearStartDay(year - 1);
    }
    const std::int64_t d = day - start + 1;
    return static_cast<int>(d % 7 == 0 ? d / 7 : d / 7 + 1);
}

int IsoDayOfWeek(TDateTime value) { return IsoDayOfWeekOfDay(static_cast<std::int32_t>(DayOfDateTime(value))); }
int DayOfYear(TDateTime value) { return DayOfYearOfDay(static_cast<std::int32_t>(DayOfDateTime(value))); }
int IsoWeekOfYear(TDateTime value) { return IsoWeekOfYearOfDay(static_cast<std::int32_t>(DayOfDateTime(value))); }

TDateTime IsoYearStart(int year)
{
    if (year < 1 || year > 9999) return 0;
    return static_cast<TDateTime>(IsoYearStartDay(year) - kDateTimeZeroDay);
}

}  // namespace vellum

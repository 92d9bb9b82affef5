/*
 * Converts between calendar dates, clock times, day numbers, stored timestamps and the platform's
 * date-time value. Encoders check their input and leave the output untouched on failure, whereas
 * decoders and splitters zero it first. Conversions to and from the date-time value shift the day
 * by DateDelta and treat days before 1899-12-30 specially, because there the fraction still counts
 * forward from midnight.
 */
#include "platform/db/values/StoredDateTime.h"

#include <cmath>

namespace platform::db {
inline namespace values {

namespace {

constexpr int DaysPer400Years = 146097;
// A century without the extra leap day that every fourth one has, hence one day less than a
// quarter of 146097.
constexpr int DaysPer100Years = 36524;
constexpr int DaysPer4Years = 1461;

constexpr int MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                  {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month)
{
    if (month < 1 || month > 12) return 0;
    return MonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, std::int32_t& date)
{
    // The month needs no test of its own: DaysInMonth answers 0 for a bad one, and no day passes
    // that.
    if (year < 1 || year > 9999 || day < 1 || day > DaysInMonth(year, month)) return false;
    int dayOfYear = day;
    for (int m = 1; m < month; ++m) dayOfYear += DaysInMonth(year, m);
    const int y = year - 1;
    // Days of the full years before, with their leap days, plus the day of the year. 1899-12-30
    // gives 692770 + 474 - 18 + 4 + 364 = 693594.
    date = y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear;
    return true;
}

bool DecodeDate(std::int32_t date, int& year, int& month, int& day)
{
    year = month = day = 0;
    if (date < MinDateDay || date > MaxDateDay) return false;
    int t = date - 1;
    int y = 1 + 400 * (t / DaysPer400Years);
    t %= DaysPer400Years;
    int i = t / DaysPer100Years;
    t %= DaysPer100Years;
    // The last day of a 400-year cycle divides to a fifth century and is put back into the fourth.
    // Day 146097 thus decodes as 0400-12-31.
    if (i == 4) {
        --i;
        t += DaysPer100Years;
    }
    y += 100 * i;
    y += 4 * (t / DaysPer4Years);
    t %= DaysPer4Years;
    i = t / 365;
    t %= 365;
    // The same correction for December 31 of a leap year, the 366th day.
    if (i == 4) {
        --i;
        t += 365;
    }
    y += i;
    int m = 1;
    while (t >= DaysInMonth(y, m)) {
        t -= DaysInMonth(y, m);
        ++m;
    }
    year = y;
    month = m;
    day = t + 1;
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, std::int32_t& time)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999)
        return false;
    time = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
    return true;
}

bool DecodeTime(std::int32_t time, int& hour, int& minute, int& second, int& msec)
{
    hour = minute = second = msec = 0;
    if (time < 0 || time >= MSecsPerDay) return false;
    msec = time % 1000;
    time /= 1000;
    second = time % 60;
    time /= 60;
    minute = time % 60;
    hour = time / 60;
    return true;
}

double MakeStoredTimestamp(std::int32_t date, std::int32_t time)
{
    // The product is formed in double because it exceeds 32 bits; for valid dates it stays well
    // below 2^53 and is exact.
    return static_cast<double>(date) * MSecsPerDay + static_cast<double>(time);
}

bool SplitStoredTimestamp(double timestamp, std::int32_t& date, std::int32_t& time)
{
    date = 0;
    time = 0;
    if (!std::isfinite(timestamp)) return false;
    const double total = std::round(timestamp);  // whole milliseconds; carries at midnight
    // Rounding down keeps the time of day positive for negative timestamps: -1 is day -1 with
    // 86,399,999 ms.
    const double day = std::floor(total / MSecsPerDay);
    if (day < -2147483648.0 || day > 2147483647.0) return false;
    date = static_cast<std::int32_t>(day);
    time = static_cast<std::int32_t>(total - day * MSecsPerDay);
    if (time >= MSecsPerDay) {  // a quotient rounded up by the division
        if (date == 2147483647) return false;
        ++date;
        time -= MSecsPerDay;
    } else if (time < 0) {
        // A quotient that came out one day too high leaves a negative remainder, so one day is
        // given back.
        --date;
        time += MSecsPerDay;
    }
    return true;
}

bool TryDateTimeToStoredTimestamp(TDateTime value, double& timestamp)
{
    timestamp = 0;
    if (!std::isfinite(value) || std::fabs(value) > 2.0e9) return false;
    // Before 1899-12-30 the time of day is the absolute fraction, as on the platform.
    double days = std::trunc(value);
    // For example, -1.25 is 6:00 on 1899-12-29, not 18:00 on the day before.
    double msecs = std::round(std::fabs(value - days) * MSecsPerDay);
    // A fraction that rounds up to a full day moves to midnight of the next day, which is +1 for
    // negative days too.
    if (msecs >= MSecsPerDay) {
        days += 1;
        msecs -= MSecsPerDay;
    }
    timestamp = (days + DateDelta) * MSecsPerDay + msecs;
    return true;
}

TDateTime StoredTimestampToDateTime(double timestamp)
{
    std::int32_t date = 0;
    std::int32_t time = 0;
    if (!SplitStoredTimestamp(timestamp, date, time)) return 0;
    const double days = static_cast<double>(date) - DateDelta;
    const double fraction = static_cast<double>(time) / MSecsPerDay;
    // Mirrors TryDateTimeToStoredTimestamp: before day 0 the fraction is subtracted, so 6:00 on
    // day -1 gives -1.25.
    return days < 0 ? days - fraction : days + fraction;
}

TDateTime StoredDateToDateTime(std::int32_t date) { return static_cast<double>(date) - DateDelta; }

TDateTime StoredTimeToDateTime(std::int32_t time) { return static_cast<double>(time) / MSecsPerDay; }

}  // namespace values
}  // namespace platform::db

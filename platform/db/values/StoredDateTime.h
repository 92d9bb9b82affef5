#pragma once
// Calendar arithmetic on the stored forms: day numbers (0001-01-01 is day 1), milliseconds of
// the day, timestamps (day number x 86,400,000 + milliseconds), and the platform's
// date-time value (days since 1899-12-30 with the time as fraction).

#include <cstdint>

#include "platform/db/values/ValueTypes.h"

namespace platform::db {
inline namespace values {

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12

// Year 1..9999, the date must exist.
bool TryEncodeDate(int year, int month, int day, std::int32_t& date);
// Any day number in MinDateDay..MaxDateDay; others decode as 0/0/0 and answer false.
bool DecodeDate(std::int32_t date, int& year, int& month, int& day);

bool TryEncodeTime(int hour, int minute, int second, int msec, std::int32_t& time);
// Milliseconds 0..86,399,999; others answer false with zeros.
bool DecodeTime(std::int32_t time, int& hour, int& minute, int& second, int& msec);

// Timestamp from its parts.
double MakeStoredTimestamp(std::int32_t date, std::int32_t time);
// Splits a stored timestamp into day number and milliseconds of the day, the milliseconds
// rounded to the nearest whole millisecond (carrying into the next day at midnight). False
// for NaN, infinities and day numbers outside the 32-bit range.
bool SplitStoredTimestamp(double timestamp, std::int32_t& date, std::int32_t& time);

// Between the platform's date-time value and the stored forms (milliseconds rounded).
bool TryDateTimeToStoredTimestamp(TDateTime value, double& timestamp);
TDateTime StoredTimestampToDateTime(double timestamp);
TDateTime StoredDateToDateTime(std::int32_t date);
TDateTime StoredTimeToDateTime(std::int32_t time);

}  // namespace values
}  // namespace platform::db

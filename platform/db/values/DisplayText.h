#pragma once
// The display forms of dates, times and timestamps, fixed and never from the process locale,
// working directly on the stored forms (day numbers, milliseconds of the day, timestamps).
//
//   date       M/D/YYYY: month and day without leading zeros, the year in 4 digits
//   time       H:MM:SS AM / PM, 12-hour, the hour without a leading zero
//   timestamp  the date, a blank and the time; the date alone when the time of day is 0
//
// Readers accept: a date as three unsigned numbers separated by "/" (blanks around them allowed;
// a year of 1 or 2 digits is 2000 + y below 50 and 1900 + y from 50, 3 or 4 digits as
// written); a time as h:m or h:m:s, with "AM"/"PM" in any case a 12-hour time, else 24-hour;
// a timestamp as a date, optionally a blank and a time. Raising readers throw
// platform::EConvertError "'%s' is not a valid date" / "time" / "date and time".

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/values/ValueTypes.h"

namespace platform::db {
inline namespace values {

// Writers; a value outside the valid range writes "".
std::string DateToStr(std::int32_t day);
std::string TimeToStr(std::int32_t msecs);
std::string DateTimeToStr(double timestamp);

bool TryStrToDate(std::string_view text, std::int32_t& day);
bool TryStrToTime(std::string_view text, std::int32_t& msecs);
bool TryStrToDateTime(std::string_view text, double& timestamp);

std::int32_t StrToDate(std::string_view text);
std::int32_t StrToTime(std::string_view text);
double StrToDateTime(std::string_view text);

// The same forms on the platform's date-time value.
std::string DateTimeValueToStr(TDateTime value);
bool TryStrToDateTimeValue(std::string_view text, TDateTime& value);

// Validity of the stored forms: a day in MinDateDay..MaxDateDay, a time of 0..86,399,999 ms,
// a timestamp whose day (after rounding to the millisecond) is a valid day.
bool IsValidStoredDate(std::int32_t day);
bool IsValidStoredTime(std::int32_t msecs);
bool IsValidStoredTimestamp(double timestamp);

}  // namespace values
}  // namespace platform::db

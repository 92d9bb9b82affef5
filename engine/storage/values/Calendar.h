#pragma once
// Calendar parts of EXTRACT: ISO day of week, day of year and ISO week. The date-time
// forms take the platform's value (days since 1899-12-30, the time as fraction; the time
// of day is ignored); the day forms take a day number (0001-01-01 is day 1). Values
// outside years 1..9999 give 0.

#include <cstdint>

#include "engine/storage/values/FieldTypes.h"

namespace vellum {

// 1 Monday .. 7 Sunday.
int IsoDayOfWeek(TDateTime value);
// 1 January = 1.
int DayOfYear(TDateTime value);
// The Monday that starts ISO week 1 of the year (0 for a year outside 1..9999).
TDateTime IsoYearStart(int year);
int IsoWeekOfYear(TDateTime value);

int IsoDayOfWeekOfDay(std::int32_t day);
int DayOfYearOfDay(std::int32_t day);
int IsoWeekOfYearOfDay(std::int32_t day);

}  // namespace vellum

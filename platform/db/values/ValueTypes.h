#pragma once
// The value types of the stored forms and their calendar constants.

#include <cstddef>
#include <cstdint>

namespace platform::db {
inline namespace values {

// Bytes of a BCD record.
constexpr std::size_t BcdRecordSize = 34;

// Calendar constants of the stored forms.
constexpr std::int32_t DateDelta = 693594;        // day number of 30 December 1899
constexpr std::int32_t MSecsPerDay = 86400000;
constexpr std::int32_t MinDateDay = 1;            // 0001-01-01
constexpr std::int32_t MaxDateDay = 3652059;      // 9999-12-31

// The platform's currency: a signed 64-bit count of ten-thousandths.
using Currency = std::int64_t;
constexpr Currency CurrencyScale = 10000;

// The platform's date-time value: days since 30 December 1899, the time as fraction.
using TDateTime = double;

}  // namespace values
}  // namespace platform::db

#pragma once
// Rounding helpers of the ROUND function: halves round away from zero.

#include "platform/db/values/ValueTypes.h"

namespace platform::db {
inline namespace values {

// decimals 0..255. A value whose |value| / step is beyond 2^52 is returned unchanged (it has
// no digits left to round), as are NaN and infinities.
double RoundFloat(int decimals, double value);
// Decimals above 4 count as 4; computed in ten-thousandths. When rounding away from zero
// would leave the currency range the value is rounded toward zero instead.
Currency RoundCurrency(int decimals, Currency value);
// The currency as a whole number, halves away from zero.
std::int64_t CurrencyToWhole(Currency value);

}  // namespace values
}  // namespace platform::db

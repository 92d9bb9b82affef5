#pragma once
// The 34-byte BCD record and its conversions to and from the platform's currency.
//
// Layout: byte 0 precision (number of digits, 0 means the value 0), byte 1 the sign in bit 7
// and the number of decimal places in bits 0-5, bytes 2-33 the digits packed two per byte,
// the first digit in the high half.

#include <array>
#include <cstdint>

#include "platform/db/values/ValueTypes.h"

namespace platform::db {
inline namespace values {

struct TBcd {
    std::uint8_t Precision = 0;
    std::uint8_t SignSpecialPlaces = 0;
    std::array<std::uint8_t, 32> Fraction{};

    bool IsNegative() const { return (SignSpecialPlaces & 0x80) != 0; }
    int Places() const { return SignSpecialPlaces & 0x3F; }
};

// Precision the engine writes its BCD values with.
constexpr int BcdWritePrecision = 32;

TBcd LoadBcd(const std::uint8_t* bytes);            // reads BcdRecordSize bytes
void StoreBcd(const TBcd& bcd, std::uint8_t* bytes);  // writes BcdRecordSize bytes

// Precision 32 with the given number of places (at most 32); places below 4 round the value
// half away from zero first. A value whose digits do not fit beside many places gets the
// precision it needs instead of losing its leading digits.
TBcd CurrencyToBcd(int decimals, Currency value);
// Digits beyond the fourth decimal are cut off. False when the record is not a valid BCD
// (precision above 64, places above precision, a nibble above 9) or the value is outside the
// currency range.
bool TryBcdToCurrency(const TBcd& bcd, Currency& value);
// As TryBcdToCurrency, 0 when the record cannot be read (also for precision 0).
Currency BcdToCurrency(const TBcd& bcd);

// value x 10,000 rounded half away from zero; false for NaN, infinity and values outside the
// currency range.
bool TryFloatToCurrency(double value, Currency& result);
// value x 10,000; false outside the currency range.
bool TryLargeIntToCurrency(std::int64_t value, Currency& result);
// The currency as a double (value / 10,000).
double CurrencyToFloat(Currency value);

}  // namespace values
}  // namespace platform::db

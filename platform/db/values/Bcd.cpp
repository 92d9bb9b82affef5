/*
 * Converts currency values, which are 64-bit integers counting ten-thousandths, to and from packed
 * decimal records, doubles and whole numbers. The packed digits are reached through DigitAt and
 * SetDigitAt, with index 0 as the leading digit. The Try functions set their result to 0 first and
 * return false when the value does not fit.
 */
#include "platform/db/values/Bcd.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/values/Rounding.h"

namespace platform::db {
inline namespace values {

namespace {

constexpr int MaxBcdDigits = 64;

// Two digits share a byte, the earlier one in the high half: index 3 is the low half of byte 1.
int DigitAt(const TBcd& bcd, int index)
{
    const std::uint8_t b = bcd.Fraction[static_cast<std::size_t>(index / 2)];
    return (index % 2 == 0) ? (b >> 4) : (b & 0x0F);
}

// The other digit in the byte is kept. The digit must fit in four bits, or it would spill into its
// neighbour.
void SetDigitAt(TBcd& bcd, int index, int digit)
{
    std::uint8_t& b = bcd.Fraction[static_cast<std::size_t>(index / 2)];
    if (index % 2 == 0)
        b = static_cast<std::uint8_t>((b & 0x0F) | (digit << 4));
    else
        b = static_cast<std::uint8_t>((b & 0xF0) | digit);
}

}  // namespace

TBcd LoadBcd(const std::uint8_t* bytes)
{
    TBcd bcd;
    bcd.Precision = bytes[0];
    bcd.SignSpecialPlaces = bytes[1];
    std::memcpy(bcd.Fraction.data(), bytes + 2, bcd.Fraction.size());
    return bcd;
}

void StoreBcd(const TBcd& bcd, std::uint8_t* bytes)
{
    bytes[0] = bcd.Precision;
    bytes[1] = bcd.SignSpecialPlaces;
    std::memcpy(bytes + 2, bcd.Fraction.data(), bcd.Fraction.size());
}

TBcd CurrencyToBcd(int decimals, Currency value)
{
    if (decimals < 0) decimals = 0;
    if (decimals > BcdWritePrecision) decimals = BcdWritePrecision;
    if (decimals < 4) value = RoundCurrency(decimals, value);

    // Magnitude in units of 10^-decimals: beyond four places the digits are zeros.
    const bool negative = value < 0;
    // Negating as unsigned also works for the smallest 64-bit value, whose magnitude of 2^63 has
    // no signed counterpart.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    int scaleDown = decimals < 4 ? 4 - decimals : 0;
    for (int i = 0; i < scaleDown; ++i) magnitude /= 10;
    const int zeroPlaces = decimals > 4 ? decimals - 4 : 0;

    // A value whose digits do not fit beside many places gets a larger precision rather than
    // losing its leading digits.
    int digits = 0;
    for (std::uint64_t m = magnitude; m != 0; m /= 10) ++digits;
    const int precision = digits + zeroPlaces > BcdWritePrecision ? digits + zeroPlaces : BcdWritePrecision;

    TBcd bcd;
    bcd.Precision = static_cast<std::uint8_t>(precision);
    bcd.SignSpecialPlaces = static_cast<std::uint8_t>(decimals | ((negative && magnitude != 0) ? 0x80 : 0));
    // Digits are written from the last one backwards, leaving room for the added zeros. For value
    // 12500 (1.25) with 6 decimals, zeroPlaces is 2, so 1 2 5 0 0 ends two positions before the
    // end and the record reads 1.250000.
    int index = precision - 1 - zeroPlaces;
    while (magnitude != 0 && index >= 0) {
        SetDigitAt(bcd, index, static_cast<int>(magnitude % 10));
        magnitude /= 10;
        --index;
    }
    return bcd;
}

bool TryBcdToCurrency(const TBcd& bcd, Currency& value)
{
    value = 0;
    const int precision = bcd.Precision;
    const int places = bcd.Places();
    if (precision == 0) return true;
    if (precision > MaxBcdDigits || places > precision) return false;

    // Integer digits and the first four decimals, in ten-thousandths; later digits are cut.
    const int used = precision - places + (places < 4 ? places : 4);
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (int i = 0; i < precision; ++i) {
        const int digit = DigitAt(bcd, i);
        if (digit > 9) return false;
        if (i >= used) continue;
        // Testing before the multiplication keeps the magnitude within 2^63, the largest that a
        // negative value can have.
        if (magnitude > (limit + 1 - static_cast<std::uint64_t>(digit)) / 10) return false;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit);
    }
    // Missing decimals are filled up: 12.34 arrives as 1234 and becomes 123400.
    for (int i = places; i < 4; ++i) {
        if (magnitude > (limit + 1) / 10) return false;
        magnitude *= 10;
    }
    if (bcd.IsNegative()) {
        // 2^63 itself is accepted only with a minus sign; the positive branch stops one lower.
        if (magnitude > limit + 1) return false;
        value = static_cast<Currency>(0 - magnitude);
    } else {
        if (magnitude > limit) return false;
        value = static_cast<Currency>(magnitude);
    }
    return true;
}

Currency BcdToCurrency(const TBcd& bcd)
{
    Currency value = 0;
    // A failed conversion looks like a real zero here; callers that must tell them apart need
    // TryBcdToCurrency.
    return TryBcdToCurrency(bcd, value) ? value : 0;
}

bool TryFloatToCurrency(double value, Currency& result)
{
    result = 0;
    if (!std::isfinite(value)) return false;
    const double scaled = value * static_cast<double>(CurrencyScale);
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    const double rounded = scaled < 0 ? std::ceil(scaled - 0.5) : std::floor(scaled + 0.5);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return false;
    result = static_cast<Currency>(rounded);
    return true;
}

bool TryLargeIntToCurrency(std::int64_t value, Currency& result)
{
    result = 0;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / CurrencyScale;
    // Checked before multiplying, as signed overflow is undefined.
    if (value > limit || value < -limit) return false;
    result = value * CurrencyScale;
    return true;
}

double CurrencyToFloat(Currency value)
{
    // A double holds whole numbers exactly only up to 2^53, so larger amounts may lose their last
    // digits.
    return static_cast<double>(value) / static_cast<double>(CurrencyScale);
}

}  // namespace values
}  // namespace platform::db

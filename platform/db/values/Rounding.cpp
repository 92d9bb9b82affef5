#include "platform/db/values/Rounding.h"

#include <cmath>
#include <limits>

namespace platform::db {
inline namespace values {

double RoundFloat(int decimals, double value)
{
    if (value == 0.0 || !std::isfinite(value)) return value;
    if (decimals < 0) decimals = 0;
    if (decimals == 0) {
        if (std::fabs(value) >= 4503599627370496.0) return value;  // 2^52: no fraction left
        return std::trunc(value + (value > 0 ? 0.5 : -0.5));
    }
    // value / step and x step with step = 0.1^decimals; with an exact power of ten (up to
    // 10^22) as multiplier and divisor, so that halves that are exact in binary round away
    // from zero.
    if (decimals <= 22) {
        double power = 1;
        for (int i = 0; i < decimals; ++i) power *= 10;
        const double steps = value * power;
        if (!std::isfinite(steps) || std::fabs(steps) >= 4503599627370496.0) return value;
        return std::trunc(steps + (steps > 0 ? 0.5 : -0.5)) / power;
    }
    const double step = std::pow(0.1, decimals);
    const double steps = value / step;
    if (!std::isfinite(steps) || std::fabs(steps) >= 4503599627370496.0) return value;
    return std::trunc(steps + (steps > 0 ? 0.5 : -0.5)) * step;
}

Currency RoundCurrency(int decimals, Currency value)
{
    if (decimals >= 4) return value;
    if (decimals < 0) decimals = 0;
    std::int64_t step = 1;
    for (int i = decimals; i < 4; ++i) step *= 10;
    std::int64_t quotient = value / step;
    const std::int64_t remainder = value % step;
    // |remainder| * 2 >= step, written without overflow.
    const std::int64_t absRemainder = remainder < 0 ? -remainder : remainder;
    if (absRemainder >= step - absRemainder) {
        const std::int64_t next = quotient + (value < 0 ? -1 : 1);
        if (next <= std::numeric_limits<std::int64_t>::max() / step &&
            next >= std::numeric_limits<std::int64_t>::min() / step)
            quotient = next;
    }
    return quotient * step;
}

std::int64_t CurrencyToWhole(Currency value)
{
    const std::int64_t whole = value / CurrencyScale;
    const std::int64_t rest = value % CurrencyScale;
    if (rest >= CurrencyScale / 2) return whole + 1;
    if (rest <= -CurrencyScale / 2) return whole - 1;
    return whole;
}

}  // namespace values
}  // namespace platform::db

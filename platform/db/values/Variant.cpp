/*
 * Converts a tagged value to the kind the caller asks for. Each reader switches on type_ and then
 * takes the alternative of value_ that the constructors store for that kind, so the tag and the
 * storage must agree. Text goes through the Try parsers, whose false result becomes an
 * EVariantError, as does a kind that a reader has no case for. AsInteger builds on AsLargeInt; the
 * other readers convert on their own.
 */
#include "platform/db/values/Variant.h"

#include <cmath>
#include <limits>

#include "platform/db/base/DbErrors.h"
#include "platform/db/values/Bcd.h"
#include "platform/db/values/DisplayText.h"
#include "platform/db/values/NumberText.h"
#include "platform/db/values/Rounding.h"
#include "platform/db/values/TextScan.h"

namespace platform::db {

namespace {

[[noreturn]] void RaiseInvalid() { throw EVariantError(SInvalidVariantConversion); }

// Rounds half away from zero into 64 bits; false for NaN, infinities and values out of range.
bool RoundToInt64(double value, std::int64_t& result)
{
    if (!std::isfinite(value)) return false;
    const double r = std::round(value);
    // The upper bound is excluded because 2^63 is one more than the largest int64, while -2^63
    // fits exactly. Without the check the cast would be undefined for such values. 2.5 gives 3 and
    // -2.5 gives -3.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
    result = static_cast<std::int64_t>(r);
    return true;
}

}  // namespace

std::string Variant::AsString() const
{
    switch (type_) {
    case TVarType::Boolean: return std::get<std::int64_t>(value_) ? "True" : "False";
    case TVarType::Integer:
    case TVarType::LargeInt: return IntToStr(std::get<std::int64_t>(value_));
    case TVarType::Float: return FloatToStr(std::get<double>(value_));
    case TVarType::Currency: return CurrToStr(std::get<std::int64_t>(value_));
    case TVarType::DateTime: return DateTimeValueToStr(std::get<double>(value_));
    case TVarType::String:
    case TVarType::Bytes: return std::get<std::string>(value_);
    default: RaiseInvalid();
    }
}

std::int64_t Variant::AsLargeInt() const
{
    std::int64_t result = 0;
    switch (type_) {
    // These kinds share the int64 storage, so a Boolean comes out as 1 or 0.
    case TVarType::Boolean:
    case TVarType::Integer:
    case TVarType::LargeInt: return std::get<std::int64_t>(value_);
    case TVarType::Float:
        if (!RoundToInt64(std::get<double>(value_), result)) RaiseInvalid();
        return result;
    // The stored number counts ten-thousandths, so it cannot be returned as it is: 2.5 is held as
    // 25000.
    case TVarType::Currency: return CurrencyToWhole(std::get<std::int64_t>(value_));
    case TVarType::String:
        if (!TryStrToAnsiLargeInt(std::get<std::string>(value_), result)) RaiseInvalid();
        return result;
    // DateTime and Bytes end here too, although AsFloat accepts a DateTime.
    default: RaiseInvalid();
    }
}

std::int32_t Variant::AsInteger() const
{
    // Rounding comes before the range check: 2147483647.4 becomes 2147483647 and passes, while
    // 2147483647.5 becomes 2147483648 and raises.
    const std::int64_t v = AsLargeInt();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) RaiseInvalid();
    return static_cast<std::int32_t>(v);
}

double Variant::AsFloat() const
{
    double result = 0;
    switch (type_) {
    case TVarType::Boolean:
    case TVarType::Integer:
    // A double holds whole numbers exactly only up to 2^53; larger ones may be rounded.
    case TVarType::LargeInt: return static_cast<double>(std::get<std::int64_t>(value_));
    case TVarType::Float:
    case TVarType::DateTime: return std::get<double>(value_);
    case TVarType::Currency: return CurrencyToFloat(std::get<std::int64_t>(value_));
    case TVarType::String:
        if (!TryStrToAnsiFloat(std::get<std::string>(value_), result)) RaiseInvalid();
        return result;
    default: RaiseInvalid();
    }
}

values::Currency Variant::AsCurrency() const
{
    values::Currency result = 0;
    switch (type_) {
    case TVarType::Boolean:
    case TVarType::Integer:
    case TVarType::LargeInt:
        // Can fail even for a valid integer: beyond about 922 trillion the count of
        // ten-thousandths no longer fits 64 bits.
        if (!TryLargeIntToCurrency(std::get<std::int64_t>(value_), result)) RaiseInvalid();
        return result;
    case TVarType::Float:
    case TVarType::DateTime:
        if (!TryFloatToCurrency(std::get<double>(value_), result)) RaiseInvalid();
        return result;
    case TVarType::Currency: return std::get<std::int64_t>(value_);
    case TVarType::String:
        if (!TryStrToAnsiCurrency(std::get<std::string>(value_), result)) RaiseInvalid();
        return result;
    default: RaiseInvalid();
    }
}

bool Variant::AsBoolean() const
{
    switch (type_) {
    case TVarType::Boolean:
    case TVarType::Integer:
    case TVarType::LargeInt:
    // The raw currency count is tested, so even 0.0001, held as 1, is true.
    case TVarType::Currency: return std::get<std::int64_t>(value_) != 0;
    // Nothing is rounded first: 0.4 is true here, though AsLargeInt makes it 0.
    case TVarType::Float: return std::get<double>(value_) != 0;
    case TVarType::String: {
        const std::string& s = std::get<std::string>(value_);
        // Only these two words convert, in any ASCII case. The text is not trimmed, so " true"
        // raises, and so does "1".
        if (SameTextAscii(s, "TRUE")) return true;
        if (SameTextAscii(s, "FALSE")) return false;
        RaiseInvalid();
    }
    default: RaiseInvalid();
    }
}

values::TDateTime Variant::AsDateTime() const
{
    values::TDateTime result = 0;
    switch (type_) {
    case TVarType::DateTime:
    case TVarType::Float: return std::get<double>(value_);
    case TVarType::Boolean:
    case TVarType::Integer:
    // A whole number counts days from 30 December 1899, so 1 is midnight on 31 December 1899.
    case TVarType::LargeInt: return static_cast<double>(std::get<std::int64_t>(value_));
    case TVarType::Currency: return CurrencyToFloat(std::get<std::int64_t>(value_));
    case TVarType::String:
        if (!TryStrToDateTimeValue(std::get<std::string>(value_), result)) RaiseInvalid();
        return result;
    default: RaiseInvalid();
    }
}

const std::vector<Variant>& Variant::Items() const
{
    // Tested before std::get, which would otherwise throw std::bad_variant_access instead of
    // EVariantError. The returned reference points into this Variant and must not outlive it.
    if (type_ != TVarType::Array) RaiseInvalid();
    return std::get<std::vector<Variant>>(value_);
}

}  // namespace platform::db

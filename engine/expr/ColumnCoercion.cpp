#include "engine/expr/ColumnCoercion.h"

#include <cmath>
#include <cstring>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/TokenHolder.h"
#include "platform/db/values/Bcd.h"
#include "engine/storage/values/FieldTypes.h"
#include "platform/db/values/StoredDateTime.h"

namespace vellum {

namespace {

template <class T>
T Load(const std::uint8_t* bytes)
{
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

template <class T>
void Store(std::uint8_t* bytes, T v)
{
    std::memcpy(bytes, &v, sizeof v);
}

bool IsIntegral(std::uint8_t type)
{
    return type == fldSmallInt || type == fldInteger || type == fldWord || type == fldLargeInt;
}

// An integral value widened to 64 bits (a word zero-extended).
std::int64_t LoadIntegral(std::uint8_t type, const std::uint8_t* value)
{
    switch (type) {
    case fldSmallInt: return Load<std::int16_t>(value);
    case fldWord: return Load<std::uint16_t>(value);
    case fldInteger: return Load<std::int32_t>(value);
    default: return Load<std::int64_t>(value);
    }
}

struct IntegralRange {
    std::int64_t min;
    std::int64_t max;
};

IntegralRange RangeOf(std::uint8_t type)
{
    switch (type) {
    case fldSmallInt: return {INT16_MIN, INT16_MAX};
    case fldWord: return {0, UINT16_MAX};
    case fldInteger: return {INT32_MIN, INT32_MAX};
    default: return {INT64_MIN, INT64_MAX};
    }
}

void StoreIntegral(std::uint8_t type, std::int64_t n, std::uint8_t* buffer)
{
    switch (type) {
    case fldSmallInt: Store(buffer, static_cast<std::int16_t>(n)); break;
    case fldWord: Store(buffer, static_cast<std::uint16_t>(n)); break;
    case fldInteger: Store(buffer, static_cast<std::int32_t>(n)); break;
    default: Store(buffer, n); break;
    }
}

// 2^63 as a double: the first value above the 64-bit range.
constexpr double kTwoPow63 = 9223372036854775808.0;
// 2^53 as a double: every whole number of smaller magnitude is a double exactly.
constexpr double kTwoPow53 = 9007199254740992.0;

TColumnConversion PlaceIntegral(std::uint8_t target, std::int64_t n, std::uint8_t* buffer)
{
    const IntegralRange range = RangeOf(target);
    if (n < range.min) return ccBelowRange;
    if (n > range.max) return ccAboveRange;
    StoreIntegral(target, n, buffer);
    return ccConverted;
}

// A value strictly between the whole numbers below and below + 1.
TColumnConversion PlaceBetween(std::uint8_t target, std::int64_t below, TColumnRounding rounding,
                               std::uint8_t* buffer)
{
    const IntegralRange range = RangeOf(target);
    if (below < range.min) return ccBelowRange;
    if (below >= range.max) return ccAboveRange;
    if (rounding != crExact) StoreIntegral(target, rounding == crDown ? below : below + 1, buffer);
    return ccBetweenValues;
}

// Floor division by the currency scale, with the remainder.
std::int64_t WholeUnits(Currency c, Currency& remainder)
{
    std::int64_t q = c / CurrencyScale;
    remainder = c % CurrencyScale;
    if (remainder < 0) {
        --q;
        remainder += CurrencyScale;
    }
    return q;
}

TColumnConversion ToIntegral(std::uint8_t target, std::uint8_t source, const std::uint8_t* value,
                             TColumnRounding rounding, std::uint8_t* buffer)
{
    if (IsIntegral(source)) return PlaceIntegral(target, LoadIntegral(source, value), buffer);
    if (source == fldBcd) {
        // A record outside the currency form is not read as 0: it stays as it is. A column
        // value meets a BCD value as its currency count, exactly.
        Currency c = 0;
        if (!TryBcdToCurrency(LoadBcd(value), c)) return ccNotConverted;
        Currency fraction = 0;
        const std::int64_t units = WholeUnits(c, fraction);
        if (fraction == 0) return PlaceIntegral(target, units, buffer);
        return PlaceBetween(target, units, rounding, buffer);
    }
    if (source != fldFloat) return ccNotConverted;
    // A column value meets a float as a double: exact below 2^53, which is beyond the range of
    // every integral type but largeint. Larger largeint values round on the way, so a float
    // there keeps its type.
    const double d = Load<double>(value);
    if (std::isnan(d)) return ccNotConverted;
    if (d > kTwoPow63) return ccAboveRange;
    if (d < -kTwoPow63) return ccBelowRange;
    if (std::fabs(d) >= kTwoPow53) {
        if (target == fldLargeInt) return ccNotConverted;
        return d < 0 ? ccBelowRange : ccAboveRange;
    }
    const double below = std::floor(d);
    if (below == d) return PlaceIntegral(target, static_cast<std::int64_t>(d), buffer);
    return PlaceBetween(target, static_cast<std::int64_t>(below), rounding, buffer);
}

TColumnConversion ToFloat(std::uint8_t source, const std::uint8_t* value, std::uint8_t* buffer)
{
    // A float column meets an integral value as the same double.
    if (IsIntegral(source)) {
        Store(buffer, static_cast<double>(LoadIntegral(source, value)));
        return ccConverted;
    }
    if (source != fldBcd) return ccNotConverted;
    // It meets a BCD value as its own value x 10,000 against the currency count. Comparing
    // with count / 10,000 orders every float alike only when that quotient is a double
    // exactly: a count of sixteenths of a unit within 2^53.
    Currency c = 0;
    if (!TryBcdToCurrency(LoadBcd(value), c)) return ccNotConverted;
    if (c % 625 != 0 || c > static_cast<Currency>(kTwoPow53) || c < -static_cast<Currency>(kTwoPow53))
        return ccNotConverted;
    Store(buffer, CurrencyToFloat(c));
    return ccConverted;
}

// A currency count as a BCD record: with the column's scale when that holds it, otherwise
// with as many decimals (at most four) as it needs.
void StoreCount(Currency c, std::uint8_t scale, std::uint8_t* buffer)
{
    // Counts in one unit of the last decimal, by the number of decimals.
    static constexpr Currency kUnit[] = {10000, 1000, 100, 10, 1};
    int places = scale > BcdWritePrecision ? BcdWritePrecision : scale;
    while (places < 4 && c % kUnit[places] != 0) ++places;
    StoreBcd(CurrencyToBcd(places, c), buffer);
}

TColumnConversion ToBcd(std::uint8_t source, const std::uint8_t* value, std::uint8_t scale,
                        TColumnRounding rounding, std::uint8_t* buffer)
{
    Currency c = 0;
    if (IsIntegral(source)) {
        const std::int64_t n = LoadIntegral(source, value);
        if (!TryLargeIntToCurrency(n, c)) return n < 0 ? ccBelowRange : ccAboveRange;
        StoreCount(c, scale, buffer);
        return ccConverted;
    }
    if (source != fldFloat) return ccNotConverted;
    // A column value meets a float as its currency count against the float x 10,000, both as
    // doubles: exact below 2^53; beyond it the count rounds on the way, so the float keeps its
    // type.
    const double scaled = Load<double>(value) * static_cast<double>(CurrencyScale);
    if (std::isnan(scaled)) return ccNotConverted;
    if (scaled > kTwoPow63) return ccAboveRange;
    if (scaled < -kTwoPow63) return ccBelowRange;
    if (std::fabs(scaled) >= kTwoPow53) return ccNotConverted;
    const double below = std::floor(scaled);
    if (below == scaled) {
        StoreCount(static_cast<Currency>(scaled), scale, buffer);
        return ccConverted;
    }
    if (rounding != crExact) StoreCount(static_cast<Currency>(below) + (rounding == crUp ? 1 : 0), scale, buffer);
    return ccBetweenValues;
}

}  // namespace

TColumnConversion ConvertValueToColumnType(const TExpToken* valueNode, const std::uint8_t* value,
                                           const TExpToken* column, std::uint8_t* buffer,
                                           TColumnRounding rounding)
{
    const std::uint8_t source = valueNode->DataType;
    const std::uint8_t target = column->DataType;
    switch (target) {
    case fldDate: {
        // By design a date meets a timestamp as its day: DateField = CURRENT_TIMESTAMP holds
        // for today's records.
        if (source != fldTimestamp) return ccNotConverted;
        std::int32_t date = 0, time = 0;
        if (!SplitStoredTimestamp(Load<double>(value), date, time)) return ccNotConverted;
        Store(buffer, date);
        return ccConverted;
    }
    case fldTimestamp:
        if (source != fldDate) return ccNotConverted;
        Store(buffer, static_cast<double>(Load<std::int32_t>(value)) * MSecsPerDay);
        return ccConverted;
    case fldSmallInt:
    case fldWord:
    case fldInteger:
    case fldLargeInt:
        return ToIntegral(target, source, value, rounding, buffer);
    case fldFloat:
        return ToFloat(source, value, buffer);
    case fldBcd:
        return ToBcd(source, value, column->Scale, rounding, buffer);
    default:
        return ccNotConverted;
    }
}

TColumnConversion ConvertValueToColumnType(const TExpToken* valueNode, const std::uint8_t* value,
                                           const TExpToken* column, std::uint8_t* buffer)
{
    return ConvertValueToColumnType(valueNode, value, column, buffer, crExact);
}

TColumnConversion RoundConstantToColumn(TExpToken* constant, const TExpToken* column, TColumnRounding rounding)
{
    std::uint8_t converted[BcdRecordSize] = {};
    const TColumnConversion fit = ConvertValueToColumnType(constant, constant->Value(), column, converted, rounding);
    if (fit != ccConverted && !(fit == ccBetweenValues && rounding != crExact)) return fit;
    // Every value buffer holds at least 256 bytes; the old value's bytes are overwritten.
    std::memcpy(constant->Value(), converted, BcdRecordSize);
    constant->DataType = column->DataType;
    constant->SubType = column->SubType;
    constant->DataSize = column->DataSize;
    constant->Scale = column->DataType == fldBcd ? static_cast<std::uint8_t>(LoadBcd(converted).Places())
                                                 : column->Scale;
    return fit;
}

namespace {

// The evaluated value made a plain constant in the column's type where that holds it.
void CoerceValueToColumn(const TExpToken* column, TExpToken* v)
{
    v->Parent = nullptr;
    // The value of a parameter, taken now, is a plain constant of this tree (an index may
    // answer it).
    v->IsParameter = 0;
    if (column == nullptr || v->IsNull || v->DataType == fldString || v->DataType == column->DataType) return;
    RoundConstantToColumn(v, column, crExact);
}

}  // namespace

TExpToken* CoerceConstantToColumn(const TExpToken* column, const TExpToken* operand, TEvaluationServices* context,
                                  std::uint16_t localeId, std::uint16_t sortId, TColumnValueFunction columnValue)
{
    TokenHolder result(EvaluateExpression(operand, nullptr, context, localeId, sortId, columnValue));
    CoerceValueToColumn(column, result.get());
    return result.release();
}

void CoerceConstantToColumnInto(const TExpToken* column, const TExpToken* operand, TEvaluationServices* context,
                                std::uint16_t localeId, std::uint16_t sortId, TColumnValueFunction columnValue,
                                TExpToken* result)
{
    TEvaluationContext ctx;
    ctx.Services = context;
    ctx.LocaleId = localeId;
    ctx.SortId = sortId;
    ctx.ColumnValue = columnValue;
    EvaluateExpressionInto(operand, ctx, result);
    CoerceValueToColumn(column, result);
}

}  // namespace vellum

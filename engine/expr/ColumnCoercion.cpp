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

TColumnConversion PlaceIntegral(std::uint8_t target, std::int64_t n, std::uint8_t* buffer)
{
    const IntegralRange range = RangeOf(target);
    if (n < range.min) return ccBelowRange;
    if (n > range.max) return ccAboveRange;
    StoreIntegral(target, n, buffer);
    return ccConverted;
}

TColumnConversion ToIntegral(std::uint8_t target, std::uint8_t source, const std::uint8_t* value,
                             std::uint8_t* buffer)
{
    if (IsIntegral(source)) return PlaceIntegral(target, LoadIntegral(source, value), buffer);
    if (source == fldBcd) {
        // A record outside the currency form is not read as 0: it stays as it is.
        Currency c = 0;
        if (!TryBcdToCurrency(LoadBcd(value), c)) return ccNotConverted;
        return PlaceIntegral(target, c / CurrencyScale, buffer);
    }
    if (source != fldFloat) return ccNotConverted;
    const double d = Load<double>(value);
    if (std::isnan(d)) return ccNotConverted;
    const double t = std::trunc(d);
    if (t < -kTwoPow63) return ccBelowRange;
    if (t >= kTwoPow63) return ccAboveRange;
    return PlaceIntegral(target, static_cast<std::int64_t>(t), buffer);
}

TColumnConversion ToFloat(std::uint8_t source, const std::uint8_t* value, std::uint8_t* buffer)
{
    if (IsIntegral(source)) {
        Store(buffer, static_cast<double>(LoadIntegral(source, value)));
        return ccConverted;
    }
    if (source == fldBcd) {
        Currency c = 0;
        if (!TryBcdToCurrency(LoadBcd(value), c)) return ccNotConverted;
        Store(buffer, CurrencyToFloat(c));
        return ccConverted;
    }
    return ccNotConverted;
}

TColumnConversion ToBcd(std::uint8_t source, const std::uint8_t* value, std::uint8_t scale, std::uint8_t* buffer)
{
    Currency c = 0;
    if (IsIntegral(source)) {
        const std::int64_t n = LoadIntegral(source, value);
        if (!TryLargeIntToCurrency(n, c)) return n < 0 ? ccBelowRange : ccAboveRange;
    } else if (source == fldFloat) {
        const double d = Load<double>(value);
        if (std::isnan(d)) return ccNotConverted;
        // The default rounding mode rounds halves to even.
        const double r = std::nearbyint(d * static_cast<double>(CurrencyScale));
        if (r < -kTwoPow63) return ccBelowRange;
        if (r >= kTwoPow63) return ccAboveRange;
        c = static_cast<Currency>(r);
    } else {
        return ccNotConverted;
    }
    StoreBcd(CurrencyToBcd(scale > BcdWritePrecision ? BcdWritePrecision : scale, c), buffer);
    return ccConverted;
}

}  // namespace

TColumnConversion ConvertValueToColumnType(const TExpToken* valueNode, const std::uint8_t* value,
                                           const TExpToken* column, std::uint8_t* buffer)
{
    const std::uint8_t source = valueNode->DataType;
    const std::uint8_t target = column->DataType;
    switch (target) {
    case fldDate: {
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
        return ToIntegral(target, source, value, buffer);
    case fldFloat:
        return ToFloat(source, value, buffer);
    case fldBcd:
        return ToBcd(source, value, column->Scale, buffer);
    default:
        return ccNotConverted;
    }
}

TExpToken* CoerceConstantToColumn(const TExpToken* column, const TExpToken* operand, TEvaluationServices* context,
                                  std::uint16_t localeId, std::uint16_t sortId, TColumnValueFunction columnValue)
{
    TokenHolder result(EvaluateExpression(operand, nullptr, context, localeId, sortId, columnValue));
    TExpToken* v = result.get();
    v->Parent = nullptr;
    if (column == nullptr || v->IsNull || v->DataType == fldString || v->DataType == column->DataType)
        return result.release();
    std::uint8_t converted[BcdRecordSize] = {};
    if (ConvertValueToColumnType(v, v->Value(), column, converted) != ccConverted) return result.release();
    // Every value buffer holds at least 256 bytes; the old value's bytes are overwritten.
    std::memcpy(v->Value(), converted, BcdRecordSize);
    v->DataType = column->DataType;
    v->SubType = column->SubType;
    v->DataSize = column->DataSize;
    v->Scale = column->Scale;
    return result.release();
}

}  // namespace vellum

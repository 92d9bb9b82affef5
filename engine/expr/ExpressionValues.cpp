/*
 * Reads and writes typed values in the raw byte buffer of an expression node, or reads them
 * through a view of such a buffer. The data type is kept beside the bytes, and only the integral
 * functions look at it; the other accessors rely on the caller to pick the one that fits. Setters
 * that store a value clear the null flag but leave the data type alone, and only the text setter
 * also adjusts the data size.
 */
#include "engine/expr/ExpressionValues.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/ExpToken.h"
#include "platform/db/values/Bcd.h"

namespace vellum {

namespace {

// Copies the bytes out, so the buffer needs no particular alignment. Neither the null flag nor the
// capacity is checked here.
template <class T>
T Load(const TValueView& view)
{
    T v;
    std::memcpy(&v, view.Bytes, sizeof v);
    return v;
}

template <class T>
T Load(const TExpToken* node)
{
    T v;
    std::memcpy(&v, node->Value(), sizeof v);
    return v;
}

template <class T>
void Store(TExpToken* node, T v)
{
    std::memcpy(node->Value(), &v, sizeof v);  // every buffer holds at least 256 bytes
    node->IsNull = 0;
}

}  // namespace

void SetValueSize(TExpToken* node, std::int32_t size)
{
    // A negative size counts as zero, and the buffer grows before the new size is recorded.
    if (size < 0) size = 0;
    node->GrowValueBuffer(size);
    node->DataSize = size;
}

void SetNullValue(TExpToken* node)
{
    node->IsNull = 1;
    // Clearing the whole buffer makes a null read as zero or as empty text in accessors that don't
    // test the flag.
    std::memset(node->Value(), 0, static_cast<std::size_t>(node->ValueCapacity()));
}

// The view borrows the node's buffer, so it must not be used after the buffer is replaced or
// freed.
TValueView ValueViewOf(const TExpToken* node)
{
    TValueView view;
    view.Bytes = node->Value();
    view.Capacity = node->ValueCapacity();
    view.DataSize = node->DataSize;
    view.DataType = node->DataType;
    view.SubType = node->SubType;
    view.IsNull = node->IsNull;
    return view;
}

// The text ends at the first zero byte or, if there is none, at the buffer's capacity. The result
// points into the node and owns nothing.
std::string_view TextValue(const TExpToken* node)
{
    const char* text = reinterpret_cast<const char*>(node->Value());
    return {text, strnlen(text, static_cast<std::size_t>(node->ValueCapacity()))};
}

std::string_view TextValue(const TValueView& view)
{
    const char* text = reinterpret_cast<const char*>(view.Bytes);
    return {text, strnlen(text, static_cast<std::size_t>(std::max(view.Capacity, 0)))};
}

void SetTextValue(TExpToken* node, std::string_view text)
{
    // A text can never be longer than a value buffer may grow.
    if (text.size() > static_cast<std::size_t>(INT32_MAX - ExpValueBufferStep)) text = text.substr(0, INT32_MAX - ExpValueBufferStep);
    const auto n = static_cast<std::int32_t>(text.size());
    // One byte more than the text is reserved for the closing zero, so "abc" gives a data size of
    // 4.
    SetValueSize(node, n + 1);
    // The text may live in this very buffer (a cut of its own value).
    if (n > 0) std::memmove(node->Value(), text.data(), text.size());
    node->Value()[n] = 0;
    node->IsNull = 0;
}

// Widens by the stored type: words and booleans are unsigned, the rest keep their sign. Types
// without a case, such as floats and text, give 0.
std::int64_t IntegralValue(const TValueView& view)
{
    switch (view.DataType) {
    case fldSmallInt:
        return Load<std::int16_t>(view);
    case fldWord:
    case fldBoolean:
        return Load<std::uint16_t>(view);
    case fldInteger:
    case fldDate:
    case fldTime:
        return Load<std::int32_t>(view);
    case fldLargeInt:
        return Load<std::int64_t>(view);
    default:
        return 0;
    }
}

std::int64_t IntegralValue(const TExpToken* node) { return IntegralValue(ValueViewOf(node)); }

double FloatValue(const TExpToken* node) { return Load<double>(node); }

// Currency is held in the buffer as BCD, so reading and writing it both go through a conversion.
Currency CurrencyValue(const TExpToken* node) { return BcdToCurrency(LoadBcd(node->Value())); }

// A null counts as false whatever bytes the buffer holds.
std::uint16_t BooleanValue(const TExpToken* node) { return node->IsNull ? 0 : Load<std::uint16_t>(node); }

double FloatValue(const TValueView& view) { return Load<double>(view); }

Currency CurrencyValue(const TValueView& view) { return BcdToCurrency(LoadBcd(view.Bytes)); }

std::uint16_t BooleanValue(const TValueView& view) { return view.IsNull ? 0 : Load<std::uint16_t>(view); }

void SetBooleanValue(TExpToken* node, bool value) { Store<std::uint16_t>(node, value ? 1 : 0); }
void SetInt16Value(TExpToken* node, std::int16_t value) { Store(node, value); }
void SetUInt16Value(TExpToken* node, std::uint16_t value) { Store(node, value); }
void SetInt32Value(TExpToken* node, std::int32_t value) { Store(node, value); }
void SetInt64Value(TExpToken* node, std::int64_t value) { Store(node, value); }
void SetFloatValue(TExpToken* node, double value) { Store(node, value); }

void SetCurrencyValue(TExpToken* node, Currency value, int decimals)
{
    // Decimals outside 0 to 32 are pulled to the nearest limit, so 40 becomes 32.
    StoreBcd(CurrencyToBcd(std::clamp(decimals, 0, 32), value), node->Value());
    node->IsNull = 0;
}

// Stores at the width of the node's type, so DataType must be set beforehand. Values that don't
// fit keep their low bits: 70000 in a small integer becomes 4464, and -1 in a word becomes 65535.
// Types without a case of their own are written as 32 bits.
void SetIntegralValue(TExpToken* node, std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    switch (node->DataType) {
    case fldSmallInt:
        SetInt16Value(node, static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)));
        break;
    case fldWord:
        SetUInt16Value(node, static_cast<std::uint16_t>(bits));
        break;
    case fldLargeInt:
        SetInt64Value(node, value);
        break;
    default:
        SetInt32Value(node, static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
        break;
    }
}

}  // namespace vellum

#pragma once
// Typed reading and writing of the value of an expression node: every value the evaluator
// writes goes through these, so no writer works past a buffer's capacity.

#include <cstdint>
#include <string_view>

#include "engine/storage/values/FieldTypes.h"

namespace vellum {

class TExpToken;

// A value where it lies (a node's buffer or a field of a record image): its type, size, null
// flag and bytes, of which Capacity may be read. The readers below read a view as they read
// the node it stands for.
struct TValueView {
    const std::uint8_t* Bytes = nullptr;
    std::int32_t Capacity = 0;
    std::int32_t DataSize = 0;
    std::uint8_t DataType = 0;
    std::uint8_t SubType = 0;
    std::uint8_t IsNull = 0;
};

TValueView ValueViewOf(const TExpToken* node);

// Sets the value size, growing the buffer (new bytes zero) when it is too small.
void SetValueSize(TExpToken* node, std::int32_t size);
// Marks the value NULL with zero bytes.
void SetNullValue(TExpToken* node);

// The text of a string or memo value, up to its first zero byte (never past the buffer).
std::string_view TextValue(const TExpToken* node);
std::string_view TextValue(const TValueView& view);
// Writes a zero-terminated text; the size becomes its length + 1.
void SetTextValue(TExpToken* node, std::string_view text);

// Integral types, booleans, dates and times widened to 64 bits (a word zero-extended).
std::int64_t IntegralValue(const TExpToken* node);
double FloatValue(const TExpToken* node);          // float and timestamp
Currency CurrencyValue(const TExpToken* node);     // BCD in the currency form
std::uint16_t BooleanValue(const TExpToken* node);  // the 16-bit value, 0 for NULL
std::int64_t IntegralValue(const TValueView& view);
double FloatValue(const TValueView& view);
Currency CurrencyValue(const TValueView& view);
std::uint16_t BooleanValue(const TValueView& view);

void SetBooleanValue(TExpToken* node, bool value);
void SetInt16Value(TExpToken* node, std::int16_t value);
void SetUInt16Value(TExpToken* node, std::uint16_t value);
void SetInt32Value(TExpToken* node, std::int32_t value);
void SetInt64Value(TExpToken* node, std::int64_t value);
void SetFloatValue(TExpToken* node, double value);
// The currency written as a BCD record with the given number of decimals.
void SetCurrencyValue(TExpToken* node, Currency value, int decimals);
// Stores an integral value in the node's own integral type (smallint, word, integer,
// largeint), cut to its width.
void SetIntegralValue(TExpToken* node, std::int64_t value);

}  // namespace vellum

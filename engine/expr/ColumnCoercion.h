#pragma once
// Operands without columns computed once and converted to the type of the column operand
// they are compared with, so that a filter compares values of one type per record.

#include <cstdint>

#include "engine/expr/EvaluationServices.h"

namespace vellum {

class TExpToken;

// Outcome of converting a value to a column operand's type.
enum TColumnConversion : std::uint8_t {
    ccConverted = 0,     // the converted bytes were written
    ccBelowRange = 1,    // the value lies below every value of the column type; nothing written
    ccAboveRange = 2,    // the value lies above every value of the column type; nothing written
    ccNotConverted = 3,  // a pair without a conversion, or a value without an order (NaN)
};

// X evaluated once with no record; when the result is not NULL, not a string and not of C's
// type, it takes C's type, subtype, size and scale and its value converted to that type. A
// value outside the range of C's type keeps its own (wider) type and value: it is never
// narrowed by dropping bits. The result is a new constant node the caller owns; C may be nil
// (evaluated only).
TExpToken* CoerceConstantToColumn(const TExpToken* column, const TExpToken* operand, TEvaluationServices* context,
                                  std::uint16_t localeId, std::uint16_t sortId, TColumnValueFunction columnValue);

// Writes the value (bytes of the value node's type) converted to the column operand's type
// and scale into the buffer, which holds at least 34 bytes. Integral targets take floats and
// BCD values truncated toward zero; BCD targets take value x 10,000 rounded to the nearest
// unit (ties to even) with the column's scale.
TColumnConversion ConvertValueToColumnType(const TExpToken* valueNode, const std::uint8_t* value,
                                           const TExpToken* column, std::uint8_t* buffer);

}  // namespace vellum

#pragma once
// Operands without columns computed once and converted to the type of the column operand
// they are compared with, so that a filter compares values of one type per record.

#include <cstdint>

#include "engine/expr/EvaluationServices.h"

namespace vellum {

class TExpToken;

// Outcome of converting a value to a column operand's type.
enum TColumnConversion : std::uint8_t {
    ccConverted = 0,     // the converted bytes, the value itself in the column type, were written
    ccBelowRange = 1,    // the value lies below every value of the column type; nothing written
    ccAboveRange = 2,    // the value lies above every value of the column type; nothing written
    ccNotConverted = 3,  // a pair without a conversion, a value without an order (NaN), or one
                         // that a comparison in the column type would not order as its own
                         // type does; nothing written
    ccBetweenValues = 4, // the value lies between two neighbouring values of the column type:
                         // with crDown or crUp the neighbour on that side was written, with
                         // crExact nothing
};

// Which value of the column type a value between two of them becomes.
enum TColumnRounding : std::uint8_t {
    crExact = 0,  // none: only the value itself
    crDown = 1,   // the largest value below it
    crUp = 2,     // the smallest value above it
};

// X evaluated once with no record; when the result is not NULL, not a string and not of C's
// type, and C's type holds it exactly, it takes C's type, subtype, size and scale and its
// value in that type (a BCD value with more decimals than C's scale keeps the decimals it
// needs). A value that C's type does not hold exactly keeps its own type and value: it is
// never cut or rounded. The result is a new constant node the caller owns, a plain constant
// even when X is a parameter; C may be nil (evaluated only).
TExpToken* CoerceConstantToColumn(const TExpToken* column, const TExpToken* operand, TEvaluationServices* context,
                                  std::uint16_t localeId, std::uint16_t sortId, TColumnValueFunction columnValue);
// The same written into the result node (see EvaluateExpressionInto).
void CoerceConstantToColumnInto(const TExpToken* column, const TExpToken* operand, TEvaluationServices* context,
                                std::uint16_t localeId, std::uint16_t sortId, TColumnValueFunction columnValue,
                                TExpToken* result);

// Turns a constant that the column operand's type does not hold exactly into that type's
// value itself (ccConverted) or, with crDown or crUp, its neighbour on that side
// (ccBetweenValues). A comparison of the column operand with the value the constant then
// holds answers like the one with the old value for every value the column operand can
// take, as long as the operator takes the side into account (>= for crUp, <= for crDown).
// Other outcomes leave the constant as it was.
TColumnConversion RoundConstantToColumn(TExpToken* constant, const TExpToken* column, TColumnRounding rounding);

// Writes the value (bytes of the value node's type) converted to the column operand's type
// into the buffer, which holds at least 34 bytes, as its value itself or, for a value between
// two values of the column type, the neighbour that the rounding asks for. The values of an
// integral column are the whole numbers of its range; those of a BCD column are the currency
// counts (ten-thousandths), which a BCD target is written with, with the column's scale when
// that holds the value and otherwise with the decimals it needs. A float target takes
// integral values, and BCD values whose currency count is a float exactly. A date target
// takes a timestamp's day number, whatever the rounding.
TColumnConversion ConvertValueToColumnType(const TExpToken* valueNode, const std::uint8_t* value,
                                           const TExpToken* column, std::uint8_t* buffer,
                                           TColumnRounding rounding);
// The same for the value itself only (crExact).
TColumnConversion ConvertValueToColumnType(const TExpToken* valueNode, const std::uint8_t* value,
                                           const TExpToken* column, std::uint8_t* buffer);

}  // namespace vellum

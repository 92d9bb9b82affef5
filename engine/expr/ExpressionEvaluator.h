#pragma once
// Evaluation of a checked expression tree for one record: the walk, the NULL rules,
// comparisons and arithmetic of every type. Functions and predicates are in
// ExpressionFunctions.h and ExpressionPredicates.h.

#include <cstdint>

#include "engine/expr/EvaluationServices.h"

namespace vellum {

class TExpToken;
class TokenHolder;
struct TValueView;

// Evaluation state handed down the walk.
struct TEvaluationContext {
    const std::uint8_t* Record = nullptr;       // nil when there is no record
    TEvaluationServices* Services = nullptr;    // cursor or query; may be nil
    std::uint16_t LocaleId = 0;
    std::uint16_t SortId = 0;
    TColumnValueFunction ColumnValue = nullptr; // may be nil
    TColumnViewFunction ColumnView = nullptr;   // may be nil; only beside ColumnValue
};

// A new value node from the pool (kind 5, or 4 for a sub-select operand; no links, no
// arguments) holding the node's value for the record. The caller releases it.
TExpToken* EvaluateExpression(const TExpToken* node, const std::uint8_t* record, TEvaluationServices* context,
                              std::uint16_t localeId, std::uint16_t sortId, TColumnValueFunction columnValue);
TExpToken* EvaluateExpression(const TExpToken* node, const TEvaluationContext& context);
// Makes the result node what EvaluateExpression would return, without a node of its own
// where the node is no connective or chained operator. A failure leaves the result a node
// to free or fill again.
void EvaluateExpressionInto(const TExpToken* node, const TEvaluationContext& context, TExpToken* result);

// Whether a condition holds for the record (true and not NULL), as the value node of
// EvaluateExpression would tell; a comparison is decided without a value node of its own.
bool EvaluateCondition(const TExpToken* node, const TEvaluationContext& context);

// The value of an operand for one use: a constant is read where it stands, anything else is
// evaluated into a node that the holder gives back.
const TExpToken* EvaluateOperand(const TExpToken* node, const TEvaluationContext& context, TokenHolder& holder);

// Writes the result of a unary operator into the result node.
void EvaluateUnaryOperator(std::uint8_t code, const TExpToken* operand, TExpToken* result);

// Writes the result of a binary operator (and its null flag) into the result node, whose
// type, size and scale are already set.
void EvaluateBinaryOperator(std::uint8_t code, const TExpToken* left, const TExpToken* right, std::uint16_t localeId,
                            std::uint16_t sortId, TExpToken* result);

// Whether a comparison (codes 3 to 8) holds between two values, under the NULL rules.
bool EvaluateComparisonValue(std::uint8_t code, const TExpToken* left, const TExpToken* right, std::uint16_t localeId,
                             std::uint16_t sortId);
bool EvaluateComparisonValue(std::uint8_t code, const TValueView& left, const TValueView& right, std::uint16_t localeId,
                             std::uint16_t sortId);

// The boolean result of a kind-3 compare (code 3 or 4) over the first partialLength
// characters (0 = whole strings), without regard to case when caseInsensitive is set.
void EvaluatePartialCompare(std::uint8_t code, std::int32_t partialLength, bool caseInsensitive,
                            std::uint16_t localeId, std::uint16_t sortId, TExpToken* result, const TExpToken* right,
                            const TExpToken* left);

}  // namespace vellum

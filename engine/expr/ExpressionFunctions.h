#pragma once
// Function and aggregate calls of the expression language (kind 10) and the CAST conversion,
// which IF, IFNULL and COALESCE use as well.

#include "engine/expr/ExpressionEvaluator.h"

namespace vellum {

class TExpToken;

// Writes the source value, converted to the result node's type, size and scale, into the
// result node. A failed conversion gives NULL; it is no error.
void CastValue(TExpToken* result, const TExpToken* source);

// Computes a function call node into the result node R (a copy of the call node).
void EvaluateFunction(const TExpToken* node, const TEvaluationContext& context, TExpToken* result);

}  // namespace vellum

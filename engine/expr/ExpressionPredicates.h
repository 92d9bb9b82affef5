#pragma once
// Extended predicates (kind 12): LIKE, IN with a list or a sub-select, BETWEEN and their NOT
// forms.

#include "engine/expr/ExpressionEvaluator.h"

namespace vellum {

class TExpToken;

// Computes a predicate node into the result node R (a copy of the predicate node).
void EvaluatePredicate(const TExpToken* node, const TEvaluationContext& context, TExpToken* result);

}  // namespace vellum

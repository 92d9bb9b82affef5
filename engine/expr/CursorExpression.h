#pragma once
// Preparing a checked expression tree for a cursor: a new tree that is cheaper to evaluate
// once per record and easier to serve from an index. Operands without columns are computed
// once in the type of the column they meet; string equality with a trailing "*" (and every
// string equality of a case-insensitive filter) and LIKE 'text%' become partial compares;
// comparisons of UPPER calls on both sides are marked as case-insensitive.

#include <cstdint>
#include <string_view>

#include "engine/expr/EvaluationServices.h"

namespace vellum {

class TExpToken;

// A new prepared tree; the checked tree is left as it was and shares no node with the
// result. The context, column value function, locale id and sort id are those the prepared
// tree will be evaluated with. noPartialCompare: equality with a trailing "*" compares whole
// strings; caseInsensitive: string equality ignores case. The caller frees the result.
TExpToken* PrepareCursorExpression(const TExpToken* tree, TEvaluationServices* context,
                                   TColumnValueFunction columnValue, bool noPartialCompare, bool caseInsensitive,
                                   std::uint16_t localeId, std::uint16_t sortId);

// True when the text is a non-empty part without the wildcard followed by one or more
// wildcards and nothing else ("abc*", "abc**"; not "*abc", "ab*c", "abc").
bool HasTrailingWildcard(std::string_view text, char wildcard);

}  // namespace vellum

/*
 * Computes the truth value of LIKE, IN and BETWEEN nodes, whose argument 0 is the operand and
 * whose later arguments are the pattern, list values, sub-select or bounds. EvaluatePredicate
 * picks a helper by the node's code, and the helper evaluates just the arguments it needs before
 * handing them to the pattern matcher, the comparison evaluator or the query services. Each NOT
 * form is the plain negation of its positive form, so there is no third, unknown outcome. The
 * result is stored as a non-null boolean.
 */
#include "engine/expr/ExpressionPredicates.h"

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TokenHolder.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/PatternMatch.h"

namespace vellum {

namespace {

// Raises an error naming the operator when the argument is absent, so callers use the returned
// pointer without testing it.
const TExpToken* Argument(const TExpToken* node, std::size_t i)
{
    const TExpToken* arg = node->GetArgument(i);
    if (arg == nullptr)
        RaiseEngineError(VELLUM_SQLPARSE, {}, {}, {}, {}, {}, {},
                         "Internal error: Missing argument of " + node->Text + " operator");
    return arg;
}

// InSubSelect links these values into the result node as Left and Right, so it takes trees held by
// its own holders instead of the const operands ArgumentValue gives.
TExpToken* EvaluateArgument(const TExpToken* node, std::size_t i, const TEvaluationContext& ctx)
{
    return EvaluateExpression(Argument(node, i), ctx);
}

// An argument's value for one use (constants are read in place).
const TExpToken* ArgumentValue(const TExpToken* node, std::size_t i, const TEvaluationContext& ctx,
                               TokenHolder& holder)
{
    return EvaluateOperand(Argument(node, i), ctx, holder);
}

bool Like(const TExpToken* node, const TEvaluationContext& ctx)
{
    TokenHolder operandHolder, patternHolder;
    const TExpToken* operand = ArgumentValue(node, 0, ctx, operandHolder);
    const TExpToken* pattern = ArgumentValue(node, 1, ctx, patternHolder);
    // A null on either side decides the outcome before any text is read.
    if (operand->IsNull || pattern->IsNull) return false;
    return MatchLikePattern(ctx.LocaleId, ctx.SortId, TextValue(operand), TextValue(pattern));
}

bool InList(const TExpToken* node, const TEvaluationContext& ctx)
{
    TokenHolder operandHolder;
    const TExpToken* operand = ArgumentValue(node, 0, ctx, operandHolder);
    // List values start at argument 1. The first equal one ends the loop, so later values are not
    // evaluated; an empty list gives false.
    for (std::size_t i = 1; i < node->ArgumentCount(); ++i) {
        TokenHolder valueHolder;
        const TExpToken* value = ArgumentValue(node, i, ctx, valueHolder);
        if (EvaluateComparisonValue(opEqual, operand, value, ctx.LocaleId, ctx.SortId)) return true;
    }
    return false;
}

// The result node takes the form of operand = sub-select value for the query to filter its
// result cursor with; it is given its own form back afterwards.
bool InSubSelect(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    TokenHolder operand(EvaluateArgument(node, 0, ctx));
    TokenHolder select(EvaluateArgument(node, 1, ctx));
    if (ctx.Services == nullptr) return false;
    const std::uint8_t kind = result->Kind, code = result->Code;
    result->Kind = ekBinary;
    result->Code = opEqual;
    result->Left = operand.get();
    result->Right = select.get();
    std::int64_t count = 0;
    try {
        count = ctx.Services->EvaluateSubQuery(select->SubQuery, result);
    } catch (...) {
        // The holders own both trees and end with this function, while the result node lives on,
        // so the links are cut on the throwing path too.
        result->Left = result->Right = nullptr;
        throw;
    }
    result->Left = result->Right = nullptr;
    result->Kind = kind;
    result->Code = code;
    return count != 0;
}

// Both bounds are inclusive, and the upper one is evaluated only if the lower test passes: 5
// BETWEEN 1 AND 3 passes 5 >= 1, then fails 5 <= 3.
bool Between(const TExpToken* node, const TEvaluationContext& ctx)
{
    TokenHolder operandHolder;
    const TExpToken* operand = ArgumentValue(node, 0, ctx, operandHolder);
    {
        TokenHolder lowHolder;
        const TExpToken* low = ArgumentValue(node, 1, ctx, lowHolder);
        if (!EvaluateComparisonValue(opGreaterEqual, operand, low, ctx.LocaleId, ctx.SortId)) return false;
    }
    TokenHolder highHolder;
    return EvaluateComparisonValue(opLessEqual, operand, ArgumentValue(node, 2, ctx, highHolder), ctx.LocaleId,
                                   ctx.SortId);
}

}  // namespace

void EvaluatePredicate(const TExpToken* node, const TEvaluationContext& ctx, TExpToken* result)
{
    bool value = false;
    switch (node->Code) {
    case prLike: value = Like(node, ctx); break;
    case prNotLike: value = !Like(node, ctx); break;
    case prIn: value = InList(node, ctx); break;
    case prNotIn: value = !InList(node, ctx); break;
    case prInSelect: value = InSubSelect(node, ctx, result); break;
    case prNotInSelect: value = !InSubSelect(node, ctx, result); break;
    case prBetween: value = Between(node, ctx); break;
    case prNotBetween: value = !Between(node, ctx); break;
    default: break;
    }
    // The type is set after the helpers have run because InSubSelect borrows this node; size 2
    // matches the 16-bit value SetBooleanValue stores.
    result->DataType = fldBoolean;
    result->DataSize = 2;
    SetBooleanValue(result, value);
}

}  // namespace vellum

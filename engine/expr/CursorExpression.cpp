#include "engine/expr/CursorExpression.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/ColumnCoercion.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TokenHolder.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

bool IsComparison(const TExpToken* node)
{
    return node->Kind == ekBinary && node->Code >= opEqual && node->Code <= opLessEqual;
}

bool IsLike(const TExpToken* node)
{
    return node->Kind == ekPredicate && (node->Code == prLike || node->Code == prNotLike);
}

bool IsValueListPredicate(const TExpToken* node)
{
    return node->Kind == ekPredicate && (node->Code == prIn || node->Code == prNotIn || node->Code == prBetween ||
                                         node->Code == prNotBetween);
}

// UPPER(column) or LOWER(column) on one side, a call of the same function on the other.
bool SameCaseFunctionOfColumn(const TExpToken* operand, const TExpToken* value)
{
    return IsCaseFunctionOfColumn(operand) && IsUpperCall(value) && operand->Code == value->Code;
}

// A non-NULL string constant.
bool IsStringConstant(const TExpToken* node)
{
    return node != nullptr && node->Kind == ekConstant && node->DataType == fldString && !node->IsNull;
}

// Cuts every trailing wildcard off a string constant that ends with one and holds another
// character; answers the length of what remains.
std::int32_t StripTrailingWildcards(TExpToken* constant, char wildcard)
{
    const std::string_view text = TextValue(constant);
    const std::size_t keep = text.find_last_not_of(wildcard) + 1;  // the text holds a non-wildcard
    const std::size_t cut = text.size() - keep;
    SetTextValue(constant, text.substr(0, keep));
    // The wildcards behind the new zero byte are cleared too.
    std::memset(constant->Value() + keep + 1, 0, cut - 1);
    return static_cast<std::int32_t>(keep);
}

// A fresh node like the source, without children; its parent is the prepared parent.
TExpToken* NewPreparedNode(const TExpToken* source, TExpToken* parent)
{
    TokenHolder node(AllocExpToken());
    node->Assign(*source);
    node->Left = nullptr;
    node->Right = nullptr;
    node->Third = nullptr;
    node->Arguments.assign(source->Arguments.size(), nullptr);
    node->Parent = parent;
    return node.release();
}

// Turns a comparison in place into a constant condition.
void MakeConstantCondition(TExpToken* node, bool value)
{
    FreeExpTokenTree(node->Left);
    FreeExpTokenTree(node->Right);
    node->Kind = ekConstant;
    node->Code = 0;
    node->Text = value ? "True" : "False";
    node->CaseInsensitive = 0;
    node->PartialLength = 0;
    node->DataType = fldBoolean;
    node->SubType = 0;
    node->DataSize = 2;
    node->Scale = 0;
    SetBooleanValue(node, value);
}

// Turns a comparison in place into left <> NULL: true exactly where the left value is not
// NULL.
void MakeNotNullTest(TExpToken* node)
{
    TokenHolder null(AllocExpToken());
    null->Kind = ekConstant;
    null->Text = "NULL";
    null->IsNull = 1;
    null->Parent = node;
    FreeExpTokenTree(node->Right);
    node->Right = null.release();
    node->Code = opNotEqual;
    node->Text = "<>";
}

class TCursorExpressionPreparer {
public:
    TCursorExpressionPreparer(TEvaluationServices* context, TColumnValueFunction columnValue, bool noPartialCompare,
                              bool caseInsensitive, std::uint16_t localeId, std::uint16_t sortId)
        : context_(context),
          columnValue_(columnValue),
          noPartialCompare_(noPartialCompare),
          caseInsensitive_(caseInsensitive),
          localeId_(localeId),
          sortId_(sortId)
    {
    }

    // Walked with an explicit list of steps, so deep trees need no deep recursion. The result
    // owns every node made so far, so a failure frees it whole.
    TExpToken* Run(const TExpToken* tree)
    {
        TExpToken* root = nullptr;
        if (tree == nullptr) return root;
        try {
            steps_.push_back({tree, &root, nullptr, nullptr});
            while (!steps_.empty()) {
                const Step step = steps_.back();
                steps_.pop_back();
                if (step.prepared == nullptr)
                    Begin(step);
                else
                    Complete(step.source, step.prepared);
            }
        } catch (...) {
            FreeExpTokenTree(root);
            throw;
        }
        return root;
    }

private:
    // A node to prepare (prepared nil: it is made and its children planned) or to complete
    // once its children are prepared.
    struct Step {
        const TExpToken* source;
        TExpToken** slot;
        TExpToken* parent;
        TExpToken* prepared;
    };

    void Prepare(const TExpToken* source, TExpToken** slot, TExpToken* parent)
    {
        if (source != nullptr) steps_.push_back({source, slot, parent, nullptr});
    }

    // An operand met by the column operand: prepared when it holds a column, otherwise
    // computed once in the column operand's type.
    void PrepareOperand(const TExpToken* column, const TExpToken* operand, TExpToken** slot, TExpToken* parent)
    {
        if (operand == nullptr) return;
        if (ContainsColumn(operand) || operand->Kind == ekSubSelect) {
            Prepare(operand, slot, parent);
            return;
        }
        TExpToken* value = CoerceConstantToColumn(column, operand, context_, localeId_, sortId_, columnValue_);
        value->Parent = parent;
        *slot = value;
    }

    void Begin(const Step& step)
    {
        const TExpToken* source = step.source;
        TExpToken* node = NewPreparedNode(source, step.parent);
        *step.slot = node;
        steps_.push_back({source, nullptr, nullptr, node});
        if (IsComparison(source)) {
            if (SameCaseFunctionOfColumn(source->Left, source->Right)) node->CaseInsensitive = 1;
            Prepare(source->Left, &node->Left, node);
            PrepareOperand(source->Left, source->Right, &node->Right, node);
        } else if (IsLike(source) || IsValueListPredicate(source)) {
            const TExpToken* operand = source->GetArgument(0);
            bool sameCase = source->ArgumentCount() > 1;
            for (std::size_t i = 1; i < source->ArgumentCount(); ++i)
                sameCase = sameCase && SameCaseFunctionOfColumn(operand, source->Arguments[i]);
            if (sameCase) node->CaseInsensitive = 1;
            if (source->ArgumentCount() > 0) Prepare(operand, &node->Arguments[0], node);
            for (std::size_t i = 1; i < source->ArgumentCount(); ++i)
                PrepareOperand(operand, source->Arguments[i], &node->Arguments[i], node);
        } else if (source->Kind == ekFunction) {
            // Arguments without columns are computed once, in their own type.
            for (std::size_t i = 0; i < source->ArgumentCount(); ++i)
                PrepareOperand(source->Arguments[i], source->Arguments[i], &node->Arguments[i], node);
        } else {
            Prepare(source->Left, &node->Left, node);
            Prepare(source->Right, &node->Right, node);
            for (std::size_t i = 0; i < source->ArgumentCount(); ++i)
                Prepare(source->Arguments[i], &node->Arguments[i], node);
        }
    }

    void Complete(const TExpToken* source, TExpToken* node)
    {
        if (IsComparison(source))
            CompleteComparison(node);
        else if (IsLike(source))
            CompleteLike(node);
        else if (source->Kind == ekPredicate && (source->Code == prBetween || source->Code == prNotBetween))
            CompleteBetween(node);
    }

    void CompleteComparison(TExpToken* node)
    {
        TExpToken* right = node->Right;
        if (node->Left == nullptr || right == nullptr || right->Kind != ekConstant || right->IsNull) return;
        if (right->DataType == fldString) {
            if (node->Code == opEqual || node->Code == opNotEqual) MakeStringEquality(node);
            return;
        }
        if (right->DataType == node->Left->DataType) return;
        // A constant left in its own type because the column type does not hold it exactly: the
        // comparison moves to the column's nearest value on the side the operator looks to, or
        // is decided for every value the column can have.
        const std::uint8_t code = node->Code;
        const bool upward = code == opGreater || code == opGreaterEqual;
        const bool downward = code == opLess || code == opLessEqual;
        const TColumnRounding rounding = upward ? crUp : (downward ? crDown : crExact);
        const TColumnConversion fit = RoundConstantToColumn(right, node->Left, rounding);
        switch (fit) {
        case ccBetweenValues:
            if (rounding == crExact) {
                MakeConstantCondition(node, code == opNotEqual);
            } else {
                node->Code = upward ? opGreaterEqual : opLessEqual;
                node->Text = upward ? ">=" : "<=";
            }
            break;
        case ccBelowRange:
        case ccAboveRange:
            if (rounding == crExact)
                MakeConstantCondition(node, code == opNotEqual);
            else if ((fit == ccBelowRange) == upward)
                MakeNotNullTest(node);  // every value the column can hold passes
            else
                MakeConstantCondition(node, false);
            break;
        default:
            break;  // kept in its own type, which compares as the checked tree does
        }
    }

    // The bounds of BETWEEN that the column type does not hold exactly move to its nearest
    // values inside the range: the low bound up, the high bound down.
    void CompleteBetween(TExpToken* node)
    {
        if (node->ArgumentCount() != 3 || node->Arguments[0] == nullptr) return;
        const TExpToken* operand = node->Arguments[0];
        for (std::size_t i : {std::size_t{1}, std::size_t{2}}) {
            TExpToken* bound = node->Arguments[i];
            if (bound == nullptr || bound->Kind != ekConstant || bound->IsNull || bound->DataType == fldString ||
                bound->DataType == operand->DataType)
                continue;
            RoundConstantToColumn(bound, operand, i == 1 ? crUp : crDown);
        }
    }

    // = and <> with a string constant: a partial compare for a trailing "*" and for a
    // case-insensitive filter. A flag that UPPER calls on both sides set stays.
    void MakeStringEquality(TExpToken* node)
    {
        const bool wildcard = HasTrailingWildcard(TextValue(node->Right), '*');
        if (!wildcard && !caseInsensitive_) return;
        node->Kind = ekPartialCompare;
        if (caseInsensitive_) node->CaseInsensitive = 1;
        node->PartialLength = 0;
        if (noPartialCompare_) return;
        // A text ending with "*" compares the part before its trailing wildcards; a text of
        // wildcards alone has no such part and is compared whole.
        const std::string_view text = TextValue(node->Right);
        if (!text.empty() && text.back() == '*' && text.find_first_not_of('*') != std::string_view::npos)
            node->PartialLength = StripTrailingWildcards(node->Right, '*');
    }

    // LIKE 'text%' (text without "_" or "%") compares the leading characters, whatever the
    // filter options say.
    void CompleteLike(TExpToken* node)
    {
        if (node->ArgumentCount() != 2) return;
        TExpToken* operand = node->Arguments[0];
        TExpToken* pattern = node->Arguments[1];
        if (operand == nullptr || !IsStringConstant(pattern)) return;
        const std::string_view text = TextValue(pattern);
        if (!HasTrailingWildcard(text, '%') || text.find('_') != std::string_view::npos) return;
        node->PartialLength = StripTrailingWildcards(pattern, '%');
        node->Kind = ekPartialCompare;
        node->Code = node->Code == prLike ? opEqual : opNotEqual;
        node->Arguments.clear();
        node->Left = operand;
        node->Right = pattern;
    }

    TEvaluationServices* context_;
    TColumnValueFunction columnValue_;
    bool noPartialCompare_;
    bool caseInsensitive_;
    std::uint16_t localeId_;
    std::uint16_t sortId_;
    std::vector<Step> steps_;
};

}  // namespace

TExpToken* PrepareCursorExpression(const TExpToken* tree, TEvaluationServices* context,
                                   TColumnValueFunction columnValue, bool noPartialCompare, bool caseInsensitive,
                                   std::uint16_t localeId, std::uint16_t sortId)
{
    TCursorExpressionPreparer preparer(context, columnValue, noPartialCompare, caseInsensitive, localeId, sortId);
    return preparer.Run(tree);
}

bool HasTrailingWildcard(std::string_view text, char wildcard)
{
    const std::size_t first = text.find(wildcard);
    if (first == std::string_view::npos || first == 0) return false;
    return text.find_first_not_of(wildcard, first) == std::string_view::npos;
}

}  // namespace vellum

// The filter optimiser: which conditions of a tree an index answers, their estimated counts
// and costs, and the order of the conditions of AND chains.
//
// Cost model: an index answer walks about count x key size bytes of index entries; a scan
// reads candidates x record size bytes of records.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionValues.h"

namespace vellum {

namespace {

// Below this depth the optimiser leaves a subtree to the record scan, so neither it nor the
// evaluation into bitmaps recurses further (long AND chains nest one level per condition).
constexpr int MaxOptimizeDepth = 200;

// Unselective mark: an indexed condition refused because it matches too many records.
constexpr std::uint8_t UnselectiveMark = 1;

bool IsBoundColumn(const TExpToken* node) { return node != nullptr && node->Kind == ekColumn && node->FieldNo != 0; }

// The operator that holds with the operands exchanged.
std::uint8_t MirroredOperator(std::uint8_t op)
{
    switch (op) {
    case opGreater: return opLess;
    case opLess: return opGreater;
    case opGreaterEqual: return opLessEqual;
    case opLessEqual: return opGreaterEqual;
    default: return op;
    }
}

bool IsAndNode(const TExpToken* node) { return node != nullptr && node->Kind == ekBinary && node->Code == opAnd; }

// Of two conditions the one to run first: the cheaper when both costs are known, otherwise
// the indexed one.
bool RunsBefore(const TExpToken* a, const TExpToken* b)
{
    if (a->EstimatedCost >= 0 && b->EstimatedCost >= 0) return a->EstimatedCost < b->EstimatedCost;
    return a->OptLevel > b->OptLevel;
}

std::int32_t CostOf(std::int64_t count, int keySize)
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(count * std::max(keySize, 1), INT32_MAX));
}

}  // namespace

// ---- which conditions an index answers ----------------------------------------------------

bool TDataCursor::ConstantFitsColumn(const TExpToken* constant, const TExpToken* column, std::uint8_t op) const
{
    if (constant == nullptr || constant->Kind != ekConstant || constant->IsParameter) return false;
    // A NULL constant of = and <> is a null test; other comparisons with NULL are scanned.
    if (constant->IsNull) return op == opEqual || op == opNotEqual;
    // A constant the preparation could not bring to the column's type is scanned.
    if (constant->DataType != column->DataType) return false;
    switch (column->DataType) {
    case fldString:
        return localeId_ == 0 && TextValue(constant).size() + 1 <= static_cast<std::size_t>(column->DataSize);
    case fldBcd:
        // Keys hold four decimals.
        return constant->Scale <= 4 && column->Scale <= 4;
    case fldSmallInt:
    case fldInteger:
    case fldWord:
    case fldLargeInt:
    case fldFloat:
    case fldDate:
    case fldTime:
    case fldTimestamp:
    case fldBoolean:
        return true;
    default:
        return false;
    }
}

bool TDataCursor::IndexLeafOf(const TExpToken* node, TIndexLeaf& leaf) const
{
    leaf = TIndexLeaf{};
    if (node == nullptr) return false;
    switch (node->Kind) {
    case ekUnary:
        if ((node->Code != opIsNull && node->Code != opIsNotNull) || !IsBoundColumn(node->Left)) return false;
        leaf.Column = node->Left;
        leaf.Op = node->Code;
        leaf.AnyCase = true;
        return true;
    case ekBinary: {
        if (node->Code < opEqual || node->Code > opLessEqual) return false;
        // TEXTSEARCH comparisons are the text index's (TextSearchLeafOf) or scanned.
        if (IsTextSearchCall(node->Left) || IsTextSearchCall(node->Right)) return false;
        std::uint8_t op = node->Code;
        const TExpToken* column = node->Left;
        const TExpToken* constant = node->Right;
        if (!IsBoundColumn(column) && IsBoundColumn(constant)) {
            std::swap(column, constant);
            op = MirroredOperator(op);
        }
        if (!IsBoundColumn(column) || !ConstantFitsColumn(constant, column, op)) return false;
        leaf.Column = column;
        leaf.Constant = constant;
        leaf.Op = op;
        leaf.AnyCase = column->DataType != fldString || constant->IsNull;
        return true;
    }
    case ekPartialCompare:
        if ((node->Code != opEqual && node->Code != opNotEqual) || !IsBoundColumn(node->Left) ||
            node->Left->DataType != fldString || node->PartialLength < 0 ||
            !ConstantFitsColumn(node->Right, node->Left, node->Code))
            return false;
        leaf.Column = node->Left;
        leaf.Constant = node->Right;
        leaf.Op = node->Code;
        leaf.PartialLength = node->PartialLength;
        leaf.CaseInsensitive = node->CaseInsensitive != 0;
        leaf.AnyCase = node->Right->IsNull;
        return true;
    case ekPredicate: {
        const TExpToken* column = node->GetArgument(0);
        if (!IsBoundColumn(column)) return false;
        if (node->Code == prIn || node->Code == prNotIn) {
            if (node->ArgumentCount() < 2) return false;
            for (std::size_t i = 1; i < node->ArgumentCount(); ++i)
                if (!ConstantFitsColumn(node->GetArgument(i), column, opEqual)) return false;
        } else if (node->Code == prBetween || node->Code == prNotBetween) {
            if (node->ArgumentCount() != 3 || !ConstantFitsColumn(node->GetArgument(1), column, opGreaterEqual) ||
                !ConstantFitsColumn(node->GetArgument(2), column, opLessEqual))
                return false;
        } else {
            // LIKE reaches an index only as the partial compare the preparation made of it.
            return false;
        }
        leaf.Column = column;
        leaf.Op = node->Code;
        leaf.AnyCase = column->DataType != fldString;
        return true;
    }
    default:
        return false;
    }
}

bool TDataCursor::TextSearchLeafOf(const TExpToken* node, TTextSearchLeaf& leaf)
{
    leaf = TTextSearchLeaf{};
    if (node == nullptr || node->Kind != ekBinary || (node->Code != opEqual && node->Code != opNotEqual) ||
        table_ == nullptr)
        return false;
    const TExpToken* call = node->Left;
    const TExpToken* truth = node->Right;
    if (!IsTextSearchCall(call)) std::swap(call, truth);
    if (!IsTextSearchCall(call) || call->ArgumentCount() != 2) return false;
    // Only a comparison with TRUE or FALSE says "holds every word" or its inverse; any other
    // form is left to the record scan.
    if (truth == nullptr || truth->Kind != ekConstant || truth->IsParameter || truth->IsNull ||
        truth->DataType != fldBoolean)
        return false;
    const TExpToken* search = call->GetArgument(0);
    const TExpToken* column = call->GetArgument(1);
    if (search == nullptr || search->Kind != ekConstant || search->IsParameter || search->IsNull ||
        !IsBoundColumn(column) || column->FieldNo > table_->GetFieldCount())
        return false;
    const TFieldDescriptor* field = table_->GetFieldDescriptor(column->FieldNo);
    if (field == nullptr || !IsTextIndexedField(field->FieldNumber)) return false;
    // Search text the index looks nothing up for holds in every record: scanned.
    const std::string_view text = TextValue(search);
    TLanguageStringList words;
    SplitTextWords(text.data(), static_cast<std::int32_t>(text.size()), true, words);
    bool lookedUp = false;
    for (int i = 0; i < words.Count() && !lookedUp; ++i) {
        const std::string& word = words.Strings(i);
        lookedUp = (!word.empty() && word.back() == '*') || !IsStopWord(word);
    }
    if (!lookedUp) return false;
    leaf.FieldNumber = field->FieldNumber;
    leaf.Search = search;
    leaf.Inverted = (BooleanValue(truth) != 0) == (node->Code == opNotEqual);
    return true;
}

// ---- the optimiser -------------------------------------------------------------------------

std::uint8_t TDataCursor::OptimizeFilter(TExpToken* tree, bool estimate, bool refuse)
{
    if (tree == nullptr || table_ == nullptr) return 0;
    std::uint8_t level = 0;
    {
        TCurrentIndexRestore restore(index_);
        level = OptimizeNode(tree, estimate, refuse, GetIndexRecordCount(), 1);
    }
    if (estimateRestarted_) {
        estimateRestarted_ = false;
        RecomputeRangeAndFilters();
    }
    return level;
}

std::uint8_t TDataCursor::OptimizeNode(TExpToken* node, bool estimate, bool refuse, std::int32_t activeRecords,
                                       int depth)
{
    node->OptLevel = 0;
    node->OptFlag = 0;
    node->EstimatedCount = -1;
    node->EstimatedCost = -1;
    node->Depth = depth;
    if (depth > MaxOptimizeDepth) return 0;
    if (TTextSearchLeaf text; TextSearchLeafOf(node, text)) {
        node->OptLevel = 2;
        return 2;
    }
    TIndexLeaf leaf;
    if (IndexLeafOf(node, leaf)) {
        if (!SelectIndexForField(leaf.Column->FieldNo, leaf.CaseInsensitive, leaf.AnyCase)) return 0;
        std::uint8_t level = 2;
        if (estimate) {
            std::int32_t count = -1;
            if (node->Kind == ekPredicate) {
                const bool in = node->Code == prIn || node->Code == prNotIn;
                for (std::size_t i = 1; i < node->ArgumentCount(); ++i) {
                    const std::uint8_t op = in ? opEqual : (i == 1 ? opGreaterEqual : opLessEqual);
                    const std::int32_t one = EstimateRangeCount(op, leaf.Column, 0, node->GetArgument(i));
                    if (one >= 0) count = count < 0 ? one : std::min(count, one);
                }
            } else {
                count = EstimateRangeCount(leaf.Op, leaf.Column, leaf.PartialLength, leaf.Constant);
            }
            if (count >= 0) {
                node->EstimatedCount = count;
                node->EstimatedCost = CostOf(count, index_.KeySize);
                if (refuse && count > static_cast<std::int32_t>(std::floor(0.9 * activeRecords))) {
                    level = 0;
                    node->OptFlag = UnselectiveMark;
                }
            }
        }
        node->OptLevel = level;
        return level;
    }
    if (node->Kind == ekUnary && node->Left != nullptr &&
        (node->Code == opNot || node->Code == opNegate || node->Code == opUnaryPlus)) {
        const std::uint8_t level = OptimizeNode(node->Left, estimate, refuse, activeRecords, depth + 1);
        node->OptLevel = level;
        node->EstimatedCount = node->Left->EstimatedCount;
        node->EstimatedCost = node->Left->EstimatedCost;
        return level;
    }
    if (node->Kind == ekBinary && (node->Code == opAnd || node->Code == opOr) && node->Left != nullptr &&
        node->Right != nullptr) {
        const bool isAnd = node->Code == opAnd;
        std::uint8_t l = OptimizeNode(node->Left, estimate, refuse, activeRecords, depth + 1);
        std::uint8_t r = OptimizeNode(node->Right, estimate, refuse, activeRecords, depth + 1);
        const std::int32_t lc = node->Left->EstimatedCount, rc = node->Right->EstimatedCount;
        if (lc >= 0 && rc >= 0) node->EstimatedCount = isAnd ? std::min(lc, rc) : std::max(lc, rc);
        const std::int32_t lk = node->Left->EstimatedCost, rk = node->Right->EstimatedCost;
        if (lk >= 0 && rk >= 0)
            node->EstimatedCost = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{lk} + rk, INT32_MAX));
        // Beside an indexed condition a refused one is answered from its index after all.
        if (refuse) {
            auto restore = [](TExpToken* side, std::uint8_t& level) {
                if (level == 0 && (side->OptFlag & UnselectiveMark) != 0) {
                    side->OptFlag = 0;
                    side->OptLevel = level = 2;
                }
            };
            if (l == 2) restore(node->Right, r);
            if (r == 2) restore(node->Left, l);
        }
        std::uint8_t level = 0;
        if (isAnd) {
            if (l == 2 && r == 2) {
                level = 2;
            } else if (l != 0 || r != 0) {
                level = 1;
                // The indexed side runs first.
                if (l == 0) SwapOperands(node);
            }
        } else {
            level = l == 2 && r == 2 ? 2 : 0;
        }
        node->OptLevel = level;
        return level;
    }
    return 0;
}

// ---- the order of AND conditions ---------------------------------------------------------

void ReorderConditions(TExpToken* tree)
{
    if (tree == nullptr) return;
    std::vector<TExpToken*> pending{tree};
    std::vector<TExpToken**> chain;
    std::vector<TExpToken**> walk;
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (!IsAndNode(node)) {
            if (node->Left != nullptr) pending.push_back(node->Left);
            if (node->Right != nullptr) pending.push_back(node->Right);
            continue;
        }
        // The conditions of the chain in evaluation order (nested ANDs walked).
        chain.clear();
        walk.assign({&node->Right, &node->Left});
        while (!walk.empty()) {
            TExpToken** slot = walk.back();
            walk.pop_back();
            if (*slot == nullptr) continue;
            if (IsAndNode(*slot)) {
                walk.push_back(&(*slot)->Right);
                walk.push_back(&(*slot)->Left);
            } else {
                chain.push_back(slot);
            }
        }
        if (chain.empty()) continue;
        std::size_t best = 0;
        for (std::size_t i = 1; i < chain.size(); ++i)
            if (RunsBefore(*chain[i], *chain[best])) best = i;
        if (best != 0) {
            std::swap((*chain[0])->Parent, (*chain[best])->Parent);
            std::swap(*chain[0], *chain[best]);
        }
        for (TExpToken** slot : chain) pending.push_back(*slot);
    }
}

}  // namespace vellum

// Evaluating a filter tree into a bitmap of candidates: index answers where the optimiser
// found them and they pay, record scans elsewhere. Every node leaves in the bitmap exactly
// the candidates whose record satisfies it, whichever way it was answered.

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/FilterScratchBitmap.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionValues.h"

namespace vellum {

namespace {

// Whether at least needed of the records 1..N are set; the count stops there (a table's
// full set of candidates is not counted through to learn that it is not small).
bool HasAtLeast(const TRecordsBitmap& bitmap, std::int64_t needed)
{
    if (needed <= 0) return true;
    const std::int64_t records = bitmap.RecordCount();
    const std::uint32_t* words = bitmap.Words();
    const std::int64_t whole = records / 32;
    std::int64_t count = 0;
    std::int64_t i = 0;
    for (; i + 1 < whole; i += 2) {
        std::uint64_t pair;
        std::memcpy(&pair, words + i, sizeof pair);
        count += std::popcount(pair);
        if (count >= needed) return true;
    }
    for (; i < whole; ++i) count += std::popcount(words[i]);
    if (records % 32 != 0) count += std::popcount(words[whole] & ((1u << (records % 32)) - 1u));
    return count >= needed;
}

}  // namespace

bool TDataCursor::UseIndexForNode(const TFilter& filter, const TExpToken* node,
                                  const TRecordsBitmap& candidates) const
{
    (void)filter;
    if (node->OptLevel == 0) return false;
    if (node->EstimatedCost < 0) return true;
    // Scanning the candidates reads count x record size bytes; the index pays when that is
    // at least its cost.
    const std::int64_t recordSize = GetRecordSize();
    if (recordSize <= 0) return node->EstimatedCost <= 0;
    return HasAtLeast(candidates, (std::int64_t{node->EstimatedCost} + recordSize - 1) / recordSize);
}

bool TDataCursor::EvaluateFilterNode(TFilter& filter, TRecordsBitmap& bitmap, const TExpToken* node)
{
    if (bitmap.RecordCount() == 0 || node == nullptr) return true;
    // Without a column the node has one value for every record.
    if (!ContainsColumn(node)) {
        TExpToken* value =
            EvaluateExpression(node, nullptr, &evaluation_, localeId_, sortOrderId_, &TDataCursor::FilterColumnValue);
        const bool holds = value != nullptr && value->IsNull == 0 && BooleanValue(value) != 0;
        ReleaseExpToken(value);
        if (!holds) bitmap.ClearAll();
        return true;
    }
    if (!UseIndexForNode(filter, node, bitmap)) return ScanRecords(filter, bitmap, node);
    const std::int32_t size = bitmap.RecordCount();
    if (node->Kind == ekUnary && node->Code == opNot && node->Left != nullptr) {
        TScratchBitmap inner(size);
        inner->Assign(bitmap);
        if (!EvaluateFilterNode(filter, *inner, node->Left)) return false;
        inner->Invert();
        bitmap.AndWith(*inner);
        return true;
    }
    if (node->Kind == ekUnary && (node->Code == opNegate || node->Code == opUnaryPlus) && node->Left != nullptr)
        return EvaluateFilterNode(filter, bitmap, node->Left);
    if (node->Kind == ekBinary && node->Code == opAnd && node->Left != nullptr && node->Right != nullptr) {
        // The right operand sees only what the left one let through.
        return EvaluateFilterNode(filter, bitmap, node->Left) && EvaluateFilterNode(filter, bitmap, node->Right);
    }
    if (node->Kind == ekBinary && node->Code == opOr && node->Left != nullptr && node->Right != nullptr) {
        TScratchBitmap right(size);
        right->Assign(bitmap);
        if (!EvaluateFilterNode(filter, bitmap, node->Left)) return false;
        if (!EvaluateFilterNode(filter, *right, node->Right)) return false;
        bitmap.OrWith(*right);
        return true;
    }
    TScratchBitmap result(size);
    bool answered = false;
    if (!AnswerLeafFromIndex(filter, *result, node, answered)) return false;
    if (!answered) return ScanRecords(filter, bitmap, node);
    bitmap.AndWith(*result);
    return true;
}

bool TDataCursor::EvaluateOverLiveRecords(TFilter& filter, TRecordsBitmap& bitmap, const TExpToken* node,
                                          bool& answered)
{
    // The same decisions as EvaluateFilterNode over a copy of the live records.
    answered = false;
    const TRecordsBitmap& live = *activeRecordsBitmap_;
    if (live.RecordCount() == 0 || node == nullptr || !ContainsColumn(node) || !UseIndexForNode(filter, node, live))
        return true;
    if (node->Kind == ekBinary && node->Code == opAnd && node->Left != nullptr && node->Right != nullptr) {
        if (!EvaluateOverLiveRecords(filter, bitmap, node->Left, answered)) return false;
        if (!answered) return true;
        return EvaluateFilterNode(filter, bitmap, node->Right);
    }
    if (node->Kind == ekUnary || (node->Kind == ekBinary && node->Code == opOr)) return true;
    bitmap.SetSize(live.RecordCount());
    bitmap.ClearAll();
    if (!AnswerLeafFromIndex(filter, bitmap, node, answered)) return false;
    if (answered && !activeRecordsAllSet_) bitmap.AndWith(live);
    return true;
}

bool TDataCursor::AnswerLeafFromIndex(TFilter& filter, TRecordsBitmap& result, const TExpToken* node,
                                      bool& answered)
{
    answered = false;
    // TEXTSEARCH (words IN field) = TRUE / <> FALSE: the records the full-text index holds the
    // words for; = FALSE / <> TRUE: the others; any other form is scanned.
    if (TTextSearchLeaf text; TextSearchLeafOf(node, text)) {
        const std::string_view words = TextValue(text.Search);
        result.ClearAll();
        result.Invert();
        TextSearchToBitmap(text.FieldNumber, words.data(), static_cast<std::int32_t>(words.size()), result);
        if (text.Inverted) result.Invert();
        answered = true;
        return true;
    }
    TIndexLeaf leaf;
    if (!IndexLeafOf(node, leaf)) return true;
    TCurrentIndexRestore restore(index_);
    if (!SelectIndexForField(leaf.Column->FieldNo, leaf.CaseInsensitive, leaf.AnyCase)) return true;
    if (node->Kind != ekPredicate)
        return RangeScan(filter, result, leaf.Op, leaf.PartialLength, leaf.Constant, leaf.Column, answered);

    TScratchBitmap part(result.RecordCount());
    if (node->Code == prIn || node->Code == prNotIn) {
        result.ClearAll();
        for (std::size_t i = 1; i < node->ArgumentCount(); ++i) {
            if (!RangeScan(filter, *part, opEqual, 0, node->GetArgument(i), leaf.Column, answered)) return false;
            if (!answered) return true;
            result.OrWith(*part);
        }
        if (node->Code == prNotIn) result.Invert();
        return true;
    }
    // BETWEEN low AND high: at least low and at most high. When each bound is one interval of
    // keys, one walk over the keys of both; otherwise the two ranges met.
    TConditionRanges low;
    TConditionRanges high;
    if (BuildRange(opGreaterEqual, 0, node->GetArgument(1), leaf.Column, low) &&
        BuildRange(opLessEqual, 0, node->GetArgument(2), leaf.Column, high) && !low.Inverted && !high.Inverted &&
        low.Intervals.size() == 1 && high.Intervals.size() == 1) {
        const int k = index_.KeySize;
        TKeyInterval both = low.Intervals.front();
        const TKeyInterval& other = high.Intervals.front();
        if (CompareKeys(other.Start.data(), both.Start.data(), k) > 0) both.Start = other.Start;
        if (CompareKeys(other.End.data(), both.End.data(), k) < 0) both.End = other.End;
        result.ClearAll();
        if (CompareKeys(both.Start.data(), both.End.data(), k) <= 0) {
            TScratchBitmap keys(result.RecordCount());
            if (!AddIntervalToBitmap(filter, both, *keys)) return false;
            result.OrWith(*keys);
        }
        if (node->Code == prNotBetween) result.Invert();
        answered = true;
        return true;
    }
    if (!RangeScan(filter, result, opGreaterEqual, 0, node->GetArgument(1), leaf.Column, answered)) return false;
    if (!answered) return true;
    if (!RangeScan(filter, *part, opLessEqual, 0, node->GetArgument(2), leaf.Column, answered)) return false;
    if (!answered) return true;
    result.AndWith(*part);
    if (node->Code == prNotBetween) result.Invert();
    return true;
}

}  // namespace vellum

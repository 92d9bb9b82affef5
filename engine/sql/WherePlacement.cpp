// The WHERE clause spread over the source tables: each condition that refers to one table
// becomes a filter on its cursor or a per-row condition (the WHERE residual). Pass 1 installs
// what an index serves, before the join order is chosen; pass 2 the rest.

#include <algorithm>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/CursorExpression.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TokenHolder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/JoinStep.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

namespace {

// Walks the WHERE tree from the root, splits it at ANDs that span tables, and hands each piece
// with its table to PlaceCondition. That method turns the piece into a key range, a cursor filter
// or a part of WhereResidual, or leaves it to the other pass. ApplyWhere has to run as pass 1 and
// then pass 2 over the same tree, since RangePlaced recognises placed conditions by node address.
// The tree itself is never handed out: filters and the residual get copies. Conditions with a
// sub-select go through a callback that evaluates them in the query.
[[noreturn]] void RaiseFilterError() { RaiseTextError(VELLUM_SQLPARSE, {}, {}, "Internal table filter error"); }

// The range test relies on the comparison operators having consecutive codes from opEqual to
// opLessEqual.
bool IsComparison(const TExpToken* node)
{
    return node->Kind == ekPartialCompare ||
           (node->Kind == ekBinary && node->Code >= opEqual && node->Code <= opLessEqual);
}

bool IsAndOr(const TExpToken* node) { return node->Kind == ekBinary && (node->Code == opAnd || node->Code == opOr); }

// Every qualifier must name a table of the FROM list.
void CheckCorrelationNames(const TDataQuery& query, const TExpToken* tree)
{
    std::vector<const TExpToken*> pending{tree};
    while (!pending.empty()) {
        const TExpToken* n = pending.back();
        pending.pop_back();
        if (n == nullptr) continue;
        // Unqualified columns pass; only a written qualifier is looked up.
        if (n->Kind == ekColumn && !n->Qualifier.empty() && query.FindSourceTable(n->Qualifier.View()) == nullptr)
            RaiseTextError(VELLUM_SQLPARSE, {}, {},
                           "Table correlation name '" + n->Qualifier.Str() + "'" +
                               " referenced in WHERE clause is not defined in the FROM clause");
        pending.push_back(n->Left);
        pending.push_back(n->Right);
        for (const TExpToken* argument : n->Arguments) pending.push_back(argument);
    }
}

// The cursor asks the query about one of its records.
bool QueryConditionPasses(void* data, TDataCursor*, const std::uint8_t* record, std::int32_t)
{
    auto& filter = *static_cast<TQueryConditionFilter*>(data);
    TDataQuery& query = *filter.Query;
    TSourceTable& table = *filter.Table;
    // The record under test stands in the table's buffer for the time of the evaluation.
    std::vector<std::uint8_t> saved(table.RecordBuffer(), table.RecordBuffer() + table.RecordBufferSize());
    const bool savedEnd = table.EndOfTable;
    // The shorter of the two sizes bounds the copy, so neither the record nor the table's buffer
    // is overrun.
    const std::size_t size = std::min<std::size_t>(table.Cursor->GetRecordSize(), saved.size());
    std::copy(record, record + size, table.RecordBuffer());
    // A table at its end gives NULL for its columns, which would hide the record under test.
    table.EndOfTable = false;
    bool holds = false;
    try {
        TokenHolder result(EvaluateExpression(filter.Condition, nullptr, &query, query.LanguageId, query.SortId,
                                              &TDataQuery::FetchSourceColumnValue));
        // A NULL result rejects the record just as false does.
        holds = result->IsNull == 0 && BooleanValue(result.get()) != 0;
    } catch (...) {
        // The row walk may be standing on the saved row, so buffer and end flag go back before the
        // error leaves, as they do on the normal path.
        std::copy(saved.begin(), saved.end(), table.RecordBuffer());
        table.EndOfTable = savedEnd;
        throw;
    }
    std::copy(saved.begin(), saved.end(), table.RecordBuffer());
    table.EndOfTable = savedEnd;
    return holds;
}

}  // namespace

TQueryConditionFilter::~TQueryConditionFilter() { FreeExpTokenTree(Condition); }

void TDataQuery::ApplyWhere(int pass)
{
    if (WhereExpression == nullptr || SourceTables.empty()) return;
    CheckCorrelationNames(*this, WhereExpression);
    // The table a subtree refers to, or none when it spans several or holds a join comparison.
    auto oneTable = [this](TExpToken* tree, ShortString& name) -> TSourceTable* {
        if (SpansSeveralTables(tree, name) || HasJoinComparison(tree)) return nullptr;
        return FindSourceTable(name.View());
    };
    std::vector<TExpToken*> pending{WhereExpression};
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        ShortString name;
        if (node->Kind == ekConstant) {
            // A bare boolean constant or parameter restricts like a comparison without columns.
            PlaceCondition(pass, node, FirstSourceTable());
        } else if (node->Kind == ekUnary) {
            // NOT over several tables cannot be split, since NOT (a AND b) is not the same as NOT
            // a AND NOT b. Another unary operator over several tables is dropped and its operand
            // examined by itself.
            if (TSourceTable* table = node->Left != nullptr ? oneTable(node->Left, name) : FirstSourceTable())
                PlaceCondition(pass, node, table);
            else if (node->Code == opNot)
                PlaceCondition(pass, node, nullptr);  // over several tables: tested per row whole
            else
                pending.push_back(node->Left);
        } else if (IsAndOr(node)) {
            ShortString left;
            ShortString right;
            TSourceTable* a = oneTable(node->Left, left);
            TSourceTable* b = oneTable(node->Right, right);
            // T1.A = 1 AND T1.B = 2 stays whole on T1, while T1.A = 1 AND T2.B = 2 is split below.
            // A side with an empty name goes along with the other side's table. An OR over two
            // tables stays whole for the row test, because a row may fail one half and still pass
            // by the other.
            if (a != nullptr && b != nullptr && (left.empty() || right.empty() || SameTextNoCase(left.View(), right.View())))
                PlaceCondition(pass, node, left.empty() ? b : a);
            else if (node->Code == opOr)
                PlaceCondition(pass, node, nullptr);
            else {
                // The right side is pushed first so that the left is popped first and conditions
                // are placed in the order written.
                pending.push_back(node->Right);
                pending.push_back(node->Left);
            }
        } else if (IsComparison(node)) {
            // A comparison without columns, such as 1 = 0, restricts the whole result and is
            // placed on the first table.
            const bool left = ContainsColumn(node->Left);
            const bool right = ContainsColumn(node->Right);
            TSourceTable* table = FirstSourceTable();
            if (left || right) {
                table = oneTable(node, name);
                if (table == nullptr) RaiseFilterError();
            }
            PlaceCondition(pass, node, table);
        } else if (node->Kind == ekPredicate) {
            // Both the tested operand and the predicate as a whole must come down to a single
            // table.
            TSourceTable* table = oneTable(node->GetArgument(0), name);
            if (table == nullptr || oneTable(node, name) == nullptr) RaiseFilterError();
            PlaceCondition(pass, node, table);
        } else {
            TSourceTable* table = oneTable(node, name);
            if (table == nullptr) RaiseFilterError();
            PlaceCondition(pass, node, table);
        }
    }
}

// Every path settles the prepared copy: it goes to a filter or the residual, is consumed by
// TakeKeyRange, or is freed. A pass that does not place the condition frees its copy, and the
// other pass prepares a new one.
void TDataQuery::PlaceCondition(int pass, const TExpToken* condition, TSourceTable* table)
{
    // No table: a condition over several tables, tested per row (pass 2).
    if (table == nullptr) {
        if (pass != 2) return;
        CombineConditions(WhereResidual, CopyExpTokenTree(condition));
        HasWhereResidual = true;
        return;
    }
    // A condition whose key range the cursor took is placed whole in pass 1.
    if (std::find(RangePlaced.begin(), RangePlaced.end(), condition) != RangePlaced.end()) return;
    TDataCursor& cursor = *table->Cursor;
    const bool subSelect = ContainsSubSelect(condition);
    TExpToken* copy = PrepareCursorExpression(condition, this, &FetchSourceColumnValue, true, false, LanguageId, SortId);
    auto install = [&] {
        if (subSelect) {
            // The filter object owns the copy from here on. ConditionFilters keeps the object
            // alive, because the cursor holds only the raw pointer as callback data.
            auto filter = std::make_unique<TQueryConditionFilter>();
            filter->Query = this;
            filter->Table = table;
            filter->Condition = copy;
            TQueryConditionFilter* data = filter.get();
            ConditionFilters.push_back(std::move(filter));
            // QueryConditionPasses puts the record under test into this buffer, so it must exist
            // before the filter is used.
            if (table->RecordBuffer() == nullptr) table->AllocRecordBuffer();
            WhereFilter = cursor.AddFilter(data, nullptr, false, false, false, false, false, &QueryConditionPasses,
                                           false, nullptr);
        } else {
            try {
                WhereFilter = cursor.AddFilter(nullptr, nullptr, false, false, true, true, false, nullptr, true, copy);
            } catch (...) {
                // A copy that AddFilter refused is still owned here; once the call has returned,
                // this method no longer frees it.
                FreeExpTokenTree(copy);
                throw;
            }
        }
        cursor.ActivateFilter(WhereFilter);
    };
    auto residual = [&] {
        CombineConditions(WhereResidual, copy);
        HasWhereResidual = true;
    };
    // In these modes a condition with a table becomes a cursor filter in pass 2 whether an index
    // serves it or not, and no key range is tried.
    if (Live || CountStarOnly) {
        if (pass == 2) install();
        else FreeExpTokenTree(copy);
        return;
    }
    // The query has one range source at most, so once RangeSource is set later conditions take the
    // ordinary path.
    if (pass == 1 && KeyRangeWhere && RangeSource == nullptr && !subSelect) {
        TExpToken* rest = nullptr;
        try {
            rest = TakeKeyRange(copy, table);
        } catch (...) {
            FreeExpTokenTree(copy);
            throw;
        }
        // RangeSource tells the two outcomes apart. If set, the old copy is already freed and rest
        // holds what the range does not cover, or null when it covers everything; if not set, copy
        // came back unchanged.
        if (RangeSource != nullptr) {
            RangePlaced.push_back(condition);
            copy = rest;
            if (copy == nullptr) return;
            // Without joins what no index serves is tested per row, as pass 2 would place it.
            bool servedRest = false;
            try {
                servedRest = cursor.OptimizeFilter(copy, true, true) > 0;
            } catch (...) {
                FreeExpTokenTree(copy);
                throw;
            }
            if (servedRest)
                install();
            else
                residual();
            return;
        }
    }
    bool served = false;
    try {
        served = !subSelect && cursor.OptimizeFilter(copy, true, true) > 0;
    } catch (...) {
        FreeExpTokenTree(copy);
        throw;
    }
    // Conditions on a table below a LEFT step hold per row, after the join.
    const bool belowLeft = HasJoins && IsBelowLeftStep(table);
    // An indexed condition is settled in pass 1 and any other in pass 2, so exactly one pass
    // places it. Below a LEFT step a filter would act too early: with T2.X = 5 on the inner table,
    // an outer row whose only match has X = 3 would appear unmatched with NULLs instead of being
    // tested and dropped.
    if (served) {
        if (pass != 1)
            FreeExpTokenTree(copy);
        else if (belowLeft)
            residual();
        else
            install();
    } else {
        if (pass != 2)
            FreeExpTokenTree(copy);
        else if (!HasJoins || belowLeft)
            residual();
        else
            install();
    }
}

TExpToken* TDataQuery::TakeKeyRange(TExpToken* copy, TSourceTable* table)
{
    TDataCursor& cursor = *table->Cursor;
    // A range already active on the cursor is left alone unless this table is the one marked as
    // holding a stale range.
    if (cursor.RangeActive() && table != StaleRangeSource) return copy;
    // The conjuncts of the copy's AND chain, in order.
    std::vector<TExpToken*> conjuncts;
    std::vector<TExpToken*> pending{copy};
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (node->Kind == ekBinary && node->Code == opAnd) {
            pending.push_back(node->Right);
            pending.push_back(node->Left);
        } else {
            conjuncts.push_back(node);
        }
    }
    // When the new conditions offer no unique key, TakeUniqueKeyIndex puts the cursor back to
    // record order, so an earlier mark on this table must be cleared too.
    const bool hadUniqueKey = UniqueKeySource == table;
    // Each conjunct's key intervals are built once, under the index the cursor ends on.
    const TExpToken* keyNode = nullptr;
    std::vector<TDataCursor::TKeyInterval> keyIntervals;
    if (TakeUniqueKeyIndex(cursor, conjuncts, keyNode, keyIntervals))
        UniqueKeySource = table;
    else if (hadUniqueKey)
        UniqueKeySource = nullptr;
    std::vector<std::vector<TDataCursor::TKeyInterval>> ranged;
    std::vector<TExpToken*> others;
    std::vector<TDataCursor::TKeyInterval> intervals;
    for (TExpToken* node : conjuncts) {
        if (node == keyNode)
            ranged.push_back(std::move(keyIntervals));
        else if (cursor.KeyRangeIntervals(node, intervals))
            ranged.push_back(std::move(intervals));
        else
            others.push_back(node);
    }
    // The walk starts from the range's first record: the cursor need not re-find its own.
    if (ranged.empty() || !cursor.SetRangeFromIntervals(ranged, true)) return copy;
    RangeSource = table;
    TExpToken* rest = nullptr;
    try {
        // The other conjuncts are nodes inside copy, which is freed as a whole below, so the rest
        // is built from copies. For ID = 7 AND Name = 'X' with a unique index on ID alone, the
        // range takes ID = 7 and the rest is Name = 'X'.
        for (const TExpToken* node : others) CombineConditions(rest, CopyExpTokenTree(node));
    } catch (...) {
        FreeExpTokenTree(rest);
        // copy is not freed on this path; the caller does that when the error reaches it.
        throw;
    }
    FreeExpTokenTree(copy);
    return rest;
}

bool TDataQuery::TakeUniqueKeyIndex(TDataCursor& cursor, const std::vector<TExpToken*>& conjuncts,
                                    const TExpToken*& keyNode, std::vector<TDataCursor::TKeyInterval>& intervals)
{
    keyNode = nullptr;
    const bool taken = UniqueKeySource != nullptr && UniqueKeySource->Cursor.get() == &cursor;
    // An index other than record order is replaced only if an earlier call here chose it.
    if ((!taken && cursor.GetCurrentIndex() != RecordNumberOrder) || cursor.GetTable() == nullptr) return false;
    const TDataTable& data = *cursor.GetTable();
    const int secondary = std::min(cursor.GetSecondaryIndexCount(), MaxSecondaryIndexes);
    for (const TExpToken* node : conjuncts) {
        if (node->Kind != ekBinary || node->Code != opEqual || node->Left == nullptr || node->Right == nullptr) continue;
        // Either order is accepted: for 7 = ID the left side is no column, so the right is taken
        // as the column and the left as the constant.
        const TExpToken* column = node->Left->Kind == ekColumn ? node->Left : node->Right;
        const TExpToken* constant = column == node->Left ? node->Right : node->Left;
        // Equality with NULL holds for no record, so it gives no key to look up.
        if (column->Kind != ekColumn || constant->Kind != ekConstant || constant->IsNull != 0) continue;
        for (int slot = 0; slot <= secondary; ++slot) {
            const TIndexDescriptor& index = data.GetIndexDescriptor(slot);
            // Only a unique index on this single field will do, as equality then finds one record
            // at most.
            if (!index.Unique || index.FieldCount != 1 || index.FieldNumbers[0] != column->FieldNo) continue;
            // The range's walk positions the cursor anew.
            cursor.SelectIndexWithoutPosition(static_cast<std::uint8_t>(slot));
            // The intervals depend on the current index, which is why the slot is selected before
            // they are asked for. If none result, the next slot is tried.
            if (cursor.KeyRangeIntervals(node, intervals)) {
                keyNode = node;
                return true;
            }
        }
    }
    // A slot tried without success, or an index taken earlier, may still be selected.
    if (cursor.GetCurrentIndex() != RecordNumberOrder) cursor.SelectIndex(RecordNumberOrder);
    return false;
}

void TDataQuery::ReturnToRecordOrder()
{
    // If the range runs on the unique index, the index must stay selected; it is given up only
    // when no range came of it.
    if (UniqueKeySource == nullptr || UniqueKeySource == RangeSource) return;
    TSourceTable* table = UniqueKeySource;
    UniqueKeySource = nullptr;
    if (table->Cursor && table->Cursor->IsOpen()) table->Cursor->SelectIndex(RecordNumberOrder);
}

}  // namespace vellum

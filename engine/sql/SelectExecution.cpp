// SELECT execution: the prelude that UPDATE and DELETE share, the reset of what an earlier
// execution installed, the row walk over the join steps with its per-row conditions and
// progress reports, WITH LOCKS, and the canned result filled row by row.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionChecker.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/JoinStep.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/ResultRowBatch.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

constexpr std::string_view ConditionContext = "WHERE or JOIN clause";

void CheckCondition(TDataQuery& query, TExpToken* tree)
{
    CheckExpression(VELLUM_SQLPARSE, {}, {}, true, true, &TDataQuery::ResolveSourceColumn, &query, nullptr, tree,
                    ConditionContext);
    if (tree->DataType != fldBoolean)
        RaiseTextError(VELLUM_SQLPARSE, {}, {}, "WHERE or JOIN clause must be a boolean expression");
}

bool ConditionHolds(TDataQuery& query, const TExpToken* tree)
{
    TEvaluationContext context;
    context.Services = &query;
    context.LocaleId = query.LanguageId;
    context.SortId = query.SortId;
    context.ColumnValue = &TDataQuery::FetchSourceColumnValue;
    context.ColumnView = &SourceColumnView;
    return EvaluateCondition(tree, context);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The prelude

void TDataQuery::ResetSources()
{
    for (auto& table : SourceTables)
        for (auto& join : table->Joins) join->DropFilter();
    for (auto& table : SourceTables) {
        if (table->Cursor && table->Cursor->IsOpen() && table->Cursor->FilterCount() > 0)
            table->Cursor->DropFilter(nullptr);
        table->EndOfTable = false;
    }
    // The key range an earlier execution gave a source cursor goes, also one left by a
    // failure half-way (a live result's cursor keeps what the application set). The range a
    // SELECT's last execution took whole stays until pass 1 has placed the WHERE again.
    StaleRangeSource = nullptr;
    if (!Live)
        for (auto& table : SourceTables) {
            if (!table->Cursor || !table->Cursor->IsOpen() || !table->Cursor->RangeActive()) continue;
            if (Kind == skSelect && table.get() == RangeSource)
                StaleRangeSource = table.get();
            else
                table->Cursor->ResetRange();
        }
    RangeSource = nullptr;
    RangePlaced.clear();
    ConditionFilters.clear();
    WhereFilter = nullptr;
    SubSelectFilter = nullptr;
}

void TDataQuery::DropStaleRange()
{
    TSourceTable* table = StaleRangeSource;
    StaleRangeSource = nullptr;
    if (table == nullptr || table == RangeSource) return;
    if (table->Cursor && table->Cursor->IsOpen() && table->Cursor->RangeActive()) table->Cursor->ResetRange();
}

void TDataQuery::ResetForInsert()
{
    ResetSources();
    FreeExpTokenTree(WhereResidual);
    HasWhereResidual = false;
}

void TDataQuery::RefreshSources()
{
    for (auto& table : SourceTables) {
        if (!table->Cursor || !table->Cursor->IsOpen()) continue;
        TDataCursor& cursor = *table->Cursor;
        if (Kind == skSelect && !Live && !cursor.IsRemote()) {
            // The walk positions a canned SELECT's source anew: only another user's change
            // since the last execution is taken in, the position is not re-read.
            TDataCursor::TReadScope read(cursor);
            cursor.CheckForChanges();
        } else {
            cursor.Refresh();
        }
    }
    for (auto& table : AutoIncTables) {
        if (!table->Cursor || !table->Cursor->IsOpen())
            RaiseTextError(VELLUM_SQLPARSE, {}, {}, "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
        table->Cursor->Refresh();
    }
}

void TDataQuery::RunPrelude()
{
    ResetForInsert();
    if (HasWhere && WhereExpression != nullptr) CheckCondition(*this, WhereExpression);
    if (HasJoinResidual && JoinResidual != nullptr) CheckCondition(*this, JoinResidual);
    if (HasJoins) {
        CheckJoinConditions();
        SplitJoinConditions();
    }
    RefreshSources();
}

void TDataQuery::LockSourcesForRead()
{
    std::size_t locked = 0;
    try {
        for (; locked < SourceTables.size(); ++locked) SourceTables[locked]->Cursor->LockTableRead();
    } catch (...) {
        while (locked-- > 0) SourceTables[locked]->Cursor->UnlockTableRead();
        throw;
    }
}

void TDataQuery::HoldSourcesBriefly()
{
    if (Live || WithLocks || BriefReadHold) return;
    for (auto& table : SourceTables)
        if (!table->Cursor || !table->Cursor->IsOpen()) return;
    LockSourcesForRead();
    BriefReadHold = true;
}

void TDataQuery::EndBriefHold() noexcept
{
    // The holds of the join steps' key walks end with it.
    for (auto& table : SourceTables) table->EndKeyWalkHold();
    if (!BriefReadHold) return;
    BriefReadHold = false;
    UnlockSources();
}

void TDataQuery::UnlockSources()
{
    for (auto& table : SourceTables) {
        try {
            if (table->Cursor && table->Cursor->IsOpen()) table->Cursor->UnlockTableRead();
        } catch (const EVellumEngineError&) {
            // Every lock is given back; the first failure does not keep the others.
        }
    }
}

// ---------------------------------------------------------------------------------------
// The row walk

bool TDataQuery::FirstRow()
{
    TSourceTable* first = FirstSourceTable();
    return first != nullptr && first->FirstJoined(jkNone);
}

bool TDataQuery::NextRow()
{
    TSourceTable* first = FirstSourceTable();
    return first != nullptr && first->AdvanceJoined();
}

bool TDataQuery::NextRowAfterDelete()
{
    TSourceTable* first = FirstSourceTable();
    return first != nullptr && first->CurrentJoined();
}

bool TDataQuery::EvaluateJoinResidual() { return JoinResidual == nullptr || ConditionHolds(*this, JoinResidual); }

bool TDataQuery::EvaluateWhereResidual() { return WhereResidual == nullptr || ConditionHolds(*this, WhereResidual); }

bool TDataQuery::RowQualifies()
{
    if (HasJoinResidual && !EvaluateJoinResidual()) return false;
    return !HasWhereResidual || EvaluateWhereResidual();
}

bool TDataQuery::CountRowProgress(std::int32_t total, std::int32_t& n, int& lastPercent, std::int32_t& lastRecord)
{
    // Without a hook no report is made, so there is nothing to count.
    if (!Statement->HasProgressCallback()) return false;
    TSourceTable* first = FirstSourceTable();
    const std::int32_t record = first->Cursor->GetPhysicalRecordNumber();
    if (record == lastRecord) return false;
    lastRecord = record;
    bool abort = false;
    const int percent = total > 0 ? static_cast<int>(std::min<std::int64_t>(std::int64_t{n} * 100 / total, 100)) : 100;
    if (percent >= lastPercent + static_cast<int>(ProgressStep())) {
        ReportProgress(percent, abort);
        lastPercent = percent;
    }
    ++n;
    return abort;
}

void TDataQuery::FinishProgress(int lastPercent)
{
    if (lastPercent == 100) return;
    bool abort = false;
    ReportProgress(100, abort);
}

void TDataQuery::ReleaseSourceBlobs()
{
    if (!HasBlobResult) return;
    for (auto& table : SourceTables) {
        if (!table->Cursor || table->RecordBuffer() == nullptr) continue;
        table->Cursor->RestoreBlobReferences(table->RecordBuffer(), false);
        table->Cursor->FreeBlobBuffers(true, false);
    }
}

// ---------------------------------------------------------------------------------------
// SELECT

void TDataQuery::ExecuteSelect(TDataCursor*& resultCursor)
{
    if (Live) {
        if (HasWhere && WhereExpression != nullptr) ApplyWhere(2);
    } else {
        if (WithLocks) LockSourcesForRead();
        try {
            ResultCursor->DropFilter(nullptr);
            if (!ResultTableUnused) ResultCursor->EmptyTable();
            ResultTableUnused = false;
            // Conditions on the first field of a lone table's index become its range.
            KeyRangeWhere = SourceTables.size() == 1 && !HasJoins && !CountStarOnly;
            struct TRangeScope {
                bool& flag;
                ~TRangeScope() { flag = false; }
            } rangeScope{KeyRangeWhere};
            if (HasWhere && WhereExpression != nullptr) ApplyWhere(1);
            DropStaleRange();
            ReturnToRecordOrder();
            if (HasJoins && ShouldReorderJoins()) ReorderJoins();
            if (HasWhere && WhereExpression != nullptr) ApplyWhere(2);
            if (WholeTableGroup)
                ExecuteWholeTableGroup();
            else
                ExecuteSelectRows();
        } catch (...) {
            if (WithLocks) UnlockSources();
            throw;
        }
        if (WithLocks) UnlockSources();
        ResultCursor->Refresh();
        ResultCursor->SetToBegin();
    }
    RowsAffected = ResultCursor->GetRecordCount();
    resultCursor = ResultCursor;
    Executed = true;
}

int TDataQuery::WalkResultRows(std::uint8_t* row, const std::function<bool(std::uint8_t*)>& take,
                               TResultRowBatch* batch)
{
    TDataCursor& result = *ResultCursor;
    const std::int32_t total = FirstSourceTable()->Cursor->GetRecordCount();
    std::int32_t n = 1;
    int lastPercent = 0;
    std::int32_t lastRecord = -1;
    bool aborted = false;
    PlanResultFill();
    bool more = FirstRow();
    // The brief hold ends after a few rows or milliseconds of the walk.
    constexpr int BriefHoldRows = 32;
    constexpr auto BriefHoldTime = std::chrono::milliseconds(2);
    const auto walkStart = std::chrono::steady_clock::now();
    int walked = 0;
    while (more && !aborted) {
        if (BriefReadHold &&
            (++walked > BriefHoldRows || std::chrono::steady_clock::now() - walkStart > BriefHoldTime))
            EndBriefHold();
        aborted = CountRowProgress(total, n, lastPercent, lastRecord);
        bool taken = true;
        if (RowQualifies()) {
            std::uint8_t* at = batch != nullptr ? batch->RowBuffer(row) : row;
            result.InitRecordBuffer(at);
            FillResultRow(at);
            if (HasExpressionColumns) ComputeCalculatedColumns(at);
            taken = take(at);
        }
        ReleaseSourceBlobs();
        if (!taken) break;
        more = NextRow();
    }
    EndBriefHold();
    return lastPercent;
}

void TDataQuery::ExecuteSelectRows()
{
    // The sort of DISTINCT or GROUP BY takes the limits when no other sort follows it.
    const std::int32_t limit = !HasOrderBy || OrderEqualsSort ? ResultLimit(TopCount) : -1;
    int lastPercent = 0;
    if (GroupsDuringWalk()) {
        lastPercent = WalkGroups(limit);
    } else {
        TDataCursor& result = *ResultCursor;
        std::vector<std::uint8_t> row(result.GetRecordBufferSize(), 0);
        std::int32_t appended = 0;
        const bool sorted = (HasOrderBy && !OrderFromIndex) || HasGroupBy || Distinct;
        // Without a sort the walk itself keeps the limits; a union head applies its own after
        // the merge.
        const std::int32_t rowLimit = !sorted && !HasUnion ? MaxRowCount : -1;
        const std::int32_t topLimit = !sorted ? TopCount : -1;
        // Nothing reads a canned result before the walk ends.
        TResultRowBatch batch(result, TargetTableName.empty());
        try {
            // Rows are built in the batch's slots, not copied there.
            lastPercent = WalkResultRows(
                row.data(),
                [&](std::uint8_t* built) {
                    if ((rowLimit >= 0 && appended >= rowLimit) || (topLimit >= 0 && appended >= topLimit))
                        return false;
                    batch.Take(built);
                    ++appended;
                    return true;
                },
                &batch);
        } catch (...) {
            // The result keeps the rows taken before the failure.
            batch.FlushQuietly();
            throw;
        }
        batch.Finish();
        if (Distinct) {
            std::vector<TResultSortKey> keys;
            for (const auto& f : ResultFields) keys.push_back({f->ResultNumber, false});
            SortResult(keys, limit, true, false, false);
        } else if (HasGroupBy) {
            std::vector<TResultSortKey> keys;
            for (const auto& g : GroupByFields) keys.push_back({g->ColumnNumber, false});
            SortResult(keys, limit, false, false, true);
        }
    }
    if (!HasUnion && !IsUnionMember) ApplyOrderBy();
    FinishProgress(lastPercent);
}

std::int32_t TDataQuery::ResultLimit(std::int32_t top) const
{
    if (MaxRowCount < 0) return top;
    if (top < 0) return MaxRowCount;
    return std::min(top, MaxRowCount);
}

}  // namespace vellum

// UPDATE and DELETE: the row walk over the target and its join steps in the statement's
// transaction frame. The target is walked in record-number order, so a change of a key
// never moves a record under the walk, and each target record is changed and counted once
// however many joined rows reach it.

#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/TokenHolder.h"
#include "engine/sql/DataChangeTransaction.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"

namespace vellum {

namespace {

// The target cursor in record-number order for the walk; its own index back at the end.
class TRecordOrderScope {
public:
    explicit TRecordOrderScope(TDataCursor& cursor) : cursor_(cursor), slot_(cursor.GetCurrentIndex())
    {
        if (slot_ != RecordNumberOrder) cursor_.SelectIndex(RecordNumberOrder);
    }
    ~TRecordOrderScope()
    {
        try {
            if (slot_ != RecordNumberOrder && cursor_.IsOpen()) cursor_.SelectIndex(slot_);
        } catch (...) {
            // The walk's own error, if any, is the one that leaves.
        }
    }
    TRecordOrderScope(const TRecordOrderScope&) = delete;
    TRecordOrderScope& operator=(const TRecordOrderScope&) = delete;

private:
    TDataCursor& cursor_;
    std::uint8_t slot_;
};

// Record numbers already changed by the statement.
class TChangedRecords {
public:
    // True the first time the record is marked; a record number below 1 is never marked.
    bool Mark(std::int32_t record)
    {
        if (record <= 0) return false;
        const auto n = static_cast<std::size_t>(record);
        if (n >= marked_.size()) marked_.resize(n + 1 + n / 2, false);
        if (marked_[n]) return false;
        marked_[n] = true;
        return true;
    }

private:
    std::vector<bool> marked_;
};

// The target's key deletes gathered over the rows and applied in key order, before each
// interval commit and the final one; dropped unapplied when the statement fails.
class TKeyDeleteBatchScope {
public:
    TKeyDeleteBatchScope(TDataCursor& cursor, bool active) : cursor_(cursor), active_(active)
    {
        if (active_) cursor_.BeginKeyDeleteBatch();
    }
    ~TKeyDeleteBatchScope()
    {
        if (active_) cursor_.EndKeyDeleteBatch();
    }
    TKeyDeleteBatchScope(const TKeyDeleteBatchScope&) = delete;
    TKeyDeleteBatchScope& operator=(const TKeyDeleteBatchScope&) = delete;

    void Apply()
    {
        if (active_) cursor_.ApplyBatchedKeyDeletes();
    }
    bool Full() const { return active_ && cursor_.KeyDeleteBatchFull(); }

private:
    TDataCursor& cursor_;
    bool active_;
};

}  // namespace

void TDataQuery::PrepareDataChangeWalk(TSourceTable& target)
{
    target.Cursor->SetSuppressAutoInc(NoAutoInc);
    RowsAffected = 0;
    if (HasWhere && WhereExpression != nullptr) ApplyWhere(1);
    if (HasJoins && ShouldReorderJoins()) ReorderJoins();
    if (HasWhere && WhereExpression != nullptr) ApplyWhere(2);
}

void TDataQuery::ExecuteUpdate()
{
    // The target is the first source table as written, whatever the join order becomes.
    TSourceTable& target = *FirstSourceTable();
    PrepareDataChangeWalk(target);
    TDataCursor& cursor = *target.Cursor;
    TRecordOrderScope order(cursor);
    TDataChangeTransaction transaction(*this, *target.Directory, cursor);
    // A failure rolls the statement's own transaction back, the interval's changes with it.
    TChangesTakenBackAsOne asOne(cursor, transaction.OwnTransaction());
    const std::int32_t total = cursor.GetRecordCount();
    std::int32_t n = 1;
    int lastPercent = 0;
    std::int32_t lastRecord = 0;
    TChangedRecords changedRecords;
    // The values see the record as it was read; the changes go into a copy.
    std::vector<std::uint8_t> changed(target.RecordBufferSize());
    for (bool row = FirstRow(); row; row = NextRow()) {
        if (CountRowProgress(total, n, lastPercent, lastRecord)) break;
        // A changed record the cursor's filters no longer show has no record number: the joined
        // rows that still reach it were counted with it.
        const std::int32_t record = cursor.GetPhysicalRecordNumber();
        if (record <= 0 || !RowQualifies() || !changedRecords.Mark(record)) continue;
        cursor.CheckResult(cursor.GetCurrentRecord(target.RecordBuffer(), true), {});
        std::copy(target.RecordBuffer(), target.RecordBuffer() + changed.size(), changed.begin());
        // A value or the record write that fails cancels the edit before the error leaves.
        try {
            for (std::size_t i = 0; i < UpdateFields.size() && i < UpdateValues.size(); ++i) {
                TokenHolder value(EvaluateOnSources(UpdateValues[i]->Value));
                StoreTargetValue(*UpdateFields[i], *UpdateValues[i], value.get(), changed.data(), true);
            }
            cursor.ModifyRecord(changed.data(), true, false);
        } catch (...) {
            try {
                cursor.CancelRecord();
            } catch (...) {
            }
            throw;
        }
        cursor.GetCurrentRecord(target.RecordBuffer(), false);
        ++RowsAffected;
        transaction.RowCounted(RowsAffected);
    }
    transaction.Finish();
    FinishProgress(lastPercent);
}

void TDataQuery::ExecuteDelete()
{
    // The target is the first source table as written, whatever the join order becomes.
    TSourceTable& target = *FirstSourceTable();
    PrepareDataChangeWalk(target);
    TDataCursor& cursor = *target.Cursor;
    TRecordOrderScope order(cursor);
    TDataChangeTransaction transaction(*this, *target.Directory, cursor);
    // A failure rolls the statement's own transaction back, the interval's changes with it.
    TChangesTakenBackAsOne asOne(cursor, transaction.OwnTransaction());
    // Nothing but the walk's deletes may read the target's indexes while keys wait: no other
    // source, no sub-select, no filter or range of the cursor, no progress callback.
    const bool batched = transaction.OwnTransaction() && !HasJoins && SourceTables.size() == 1 &&
                         !(HasWhere && ContainsSubSelect(WhereExpression)) && cursor.FilterCount() == 0 &&
                         !cursor.RangeActive() && !Statement->HasProgressCallback();
    TKeyDeleteBatchScope keyDeletes(cursor, batched);
    const std::int32_t total = cursor.GetRecordCount();
    std::int32_t n = 1;
    int lastPercent = 0;
    std::int32_t lastRecord = 0;
    bool deleted = false;
    for (bool row = FirstRow(); row; row = deleted ? NextRowAfterDelete() : NextRow()) {
        deleted = false;
        if (CountRowProgress(total, n, lastPercent, lastRecord)) break;
        if (!RowQualifies()) continue;
        cursor.DeleteRecord(target.RecordBuffer(), true);
        deleted = true;
        ++RowsAffected;
        if (transaction.CommitsAt(RowsAffected) || keyDeletes.Full()) keyDeletes.Apply();
        transaction.RowCounted(RowsAffected);
    }
    keyDeletes.Apply();
    transaction.Finish();
    FinishProgress(lastPercent);
}

}  // namespace vellum

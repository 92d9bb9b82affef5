// INSERT: one record of VALUES, or every record of a SELECT's result in the statement's
// transaction frame.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/TokenHolder.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/sql/DataChangeTransaction.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SourceTable.h"

namespace vellum {

namespace {

// The progress of row n of total: its percent reported when it has grown by the step since
// the last report. The first row that can reach the next report is worked out after each
// report, so the rows before it ask nothing.
class TRowProgress {
public:
    TRowProgress(TDataQuery& query, std::int32_t total) : query_(query), total_(total) { PlanNext(); }

    // True when the callback asked for an abort.
    bool AtRow(std::int32_t n)
    {
        if (n < next_) return false;
        const int percent = Percent(n);
        if (percent < lastPercent_ + static_cast<int>(query_.ProgressStep())) {
            PlanNext();
            return false;
        }
        lastPercent_ = percent;
        bool abort = false;
        query_.ReportProgress(percent, abort);
        PlanNext();
        return abort;
    }

    int LastPercent() const { return lastPercent_; }
    // Whether AtRow(n) works anything out (and may report).
    bool Due(std::int32_t n) const { return n >= next_; }

private:
    int Percent(std::int32_t n) const
    {
        return total_ > 0 ? static_cast<int>(std::min<std::int64_t>(std::int64_t{n} * 100 / total_, 100)) : 100;
    }

    // The percent of row n reaches p from n * 100 >= p * total on.
    void PlanNext()
    {
        const std::int64_t p = std::int64_t{lastPercent_} + query_.ProgressStep();
        if (p > 100) next_ = INT64_MAX;
        else if (total_ <= 0 || p <= 0) next_ = 0;
        else next_ = (p * total_ + 99) / 100;
    }

    TDataQuery& query_;
    std::int32_t total_;
    int lastPercent_ = 0;
    std::int64_t next_ = 0;
};

// The target's append run while the statement appends: it pauses around whatever may
// change the target's trees or lets go of its write lock (a commit, a progress callback).
class TAppendRun {
public:
    TAppendRun(TDataCursor& cursor, bool active) : cursor_(cursor), active_(active) { Resume(); }
    ~TAppendRun() { cursor_.EndAppendRun(); }
    TAppendRun(const TAppendRun&) = delete;
    TAppendRun& operator=(const TAppendRun&) = delete;

    void Pause() { cursor_.EndAppendRun(); }
    void Resume()
    {
        if (active_) cursor_.BeginAppendRun();
    }

private:
    TDataCursor& cursor_;
    bool active_;
};

// How one target field of an INSERT ... SELECT gets its value: the stored bytes of a source
// field copied as they stand, or its value expression evaluated on the row.
struct TInsertFieldPlan {
    bool Copy = false;
    std::uint16_t From = 0;  // source field's offset in the row
    std::uint16_t To = 0;    // target field's offset in the record
    std::uint16_t Size = 0;  // value bytes after the has-value byte
};

// Stored bytes go across unchanged where the value is a bare source column whose field
// stores like the target field: same type and size, written by a plain copy (no text
// trimming or case, no BOOLEAN or BCD normalising, no BLOB, no auto-increment, nothing
// computed from it).
TInsertFieldPlan PlanInsertField(TDataCursor& rows, TDataCursor& target, int targetField, const TExpToken* value)
{
    TInsertFieldPlan plan;
    if (value == nullptr || value->Kind != ekColumn || target.HasComputedFields()) return plan;
    const TFieldDescriptor* from =
        rows.IsOpen() && rows.GetTable() != nullptr ? rows.GetTable()->GetFieldDescriptor(value->FieldNo) : nullptr;
    if (from == nullptr) return plan;
    TFieldDescriptor to;
    target.GetFieldDescriptor(targetField, to);
    const auto plain = [](const TFieldDescriptor& d) {
        return !d.IsAutoInc() && !d.Computed && d.FieldType != fldString && d.FieldType != fldBlob &&
               d.FieldType != fldBoolean && d.FieldType != fldBcd;
    };
    if (!plain(*from) || !plain(to) || from->FieldType != to.FieldType || value->DataType != to.FieldType ||
        from->PhysicalSize != to.PhysicalSize)
        return plan;
    if (std::size_t{from->Offset} + 1 + from->PhysicalSize > rows.GetRecordBufferSize() ||
        std::size_t{to.Offset} + 1 + to.PhysicalSize > target.GetRecordBufferSize())
        return plan;
    plan.Copy = true;
    plan.From = from->Offset;
    plan.To = to.Offset;
    plan.Size = to.PhysicalSize;
    return plan;
}

// A blank source field leaves the target blank, its value bytes zero.
void CopyStoredField(const TInsertFieldPlan& plan, const std::uint8_t* row, std::uint8_t* record)
{
    std::uint8_t* place = record + plan.To;
    const std::uint8_t* stored = row + plan.From;
    if (stored[0] == 0) {
        std::memset(place, 0, std::size_t{plan.Size} + 1);
        return;
    }
    place[0] = 1;
    std::memcpy(place + 1, stored + 1, plan.Size);
}

}  // namespace

void TDataQuery::ExecuteInsertValues()
{
    TSourceTable& target = *FirstSourceTable();
    TDataCursor& cursor = *target.Cursor;
    cursor.SetSuppressAutoInc(NoAutoInc);
    RowsAffected = 0;
    std::uint8_t* record = target.RecordBuffer();
    cursor.InitRecordBuffer(record);
    try {
        for (std::size_t i = 0; i < UpdateFields.size() && i < UpdateValues.size(); ++i) {
            TokenHolder value(EvaluateValue(UpdateValues[i]->Value));
            StoreTargetValue(*UpdateFields[i], *UpdateValues[i], value.get(), record, false);
        }
        cursor.AppendRecord(record, false);
    } catch (...) {
        // BLOB values written for a record that is not appended go with it.
        cursor.FreeBlobBuffers(false, false);
        throw;
    }
    RowsAffected = 1;
}

void TDataQuery::ExecuteInsertSelect()
{
    TSourceTable& target = *FirstSourceTable();
    TDataCursor& cursor = *target.Cursor;
    cursor.SetSuppressAutoInc(NoAutoInc);
    RowsAffected = 0;
    TDataQuery& select = *InsertSelectQuery;
    TDataCursor& rows = *select.ResultCursor;
    // Each record of the result, live or canned, is read here and the values are taken from
    // it (a live select's source table has no record buffer of its own).
    std::vector<std::uint8_t> buffer(rows.GetRecordBufferSize());
    std::uint8_t* row = buffer.data();
    std::uint8_t* record = target.RecordBuffer();
    TDataChangeTransaction transaction(*this, *target.Directory, cursor);
    // A failure rolls the statement's own transaction back, the interval's appends with it:
    // they keep no take-back of their own.
    TChangesTakenBackAsOne asOne(cursor, transaction.OwnTransaction());
    // The target is only appended to, never walked: on its primary index it keeps no
    // record-order bitmaps up to date for each row (an internal primary index is record order).
    if (!cursor.IsRemote() && cursor.UsesRecordNumberOrder() && !cursor.GetInternalPrimaryIndex())
        cursor.SelectIndexWithoutPosition(PrimaryIndexSlot);
    const std::size_t count = std::min(UpdateFields.size(), UpdateValues.size());
    std::vector<TInsertFieldPlan> plans(count);
    for (std::size_t i = 0; i < count; ++i)
        plans[i] = PlanInsertField(rows, cursor, UpdateFields[i]->SourceFieldNumber, UpdateValues[i]->Value);
    TRowProgress progress(*this, rows.GetRecordCount());
    rows.SetToBegin();
    // Only a change taken back as one appends past the descents.
    TAppendRun run(cursor, transaction.OwnTransaction());
    for (std::int32_t n = 1; rows.GetNextRecord(row) == 0; ++n) {
        if (progress.Due(n)) {
            run.Pause();
            if (progress.AtRow(n)) break;
            run.Resume();
        }
        cursor.InitRecordBuffer(record);
        try {
            for (std::size_t i = 0; i < count; ++i) {
                if (plans[i].Copy) {
                    CopyStoredField(plans[i], row, record);
                    continue;
                }
                TokenHolder value(EvaluateOnRecord(UpdateValues[i]->Value, row));
                StoreTargetValue(*UpdateFields[i], *UpdateValues[i], value.get(), record, false);
            }
            cursor.AppendRecord(record, false);
        } catch (...) {
            // BLOB values written for a record that is not appended go with it.
            cursor.FreeBlobBuffers(false, false);
            throw;
        }
        ++RowsAffected;
        if (transaction.CommitsAt(RowsAffected)) {
            run.Pause();
            transaction.RowCounted(RowsAffected);
            run.Resume();
        }
    }
    run.Pause();
    transaction.Finish();
    FinishProgress(progress.LastPercent());
}

}  // namespace vellum

// INSERT: one record of VALUES, or every record of a SELECT's result in the statement's
// transaction frame.

#include <algorithm>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/TokenHolder.h"
#include "engine/sql/DataChangeTransaction.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SourceTable.h"

namespace vellum {

namespace {

// Row n of total reached: its percent reported when it has grown by the step since the last
// report; true when the callback asked for an abort.
bool RowProgress(TDataQuery& query, std::int32_t n, std::int32_t total, int& lastPercent)
{
    const int percent = total > 0 ? static_cast<int>(std::min<std::int64_t>(std::int64_t{n} * 100 / total, 100)) : 100;
    if (percent < lastPercent + static_cast<int>(query.ProgressStep())) return false;
    lastPercent = percent;
    bool abort = false;
    query.ReportProgress(percent, abort);
    return abort;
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
    const std::int32_t total = rows.GetRecordCount();
    int lastPercent = 0;
    rows.SetToBegin();
    for (std::int32_t n = 1; rows.GetNextRecord(row) == 0; ++n) {
        if (RowProgress(*this, n, total, lastPercent)) break;
        cursor.InitRecordBuffer(record);
        try {
            for (std::size_t i = 0; i < UpdateFields.size() && i < UpdateValues.size(); ++i) {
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
        transaction.RowCounted(RowsAffected);
    }
    transaction.Finish();
    FinishProgress(lastPercent);
}

}  // namespace vellum

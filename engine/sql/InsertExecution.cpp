// INSERT: one record of VALUES, or every record of a SELECT's result in the statement's
// transaction frame.

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/TokenHolder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SourceTable.h"

namespace vellum {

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

}  // namespace vellum

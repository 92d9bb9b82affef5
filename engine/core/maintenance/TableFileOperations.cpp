// The table-level file operations of a cursor: delete, rename, rename to the backup files,
// empty, and the record sort. The file work is the directory's, which refuses a table in use (11013).

#include "engine/core/cursor/DataCursor.h"

#include <functional>

#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/DataFile.h"

namespace vellum {

void TDataCursor::DeleteTable()
{
    RequireClosed();
    // Reading the header makes sure the session knows an encrypted table's password.
    std::uint8_t header[DataHeaderSize];
    GetDataHeader(header);
    const int answer = directory_->DeleteTable(tableName_.View(), inMemory_);
    if (answer < 0) RaiseTableCode(static_cast<EngineCode>(-answer));
    if (IsRemote()) RemoteDeleteTable();
}

void TDataCursor::RenameTable(const ShortString& newName)
{
    RequireClosed();
    std::uint8_t header[DataHeaderSize];
    GetDataHeader(header);
    const int answer = directory_->RenameTable(tableName_.View(), newName.View(), false, inMemory_);
    if (answer < 0) RaiseTableCode(static_cast<EngineCode>(-answer));
    if (IsRemote()) RemoteRenameTable(newName);
}

void TDataCursor::RenameToBackup()
{
    RequireClosed();
    const int answer = directory_->RenameTable(tableName_.View(), tableName_.View(), true, inMemory_);
    if (answer < 0) RaiseTableCode(static_cast<EngineCode>(-answer));
}

void TDataCursor::EmptyTable()
{
    RequireExclusive();
    RequireWritable();
    const bool opened = !open_;
    if (opened) Open();
    try {
        // Read-only files make the cursor read-only at its open.
        RequireWritable();
    } catch (...) {
        if (opened) {
            try {
                Close(false);
            } catch (...) {
            }
        }
        throw;
    }
    if (remote_) return TCursorRemote::EmptyTable(*this);
    // Loaded now, the full-text parameters outlive the emptied index file and are written
    // back into it as part of the emptying. A table that stores none (it answers the
    // defaults) and has no change of them pending stores none afterwards either.
    LoadTextIndexParams();
    const bool keepParams = textParamsChanged_ || table_->GetIndexDescriptor(SysTextSlot).DataRootPage != 0;
    UnderWriteLock(
        [this, keepParams] {
            table_->EmptyTable(keepParams ? std::function<void()>([this] { WriteTextIndexStream(); }) : nullptr);
        },
        true);
    textParamsChanged_ = false;
    RecomputeRangeAndFilters();
    SetToBegin();
}

void TDataCursor::SortRecords(const TFieldDescriptor* sortFields, std::uint16_t count, std::int32_t limit,
                              TSortFilterCallback filter, TSortFinishCallback finish, TSortStepCallback step,
                              void* caller, bool distinct, bool caseInsensitive)
{
    RequireExclusive();
    if (!open_) Open();
    if (GetSecondaryIndexCount() != 0 || !GetInternalPrimaryIndex()) return;
    UnderWriteLock([&] {
        table_->SortRecords(sortFields, count, limit, filter, filter != nullptr, finish, finish != nullptr, step,
                            step != nullptr, caller, distinct, caseInsensitive);
    });
    RecomputeRangeAndFilters();
    SetToBegin();
}

}  // namespace vellum

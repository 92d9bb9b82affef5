// The append of a private result table's rows: no other user sees the table and nothing
// reads it until its rows are in, so a record takes its place at the end of the file and
// its "Sys Deleted" key goes to the gathered build, with no lock, no take-back and no index
// made current per row.

#include <cstdint>
#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/IndexBuilder.h"
#include "engine/storage/tables/Record.h"

namespace vellum {

void TDataCursor::AppendResultRecords(std::uint8_t* buffers, std::size_t count, std::size_t stride)
{
    if (count == 0) return;
    TIndexBuilder* keys = SlotKeysDeferred(SysDeletedSlot) ? deferredKeys_[SysDeletedSlot].get() : nullptr;
    // Records of a table with an internal primary index always go at the end of the file.
    const bool plain = !remote_ && table_ != nullptr && !readOnly_ && resultTable_ && !UniqueChecksApply() &&
                       IsLockFree() && !suppressAutoInc_ && !rangeActive_ && filters_.empty() && keys != nullptr &&
                       !table_->HasBlobFields() && table_->GetInternalPrimaryIndex() && RecordKeySlots().empty() &&
                       TextIndexedFields().empty();
    if (!plain) return AppendRecords(buffers, count, stride);
    for (std::size_t i = 0; i < count; ++i) CheckFieldConstraints(buffers + i * stride);

    const TCurrentIndex savedIndex = index_;
    SetCurrentIndex(SysDeletedSlot);
    std::uint8_t image[RecordFieldsOffset] = {};
    std::uint8_t key[KeyBufferSize] = {};
    image[RecordStateOffset] = RecordActive;
    std::int32_t last = 0;
    try {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t* buffer = buffers + i * stride;
            const std::int32_t identifier = GetLastAutoIncValue() + 1;
            const auto n = static_cast<std::int32_t>(GetInsertRecordNumber());
            SetRecordIdentifier(buffer, identifier);
            PutI32(image + RecordIdOffset, identifier);
            BuildRecordIdKey(image, key);
            // The key first: a record without its key is never left in the file.
            keys->Add(key, n);
            TRecord* record = nullptr;
            try {
                while (!AllocRecord(record)) AfterRestart(false);
            } catch (...) {
                keys->TakeBack(key, n);
                throw;
            }
            if (record->GetRecordNumber() != static_cast<std::uint32_t>(n)) {
                UnpinRecord(record);
                keys->TakeBack(key, n);
                RaiseTableCode(VELLUM_FILECORRUPT);
            }
            record->ClearBuffer(false);
            record->AssignFields(buffer);
            record->SetAutoIncValue(identifier);
            record->SetRecordState(RecordActive);
            SetLastAutoIncValue(identifier);
            IncIndexRecordCount();
            // Without a range or filter only the record-number bitmaps take the record in.
            RecomputeForRecord(n, record->GetBuffer());
            if (i + 1 == count) {
                if (!currentRecord_) currentRecord_ = CreateRecordObject();
                currentRecord_->Assign(*record);
            }
            UnpinRecord(record);
            last = n;
        }
    } catch (...) {
        index_ = savedIndex;
        if (last > 0) {
            try {
                FlushBuffers({.Force = false, .Trim = false, .BlobChanged = false, .IndexChanged = true,
                              .DataChanged = true});
            } catch (...) {
            }
        }
        throw;
    }
    index_ = savedIndex;
    FlushBuffers({.Force = false, .Trim = false, .BlobChanged = false, .IndexChanged = true, .DataChanged = true});
    if (UsesRecordNumberOrder()) physicalRecordNumber_ = last;
}

}  // namespace vellum

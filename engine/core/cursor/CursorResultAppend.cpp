// The append of a private result table's rows: no other user sees the table and nothing
// reads it until its rows are in, so a batch goes to the end of the file in one write past
// the record cache and its "Sys Deleted" keys go to the gathered build, with no lock, no
// take-back and no index made current per row.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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
                       TextIndexedFields().empty() && stride == table_->GetRecordSize() &&
                       stride > RecordFieldsOffset;
    if (!plain) return AppendRecords(buffers, count, stride);
    if (hasConstraints_)
        for (std::size_t i = 0; i < count; ++i) CheckFieldConstraints(buffers + i * stride);

    // The buffers become the stored images and go to the file in one write, past the record
    // cache: nothing reads them before the append is done.
    TDataFile& file = table_->GetDataFile();
    const auto first = static_cast<std::int32_t>(GetInsertRecordNumber());
    if (first != file.Header().NextRecordNumber) RaiseTableCode(VELLUM_FILECORRUPT);
    const std::int32_t lastIdentifier = GetLastAutoIncValue();
    // The batch's keys are built first and then handed over: a key is read back long after
    // its bytes were written, not while their stores are still in flight.
    std::vector<std::uint8_t> batchKeys(count * RecordIdKeySize);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* image = buffers + i * stride;
        image[RecordStateOffset] = RecordActive;
        PutI32(image + RecordNumberOffset, first + static_cast<std::int32_t>(i));
        SetRecordIdentifier(image, lastIdentifier + 1 + static_cast<std::int32_t>(i));
        BuildRecordIdKey(image, batchKeys.data() + i * RecordIdKeySize);
    }
    const TCurrentIndex savedIndex = index_;
    SetCurrentIndex(SysDeletedSlot);
    std::size_t keyed = 0;
    try {
        AddDeferredKeys(SysDeletedSlot, batchKeys.data(), RecordIdKeySize, first, count, keyed);
        file.WriteNewRecords(static_cast<std::uint32_t>(first), buffers, static_cast<std::uint32_t>(count));
    } catch (...) {
        // No record of the batch is in: its keys go back.
        try {
            for (std::size_t i = 0; i < keyed; ++i)
                keys->TakeBack(batchKeys.data() + i * RecordIdKeySize, first + static_cast<std::int32_t>(i));
        } catch (...) {
        }
        index_ = savedIndex;
        throw;
    }
    index_ = savedIndex;
    const auto last = first + static_cast<std::int32_t>(count) - 1;
    SetLastAutoIncValue(lastIdentifier + static_cast<std::int32_t>(count));
    SetIndexRecordCount(GetIndexRecordCount() + static_cast<std::int32_t>(count));
    try {
        // Without a range or filter only the record-number bitmaps take the records in.
        RecomputeForAppendedRecords(first, count, buffers, stride);
        if (!currentRecord_) currentRecord_ = CreateRecordObject();
        std::memcpy(currentRecord_->GetBuffer(), buffers + (count - 1) * stride,
                    std::min<std::size_t>(stride, currentRecord_->GetRecordSize()));
        currentRecord_->SetRecordNumber(static_cast<std::uint32_t>(last));
    } catch (...) {
        try {
            FlushBuffers({.Force = false, .Trim = false, .BlobChanged = false, .IndexChanged = true,
                          .DataChanged = true});
        } catch (...) {
        }
        throw;
    }
    FlushBuffers({.Force = false, .Trim = false, .BlobChanged = false, .IndexChanged = true, .DataChanged = true});
    if (UsesRecordNumberOrder()) physicalRecordNumber_ = last;
}

}  // namespace vellum

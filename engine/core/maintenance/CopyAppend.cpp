// The appends of a rewrite into its private copy, in runs past the record cache.

#include "engine/core/maintenance/CopyAppend.h"

#include <algorithm>
#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/IndexBuilder.h"

namespace vellum {

// Holds new records as stored images in memory and writes them to the copy's data file a run at a
// time, while their keys go to the deferred index builders. Serves must have said yes before an
// appender is made. Append fills the run and has WriteRun empty it when the next record finds no
// room; Finish must be called at the end, since nothing else writes the last partial run. WriteRun
// puts keys in before the records, so a failure can still be undone through TakeBackRunKeys and
// the same run written again.
bool TCopyAppender::Serves(TDataCursor& copy)
{
    if (copy.remote_ || copy.readOnly_ || copy.table_ == nullptr || !copy.table_->IsExclusive() ||
        copy.table_->HasBlobFields())
        return false;
    TDataFile& file = copy.table_->GetDataFile();
    // WriteRun places records from NextRecordNumber upwards, so a copy whose next insert would
    // land elsewhere cannot be served.
    if (static_cast<std::int64_t>(file.GetInsertRecordNumber()) != file.Header().NextRecordNumber) return false;
    std::vector<std::uint8_t> slots = copy.RecordKeySlots();
    slots.push_back(SysDeletedSlot);
    if (!copy.TextIndexedFields().empty()) slots.push_back(SysTextSlot);
    return std::all_of(slots.begin(), slots.end(), [&](std::uint8_t s) { return copy.SlotKeysDeferred(s); });
}

// With 300-byte records a run holds 1048576 / 300 = 3495 of them. The outer max gives an oversized
// record a run of one, the inner one keeps a record size of 0 from dividing by zero.
TCopyAppender::TCopyAppender(TDataCursor& copy)
    : copy_(copy), recordSize_(copy.table_->GetRecordSize()),
      runRecords_(std::max<std::size_t>(1, CopyAppendRunBytes / std::max<std::size_t>(1, recordSize_))),
      run_(runRecords_ * recordSize_, 0), slots_(copy.RecordKeySlots()),
      textKeys_(!copy.TextIndexedFields().empty()), lastIdentifier_(copy.GetLastAutoIncValue())
{
    // Append copies recordSize_ - RecordFieldsOffset bytes; with a smaller record size that
    // unsigned difference would wrap to a huge length.
    if (recordSize_ < RecordFieldsOffset) copy_.RaiseTableCode(VELLUM_FILECORRUPT);
    slots_.push_back(SysDeletedSlot);
}

void TCopyAppender::Append(const std::uint8_t* buffer)
{
    // A run that has just become full stays in memory until the next Append or Finish.
    if (held_ == runRecords_) WriteRun();
    std::uint8_t* image = run_.data() + held_ * recordSize_;
    const std::int32_t identifier = copy_.GetRecordIdentifier(buffer);
    // The prefix is built afresh, so nothing of the buffer's prefix or of an earlier run's image
    // stays in it. The record number follows in WriteRun.
    std::memset(image, 0, RecordFieldsOffset);
    image[RecordStateOffset] = RecordActive;
    PutI32(image + RecordIdOffset, identifier);
    std::memcpy(image + RecordFieldsOffset, buffer + RecordFieldsOffset, recordSize_ - RecordFieldsOffset);
    lastIdentifier_ = std::max(lastIdentifier_, identifier);
    ++held_;
}

void TCopyAppender::Finish() { WriteRun(); }

// Goes index by index, so the current index changes once per slot and not once per record. It is
// left on the last slot; WriteRun restores the caller's index.
void TCopyAppender::GatherRunKeys(std::uint32_t first)
{
    std::uint8_t key[KeyBufferSize] = {};
    std::size_t slot = 0;
    std::size_t added = 0;  // records of slots_[slot] whose key is in
    try {
        for (; slot < slots_.size(); ++slot) {
            copy_.SetCurrentIndex(slots_[slot]);
            TIndexBuilder& builder = *copy_.deferredKeys_[slots_[slot]];
            for (added = 0; added < held_; ++added) {
                copy_.BuildIndexKey(run_.data() + added * recordSize_, key);
                builder.Add(key, static_cast<std::int32_t>(first + added));
            }
        }
    } catch (...) {
        TakeBackRunKeys(first, std::min(slot + 1, slots_.size()), added);
        throw;
    }
}

void TCopyAppender::TakeBackRunKeys(std::uint32_t first, std::size_t slotCount, std::size_t lastSlotRecords) noexcept
{
    try {
        std::uint8_t key[KeyBufferSize] = {};
        for (std::size_t s = 0; s < slotCount; ++s) {
            copy_.SetCurrentIndex(slots_[s]);
            TIndexBuilder& builder = *copy_.deferredKeys_[slots_[s]];
            // With slotCount 3, lastSlotRecords 5 and 100 records held, the first two slots give
            // back 100 keys each and the third gives back 5.
            for (std::size_t i = 0; i < (s + 1 == slotCount ? lastSlotRecords : held_); ++i) {
                copy_.BuildIndexKey(run_.data() + i * recordSize_, key);
                builder.TakeBack(key, static_cast<std::int32_t>(first + i));
            }
        }
    } catch (...) {
        // Out of memory: the build then meets keys of records that are not there.
    }
}

void TCopyAppender::WriteRun()
{
    // Lets Finish be called with nothing held, or twice.
    if (held_ == 0) return;
    TDataTable& table = *copy_.table_;
    TDataFile& file = table.GetDataFile();
    // Numbers are given at the write and not in Append, so a repeated write stamps them anew. With
    // NextRecordNumber 101 and three records held, they become 101, 102 and 103.
    const auto first = static_cast<std::uint32_t>(file.Header().NextRecordNumber);
    for (std::size_t i = 0; i < held_; ++i)
        PutI32(run_.data() + i * recordSize_ + RecordNumberOffset, static_cast<std::int32_t>(first + i));
    const std::uint8_t previous = copy_.GetCurrentIndex();
    copy_.LockTableWrite();
    copy_.BeginDeferredSteps();
    bool keysIn = false;
    try {
        GatherRunKeys(first);
        keysIn = true;
        if (textKeys_)
            for (std::size_t i = 0; i < held_; ++i) copy_.AddRecordTextKeys(run_.data() + i * recordSize_);
        // Last in the block, so a failure while gathering keys leaves the data file without these
        // records.
        file.WriteNewRecords(first, run_.data(), static_cast<std::uint32_t>(held_));
    } catch (...) {
        // The run stays whole for the next write; its keys go back.
        copy_.EndDeferredSteps(true);
        // A failed GatherRunKeys has already taken its own keys back; doing it here too would take
        // them back twice.
        if (keysIn) TakeBackRunKeys(first, slots_.size(), held_);
        try {
            copy_.SetCurrentIndex(previous);
        } catch (...) {
        }
        copy_.ReleaseAfterFailure(false, 0);
        throw;
    }
    copy_.EndDeferredSteps(false);
    copy_.SetIndexRecordCount(copy_.GetIndexRecordCount() + static_cast<std::int32_t>(held_));
    // lastIdentifier_ is the highest identifier seen, not the latest, so records may come in any
    // identifier order.
    copy_.SetLastAutoIncValue(std::max(copy_.GetLastAutoIncValue(), lastIdentifier_));
    // From here the records are written and their keys gathered. The run is emptied before the
    // flush, so a failing flush cannot lead to the same records being appended again.
    held_ = 0;
    try {
        copy_.SetCurrentIndex(previous);
        copy_.FlushBuffers(
            {.Force = false, .Trim = false, .BlobChanged = false, .IndexChanged = true, .DataChanged = true});
    } catch (...) {
        copy_.ReleaseAfterFailure(false, 0);
        throw;
    }
    copy_.UnlockTableWrite();
}

}  // namespace vellum

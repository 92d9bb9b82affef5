// Ranges through the key buffers: the master link's range, applying and cancelling a range.

#include <cstring>

#include "engine/components/dataset/VellumDataSet.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum {

using namespace platform::db;

// Prepares a range that holds the records whose leading index fields equal the master's values. It
// only fills the two range keys; ApplyCursorRange hands them to the cursor.
void TVellumDataSet::SetLinkRanges(const std::vector<TField*>& masterFields)
{
    std::uint8_t* start = GetKeyBuffer(kiRangeStart);
    const int saved = currentKeyBuffer_;
    currentKeyBuffer_ = kiRangeStart;
    const TDataSetState old = SetTempState(dsSetKey);
    try {
        std::memset(start, 0, KeyBufferHeaderSize);
        cursor_->ClearRecordBuffer(start + KeyBufferHeaderSize);
        // Set directly, so the key counts as a bound whatever values the master fields hold.
        start[key_header_offset::Modified] = 1;
        for (std::size_t i = 0; i < masterFields.size(); ++i)
            GetIndexField(static_cast<int>(i))->SetValue(masterFields[i]->Value());
        PutI32(start + key_header_offset::FieldCount, static_cast<std::int32_t>(masterFields.size()));
    } catch (...) {
        RestoreState(old);
        currentKeyBuffer_ = saved;
        throw;
    }
    RestoreState(old);
    currentKeyBuffer_ = saved;
    // Start and end become identical, header included. A throw above skips this copy, leaving the
    // end key as it was.
    std::memcpy(GetKeyBuffer(kiRangeEnd), start, keyBuffers_[0].size());
}

bool TVellumDataSet::RangeInForce() { return KeyModified(kiCurRangeStart) || KeyModified(kiCurRangeEnd); }

// Compares the wanted keys with those in force and returns false, without touching the cursor,
// when both pairs match byte for byte, headers included. A side whose key is not modified is
// passed as null.
bool TVellumDataSet::ApplyCursorRange()
{
    const std::size_t size = keyBuffers_[0].size();
    if (std::memcmp(GetKeyBuffer(kiRangeStart), GetKeyBuffer(kiCurRangeStart), size) == 0 &&
        std::memcmp(GetKeyBuffer(kiRangeEnd), GetKeyBuffer(kiCurRangeEnd), size) == 0)
        return false;
    std::vector<std::uint8_t> startKey(KeyBufferSize, 0);
    std::vector<std::uint8_t> endKey(KeyBufferSize, 0);
    const bool hasStart = KeyModified(kiRangeStart);
    const bool hasEnd = KeyModified(kiRangeEnd);
    if (hasStart) cursor_->BuildIndexKey(KeyBufferRecord(kiRangeStart), startKey.data());
    if (hasEnd) cursor_->BuildIndexKey(KeyBufferRecord(kiRangeEnd), endKey.data());
    cursor_->SetRange(true, hasStart ? startKey.data() : nullptr, KeyFieldCount(kiRangeStart),
                      hasEnd ? endKey.data() : nullptr, KeyFieldCount(kiRangeEnd));
    // Recorded only after SetRange returns; if it throws, the keys still differ and the next call
    // tries again.
    std::memcpy(GetKeyBuffer(kiCurRangeStart), GetKeyBuffer(kiRangeStart), size);
    std::memcpy(GetKeyBuffer(kiCurRangeEnd), GetKeyBuffer(kiRangeEnd), size);
    FreeLookupCursor();
    return true;
}

// Clears the keys in force but leaves kiRangeStart and kiRangeEnd filled, so a later
// ApplyCursorRange finds a difference and can set the same range again.
bool TVellumDataSet::ResetCursorRange()
{
    if (!RangeInForce()) return false;
    cursor_->ResetRange();
    for (int k : {static_cast<int>(kiCurRangeStart), static_cast<int>(kiCurRangeEnd)}) {
        std::uint8_t* key = GetKeyBuffer(k);
        std::memset(key, 0, KeyBufferHeaderSize);
        cursor_->ClearRecordBuffer(key + KeyBufferHeaderSize);
    }
    FreeLookupCursor();
    return true;
}

}  // namespace vellum

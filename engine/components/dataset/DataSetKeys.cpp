// The key buffers, the index fields and the end of a key edit.

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/components/dataset/DataSetMessages.h"
#include "engine/components/dataset/VellumDataSet.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/base/LittleEndian.h"
#include "platform/db/base/FormatMessage.h"

namespace vellum {

using namespace platform::db;

// Hands out the raw bytes of one key buffer, a header followed by a record image. The result is
// null while the dataset is closed, because InternalClose empties the buffers, and an index
// outside the array throws from at(). The pointer goes stale once a close or reopen replaces the
// storage.
std::uint8_t* TVellumDataSet::GetKeyBuffer(int keyIndex)
{
    std::vector<std::uint8_t>& key = keyBuffers_.at(static_cast<std::size_t>(keyIndex));
    return key.empty() ? nullptr : key.data();
}

bool TVellumDataSet::KeyModified(int keyIndex)
{
    const std::uint8_t* key = GetKeyBuffer(keyIndex);
    return key != nullptr && key[key_header_offset::Modified] != 0;
}

std::int32_t TVellumDataSet::KeyFieldCount(int keyIndex)
{
    const std::uint8_t* key = GetKeyBuffer(keyIndex);
    return key == nullptr ? 0 : GetI32(key + key_header_offset::FieldCount);
}

// Maps a zero-based position in the index to its field object by going through the field number.
// If no field object has that number, the error names the definition, or the bare number when no
// definition matches either.
TField* TVellumDataSet::GetIndexField(int i)
{
    if (i < 0 || i >= indexInfo_.FieldCount) throw platform::EDatabaseError(SFieldIndexOutOfRange);
    const int fieldNo = indexInfo_.FieldNumbers[static_cast<std::size_t>(i)];
    for (int n = 0; n < Fields().Count(); ++n)
        if (Fields()[n].FieldNo() == fieldNo) return &Fields()[n];
    std::string name = std::to_string(fieldNo);
    for (int n = 0; n < FieldDefs().Count(); ++n)
        if (FieldDefs()[n].FieldNo == fieldNo) name = FieldDefs()[n].Name;
    throw platform::EDatabaseError(FormatMessage(SCannotAccessIndexField, {name}));
}

bool TVellumDataSet::GetIsIndexField(const TField& field)
{
    if (field.FieldNo() <= 0) return false;
    for (int i = 0; i < indexInfo_.FieldCount; ++i)
        if (indexInfo_.FieldNumbers[static_cast<std::size_t>(i)] == field.FieldNo()) return true;
    return false;
}

// Fills a key in one go: the temporary dsSetKey state makes StateRecordBuffer return the buffer
// chosen by currentKeyBuffer_, so SetValue writes there and not into the active record. More
// values than index fields make GetIndexField throw.
void TVellumDataSet::SetKeyFields(int keyIndex, const std::vector<Variant>& values)
{
    if (indexInfo_.FieldCount == 0) throw platform::EDatabaseError(SNoIndexFields);
    CheckActive();
    std::uint8_t* key = GetKeyBuffer(keyIndex);
    const int saved = currentKeyBuffer_;
    currentKeyBuffer_ = keyIndex;
    const TDataSetState old = SetTempState(dsSetKey);
    try {
        std::memset(key, 0, KeyBufferHeaderSize);
        cursor_->ClearRecordBuffer(key + KeyBufferHeaderSize);
        for (std::size_t i = 0; i < values.size(); ++i) GetIndexField(static_cast<int>(i))->SetValue(values[i]);
        // Two values store a count of 2, which KeyFieldCount later gives to SetRange.
        PutI32(key + key_header_offset::FieldCount, static_cast<std::int32_t>(values.size()));
        key[key_header_offset::Modified] = Modified() ? 1 : 0;
    } catch (...) {
        RestoreState(old);
        currentKeyBuffer_ = saved;
        throw;
    }
    RestoreState(old);
    currentKeyBuffer_ = saved;
}

void TVellumDataSet::SetKeyBuffer(int keyIndex, bool clear)
{
    CheckBrowseMode();
    std::uint8_t* key = GetKeyBuffer(keyIndex);
    std::uint8_t* save = GetKeyBuffer(kiSave);
    // Cancel copies this back. There is one save buffer, so it serves one key edit at a time; the
    // buffers share one size, which lets the first stand for the others.
    std::memcpy(save, key, keyBuffers_[0].size());
    if (clear) {
        std::memset(key, 0, KeyBufferHeaderSize);
        cursor_->ClearRecordBuffer(key + KeyBufferHeaderSize);
    }
    currentKeyBuffer_ = keyIndex;
    // Reset here so that the flag Post stores reflects this key edit alone.
    SetModified(false);
    SetState(dsSetKey);
    DataEvent(deDataSetChange);
}

void TVellumDataSet::Post()
{
    if (State() != dsSetKey) {
        TDataSet::Post();
        return;
    }
    // Sent before Modified() is read, so anything a listener writes into the key in response still
    // counts.
    DataEvent(deCheckBrowseMode);
    std::uint8_t* key = GetKeyBuffer(currentKeyBuffer_);
    key[key_header_offset::Modified] = Modified() ? 1 : 0;
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
}

void TVellumDataSet::Cancel()
{
    if (State() != dsSetKey) {
        TDataSet::Cancel();
        return;
    }
    DataEvent(deCheckBrowseMode);
    // Restores header and record together, undoing the clearing done by SetKeyBuffer as well.
    std::memcpy(GetKeyBuffer(currentKeyBuffer_), GetKeyBuffer(kiSave), keyBuffers_[0].size());
    SetState(dsBrowse);
    DataEvent(deDataSetChange);
}

}  // namespace vellum

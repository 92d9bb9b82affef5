// The record buffer layout: sizes, record info, bookmark flag and data, the calculated area
// and the record buffer of each state.

#include <cstring>

#include "engine/components/dataset/VellumDataSet.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum {

using namespace platform::db;

// Sums the four parts of a buffer. With a record of 100 bytes, 20 of calculated fields and a
// bookmark of 8, the result is 128 plus RecordInfoSize.
int TVellumDataSet::RecordBufferSize() { return recordSize_ + calcFieldsSize_ + RecordInfoSize + bookmarkSize_; }

std::int32_t TVellumDataSet::RecordNumberOf(const std::uint8_t* buffer) const
{
    return GetI32(buffer + RecordInfoOffset() + record_info_offset::RecordNumber);
}

void TVellumDataSet::SetRecordNumberOf(std::uint8_t* buffer, std::int32_t recordNumber) const
{
    PutI32(buffer + RecordInfoOffset() + record_info_offset::RecordNumber, recordNumber);
}

TBookmarkFlag TVellumDataSet::GetBookmarkFlag(TRecordBuffer buffer)
{
    const std::uint8_t flag = buffer[RecordInfoOffset() + record_info_offset::BookmarkFlag];
    // The byte is checked before the cast, so a value above bfInserted reads as bfCurrent and not
    // as an undefined flag.
    return flag <= bfInserted ? static_cast<TBookmarkFlag>(flag) : bfCurrent;
}

void TVellumDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag)
{
    buffer[RecordInfoOffset() + record_info_offset::BookmarkFlag] = flag;
}

// The destination must have room for bookmarkSize_ bytes, as no length is passed.
void TVellumDataSet::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data)
{
    std::memcpy(data, buffer + BookmarkOffset(), static_cast<std::size_t>(bookmarkSize_));
}

void TVellumDataSet::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data)
{
    std::memcpy(buffer + BookmarkOffset(), data, static_cast<std::size_t>(bookmarkSize_));
}

void TVellumDataSet::ClearCalcFields(TRecordBuffer buffer)
{
    std::memset(buffer + CalcAreaOffset(), 0, static_cast<std::size_t>(calcFieldsSize_));
}

void TVellumDataSet::InternalInitRecord(TRecordBuffer buffer) { cursor_->InitRecordBuffer(buffer); }

// The base call comes first so that it cannot overwrite the two marks of a new record: number -1
// and the flag bfInserted.
void TVellumDataSet::InitRecord(TRecordBuffer buffer)
{
    TDataSet::InitRecord(buffer);
    SetRecordNumberOf(buffer, -1);
    SetBookmarkFlag(buffer, bfInserted);
}

std::uint8_t* TVellumDataSet::KeyBufferRecord(int index)
{
    std::vector<std::uint8_t>& key = keyBuffers_.at(static_cast<std::size_t>(index));
    return key.empty() ? nullptr : key.data() + KeyBufferHeaderSize;
}

// Picks the bytes that field access works on in the current state. Temporary states rely on this:
// a method sets dsSetKey or dsFilter, points currentKeyBuffer_ or filterRecord_ at its own target,
// and then uses the ordinary field calls. Null means that there is no record.
std::uint8_t* TVellumDataSet::StateRecordBuffer()
{
    switch (State()) {
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    case dsSetKey: return KeyBufferRecord(currentKeyBuffer_);
    case dsFilter: return filterRecord_;
    case dsOldValue: return oldValues_.empty() ? nullptr : oldValues_.data();
    case dsBlockRead:
        // Outside the block there is no record. Inside it records lie end to end, so index 2 with
        // 100-byte records starts at byte 200.
        if (block_.Index < 0 || block_.Index >= block_.Count) return nullptr;
        return block_.Bytes.data() + static_cast<std::size_t>(block_.Index) * static_cast<std::size_t>(recordSize_);
    default: return nullptr;
    }
}

}  // namespace vellum

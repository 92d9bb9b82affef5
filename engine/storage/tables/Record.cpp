#include "engine/storage/tables/Record.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/tables/DataFile.h"
#include "engine/storage/base/Scrambler.h"

namespace vellum {

namespace {

constexpr std::size_t BufferStep = 64;

std::size_t RoundUp(std::size_t size, std::size_t step)
{
    return (size + step - 1) / step * step;
}

}  // namespace

TRecord::TRecord(TDataFile* dataFile) : dataFile_(dataFile)
{
    if (dataFile_ != nullptr) SetRecordSize(dataFile_->GetRecordSize());
}

std::int32_t TRecord::ReadInt32(std::size_t offset) const
{
    if (recordSize_ < offset + 4) return 0;
    const std::uint8_t* p = buffer_.data() + offset;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

void TRecord::WriteInt32(std::size_t offset, std::int32_t value)
{
    if (recordSize_ < offset + 4) return;
    auto v = static_cast<std::uint32_t>(value);
    std::uint8_t* p = buffer_.data() + offset;
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

void TRecord::ClearBuffer(bool withAutoInc)
{
    std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
    WriteInt32(RecordNumberOffset, static_cast<std::int32_t>(recordNumber_));
    if (withAutoInc && dataFile_ != nullptr) WriteInt32(RecordIdOffset, dataFile_->NextAutoIncValue());
    dirty_ = false;
}

void TRecord::LoadFromBuffer(const std::uint8_t* source)
{
    if (recordSize_ > 0) std::memcpy(buffer_.data(), source, recordSize_);
    if (dataFile_ != nullptr && dataFile_->IsEncrypted())
        UnscrambleBuffer(buffer_.data(), recordSize_, TableFileSeed.Low, TableFileSeed.High);
    if (GetRecordState() == RecordActive) WriteInt32(RecordNumberOffset, static_cast<std::int32_t>(recordNumber_));
    dirty_ = false;
}

void TRecord::SaveToBuffer(std::uint8_t* target)
{
    if (recordSize_ > 0) std::memcpy(target, buffer_.data(), recordSize_);
    if (dataFile_ != nullptr && dataFile_->IsEncrypted())
        ScrambleBuffer(target, recordSize_, TableFileSeed.Low, TableFileSeed.High);
    dirty_ = false;
}

std::uint8_t TRecord::GetRecordState() const
{
    return recordSize_ > RecordStateOffset ? buffer_[RecordStateOffset] : RecordActive;
}

void TRecord::SetRecordState(std::uint8_t state)
{
    if (recordSize_ > RecordStateOffset) buffer_[RecordStateOffset] = state;
    dirty_ = true;
}

std::int32_t TRecord::GetNextFree() const
{
    return GetRecordState() == RecordActive ? 0 : ReadInt32(RecordNumberOffset);
}

void TRecord::SetNextFree(std::int32_t next)
{
    WriteInt32(RecordNumberOffset, next);
    dirty_ = true;
}

std::int32_t TRecord::GetAutoIncValue() const
{
    return ReadInt32(RecordIdOffset);
}

void TRecord::SetAutoIncValue(std::int32_t value)
{
    WriteInt32(RecordIdOffset, value);
    dirty_ = true;
}

void TRecord::SetRecordNumber(std::uint32_t number)
{
    recordNumber_ = number;
    if (GetRecordState() == RecordActive) WriteInt32(RecordNumberOffset, static_cast<std::int32_t>(number));
}

void TRecord::SetRecordSize(std::size_t size)
{
    recordSize_ = size;
    std::size_t needed = RoundUp(size, BufferStep);
    if (buffer_.size() < needed) buffer_.resize(needed, 0);
}

void TRecord::Assign(const TRecord& source)
{
    dataFile_ = source.dataFile_;
    dirty_ = source.dirty_;
    recordNumber_ = source.recordNumber_;
    std::size_t n = std::min(recordSize_, source.recordSize_);
    if (n > 0) std::memcpy(buffer_.data(), source.buffer_.data(), n);
}

bool TRecord::Matches(const std::uint8_t* buffer) const
{
    return recordSize_ == 0 || std::memcmp(buffer_.data(), buffer, recordSize_) == 0;
}

void TRecord::AssignFields(const std::uint8_t* buffer)
{
    if (recordSize_ > RecordFieldsOffset)
        std::memcpy(buffer_.data() + RecordFieldsOffset, buffer + RecordFieldsOffset, recordSize_ - RecordFieldsOffset);
    dirty_ = true;
}

void TRecord::SetSortKeySize(std::size_t size)
{
    if (sortKey_.size() < size) sortKey_.resize(size, 0);
}

std::unique_ptr<TRecord> TRecordStack::Pop()
{
    if (records_.empty()) return nullptr;
    std::unique_ptr<TRecord> record = std::move(records_.back());
    records_.pop_back();
    return record;
}

void TRecordStack::Push(std::unique_ptr<TRecord> record)
{
    if (record == nullptr || records_.size() >= Capacity) return;
    records_.push_back(std::move(record));
}

}  // namespace vellum

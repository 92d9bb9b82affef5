/*
 * Implements one record in two storage forms behind the same methods: an object with its own heap
 * storage, or a cache entry whose bytes follow the object. The flag own_ picks the form, and the
 * accessors branch on it, so the byte-level code works on GetBuffer and GetRecordSize alike for
 * both. Loading unscrambles a stored image into the buffer, the setters edit the plain bytes and
 * mark the record dirty, and saving scrambles only the outgoing copy.
 */
#include "engine/storage/tables/Record.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/RecordSlabs.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/Scrambler.h"

namespace vellum {

namespace {

constexpr std::size_t BufferStep = 64;

// Rounds up to a multiple of step: with step 64, 65 gives 128, 64 stays 64 and 0 stays 0.
std::size_t RoundUp(std::size_t size, std::size_t step)
{
    return (size + step - 1) / step * step;
}

}  // namespace

static_assert(sizeof(void*) <= 2 * sizeof(std::uint32_t), "the storage pointer of a record object of its own fits its links");

TRecord::TRecord(TDataFile* dataFile)
{
    auto* own = new TOwnStorage;
    own->DataFile = dataFile;
    // The pointer is copied bytewise because links_ is only aligned for 32-bit values. It must be
    // in place before SetRecordSize, which reaches the storage through Own().
    std::memcpy(links_, &own, sizeof own);
    if (dataFile != nullptr) SetRecordSize(dataFile->GetRecordSize());
}

TRecord::TRecord(std::uint16_t index, std::uint16_t recordSize) : index_(index), recordSize_(recordSize), own_(false)
{
}

TRecord::~TRecord()
{
    // In a cached record links_ holds slot numbers, so Own() must not be called on it.
    if (own_) delete Own();
}

TDataFile* TRecord::GetDataFile() const
{
    return own_ ? Own()->DataFile : TRecordSlabs::DataFileOf(*this);
}

void TRecord::SetDataFile(TDataFile* dataFile)
{
    if (own_) Own()->DataFile = dataFile;
}

std::int32_t TRecord::ReadInt32(std::size_t offset) const
{
    // A field that does not fit whole reads as 0: a record of 8 bytes holds the number (bytes 1 to
    // 4) but not the identifier (bytes 5 to 8).
    if (GetRecordSize() < offset + 4) return 0;
    const std::uint8_t* p = GetBuffer() + offset;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

void TRecord::WriteInt32(std::size_t offset, std::int32_t value)
{
    if (GetRecordSize() < offset + 4) return;
    auto v = static_cast<std::uint32_t>(value);
    std::uint8_t* p = GetBuffer() + offset;
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

void TRecord::ClearBuffer(bool withAutoInc)
{
    // Clears the whole rounded-up buffer, including bytes beyond the record size. Zero is also
    // RecordActive, so the record's own number belongs at +1 afterwards.
    if (own_) std::fill(Own()->Buffer.begin(), Own()->Buffer.end(), std::uint8_t{0});
    else std::memset(GetBuffer(), 0, recordSize_);
    WriteInt32(RecordNumberOffset, static_cast<std::int32_t>(recordNumber_));
    TDataFile* dataFile = GetDataFile();
    if (withAutoInc && dataFile != nullptr) WriteInt32(RecordIdOffset, dataFile->NextAutoIncValue());
    dirty_ = false;
}

void TRecord::LoadFromBuffer(const std::uint8_t* source)
{
    const std::size_t size = GetRecordSize();
    if (size > 0) std::memcpy(GetBuffer(), source, size);
    TDataFile* dataFile = GetDataFile();
    FinishLoadedImage(GetBuffer(), size, recordNumber_, dataFile != nullptr && dataFile->IsEncrypted());
    dirty_ = false;
}

void TRecord::FinishLoadedImage(std::uint8_t* image, std::size_t size, std::uint32_t n, bool encrypted)
{
    // Must come before the state test, since the state byte is scrambled too.
    if (encrypted) UnscrambleBuffer(image, static_cast<std::uint32_t>(size), TableFileSeed.Low, TableFileSeed.High);
    // A live record carries its own number.
    const bool active = size <= RecordStateOffset || image[RecordStateOffset] == RecordActive;
    // In a deleted record these four bytes link to the next free record; writing the number there
    // would break the chain.
    if (active && size >= RecordNumberOffset + 4) PutU32(image + RecordNumberOffset, n);
}

void TRecord::SaveToBuffer(std::uint8_t* target)
{
    const std::size_t size = GetRecordSize();
    if (size > 0) std::memcpy(target, GetBuffer(), size);
    TDataFile* dataFile = GetDataFile();
    if (dataFile != nullptr && dataFile->IsEncrypted())
        ScrambleBuffer(target, static_cast<std::uint32_t>(size), TableFileSeed.Low, TableFileSeed.High);
    // Cleared before the bytes reach the file, so a caller whose write fails must set it again, as
    // WriteRun does.
    dirty_ = false;
}

std::uint8_t TRecord::GetRecordState() const
{
    return GetRecordSize() > RecordStateOffset ? GetBuffer()[RecordStateOffset] : RecordActive;
}

void TRecord::SetRecordState(std::uint8_t state)
{
    if (GetRecordSize() > RecordStateOffset) GetBuffer()[RecordStateOffset] = state;
    dirty_ = true;
}

std::int32_t TRecord::GetNextFree() const
{
    return GetRecordState() == RecordActive ? 0 : ReadInt32(RecordNumberOffset);
}

void TRecord::SetNextFree(std::int32_t next)
{
    // Writes whatever the state is, so the record must already be marked deleted, as in
    // FreeRecord; otherwise its own number is overwritten.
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
    if (!own_) return;
    TOwnStorage* own = Own();
    own->RecordSize = size;
    // A size of 100 gives a 128-byte buffer. Growing may move it, so pointers from GetBuffer do
    // not survive this call.
    std::size_t needed = RoundUp(size, BufferStep);
    if (own->Buffer.size() < needed) own->Buffer.resize(needed, 0);
}

void TRecord::Assign(const TRecord& source)
{
    if (own_) {
        Own()->DataFile = source.GetDataFile();
        recordNumber_ = source.recordNumber_;
    }
    dirty_ = source.dirty_;
    // The target keeps its record size: 100 bytes assigned to a record of 80 copy 80, and in the
    // reverse case the last 20 stay as they were.
    std::size_t n = std::min(GetRecordSize(), source.GetRecordSize());
    if (n > 0) std::memcpy(GetBuffer(), source.GetBuffer(), n);
}

void TRecord::AssignImage(TDataFile* dataFile, std::uint32_t n, const std::uint8_t* image, std::size_t size)
{
    if (own_) {
        Own()->DataFile = dataFile;
        recordNumber_ = n;
    }
    dirty_ = false;
    size = std::min(GetRecordSize(), size);
    if (size > 0) std::memcpy(GetBuffer(), image, size);
}

bool TRecord::Matches(const std::uint8_t* buffer) const
{
    const std::size_t size = GetRecordSize();
    return size == 0 || std::memcmp(GetBuffer(), buffer, size) == 0;
}

void TRecord::AssignFields(const std::uint8_t* buffer)
{
    const std::size_t size = GetRecordSize();
    // State, number and identifier stay untouched; for a 100-byte record 91 bytes are copied.
    if (size > RecordFieldsOffset)
        std::memcpy(GetBuffer() + RecordFieldsOffset, buffer + RecordFieldsOffset, size - RecordFieldsOffset);
    dirty_ = true;
}

std::uint8_t* TRecord::GetSortKey()
{
    return own_ ? Own()->SortKey.data() : nullptr;
}

std::size_t TRecord::GetSortKeySize() const
{
    return own_ ? Own()->SortKey.size() : 0;
}

void TRecord::SetSortKeySize(std::size_t size)
{
    if (!own_) return;
    std::vector<std::uint8_t>& key = Own()->SortKey;
    // The key never shrinks, so GetSortKeySize reports the largest size requested so far, not the
    // latest.
    if (key.size() < size) key.resize(size, 0);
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
    // The object is passed by value, so one that is turned away is freed on return. Kept objects
    // retain their old contents; PopRecordObject resets file, size, pins and dirty flag, but not
    // the bytes.
    if (record == nullptr || records_.size() >= Capacity) return;
    records_.push_back(std::move(record));
}

}  // namespace vellum

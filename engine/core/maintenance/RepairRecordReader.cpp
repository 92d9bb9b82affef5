// TRepairRecordReader: windows of whole records read from the data file in record order.

#include "engine/core/maintenance/RepairRecordReader.h"

#include <algorithm>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/Scrambler.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/Record.h"

namespace vellum {

namespace {

// Small enough that a window stays in the processor cache while its records are worked on.
constexpr std::size_t ReaderWindowBytes = std::size_t{256} << 10;

}  // namespace

TRepairRecordReader::TRepairRecordReader(TDataFile& data, std::int32_t records, bool flushFirst)
    : data_(data), records_(std::max(records, 0)), recordSize_(data.GetRecordSize())
{
    // This is the reader's only flush; Fill does not repeat it, so a record changed through the
    // cache later may still be read here as the file held it.
    if (flushFirst) data_.FlushRecords();
}

// Moves the window so that it starts at n. Going forward, each refill begins where the last window
// ended; going backwards would read a whole window per record.
std::uint8_t* TRepairRecordReader::Fill(std::int32_t n)
{
    if (recordSize_ == 0 || n < 1 || n > records_) return nullptr;
    // Emptied before the read, so that after a failure Image finds no record in the window and
    // comes back here.
    held_ = 0;
    first_ = n;
    // With records of 1000 bytes a window takes 262, fewer at the end of the table; a record
    // larger than the window is read alone.
    const std::size_t count = std::min<std::size_t>(std::max<std::size_t>(1, ReaderWindowBytes / recordSize_),
                                                    static_cast<std::size_t>(records_ - n) + 1);
    window_.resize(count * recordSize_);
    std::int32_t got = 0;
    try {
        got = data_.ReadAt(static_cast<std::int64_t>(data_.RecordOffset(static_cast<std::uint32_t>(n))),
                           window_.data(), static_cast<std::int32_t>(window_.size()), true);
    } catch (const EVellumEngineError&) {
        // The cache's read of the record reports it.
        return nullptr;
    }
    // A partly read record is dropped: 2500 bytes of 1000-byte records hold two.
    held_ = static_cast<std::int32_t>(static_cast<std::size_t>(std::max(got, 0)) / recordSize_);
    storedNumbers_.resize(static_cast<std::size_t>(held_));
    const bool encrypted = data_.IsEncrypted();
    const bool numbered = recordSize_ >= RecordNumberOffset + 4;
    std::uint8_t* image = window_.data();
    for (std::int32_t i = 0; i < held_; ++i, image += recordSize_) {
        if (encrypted)
            UnscrambleBuffer(image, static_cast<std::uint32_t>(recordSize_), TableFileSeed.Low, TableFileSeed.High);
        if (!numbered) continue;
        // Kept before the image is overwritten, since CheckRecord compares it with n to find
        // active records to write again.
        storedNumbers_[static_cast<std::size_t>(i)] = GetI32(image + RecordNumberOffset);
        if (image[RecordStateOffset] == RecordActive) PutI32(image + RecordNumberOffset, first_ + i);
    }
    if (held_ == 0) return nullptr;
    stored_ = storedNumbers_[0];
    return window_.data();
}

}  // namespace vellum

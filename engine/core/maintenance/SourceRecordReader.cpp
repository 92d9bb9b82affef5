// A rewrite's source records read in runs past the record cache.

#include "engine/core/maintenance/SourceRecordReader.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/Scrambler.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/Record.h"
#include "engine/storage/tables/TableServices.h"

namespace vellum {

namespace {

// Serves stored record images out of one buffer, singly through Record or as a batch through
// Gather. Both check numbers against the clipped count and go to the file only when the buffer
// lacks what they need. ReadRun alone fills that buffer, and first_ and held_ tell which records
// it covers. Failures leave through this helper, which adds the database and table names to the
// code.
[[noreturn]] void RaiseFileCode(const TDataFile& file, EngineCode code)
{
    RaiseTableError(code, file.GetTable()->GetDatabaseName(), file.GetTable()->GetTableName());
}

}  // namespace

TSourceRecordReader::TSourceRecordReader(TDataFile& file, std::uint32_t count)
    : file_(file), recordSize_(file.GetRecordSize()),
      count_(std::min(count, file.GetPhysicalRecordCount())),
      runRecords_(static_cast<std::uint32_t>(
          std::max<std::size_t>(1, SourceReadRunBytes / std::max<std::size_t>(1, recordSize_))))
{
    // The initializers above run before this check, so their max keeps a record size of zero from
    // dividing by zero.
    if (recordSize_ < RecordFieldsOffset) RaiseFileCode(file_, VELLUM_FILECORRUPT);
}

void TSourceRecordReader::ReadRun(std::uint32_t n, std::uint32_t records)
{
    const std::size_t bytes = static_cast<std::size_t>(records) * recordSize_;
    if (run_.size() < bytes) run_.resize(bytes);
    // Nothing counts as held until the whole run is in: a failed read leaves Holds false, not
    // pointing at overwritten bytes.
    first_ = 0;
    held_ = 0;
    const std::int32_t got = file_.ReadAt(static_cast<std::int64_t>(file_.RecordOffset(n)), run_.data(),
                                          static_cast<std::int32_t>(bytes), true);
    if (got < 0 || static_cast<std::size_t>(got) < bytes) RaiseFileCode(file_, VELLUM_READERR);
    for (std::uint32_t i = 0; i < records; ++i) {
        std::uint8_t* image = run_.data() + static_cast<std::size_t>(i) * recordSize_;
        if (file_.IsEncrypted())
            UnscrambleBuffer(image, static_cast<std::uint32_t>(recordSize_), TableFileSeed.Low, TableFileSeed.High);
        // Tested after unscrambling, since the state byte is scrambled too. Other records keep the
        // number bytes the file has.
        if (image[RecordStateOffset] == RecordActive)
            PutI32(image + RecordNumberOffset, static_cast<std::int32_t>(n + i));
    }
    first_ = n;
    held_ = records;
}

const std::uint8_t* TSourceRecordReader::Record(std::uint32_t n)
{
    if (n == 0 || n > count_) RaiseFileCode(file_, VELLUM_FILECORRUPT);
    // The run is cut at the last record: with count_ 10 and n 8, at most 3 are read.
    if (!Holds(n)) ReadRun(n, std::min(runRecords_, count_ - n + 1));
    return run_.data() + static_cast<std::size_t>(n - first_) * recordSize_;
}

void TSourceRecordReader::Gather(const std::uint32_t* numbers, std::size_t count, std::uint8_t* images)
{
    order_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t n = numbers[i];
        if (n == 0 || n > count_) RaiseFileCode(file_, VELLUM_FILECORRUPT);
        // Number above, place below: record 5 at place 2 becomes 0x500000002, so sorting goes by
        // record and repeats stay distinct.
        order_[i] = (static_cast<std::uint64_t>(n) << 32) | i;
    }
    // An order close to the file's is mostly sorted already.
    if (!std::is_sorted(order_.begin(), order_.end())) std::sort(order_.begin(), order_.end());
    const auto gap = static_cast<std::uint32_t>(
        std::max<std::size_t>(1, SourceReadGapBytes / std::max<std::size_t>(1, recordSize_)));
    for (std::size_t i = 0; i < count;) {
        const auto first = static_cast<std::uint32_t>(order_[i] >> 32);
        std::uint32_t last = first;
        std::size_t end = i + 1;
        for (; end < count; ++end) {
            const auto n = static_cast<std::uint32_t>(order_[end] >> 32);
            // A repeat has distance 0 and stays in the run. The second test keeps the span within
            // runRecords_.
            if (n - last > gap || n - first >= runRecords_) break;
            last = n;
        }
        // Held records are contiguous, so holding both ends means holding everything between.
        if (!Holds(first) || !Holds(last)) ReadRun(first, last - first + 1);
        for (; i < end; ++i) {
            const auto n = static_cast<std::uint32_t>(order_[i] >> 32);
            const std::size_t place = order_[i] & 0xFFFFFFFFu;
            std::memcpy(images + place * recordSize_, run_.data() + static_cast<std::size_t>(n - first_) * recordSize_,
                        recordSize_);
        }
    }
}

}  // namespace vellum

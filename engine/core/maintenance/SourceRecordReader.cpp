// A rewrite's source records read in runs past the record cache.

#include "engine/core/maintenance/SourceRecordReader.h"

#include <algorithm>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/Scrambler.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/Record.h"
#include "engine/storage/tables/TableServices.h"

namespace vellum {

namespace {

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
    if (recordSize_ < RecordFieldsOffset) RaiseFileCode(file_, VELLUM_FILECORRUPT);
}

void TSourceRecordReader::ReadRun(std::uint32_t n)
{
    const std::uint32_t records = std::min(runRecords_, count_ - n + 1);
    const std::size_t bytes = static_cast<std::size_t>(records) * recordSize_;
    if (run_.size() < bytes) run_.resize(bytes);
    first_ = 0;
    held_ = 0;
    const std::int32_t got = file_.ReadAt(static_cast<std::int64_t>(file_.RecordOffset(n)), run_.data(),
                                          static_cast<std::int32_t>(bytes), true);
    if (got < 0 || static_cast<std::size_t>(got) < bytes) RaiseFileCode(file_, VELLUM_READERR);
    for (std::uint32_t i = 0; i < records; ++i) {
        std::uint8_t* image = run_.data() + static_cast<std::size_t>(i) * recordSize_;
        if (file_.IsEncrypted())
            UnscrambleBuffer(image, static_cast<std::uint32_t>(recordSize_), TableFileSeed.Low, TableFileSeed.High);
        if (image[RecordStateOffset] == RecordActive)
            PutI32(image + RecordNumberOffset, static_cast<std::int32_t>(n + i));
    }
    first_ = n;
    held_ = records;
}

const std::uint8_t* TSourceRecordReader::Record(std::uint32_t n)
{
    if (n == 0 || n > count_) RaiseFileCode(file_, VELLUM_FILECORRUPT);
    if (!Holds(n)) ReadRun(n);
    return run_.data() + static_cast<std::size_t>(n - first_) * recordSize_;
}

const std::uint8_t* TSourceRecordReader::RecordInOrder(std::uint32_t n)
{
    if (n == 0 || n > count_) RaiseFileCode(file_, VELLUM_FILECORRUPT);
    const std::uint32_t before = last_;
    last_ = n;
    if (!Holds(n)) {
        // A run read for a few records of it would cost more than their single reads.
        const std::uint32_t gap = std::min<std::uint32_t>(64, runRecords_ / 16);
        if (n <= before || n - before > std::max<std::uint32_t>(1, gap)) return nullptr;
        ReadRun(n);
    }
    return run_.data() + static_cast<std::size_t>(n - first_) * recordSize_;
}

}  // namespace vellum

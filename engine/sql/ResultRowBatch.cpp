#include "engine/sql/ResultRowBatch.h"

#include <algorithm>
#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/tables/IndexDescriptor.h"

namespace vellum {

namespace {

// Rows of a batch at most for a table others may see; also the fewest a gathered build
// takes: fewer rows go in one append with their keys.
constexpr std::size_t BatchRows = 256;
// Rows of a batch at most for a private result that gathers its keys: its batch is one write
// to its data file, and no one else waits for its lock.
constexpr std::size_t GatheringBatchRows = 4096;
constexpr std::size_t BatchBytes = 256 * 1024;

}  // namespace

TResultRowBatch::TResultRowBatch(TDataCursor& result, bool gatherKeys)
    : result_(result), rowSize_(std::max<std::size_t>(result.GetRecordBufferSize(), 1))
{
    // Only a result without records, deleted ones included, and without indexes of its own:
    // "Sys Deleted" is its one index, and an empty one.
    mayGather_ = gatherKeys && !result.IsRemote() && !result.KeysDeferred() && result.GetInternalPrimaryIndex() &&
                 result.GetSecondaryIndexCount() == 0 && result.GetPhysicalRecordCount() == 0;
    capacity_ = result.GetBlobFieldCount() > 0
                    ? 1
                    : std::clamp<std::size_t>(BatchBytes / rowSize_, 1, mayGather_ ? GatheringBatchRows : BatchRows);
    // Rows appended one by one gather from the first; batched rows once a batch of
    // BatchRows (or a full one) goes: fewer rows go in one append with their keys, which
    // costs less than a build.
    if (mayGather_ && capacity_ == 1) StartGathering();
}

TResultRowBatch::~TResultRowBatch()
{
    // Rows still held are dropped, as a failure leaves them; the appended ones get their keys.
    try {
        BuildKeys();
    } catch (...) {
    }
}

void TResultRowBatch::Grow()
{
    // The buffer grows with the rows held: a result of a row or two clears no full batch.
    rows_.resize(std::min(capacity_, std::max<std::size_t>(8, 2 * count_)) * rowSize_);
}

void TResultRowBatch::TakeAlone(std::uint8_t* row) { result_.AppendRecord(row, false); }

void TResultRowBatch::Add(std::uint8_t* row)
{
    std::uint8_t* slot = RowBuffer(row);
    if (slot != row) std::memcpy(slot, row, rowSize_);
    Take(slot);
}

void TResultRowBatch::Flush()
{
    if (count_ == 0) return;
    // The rows go whether or not the append succeeds: a failed batch leaves none of them.
    const std::size_t count = count_;
    count_ = 0;
    if (mayGather_ && !gathering_ && count >= std::min(capacity_, BatchRows)) StartGathering();
    mayGather_ = false;
    if (gathering_)
        result_.AppendResultRecords(rows_.data(), count, rowSize_);
    else
        result_.AppendRecords(rows_.data(), count, rowSize_);
}

void TResultRowBatch::StartGathering()
{
    result_.DeferIndexKeys({static_cast<std::uint8_t>(SysDeletedSlot)}, true);
    gathering_ = true;
}

void TResultRowBatch::BuildKeys()
{
    if (!gathering_) return;
    gathering_ = false;
    try {
        result_.BuildDeferredIndexes();
    } catch (...) {
        result_.EndKeyDeferral();
        throw;
    }
}

void TResultRowBatch::Finish()
{
    try {
        Flush();
    } catch (...) {
        // The rows appended before keep their keys.
        try {
            BuildKeys();
        } catch (...) {
        }
        throw;
    }
    BuildKeys();
}

void TResultRowBatch::FlushQuietly() noexcept
{
    try {
        Finish();
    } catch (...) {
    }
}

}  // namespace vellum

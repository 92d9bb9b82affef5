#include "engine/sql/ResultRowBatch.h"

#include <algorithm>
#include <cstring>

#include "engine/core/cursor/DataCursor.h"

namespace vellum {

namespace {

constexpr std::size_t BatchRows = 256;
constexpr std::size_t BatchBytes = 256 * 1024;

}  // namespace

TResultRowBatch::TResultRowBatch(TDataCursor& result)
    : result_(result),
      rowSize_(std::max<std::size_t>(result.GetRecordBufferSize(), 1)),
      capacity_(result.GetBlobFieldCount() > 0 ? 1 : std::clamp<std::size_t>(BatchBytes / rowSize_, 1, BatchRows))
{
    if (capacity_ > 1) rows_.resize(capacity_ * rowSize_);
}

void TResultRowBatch::Add(std::uint8_t* row)
{
    if (capacity_ == 1) {
        result_.AppendRecord(row, false);
        return;
    }
    std::memcpy(rows_.data() + count_ * rowSize_, row, rowSize_);
    if (++count_ == capacity_) Flush();
}

void TResultRowBatch::Flush()
{
    if (count_ == 0) return;
    // The rows go whether or not the append succeeds: a failed batch leaves none of them.
    const std::size_t count = count_;
    count_ = 0;
    result_.AppendRecords(rows_.data(), count, rowSize_);
}

void TResultRowBatch::FlushQuietly() noexcept
{
    try {
        Flush();
    } catch (...) {
    }
}

}  // namespace vellum

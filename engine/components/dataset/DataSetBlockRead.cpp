// Block reads: records read a block at a time into the block buffer, without controls.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/components/dataset/VellumDataSet.h"
#include "engine/core/cursor/DataCursor.h"

namespace vellum {

using namespace platform::db;

namespace {

// A block never takes more than this; the largest size asks for a 64 KB block.
constexpr std::int64_t MaxBlockBytes = 16 * 1024 * 1024;
constexpr std::int64_t MaxIntegerBlockBytes = 65536;

}  // namespace

void TVellumDataSet::EndBlockRead()
{
    std::vector<std::uint8_t>().swap(block_.Bytes);
    block_ = TBlockReadBuffer();
}

void TVellumDataSet::SetBlockReadSize(int size)
{
    if (size == BlockReadSize()) return;
    if (size < 1) {
        EndBlockRead();
        TDataSet::SetBlockReadSize(0);
        return;
    }
    if (!Active() || Eof() || BufferCount() >= 2) return;
    EndBlockRead();
    UpdateCursorPos();
    // The first block starts at the current record.
    cursor_->GetPriorRecord(nullptr);
    const std::int64_t bytes = size == std::numeric_limits<int>::max()
                                   ? MaxIntegerBlockBytes
                                   : std::min<std::int64_t>(static_cast<std::int64_t>(size) * recordSize_, MaxBlockBytes);
    block_.Capacity = static_cast<int>(std::max<std::int64_t>(1, bytes / recordSize_));
    block_.Bytes.assign(static_cast<std::size_t>(block_.Capacity) * static_cast<std::size_t>(recordSize_), 0);
    // Used up: the first BlockReadNext reads a block.
    block_.Count = block_.Capacity;
    block_.Index = block_.Capacity;
    block_.Total = 0;
    TDataSet::SetBlockReadSize(size);
    BlockReadNext();
}

void TVellumDataSet::BlockReadNext()
{
    if (block_.Capacity == 0) {
        TDataSet::BlockReadNext();
        return;
    }
    if (block_.Index + 1 < block_.Count) {
        ++block_.Index;
    } else if (block_.Count < block_.Capacity) {
        // A short block was the last one.
        SetEof();
        return;
    } else {
        std::int32_t count = block_.Capacity;
        std::string message;
        const EngineCode code =
            CatchRead([&] { return cursor_->ReadRecordBlock(count, block_.Bytes.data()); }, message);
        if (code != 0 && code != VELLUM_EOF) cursor_->CheckResult(code, message);
        block_.Count = std::clamp<std::int32_t>(count, 0, block_.Capacity);
        block_.Index = 0;
        if (block_.Count == 0) {
            SetEof();
            return;
        }
        block_.Total += block_.Count;
    }
    DataEvent(deDataSetScroll, nullptr, 0);
}

}  // namespace vellum

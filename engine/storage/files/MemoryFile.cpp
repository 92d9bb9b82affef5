/*
 * Keeps a file's bytes in one zero-padded heap buffer and moves them with plain copies. The base
 * class holds the opens, their positions and size_; Read and Write look up the position, copy the
 * bytes here and call the base method for the bookkeeping. Write has Reserve make room before it
 * copies, so a failed allocation leaves bytes and size as they were. Reserve and FreeBuffer take
 * no lock and rely on the caller holding fileLock_.
 */
#include "engine/storage/files/MemoryFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace vellum {

namespace {

constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();

// 1 gives 4096, 4096 stays 4096 and 4097 gives 8192; a size too near the top to round up gives
// kMaxOffset.
std::int64_t RoundUpToStep(std::int64_t size)
{
    const std::int64_t step = TMemoryFile::CapacityStep;
    if (size > kMaxOffset - (step - 1)) return kMaxOffset;
    return (size + step - 1) / step * step;
}

}  // namespace

// Every byte of the buffer beyond the size is zero, so a gap left by a truncation and a
// later write beyond it reads as zeros.

TMemoryFile::TMemoryFile(const ShortString& name) : TAbstractFile(name) {}

TMemoryFile::~TMemoryFile() = default;

void TMemoryFile::FreeBuffer()
{
    buffer_.reset();
    capacity_ = 0;
    allocated_ = 0;
}

bool TMemoryFile::Reserve(std::int64_t newSize)
{
    if (newSize <= 0) {
        FreeBuffer();
        return true;
    }
    if (newSize > allocated_) {
        // Geometric growth keeps long appends linear.
        std::int64_t target = RoundUpToStep(newSize);
        if (allocated_ > 0 && allocated_ <= kMaxOffset / 2) target = std::max(target, RoundUpToStep(allocated_ * 2));
        if (static_cast<std::uint64_t>(target) > std::numeric_limits<std::size_t>::max()) return false;
        std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(target)]);
        if (!grown) return false;
        if (size_ > 0) std::memcpy(grown.get(), buffer_.get(), static_cast<std::size_t>(size_));
        // The new array starts with undefined bytes, so the room past size_ is cleared to keep it
        // reading as zeros.
        std::memset(grown.get() + size_, 0, static_cast<std::size_t>(target - size_));
        buffer_ = std::move(grown);
        allocated_ = target;
    }
    // Follows the size asked for, not the allocation: growing from 8192 bytes to 8193 allocates
    // 16384 but shows 12288.
    capacity_ = std::max(capacity_, RoundUpToStep(newSize));
    return true;
}

std::int32_t TMemoryFile::CreateFile()
{
    TCriticalSectionGuard guard(fileLock_);
    FreeBuffer();
    return TAbstractFile::CreateFile();
}

std::int32_t TMemoryFile::Read(std::int32_t openId, void* buffer, std::int32_t count)
{
    TCriticalSectionGuard guard(fileLock_);
    const TFileOpen* open = OpenEntry(openId);
    if (open == nullptr) return 0;
    // Taken before the base call, which may move it.
    const std::int64_t position = open->Position;
    const std::int32_t n = TAbstractFile::Read(openId, buffer, count);
    if (n > 0) std::memcpy(buffer, buffer_.get() + position, static_cast<std::size_t>(n));
    return n;
}

std::int32_t TMemoryFile::Write(std::int32_t openId, const void* buffer, std::int32_t count)
{
    TCriticalSectionGuard guard(fileLock_);
    const TFileOpen* open = OpenEntry(openId);
    if (open == nullptr) return 0;
    const std::int64_t position = open->Position;
    if (count < 0 || position < 0 || position > kMaxOffset - count) return -1;
    if (count == 0) {
        // The end of the file moves to the position.
        if (position == 0) {
            FreeBuffer();
        } else if (position < size_) {
            // With 100 bytes and position 40, bytes 40 to 99 are cleared, so they read as zeros if
            // the file grows again.
            std::memset(buffer_.get() + position, 0, static_cast<std::size_t>(size_ - position));
        } else if (!Reserve(position)) {
            return -1;
        }
        return TAbstractFile::Write(openId, buffer, 0);
    }
    const std::int64_t end = position + count;
    if (end > size_ && !Reserve(end)) return -1;
    std::memcpy(buffer_.get() + position, buffer, static_cast<std::size_t>(count));
    return TAbstractFile::Write(openId, buffer, count);
}

}  // namespace vellum

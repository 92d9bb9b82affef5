/*
 * Builds the common stream operations on the virtual Read, Write and Seek, and implements a memory
 * stream over a byte vector. ReadBuffer and WriteBuffer turn a short move into EStreamError, and
 * CopyFrom relies on them to stop a failed copy. Seeks of the memory stream go through SeekTarget,
 * which keeps the position from falling below 0.
 */
#include "platform/db/base/Stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/db/base/DbErrors.h"

namespace platform::db {

std::int64_t TStream::Size()
{
    const std::int64_t position = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    // Measuring has moved the position to the end, so the old one is put back.
    Seek(position, soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) { throw EStreamError(SStreamSize); }

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    if (count != 0 && Read(buffer, count) != count) throw EStreamError(SStreamRead);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    if (count != 0 && Write(buffer, count) != count) throw EStreamError(SStreamWrite);
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    // A negative count also means the whole source. With an empty source count becomes 0 and the
    // loop is skipped.
    if (count <= 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // At most 65536 bytes move at a time: 150000 bytes go as 65536, 65536 and 18928.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::int64_t>(count, 65536)));
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()));
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        left -= n;
    }
    return count;
}

std::int64_t TStream::SeekTarget(std::int64_t offset, TSeekOrigin origin, std::int64_t position, std::int64_t size)
{
    const std::int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? position : size);
    // The upper bound is tested before adding, since signed overflow is undefined. With size 10
    // and soEnd, offset -3 gives 7, while -12 would give -2 and raises.
    if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0)
        throw EStreamError(SStreamPosition);
    return base + offset;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    const auto size = static_cast<std::int64_t>(bytes_.size());
    if (count <= 0 || position_ >= size) return 0;
    const std::int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0) return 0;
    const std::int64_t end = position_ + count;
    // The resize fills any gap with zeros: with 4 bytes and position 10, writing 2 bytes gives 12,
    // of which bytes 4 to 9 are 0.
    if (end > static_cast<std::int64_t>(bytes_.size())) bytes_.resize(static_cast<std::size_t>(end));
    std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    position_ = SeekTarget(offset, origin, position_, static_cast<std::int64_t>(bytes_.size()));
    return position_;
}

void TMemoryStream::SetSize(std::int64_t size)
{
    if (size < 0) throw EStreamError(SStreamSize);
    bytes_.resize(static_cast<std::size_t>(size));
    // Shrinking pulls the position back to the new end; growing leaves it alone.
    if (position_ > size) position_ = size;
}

void TMemoryStream::Clear()
{
    bytes_.clear();
    position_ = 0;
}

}  // namespace platform::db

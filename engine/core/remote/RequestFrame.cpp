/*
 * Assembles a request in one reusable buffer. Begin leaves room for the header, AddItem appends
 * length-prefixed items, and End optionally compresses them and fills in the header. SetCode may
 * come at any point before End, which is where the code is written.
 */
#include "engine/core/remote/RequestFrame.h"

#include <cstring>
#include <limits>

#include "engine/core/remote/PayloadCompression.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum::remote {

void TRequestFrame::Reserve(std::size_t needed)
{
    if (needed <= buffer_.size()) return;
    // Rounds up to whole steps, so one byte more than two steps allocates three.
    const std::size_t steps = (needed + BufferStep - 1) / BufferStep;
    std::vector<std::uint8_t> grown(steps * BufferStep, 0);
    if (length_ > 0) std::memcpy(grown.data(), buffer_.data(), length_);
    // The old bytes are overwritten before the swap, because they are freed right after it and may
    // hold a secret.
    Wipe();
    buffer_.swap(grown);
}

void TRequestFrame::Begin()
{
    Reserve(HeaderSize);
    length_ = HeaderSize;
}

void TRequestFrame::AddItem(const void* bytes, std::uint32_t n)
{
    // The lengths are sent as 32-bit values. Subtracting from the maximum tests the sum without
    // letting it wrap.
    if (n > std::numeric_limits<std::uint32_t>::max() - length_ - ItemLengthSize) RaiseEngineError(VELLUM_COMPRESS);
    Reserve(length_ + ItemLengthSize + n);
    PutU32(buffer_.data() + length_, n);
    if (n > 0) std::memcpy(buffer_.data() + length_ + ItemLengthSize, bytes, n);
    length_ += ItemLengthSize + n;
}

void TRequestFrame::End(bool compress)
{
    if (length_ < HeaderSize) Begin();
    if (compress) {
        std::vector<std::uint8_t> packed;
        CompressPayload(buffer_.data() + HeaderSize, length_ - HeaderSize, packed);
        // The plain items may hold a password: overwrite them before the shorter stream.
        std::memset(buffer_.data() + HeaderSize, 0, length_ - HeaderSize);
        // Shortened first, so a growing buffer copies only the header and not the zeroed items.
        length_ = HeaderSize;
        Reserve(HeaderSize + packed.size());
        if (!packed.empty()) {
            std::memcpy(buffer_.data() + HeaderSize, packed.data(), packed.size());
            std::memset(packed.data(), 0, packed.size());
        }
        length_ = HeaderSize + packed.size();
    }
    // Written last, since compression changes the lengths. With 30 payload bytes the total is 40
    // and the payload length 30.
    PutU32(buffer_.data() + TotalLengthOffset, static_cast<std::uint32_t>(length_));
    PutU16(buffer_.data() + CodeOffset, code_);
    PutU32(buffer_.data() + PayloadLengthOffset, static_cast<std::uint32_t>(length_ - HeaderSize));
}

void TRequestFrame::Wipe()
{
    if (!buffer_.empty()) std::memset(buffer_.data(), 0, buffer_.size());
}

}  // namespace vellum::remote

/*
 * Holds one received message and reads its items in sequence. Assign takes the code from the
 * header and puts the position on the first item. Every typed read then goes through
 * NextItemLength, which checks the length field and steps over it, after which the reader copies
 * the bytes and steps over those too. Multi-byte numbers are decoded as little-endian.
 */
#include "engine/core/remote/ReplyMessage.h"

#include <cstring>

#include "engine/core/remote/RemoteProtocol.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum::remote {

void RaiseMalformedReply()
{
    RaiseEngineError(VELLUM_UNCOMPRESS);
}

void TReplyMessage::Assign(std::vector<std::uint8_t>&& message)
{
    bytes_ = std::move(message);
    // A message shorter than its header gets code 0 and a position at its end, so nothing remains
    // and the first read raises instead of running past the buffer.
    code_ = bytes_.size() >= HeaderSize ? GetU16(bytes_.data() + CodeOffset) : 0;
    position_ = bytes_.size() >= HeaderSize ? HeaderSize : bytes_.size();
}

void TReplyMessage::Assign(const std::uint8_t* message, std::size_t length)
{
    Assign(std::vector<std::uint8_t>(message, message + length));
}

void TReplyMessage::Clear()
{
    bytes_.clear();
    code_ = 0;
    position_ = 0;
}

std::vector<std::uint8_t> TReplyMessage::TakeBytes()
{
    std::vector<std::uint8_t> bytes = std::move(bytes_);
    // Resets the code and position as well, which would otherwise still describe the bytes just
    // moved out.
    Clear();
    return bytes;
}

void TReplyMessage::Release()
{
    // Swapping with an empty vector frees the memory, whereas clear() alone would keep the
    // capacity.
    std::vector<std::uint8_t>().swap(bytes_);
    Clear();
}

std::size_t TReplyMessage::NextItemLength()
{
    if (Remaining() < ItemLengthSize) RaiseMalformedReply();
    const std::size_t n = GetU32(bytes_.data() + position_);
    // The first check keeps this subtraction from wrapping. With 10 bytes left a length of 6
    // passes and 7 raises.
    if (n > Remaining() - ItemLengthSize) RaiseMalformedReply();
    position_ += ItemLengthSize;
    return n;
}

std::size_t TReplyMessage::ReadItem(void* destination, std::size_t capacity)
{
    const std::size_t start = position_;
    const std::size_t n = NextItemLength();
    if (n > capacity) {
        // Puts the position back on the length field, so a refused item is still the next one to
        // read.
        position_ = start;
        RaiseMalformedReply();
    }
    if (n > 0) std::memcpy(destination, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

void TReplyMessage::ReadFixed(void* destination, std::size_t n)
{
    const std::size_t start = position_;
    if (NextItemLength() != n) {
        position_ = start;
        RaiseMalformedReply();
    }
    if (n > 0) std::memcpy(destination, bytes_.data() + position_, n);
    position_ += n;
}

std::uint8_t TReplyMessage::ReadU8()
{
    std::uint8_t v = 0;
    ReadFixed(&v, 1);
    return v;
}

std::uint16_t TReplyMessage::ReadU16()
{
    std::uint8_t b[2];
    ReadFixed(b, sizeof b);
    return GetU16(b);
}

std::int32_t TReplyMessage::ReadI32()
{
    std::uint8_t b[4];
    ReadFixed(b, sizeof b);
    return GetI32(b);
}

std::int64_t TReplyMessage::ReadI64()
{
    std::uint8_t b[8];
    ReadFixed(b, sizeof b);
    return GetI64(b);
}

double TReplyMessage::ReadF64()
{
    std::uint8_t b[8];
    ReadFixed(b, sizeof b);
    return GetF64(b);
}

ShortString TReplyMessage::ReadString()
{
    char text[MaxStringItem];
    const std::size_t n = ReadItem(text, sizeof text);
    return ShortString(std::string_view(text, n));
}

ShortString TReplyMessage::ReadStringCut()
{
    const std::size_t n = NextItemLength();
    ShortString text(std::string_view(reinterpret_cast<const char*>(bytes_.data() + position_), n));
    // Steps over the full item, including the bytes the short string could not take, so the next
    // read starts at the right place.
    position_ += n;
    return text;
}

std::vector<std::uint8_t> TReplyMessage::ReadBytes(std::size_t maxLength)
{
    const std::size_t start = position_;
    const std::size_t n = NextItemLength();
    if (n > maxLength) {
        position_ = start;
        RaiseMalformedReply();
    }
    std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
    position_ += n;
    return out;
}

}  // namespace vellum::remote

#pragma once
// A received reply (layout in RemoteProtocol.h) and the reader of its items. Every read
// checks the item's length against the bytes left and against what the caller reads it
// into; a malformed item raises 15002 without context. Also used for a cursor's saved copy
// of a reply.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/base/ShortString.h"

namespace vellum::remote {

// A reply whose items are not what the request's answer holds: 15002 without context.
[[noreturn]] void RaiseMalformedReply();

class TReplyMessage {
public:
    // The whole message, header included; the read position goes to the first item.
    void Assign(std::vector<std::uint8_t>&& message);
    void Assign(const std::uint8_t* message, std::size_t length);
    void Clear();
    // Hands the bytes over (the message is then empty), so that the next reply reuses them.
    std::vector<std::uint8_t> TakeBytes();
    // Empties the message and gives its buffer back.
    void Release();

    std::uint16_t Code() const { return code_; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::size_t TotalLength() const { return bytes_.size(); }
    std::size_t Position() const { return position_; }
    // Bytes after the read position.
    std::size_t Remaining() const { return bytes_.size() - position_; }
    // At most this many items can follow (each takes at least its 4-byte length).
    std::size_t ItemsLeftAtMost() const { return Remaining() / 4; }

    // Copies the next item into the destination and answers its length; 15002 when it
    // runs past the reply or is longer than the capacity.
    std::size_t ReadItem(void* destination, std::size_t capacity);
    // The next item, which must be exactly n bytes long (else 15002).
    void ReadFixed(void* destination, std::size_t n);
    std::uint8_t ReadU8();
    std::uint16_t ReadU16();
    std::int32_t ReadI32();
    std::int64_t ReadI64();
    double ReadF64();
    // A string item of at most 255 bytes (else 15002).
    ShortString ReadString();
    // A string item cut at 255 bytes.
    ShortString ReadStringCut();
    // An item of at most maxLength bytes (else 15002).
    std::vector<std::uint8_t> ReadBytes(std::size_t maxLength);

private:
    // The next item's length, checked against the bytes left; the position moves past the
    // length field.
    std::size_t NextItemLength();

    std::uint16_t code_ = 0;
    std::size_t position_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vellum::remote

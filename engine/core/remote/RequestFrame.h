#pragma once
// A request being built: the 10-byte header and the items behind it, in one buffer that
// grows in steps and is kept for the session's life (layout in RemoteProtocol.h).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellum::remote {

class TRequestFrame {
public:
    void SetCode(std::uint16_t code) { code_ = code; }
    std::uint16_t Code() const { return code_; }
    // Total length 10, payload length 0.
    void Begin();
    // Appends the 4-byte length n and the n bytes.
    void AddItem(const void* bytes, std::uint32_t n);
    // Writes the header; with compress the items are replaced by their zlib stream
    // (level 9) first. Raises 15001 when compression fails.
    void End(bool compress);

    const std::uint8_t* Data() const { return buffer_.data(); }
    std::uint8_t* Data() { return buffer_.data(); }
    // Bytes of the message built so far (the whole message after End).
    std::size_t Length() const { return length_; }
    // Overwrites every byte the buffer ever held (it may have held a password).
    void Wipe();

private:
    void Reserve(std::size_t needed);

    std::uint16_t code_ = 0;
    std::size_t length_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace vellum::remote

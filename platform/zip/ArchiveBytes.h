#pragma once
// Read-only access to the bytes of a possibly damaged archive file through the platform file
// layer, with a small window so that header parsing does not call the OS byte by byte.
// Every read is bounds-checked against the file size; nothing beyond the end is invented.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/FileApi.h"

namespace platform::zip {

class TArchiveBytes {
public:
    TArchiveBytes() = default;
    ~TArchiveBytes();
    TArchiveBytes(const TArchiveBytes&) = delete;
    TArchiveBytes& operator=(const TArchiveBytes&) = delete;

    // Opens the file shared for reading; false with the platform's last error.
    bool Open(const std::string& path);
    std::uint64_t Size() const { return size_; }

    // Exactly `count` bytes at `offset`; false when they are not all in the file or cannot
    // be read (then Failed() tells a read failure from the end of the file).
    bool Read(std::uint64_t offset, void* buffer, std::size_t count);
    bool Failed() const { return failed_; }

    std::uint16_t U16(const unsigned char* at) const { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
    std::uint32_t U32(const unsigned char* at) const { return U16(at) | static_cast<std::uint32_t>(U16(at + 2)) << 16; }
    std::uint64_t U64(const unsigned char* at) const { return U32(at) | static_cast<std::uint64_t>(U32(at + 4)) << 32; }

private:
    bool Fill(std::uint64_t offset);

    platform::win::HANDLE file_ = platform::win::INVALID_HANDLE_VALUE;
    std::uint64_t size_ = 0;
    std::vector<unsigned char> window_;
    std::uint64_t windowAt_ = 0;
    bool failed_ = false;
};

}  // namespace platform::zip

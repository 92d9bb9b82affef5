#pragma once
// Whole-buffer compression over zlib: the compressed form is one zlib stream (RFC 1950)
// of the whole buffer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/Exceptions.h"

namespace vellum {

// A zlib failure; the text begins "Compression error: " or "Decompression error: ".
class EZlibError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Largest output UncompressBuffer produces.
constexpr std::size_t MaxUncompressedSize = std::size_t(256) << 20;

// Compresses at the given zlib level (0..9) into out (replaced).
void ZlibCompressBuffer(const void* input, std::size_t length, int level, std::vector<std::uint8_t>& out);
// Decompresses one whole zlib stream into out (replaced). An empty, truncated or damaged
// stream, or one that would exceed MaxUncompressedSize, raises EZlibError.
void ZlibDecompressBuffer(const void* input, std::size_t length, std::vector<std::uint8_t>& out);

// Level 9; any failure raises 15001.
void CompressBuffer(const void* input, std::size_t length, std::vector<std::uint8_t>& out);
// Any failure raises 15002.
void UncompressBuffer(const void* input, std::size_t length, std::vector<std::uint8_t>& out);

}  // namespace vellum

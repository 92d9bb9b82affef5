/*
 * Packs and unpacks whole buffers through zlib streams, with an output vector that grows until the
 * stream reports its end. The Zlib routines do the work and throw EZlibError; CompressBuffer and
 * UncompressBuffer call them and turn such failures and a lack of memory into engine errors. Both
 * directions overwrite out before reading the input, so the input must not lie inside out, and
 * after a failure out may hold partial data.
 */
#include "engine/storage/base/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "engine/storage/base/EngineErrors.h"

namespace vellum {

namespace {

constexpr std::size_t kStep = 256;

std::size_t RoundUpToStep(std::size_t n)
{
    // 1 to 256 give 256 and 257 gives 512, but 0 stays 0, which is why the decompressor also
    // applies kStep as a minimum.
    return (n + kStep - 1) / kStep * kStep;
}

[[noreturn]] void Fail(const char* prefix, int rc, const z_stream& stream)
{
    std::string text = prefix;
    text += stream.msg != nullptr ? stream.msg : zError(rc);
    throw EZlibError(text);
}

// The room behind used bytes as zlib counts it (a buffer beyond 4 GB is handed over in parts).
uInt RoomLeft(const std::vector<std::uint8_t>& out, std::size_t used)
{
    return static_cast<uInt>(std::min<std::size_t>(out.size() - used, std::numeric_limits<uInt>::max()));
}

// Ends the stream on every way out.
struct DeflateEnd {
    z_stream& stream;
    ~DeflateEnd() { deflateEnd(&stream); }
};
struct InflateEnd {
    z_stream& stream;
    ~InflateEnd() { inflateEnd(&stream); }
};

}  // namespace

void ZlibCompressBuffer(const void* input, std::size_t length, int level, std::vector<std::uint8_t>& out)
{
    static constexpr const char* kPrefix = "Compression error: ";
    if (length > std::numeric_limits<uInt>::max()) throw EZlibError(std::string(kPrefix) + "buffer too large");
    z_stream stream{};
    int rc = deflateInit(&stream, level);
    if (rc != Z_OK) Fail(kPrefix, rc, stream);
    // Declared only after a successful init, so a failed one is not followed by deflateEnd.
    DeflateEnd end{stream};

    // First guess with a margin for data that does not shrink: 1000 bytes give 1112, rounded up to
    // 1280.
    out.assign(RoundUpToStep(length + length / 10 + 12), 0);
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out.data();
    stream.avail_out = RoomLeft(out, 0);
    rc = deflate(&stream, Z_FINISH);
    while (rc != Z_STREAM_END) {
        if (rc != Z_OK && rc != Z_BUF_ERROR) Fail(kPrefix, rc, stream);
        if (stream.avail_out != 0) Fail(kPrefix, Z_BUF_ERROR, stream);  // no progress with room left
        // Out of room: grow by one step (unless zlib only saw part of the buffer) and go on.
        const std::size_t used = static_cast<std::size_t>(stream.next_out - out.data());
        if (used == out.size()) out.resize(out.size() + kStep, 0);
        // The resize may have moved the buffer, so the output pointer is set anew from the used
        // count.
        stream.next_out = out.data() + used;
        stream.avail_out = RoomLeft(out, used);
        rc = deflate(&stream, Z_FINISH);
    }
    out.resize(stream.total_out);
}

void ZlibDecompressBuffer(const void* input, std::size_t length, std::vector<std::uint8_t>& out)
{
    static constexpr const char* kPrefix = "Decompression error: ";
    if (length > std::numeric_limits<uInt>::max()) throw EZlibError(std::string(kPrefix) + "buffer too large");
    z_stream stream{};
    int rc = inflateInit(&stream);
    if (rc != Z_OK) Fail(kPrefix, rc, stream);
    InflateEnd end{stream};

    // 1000 input bytes start with 1024 bytes of output; each refill then doubles the buffer up to
    // MaxUncompressedSize, so the number of rounds stays small.
    const std::size_t first = std::min(std::max(RoundUpToStep(length), kStep), MaxUncompressedSize);
    out.assign(first, 0);
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(input));
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out.data();
    stream.avail_out = RoomLeft(out, 0);
    for (;;) {
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR only means that no progress was possible; the checks below tell a full
        // buffer from missing input, as with length 0.
        if (rc != Z_OK && rc != Z_BUF_ERROR) Fail(kPrefix, rc, stream);
        // Room left but no progress possible: the input ended before the stream did.
        if (stream.avail_out != 0) throw EZlibError(std::string(kPrefix) + "unexpected end of data");
        if (out.size() >= MaxUncompressedSize) throw EZlibError(std::string(kPrefix) + "data too large");
        const std::size_t used = out.size();
        out.resize(std::min(used + std::max(first, used), MaxUncompressedSize), 0);
        stream.next_out = out.data() + used;
        stream.avail_out = RoomLeft(out, used);
    }
    // Drops the zeroed tail that the stream did not fill.
    out.resize(stream.total_out);
}

void CompressBuffer(const void* input, std::size_t length, std::vector<std::uint8_t>& out)
{
    try {
        ZlibCompressBuffer(input, length, 9, out);
    } catch (const EZlibError&) {
        RaiseEngineError(VELLUM_COMPRESS);
    } catch (const std::bad_alloc&) {
        RaiseEngineError(VELLUM_COMPRESS);
    }
}

void UncompressBuffer(const void* input, std::size_t length, std::vector<std::uint8_t>& out)
{
    try {
        ZlibDecompressBuffer(input, length, out);
    } catch (const EZlibError&) {
        RaiseEngineError(VELLUM_UNCOMPRESS);
    } catch (const std::bad_alloc&) {
        RaiseEngineError(VELLUM_UNCOMPRESS);
    }
}

}  // namespace vellum

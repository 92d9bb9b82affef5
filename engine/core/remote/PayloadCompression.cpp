#include "engine/core/remote/PayloadCompression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "engine/core/remote/RemoteProtocol.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum::remote {

namespace {

uInt Room(std::size_t n)
{
    return static_cast<uInt>(std::min<std::size_t>(n, std::numeric_limits<uInt>::max()));
}

}  // namespace

void CompressPayload(const std::uint8_t* bytes, std::size_t n, std::vector<std::uint8_t>& out)
{
    if (n > std::numeric_limits<uLong>::max()) RaiseEngineError(VELLUM_COMPRESS);
    uLongf size = compressBound(static_cast<uLong>(n));
    try {
        out.assign(size, 0);
    } catch (const std::bad_alloc&) {
        RaiseEngineError(VELLUM_COMPRESS);
    }
    static const Bytef empty = 0;
    if (compress2(out.data(), &size, n > 0 ? bytes : &empty, static_cast<uLong>(n), 9) != Z_OK)
        RaiseEngineError(VELLUM_COMPRESS);
    out.resize(size);
}

bool InflatePayload(const std::uint8_t* bytes, std::size_t n, std::size_t maxOut, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (n == 0) return true;
    if (n > std::numeric_limits<uInt>::max()) return false;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    struct End {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } end{stream};
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(n);
    try {
        std::size_t used = 0;
        for (;;) {
            if (used == out.size()) {
                // Room for what is to come, never past the bound: one byte beyond it shows
                // a stream that would overrun.
                const std::size_t limit = maxOut + 1;
                if (out.size() >= limit) return false;
                const std::size_t grown = std::min(limit, std::max(out.size() * 2, BufferStep));
                out.reserve(grown);
                out.resize(grown);
            }
            stream.next_out = out.data() + used;
            stream.avail_out = Room(out.size() - used);
            const int rc = inflate(&stream, Z_NO_FLUSH);
            used = static_cast<std::size_t>(stream.next_out - out.data());
            if (used > maxOut) return false;
            if (rc == Z_STREAM_END) break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            // Room left and no progress: the stream ended early.
            if (stream.avail_out != 0) return false;
        }
        if (stream.avail_in != 0) return false;
        out.resize(used);
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace vellum::remote

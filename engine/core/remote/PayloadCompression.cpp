#include "engine/core/remote/PayloadCompression.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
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

// The blocks of a level-9 stream (about 256 KB) are kept per thread, wiped, between
// payloads: given back to the system and faulted in again for every request they would
// cost more than the compression. They may have held a password, hence the wipe.
class TStreamBlocks {
public:
    ~TStreamBlocks()
    {
        for (Block& b : free_) std::free(b.Bytes);
    }
    static voidpf Alloc(voidpf opaque, uInt items, uInt size)
    {
        auto& self = *static_cast<TStreamBlocks*>(opaque);
        const std::size_t n = static_cast<std::size_t>(items) * size;
        for (std::size_t i = 0; i < self.free_.size(); ++i) {
            if (self.free_[i].Size != n) continue;
            Block b = self.free_[i];
            self.free_.erase(self.free_.begin() + static_cast<std::ptrdiff_t>(i));
            self.used_.push_back(b);
            return b.Bytes;
        }
        void* p = std::calloc(items, size);
        if (p != nullptr) self.used_.push_back({p, n});
        return p;
    }
    static void Free(voidpf opaque, voidpf p)
    {
        auto& self = *static_cast<TStreamBlocks*>(opaque);
        for (std::size_t i = 0; i < self.used_.size(); ++i) {
            if (self.used_[i].Bytes != p) continue;
            Block b = self.used_[i];
            self.used_.erase(self.used_.begin() + static_cast<std::ptrdiff_t>(i));
            std::memset(b.Bytes, 0, b.Size);
            self.free_.push_back(b);
            return;
        }
    }

private:
    struct Block {
        void* Bytes;
        std::size_t Size;
    };
    std::vector<Block> used_;
    std::vector<Block> free_;
};

void CompressPayload(const std::uint8_t* bytes, std::size_t n, std::vector<std::uint8_t>& out)
{
    if (n > std::numeric_limits<uInt>::max()) RaiseEngineError(VELLUM_COMPRESS);
    thread_local TStreamBlocks blocks;
    z_stream stream{};
    stream.zalloc = &TStreamBlocks::Alloc;
    stream.zfree = &TStreamBlocks::Free;
    stream.opaque = &blocks;
    if (deflateInit(&stream, 9) != Z_OK) RaiseEngineError(VELLUM_COMPRESS);
    struct End {
        z_stream& s;
        ~End() { deflateEnd(&s); }
    } end{stream};
    const uLong size = deflateBound(&stream, static_cast<uLong>(n));
    try {
        out.assign(size, 0);
    } catch (const std::bad_alloc&) {
        RaiseEngineError(VELLUM_COMPRESS);
    }
    static const Bytef empty = 0;
    stream.next_in = const_cast<Bytef*>(n > 0 ? bytes : &empty);
    stream.avail_in = static_cast<uInt>(n);
    stream.next_out = out.data();
    stream.avail_out = Room(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) RaiseEngineError(VELLUM_COMPRESS);
    out.resize(out.size() - stream.avail_out);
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

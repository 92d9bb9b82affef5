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

namespace {

// A zlib inflation stream over the payload, ended on every way out.
struct TInflation {
    z_stream Stream{};
    bool Ready = false;
    TInflation(const std::uint8_t* bytes, std::size_t n)
    {
        Ready = inflateInit(&Stream) == Z_OK;
        Stream.next_in = const_cast<Bytef*>(bytes);
        Stream.avail_in = static_cast<uInt>(n);
    }
    ~TInflation()
    {
        if (Ready) inflateEnd(&Stream);
    }
    TInflation(const TInflation&) = delete;
    TInflation& operator=(const TInflation&) = delete;
};

// Inflates into the room bytes at destination: Z_STREAM_END when the stream ended there,
// Z_OK when the room filled first, else a zlib error. produced: the bytes written.
int InflateInto(z_stream& stream, std::uint8_t* destination, std::size_t room, std::size_t& produced)
{
    produced = 0;
    for (;;) {
        const uInt chunk = Room(room - produced);
        stream.next_out = destination + produced;
        stream.avail_out = chunk;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        produced += chunk - stream.avail_out;
        if (rc == Z_STREAM_END) return rc;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return rc;
        if (produced == room) return Z_OK;
        // Room left and no progress: the stream ended early.
        if (stream.avail_out != 0) return Z_DATA_ERROR;
    }
}

}  // namespace

bool InflatePayload(const std::uint8_t* bytes, std::size_t n, std::size_t maxOut, std::vector<std::uint8_t>& out)
{
    out.clear();
    return InflatePayloadAfter(bytes, n, maxOut, out, 0);
}

bool InflatePayloadAfter(const std::uint8_t* bytes, std::size_t n, std::size_t maxOut, std::vector<std::uint8_t>& out,
                         std::size_t keep)
{
    keep = std::min(keep, out.size());
    out.resize(keep);
    if (n == 0) return true;
    if (n > std::numeric_limits<uInt>::max()) return false;
    try {
        TInflation first(bytes, n);
        if (!first.Ready) return false;
        // First into the room the buffer already has; one byte beyond the bound shows a
        // stream that would overrun.
        const std::size_t room = std::min(maxOut + 1, std::max(out.capacity() - keep, BufferStep));
        out.resize(keep + room);
        std::size_t total = 0;
        int rc = InflateInto(first.Stream, out.data() + keep, room, total);
        if (rc == Z_OK) {
            // More than that room: the rest is only counted, then the buffer is given back
            // and made as large as the whole, and the stream inflated again into it. The
            // reply is never held twice.
            std::uint8_t scratch[16384];
            std::size_t produced = 0;
            do {
                if (total > maxOut) return false;
                rc = InflateInto(first.Stream, scratch, sizeof scratch, produced);
                total += produced;
            } while (rc == Z_OK);
            if (rc != Z_STREAM_END || first.Stream.avail_in != 0 || total > maxOut) return false;
            std::vector<std::uint8_t> head(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep));
            std::vector<std::uint8_t>().swap(out);
            out.reserve(keep + total);
            out.assign(head.begin(), head.end());
            out.resize(keep + total);
            TInflation second(bytes, n);
            if (!second.Ready) return false;
            rc = InflateInto(second.Stream, out.data() + keep, total, produced);
            if (produced != total) return false;
            if (rc == Z_OK) {
                rc = InflateInto(second.Stream, scratch, sizeof scratch, produced);
                if (produced != 0) return false;
            }
            return rc == Z_STREAM_END;
        }
        if (rc != Z_STREAM_END || first.Stream.avail_in != 0 || total > maxOut) return false;
        out.resize(keep + total);
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace vellum::remote

#include "platform/zip/EntryRecovery.h"

#include <algorithm>
#include <new>

#include "platform/zip/SourceCallback.h"
#include "platform/zip/ZipProgress.h"

namespace platform::zip {

namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const auto step = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = static_cast<std::uint32_t>(crc32(crc, data, step));
        data += step;
        size -= step;
    }
    return crc;
}

// Whether a descriptor of the given CRC and sizes stands at `at`; answers its length.
std::size_t DescriptorAt(TArchiveBytes& bytes, std::uint64_t at, std::uint32_t crc, std::uint64_t compressed,
                         std::uint64_t size)
{
    unsigned char d[24];
    const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof d, bytes.Size() - std::min(at, bytes.Size())));
    if (have < 12 || !bytes.Read(at, d, have)) return 0;
    for (const bool signature : {true, false}) {
        const std::size_t base = signature ? 4 : 0;
        if (signature && bytes.U32(d) != DescriptorSignature) continue;
        if (have < base + 12 || bytes.U32(d + base) != crc) continue;
        if (bytes.U32(d + base + 4) == compressed && bytes.U32(d + base + 8) == size) return base + 12;
        if (have >= base + 20 && bytes.U64(d + base + 4) == compressed && bytes.U64(d + base + 12) == size)
            return base + 20;
    }
    return 0;
}

}  // namespace

TEntryDecoder::TEntryDecoder(TArchiveBytes& bytes, const TScannedEntry& entry) : bytes_(bytes), entry_(entry)
{
    if (entry_.method == kDeflated) inflating_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
}

TEntryDecoder::~TEntryDecoder()
{
    if (inflating_) inflateEnd(&stream_);
}

std::int64_t TEntryDecoder::Next(unsigned char* out, std::size_t capacity)
{
    if (finished_ || capacity == 0) return 0;
    const std::uint64_t available = entry_.dataOffset > bytes_.Size() ? 0 : bytes_.Size() - entry_.dataOffset;
    const std::uint64_t limit = std::min(entry_.compressedSize, available);
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, 1u << 30));
    if (entry_.method == kStored) {
        if (read_ >= limit) {
            finished_ = true;
            return read_ == entry_.compressedSize ? 0 : -1;
        }
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(room, limit - read_));
        if (!bytes_.Read(entry_.dataOffset + read_, out, count)) return -1;
        read_ += count;
        consumed_ = read_;
        produced_ += count;
        crc_ = Crc32(crc_, out, count);
        return static_cast<std::int64_t>(count);
    }
    if (!inflating_) return -1;
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(room);
    while (stream_.avail_out == room) {
        if (stream_.avail_in == 0) {
            if (read_ >= limit) return -1;  // the data ends before its stream does
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof input_, limit - read_));
            if (!bytes_.Read(entry_.dataOffset + read_, input_, count)) return -1;
            read_ += count;
            stream_.next_in = input_;
            stream_.avail_in = static_cast<uInt>(count);
        }
        const int rc = inflate(&stream_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            finished_ = true;
            break;
        }
        if (rc != Z_OK) return -1;
    }
    const std::size_t count = room - stream_.avail_out;
    consumed_ = read_ - stream_.avail_in;
    produced_ += count;
    crc_ = Crc32(crc_, out, count);
    return static_cast<std::int64_t>(count);
}

namespace {

// Stored data of unknown length: it ends where a descriptor with its CRC and length stands.
bool FindStoredEnd(TArchiveBytes& bytes, TScannedEntry& entry, TZipProgress& progress)
{
    constexpr std::uint64_t kReportEvery = 1u << 20;
    const std::uint64_t size = bytes.Size();
    std::uint32_t crc = 0;
    for (std::uint64_t at = entry.dataOffset;; ++at) {
        const std::uint64_t length = at - entry.dataOffset;
        if (const std::size_t descriptor = DescriptorAt(bytes, at, crc, length, length); descriptor != 0) {
            entry.compressedSize = entry.size = length;
            entry.crc = crc;
            entry.endOffset = at + descriptor;
            return true;
        }
        if (at >= size) return false;
        if (length % kReportEvery == 0 && !progress.Tick()) return false;
        unsigned char byte = 0;
        if (!bytes.Read(at, &byte, 1)) return false;
        crc = Crc32(crc, &byte, 1);
    }
}

}  // namespace

bool VerifyEntry(TArchiveBytes& bytes, TScannedEntry& entry, TZipProgress& progress)
{
    if ((entry.flags & FlagEncrypted) != 0) return false;
    if (entry.method != kStored && entry.method != kDeflated) return false;
    if (entry.dataOffset > bytes.Size()) return false;
    if (!entry.sizesKnown && entry.method == kStored) return FindStoredEnd(bytes, entry, progress);
    if (entry.sizesKnown && entry.method == kStored && entry.compressedSize != entry.size) return false;

    TScannedEntry probe = entry;
    if (!probe.sizesKnown) probe.compressedSize = bytes.Size() - probe.dataOffset;
    TEntryDecoder decoder(bytes, probe);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[256 * 1024]);
    while (true) {
        const std::int64_t n = decoder.Next(buffer.get(), 256 * 1024);
        if (n < 0) return false;
        if (n == 0) break;
        if (entry.sizesKnown && decoder.Produced() > entry.size) return false;
        if (!progress.Tick()) return false;
    }
    if (!decoder.Finished()) return false;
    if (entry.sizesKnown) {
        if (decoder.Produced() != entry.size || decoder.Crc() != entry.crc) return false;
        if (entry.method == kDeflated && decoder.Consumed() > entry.compressedSize) return false;
        entry.endOffset = entry.dataOffset + entry.compressedSize;
        if ((entry.flags & FlagDescriptor) != 0)
            entry.endOffset += DescriptorAt(bytes, entry.endOffset, entry.crc, entry.compressedSize, entry.size);
        return true;
    }
    const std::uint64_t end = entry.dataOffset + decoder.Consumed();
    const std::size_t descriptor = DescriptorAt(bytes, end, decoder.Crc(), decoder.Consumed(), decoder.Produced());
    if (descriptor == 0) return false;
    entry.compressedSize = decoder.Consumed();
    entry.size = decoder.Produced();
    entry.crc = decoder.Crc();
    entry.endOffset = end + descriptor;
    return true;
}

namespace {

class TRecoveredSource {
public:
    TRecoveredSource(TArchiveBytes& bytes, const TScannedEntry& entry, const std::string& name, TZipProgress& progress,
                     TRecoveryState& state)
        : bytes_(bytes), entry_(entry), name_(name), progress_(progress), state_(state)
    {
        entry_.sizesKnown = true;
        zip_error_init(&error_);
    }
    ~TRecoveredSource() { zip_error_fini(&error_); }

    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS: return ReadableSourceCommands();
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) return Fail(ZIP_ER_INVAL, false);
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = entry_.size;
            st->valid = ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            decoder_ = std::make_unique<TEntryDecoder>(bytes_, entry_);
            if (!progress_.Guarded([&] {
                    if (!announced_) progress_.FileEvent(progress_.Kit().OnFixing, name_);
                    announced_ = true;
                    return progress_.Data(0, entry_.size);
                }))
                return Fail(ZIP_ER_CANCELLED, true);
            return 0;
        case ZIP_SOURCE_READ: {
            if (!decoder_) return Fail(ZIP_ER_READ, false);
            const std::int64_t n = decoder_->Next(static_cast<unsigned char*>(data), static_cast<std::size_t>(length));
            if (n < 0 || decoder_->Produced() > entry_.size) return Fail(ZIP_ER_READ, false);
            if (n == 0 && (decoder_->Produced() != entry_.size || decoder_->Crc() != entry_.crc))
                return Fail(ZIP_ER_CRC, false);  // the file changed since it was checked
            if (!progress_.Guarded([&] { return progress_.Data(decoder_->Produced(), entry_.size); }))
                return Fail(ZIP_ER_CANCELLED, true);
            return n;
        }
        case ZIP_SOURCE_CLOSE: decoder_.reset(); return 0;
        default: return Fail(ZIP_ER_OPNOTSUPP, false);
        }
    }

private:
    zip_int64_t Fail(int code, bool aborted)
    {
        (aborted ? state_.aborted : state_.failed) = true;
        zip_error_set(&error_, code, 0);
        return -1;
    }

    TArchiveBytes& bytes_;
    TScannedEntry entry_;
    std::string name_;
    TZipProgress& progress_;
    TRecoveryState& state_;
    zip_error_t error_;
    std::unique_ptr<TEntryDecoder> decoder_;
    bool announced_ = false;
};

}  // namespace

zip_source_t* CreateRecoveredSource(zip_t* archive, TArchiveBytes& bytes, const TScannedEntry& entry,
                                    const std::string& name, TZipProgress& progress, TRecoveryState& state)
{
    auto* self = new (std::nothrow) TRecoveredSource(bytes, entry, name, progress, state);
    if (self == nullptr) return nullptr;
    zip_source_t* source = zip_source_function(archive, &SourceCallback<TRecoveredSource>, self);
    if (source == nullptr) delete self;
    return source;
}

}  // namespace platform::zip

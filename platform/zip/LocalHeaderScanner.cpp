#include "platform/zip/LocalHeaderScanner.h"

#include <cstring>

namespace platform::zip {

bool ApplyZip64Extra(const TArchiveBytes& bytes, const std::string& extra, std::uint64_t& size,
                     std::uint64_t& compressedSize, std::uint64_t* offset)
{
    const bool needSize = size == Zip64Marker;
    const bool needCompressed = compressedSize == Zip64Marker;
    const bool needOffset = offset != nullptr && *offset == Zip64Marker;
    if (!needSize && !needCompressed && !needOffset) return true;
    const auto* data = reinterpret_cast<const unsigned char*>(extra.data());
    std::size_t at = 0;
    while (extra.size() - at >= 4) {
        const std::uint16_t id = bytes.U16(data + at);
        const std::uint16_t length = bytes.U16(data + at + 2);
        at += 4;
        if (length > extra.size() - at) return false;
        if (id == Zip64ExtraId) {
            std::size_t field = 0;
            auto take = [&](std::uint64_t& value) {
                if (length - field < 8) return false;
                value = bytes.U64(data + at + field);
                field += 8;
                return true;
            };
            if (needSize && !take(size)) return false;
            if (needCompressed && !take(compressedSize)) return false;
            if (needOffset && !take(*offset)) return false;
            return true;
        }
        at += length;
    }
    return false;
}

bool ParseLocalHeader(TArchiveBytes& bytes, std::uint64_t offset, TScannedEntry& entry)
{
    unsigned char header[LocalHeaderSize];
    if (!bytes.Read(offset, header, sizeof header)) return false;
    if (bytes.U32(header) != LocalHeaderSignature) return false;
    const std::uint16_t nameLength = bytes.U16(header + 26);
    const std::uint16_t extraLength = bytes.U16(header + 28);
    if (nameLength == 0) return false;
    TScannedEntry parsed;
    parsed.headerOffset = offset;
    parsed.flags = bytes.U16(header + 6);
    parsed.method = bytes.U16(header + 8);
    parsed.dosTime = bytes.U16(header + 10);
    parsed.dosDate = bytes.U16(header + 12);
    parsed.crc = bytes.U32(header + 14);
    parsed.compressedSize = bytes.U32(header + 18);
    parsed.size = bytes.U32(header + 22);
    parsed.rawName.resize(nameLength);
    std::string extra(extraLength, '\0');
    if (!bytes.Read(offset + LocalHeaderSize, parsed.rawName.data(), nameLength)) return false;
    if (extraLength > 0 && !bytes.Read(offset + LocalHeaderSize + nameLength, extra.data(), extraLength)) return false;
    if (parsed.rawName.find('\0') != std::string::npos) return false;
    parsed.zip64 = parsed.size == Zip64Marker || parsed.compressedSize == Zip64Marker;
    if (!ApplyZip64Extra(bytes, extra, parsed.size, parsed.compressedSize, nullptr)) return false;
    parsed.dataOffset = offset + LocalHeaderSize + nameLength + extraLength;
    parsed.sizesKnown = (parsed.flags & FlagDescriptor) == 0;
    if (parsed.sizesKnown && parsed.compressedSize > bytes.Size() - parsed.dataOffset) return false;
    entry = std::move(parsed);
    return true;
}

bool FindLocalHeaderSignature(TArchiveBytes& bytes, std::uint64_t from, std::uint64_t& at)
{
    constexpr std::size_t kChunk = 64 * 1024;
    unsigned char buffer[kChunk + 3];
    const unsigned char signature[4] = {'P', 'K', 3, 4};
    const std::uint64_t size = bytes.Size();
    while (size >= 4 && from <= size - 4) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + 3, size - from));
        if (!bytes.Read(from, buffer, count)) return false;
        for (std::size_t i = 0; i + 4 <= count; ++i) {
            if (buffer[i] == 'P' && std::memcmp(buffer + i, signature, 4) == 0) {
                at = from + i;
                return true;
            }
        }
        if (count < 4) return false;
        from += count - 3;
    }
    return false;
}

}  // namespace platform::zip

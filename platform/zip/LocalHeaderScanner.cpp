/*
 * Searches an archive for local header signatures and turns the bytes behind them into entries.
 * FindLocalHeaderSignature only proposes an offset; ParseLocalHeader decides whether a usable
 * header stands there, reading the fixed fields first, then the name and extra block, then any
 * Zip64 sizes. The functions keep no state between calls, so the caller carries the offset from
 * one search to the next.
 */
#include "platform/zip/LocalHeaderScanner.h"

#include <cstring>

namespace platform::zip {

bool ApplyZip64Extra(const TArchiveBytes& bytes, const std::string& extra, std::uint64_t& size,
                     std::uint64_t& compressedSize, std::uint64_t* offset)
{
    // Decided before anything is read, because the reads below overwrite the values being tested.
    const bool needSize = size == Zip64Marker;
    const bool needCompressed = compressedSize == Zip64Marker;
    const bool needOffset = offset != nullptr && *offset == Zip64Marker;
    // With nothing to look up the extra block is not examined, so a malformed one does no harm
    // here.
    if (!needSize && !needCompressed && !needOffset) return true;
    const auto* data = reinterpret_cast<const unsigned char*>(extra.data());
    std::size_t at = 0;
    while (extra.size() - at >= 4) {
        const std::uint16_t id = bytes.U16(data + at);
        const std::uint16_t length = bytes.U16(data + at + 2);
        at += 4;
        // Keeps `at` within the block, so the subtraction in the loop condition cannot wrap below
        // zero.
        if (length > extra.size() - at) return false;
        if (id == Zip64ExtraId) {
            std::size_t field = 0;
            // Takes the next 8 bytes of the field. If only the compressed size holds the marker,
            // it gets the first 8 bytes, since absent values leave no gap.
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

void ReadSharedFields(const TArchiveBytes& bytes, const unsigned char* fields, TScannedEntry& entry)
{
    entry.flags = bytes.U16(fields);
    entry.method = bytes.U16(fields + 2);
    entry.dosTime = bytes.U16(fields + 4);
    entry.dosDate = bytes.U16(fields + 6);
    entry.crc = bytes.U32(fields + 8);
    entry.compressedSize = bytes.U32(fields + 12);
    entry.size = bytes.U32(fields + 16);
    // Must be noted from the raw 32-bit values, as ApplyZip64Extra later replaces the markers with
    // the real sizes.
    entry.zip64 = entry.size == Zip64Marker || entry.compressedSize == Zip64Marker;
}

bool ReadNameAndExtra(TArchiveBytes& bytes, std::uint64_t at, std::uint16_t nameLength, std::uint16_t extraLength,
                      TScannedEntry& entry, std::string& extra)
{
    if (nameLength == 0) return false;
    entry.rawName.resize(nameLength);
    extra.assign(extraLength, '\0');
    if (!bytes.Read(at, entry.rawName.data(), nameLength)) return false;
    if (extraLength > 0 && !bytes.Read(at + nameLength, extra.data(), extraLength)) return false;
    return entry.rawName.find('\0') == std::string::npos;
}

bool ParseLocalHeader(TArchiveBytes& bytes, std::uint64_t offset, TScannedEntry& entry)
{
    unsigned char header[LocalHeaderSize];
    if (!bytes.Read(offset, header, sizeof header)) return false;
    if (bytes.U32(header) != LocalHeaderSignature) return false;
    const std::uint16_t nameLength = bytes.U16(header + 26);
    const std::uint16_t extraLength = bytes.U16(header + 28);
    // Filled separately so that `entry` stays untouched when a later check fails.
    TScannedEntry parsed;
    parsed.headerOffset = offset;
    ReadSharedFields(bytes, header + 6, parsed);
    std::string extra;
    if (!ReadNameAndExtra(bytes, offset + LocalHeaderSize, nameLength, extraLength, parsed, extra)) return false;
    if (!ApplyZip64Extra(bytes, extra, parsed.size, parsed.compressedSize, nullptr)) return false;
    // A header at 1000 with an 8-byte name and 20 extra bytes has its data at 1058.
    parsed.dataOffset = offset + LocalHeaderSize + nameLength + extraLength;
    parsed.sizesKnown = (parsed.flags & FlagDescriptor) == 0;
    // The name and extra block were read before this, so dataOffset is not past the end and the
    // subtraction cannot wrap. Sizes that follow in a descriptor are not checked here.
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
    // The size is tested first because size - 4 would wrap for a shorter file.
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
        // Windows overlap by three bytes, so a signature split across a boundary is still found: a
        // full window of 65539 bytes advances by 65536.
        from += count - 3;
    }
    return false;
}

}  // namespace platform::zip

#pragma once
// The local headers of a possibly damaged archive, read for the fix modes. Every field is
// untrusted: lengths and sizes are checked against the file before they are used, and a
// header that does not fit is not a header.
//
// Local file header (little-endian):
//   offset size field
//   0      4    signature 0x04034b50
//   4      2    version needed
//   6      2    general flags (bit 0 encrypted, bit 3 sizes in a data descriptor, bit 11 UTF-8 name)
//   8      2    method (0 stored, 8 deflated)
//   10     2    DOS time
//   12     2    DOS date
//   14     4    CRC-32
//   18     4    compressed size   (0xFFFFFFFF: in the Zip64 extra field)
//   22     4    uncompressed size (0xFFFFFFFF: in the Zip64 extra field)
//   26     2    name length
//   28     2    extra field length
//   30     -    name, then the extra fields (id 2, length 2, data)
// Zip64 extra field (id 0x0001): the uncompressed and then the compressed size, 8 bytes each,
// each present only when its header field is 0xFFFFFFFF.
// Data descriptor, after the data when flag bit 3 is set: optional signature 0x08074b50,
// CRC-32 (4), compressed and uncompressed size (4 each, 8 each in Zip64 entries).

#include <cstdint>
#include <string>

#include "platform/zip/ArchiveBytes.h"

namespace platform::zip {

constexpr std::uint32_t LocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t DescriptorSignature = 0x08074b50;
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::uint16_t Zip64ExtraId = 0x0001;
constexpr std::uint32_t Zip64Marker = 0xFFFFFFFFu;
constexpr std::uint16_t FlagEncrypted = 0x0001;
constexpr std::uint16_t FlagDescriptor = 0x0008;
constexpr std::uint16_t FlagUtf8 = 0x0800;

// One entry found in a damaged archive.
struct TScannedEntry {
    std::uint64_t headerOffset = 0;
    std::uint64_t dataOffset = 0;
    std::string rawName;            // as stored
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    bool sizesKnown = true;         // false: the sizes follow the data in a descriptor
    bool zip64 = false;
    bool fromCentral = false;       // the attributes below come from the central directory
    std::uint8_t opsys = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t endOffset = 0;    // after the data and its descriptor, once verified
};

// The fields that local and central headers share, from the flags field on (flags, method,
// DOS time and date, CRC, compressed size, size: 2, 2, 2, 2, 4, 4, 4 bytes).
constexpr std::size_t SharedFieldsSize = 20;
void ReadSharedFields(const TArchiveBytes& bytes, const unsigned char* fields, TScannedEntry& entry);

// Reads the name and the extra field that follow a header at `at`; false when they are
// not in the file or the name is empty or holds a NUL.
bool ReadNameAndExtra(TArchiveBytes& bytes, std::uint64_t at, std::uint16_t nameLength, std::uint16_t extraLength,
                      TScannedEntry& entry, std::string& extra);

// Parses the local header at `offset`; false when it is not a complete header there.
bool ParseLocalHeader(TArchiveBytes& bytes, std::uint64_t offset, TScannedEntry& entry);

// The offset of the next local header signature at or after `from`; false when none.
bool FindLocalHeaderSignature(TArchiveBytes& bytes, std::uint64_t from, std::uint64_t& at);

// The Zip64 sizes of an extra-field block: each field that is 0xFFFFFFFF is read from the
// Zip64 field in order (size, compressed size, then `offset` when given). False when the
// block is malformed or lacks a needed field.
bool ApplyZip64Extra(const TArchiveBytes& bytes, const std::string& extra, std::uint64_t& size,
                     std::uint64_t& compressedSize, std::uint64_t* offset);

}  // namespace platform::zip

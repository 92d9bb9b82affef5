#pragma once
// The central directory of a possibly damaged archive, for Fix in its normal mode. Every
// field is untrusted and checked before use.
//
// End of central directory record (22 bytes + comment, within the last 65557 bytes):
//   0 signature 0x06054b50; 4 disk; 6 directory's disk; 8 entries on this disk;
//   10 entries; 12 directory size (4); 16 directory offset (4); 20 comment length.
// Zip64 locator (20 bytes, just before it): 0 signature 0x07064b50; 4 disk;
//   8 offset of the Zip64 end record (8); 16 disks.
// Zip64 end record: 0 signature 0x06064b50; 4 record size (8); 24 entries on this disk (8);
//   32 entries (8); 40 directory size (8); 48 directory offset (8).
// Central directory header (46 bytes + name + extra + comment):
//   0 signature 0x02014b50; 4 made by (high byte: system); 8 flags; 10 method; 12 DOS time;
//   14 DOS date; 16 CRC-32; 20 compressed size; 24 size; 28 name length; 30 extra length;
//   32 comment length; 34 disk; 36 internal attributes; 38 external attributes (4);
//   42 local header offset (4). Zip64 extra: size, compressed size, offset as needed.

#include <vector>

#include "platform/zip/LocalHeaderScanner.h"

namespace platform::zip {

constexpr std::uint32_t CentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t EndRecordSignature = 0x06054b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t Zip64EndRecordSignature = 0x06064b50;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t EndRecordSize = 22;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t Zip64EndRecordSize = 56;

// Reads the whole central directory that the end record leads to. The local header offsets
// are shifted by the difference between where the directory really starts (just before the
// end record) and where it says it starts, so data prepended to the archive is allowed for.
// False when there is no end record or the directory does not parse completely.
bool ReadCentralDirectory(TArchiveBytes& bytes, std::vector<TScannedEntry>& entries);

// Whether the structure of the archive holds: its central directory reads completely and
// every entry's local header stands where the directory says, under the same name.
bool StructureHolds(TArchiveBytes& bytes);

}  // namespace platform::zip

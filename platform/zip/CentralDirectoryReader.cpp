#include "platform/zip/CentralDirectoryReader.h"

namespace platform::zip {

namespace {

constexpr std::uint64_t kMaxComment = 0xFFFF;

struct TEndRecord {
    std::uint64_t at = 0;        // where the record (or the Zip64 end record) starts
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
};

// The Zip64 values when a locator stands before the end record at `endAt`.
bool ReadZip64End(TArchiveBytes& bytes, std::uint64_t endAt, TEndRecord& record)
{
    unsigned char locator[Zip64LocatorSize];
    if (endAt < Zip64LocatorSize || !bytes.Read(endAt - Zip64LocatorSize, locator, sizeof locator)) return false;
    if (bytes.U32(locator) != Zip64LocatorSignature) return false;
    // The Zip64 end record stands right before the locator; its recorded offset may be
    // shifted like the rest, so it is looked for there.
    const std::uint64_t locatorAt = endAt - Zip64LocatorSize;
    if (locatorAt < Zip64EndRecordSize) return false;
    unsigned char end[Zip64EndRecordSize];
    const std::uint64_t at = locatorAt - Zip64EndRecordSize;
    if (!bytes.Read(at, end, sizeof end) || bytes.U32(end) != Zip64EndRecordSignature) return false;
    record.at = at;
    record.entries = bytes.U64(end + 32);
    record.directorySize = bytes.U64(end + 40);
    record.directoryOffset = bytes.U64(end + 48);
    return true;
}

bool FindEndRecord(TArchiveBytes& bytes, TEndRecord& record)
{
    const std::uint64_t size = bytes.Size();
    if (size < EndRecordSize) return false;
    const std::uint64_t lowest = size - EndRecordSize > kMaxComment ? size - EndRecordSize - kMaxComment : 0;
    unsigned char end[EndRecordSize];
    for (std::uint64_t at = size - EndRecordSize + 1; at-- > lowest;) {
        if (!bytes.Read(at, end, sizeof end) || bytes.U32(end) != EndRecordSignature) continue;
        if (bytes.U16(end + 20) != size - at - EndRecordSize) continue;  // the comment must reach the end
        record.at = at;
        record.entries = bytes.U16(end + 10);
        record.directorySize = bytes.U32(end + 12);
        record.directoryOffset = bytes.U32(end + 16);
        if (record.entries == 0xFFFF || record.directorySize == Zip64Marker || record.directoryOffset == Zip64Marker)
            return ReadZip64End(bytes, at, record);
        return true;
    }
    return false;
}

}  // namespace

bool ReadCentralDirectory(TArchiveBytes& bytes, std::vector<TScannedEntry>& entries)
{
    entries.clear();
    TEndRecord record;
    if (!FindEndRecord(bytes, record)) return false;
    if (record.directorySize > record.at) return false;
    const std::uint64_t start = record.at - record.directorySize;
    const std::uint64_t end = record.at;
    // The shift: where the directory is against where it says it is (data prepended).
    if (record.directoryOffset > start) return false;
    const std::uint64_t shift = start - record.directoryOffset;
    // Each header takes at least 46 bytes, which bounds the count before anything is reserved.
    if (record.entries > record.directorySize / CentralHeaderSize) return false;
    std::uint64_t at = start;
    for (std::uint64_t n = 0; n < record.entries; ++n) {
        unsigned char header[CentralHeaderSize];
        if (end - at < CentralHeaderSize || !bytes.Read(at, header, sizeof header)) return false;
        if (bytes.U32(header) != CentralHeaderSignature) return false;
        const std::uint16_t nameLength = bytes.U16(header + 28);
        const std::uint16_t extraLength = bytes.U16(header + 30);
        const std::uint16_t commentLength = bytes.U16(header + 32);
        const std::uint64_t length = CentralHeaderSize + std::uint64_t{nameLength} + extraLength + commentLength;
        if (end - at < length) return false;
        TScannedEntry entry;
        entry.fromCentral = true;
        entry.opsys = header[5];
        ReadSharedFields(bytes, header + 8, entry);
        entry.externalAttributes = bytes.U32(header + 38);
        std::uint64_t offset = bytes.U32(header + 42);
        std::string extra;
        if (!ReadNameAndExtra(bytes, at + CentralHeaderSize, nameLength, extraLength, entry, extra)) return false;
        if (!ApplyZip64Extra(bytes, extra, entry.size, entry.compressedSize, &offset)) return false;
        // Every local header lies before the directory: offset + shift < start.
        if (offset >= record.directoryOffset) return false;
        entry.headerOffset = offset + shift;
        entries.push_back(std::move(entry));
        at += length;
    }
    return true;
}

bool StructureHolds(TArchiveBytes& bytes)
{
    std::vector<TScannedEntry> entries;
    if (!ReadCentralDirectory(bytes, entries)) return false;
    for (const TScannedEntry& entry : entries) {
        TScannedEntry local;
        if (!ParseLocalHeader(bytes, entry.headerOffset, local) || local.rawName != entry.rawName) return false;
    }
    return true;
}

}  // namespace platform::zip

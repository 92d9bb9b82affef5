#pragma once
// The data of an entry found by the fix scanner: decoded straight from the damaged file
// (stored or deflated), checked against its size and CRC, and offered to libzip as the
// source of the entry in the fixed archive. Decoding stops at the end of the file and never
// produces more than the entry's recorded size.

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/zip/ArchiveBytes.h"
#include "platform/zip/LocalHeaderScanner.h"

namespace platform::zip {

class TZipProgress;

// Decodes one entry whose sizes are known.
class TEntryDecoder {
public:
    TEntryDecoder(TArchiveBytes& bytes, const TScannedEntry& entry);
    ~TEntryDecoder();
    TEntryDecoder(const TEntryDecoder&) = delete;
    TEntryDecoder& operator=(const TEntryDecoder&) = delete;

    // Up to `capacity` more bytes into `out`; 0 at the end. -1 when the data is damaged
    // (bad compressed data, early end, more data than recorded).
    std::int64_t Next(unsigned char* out, std::size_t capacity);
    std::uint64_t Produced() const { return produced_; }
    std::uint32_t Crc() const { return crc_; }
    // Compressed bytes consumed so far (for deflated data, up to the end of its stream).
    std::uint64_t Consumed() const { return consumed_; }
    bool Finished() const { return finished_; }

private:
    TArchiveBytes& bytes_;
    TScannedEntry entry_;
    z_stream stream_{};
    bool inflating_ = false;
    bool finished_ = false;
    std::uint64_t read_ = 0;      // compressed bytes handed to zlib
    std::uint64_t consumed_ = 0;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    unsigned char input_[64 * 1024];
};

// Decodes the entry to its end and checks it. An entry whose sizes follow in a descriptor
// gets them here: deflated data ends with its stream, stored data where a descriptor with
// a matching CRC and size stands. On success the entry's sizes, CRC and endOffset are set.
// Methods other than stored and deflated, and encrypted entries, never verify.
bool VerifyEntry(TArchiveBytes& bytes, TScannedEntry& entry, TZipProgress& progress);

struct TRecoveryState {
    bool failed = false;
    bool aborted = false;
};

// A libzip source that decodes a verified entry again while the fixed archive is written,
// raising OnFixing with `name` when libzip starts on it.
zip_source_t* CreateRecoveredSource(zip_t* archive, TArchiveBytes& bytes, const TScannedEntry& entry,
                                    const std::string& name, TZipProgress& progress, TRecoveryState& state);

}  // namespace platform::zip

#pragma once
// TRepairRecordReader: the records of an exclusive table read for a repair pass straight
// from the data file, a window of 1 MB at a time, unscrambled, without the record cache.
// The cache's changed records are written first, so that the file holds what the cache
// does; the pass itself changes no record it reads through the reader. A record the window
// cannot hold whole (a short or failed read) is answered as none: the caller fetches it
// through the cache, which reports the failure as it always has.

#include <cstdint>
#include <vector>

namespace vellum {

class TDataFile;

class TRepairRecordReader {
public:
    TRepairRecordReader(TDataFile& data, std::int32_t records);

    // Record n (1..records) as the file holds it, its +1 too (a load would put n there in
    // an active record); null when it cannot be read here. Valid until the next call.
    const std::uint8_t* Image(std::int32_t n);

private:
    TDataFile& data_;
    std::int32_t records_;
    std::size_t recordSize_;
    std::vector<std::uint8_t> window_;
    // Records first_ .. first_ + held_ - 1 are in the window.
    std::int32_t first_ = 0;
    std::int32_t held_ = 0;
};

}  // namespace vellum

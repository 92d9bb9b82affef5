#pragma once
// TRepairRecordReader: the records of an exclusive table read for a repair pass straight
// from the data file, a window of 256 KB at a time, unscrambled, without the record cache.
// The cache's changed records are written first, so that the file holds what the cache
// does (unless the caller needs only bytes no change has touched); the pass itself changes
// no record it reads through the reader. A record the window
// cannot hold whole (a short or failed read) is answered as none: the caller fetches it
// through the cache, which reports the failure as it always has.

#include <cstdint>
#include <vector>

namespace vellum {

class TDataFile;

class TRepairRecordReader {
public:
    TRepairRecordReader(TDataFile& data, std::int32_t records, bool flushFirst = true);

    // Record n (1..records) as a load gives it (an active record holds n at +1); null when
    // it cannot be read here. Valid until the next call; the caller may change it (the file
    // is not written from it).
    std::uint8_t* Image(std::int32_t n)
    {
        if (n < first_ || n >= first_ + held_) return Fill(n);
        const auto i = static_cast<std::size_t>(n - first_);
        stored_ = storedNumbers_[i];
        return window_.data() + i * recordSize_;
    }
    // The number the file stores at +1 of the record Image last answered.
    std::int32_t StoredNumber() const { return stored_; }

private:
    // Reads the window that starts at record n; Image of n as above.
    std::uint8_t* Fill(std::int32_t n);

    TDataFile& data_;
    std::int32_t records_;
    std::size_t recordSize_;
    std::vector<std::uint8_t> window_;
    // Records first_ .. first_ + held_ - 1 are in the window.
    std::int32_t first_ = 0;
    std::int32_t held_ = 0;
    // What the window's records stored at +1.
    std::vector<std::int32_t> storedNumbers_;
    std::int32_t stored_ = 0;
};

}  // namespace vellum

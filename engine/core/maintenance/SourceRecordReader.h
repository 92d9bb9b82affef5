#pragma once
// The records of a rewrite's source read in physical order past its record cache: runs of
// stored images in one bounded buffer of its own. For a table open exclusively whose
// cache holds no change (the file is what the records are).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellum {

class TDataFile;

// Bytes of stored images one read brings in (at least one record).
constexpr std::size_t SourceReadRunBytes = std::size_t{1} << 20;
// Bytes of records not asked for that a read takes in to join the records on either side:
// below that, one read costs less than two.
constexpr std::size_t SourceReadGapBytes = std::size_t{16} << 10;

class TSourceRecordReader {
public:
    // Records 1..count of the file (count at most its physical record count).
    TSourceRecordReader(TDataFile& file, std::uint32_t count);
    TSourceRecordReader(const TSourceRecordReader&) = delete;
    TSourceRecordReader& operator=(const TSourceRecordReader&) = delete;

    // The stored image of record n (1..count; unscrambled, an active record with its own
    // number at +1), valid until the next call. Ascending numbers read each run once.
    // Raises the file's codes; a file shorter than its header says is a read error.
    const std::uint8_t* Record(std::uint32_t n);

    // For a pass in another order (an index's): the images of records numbers[0..count)
    // (each 1..count of the file, repeats allowed) into images, one record size apart in
    // the order given. The file is read in ascending order, in runs that skip the stretches
    // with no record asked for. Raises as Record does.
    void Gather(const std::uint32_t* numbers, std::size_t count, std::uint8_t* images);

private:
    bool Holds(std::uint32_t n) const { return first_ != 0 && n >= first_ && n - first_ < held_; }
    // Records n..n+records-1 (records at most a run) into run_.
    void ReadRun(std::uint32_t n, std::uint32_t records);

    TDataFile& file_;
    std::size_t recordSize_;
    std::uint32_t count_;
    std::uint32_t runRecords_;
    std::vector<std::uint8_t> run_;
    std::uint32_t first_ = 0;  // record of run_'s first image (0: none)
    std::uint32_t held_ = 0;
    std::vector<std::uint64_t> order_;  // Gather's record numbers (high half) with their places
};

}  // namespace vellum

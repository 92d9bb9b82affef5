#pragma once
// The appends of a rewrite (optimize, restructure) into its private copy: a fresh table of
// its own, open exclusively, whose keys are all gathered for the bottom-up builds. The
// records go past the record cache into a bounded run of stored images; a full run is
// written in one piece, then its keys go into the builders, one index at a time.
//
// A run that fails to go out is kept whole, its keys taken back: the next Append or Finish
// writes it again. Used by one thread, between the copy's DeferIndexKeys and its
// BuildDeferredIndexes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellum {

class TDataCursor;

// Bytes of stored images a run holds before it is written (at least one record).
constexpr std::size_t CopyAppendRunBytes = std::size_t{1} << 20;

class TCopyAppender {
public:
    // Whether the copy can take its records this way: no BLOB field, and every index the
    // records have keys in gathered.
    static bool Serves(TDataCursor& copy);
    explicit TCopyAppender(TDataCursor& copy);
    TCopyAppender(const TCopyAppender&) = delete;
    TCopyAppender& operator=(const TCopyAppender&) = delete;

    // The record of a record buffer of the copy (its identifier set) as the next record:
    // no checks, no position. Raises what the write of a full run raises; the record is
    // then not taken.
    void Append(const std::uint8_t* buffer);
    // Writes the run left; the copy's headers are marked changed.
    void Finish();

private:
    void WriteRun();
    // The keys of the run's records into the builders; a failure takes back those added.
    void GatherRunKeys(std::uint32_t first);
    // Takes back the keys of the run's records from the first slotCount slots, of the last
    // of them only those of its first lastSlotRecords records; what it cannot take back
    // (out of memory) stays.
    void TakeBackRunKeys(std::uint32_t first, std::size_t slotCount, std::size_t lastSlotRecords) noexcept;

    TDataCursor& copy_;
    std::size_t recordSize_;
    std::size_t runRecords_;
    std::vector<std::uint8_t> run_;  // stored images of the records not yet written
    std::size_t held_ = 0;           // records in run_
    std::vector<std::uint8_t> slots_;  // gathered slots with keys from the record alone
    bool textKeys_ = false;
    std::int32_t lastIdentifier_ = 0;
};

}  // namespace vellum

#pragma once
// TIndexBuilder: a whole index written bottom-up from the keys of existing records.
//
// The keys are gathered with their record numbers in physical order, sorted in memory
// within a bound (sorted runs go to ".TMP" run files of the private folder beyond it), and
// merged in key order, equal keys in record order. Under a byte order the keys are sorted by
// 8-byte prefixes taken past the bytes they share, the rest only within equal prefixes; other
// orders by their comparison. The leaves are then written left to
// right, each filled as far as its layout allows (an uncompressed leaf to its entry
// capacity, a compressed one to its packed body), then every interior level from the level
// below, until one page is left: the root. The last two pages of an uncompressed level
// share their entries when the last would be under half full, so that every page holds
// what the tree changes keep. Pages come from the index's free chain or the end of its file
// through the cursor, and the root goes into the descriptor: the result is the tree that
// key-by-key inserts of the same keys in the same order would give a reader, a verification
// and later changes, only denser.
//
// The index of the cursor's current slot must be empty when Build runs; the cursor's key
// comparison is the order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "engine/storage/base/ShortString.h"

namespace vellum {

class TIndexCursor;
class TSortRunFile;

// Key bytes (with their record numbers) an index build sorts in memory before it writes a
// run file; also the bound of the merge's read buffers.
constexpr std::size_t IndexBuildMemoryBytes = std::size_t{64} << 20;

class TIndexBuilder {
public:
    // keySize: the stored key size of the index; runDirectory and inMemory: where run files
    // go; memoryBytes: the in-memory bound (at least one key).
    TIndexBuilder(TIndexCursor& cursor, int keySize, std::string_view runDirectory, bool inMemory,
                  std::size_t memoryBytes = IndexBuildMemoryBytes);
    ~TIndexBuilder();
    TIndexBuilder(const TIndexBuilder&) = delete;
    TIndexBuilder& operator=(const TIndexBuilder&) = delete;

    // Room in memory for this many keys (within the bound), taken before the first Add: the
    // buffer then does not grow by copies.
    void Reserve(std::size_t keys);
    // One key of the record; records come in physical order.
    void Add(const std::uint8_t* key, std::int32_t record);
    // The keys of records firstRecord .. firstRecord + n - 1 in that order, stride bytes
    // apart, as an Add of each; a failure leaves those before it added (GetKeyCount).
    void AddRun(const std::uint8_t* keys, std::size_t stride, std::int32_t firstRecord, std::size_t n);
    // A key added before and deleted since: one entry with these key bytes is left out of
    // the tree.
    void Withdraw(const std::uint8_t* key);
    // Undoes one Withdraw of these key bytes.
    void Restore(const std::uint8_t* key);
    // Takes back exactly the entry of this key and record added before (a change that
    // failed after it gathered its keys).
    void TakeBack(const std::uint8_t* key, std::int32_t record);
    // Records whose entries the build leaves out (indexed by record number; null: none).
    // The vector must outlive Build.
    void LeaveOut(const std::vector<bool>* records) { leftOut_ = records; }
    std::uint64_t GetKeyCount() const { return count_; }
    std::size_t GetRunCount() const { return runs_.size(); }
    // The record whose entry Build placed last (0 before the first): where a failed build stopped.
    std::int32_t GetLastRecord() const { return lastRecord_; }
    // The pages the last Build took (a failed build leaves them outside the tree).
    const std::vector<std::int32_t>& GetAllocatedPages() const { return allocated_; }

    // Writes the tree. With unique set, of keys that compare equal only the first in record
    // order goes in; the records of the others are answered in ascending order, for the
    // caller to take back. The gathered keys are used up.
    std::vector<std::int32_t> Build(bool unique);
    // Per record number up to records, the lowest record number whose key compares equal to
    // the record's own (0 for a record without a key here). The gathered keys stay for Build.
    std::vector<std::int32_t> FirstOfEqualKeys(std::int32_t records);

private:
    // A buffered key's place in the sorted order: its number in the buffer and the bytes
    // its sort compares first.
    struct TSortEntry {
        std::uint64_t Prefix;
        std::uint32_t Entry;
    };

    std::size_t EntrySize() const { return static_cast<std::size_t>(keySize_) + 4; }
    // Room for one more entry in the buffer (a spilled run makes it when the bound is met).
    void MakeRoom();
    // The buffer to bytes (not below used_); a block that cannot be had throws std::bad_alloc.
    void GrowBuffer(std::size_t bytes);
    // Whether the buffered keys stand in the index's order as they came; ascending: no two
    // of them equal.
    bool BufferInOrder(bool& ascending) const;
    void SortBuffer();
    void SortByComparison();
    void SortByBytes(TSortEntry* first, TSortEntry* last, std::size_t depth, bool descending);
    // By prefix, equal prefixes in the order they come.
    void SortByPrefix(TSortEntry* first, TSortEntry* last);
    void SpillRun();
    void ReduceRuns();
    // Hands each buffered entry image to sink in the sorted order.
    template <class Sink>
    void WalkSorted(Sink&& sink);

    TIndexCursor& cursor_;
    int keySize_;
    ShortString runDirectory_;
    bool inMemory_;
    std::size_t bufferEntries_;
    // The entries: grown by realloc (a large block is remapped, not copied), the bytes past
    // used_ left unset; bufferSize_ bytes.
    struct TFreeBlock {
        void operator()(std::uint8_t* block) const { std::free(block); }
    };
    std::unique_ptr<std::uint8_t, TFreeBlock> buffer_;
    std::size_t bufferSize_ = 0;
    std::size_t used_ = 0;  // bytes of buffer_ holding entries
    std::vector<TSortEntry> order_;
    // The prefix sort's second array while a buffer is sorted (16 bytes a key beyond the bound).
    std::vector<TSortEntry> scratch_;
    std::uint64_t count_ = 0;
    std::vector<std::unique_ptr<TSortRunFile>> runs_;
    std::multiset<std::vector<std::uint8_t>> withdrawn_;
    std::multiset<std::vector<std::uint8_t>> takenBack_;  // entry images: key, record
    const std::vector<bool>* leftOut_ = nullptr;
    // The buffer's order is sorted and still current; inOrder_: the buffer is that order
    // itself (order_ is not used), ascending_: no two keys of it equal.
    bool sorted_ = false;
    bool inOrder_ = false;
    bool ascending_ = false;
    std::int32_t lastRecord_ = 0;
    std::vector<std::int32_t> allocated_;
};

}  // namespace vellum

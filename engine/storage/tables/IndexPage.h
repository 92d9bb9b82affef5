#pragma once
// TPage: one 4096-byte B+-tree page of an index file in memory, expanded into fixed-size
// entries, with the searches over them; TPageStack pools spare page objects.
//
// Stored page (little-endian):
//    0  uint8   type: 0 root interior, 1 interior, 2 leaf, 3 root leaf, 4 raw data
//    1  uint16  entry count; 0 for a freed page
//    3  int32   previous page on the same level, 0 = none
//    7  int32   next page on the same level (next freed page of the index on a freed page)
//   11  uint16  packed body length of a compressed leaf page; 0 otherwise
//   13  4083-byte body
//
// Body entries (k = key size of the index):
//   interior: key (k), child page (4), record count of the child's subtree (4; left out
//             by indexes without counts)
//   leaf:     key (k), record number (4); compressed leaves store the key shortened by the
//             index's compression mode (see PackEntries).
//
// Expanded entries in memory are k + 10 bytes each: key, pointer (child page or record
// number), record count, lead byte, trail byte.
//
// The tree changes (InsertKey, DeleteKey, Split, the balances and merges) are declared here
// and defined in IndexTree.cpp.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/base/ShortString.h"

namespace vellum {

class TIndexFile;
class TIndexCursor;
class TKeyComparer;
class TRecordsBitmap;

constexpr int IndexPageSize = 4096;
constexpr int IndexPageHeaderSize = 13;
constexpr int IndexPageBodySize = IndexPageSize - IndexPageHeaderSize;  // 4083

enum TPageType : std::uint8_t {
    ptRootInterior = 0,
    ptInterior = 1,
    ptLeaf = 2,
    ptRootLeaf = 3,
    ptRawData = 4,
};

// What a page needs of its file beyond its own bytes: the names its errors carry and the
// scrambling of encrypted tables. Owned by the index file.
struct TPageContext {
    ShortString TableName;
    ShortString DatabaseName;
    bool Encrypted = false;
    std::uint8_t SeedLow = 0;
    std::uint8_t SeedHigh = 0;
};

// The parameters of the index a page belongs to, copied from its descriptor when the page
// is fetched.
struct TPageIndexParams {
    int Slot = 0;
    int KeySize = 0;
    bool Unique = true;
    bool NoCounts = false;
    std::uint8_t Compression = 0;
};

class TPage {
public:
    explicit TPage(TIndexFile* owner = nullptr, const TPageContext* context = nullptr);
    TPage(const TPage&) = delete;
    TPage& operator=(const TPage&) = delete;

    TIndexFile* GetIndexFile() const { return owner_; }
    void SetOwner(TIndexFile* owner, const TPageContext* context);

    // Index parameters; a key size outside 1..MaxStoredKeySize raises 8965.
    void SetIndexParams(const TPageIndexParams& params);
    const TPageIndexParams& GetIndexParams() const { return params_; }
    int GetIndexSlot() const { return params_.Slot; }
    int GetKeySize() const { return params_.KeySize; }
    bool HasCounts() const { return !params_.NoCounts; }
    bool IsCompressed() const { return IsLeaf() && params_.Compression != 0; }

    std::int32_t GetPageNumber() const { return number_; }
    void SetPageNumber(std::int32_t n)
    {
        number_ = n;
        imageStamp_ = 0;
    }

    std::uint8_t GetPageType() const { return type_; }
    bool IsLeaf() const { return type_ == ptLeaf || type_ == ptRootLeaf; }
    bool IsRoot() const { return type_ == ptRootInterior || type_ == ptRootLeaf; }
    int GetKeyCount() const { return count_; }
    std::int32_t GetPrevPage() const { return prev_; }
    std::int32_t GetNextPage() const { return next_; }
    int GetPackedLength() const { return packedLength_; }
    // The entry count of the image last loaded (also when it was loaded as free).
    int GetStoredCount() const { return storedCount_; }

    // Setters mark the page dirty only when the value changes.
    void SetPageType(std::uint8_t type);
    void SetPrevPage(std::int32_t n);
    void SetNextPage(std::int32_t n);

    bool IsFreed() const { return freed_; }
    void SetFreed(bool freed)
    {
        freed_ = freed;
        imageStamp_ = 0;
    }
    bool IsDirty() const { return dirty_; }
    void SetDirty(bool dirty)
    {
        dirty_ = dirty;
        if (dirty) imageStamp_ = 0;
    }

    int GetPinCount() const { return pins_; }
    void Pin() { ++pins_; }
    void Unpin() { if (pins_ > 0) --pins_; }
    void ClearPins() { pins_ = 0; }

    // Storage. LoadFromBuffer takes a 4096-byte image (unscrambled first when the table is
    // encrypted; the caller's buffer is left as it was); as free it takes the header only.
    // SaveToBuffer writes the whole image (scrambled when encrypted). Both clear dirty.
    // A damaged image (type above 4, a count above the capacity, a packed length above
    // 4083, a lead or trail byte that does not fit the key) raises 8965.
    void LoadFromBuffer(const std::uint8_t* image, bool asFree);
    void SaveToBuffer(std::uint8_t* image);
    void UnpackEntries(const std::uint8_t* body);
    // The entries of an uncompressed page's body, count of them; the entries the page held
    // past them are cleared.
    void UnpackPlainEntries(const std::uint8_t* body, int count);
    // Writes the entries into a 4083-byte body; a compressed page that does not fit raises
    // 8965.
    void PackEntries(std::uint8_t* body);
    // Recomputes every lead and trail count and the packed length (compressed leaves; the
    // packed length is 0 otherwise).
    void CalcCompression();
    // The same for the entries a single change touches: after an insert at the 1-based
    // position, or after a delete for the entry that now stands there (removedSize being
    // the stored size of the entry that went, StoredEntrySize before the delete).
    void CompressAfterInsert(int position);
    void CompressAfterDelete(int position, int removedSize);
    // Stored size of entry i in the body.
    int StoredEntrySize(int i) const;

    // Empty page of type leaf with no links; keeps number and index parameters; dirty.
    void Reset();
    // Copies the other page's state (entries, header, parameters, number); not its pins,
    // dirty flag or cache links. Nothing is copied when this page holds the same image.
    void Assign(const TPage& other);
    // The name of the page's current image: pages with the same stamp hold the same state
    // (each change clears it; Assign passes it on; a new one is drawn when asked).
    std::uint64_t ImageStamp() const;
    // Turns the page into a raw data page with a zeroed 4096-byte buffer (only the first
    // 4083 bytes are stored).
    void AllocRawData();
    std::uint8_t* GetData()
    {
        imageStamp_ = 0;
        return raw_.empty() ? nullptr : raw_.data();
    }
    const std::uint8_t* GetData() const { return raw_.empty() ? nullptr : raw_.data(); }

    void SetEntryCapacity(int entries);
    // Grows the buffer and zeroes the entries beyond the new count.
    void SetKeyCount(int count);

    // Entries per page (GetCapacity): interior 4083 div (k + 8), or div (k + 4) without
    // counts; uncompressed leaf 4083 div (k + 4); a compressed leaf has no entry limit
    // (it is full when its packed length exceeds 4083).
    int GetCapacity() const;
    bool IsOverflowing() const;

    // Entries, 1-based.
    const std::uint8_t* GetKey(int i) const { return Entry(i); }
    void SetKey(int i, const std::uint8_t* key);
    std::int32_t GetEntryPointer(int i) const;
    void SetEntryPointer(int i, std::int32_t pointer);
    // 1 in a leaf page.
    std::int32_t GetEntryRecordCount(int i) const;
    // Ignored for leaf pages and indexes without counts.
    void SetEntryRecordCount(int i, std::int32_t count);
    int GetEntryLead(int i) const { return Entry(i)[params_.KeySize + 8]; }
    int GetEntryTrail(int i) const { return Entry(i)[params_.KeySize + 9]; }
    // Leaf: the entry count; interior: the sum of the entry counts.
    std::int64_t GetRecordCount() const;
    // Interior: sum of the counts of entries 1..i-1; leaf: i - 1.
    std::int64_t CountRecordsBefore(int i) const;

    // Copies n entries of the source page, from its 1-based entry first on, to the 0-based
    // position of this page (both pages belong to the same index); RemoveEntries drops n
    // entries from the 1-based entry first on. Both leave the compression to CalcCompression.
    void CopyEntries(const TPage& source, int first, int n, int position);
    void RemoveEntries(int first, int n);
    // Drops the n 1-based entries at the ascending positions in one pass; the compression
    // is left to CalcCompression.
    void RemoveEntriesAt(const int* positions, int n);

    // Appends n entries after the last (a bottom-up build's leaf): each image is the key
    // followed by its pointer in native order, stride bytes from the next; the compression
    // is made current.
    void AppendEntries(const std::uint8_t* images, int n, std::size_t stride);
    // Inserts a zero-pointer entry with the key at the 0-based position, which then
    // advances by one (to the 1-based number of the new entry).
    void InsertEntry(const std::uint8_t* key, int& position);
    // Removes the 1-based entry; the position is clamped to the new count.
    void DeleteEntry(int& position);

    // Searches; each raises 8965 on a page without entries. Positions are 1-based except
    // for FindInsertPosition. recordPosition is the caller's running record position.
    bool FindKey(TKeyComparer& cmp, const std::uint8_t* key, int& position);
    // True when the entry at the position holds the key.
    bool FindInsertPosition(TKeyComparer& cmp, const std::uint8_t* key, int& position);
    void FindDeletePosition(TKeyComparer& cmp, const std::uint8_t* key, int& position);
    bool SeekKey(TKeyComparer& cmp, const std::uint8_t* key, bool nearestFollowing, int& position,
                 std::int64_t& recordPosition);
    bool ScanKey(TKeyComparer& cmp, const std::uint8_t* key, const std::uint8_t* highKey, bool exact,
                 int& position, std::int64_t& recordPosition);
    void SeekFirst(int& position, std::int64_t& recordPosition);
    void SeekLast(int& position, std::int64_t& recordPosition);
    void SeekRangeStart(TKeyComparer& cmp, const std::uint8_t* key, int& position,
                        std::int64_t& recordPosition);
    void SeekRangeEnd(TKeyComparer& cmp, const std::uint8_t* key, int& position,
                      std::int64_t& recordPosition);
    void SeekLowKey(TKeyComparer& cmp, const std::uint8_t* key, int& position,
                    std::int64_t& recordPosition);
    void SeekHighKey(TKeyComparer& cmp, const std::uint8_t* key, int& position,
                     std::int64_t& recordPosition);
    // Leaf: 1 + the entries after (direction > 0) or before entry n whose record numbers
    // step by exactly one, at most limit; 0 for an entry outside the page.
    int CountSequentialRecords(int n, int limit, int direction) const;
    // Adds the record numbers of the leaf entries from the position on; false when it
    // stopped before an entry above the high key, true when it took the rest of the page.
    bool AddRangeToBitmap(TKeyComparer& cmp, const std::uint8_t* highKey, int position,
                          TRecordsBitmap& bitmap);
    // The same into a list of record numbers 1..recordCount.
    bool AddRangeToList(TKeyComparer& cmp, const std::uint8_t* highKey, int position, std::int32_t recordCount,
                        std::vector<std::int32_t>& records);

    // Checks the page's links against the file: previous, next and child page numbers
    // within 0..pageCount (children 1..pageCount); else 8965.
    void CheckLinks(std::int32_t pageCount) const;

    // Tree changes (IndexTree.cpp), on the page of the cursor's current level.
    void InsertKey(TIndexCursor& cursor, const std::uint8_t* key, std::int32_t recordCount,
                   std::int32_t pointer);
    void DeleteKey(TIndexCursor& cursor);
    void UpdateParentKey(TIndexCursor& cursor);
    // Moves the upper half of the entries (only the last with lastOnly) into the new page
    // linked in behind this one.
    void Split(TIndexCursor& cursor, TPage& newPage, bool lastOnly);
    void BalanceWithLeft(TPage& left);
    void BalanceWithRight(TPage& right);
    void MergeIntoLeft(TIndexCursor& cursor, TPage& left);
    void MergeIntoRight(TIndexCursor& cursor, TPage& right);

    [[noreturn]] void RaiseCorrupt() const;

    // Cache links of the index file's MRU chain.
    TPage* newer_ = nullptr;
    TPage* older_ = nullptr;
    // The index file's change whose take-back holds this page's image (0: none known).
    std::uint64_t keptIn_ = 0;

private:
    int EntrySize() const { return params_.KeySize + 10; }
    std::uint8_t* Entry(int i) { return entries_.data() + static_cast<std::size_t>(i - 1) * EntrySize(); }
    const std::uint8_t* Entry(int i) const
    {
        return entries_.data() + static_cast<std::size_t>(i - 1) * EntrySize();
    }
    void CheckNotEmpty() const;
    // Last entry not above the key (equal wins), found flag; 0 when all are above.
    int BinarySearch(TKeyComparer& cmp, const std::uint8_t* key, bool& equal);
    // The same answer, the last entry tried first: keys that arrive ascending go past it.
    int SearchLastFirst(TKeyComparer& cmp, const std::uint8_t* key, bool& equal);
    int CalcPackedLength() const;
    void CompressEntry(int i);

    TIndexFile* owner_;
    const TPageContext* context_;
    TPageIndexParams params_;
    std::int32_t number_ = 0;
    std::uint8_t type_ = ptLeaf;
    int count_ = 0;
    std::int32_t prev_ = 0;
    std::int32_t next_ = 0;
    int packedLength_ = 0;
    int storedCount_ = 0;
    // Leads, trails and packed length match the entries; and whether they did before the
    // last single insert or delete (so that its incremental update may build on them).
    bool compressionCurrent_ = true;
    bool currentBeforeEdit_ = true;
    bool freed_ = false;
    bool dirty_ = false;
    int pins_ = 0;
    mutable std::uint64_t imageStamp_ = 0;
    std::vector<std::uint8_t> entries_;
    std::vector<std::uint8_t> raw_;
};

// Pool of spare page objects (capacity 4).
class TPageStack {
public:
    static constexpr std::size_t Capacity = 4;

    // The most recently pushed page, or a new one.
    std::unique_ptr<TPage> Pop();
    // Keeps the page for reuse, or frees it when the pool is full.
    void Push(std::unique_ptr<TPage> page);
    void Clear() { pages_.clear(); }
    std::size_t Count() const { return pages_.size(); }

private:
    std::vector<std::unique_ptr<TPage>> pages_;
};

}  // namespace vellum

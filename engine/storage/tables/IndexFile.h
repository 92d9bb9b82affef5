#pragma once
// TIndexFile: the ".IDX" file of a table. A 4096-byte header with 33 index descriptors,
// then 4096-byte B+-tree pages numbered from 1 (page n at offset n x 4096), cached per index
// slot. Temporary indexes keep their pages in a private file of the session's private
// directory.
//
// Header (little-endian; scrambled whole with the table-file seed when encrypted):
//      0  int32   change counter
//      4  4 bytes reserved
//      8  uint8   version 5
//      9  int32   next page number = page count + 1
//     13  uint8   number of secondary indexes in use (0..30)
//     14  33 x 120-byte index descriptors, slot s at 14 + 120 x s
//   3974  int32   number of active records of the table
//   3978  uint8   1 = the table uses the internal primary index
//   3979  uint8   header-changed flag of the in-memory image
//   3980  116 bytes reserved

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/files/FileHandler.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/tables/IndexPage.h"
#include "engine/storage/base/ShortString.h"
#include "engine/storage/tables/TableServices.h"

namespace vellum {

constexpr int IndexHeaderSize = 4096;
constexpr std::uint8_t IndexFileVersion = 5;
constexpr std::int32_t MaxIndexPages = 2000000000;
constexpr std::int64_t MaxIndexFileBytes = 4000000000LL;
// Cache bytes per cached page when the session's index cache is sized.
constexpr std::uint32_t IndexCacheBytesPerPage = 8192;

// Where the 33 index descriptors start in the index header.
constexpr int IndexHeaderDescriptorsOffset = 14;

struct TIndexHeader {
    std::int32_t ChangeCount = 0;
    std::uint8_t Version = 0;
    std::int32_t NextPage = 0;
    std::uint8_t SecondaryCount = 0;
    std::array<TIndexDescriptor, IndexSlotCount> Descriptors{};
    std::int32_t RecordCount = 0;
    bool InternalPrimaryIndex = false;
    bool Changed = false;

    void EncodeTo(std::uint8_t* out) const;  // 4096 bytes
    static TIndexHeader DecodeFrom(const std::uint8_t* in);
};

class TIndexFile : public TFileHandler {
public:
    explicit TIndexFile(TTableServices* table);
    ~TIndexFile() override;

    TTableServices* GetTable() const { return table_; }

    // ---- header ----
    // Seek 0, read 4096 bytes, unscramble, clear the changed flag.
    void ReadHeader();
    // Re-reads the header; a different change counter replaces the image (this process's
    // temporary descriptors are kept) and answers true.
    bool HeaderChanged();
    // When forced or changed: change counter + 1 and write the header with the persistent
    // descriptors only; a header counted by DeferHeaderWrite is written as counted. True
    // when written.
    bool WriteHeader(bool force);
    // A changed header is counted as its write would count it, the write itself left to the
    // next WriteHeader: for files nobody reads before then.
    void DeferHeaderWrite();
    void MarkHeaderChanged();
    bool IsHeaderChanged() const { return header_.Changed || headerUnwritten_; }
    const TIndexHeader& Header() const { return header_; }
    // The 4096-byte image as it would be stored (persistent descriptors only, unscrambled).
    void GetHeader(std::uint8_t* image) const;
    std::int32_t GetChangeCount() const { return header_.ChangeCount; }
    std::int32_t GetRecordCount() const { return header_.RecordCount; }
    void SetRecordCount(std::int32_t count);
    void IncRecordCount();
    void DecRecordCount();
    int GetSecondaryIndexCount() const { return header_.SecondaryCount; }
    void SetSecondaryIndexCount(int count);
    bool GetInternalPrimaryIndex() const { return header_.InternalPrimaryIndex; }
    // Setting it clears slot 0.
    void SetInternalPrimaryIndex(bool value);
    std::int32_t GetRootPageNumber(int slot) const;
    void SetRootPageNumber(int slot, std::int32_t page);
    std::int32_t GetDataRootPageNumber(int slot) const;
    void SetDataRootPageNumber(int slot, std::int32_t page);
    // The free head, or the next page number when the chain is empty.
    std::int32_t GetFreePageNumber(int slot) const;
    void SetFreePageNumber(int slot, std::int32_t page);
    // The next page of the slot's file (the private file for a temporary index).
    std::int32_t GetNextPageNumber(int slot) const;
    void SetNextPageNumber(int slot, std::int32_t page);
    // Pages of the ".IDX" (next page number - 1).
    std::int32_t GetPageCount() const;
    // 0 always; else 1..page count.
    bool IsValidPageNumber(std::int32_t page) const;
    const TIndexDescriptor& GetIndexDescriptor(int slot) const;
    void SetIndexDescriptor(int slot, const TIndexDescriptor& descriptor);
    void SetIndexNameAndFields(int slot, const ShortString& name, int fieldCount,
                               const std::uint16_t* fieldNumbers);
    // The slot's field numbers (16 entries); answers the field count.
    int GetIndexFieldNumbers(int slot, std::uint16_t* fieldNumbers) const;
    void ClearIndexDescriptor(int slot);
    // Slots 0..count, trimmed, case-insensitive.
    bool IndexNameExists(const ShortString& name) const;

    // ---- index definitions ----
    void DefinePrimaryIndex(const TIndexDescriptor& definition);
    void AddSecondaryIndex(const TIndexDescriptor& definition);
    void DeleteIndex(int slot, bool removeDescriptor);
    void DropTemporaryIndexes();

    // ---- pages (the slot is the cursor's current index) ----
    // The pinned page n; false when the table changed (the caller restarts).
    bool GetPage(TCursorServices& cursor, std::int32_t pageNumber, TPage*& page, bool asFree = false);
    // The slot's most recently fetched cached page, none while a change keeps the pages it
    // reaches: a copy with its image stamp is that page as a fetch would find it now.
    const TPage* NewestCachedPage(int slot) const;
    void UnpinPage(TPage* page);
    // A pinned, reset page from the slot's free chain or the end of its file.
    TPage* AllocPage(TCursorServices& cursor);
    void FreePage(TCursorServices& cursor, TPage* page);
    // The slot's root page, pinned, or none (restart set when the table changed).
    TPage* GetRootPage(TCursorServices& cursor, bool& restart);
    // The slot's first raw data page, pinned, or none; refetched while the table changes.
    TPage* GetDataRootPage(TCursorServices& cursor);
    // Writes the dirty unpinned pages of the temporary or the persistent indexes in runs
    // of consecutive page numbers; true when anything was written.
    bool FlushPages(bool temporary);
    void DropCachedPages(bool temporary);
    void TrimPageCaches();
    // A larger cache for the slot while a maintenance operation builds it (TrimPageCaches
    // brings it back to the session's size).
    void WidenPageCache(int slot, std::size_t pages);
    std::unique_ptr<TPage> PopPageObject();
    void PushPageObject(std::unique_ptr<TPage> page);
    std::size_t GetCachedPageCount(int slot) const;
    std::size_t GetPageCacheCapacity(int slot) const;
    // A fetch into the slot's cache would evict a clean page other than pageNumber, or none.
    bool CanTakePageBeside(int slot, std::int32_t pageNumber) const;
    // The take-back of one change of the indexes. From BeginChange the header and the first
    // image of every page the change reaches are kept; TakeBackChange puts them back into
    // the caches, dirty, so that the next flush writes the pages as they were whatever part
    // of the change reached the file (pages the change added become free pages of their
    // index); EndChange forgets them. A change that begins inside another belongs to it.
    void BeginChange();
    void EndChange();
    void TakeBackChange();
    // While set (outside a change), changes keep nothing and TakeBackChange puts nothing
    // back: the caller takes the whole run of changes back as one, by dropping the files or
    // by the rollback of the transaction whose caches hold them. Close clears it.
    void SetTakenBackAsOne(bool value) { takenBackAsOne_ = value; }
    bool TakenBackAsOne() const { return takenBackAsOne_; }

    // ---- life cycle ----
    void CreateFile() override;
    void Open() override;
    // The open of a verification or repair: also takes a version other than 5, and a
    // secondary count beyond the slots, held at the last slot, which RepairHeader reports
    // and clamps.
    void OpenForRepair();
    // The last open found the file shorter than its header (a crash left it so): the table
    // takes it as missing.
    bool HeaderShort() const { return headerShort_; }
    void Close() override;
    // A table that keeps its caches past its close: the open ends, the header and the
    // cached pages of the stored indexes stay. ReopenKeepingCache opens the file again and answers whether its
    // change counter is still the kept one; when not, the caller drops the cache by Close.
    // The descriptor stays for that open while the file keeps the stamp (CloseKeepingDescriptor).
    // Kept unwritten with the stamp its open found (opened), a header without a change of its
    // own is the stored one while the file shows that stamp: the reopen reads no counter and
    // the caller's check of the stamp proves it.
    void CloseKeepingCache(const platform::win::FileStamp& stamp, bool opened);
    bool ReopenKeepingCache();
    void CheckHeader();
    void Empty();
    // The header check of a verification (verifyOnly) or repair, against the fields of the
    // table's data file: every finding is logged through the cursor; repair also mends the
    // image (written when the table closes) and deletes the indexes it cannot mend, without
    // reading their pages. True when nothing was found.
    bool RepairHeader(TCursorServices& cursor, bool verifyOnly);
    // Remote tables: the 4096-byte header item; the active record count item.
    void ReadRemoteHeader();
    void ReadRemoteRecordCount();
    void ReadRemoteRecordCountFromCursor();

    // ---- locks ----
    // One random read slot byte, retried with a new slot; false when all tries failed.
    bool LockRead(std::int32_t& slot);
    bool UnlockRead(std::int32_t slot);
    bool LockWrite();
    bool UnlockWrite();

private:
    void OpenFile(bool forRepair);

    struct TPageCache {
        std::unordered_map<std::int32_t, std::unique_ptr<TPage>> Pages;  // by page number
        std::size_t Capacity = 0;
        TPage* Newest = nullptr;
        TPage* Oldest = nullptr;
    };

    [[noreturn]] void RaiseError(EngineCode code) const;
    [[noreturn]] void RaiseIndexError(EngineCode code, const ShortString& index) const;
    void CheckSlot(int slot) const;
    bool IsTemporarySlot(int slot) const;
    TPageIndexParams ParamsForSlot(int slot) const;
    void RefreshContext();
    std::size_t CacheLimit() const;
    TIndexHeader StoredHeader() const;
    // The 4096-byte image of StoredHeader, unscrambled.
    void EncodeStoredHeader(std::uint8_t* image) const;
    void KeepTemporaryDescriptors(TIndexHeader& fresh, const TIndexHeader& old);
    void RelabelSlot(int slot);
    void RotateSlots(int first, int last, bool down);
    void CheckKeyFields(const TIndexDescriptor& definition, const ShortString& indexName) const;
    bool ValidNameStart(const ShortString& name) const;

    TPage* FindCached(TPageCache& cache, std::int32_t pageNumber);
    std::unique_ptr<TPage> TakePageObject(int slot);
    TPage* InsertCached(int slot, std::unique_ptr<TPage> page);
    std::unique_ptr<TPage> RemoveCached(int slot, TPage* page);
    void MruMoveToNewest(TPageCache& cache, TPage* page);
    void MruUnlink(TPageCache& cache, TPage* page);
    bool ShortReadAccepted(bool temporary) const;
    void ReadPageImage(bool temporary, std::int32_t pageNumber, std::uint8_t* image);
    void WriteRun(bool temporary, const std::vector<TPage*>& run, std::size_t first, std::size_t count);
    void EnsurePrivateFile();
    void DropPrivateFile();
    // Whether the change under way keeps what it reaches.
    bool KeepingChange() const { return changeDepth_ > 0 && !takenBackAsOne_; }
    void KeepForTakeBack(TPage& page, bool temporary);
    // The kept images go to the spares; the take-back is empty.
    void SpareKeptImages();
    TPage* CachedForTakeBack(int slot, std::int32_t pageNumber);

    TTableServices* table_;
    TIndexHeader header_;
    // Counted by DeferHeaderWrite, not yet written.
    bool headerUnwritten_ = false;
    // The kept header is the stored one (CloseKeepingCache).
    bool keptHeaderStored_ = false;
    std::array<std::uint8_t, IndexHeaderSize> rawHeader_{};
    TPageContext context_;
    std::array<TPageCache, IndexSlotCount> caches_;
    TPageStack pool_;
    std::vector<std::uint8_t> readBuffer_;
    std::vector<std::uint8_t> writeBuffer_;
    std::unique_ptr<TFileHandler> privateFile_;
    std::int32_t privateNextPage_ = 1;
    bool headerShort_ = false;
    // The take-back of a change: pages by number (negative for the private file).
    int changeDepth_ = 0;
    bool takenBackAsOne_ = false;
    std::uint64_t changeSerial_ = 0;  // of the change under way, stamped on the pages it kept
    TIndexHeader keptHeader_;
    std::int32_t keptPrivateNextPage_ = 1;
    // In the order kept; a page dropped from its cache and read again during the change is
    // kept again, and its first image is the one taken back.
    std::vector<std::pair<std::int32_t, std::unique_ptr<TPage>>> keptPages_;
    // Images of ended changes, reused by the next ones (their buffers stay allocated).
    std::vector<std::unique_ptr<TPage>> spareImages_;
    std::vector<std::pair<std::int32_t, int>> addedPages_;  // number, slot
};

}  // namespace vellum

#pragma once
// The ".BLB" file of a table: a 512-byte header, then BLOB values as chains of fixed-size
// blocks numbered from 1, kept in a block cache, with a chain of free blocks.
//
// Header (512 bytes, little-endian; the whole image scrambled when the table is encrypted):
//   0  int32  change counter
//   4  int32  reserved, zero
//   8  uint8  version 5
//   9  int32  first free block, 0 = none
//  13  int32  next block number = block count + 1
//  17  uint8  header-changed flag of the in-memory image
//  18  ...    reserved, zero

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/storage/tables/Block.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/files/FileHandler.h"
#include "engine/storage/tables/TableServices.h"

namespace vellum {

constexpr std::size_t BlobHeaderSize = 512;
constexpr std::uint8_t BlobFileVersion = 5;
constexpr std::uint32_t DefaultBlobBlockSize = 512;
// The smallest block size a table may be defined with.
constexpr std::uint32_t MinDefinedBlobBlockSize = 64;
// Only the low 16 bits of the data header's block size are used.
constexpr std::uint32_t MaxBlobBlockSize = 0xFFFF;
constexpr std::int32_t MaxBlobBlocks = 2000000000;
constexpr std::int64_t MaxBlobFileSize = 4000000000LL;

// The header image as flat values.
struct TBlobHeader {
    std::int32_t ChangeCount = 0;
    std::uint8_t Version = BlobFileVersion;
    std::int32_t FirstFreeBlock = 0;
    std::int32_t NextBlock = 1;
    std::uint8_t HeaderChanged = 0;

    void Decode(const std::uint8_t* image);
    void Encode(std::uint8_t* image) const;
};

class TBlobFile : public TFileHandler {
public:
    explicit TBlobFile(TTableServices* table);
    ~TBlobFile() override;

    // Block size from the data header (0 means 512); set before Open or CreateFile.
    void SetBlockSize(std::uint32_t blockSize);
    std::size_t GetBlockSize() const { return blockSize_; }

    // Header.
    void ReadHeader();
    // Re-reads the header; true (and the image replaced) when its change counter differs.
    bool HeaderChanged();
    // Writes the header when forced or changed; true when written.
    bool WriteHeader(bool force);
    void MarkHeaderChanged();
    const TBlobHeader& GetHeader() const { return header_; }
    std::int32_t GetChangeCount() const { return header_.ChangeCount; }
    // The free head, or the next block number when no block is free.
    std::int32_t GetFreeBlockNumber() const;
    void SetFreeBlockNumber(std::int32_t n);
    // Negative for a damaged header whose next block number is below 1.
    std::int32_t GetBlockCount() const { return header_.NextBlock > 0 ? header_.NextBlock - 1 : -1; }
    std::size_t GetBlockDataSize() const { return blockSize_ - BlobBlockHeaderSize; }
    // Blocks needed for n value bytes (0 for none).
    std::int32_t BlocksNeeded(std::int64_t bytes) const;

    // Blocks. GetBlock answers a pinned block; false means the caches were dropped and
    // the caller restarts its operation. wish is the number of blocks the caller's value
    // still needs (bounds the read-ahead).
    bool GetBlock(TCursorServices* cursor, std::int32_t n, std::int32_t wish, bool readAhead,
                  TBlock*& block);
    void UnpinBlock(TBlock* block);
    // A pinned, reset block: the free head or a new one at the end. None when the caches
    // were dropped (the caller restarts; blocks it had pinned are gone).
    TBlock* AllocBlock(TCursorServices* cursor);
    // Puts the block at the head of the free chain (it keeps its data).
    void FreeBlock(TBlock* block);
    // Frees the chain that starts at firstBlock and sets firstBlock to 0; false = restart.
    bool FreeBlob(TCursorServices* cursor, std::int32_t& firstBlock, bool reassignOwners,
                  std::int32_t recordNumber, std::int32_t blobId);
    // Frees the chain from the given pinned block (which this call unpins); false = restart.
    // A restart drops every cached block: pointers to blocks pinned before are void then.
    bool FreeBlockChain(TCursorServices* cursor, TBlock* block, bool reassignOwners, std::int32_t blobId,
                        std::int32_t readAhead);
    // The take-back of one change of the file. From BeginChange the header and the first
    // image of every block the change reaches are kept; TakeBackChange puts them back into
    // the cache, dirty, so that the next flush writes the blocks as they were whatever part
    // of the change reached the file (blocks the change added become free blocks);
    // EndChange forgets them. A change that begins inside another belongs to it.
    void BeginChange();
    void EndChange();
    void TakeBackChange();
    // Writes dirty unpinned blocks in runs of consecutive numbers; true when any was written.
    bool FlushBlocks();
    void DropCachedBlocks();
    void TrimBlockCache();
    std::size_t GetCachedBlockCount() const { return cache_.size(); }
    std::size_t GetCacheCapacity() const { return capacity_; }
    std::int32_t GetReadAheadCount() const { return readAheadCount_; }

    // Set by RepairHeader when the file shows a block size other than the table's: the
    // chain checks are skipped and nothing is cut on the table's block size.
    bool BlockSizeInDoubt() const { return blockSizeInDoubt_; }

    // Life cycle.
    void CreateFile() override;
    void Open() override;
    // The open of a verification or repair: also takes a version other than 5 and a next
    // block number below 1, which RepairHeader reports and mends, and a file shorter than
    // its header, held with an empty header (written by a repair).
    void OpenForRepair();
    void Close() override;
    // A table that keeps its caches past its close: the open ends, the header and the
    // cached blocks stay. ReopenKeepingCache opens the file again and answers whether its
    // change counter is still the kept one; when not, the caller drops the cache by Close.
    // The descriptor stays for that open while the file keeps the stamp (CloseKeepingDescriptor).
    // Kept unwritten with the stamp its open found (opened), a header without a change of its
    // own is the stored one while the file shows that stamp: the reopen reads no counter and
    // the caller's check of the stamp proves it.
    void CloseKeepingCache(const platform::win::FileStamp& stamp, bool opened);
    bool ReopenKeepingCache();
    void CheckHeader();
    void Empty();
    // The header check of a verification (verifyOnly) or repair: every finding is logged
    // through the cursor; repair also mends the image (written when the table closes) and
    // cuts a partial block off the file. True when nothing was found.
    bool RepairHeader(TCursorServices& cursor, bool verifyOnly);
    // The check of the block chain of one BLOB value of physical record recordNumber: the
    // value's BLOB identifier and its first block (0 = no value). Every finding is logged
    // through the cursor; repair cuts the chain at the first damaged link, corrects the
    // total size and previous links, and sets firstBlock to 0 when the value is lost (the
    // caller then makes the field NULL); corrected blocks reach the file when the cache is
    // flushed. With reassignOwners a block owned by another identifier takes blobId instead
    // of being a finding. True when nothing was found (also without BLOB fields, an open
    // file or a usable block size). Raises only the errors of the file layer.
    bool RepairRecordBlobs(TCursorServices& cursor, bool verifyOnly, bool reassignOwners, std::uint32_t recordNumber,
                           std::int32_t blobId, std::int32_t& firstBlock);
    // One 512-byte header item of a remote reply.
    void ReadRemoteHeader();

    // Read slot s (1..65535): one byte at 0xFFFFFFFF - s; write range: 65536 bytes at
    // 0xFFFEFFFF. Each tries up to 32767 times with 3 ms pauses.
    bool LockRead(std::int32_t& slot);
    bool UnlockRead(std::int32_t slot);
    bool LockWrite();
    bool UnlockWrite();

    bool IsEncrypted() const;
    [[noreturn]] void RaiseError(EngineCode code) const;

private:
    // By block number: a transaction's many blocks are found, added and taken out in
    // logarithmic time, and flushed in number order.
    using BlockList = std::map<std::int32_t, std::unique_ptr<TBlock>>;

    void CheckBlockSize() const;
    void OpenFile(bool forRepair);
    void LoadHeaderImage(const std::uint8_t* image);
    std::int64_t BlockOffset(std::int32_t n) const;
    // The cached block of number n, or none.
    TBlock* FindCached(std::int32_t n) const;
    TBlock* ProbeCache(std::int32_t n);
    void ReadBlocks(std::int32_t n, std::int32_t count);
    // Takes a block object for number n and adds it to the cache.
    TBlock* TakeBlockObject(std::int32_t n);
    BlockList::node_type ReleaseFromList(TBlock* block);
    void MoveToNewest(TBlock* block);
    void LinkNewest(TBlock* block);
    void Unlink(TBlock* block);
    // The oldest block outside the held run at the oldest end (the dirty blocks a victim
    // search passed, skipped by later searches until the next write-back), or none.
    TBlock* OldestUnheld() const { return heldEnd_ != nullptr ? heldEnd_->Newer : oldest_; }
    std::size_t CacheLimit() const;
    void SetCacheSizes();

    void KeepForTakeBack(const TBlock& block);

    TTableServices* table_;
    TBlobHeader header_;
    // The kept header is the stored one (CloseKeepingCache).
    bool keptHeaderStored_ = false;
    int changeDepth_ = 0;
    TBlobHeader keptHeader_;
    std::unordered_map<std::int32_t, std::unique_ptr<TBlock>> keptBlocks_;
    std::size_t blockSize_ = DefaultBlobBlockSize;
    bool blockSizeInDoubt_ = false;
    // The file was shorter than its header when opened for a repair.
    bool headerShort_ = false;
    std::vector<std::uint8_t> readBuffer_;
    std::vector<std::uint8_t> writeBuffer_;
    BlockList cache_;
    TBlock* newest_ = nullptr;
    TBlock* oldest_ = nullptr;
    TBlock* heldEnd_ = nullptr;  // the newest block of the held run (none: no run)
    TBlockStack pool_;
    std::size_t capacity_ = 0;
    std::int32_t readAheadCount_ = 1;
    // Blocks being loaded by ReadBlocks: a flush skips them.
    std::int32_t loadingFirst_ = 0;
    std::int32_t loadingCount_ = 0;
};

}  // namespace vellum

/*
 * Keeps a BLOB file as a header and numbered blocks, served from a cache. GetBlock finds a block
 * there, reads it or appends it, and hands it out pinned; false means that the cursor detected
 * changes and the caller must start over. AllocBlock and FreeBlock work on a free chain that
 * starts in the header. Changes stay in memory until FlushBlocks writes the blocks and WriteHeader
 * the header; between BeginChange and EndChange, TakeBackChange can undo them. The cache is a map
 * by number plus a list from oldest to newest.
 */
#include "engine/storage/tables/BlobFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include "engine/storage/tables/DataFile.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/ReaderWriterLocks.h"
#include "engine/storage/base/Scrambler.h"

namespace vellum {

namespace {

constexpr std::uint32_t MinBlobBlockSize = BlobBlockHeaderSize + 1;
constexpr std::size_t BufferStep = 4096;
constexpr std::size_t CacheGrowth = 32;
constexpr std::size_t MruProbe = 4;
constexpr std::size_t ReadAheadBytes = 16384;
// The longest run one write takes: a commit's many changed blocks go out through a small
// buffer that stays warm instead of one image of them all.
constexpr std::size_t MaxRunWriteBytes = 256u * 1024u;

// Counts in unsigned arithmetic, so that 2147483647 wraps to -2147483648 instead of overflowing a
// signed number.
std::int32_t Increment(std::int32_t n)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(n) + 1u);
}

void GrowBuffer(std::vector<std::uint8_t>& buffer, std::size_t size)
{
    if (buffer.size() < size) buffer.resize((size + BufferStep - 1) / BufferStep * BufferStep);
}

}  // namespace

void TBlobHeader::Decode(const std::uint8_t* image)
{
    ChangeCount = GetI32(image + 0);
    Version = image[8];
    FirstFreeBlock = GetI32(image + 9);
    NextBlock = GetI32(image + 13);
    HeaderChanged = image[17];
}

void TBlobHeader::Encode(std::uint8_t* image) const
{
    std::memset(image, 0, BlobHeaderSize);
    PutI32(image + 0, ChangeCount);
    image[8] = Version;
    PutI32(image + 9, FirstFreeBlock);
    PutI32(image + 13, NextBlock);
    image[17] = HeaderChanged;
}

TBlobFile::TBlobFile(TTableServices* table) : table_(table)
{
}

TBlobFile::~TBlobFile()
{
    // The cached blocks go with the cache; the base class closes the file.
    DropCachedBlocks();
    pool_.Clear();
}

void TBlobFile::SetBlockSize(std::uint32_t blockSize)
{
    // Only 16 bits count: 65536 becomes 0 and so the default size, 70000 becomes 4464.
    blockSize &= 0xFFFFu;
    blockSize_ = blockSize == 0 ? DefaultBlobBlockSize : blockSize;
}

bool TBlobFile::IsEncrypted() const
{
    return table_ != nullptr && table_->IsEncrypted();
}

void TBlobFile::RaiseError(EngineCode code) const
{
    if (table_ == nullptr) RaiseTableError(code, "", FileName().View());
    RaiseTableError(code, table_->GetDatabaseName().View(), table_->GetTableName().View());
}

void TBlobFile::CheckBlockSize() const
{
    if (blockSize_ < MinBlobBlockSize) RaiseError(VELLUM_HEADERCORRUPT);
}

// ---- header ----

void TBlobFile::LoadHeaderImage(const std::uint8_t* image)
{
    std::uint8_t plain[BlobHeaderSize];
    std::memcpy(plain, image, BlobHeaderSize);
    if (IsEncrypted()) UnscrambleBuffer(plain, BlobHeaderSize, TableFileSeed.Low, TableFileSeed.High);
    header_.Decode(plain);
}

void TBlobFile::ReadHeader()
{
    std::uint8_t image[BlobHeaderSize];
    ReadAt(0, image, BlobHeaderSize);
    LoadHeaderImage(image);
    // WriteHeader encodes the flag before it clears it, so the stored byte can be 1; left in place
    // it would look like a change of ours still to be written.
    header_.HeaderChanged = 0;
}

bool TBlobFile::HeaderChanged()
{
    std::uint8_t image[BlobHeaderSize];
    ReadAt(0, image, BlobHeaderSize);
    // LoadHeaderImage decodes into header_, which may hold changes not yet written. With an equal
    // count they are put back; with another count the header from disk replaces them.
    TBlobHeader saved = header_;
    LoadHeaderImage(image);
    if (header_.ChangeCount == saved.ChangeCount) {
        header_ = saved;
        return false;
    }
    header_.HeaderChanged = 0;
    return true;
}

// The count goes up with each write, which is what HeaderChanged compares. The flag is cleared
// after WriteAt, so a write that raises leaves the header due for the next call.
bool TBlobFile::WriteHeader(bool force)
{
    if (!force && header_.HeaderChanged == 0) return false;
    header_.ChangeCount = Increment(header_.ChangeCount);
    std::uint8_t image[BlobHeaderSize];
    header_.Encode(image);
    if (IsEncrypted()) ScrambleBuffer(image, BlobHeaderSize, TableFileSeed.Low, TableFileSeed.High);
    WriteAt(0, image, BlobHeaderSize);
    if (table_) table_->SetModified();
    header_.HeaderChanged = 0;
    return true;
}

void TBlobFile::MarkHeaderChanged()
{
    header_.ChangeCount = Increment(header_.ChangeCount);
    header_.HeaderChanged = 1;
    if (table_) table_->SetModified();
}

std::int32_t TBlobFile::GetFreeBlockNumber() const
{
    return header_.FirstFreeBlock != 0 ? header_.FirstFreeBlock : header_.NextBlock;
}

void TBlobFile::SetFreeBlockNumber(std::int32_t n)
{
    if (header_.FirstFreeBlock != n) {
        header_.FirstFreeBlock = n;
        header_.HeaderChanged = 1;
    }
}

std::int32_t TBlobFile::BlocksNeeded(std::int64_t bytes) const
{
    if (bytes <= 0) return 0;
    const auto ds = static_cast<std::int64_t>(GetBlockDataSize());
    // With 500 data bytes per block, 500 bytes need 1 block and 501 need 2; a count past 32 bits
    // is cut to the largest value.
    std::int64_t n = (bytes + ds - 1) / ds;
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t TBlobFile::BlockOffset(std::int32_t n) const
{
    // Numbers start at 1: with blocks of 512 bytes, block 3 lies 1024 bytes behind the header. The
    // factors are widened first, as the product can pass 32 bits.
    return static_cast<std::int64_t>(BlobHeaderSize) + (static_cast<std::int64_t>(n) - 1) * static_cast<std::int64_t>(blockSize_);
}

// ---- cache ----

TBlock* TBlobFile::FindCached(std::int32_t n) const
{
    const auto it = cache_.find(n);
    return it != cache_.end() ? it->second.get() : nullptr;
}

void TBlobFile::Unlink(TBlock* block)
{
    if (heldEnd_ == block) heldEnd_ = block->Older;
    if (block->Older) block->Older->Newer = block->Newer;
    else if (oldest_ == block) oldest_ = block->Newer;
    if (block->Newer) block->Newer->Older = block->Older;
    else if (newest_ == block) newest_ = block->Older;
    block->Older = nullptr;
    block->Newer = nullptr;
}

void TBlobFile::LinkNewest(TBlock* block)
{
    block->Older = newest_;
    block->Newer = nullptr;
    if (newest_) newest_->Newer = block;
    newest_ = block;
    if (!oldest_) oldest_ = block;
}

void TBlobFile::MoveToNewest(TBlock* block)
{
    if (newest_ == block) return;
    Unlink(block);
    LinkNewest(block);
}

// Looks at the four newest blocks before it searches the map. A hit moves to the newest end, where
// eviction looks last.
TBlock* TBlobFile::ProbeCache(std::int32_t n)
{
    std::size_t probed = 0;
    for (TBlock* b = newest_; b != nullptr && probed < MruProbe; b = b->Older, ++probed) {
        if (b->GetBlockNumber() == n) {
            MoveToNewest(b);
            return b;
        }
    }
    TBlock* b = FindCached(n);
    if (b == nullptr) return nullptr;
    MoveToNewest(b);
    return b;
}

TBlobFile::BlockList::node_type TBlobFile::ReleaseFromList(TBlock* block)
{
    const auto it = cache_.find(block->GetBlockNumber());
    if (it == cache_.end() || it->second.get() != block) RaiseError(VELLUM_MEMOCORRUPT);
    Unlink(block);
    return cache_.extract(it);
}

// Gives block n an object in the cache: from the pool while there is room, else from the oldest
// clean, unpinned block. When none is left it flushes and looks again, but not under the
// transaction lock; then, or when the flush frees nothing, the cache grows. The contents are for
// the caller to set.
TBlock* TBlobFile::TakeBlockObject(std::int32_t n)
{
    // A dirty block the search passes is held until the next write-back, a pinned one goes
    // to the newest end: the takes of a long transaction walk its changed blocks once.
    auto evictable = [this]() -> TBlock* {
        TBlock* b = OldestUnheld();
        for (std::size_t left = cache_.size(); b != nullptr && left > 0; --left) {
            if (!b->IsDirty() && b->GetPinCount() == 0) return b;
            TBlock* next = b->Newer;
            // b is the oldest block outside the held run: holding it only moves the run's end.
            if (b->IsDirty()) heldEnd_ = b;
            else MoveToNewest(b);
            b = next;
        }
        return nullptr;
    };

    std::unique_ptr<TBlock> object;
    // An evicted block's entry is used again for the new number.
    BlockList::node_type entry;
    if (cache_.size() < capacity_) {
        object = pool_.Pop(this, blockSize_);
    } else {
        TBlock* victim = evictable();
        if (!victim && !(table_ && table_->HoldsTransactionLock())) {
            FlushBlocks();
            victim = evictable();
        }
        if (victim) {
            entry = ReleaseFromList(victim);
            object = std::move(entry.mapped());
            object->Reset();
        } else {
            // Growing by an eighth spares a long transaction a search of its full cache on
            // most takes.
            capacity_ += std::max(CacheGrowth, cache_.size() / 8);
            object = pool_.Pop(this, blockSize_);
        }
    }
    object->SetBlockNumber(n);
    object->SetDirty(false);
    object->ClearPins();

    if (FindCached(n) != nullptr) RaiseError(VELLUM_MEMOCORRUPT);
    TBlock* block = object.get();
    if (entry) {
        entry.key() = n;
        entry.mapped() = std::move(object);
        cache_.insert(std::move(entry));
    } else {
        cache_.emplace(n, std::move(object));
    }
    LinkNewest(block);
    return block;
}

// Reads count blocks from n on in one go and puts them into the cache. While the range is set, a
// flush started by TakeBlockObject leaves those blocks alone; the destructor clears it on a raise
// as well.
void TBlobFile::ReadBlocks(std::int32_t n, std::int32_t count)
{
    const std::size_t bytes = static_cast<std::size_t>(count) * blockSize_;
    GrowBuffer(readBuffer_, bytes);

    struct LoadingRange {
        TBlobFile& file;
        LoadingRange(TBlobFile& f, std::int32_t first, std::int32_t c) : file(f)
        {
            file.loadingFirst_ = first;
            file.loadingCount_ = c;
        }
        ~LoadingRange()
        {
            file.loadingFirst_ = 0;
            file.loadingCount_ = 0;
        }
    } loading(*this, n, count);

    std::int32_t got = 0;
    got = ReadAt(BlockOffset(n), readBuffer_.data(), static_cast<std::int32_t>(bytes), true);
    if (got != static_cast<std::int32_t>(bytes)) {
        // A short read is accepted when the table has been changed and is held exclusively or
        // under the transaction lock: NextBlock can then count appended blocks that so far exist
        // in the cache and not on disk.
        bool accepted = got >= 0 && table_ != nullptr && (Exclusive() || table_->HoldsTransactionLock()) &&
                        table_->IsModified();
        if (!accepted) RaiseError(VELLUM_READERR);
    }
    const std::int32_t blocksRead = got / static_cast<std::int32_t>(blockSize_);
    // Walk towards n so that n is handled last and ends up newest.
    for (std::int32_t i = blocksRead - 1; i >= 0; --i) {
        const std::int32_t number = n + i;
        const std::uint8_t* image = readBuffer_.data() + static_cast<std::size_t>(i) * blockSize_;
        if (TBlock* b = FindCached(number)) {
            // The disk image must not replace a block that is in use or holds unwritten changes.
            if (b->GetPinCount() == 0 && !b->IsDirty()) b->LoadFromBuffer(image);
            MoveToNewest(b);
        } else {
            TakeBlockObject(number)->LoadFromBuffer(image);
        }
    }
}

// Returns the block with one pin that the caller gives back by UnpinBlock. Asking for NextBlock
// appends a block, so callers that follow a link from the file check it against the block count
// first. wish is the number of blocks the caller expects to need; it matters with readAhead alone.
bool TBlobFile::GetBlock(TCursorServices* cursor, std::int32_t n, std::int32_t wish, bool readAhead, TBlock*& block)
{
    block = nullptr;
    if (n <= 0 || n > header_.NextBlock) RaiseError(VELLUM_MEMOCORRUPT);
    if (n == header_.NextBlock) {
        // Tested before anything changes. Block n ends n block sizes behind the header, and that
        // end must not pass the largest file size.
        if (n > MaxBlobBlocks ||
            static_cast<std::int64_t>(BlobHeaderSize) + static_cast<std::int64_t>(n) * static_cast<std::int64_t>(blockSize_) >
                MaxBlobFileSize)
            RaiseError(VELLUM_TABLEFULL);
        TBlock* b = TakeBlockObject(n);
        b->Reset();
        b->Pin();
        header_.NextBlock = n + 1;
        header_.HeaderChanged = 1;
        block = b;
        return true;
    }
    TBlock* b = ProbeCache(n);
    if (!b) {
        // The check for changes comes before the disk read, so that newly read blocks do not join
        // an outdated cache.
        if (cursor != nullptr && table_ != nullptr && !table_->GetStrictChangeDetection()) {
            if (cursor->LockReadDetectChanges()) return false;
        }
        if (n >= header_.NextBlock) RaiseError(VELLUM_MEMOCORRUPT);
        std::int32_t count = 1;
        // With a read-ahead limit of 32, a wish of 5, n = 10 and NextBlock = 13, blocks 10 to 12
        // are read.
        if (readAhead) count = std::min({readAheadCount_, std::max(wish, 1), header_.NextBlock - n});
        ReadBlocks(n, count);
        b = FindCached(n);
        if (b == nullptr) RaiseError(VELLUM_MEMOCORRUPT);
        MoveToNewest(b);
    }
    if (changeDepth_ > 0) KeepForTakeBack(*b);
    b->Pin();
    block = b;
    return true;
}

// ---- take-back of a change ----

void TBlobFile::BeginChange()
{
    // Changes may nest: the outermost one keeps the header, and its EndChange drops what was kept.
    if (changeDepth_++ > 0) return;
    keptHeader_ = header_;
    keptBlocks_.clear();
}

void TBlobFile::EndChange()
{
    if (changeDepth_ == 0 || --changeDepth_ > 0) return;
    keptBlocks_.clear();
}

void TBlobFile::KeepForTakeBack(const TBlock& block)
{
    const std::int32_t n = block.GetBlockNumber();
    // Blocks added by the change have no earlier state, and one fetched again keeps its first
    // copy.
    if (n >= keptHeader_.NextBlock || keptBlocks_.count(n) != 0) return;
    keptBlocks_.emplace(n, std::make_unique<TBlock>(block));
}

// Puts the kept copies back and chains the added blocks into the restored free chain. The change
// stays open, so EndChange still has to follow.
void TBlobFile::TakeBackChange()
{
    if (changeDepth_ == 0) return;
    auto cached = [this](std::int32_t n) {
        TBlock* b = ProbeCache(n);
        return b != nullptr ? b : TakeBlockObject(n);
    };
    for (const auto& [n, image] : keptBlocks_) cached(n)->AssignValues(*image);
    keptBlocks_.clear();
    // The blocks the change added stay in the file, on the free chain.
    const std::int32_t added = header_.NextBlock;
    header_.FirstFreeBlock = keptHeader_.FirstFreeBlock;
    header_.NextBlock = std::max(keptHeader_.NextBlock, added);
    // Kept NextBlock 10, now 13, free chain at 4: block 10 points to 4, 11 to 10, 12 to 11, and
    // the chain starts at 12.
    for (std::int32_t n = keptHeader_.NextBlock; n < added; ++n) {
        TBlock* b = cached(n);
        b->Reset();
        b->SetNextBlock(header_.FirstFreeBlock);
        header_.FirstFreeBlock = n;
    }
    header_.HeaderChanged = 1;
}

void TBlobFile::UnpinBlock(TBlock* block)
{
    if (block) block->Unpin();
}

// Takes the head of the free chain, or a new block at the end of the file, and returns it pinned
// and reset. Null means that the caches were dropped and the caller starts over.
TBlock* TBlobFile::AllocBlock(TCursorServices* cursor)
{
    const std::int32_t n = GetFreeBlockNumber();
    const bool fromFreeChain = header_.FirstFreeBlock != 0;
    TBlock* block = nullptr;
    if (!GetBlock(cursor, n, 1, false, block)) return nullptr;
    if (fromFreeChain) {
        const std::int32_t next = block->GetNextBlock();
        if (next < 0 || next > GetBlockCount() || next == n) {
            UnpinBlock(block);
            RaiseError(VELLUM_MEMOCORRUPT);
        }
        SetFreeBlockNumber(next);
    }
    block->Reset();
    return block;
}

// Puts the block in front: freeing 7 with the chain at 4 makes 7 point to 4 and the chain start at
// 7. The pin stays with the caller.
void TBlobFile::FreeBlock(TBlock* block)
{
    block->SetNextBlock(header_.FirstFreeBlock);
    SetFreeBlockNumber(block->GetBlockNumber());
}

// firstBlock becomes 0 after the whole chain is freed; when the result is false it still names the
// chain, so the caller can repeat the call. With reassignOwners, blocks that carry another
// identifier are restamped and freed instead of refused.
bool TBlobFile::FreeBlob(TCursorServices* cursor, std::int32_t& firstBlock, bool reassignOwners,
                         std::int32_t /*recordNumber*/, std::int32_t blobId)
{
    if (firstBlock == 0) return true;
    if (firstBlock < 0 || firstBlock > GetBlockCount()) RaiseError(VELLUM_MEMOCORRUPT);
    TBlock* block = nullptr;
    if (!GetBlock(cursor, firstBlock, 1, true, block)) return false;
    if (block->GetOwner() != blobId) {
        if (!reassignOwners) {
            UnpinBlock(block);
            RaiseError(VELLUM_MEMOCORRUPT);
        }
        block->SetOwner(blobId);
    }
    if (!FreeBlockChain(cursor, block, reassignOwners, blobId, BlocksNeeded(block->GetBlobSize()))) return false;
    firstBlock = 0;
    return true;
}

// Takes over the caller's pin on block and holds at most two pins, current and successor. A block
// is freed once its successor is held; the last one is freed behind the loop.
bool TBlobFile::FreeBlockChain(TCursorServices* cursor, TBlock* block, bool reassignOwners, std::int32_t blobId,
                               std::int32_t readAhead)
{
    std::unordered_set<std::int32_t> visited;
    TBlock* current = block;
    std::int32_t wish = std::max(readAhead, 1);
    for (;;) {
        visited.insert(current->GetBlockNumber());
        if (current->GetOwner() != blobId) {
            if (!reassignOwners) {
                UnpinBlock(current);
                RaiseError(VELLUM_MEMOCORRUPT);
            }
            current->SetOwner(blobId);
        }
        const std::int32_t next = current->GetNextBlock();
        if (next == 0) break;
        // Without the visited test a ring would free a block twice and close the free chain on
        // itself.
        if (next < 0 || next > GetBlockCount() || visited.count(next) != 0) {
            UnpinBlock(current);
            RaiseError(VELLUM_MEMOCORRUPT);
        }
        wish = std::max(wish - 1, 1);
        TBlock* successor = nullptr;
        bool fetched = false;
        try {
            fetched = GetBlock(cursor, next, wish, true, successor);
        } catch (...) {
            UnpinBlock(current);
            throw;
        }
        // The caches were dropped, the pins with them: current is gone.
        if (!fetched) return false;
        // Pinned twice: the chain runs into a block its caller still holds.
        if (successor->GetPinCount() > 1) {
            UnpinBlock(successor);
            UnpinBlock(current);
            RaiseError(VELLUM_MEMOCORRUPT);
        }
        FreeBlock(current);
        UnpinBlock(current);
        current = successor;
    }
    FreeBlock(current);
    UnpinBlock(current);
    return true;
}

// Writes the changed blocks, joining consecutive numbers: changed blocks 3, 4, 5 and 8 take two
// writes. Pinned blocks are passed over and stay changed, and so are those of a range being
// loaded. The header is not written here.
bool TBlobFile::FlushBlocks()
{
    auto writable = [this](const TBlock* b) {
        if (!b->IsDirty() || b->GetPinCount() != 0) return false;
        const std::int32_t n = b->GetBlockNumber();
        return !(loadingCount_ > 0 && n >= loadingFirst_ && n < loadingFirst_ + loadingCount_);
    };

    bool any = false;
    const std::size_t maxRun = std::max<std::size_t>(1, MaxRunWriteBytes / blockSize_);
    std::vector<TBlock*> run;
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (!writable(it->second.get())) {
            ++it;
            continue;
        }
        // A run of consecutive block numbers: one seek and one write.
        run.clear();
        for (; it != cache_.end() && run.size() < maxRun && writable(it->second.get()) &&
               (run.empty() || it->first == run.back()->GetBlockNumber() + 1);
             ++it)
            run.push_back(it->second.get());
        const std::size_t runBytes = run.size() * blockSize_;
        GrowBuffer(writeBuffer_, runBytes);
        for (std::size_t k = 0; k < run.size(); ++k) run[k]->SaveToBuffer(writeBuffer_.data() + k * blockSize_);
        try {
            WriteAt(BlockOffset(run.front()->GetBlockNumber()), writeBuffer_.data(), static_cast<std::int32_t>(runBytes));
        } catch (...) {
            // Not written: the blocks keep their changes for the next flush.
            for (TBlock* b : run) b->SetDirty(true);
            throw;
        }
        if (table_) table_->SetModified();
        any = true;
    }
    // Written back, the held blocks may be taken again.
    heldEnd_ = nullptr;
    return any;
}

// Writes nothing: changes not flushed are lost, and pins and block pointers held by callers are
// void afterwards.
void TBlobFile::DropCachedBlocks()
{
    for (auto& [n, block] : cache_) {
        block->Older = nullptr;
        block->Newer = nullptr;
        block->ClearPins();
        pool_.Push(std::move(block));
    }
    cache_.clear();
    newest_ = nullptr;
    oldest_ = nullptr;
    heldEnd_ = nullptr;
}

// Without a table, blocks of 512 bytes give 32768 / 512 = 64. A block size above the byte budget
// gives 0, and TakeBlockObject then grows the cache.
std::size_t TBlobFile::CacheLimit() const
{
    std::uint32_t bytes = table_ ? table_->GetBlobCacheBytes() : 32768u;
    std::uint32_t limit = table_ ? table_->GetBlobCacheBlockLimit() : 8192u;
    return std::min<std::size_t>(bytes / blockSize_, limit);
}

void TBlobFile::TrimBlockCache()
{
    const std::size_t limit = CacheLimit();
    // The oldest clean unpinned blocks go, all of them in one pass over the chain; when that
    // is not enough, once more after a flush.
    for (int pass = 0; pass < 2 && cache_.size() > limit; ++pass) {
        if (pass == 1) FlushBlocks();
        const std::size_t excess = cache_.size() - limit;
        // Collected first, because ReleaseFromList clears the link the walk follows.
        std::vector<TBlock*> victims;
        for (TBlock* b = oldest_; b != nullptr && victims.size() < excess; b = b->Newer)
            if (!b->IsDirty() && b->GetPinCount() == 0) victims.push_back(b);
        for (TBlock* b : victims) pool_.Push(std::move(ReleaseFromList(b).mapped()));
    }
    capacity_ = std::max(cache_.size(), limit);
}

void TBlobFile::SetCacheSizes()
{
    capacity_ = CacheLimit();
    // Blocks of 512 bytes give 32; a block larger than the read-ahead bytes would give 0 and is
    // raised to 1.
    readAheadCount_ = std::max<std::int32_t>(1, static_cast<std::int32_t>(ReadAheadBytes / blockSize_));
}

// ---- life cycle ----

void TBlobFile::CreateFile()
{
    CheckBlockSize();
    TFileHandler::CreateFile();
    DropCachedBlocks();
    header_ = TBlobHeader{};
    header_.Version = BlobFileVersion;
    header_.FirstFreeBlock = 0;
    header_.NextBlock = 1;
    header_.HeaderChanged = 1;
    SetCacheSizes();
}

void TBlobFile::Open() { OpenFile(false); }

void TBlobFile::OpenForRepair() { OpenFile(true); }

// An open file is left as it is. For a repair, a file shorter than its header is opened with an
// empty header, and the version and block number tests are skipped. A raise after the open closes
// the file again before the error goes on.
void TBlobFile::OpenFile(bool forRepair)
{
    if (IsOpen()) return;
    blockSizeInDoubt_ = false;
    headerShort_ = false;
    CheckBlockSize();
    TFileHandler::Open();
    try {
        headerShort_ = forRepair && GetFileSize() < static_cast<std::int64_t>(BlobHeaderSize);
        if (headerShort_) {
            // No block of the file can be trusted; every reference into it is lost.
            header_ = TBlobHeader();
        } else {
            ReadHeader();
        }
        if (header_.Version != BlobFileVersion && !forRepair) RaiseError(VELLUM_OLDVERSION);
        if (header_.NextBlock < 1 && !forRepair) RaiseError(VELLUM_HEADERCORRUPT);
        SetCacheSizes();
    } catch (...) {
        TFileHandler::Close();
        throw;
    }
}

void TBlobFile::CloseKeepingCache(const platform::win::FileStamp& stamp, bool opened)
{
    keptHeaderStored_ = opened && header_.HeaderChanged == 0;
    CloseKeepingDescriptor(stamp);
}

// True means that the cached blocks are still valid. On false the header is already the one from
// disk, and the old blocks are still cached for the caller to drop. The note from the close serves
// one reopen.
bool TBlobFile::ReopenKeepingCache()
{
    const bool stored = std::exchange(keptHeaderStored_, false);
    TFileHandler::Open();
    return stored || !HeaderChanged();
}

void TBlobFile::Close()
{
    keptHeaderStored_ = false;
    DropCachedBlocks();
    TFileHandler::Close();
}

void TBlobFile::CheckHeader()
{
    if (header_.Version != BlobFileVersion) RaiseError(VELLUM_OLDVERSION);
    const std::int32_t count = GetBlockCount();
    if (count < 0) RaiseError(VELLUM_HEADERCORRUPT);
    const std::int32_t head = header_.FirstFreeBlock;
    // 0 stands for no free block, so a file without blocks passes with 0 alone.
    if (head < 0 || head > count) RaiseError(VELLUM_HEADERCORRUPT);
}

void TBlobFile::Empty()
{
    // The cached blocks go before the write of 0 bytes cuts the file behind its header, so none of
    // them can be flushed into the emptied file.
    DropCachedBlocks();
    WriteAt(static_cast<std::int64_t>(BlobHeaderSize), nullptr, 0);
    if (table_ && table_->GetForceBufferFlush()) Flush();
    header_.Version = BlobFileVersion;
    header_.NextBlock = 1;
    header_.FirstFreeBlock = 0;
    header_.HeaderChanged = 1;
}

void TBlobFile::ReadRemoteHeader()
{
    std::uint8_t image[BlobHeaderSize];
    if (table_ == nullptr || table_->ReadReplyItem(image, sizeof image) != BlobHeaderSize)
        RaiseError(VELLUM_UNCOMPRESS);
    // Decoded as it came: the reply is not unscrambled, unlike the header read from disk.
    header_.Decode(image);
    header_.HeaderChanged = 0;
}

// ---- locks ----

bool TBlobFile::LockRead(std::int32_t& slot) { return LockReadSlot(*this, slot); }
bool TBlobFile::UnlockRead(std::int32_t slot) { return UnlockReadSlot(*this, slot); }
bool TBlobFile::LockWrite() { return LockWriteRange(*this); }
bool TBlobFile::UnlockWrite() { return UnlockWriteRange(*this); }

}  // namespace vellum

/*
 * Moves one BLOB value between a memory buffer and its chain of blocks in the BLOB file. Load and
 * Store repeat a pass over the chain from its first block for as long as the pass returns false,
 * which means that a fetch found the caches dropped. During a pass the blocks in use are held by
 * pins, which must not be given back once the caches are gone. The first block number and the
 * stored identifier describe the chain on disk, so Store moves them on after a pass has reached
 * its end.
 */
#include "engine/storage/tables/BlobBuffer.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/base/EngineErrorCodes.h"

namespace vellum {

namespace {

// Bytes reserved at once for a value being loaded; beyond this it grows block by block.
constexpr std::size_t InitialLoadReserve = std::size_t{16} << 20;

// Holds one pin of a block and gives it back when replaced or at the end of the scope.
class PinnedBlock {
public:
    explicit PinnedBlock(TBlobFile& file) : file_(file) {}
    ~PinnedBlock() { file_.UnpinBlock(block_); }
    PinnedBlock(const PinnedBlock&) = delete;
    PinnedBlock& operator=(const PinnedBlock&) = delete;

    TBlock* operator->() const { return block_; }
    TBlock* Get() const { return block_; }
    // Takes over the pin that GetBlock or AllocBlock already set; it sets none itself. UnpinBlock
    // accepts null, so an empty holder can be filled and a full one emptied with null.
    void Reset(TBlock* block)
    {
        file_.UnpinBlock(block_);
        block_ = block;
    }
    // After a restart: the caches were dropped with every pin, nothing to give back.
    void Forget() { block_ = nullptr; }
    // Hands the pin over to the caller.
    TBlock* Release()
    {
        TBlock* block = block_;
        block_ = nullptr;
        return block;
    }

private:
    TBlobFile& file_;
    TBlock* block_ = nullptr;
};

}  // namespace

TBlobBuffer::TBlobBuffer(TCursorServices* cursor, TBlobFile* file, std::int32_t fieldNumber, std::int32_t recordNumber,
                         std::int32_t blobId, std::int32_t firstBlock)
    : cursor_(cursor),
      file_(file),
      fieldNumber_(fieldNumber),
      recordNumber_(recordNumber),
      blobId_(blobId),
      storedBlobId_(blobId),
      firstBlock_(firstBlock)
{
}

void TBlobBuffer::SetSize(std::size_t size)
{
    if (size == data_.size()) return;
    data_.resize(size);
    modified_ = true;
}

void TBlobBuffer::Load()
{
    while (!TryLoad()) {
    }
    modified_ = false;
}

bool TBlobBuffer::TryLoad()
{
    data_.clear();
    if (firstBlock_ == 0 || file_ == nullptr) return true;
    // GetBlock appends a block when asked for the number just past the last one, so a damaged
    // number has to be refused before the call.
    if (firstBlock_ < 0 || firstBlock_ > file_->GetBlockCount()) file_->RaiseError(VELLUM_MEMOCORRUPT);

    PinnedBlock block(*file_);
    TBlock* fetched = nullptr;
    if (!file_->GetBlock(cursor_, firstBlock_, 1, true, fetched)) return false;
    block.Reset(fetched);
    if (block->GetOwner() != storedBlobId_) file_->RaiseError(VELLUM_KEYORRECDELETED);

    const auto dataSize = static_cast<std::int64_t>(file_->GetBlockDataSize());
    const std::int32_t size = block->GetBlobSize();
    // The product is taken in 64 bits. With 100 blocks of 500 data bytes, a recorded size above
    // 50000 cannot be real.
    if (size < 0 || size > static_cast<std::int64_t>(file_->GetBlockCount()) * dataSize)
        file_->RaiseError(VELLUM_MEMOCORRUPT);

    // The buffer grows with the blocks actually read: a damaged size in the first block
    // (and block count in the header) never allocates more than the chain holds.
    const auto total = static_cast<std::size_t>(size);
    data_.reserve(std::min(total, InitialLoadReserve));
    std::unordered_set<std::int32_t> visited;
    std::size_t done = 0;
    while (done < total) {
        // A link back to a block already read would otherwise repeat its bytes until the recorded
        // size is reached.
        if (!visited.insert(block->GetBlockNumber()).second) file_->RaiseError(VELLUM_MEMOCORRUPT);
        if (block->GetOwner() != storedBlobId_) file_->RaiseError(VELLUM_KEYORRECDELETED);
        // With 500 data bytes per block, a value of 1200 is read as 500, 500 and 200; the loop
        // then ends without looking at the last block's link.
        const std::size_t want = std::min(static_cast<std::size_t>(dataSize), total - done);
        data_.resize(done + want);
        const std::size_t got = block->ReadData(0, want, data_.data() + done);
        done += got;
        if (got < want || done == total) break;
        const std::int32_t next = block->GetNextBlock();
        // A chain that ends while bytes are due holds less than its recorded size.
        if (next <= 0 || next > file_->GetBlockCount()) file_->RaiseError(VELLUM_MEMOCORRUPT);
        // The pin goes back before the fetch, after the link was read: when the fetch returns
        // false, no pin is left that points into the dropped cache.
        block.Reset(nullptr);
        if (!file_->GetBlock(cursor_, next, file_->BlocksNeeded(static_cast<std::int64_t>(total - done)), true,
                             fetched))
            return false;
        block.Reset(fetched);
    }
    if (done < total) {
        data_.resize(done);
        file_->RaiseError(VELLUM_ENDOFBLOB);
    }
    return true;
}

void TBlobBuffer::Store()
{
    if (data_.empty()) {
        StoreEmpty();
        return;
    }
    if (file_ == nullptr) return;
    if (data_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        file_->RaiseError(VELLUM_INVALIDBLOBLEN);
    while (!TryStore()) {
    }
    modified_ = false;
    storedBlobId_ = blobId_;
}

// Overwrites the old chain block by block, goes over to AllocBlock where it ends and frees what is
// left when the new value is shorter. Old blocks must still carry storedBlobId_; the ones used are
// stamped with blobId_.
bool TBlobBuffer::TryStore()
{
    const std::size_t total = data_.size();
    const std::size_t dataSize = file_->GetBlockDataSize();
    std::unordered_set<std::int32_t> visited;
    PinnedBlock current(*file_);
    TBlock* fetched = nullptr;
    bool reusing = false;
    std::int64_t oldTotal = 0;

    if (firstBlock_ != 0) {
        if (firstBlock_ < 0 || firstBlock_ > file_->GetBlockCount()) file_->RaiseError(VELLUM_MEMOCORRUPT);
        if (!file_->GetBlock(cursor_, firstBlock_, file_->BlocksNeeded(static_cast<std::int64_t>(total)), true,
                             fetched))
            return false;
        current.Reset(fetched);
        // The chain must still be the one this value was read from.
        if (current->GetOwner() != storedBlobId_) file_->RaiseError(VELLUM_MEMOCORRUPT);
        reusing = true;
        // Read now, because SetBlobSize below overwrites it in this same block.
        oldTotal = current->GetBlobSize();
    } else {
        current.Reset(file_->AllocBlock(cursor_));
        if (current.Get() == nullptr) return false;
    }
    const std::int32_t first = current->GetBlockNumber();
    visited.insert(first);
    current->SetOwner(blobId_);
    current->SetPrevBlock(0);
    current->SetBlobSize(static_cast<std::int32_t>(total));

    std::size_t done = 0;
    for (;;) {
        const std::size_t n = std::min(dataSize, total - done);
        current->WriteData(0, n, data_.data() + done);
        done += n;
        if (done == total) break;

        PinnedBlock successor(*file_);
        const std::int32_t next = reusing ? current->GetNextBlock() : 0;
        if (next != 0) {
            if (next < 0 || next > file_->GetBlockCount() || visited.count(next) != 0)
                file_->RaiseError(VELLUM_MEMOCORRUPT);
            if (!file_->GetBlock(cursor_, next, file_->BlocksNeeded(static_cast<std::int64_t>(total - done)), true,
                                 fetched)) {
                // The fetch dropped the caches and current's pin with them; without this the
                // destructor would unpin a block that is gone.
                current.Forget();
                return false;
            }
            successor.Reset(fetched);
            if (successor->GetOwner() != storedBlobId_) file_->RaiseError(VELLUM_MEMOCORRUPT);
        } else {
            // From here on the blocks are new ones: their links are not followed and no old tail
            // is left to free.
            reusing = false;
            successor.Reset(file_->AllocBlock(cursor_));
            if (successor.Get() == nullptr) {
                current.Forget();
                return false;
            }
            if (visited.count(successor->GetBlockNumber()) != 0) file_->RaiseError(VELLUM_MEMOCORRUPT);
        }
        visited.insert(successor->GetBlockNumber());
        current->SetNextBlock(successor->GetBlockNumber());
        successor->SetPrevBlock(current->GetBlockNumber());
        successor->SetOwner(blobId_);
        successor->SetBlobSize(0);
        current.Reset(successor.Release());
    }
    if (done != total) file_->RaiseError(VELLUM_ENDOFBLOB);

    // Free what is left of the old chain behind the last block used.
    const std::int32_t rest = reusing ? current->GetNextBlock() : 0;
    if (rest != 0) {
        if (rest < 0 || rest > file_->GetBlockCount() || visited.count(rest) != 0)
            file_->RaiseError(VELLUM_MEMOCORRUPT);
        PinnedBlock tail(*file_);
        if (!file_->GetBlock(cursor_, rest, 1, true, fetched)) {
            current.Forget();
            return false;
        }
        tail.Reset(fetched);
        if (tail->GetOwner() != storedBlobId_) file_->RaiseError(VELLUM_MEMOCORRUPT);
        // A read-ahead hint: an old size of 2000 cut to 1000 leaves 1000 bytes, 2 blocks of 500.
        // It is at least 1 even when the old size was below the bytes written.
        const std::int32_t left =
            std::max(file_->BlocksNeeded(oldTotal - static_cast<std::int64_t>(done)), 1);
        // The tail was not restamped, so it is freed under the old identifier; FreeBlockChain
        // takes over the pin.
        if (!file_->FreeBlockChain(cursor_, tail.Release(), false, storedBlobId_, left)) {
            current.Forget();
            return false;
        }
        current->SetNextBlock(0);
    }
    firstBlock_ = first;
    return true;
}

void TBlobBuffer::StoreEmpty()
{
    if (file_ != nullptr) {
        // FreeBlob sets firstBlock_ to 0 when the chain is freed and leaves it alone when it
        // returns false, so the call can be repeated as it stands.
        while (!file_->FreeBlob(cursor_, firstBlock_, false, recordNumber_, storedBlobId_)) {
        }
    }
    firstBlock_ = 0;
    data_.clear();
    modified_ = false;
    storedBlobId_ = blobId_;
}

}  // namespace vellum

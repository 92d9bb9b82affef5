/*
 * Holds one block of a BLOB file in memory as decoded header values plus a data area, and recycles
 * block objects. LoadFromBuffer fills a block from its image and SaveToBuffer writes it back;
 * scrambling touches only the stored form, so the other methods work on plain values. The dirty
 * flag links them: changes to the contents set it, loading and saving clear it. TBlockStack hands
 * blocks out through Pop and takes them back through Push.
 */
#include "engine/storage/tables/Block.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/Scrambler.h"

namespace vellum {

// The data area is what the header leaves over: a 512-byte block holds 494 data bytes, and a size
// of 18 or less gives an empty area instead of a wrapped subtraction.
TBlock::TBlock(TBlobFile* owner, std::size_t blockSize)
    : owner_(owner), blockSize_(blockSize), data_(blockSize > BlobBlockHeaderSize ? blockSize - BlobBlockHeaderSize : 0)
{
}

void TBlock::SetPrevBlock(std::int32_t n)
{
    if (prev_ != n) {
        prev_ = n;
        dirty_ = true;
    }
}

void TBlock::SetNextBlock(std::int32_t n)
{
    if (next_ != n) {
        next_ = n;
        dirty_ = true;
    }
}

void TBlock::SetOwner(std::int32_t id)
{
    if (blobOwner_ != id) {
        blobOwner_ = id;
        dirty_ = true;
    }
}

void TBlock::SetBlobSize(std::int32_t size)
{
    if (blobSize_ != size) {
        blobSize_ = size;
        dirty_ = true;
    }
}

// The block number, pins and recently-used links stay as they are, since they belong to this
// object's place in the cache.
void TBlock::AssignValues(const TBlock& other)
{
    prev_ = other.prev_;
    next_ = other.next_;
    used_ = other.used_;
    blobOwner_ = other.blobOwner_;
    blobSize_ = other.blobSize_;
    std::copy_n(other.data_.begin(), std::min(data_.size(), other.data_.size()), data_.begin());
    dirty_ = true;
}

void TBlock::LoadFromBuffer(const std::uint8_t* image)
{
    std::uint8_t head[BlobBlockHeaderSize];
    std::memcpy(head, image, BlobBlockHeaderSize);
    std::memcpy(data_.data(), image + BlobBlockHeaderSize, data_.size());
    // Header and data are unscrambled as two separate runs, matching the two runs SaveToBuffer
    // scrambles.
    if (owner_ && owner_->IsEncrypted()) {
        UnscrambleBuffer(head, BlobBlockHeaderSize, TableFileSeed.Low, TableFileSeed.High);
        UnscrambleBuffer(data_.data(), static_cast<std::uint32_t>(data_.size()), TableFileSeed.Low, TableFileSeed.High);
    }
    prev_ = GetI32(head + 0);
    next_ = GetI32(head + 4);
    used_ = GetU16(head + 8);
    blobOwner_ = GetI32(head + 10);
    blobSize_ = GetI32(head + 14);
    dirty_ = false;
}

void TBlock::SaveToBuffer(std::uint8_t* image)
{
    PutI32(image + 0, prev_);
    PutI32(image + 4, next_);
    PutU16(image + 8, used_);
    PutI32(image + 10, blobOwner_);
    PutI32(image + 14, blobSize_);
    std::memcpy(image + BlobBlockHeaderSize, data_.data(), data_.size());
    if (owner_ && owner_->IsEncrypted()) {
        ScrambleBuffer(image, BlobBlockHeaderSize, TableFileSeed.Low, TableFileSeed.High);
        ScrambleBuffer(image + BlobBlockHeaderSize, static_cast<std::uint32_t>(data_.size()), TableFileSeed.Low,
                       TableFileSeed.High);
    }
    dirty_ = false;
}

void TBlock::Reset()
{
    prev_ = 0;
    next_ = 0;
    used_ = 0;
    blobOwner_ = 0;
    blobSize_ = 0;
    std::fill(data_.begin(), data_.end(), std::uint8_t{0});
    dirty_ = true;
}

std::size_t TBlock::ReadData(std::size_t offset, std::size_t n, std::uint8_t* out) const
{
    // Testing offset first keeps the subtraction from wrapping.
    if (offset > data_.size() || n > data_.size() - offset) owner_->RaiseError(VELLUM_INVALIDBLOBLEN);
    std::size_t used = std::min<std::size_t>(used_, data_.size());
    // With 100 bytes used, a read of 20 at offset 90 copies 10.
    std::size_t count = offset < used ? std::min(n, used - offset) : 0;
    if (count > 0) std::memcpy(out, data_.data() + offset, count);
    return count;
}

void TBlock::WriteData(std::size_t offset, std::size_t n, const std::uint8_t* in)
{
    if (offset > data_.size() || n > data_.size() - offset) owner_->RaiseError(VELLUM_INVALIDBLOBLEN);
    if (n > 0) std::memcpy(data_.data() + offset, in, n);
    // The count may shrink: writing 10 bytes at offset 0 leaves 10 used, so pieces of one block
    // must be written in ascending order.
    used_ = static_cast<std::uint16_t>(offset + n);
    dirty_ = true;
}

std::unique_ptr<TBlock> TBlockStack::Pop(TBlobFile* owner, std::size_t blockSize)
{
    while (!spares_.empty()) {
        std::unique_ptr<TBlock> block = std::move(spares_.back());
        spares_.pop_back();
        if (block->GetBlockSize() != blockSize || block->GetBlobFile() != owner) continue;
        block->Reset();
        // Must follow Reset, which marks the block dirty.
        block->SetDirty(false);
        block->ClearPins();
        block->SetBlockNumber(0);
        block->Older = nullptr;
        block->Newer = nullptr;
        return block;
    }
    return std::make_unique<TBlock>(owner, blockSize);
}

void TBlockStack::Push(std::unique_ptr<TBlock> block)
{
    if (!block || spares_.size() >= Capacity) return;
    block->Older = nullptr;
    block->Newer = nullptr;
    spares_.push_back(std::move(block));
}

}  // namespace vellum

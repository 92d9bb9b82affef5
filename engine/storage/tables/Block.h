#pragma once
// One cached block of a BLOB file and the pool of spare block objects.
//
// Block image on disk (block size bytes, little-endian):
//   0  int32   previous block of the chain, 0 = first
//   4  int32   next block of the chain (next free block in a free block), 0 = last
//   8  uint16  data bytes used in this block
//  10  int32   owner: BLOB identifier of the value the chain holds
//  14  int32   total value size, in the first block of a chain only
//  18  ...     data (block size - 18 bytes)

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vellum {

class TBlobFile;

constexpr std::size_t BlobBlockHeaderSize = 18;
// Place of the used-bytes count in the block image.
constexpr std::size_t BlockUsedBytesOffset = 8;

class TBlock {
public:
    TBlock(TBlobFile* owner, std::size_t blockSize);

    TBlobFile* GetBlobFile() const { return owner_; }
    std::size_t GetBlockSize() const { return blockSize_; }
    std::size_t GetDataSize() const { return data_.size(); }

    bool IsDirty() const { return dirty_; }
    void SetDirty(bool dirty) { dirty_ = dirty; }

    std::uint16_t GetPinCount() const { return pins_; }
    void Pin() { ++pins_; }
    void Unpin() { if (pins_ > 0) --pins_; }
    void ClearPins() { pins_ = 0; }

    std::int32_t GetBlockNumber() const { return number_; }
    void SetBlockNumber(std::int32_t n) { number_ = n; }

    std::int32_t GetPrevBlock() const { return prev_; }
    std::int32_t GetNextBlock() const { return next_; }
    std::uint16_t GetBytesUsed() const { return used_; }
    std::int32_t GetOwner() const { return blobOwner_; }
    std::int32_t GetBlobSize() const { return blobSize_; }

    // Setters mark the block dirty only when the value changes.
    void SetPrevBlock(std::int32_t n);
    void SetNextBlock(std::int32_t n);
    void SetOwner(std::int32_t id);
    void SetBlobSize(std::int32_t size);

    // Takes a whole block image (unscrambled when the table is encrypted); clears dirty.
    void LoadFromBuffer(const std::uint8_t* image);
    // Writes the whole block image (scrambled when encrypted); clears dirty.
    void SaveToBuffer(std::uint8_t* image);
    // Zero header and data; marks the block dirty.
    void Reset();
    // Takes the header values and data of another block of the same size (a kept image of
    // this one); marks the block dirty.
    void AssignValues(const TBlock& other);

    // Copies up to n data bytes from offset; returns the bytes copied, bounded by the
    // bytes used. Raises 10029 when offset + n exceeds the data size.
    std::size_t ReadData(std::size_t offset, std::size_t n, std::uint8_t* out) const;
    // Writes n data bytes at offset; bytes used := offset + n; always marks dirty.
    // Raises 10029 when offset + n exceeds the data size.
    void WriteData(std::size_t offset, std::size_t n, const std::uint8_t* in);

    const std::uint8_t* GetData() const { return data_.data(); }

    // Recently-used chain of the owning cache.
    TBlock* Older = nullptr;
    TBlock* Newer = nullptr;

private:
    TBlobFile* owner_;
    std::size_t blockSize_;
    bool dirty_ = false;
    std::uint16_t pins_ = 0;
    std::int32_t number_ = 0;
    std::int32_t prev_ = 0;
    std::int32_t next_ = 0;
    std::uint16_t used_ = 0;
    std::int32_t blobOwner_ = 0;
    std::int32_t blobSize_ = 0;
    std::vector<std::uint8_t> data_;
};

// Pool of spare block objects of one BLOB file.
class TBlockStack {
public:
    static constexpr std::size_t Capacity = 32;

    // A spare block (reset, unpinned, clean) or a new one when the pool is empty.
    std::unique_ptr<TBlock> Pop(TBlobFile* owner, std::size_t blockSize);
    // Keeps the block for reuse, or frees it when the pool is full or its size differs.
    void Push(std::unique_ptr<TBlock> block);
    void Clear() { spares_.clear(); }
    std::size_t Count() const { return spares_.size(); }

private:
    std::vector<std::unique_ptr<TBlock>> spares_;
};

}  // namespace vellum

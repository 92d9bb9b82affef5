#pragma once
// One BLOB value of one field of one record as a cursor holds it: loaded whole from its
// block chain, changed in memory and written back as a whole.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/tables/TableServices.h"

namespace vellum {

class TBlobFile;

class TBlobBuffer {
public:
    // file may be null for a remote cursor (the cursor fills the value itself).
    TBlobBuffer(TCursorServices* cursor, TBlobFile* file, std::int32_t fieldNumber, std::int32_t recordNumber,
                std::int32_t blobId, std::int32_t firstBlock);

    // Reads the chain into memory (nothing without a first block). 8708 when a block
    // belongs to another value, 8963 on a broken chain, 8711 when it holds too few bytes.
    void Load();
    // Writes the value (size above 0) over its old chain, taking free or new blocks when
    // the old chain is too short and freeing what is left of it; first block and the
    // previous identifier follow the new value.
    void Store();
    // Frees the whole chain of a value of size 0.
    void StoreEmpty();

    // Resizes; marks modified when the size changes.
    void SetSize(std::size_t size);
    std::size_t GetSize() const { return data_.size(); }
    std::uint8_t* GetData() { return data_.data(); }
    const std::uint8_t* GetData() const { return data_.data(); }
    const std::vector<std::uint8_t>& GetOriginalData() const { return original_; }
    void CopyToOriginal() { original_ = data_; }

    std::int32_t GetFieldNumber() const { return fieldNumber_; }
    std::int32_t GetRecordNumber() const { return recordNumber_; }
    void SetRecordNumber(std::int32_t n) { recordNumber_ = n; }
    // Identifier the next Store stamps into the chain.
    std::int32_t GetBlobId() const { return blobId_; }
    void SetBlobId(std::int32_t id) { blobId_ = id; }
    // Identifier the chain on disk carries (the one it was loaded or last stored with).
    std::int32_t GetStoredBlobId() const { return storedBlobId_; }
    std::int32_t GetFirstBlock() const { return firstBlock_; }

    bool IsModified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }
    std::int32_t GetOpenCount() const { return openCount_; }
    void IncOpenCount() { ++openCount_; }
    void DecOpenCount() { if (openCount_ > 0) --openCount_; }
    // One more open of the buffer: a write open may turn it temporary, which counts as an open,
    // or back, which does not.
    void Reopen(std::uint8_t mode, bool temporary)
    {
        if (mode == 2 && temporary != Temporary) {
            Temporary = temporary;
            if (temporary) IncOpenCount();
        } else {
            IncOpenCount();
        }
    }

    // Kept for the cursor: open mode (1 read, 2 write), temporary (released after the next
    // post), the server's handle of a remote buffer.
    std::uint8_t OpenMode = 1;
    bool Temporary = false;
    std::int32_t ServerHandle = 0;

private:
    bool TryLoad();
    bool TryStore();

    TCursorServices* cursor_;
    TBlobFile* file_;
    std::int32_t fieldNumber_;
    std::int32_t recordNumber_;
    std::int32_t blobId_;
    std::int32_t storedBlobId_;
    std::int32_t firstBlock_;
    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> original_;
    bool modified_ = false;
    std::int32_t openCount_ = 0;
};

}  // namespace vellum

#pragma once
// The values of one record copied into a record buffer of another table (optimize and
// restructure): BLOB values whole, from the source's BLOB file into the target's.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/core/cursor/DataCursor.h"

namespace vellum {

// The BLOB values stored into the target for the record being copied; an append that
// fails gives them back (ReleaseAll), one that succeeds keeps them (Keep).
class TCopiedBlobs {
public:
    explicit TCopiedBlobs(TDataCursor& target) : target_(target) {}
    ~TCopiedBlobs();
    TCopiedBlobs(const TCopiedBlobs&) = delete;
    TCopiedBlobs& operator=(const TCopiedBlobs&) = delete;

    void Add(std::int32_t firstBlock, std::int32_t blobId) { stored_.emplace_back(firstBlock, blobId); }
    void Keep() { stored_.clear(); }
    // Frees the stored chains; never raises.
    void ReleaseAll() noexcept;

private:
    TDataCursor& target_;
    std::vector<std::pair<std::int32_t, std::int32_t>> stored_;
};

// Whether the BLOB field of the record holds a value with blocks.
bool BlobHasBlocks(const std::uint8_t* record, const TFieldDescriptor& field);

// Copies the BLOB value of field `from` of the source record (physical record n) into a new
// chain of the target's BLOB file and sets field `to` of the target record to it. A value
// without blocks is copied as it stands. Raises what the BLOB files raise.
void CopyBlobBetweenTables(TDataCursor& source, const TFieldDescriptor& from, const std::uint8_t* sourceRecord,
                   std::int32_t n, TDataCursor& target, const TFieldDescriptor& to, std::uint8_t* targetRecord,
                   TCopiedBlobs& copied);

// Copies every field of the source record into the blank target record of a table with the
// same fields (by position): the stored bytes of each field as they are, BLOB values whole.
// Blanks stay blank; the record prefix is left alone.
void CopySameFields(TDataCursor& source, const std::uint8_t* sourceRecord, std::int32_t n, TDataCursor& target,
                    std::uint8_t* targetRecord, TCopiedBlobs& copied);

}  // namespace vellum

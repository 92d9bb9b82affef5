#pragma once
// The values of one record copied into a record buffer of another table (optimize and
// restructure): BLOB values whole, from the source's BLOB file into the target's.

#include <cstdint>
#include <vector>

#include "engine/core/cursor/DataCursor.h"

namespace vellum {

// The BLOB values of the record being copied, open in the target's temporary buffers until
// the append stores them; an append that fails drops them (ReleaseAll), one that succeeds
// has released them itself (Keep).
class TCopiedBlobs {
public:
    explicit TCopiedBlobs(TDataCursor& target) : target_(target) {}
    ~TCopiedBlobs();
    TCopiedBlobs(const TCopiedBlobs&) = delete;
    TCopiedBlobs& operator=(const TCopiedBlobs&) = delete;

    void Opened() { open_ = true; }
    void Keep() { open_ = false; }
    // Drops the target's temporary buffers; never raises.
    void ReleaseAll() noexcept;

private:
    TDataCursor& target_;
    bool open_ = false;
};

// Whether the BLOB field of the record holds a value with blocks.
bool BlobHasBlocks(const std::uint8_t* record, const TFieldDescriptor& field);

// Copies the BLOB value of field `from` of the source record (physical record n) into a
// temporary buffer of the target opened on field `to` of the target record; the target's
// append stores it and indexes a memo's words. A value without blocks is copied as it
// stands. Raises what the BLOB files and calls raise.
void CopyBlobBetweenTables(TDataCursor& source, const TFieldDescriptor& from, const std::uint8_t* sourceRecord,
                   std::int32_t n, TDataCursor& target, const TFieldDescriptor& to, std::uint8_t* targetRecord,
                   TCopiedBlobs& copied);

// Copies every field of a source record into the blank target record of a table with the
// same fields (by position): the stored bytes of each field as they are, BLOB values whole.
// Blanks stay blank; the record prefix is left alone. The fields are paired once, for the
// tables as they are open when it is made.
class TSameFieldsCopy {
public:
    TSameFieldsCopy(TDataCursor& source, TDataCursor& target);
    // Record n of the source into the target record; raises what the BLOB copy raises.
    void Copy(const std::uint8_t* sourceRecord, std::int32_t n, std::uint8_t* targetRecord, TCopiedBlobs& copied) const;

private:
    struct TPair {
        const TFieldDescriptor* From;
        const TFieldDescriptor* To;
        std::size_t Bytes;  // presence byte and value
    };
    TDataCursor& source_;
    TDataCursor& target_;
    std::vector<TPair> pairs_;
};

}  // namespace vellum

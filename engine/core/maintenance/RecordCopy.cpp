// One record's values copied from one table into a record buffer of another.

#include "engine/core/maintenance/RecordCopy.h"

#include <cstring>

#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/BlobBuffer.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

// BLOB field place: flag, first block (+1), BLOB identifier (+5).
constexpr std::size_t BlobFirstBlockOffset = 1;
constexpr std::size_t BlobIdOffset = 5;

// The target's write lock around a change of its BLOB file.
class TBlobWrite {
public:
    explicit TBlobWrite(TDataCursor& target) : target_(target) { target_.LockTableWrite(); }
    ~TBlobWrite()
    {
        try {
            target_.UnlockTableWrite();
        } catch (...) {
        }
    }
    TBlobWrite(const TBlobWrite&) = delete;
    TBlobWrite& operator=(const TBlobWrite&) = delete;

private:
    TDataCursor& target_;
};

}  // namespace

TCopiedBlobs::~TCopiedBlobs() { ReleaseAll(); }

void TCopiedBlobs::ReleaseAll() noexcept
{
    for (auto& [first, id] : stored_) {
        try {
            TBlobWrite lock(target_);
            std::int32_t block = first;
            while (!target_.FreeBlob(block, false, 0, id)) {
            }
            target_.FlushBuffers({.Force = false, .Trim = false, .BlobChanged = true, .IndexChanged = false,
                                  .DataChanged = false});
        } catch (...) {
            // A chain that cannot be freed is only lost space.
        }
    }
    stored_.clear();
}

bool BlobHasBlocks(const std::uint8_t* record, const TFieldDescriptor& field)
{
    return record[field.Offset] != 0 && GetI32(record + field.Offset + BlobFirstBlockOffset) != 0;
}

void CopyBlobBetweenTables(TDataCursor& source, const TFieldDescriptor& from, const std::uint8_t* sourceRecord,
                   std::int32_t n, TDataCursor& target, const TFieldDescriptor& to, std::uint8_t* targetRecord,
                   TCopiedBlobs& copied)
{
    const std::uint8_t* place = sourceRecord + from.Offset;
    std::uint8_t* out = targetRecord + to.Offset;
    std::memset(out, 0, to.PhysicalSize + 1u);
    if (place[0] == 0) return;
    const std::int32_t first = GetI32(place + BlobFirstBlockOffset);
    if (first == 0) {
        out[0] = place[0];
        return;
    }
    TBlobBuffer value(&source, &source.GetTable()->GetBlobFile(), from.FieldNumber, n,
                      GetI32(place + BlobIdOffset), first);
    {
        TDataCursor::TReadScope read(source);
        value.Load();
    }
    TBlobWrite lock(target);
    TBlobBuffer copy(&target, &target.GetTable()->GetBlobFile(), to.FieldNumber, 0, target.NextBlobId(), 0);
    copy.SetSize(value.GetSize());
    if (value.GetSize() > 0) std::memcpy(copy.GetData(), value.GetData(), value.GetSize());
    copy.Store();
    target.FlushBuffers({.Force = false, .Trim = false, .BlobChanged = true, .IndexChanged = false,
                         .DataChanged = true});
    if (copy.GetFirstBlock() != 0) copied.Add(copy.GetFirstBlock(), copy.GetBlobId());
    out[0] = copy.GetFirstBlock() != 0 ? 1 : 0;
    PutI32(out + BlobFirstBlockOffset, copy.GetFirstBlock());
    PutI32(out + BlobIdOffset, copy.GetBlobId());
}

void CopySameFields(TDataCursor& source, const std::uint8_t* sourceRecord, std::int32_t n, TDataCursor& target,
                    std::uint8_t* targetRecord, TCopiedBlobs& copied)
{
    TDataTable& from = *source.GetTable();
    TDataTable& to = *target.GetTable();
    const std::uint16_t count = std::min(from.GetFieldCount(), to.GetFieldCount());
    for (std::uint16_t p = 1; p <= count; ++p) {
        const TFieldDescriptor& f = *from.GetFieldDescriptor(p);
        const TFieldDescriptor& t = *to.GetFieldDescriptor(p);
        if (!f.HasRecordPlace() || !t.HasRecordPlace()) continue;
        if (sourceRecord[f.Offset] == 0) continue;
        if (f.FieldType == fldBlob) {
            CopyBlobBetweenTables(source, f, sourceRecord, n, target, t, targetRecord, copied);
            continue;
        }
        std::memcpy(targetRecord + t.Offset, sourceRecord + f.Offset, std::min(f.PhysicalSize, t.PhysicalSize) + 1u);
    }
}

}  // namespace vellum

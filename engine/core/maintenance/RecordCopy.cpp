// One record's values copied from one table into a record buffer of another.

#include "engine/core/maintenance/RecordCopy.h"

#include <algorithm>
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
// The block number takes four bytes: for a field at offset 20 the flag is at 20, the block at 21
// to 24 and the identifier from 25.
constexpr std::size_t BlobIdOffset = 5;

}  // namespace

// After Keep this does nothing, so buffers the append has already released are not freed again.
TCopiedBlobs::~TCopiedBlobs() { ReleaseAll(); }

void TCopiedBlobs::ReleaseAll() noexcept
{
    if (!open_) return;
    // Cleared before the call, so a failing release is not tried again by the destructor.
    open_ = false;
    try {
        target_.FreeBlobBuffers(false, false);
    } catch (...) {
        // Buffers that were never posted hold nothing of the file.
    }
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
    // The extra byte is the flag in front of the value. Clearing the whole place first means a
    // blank source leaves a blank target.
    std::memset(out, 0, to.PhysicalSize + 1u);
    if (place[0] == 0) return;
    const std::int32_t first = GetI32(place + BlobFirstBlockOffset);
    if (first == 0) {
        // Only the flag is carried over; block and identifier stay zero.
        out[0] = place[0];
        return;
    }
    TBlobBuffer value(&source, &source.GetTable()->GetBlobFile(), from.FieldNumber, n,
                      GetI32(place + BlobIdOffset), first);
    {
        // The read scope covers the load alone and ends before any call on the target.
        TDataCursor::TReadScope read(source);
        value.Load();
    }
    // Written through the target's BLOB calls: the append stores the value and adds the
    // full-text keys of a memo's words.
    const int position = target.GetTable()->FieldIndexByName(to.FieldName.View());
    // The write call takes a 32-bit length, so a larger value is refused here instead of being cut
    // by the cast.
    if (value.GetSize() > UINT32_MAX) target.CheckBlobResult(VELLUM_INVALIDBLOBLEN, to.FieldName.View());
    std::uint32_t size = 0;
    EngineCode code = target.OpenBlob(position, targetRecord, true, false, size, true, 2);
    if (code == 0) {
        // Noted before the write, so that a write that fails still has its buffer dropped by the
        // owner of copied.
        copied.Opened();
        if (value.GetSize() > 0)
            code = target.WriteBlob(position, targetRecord, true, static_cast<std::uint32_t>(value.GetSize()),
                                    value.GetData(), 0);
    }
    // One check serves both calls: code holds the open's error, or the write's if the open
    // succeeded.
    target.CheckBlobResult(code, to.FieldName.View());
}

TSameFieldsCopy::TSameFieldsCopy(TDataCursor& source, TDataCursor& target) : source_(source), target_(target)
{
    TDataTable& from = *source.GetTable();
    TDataTable& to = *target.GetTable();
    // Fields are paired by number up to the shorter list; the pairs keep pointers into both
    // tables' descriptors, which must outlive this object.
    const std::uint16_t count = std::min(from.GetFieldCount(), to.GetFieldCount());
    for (std::uint16_t p = 1; p <= count; ++p) {
        const TFieldDescriptor& f = *from.GetFieldDescriptor(p);
        const TFieldDescriptor& t = *to.GetFieldDescriptor(p);
        if (!f.HasRecordPlace() || !t.HasRecordPlace()) continue;
        // The smaller size bounds the copy on both sides: sizes 10 and 8 give 9 bytes, flag
        // included.
        pairs_.push_back({&f, &t, std::min(f.PhysicalSize, t.PhysicalSize) + 1u});
    }
}

void TSameFieldsCopy::Copy(const std::uint8_t* sourceRecord, std::int32_t n, std::uint8_t* targetRecord,
                           TCopiedBlobs& copied) const
{
    for (const TPair& pair : pairs_) {
        const TFieldDescriptor& f = *pair.From;
        // A blank field is skipped, not cleared, which is why the target record must start out
        // blank.
        if (sourceRecord[f.Offset] == 0) continue;
        if (f.FieldType == fldBlob) {
            CopyBlobBetweenTables(source_, f, sourceRecord, n, target_, *pair.To, targetRecord, copied);
            continue;
        }
        std::memcpy(targetRecord + pair.To->Offset, sourceRecord + f.Offset, pair.Bytes);
    }
}

}  // namespace vellum

// What the record operations do with the open BLOBs: new identifiers for the modified
// values, storing them as block chains, putting the chains' first blocks back into the
// record, releasing the buffers, emptying every BLOB of a deleted record, and the check that
// a value being written back is still the one the stored record names.
//
// These run inside a record operation, under the table's write lock, and raise their
// failures (with the table and database names).

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

std::int32_t Reference(const std::uint8_t* record, const TFieldDescriptor& field)
{
    return GetI32(record + field.Offset + 1);
}

}  // namespace

void TDataCursor::AssignBlobIds(std::uint8_t* record, bool tableList)
{
    const int count = tableList ? GetFieldCount() : GetCursorFieldCount();
    for (int i = 1; i <= count; ++i) {
        const TFieldDescriptor* d = BlobField(i, tableList);
        if (d == nullptr) continue;
        TBlobBuffer* blob = OpenBlobBuffer(record, *d);
        if (blob == nullptr || !blob->IsModified()) continue;
        const std::int32_t id = NextBlobId();
        blob->SetBlobId(id);
        SetBlobIdentifier(record, *d, id);
    }
}

bool TDataCursor::StoreModifiedBlobs()
{
    // A remote cursor's modified buffers travel with its append or modify request.
    if (remote_) return false;
    bool any = false;
    std::int32_t owner = 0;
    for (const TOpenBlob& open : openBlobs_) {
        if (!open.Buffer->IsModified()) continue;
        if (any && open.Buffer->GetRecordNumber() != owner) RaiseTableCode(VELLUM_MEMOCORRUPT);
        owner = open.Buffer->GetRecordNumber();
        any = true;
    }
    if (!any) return false;
    for (const TOpenBlob& open : openBlobs_) {
        TBlobBuffer& blob = *open.Buffer;
        if (!blob.IsModified()) continue;
        if (blob.GetSize() == 0)
            blob.StoreEmpty();
        else
            blob.Store();
    }
    return true;
}

void TDataCursor::RestoreBlobReferences(std::uint8_t* record, bool tableList, const std::uint8_t* stored)
{
    const int count = tableList ? GetFieldCount() : GetCursorFieldCount();
    for (int i = 1; i <= count; ++i) {
        const TFieldDescriptor* d = BlobField(i, tableList);
        if (d == nullptr || Reference(record, *d) >= 0) continue;
        std::uint8_t* place = record + d->Offset;
        if (const TBlobBuffer* blob = OpenBlobBuffer(record, *d)) {
            PutI32(place + 1, blob->GetFirstBlock());
            SetBlobIdentifier(record, *d, blob->GetStoredBlobId());
            place[0] = blob->GetFirstBlock() != 0 ? 1 : 0;
        } else if (stored != nullptr && Reference(stored, *d) >= 0) {
            // A handle of a buffer already given back: the value stays as it is stored.
            std::memcpy(place, stored + d->Offset, 9);
        } else {
            std::memset(place, 0, 9);
        }
    }
}

void TDataCursor::FreeRecordBlobs(std::uint8_t* record)
{
    for (int i = 1; i <= GetFieldCount(); ++i) {
        if (BlobField(i, true) == nullptr) continue;
        std::uint32_t size = 0;
        EngineCode code = OpenBlob(i, record, true, false, size, true, 2);
        if (code == 0) code = TruncateBlob(i, record, true, 0);
        if (code != 0) RaiseTableCode(code);
    }
}

void TDataCursor::OpenEmptiedBlobs(std::uint8_t* record, const std::uint8_t* stored, std::int32_t n,
                                   std::vector<int>& emptied)
{
    // A reference put to 0 over a stored value empties that value: it is opened from the stored
    // record and cut to 0 bytes, so the store frees its chain and the text index loses its words.
    for (int i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor* d = BlobField(i, true);
        if (d == nullptr || Reference(record, *d) != 0 || Reference(stored, *d) <= 0) continue;
        std::vector<std::uint8_t> image(stored, stored + recordBufferSize_);
        PutI32(image.data() + RecordNumberOffset, n);
        std::uint32_t size = 0;
        const EngineCode code = OpenBlob(i, image.data(), true, false, size, true, 2);
        if (code != 0) RaiseTableCode(code);
        std::memcpy(record + d->Offset, image.data() + d->Offset, 9);
        emptied.push_back(i);
        TBlobBuffer* blob = OpenBlobBuffer(record, *d);
        if (blob == nullptr) RaiseTableCode(VELLUM_INVALIDBLOBHANDLE);
        blob->SetSize(0);
        blob->SetModified(true);
    }
}

void TDataCursor::DropEmptiedBlobs(std::uint8_t* record, const std::uint8_t* from, const std::vector<int>& emptied)
{
    for (int i : emptied) {
        const TFieldDescriptor* d = BlobField(i, true);
        if (d == nullptr) continue;
        if (const TOpenBlob* open = FindOpenBlob(Reference(record, *d), *d))
            DropOpenBlob(static_cast<std::size_t>(open - openBlobs_.data()));
        std::memcpy(record + d->Offset, from + d->Offset, 9);
    }
}

void TDataCursor::CheckBlobsCurrent(std::int32_t n)
{
    if (std::none_of(openBlobs_.begin(), openBlobs_.end(),
                     [](const TOpenBlob& open) { return open.Buffer->IsModified(); }))
        return;
    // The record as it is now, not as this cursor last read it.
    TRecord* record = nullptr;
    while (!FetchRecord(n, record)) AfterRestart(false);
    const std::vector<std::uint8_t> image(record->GetBuffer(), record->GetBuffer() + table_->GetRecordSize());
    UnpinRecord(record);
    const std::uint8_t* stored = image.data();
    for (int i = 1; i <= GetFieldCount(); ++i) {
        const TFieldDescriptor* d = BlobField(i, true);
        if (d == nullptr) continue;
        for (const TOpenBlob& open : openBlobs_) {
            const TBlobBuffer& blob = *open.Buffer;
            // Buffers of other records are refused by the store (8963).
            if (!blob.IsModified() || blob.GetFieldNumber() != d->FieldNumber || blob.GetRecordNumber() != n)
                continue;
            if (blob.GetFirstBlock() != Reference(stored, *d) || blob.GetStoredBlobId() != GetBlobIdentifier(stored, *d))
                RaiseFieldError(VELLUM_KEYORRECDELETED, GetDatabaseName().View(), tableName_.View(),
                                d->FieldName.View());
        }
    }
}

bool TDataCursor::StoredBlobReferenceIs(std::int32_t n, const TFieldDescriptor& d, std::int32_t firstBlock,
                                        std::int32_t blobId)
{
    if (n <= 0 || n > GetPhysicalRecordCount()) return false;
    // The record as the file holds it now, not as a cache kept it.
    CheckForChanges();
    TRecord* record = nullptr;
    while (!FetchRecord(n, record)) AfterRestart(false);
    const std::vector<std::uint8_t> image(record->GetBuffer(), record->GetBuffer() + table_->GetRecordSize());
    UnpinRecord(record);
    return Reference(image.data(), d) == firstBlock && GetBlobIdentifier(image.data(), d) == blobId;
}

void TDataCursor::AdoptRecordBlobs(const std::uint8_t* record, std::int32_t n)
{
    const int count = GetCursorFieldCount();
    for (int i = 1; i <= count; ++i) {
        const TFieldDescriptor* d = BlobField(i, false);
        if (d == nullptr) continue;
        if (TBlobBuffer* blob = OpenBlobBuffer(record, *d)) blob->SetRecordNumber(n);
    }
}

void TDataCursor::FreeRecordBlobBuffers(std::int32_t n)
{
    for (std::size_t i = openBlobs_.size(); i-- > 0;)
        if (openBlobs_[i].Buffer->GetRecordNumber() == n) DropOpenBlob(i);
}

void TDataCursor::CopyBlobValue(int n, std::uint8_t* source, std::uint8_t* target)
{
    const TFieldDescriptor* d = BlobField(n, false);
    if (d == nullptr) return;
    std::uint32_t size = 0;
    CheckBlobResult(OpenBlob(n, source, false, false, size, true, 1), d->FieldName.View());
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t read = 0;
    EngineCode code = ReadBlob(n, source, false, read, size, bytes.data(), 0);
    std::uint32_t targetSize = 0;
    if (code == 0) code = OpenBlob(n, target, false, false, targetSize, true, 2);
    if (code == 0) code = WriteBlob(n, target, false, size, bytes.data(), 0);
    const EngineCode closed = CloseBlob(n, source, false, false);
    CheckBlobResult(code != 0 ? code : closed, d->FieldName.View());
}

}  // namespace vellum

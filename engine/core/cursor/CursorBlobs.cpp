// The cursor's open-BLOB list: opening a BLOB field of a record buffer loads the whole value
// into a TBlobBuffer and puts the buffer's negated handle into the field; reads, writes,
// truncation and the size work on that buffer in memory; the last close drops it.
//
// A handle is a positive number the cursor hands out (never an address): a reference that
// names no buffer of this list is refused, never followed.

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

// Skips the has-value byte and reads the four bytes behind it: below zero a negated handle, zero
// no stored value, above zero the first block of a chain in the BLOB file.
std::int32_t Reference(const std::uint8_t* buffer, const TFieldDescriptor& field)
{
    return GetI32(buffer + field.Offset + 1);
}

void SetHasValue(std::uint8_t* buffer, const TFieldDescriptor& field, bool value)
{
    buffer[field.Offset] = value ? 1 : 0;
}

}  // namespace

// ---- the list -------------------------------------------------------------------------

const TFieldDescriptor* TDataCursor::BlobField(int n, bool tableList) const
{
    if (!open_ || table_ == nullptr) return nullptr;
    const TFieldDescriptor* d = nullptr;
    if (tableList) {
        if (n >= 1 && n <= table_->GetFieldCount()) d = table_->GetFieldDescriptor(static_cast<std::uint16_t>(n));
    } else {
        d = CursorField(n);
    }
    if (d == nullptr || d->FieldType != fldBlob || d->Computed) return nullptr;
    // The flag byte, the reference and the identifier take nine bytes, so a field at offset 20
    // needs a buffer of at least 29. Callers then use the field's place without another check.
    if (static_cast<std::size_t>(d->Offset) + 9 > recordBufferSize_) return nullptr;
    return d;
}

const TDataCursor::TOpenBlob* TDataCursor::FindOpenBlob(std::int32_t reference, const TFieldDescriptor& field) const
{
    if (reference >= 0) return nullptr;
    // Negated in 64 bits because the lowest 32-bit number has no positive counterpart there:
    // -2147483648 becomes 2147483648, which matches no handle.
    const std::int64_t handle = -static_cast<std::int64_t>(reference);
    // A handle counts only in the field it was opened for. Found under another field number, as
    // after copying one field's bytes over another's, it is refused like an unknown one.
    for (const TOpenBlob& open : openBlobs_)
        if (open.Handle == handle) return open.Buffer->GetFieldNumber() == field.FieldNumber ? &open : nullptr;
    return nullptr;
}

TDataCursor::TOpenBlob* TDataCursor::FindOpenBlob(std::int32_t reference, const TFieldDescriptor& field)
{
    return const_cast<TOpenBlob*>(static_cast<const TDataCursor*>(this)->FindOpenBlob(reference, field));
}

TBlobBuffer* TDataCursor::OpenBlobBuffer(const std::uint8_t* buffer, const TFieldDescriptor& field) const
{
    const TOpenBlob* open = FindOpenBlob(Reference(buffer, field), field);
    return open != nullptr ? open->Buffer.get() : nullptr;
}

bool TDataCursor::IsOpenBlobHandle(std::int32_t handle) const
{
    return std::any_of(openBlobs_.begin(), openBlobs_.end(),
                       [handle](const TOpenBlob& open) { return open.Handle == handle; });
}

std::int32_t TDataCursor::NewBlobHandle() const
{
    // The next number not in use; the list never holds more than 128.
    std::int32_t handle = lastBlobHandle_;
    // Handles run from 1 to the 32-bit maximum and then start again at 1, skipping those still
    // open, so the negated form is below zero every time. With 5 given out last and 6 still open,
    // the answer is 7. OpenBlob records it in lastBlobHandle_ once the buffer is listed.
    do {
        handle = handle == std::numeric_limits<std::int32_t>::max() ? 1 : handle + 1;
    } while (IsOpenBlobHandle(handle));
    return handle;
}

void TDataCursor::DropOpenBlob(std::size_t position)
{
    // Later entries move down one place, so a TOpenBlob pointer taken earlier must not be used
    // after this.
    openBlobs_.erase(openBlobs_.begin() + static_cast<std::ptrdiff_t>(position));
}

std::int32_t TDataCursor::BlobBlocksNeeded(std::int64_t bytes) const
{
    if (table_ == nullptr || !table_->BlobFileOpen()) return 0;
    return table_->GetBlobFile().BlocksNeeded(bytes);
}

std::uint64_t TDataCursor::MaxBlobValueSize() const
{
    // The value's size is a signed 32-bit number in its first block, and its chain must fit
    // the file beside every other chain.
    std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (table_ != nullptr && table_->BlobFileOpen()) {
        const TBlobFile& file = table_->GetBlobFile();
        // Whole blocks behind the header; the division drops a partial one. The limit then counts
        // a block's data bytes, not its full size: 1000 blocks with 500 data bytes each would
        // allow 500000 bytes.
        const std::uint64_t blocks =
            static_cast<std::uint64_t>(MaxBlobFileSize - static_cast<std::int64_t>(BlobHeaderSize)) /
            file.GetBlockSize();
        limit = std::min(limit, blocks * file.GetBlockDataSize());
    }
    return limit;
}

// ---- open and close -------------------------------------------------------------------

EngineCode TDataCursor::OpenBlob(int n, std::uint8_t* buffer, bool tableList, bool noServerOpen, std::uint32_t& size,
                                 bool temporary, std::uint8_t mode)
{
    size = 0;
    if (remote_) return TCursorRemote::OpenBlob(*this, n, buffer, tableList, noServerOpen, size, temporary, mode);
    const TFieldDescriptor* d = BlobField(n, tableList);
    if (d == nullptr || buffer == nullptr) return VELLUM_NOTABLOB;
    try {
        TReadScope read(*this);
        const std::int32_t reference = Reference(buffer, *d);
        // Already open: the loaded value is shared, its chain is not read again, and the field
        // keeps its handle. This comes before the limit check, so a full list still lets an open
        // value be opened again.
        if (reference < 0) {
            TOpenBlob* open = FindOpenBlob(reference, *d);
            if (open == nullptr) return VELLUM_INVALIDBLOBOFFSET;
            TBlobBuffer& blob = *open->Buffer;
            blob.Reopen(mode, temporary);
            size = static_cast<std::uint32_t>(blob.GetSize());
            return 0;
        }
        if (openBlobs_.size() >= MaxOpenBlobs) return VELLUM_OPENBLOBLIMIT;
        if (!table_->BlobFileOpen()) return VELLUM_MEMOCORRUPT;
        // A block number from the caller's buffer must lie in the file before a chain is read.
        if (reference > table_->GetBlockCount()) return VELLUM_MEMOCORRUPT;
        // Until push_back the new buffer belongs to this scope alone, so a failed load destroys it
        // and leaves the list and the field as they were.
        auto blob = std::make_unique<TBlobBuffer>(this, &table_->GetBlobFile(), d->FieldNumber,
                                                  GetRecordPrefixNumber(buffer), GetBlobIdentifier(buffer, *d),
                                                  reference);
        blob->OpenMode = mode;
        blob->Temporary = temporary;
        if (reference != 0) {
            try {
                blob->Load();
            } catch (const EVellumEngineError& e) {
                if (e.ErrorCode != VELLUM_KEYORRECDELETED) throw;
                // The chain carries another identifier: another user's change when the stored
                // record names another value now, damage when it still names this one.
                if (StoredBlobReferenceIs(GetRecordPrefixNumber(buffer), *d, reference, GetBlobIdentifier(buffer, *d)))
                    return VELLUM_MEMOCORRUPT;
                throw;
            }
        }
        blob->IncOpenCount();
        if (IsTextIndexedField(d->FieldNumber)) blob->CopyToOriginal();
        const std::int32_t handle = NewBlobHandle();
        size = static_cast<std::uint32_t>(blob->GetSize());
        openBlobs_.push_back({handle, std::move(blob)});
        lastBlobHandle_ = handle;
        // Written after the list has the buffer, so the handle already has its entry. The block
        // number overwritten here was passed to the TBlobBuffer, and the last CloseBlob puts the
        // buffer's first block back: block 12 opened under handle 3 reads -3 until then.
        PutI32(buffer + d->Offset + 1, -handle);
        SetHasValue(buffer, *d, size != 0);
        return 0;
    } catch (const EVellumEngineError& e) {
        // Engine errors become result codes; another exception, such as a failed allocation, goes
        // on to the caller.
        return e.ErrorCode;
    }
}

EngineCode TDataCursor::CloseBlob(int n, std::uint8_t* buffer, bool tableList, bool noServerClose)
{
    if (remote_) return TCursorRemote::CloseBlob(*this, n, buffer, tableList, noServerClose);
    const TFieldDescriptor* d = BlobField(n, tableList);
    if (d == nullptr || buffer == nullptr) return VELLUM_NOTABLOB;
    TOpenBlob* open = FindOpenBlob(Reference(buffer, *d), *d);
    if (open == nullptr) return VELLUM_INVALIDBLOBHANDLE;
    TBlobBuffer& blob = *open->Buffer;
    blob.DecOpenCount();
    if (blob.GetOpenCount() > 0) return 0;
    // Read before DropOpenBlob ends the buffer. The field turns from a handle back into a block
    // number and identifier, and its flag follows the block number, not the size in memory.
    const std::int32_t first = blob.GetFirstBlock();
    PutI32(buffer + d->Offset + 1, first);
    SetBlobIdentifier(buffer, *d, blob.GetStoredBlobId());
    SetHasValue(buffer, *d, first != 0);
    // The distance to the first element is the entry's position; open and blob are invalid after
    // this call.
    DropOpenBlob(static_cast<std::size_t>(open - openBlobs_.data()));
    return 0;
}

void TDataCursor::CloseRecordBlobs(std::uint8_t* buffer)
{
    if (buffer == nullptr) return;
    for (int i = 1; i <= GetCursorFieldCount(); ++i) {
        const TFieldDescriptor* d = BlobField(i, false);
        if (d == nullptr) continue;
        // Each open counted once: at most as many closes as the buffer's open count.
        while (const TOpenBlob* open = FindOpenBlob(Reference(buffer, *d), *d)) {
            // Taken before CloseBlob, which may destroy the entry that open points to. A value
            // opened three times gives 3, 2 and 1 here, and the loop ends after the third close.
            const std::int32_t before = open->Buffer->GetOpenCount();
            CheckBlobResult(CloseBlob(i, buffer, false, false), d->FieldName.View());
            if (before <= 1) break;
        }
    }
}

void TDataCursor::FreeBlobBuffers(bool all, bool serverDone)
{
    if (remote_) TCursorRemote::FreeBlobBuffers(*this, all, serverDone);
    // Runs from the end, since erasing an entry moves those behind it. Record buffers are not
    // touched: a field still holding a dropped handle no longer finds a buffer.
    for (std::size_t i = openBlobs_.size(); i-- > 0;)
        if (all || openBlobs_[i].Buffer->Temporary) DropOpenBlob(i);
}

// ---- reading and writing --------------------------------------------------------------

EngineCode TDataCursor::ReadBlob(int n, std::uint8_t* buffer, bool tableList, std::uint32_t& countRead,
                                 std::uint32_t count, std::uint8_t* destination, std::uint32_t offset)
{
    countRead = 0;
    if (remote_ && !TCursorRemote::UsesLocalBlobs(*this))
        return TCursorRemote::ReadBlob(*this, n, buffer, tableList, countRead, count, destination, offset);
    const TFieldDescriptor* d = BlobField(n, tableList);
    if (d == nullptr || buffer == nullptr) return VELLUM_NOTABLOB;
    TOpenBlob* open = FindOpenBlob(Reference(buffer, *d), *d);
    if (open == nullptr) return VELLUM_INVALIDBLOBHANDLE;
    const TBlobBuffer& blob = *open->Buffer;
    const std::uint64_t size = blob.GetSize();
    // Added in 64 bits, so a large offset and count cannot wrap round to a small end.
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + count;
    const std::uint64_t available = offset < size ? size - offset : 0;
    const std::uint64_t n64 = std::min<std::uint64_t>(count, available);
    if (n64 > 0) std::memcpy(destination, blob.GetData() + offset, static_cast<std::size_t>(n64));
    countRead = static_cast<std::uint32_t>(n64);
    // A short read still delivers what there is: with 100 bytes in the buffer, 20 asked at offset
    // 90 copy 10 and return VELLUM_ENDOFBLOB, while 10 asked there end exactly at 100 and return
    // 0.
    return end > size ? VELLUM_ENDOFBLOB : 0;
}

EngineCode TDataCursor::WriteBlob(int n, std::uint8_t* buffer, bool tableList, std::uint32_t count,
                                  const std::uint8_t* source, std::uint32_t offset)
{
    if (remote_ && !TCursorRemote::UsesLocalBlobs(*this))
        return TCursorRemote::WriteBlob(*this, n, buffer, tableList, count, source, offset);
    const TFieldDescriptor* d = BlobField(n, tableList);
    if (d == nullptr || buffer == nullptr) return VELLUM_NOTABLOB;
    TOpenBlob* open = FindOpenBlob(Reference(buffer, *d), *d);
    if (open == nullptr) return VELLUM_INVALIDBLOBHANDLE;
    TBlobBuffer& blob = *open->Buffer;
    const std::uint64_t limit = MaxBlobValueSize();
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + count;
    if (offset > limit) return VELLUM_INVALIDBLOBOFFSET;
    if (end > limit) return VELLUM_INVALIDBLOBLEN;
    // Grows only: a write inside the value leaves its length alone. With 100 bytes held, 20
    // written at 90 make it 110. GetData is asked after this, as growing may move the bytes.
    if (end > blob.GetSize()) blob.SetSize(static_cast<std::size_t>(end));
    if (count > 0) std::memcpy(blob.GetData() + offset, source, count);
    blob.SetModified(true);
    SetHasValue(buffer, *d, blob.GetSize() != 0);
    return 0;
}

EngineCode TDataCursor::TruncateBlob(int n, std::uint8_t* buffer, bool tableList, std::uint32_t length)
{
    if (remote_ && !TCursorRemote::UsesLocalBlobs(*this))
        return TCursorRemote::TruncateBlob(*this, n, buffer, tableList, length);
    const TFieldDescriptor* d = BlobField(n, tableList);
    if (d == nullptr || buffer == nullptr) return VELLUM_NOTABLOB;
    TOpenBlob* open = FindOpenBlob(Reference(buffer, *d), *d);
    if (open == nullptr) return VELLUM_INVALIDBLOBHANDLE;
    if (length > MaxBlobValueSize()) return VELLUM_INVALIDBLOBLEN;
    TBlobBuffer& blob = *open->Buffer;
    // A length above the present size makes the value longer, within the same limit as a write;
    // zero makes the field blank while its handle stays.
    blob.SetSize(length);
    SetHasValue(buffer, *d, blob.GetSize() != 0);
    return 0;
}

EngineCode TDataCursor::GetBlobSize(int n, std::uint8_t* buffer, bool tableList, std::uint32_t& size)
{
    size = 0;
    if (remote_ && !TCursorRemote::UsesLocalBlobs(*this))
        return TCursorRemote::GetBlobSize(*this, n, buffer, tableList, size);
    const TFieldDescriptor* d = BlobField(n, tableList);
    if (d == nullptr || buffer == nullptr) return VELLUM_NOTABLOB;
    const TOpenBlob* open = FindOpenBlob(Reference(buffer, *d), *d);
    if (open == nullptr) return VELLUM_INVALIDBLOBHANDLE;
    size = static_cast<std::uint32_t>(open->Buffer->GetSize());
    return 0;
}

}  // namespace vellum

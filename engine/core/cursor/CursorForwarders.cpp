// The cursor's one-line accessors and forwarders to its shared table: pages, records, the
// record prefix, identifier values, BLOB blocks, header values, index descriptors, the
// repair's identifier list, and Refresh.

#include <algorithm>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/Block.h"

namespace vellum {

// ---- pages ----------------------------------------------------------------------------

TPage* TDataCursor::FetchRootPage()
{
    // A restart means that the page just asked for cannot be used yet: AfterRestart runs and the
    // root is requested again, until a call comes back without one.
    for (;;) {
        bool restart = false;
        TPage* page = table_->GetRootPage(*this, restart);
        if (!restart) return page;
        AfterRestart(false);
    }
}

TPage* TDataCursor::FetchDataRootPage() { return table_->GetDataRootPage(*this); }

// The object is taken from the shared table and belongs to the caller until FreePageObject hands
// it back.
std::unique_ptr<TPage> TDataCursor::CreatePageObject() { return table_->PopPageObject(); }

void TDataCursor::FreePageObject(std::unique_ptr<TPage> page) { table_->PushPageObject(std::move(page)); }

// ---- records --------------------------------------------------------------------------

std::unique_ptr<TRecord> TDataCursor::CreateRecordObject()
{
    std::unique_ptr<TRecord> record = table_->PopRecordObject();
    // Record objects come from the table, not from this cursor, so the size is set on each one
    // taken.
    record->SetRecordSize(recordBufferSize_);
    return record;
}

void TDataCursor::FreeRecordObject(std::unique_ptr<TRecord> record) { table_->PushRecordObject(std::move(record)); }

bool TDataCursor::FetchRecord(std::int32_t n, TRecord*& record)
{
    // Reads forward. The result and the record pointer come straight from the table, so callers
    // must test the result before using the record.
    return table_->GetRecord(this, static_cast<std::uint32_t>(n), record, TReadDirection::Forward, false, false);
}

void TDataCursor::UnpinRecord(TRecord* record) { table_->UnpinRecord(record); }

bool TDataCursor::AllocRecord(TRecord*& record)
{
    // On failure nothing is sized, because record may not point to a usable object.
    if (!table_->AllocRecord(this, record)) return false;
    record->SetRecordSize(recordBufferSize_);
    return true;
}

void TDataCursor::FreeRecord(TRecord* record) { table_->FreeRecord(record); }

std::uint32_t TDataCursor::GetInsertRecordNumber() const { return table_->GetInsertRecordNumber(); }

std::int32_t TDataCursor::GetBlobIdentifier(const std::uint8_t* recordBuffer, const TFieldDescriptor& field) const
{
    // The identifier is a 32-bit value 5 bytes into the field: with Offset 20 it takes bytes 25 to
    // 28. The flag byte at Offset is not looked at, so a null field must be ruled out by the
    // caller.
    return GetI32(recordBuffer + field.Offset + 5);
}

void TDataCursor::SetBlobIdentifier(std::uint8_t* recordBuffer, const TFieldDescriptor& field,
                                    std::int32_t identifier) const
{
    // Must use the same position as GetBlobIdentifier. The null flag at Offset is left as it is.
    PutI32(recordBuffer + field.Offset + 5, identifier);
}

// ---- identifier values and header values ----------------------------------------------

std::int32_t TDataCursor::NextAutoIncValue() { return table_->NextAutoIncValue(); }

void TDataCursor::SetLastAutoIncValue(std::int32_t value) { table_->SetLastAutoIncValue(value); }

std::int32_t TDataCursor::NextBlobId() { return table_->NextBlobId(); }

void TDataCursor::SetTableInfo(const ShortString& password, const ShortString& description,
                               std::int32_t lastAutoIncValue, std::uint16_t userMajorVersion,
                               std::uint16_t userMinorVersion)
{
    table_->SetTableInfo(password, description, lastAutoIncValue, userMajorVersion, userMinorVersion);
}

void TDataCursor::CheckHeaders() { table_->CheckHeaders(); }

void TDataCursor::SetSuppressAutoInc(bool value)
{
    if (remote_) return TCursorRemote::SetSuppressAutoInc(*this, value);
    // On a table without an auto-increment field the request is ignored without an error.
    if (hasAutoInc_ && value != suppressAutoInc_) suppressAutoInc_ = value;
}

// ---- BLOB blocks ----------------------------------------------------------------------

TBlock* TDataCursor::AllocBlobBlock() { return table_->AllocBlock(this); }

bool TDataCursor::GetBlobBlock(std::int32_t n, std::int32_t wish, bool readAhead, TBlock*& block)
{
    return table_->GetBlock(this, n, wish, readAhead, block);
}

void TDataCursor::UnpinBlobBlock(TBlock* block) { table_->UnpinBlock(block); }

bool TDataCursor::FreeBlob(std::int32_t& firstBlock, bool reassignOwners, std::int32_t recordNumber,
                           std::int32_t blobId)
{
    // firstBlock is passed by reference, so the table can change the caller's variable.
    return table_->FreeBlob(this, firstBlock, reassignOwners, recordNumber, blobId);
}

bool TDataCursor::FreeBlobBlockChain(TBlock* block, bool reassignOwners, std::int32_t blobId, std::int32_t readAhead)
{
    return table_->FreeBlockChain(this, block, reassignOwners, blobId, readAhead);
}

// ---- index descriptors ----------------------------------------------------------------

void TDataCursor::StoreIndexDescriptor(std::uint8_t slot, const TIndexDescriptor& descriptor)
{
    // The table is updated first, because the reload below has to see the new descriptor.
    table_->SetIndexDescriptor(slot, descriptor);
    // The cursor keeps its own details of the index it is using, and they would go stale if that
    // slot changed. Other slots need no reload.
    if (slot == index_.Slot) LoadIndexInfo();
}

void TDataCursor::StoreIndexNameAndFields(std::uint8_t slot, const ShortString& name, int fieldCount,
                                          const std::uint16_t* fieldNumbers)
{
    table_->SetIndexNameAndFields(slot, name, fieldCount, fieldNumbers);
    // A new name or field list affects the cursor's own index details just as a whole new
    // descriptor does.
    if (slot == index_.Slot) LoadIndexInfo();
}

// ---- the repair's identifier list -----------------------------------------------------

bool TDataCursor::FindIdentifier(std::int32_t identifier, std::size_t& position) const
{
    // The binary search needs identifiers_ in ascending order. The position is set even when
    // nothing is found, and is then the place where an insertion keeps the order: in 3, 7, 9 the
    // value 7 gives true and 1, 8 gives false and 2, and 10 gives false and 3.
    auto it = std::lower_bound(identifiers_.begin(), identifiers_.end(), identifier);
    position = static_cast<std::size_t>(it - identifiers_.begin());
    // The end test must come first, since the end iterator must not be dereferenced.
    return it != identifiers_.end() && *it == identifier;
}

// ---- refresh --------------------------------------------------------------------------

void TDataCursor::Refresh()
{
    if (remote_) return TCursorRemote::Refresh(*this);
    // A closed cursor has nothing to read again, so the call does nothing.
    if (!open_) return;
    // The scope lasts to the end of the method, so the check and the return to the bookmark both
    // run inside it.
    TReadScope read(*this);
    // When CheckForChanges returns false, the cursor takes a bookmark of its present place and
    // goes back to it. When it returns true, nothing more is done here.
    if (!CheckForChanges()) ReturnToBookmark(TakeBookmark());
}

}  // namespace vellum

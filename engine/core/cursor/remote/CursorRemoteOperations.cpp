// The remote branches of the cursor's table, index, record and lock operations.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/cursor/remote/CursorRequest.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/remote/ReplyDecoders.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum {

void TCursorRemote::SetSuppressAutoInc(TDataCursor& c, bool value)
{
    // Nothing is sent when the table has no auto-increment field or the server already has this
    // value.
    if (!c.hasAutoInc_ || value == c.suppressAutoInc_) return;
    TCursorRequest request(c, remote::REQUEST_SUPPRESSAUTOINC);
    request.AddBool(value);
    c.CallRemote(request);
    // Set only after the call returns, so a request that throws leaves the flag at its old value
    // and a second attempt is not skipped as unchanged.
    c.suppressAutoInc_ = value;
}

void TCursorRemote::Refresh(TDataCursor& c)
{
    if (!c.open_) return;
    TCursorRequest request(c, remote::REQUEST_REFRESH);
    // The client's idea of the position goes out and the server's answer replaces it, counters and
    // BOF and EOF flags included.
    c.AddPositionItems(request);
    c.ReadPositionItems(c.CallRemote(request));
}

void TCursorRemote::LoadTextIndexParams(TDataCursor& c)
{
    if (c.textParamsLoaded_ || !c.open_) return;
    if (c.GetServerVersion() >= remote::TextParamsVersion) {
        TCursorRequest request(c, remote::REQUEST_TEXTINDEXPARAMS);
        // The whole reply is decoded before the old stop words are cleared. If the call or the
        // decoding throws, the old parameters stay and textParamsLoaded_ is still false, so the
        // next use asks again.
        const remote::TTextIndexParamsReply params = remote::ReadTextIndexParamsReply(c.CallRemote(request));
        c.stopWords_.Clear();
        for (const ShortString& word : params.StopWords) c.stopWords_.Add(word.View());
        c.spaceChars_ = params.SpaceChars;
        c.includeChars_ = params.IncludeChars;
    }
    // Also set for a server below TextParamsVersion: the cursor then keeps the parameters it has.
    c.textParamsLoaded_ = true;
}

void TCursorRemote::EmptyTable(TDataCursor& c)
{
    TCursorRequest request(c, remote::REQUEST_EMPTYTABLE);
    c.ReadPositionItems(c.CallRemote(request));
}

void TCursorRemote::SetIndexName(TDataCursor& c, const ShortString& name)
{
    if (!c.open_) return;
    TCursorRequest request(c, remote::REQUEST_SETINDEXNAME);
    // These items still describe the old order. AddPositionItems sizes the key by index_, so
    // index_ may change only after the request is filled.
    c.AddPositionItems(request);
    request.AddText(name.View());
    remote::TReplyMessage& reply = c.CallRemote(request);
    const std::uint8_t slot = reply.ReadU8();
    // Checked before any member changes, so a bad slot leaves the cursor on its old index.
    // RecordNumberOrder is let through by name, as it is not an index slot.
    if (slot != RecordNumberOrder && slot >= IndexSlotCount) remote::RaiseMalformedReply();
    c.ReadPositionItems(reply);
    c.index_.Slot = slot;
    // Takes no argument, so the new slot must already be in index_.
    c.LoadIndexInfo();
    c.bitmapMode_ = slot == RecordNumberOrder;
}

void TCursorRemote::ResetRange(TDataCursor& c)
{
    if (!c.open_ || !c.rangeActive_) return;
    TCursorRequest request(c, remote::REQUEST_RESETRANGE);
    c.AddPositionItems(request);
    remote::TReplyMessage& reply = c.CallRemote(request);
    c.rangeActive_ = false;
    // The Parts leave this reply open: a position reply when the server sends one.
    if (reply.Remaining() > 0) c.ReadPositionItems(reply);
}

EngineCode TCursorRemote::GetCurrentRecord(TDataCursor& c, std::uint8_t* buffer, bool lock)
{
    const std::size_t size = c.table_->GetRecordSize();
    // Guards the ReadFixed below, which writes size bytes into the cursor's record buffer.
    if (size > c.recordBufferSize_) RaiseEngineError(VELLUM_UNCOMPRESS);
    TCursorRequest request(c, remote::REQUEST_GETCURRECORD);
    c.AddPositionItems(request);
    request.Add(buffer != nullptr ? buffer : c.currentRecord_->GetBuffer(), size).AddBool(lock);
    remote::TReplyMessage& reply = c.CallRemote(request);
    const EngineCode code = reply.ReadU16();
    // The position items precede the record and come with an error code too, so they are read
    // before the code is tested.
    c.ReadPositionItems(reply);
    if (code != 0) {
        c.currentRecord_->ClearBuffer(false);
        return c.ZeroFill(buffer, code);
    }
    reply.ReadFixed(c.currentRecord_->GetBuffer(), size);
    // Copies the full buffer size, not the record size: with a record of 100 bytes and a buffer of
    // 120, the caller must provide 120.
    if (buffer != nullptr) std::memcpy(buffer, c.currentRecord_->GetBuffer(), c.recordBufferSize_);
    const TDataSession* session = c.GetSession();
    // Mirrors the server's lock on the client, where ModifyRecord, CancelRecord and UnlockRecord
    // later find it. The record number is the one the reply has just set.
    if (lock && session->GetLockProtocol() == lpPessimistic && c.physicalRecordNumber_ > 0) {
        const auto n = static_cast<std::uint32_t>(c.physicalRecordNumber_);
        c.table_->LockRecord(n);
        c.lockedRecord_ = n;
    }
    return 0;
}

void TCursorRemote::DeleteRecord(TDataCursor& c, const std::uint8_t* buffer, bool reposition)
{
    if (c.readOnly_) c.RaiseTableCode(VELLUM_OSEACCES);
    const std::size_t size = c.table_->GetRecordSize();
    if (size > c.recordBufferSize_) RaiseEngineError(VELLUM_UNCOMPRESS);
    // Taken before the call, because ReadPositionItems overwrites physicalRecordNumber_ and the
    // lock to drop belongs to the deleted record. A negative number becomes 0, meaning no record.
    const auto n = static_cast<std::uint32_t>(std::max(c.physicalRecordNumber_, 0));
    TCursorRequest request(c, remote::REQUEST_DELETERECORD);
    c.AddPositionItems(request);
    request.Add(buffer != nullptr ? buffer : c.currentRecord_->GetBuffer(), size).AddBool(reposition);
    c.ReadPositionItems(c.CallRemote(request));
    // The server emptied the record's BLOBs: the local buffers are gone with them.
    if (UsesLocalBlobs(c) && c.table_->HasBlobFields()) c.FreeBlobBuffers(true, true);
    if (n != 0 && c.table_->IsRecordLocked(n)) c.table_->ClearRecordLocked(n);
    if (c.lockedRecord_ == n) c.lockedRecord_ = 0;
}

void TCursorRemote::UnlockRecord(TDataCursor& c, std::uint32_t n)
{
    if (c.table_ == nullptr) return;
    // Zero asks for the record this cursor locked, or the current one if it locked none: with
    // lockedRecord_ 7 and the cursor on record 12, record 7 is unlocked.
    if (n == 0) n = c.lockedRecord_ != 0 ? c.lockedRecord_ : static_cast<std::uint32_t>(std::max(c.physicalRecordNumber_, 0));
    TCursorRequest request(c, remote::REQUEST_WRITEUNLOCKRECORD);
    c.AddPositionItems(request);
    request.AddI32(static_cast<std::int32_t>(n));
    c.CallRemote(request);
    // The client's lock marks go only after the server has answered; a call that throws leaves
    // them in place.
    if (n != 0 && c.table_->IsRecordLocked(n)) c.table_->ClearRecordLocked(n);
    if (c.lockedRecord_ == n) c.lockedRecord_ = 0;
}

void TCursorRemote::FlushBuffers(TDataCursor& c, const TDataCursor::TFlushFlags& flags)
{
    TCursorRequest request(c, remote::REQUEST_FLUSHBUFFERS);
    request.AddBool(flags.Force).AddBool(flags.Trim).AddBool(flags.DataChanged).AddBool(flags.IndexChanged);
    request.AddBool(flags.BlobChanged);
    c.CallRemote(request);
}

void TCursorRemote::GetBookmark(const TDataCursor& c, std::uint8_t* bookmark)
{
    // Makes no request: the bookmark comes from the last position reply. In record-number order it
    // is the 4-byte physical number.
    if (c.UsesRecordNumberOrder()) {
        PutI32(bookmark, c.physicalRecordNumber_);
        return;
    }
    const std::size_t k = static_cast<std::size_t>(std::clamp(c.index_.KeySize, 0, KeyBufferSize));
    // A stored key shorter than the index key is padded with zeros: with KeySize 20 and 12 bytes
    // held, the last 8 are zero. The caller's buffer needs room for the whole key size.
    std::memset(bookmark, 0, k);
    std::memcpy(bookmark, c.positionKey_.data(), std::min(k, c.positionKey_.size()));
}

std::unique_ptr<TDataCursor> TCursorRemote::Clone(TDataCursor& c)
{
    auto clone = std::make_unique<TDataCursor>(c.directory_, true);
    TCursorRequest request(c, remote::REQUEST_CLONECURSOR);
    c.AddPositionItems(request);
    // Reads only the handle and leaves the rest of the reply unread. OpenRemote, told that the
    // cursor exists on the server, sends no open request and continues from the session's reply
    // buffer, so no other request may run before Open.
    clone->AdoptServerHandle(c.CallRemote(request).ReadI32());
    clone->tableName_ = c.tableName_;
    clone->exclusive_ = c.exclusive_;
    clone->shareExclusive_ = c.exclusive_;
    clone->readOnly_ = c.readOnly_;
    clone->inMemory_ = c.inMemory_;
    clone->resultTable_ = c.resultTable_;
    clone->querySource_ = c.querySource_;
    // Comes last because opening works from the name and flags copied above.
    clone->Open(true);
    return clone;
}

}  // namespace vellum

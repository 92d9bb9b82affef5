// The remote branches of the record operations: the copy of the current record (with its
// BLOB values from LocalBlobVersion on), append, modify, cancel, and the client's record of
// the lock an edit holds on the server.
//
// The server checks and writes; the client sends the record (record size), reads the
// position reply and keeps its lock record in step: a locked read records the lock
// (GetCurrentRecord), a modify with release and a cancel drop it.
//
// A lost connection resends the request once after the reconnect (the session's call). When
// the server had already written the record before the drop, the resend runs the change a
// second time (an append then adds the record twice); the protocol has no way to tell.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/cursor/remote/CursorRequest.h"
#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

// One BLOB value of a copied record, as the clone reply carries it.
struct TClonedBlob {
    int Field = 0;
    std::vector<std::uint8_t> Bytes;
};

}  // namespace

EngineCode TCursorRemote::CloneCurrentRecord(TDataCursor& c, std::uint8_t* buffer)
{
    const std::size_t size = c.table_->GetRecordSize();
    if (size > c.recordBufferSize_) remote::RaiseMalformedReply();
    TCursorRequest request(c, remote::REQUEST_CLONECURRECORD);
    c.AddPositionItems(request);
    remote::TReplyMessage& reply = c.CallRemote(request);
    const EngineCode code = reply.ReadU16();
    c.ReadPositionItems(reply);
    if (code != 0) return c.ZeroFill(buffer, code);
    std::vector<std::uint8_t> record(c.recordBufferSize_, 0);
    reply.ReadFixed(record.data(), size);

    // Then the size and bytes of every BLOB field of the copy that has a value, all read and
    // checked before the first buffer is opened.
    std::vector<TClonedBlob> blobs;
    if (UsesLocalBlobs(c)) {
        std::vector<int> fields;
        for (int i = 1; i <= c.GetCursorFieldCount(); ++i) {
            const TFieldDescriptor* d = c.BlobField(i, false);
            if (d != nullptr && record[d->Offset] != 0) fields.push_back(i);
        }
        if (fields.size() > TDataCursor::MaxOpenBlobs || fields.size() * 2 > reply.ItemsLeftAtMost()) remote::RaiseMalformedReply();
        blobs.reserve(fields.size());
        for (int i : fields) {
            const std::int32_t n = reply.ReadI32();
            // The bytes item must follow, exactly as long: checked before anything is sized.
            if (n < 0 || static_cast<std::size_t>(n) > reply.Remaining()) remote::RaiseMalformedReply();
            TClonedBlob blob{i, std::vector<std::uint8_t>(static_cast<std::size_t>(n))};
            reply.ReadFixed(blob.Bytes.data(), blob.Bytes.size());
            blobs.push_back(std::move(blob));
        }
    }
    if (buffer == nullptr) return 0;
    std::memcpy(buffer, record.data(), c.recordBufferSize_);
    // Each value goes into a new temporary buffer of the copy, without a request; written, so
    // that the append carries it.
    std::vector<int> opened;
    try {
        for (const TClonedBlob& blob : blobs) {
            const TFieldDescriptor& d = *c.CursorField(blob.Field);
            std::uint32_t ignored = 0;
            c.CheckBlobResult(c.OpenBlob(blob.Field, buffer, false, true, ignored, true, 2), d.FieldName.View());
            opened.push_back(blob.Field);
            c.CheckBlobResult(c.WriteBlob(blob.Field, buffer, false, static_cast<std::uint32_t>(blob.Bytes.size()),
                                          blob.Bytes.data(), 0),
                              d.FieldName.View());
        }
    } catch (...) {
        for (int i : opened) c.CloseBlob(i, buffer, false, true);
        throw;
    }
    return 0;
}

void TCursorRemote::AppendRecord(TDataCursor& c, std::uint8_t* buffer, bool reposition)
{
    if (c.readOnly_) c.RaiseTableCode(VELLUM_OSEACCES);
    const std::size_t size = c.table_->GetRecordSize();
    if (size > c.recordBufferSize_) remote::RaiseMalformedReply();
    const bool localBlobs = UsesLocalBlobs(c);
    TCursorRequest request(c, remote::REQUEST_APPENDRECORD);
    c.AddPositionItems(request);
    const std::vector<std::uint8_t> record = RecordForServer(c, buffer);
    request.Add(record.data(), size).AddBool(reposition);
    if (localBlobs) AddModifiedBlobs(c, request);
    c.ReadPositionItems(c.CallRemote(request));
    if (localBlobs) AfterPost(c);
}

void TCursorRemote::ModifyRecord(TDataCursor& c, std::uint8_t* buffer, bool release, bool reposition)
{
    if (c.readOnly_) c.RaiseTableCode(VELLUM_OSEACCES);
    const std::size_t size = c.table_->GetRecordSize();
    if (size > c.recordBufferSize_) remote::RaiseMalformedReply();
    const bool localBlobs = UsesLocalBlobs(c);
    const auto n = static_cast<std::uint32_t>(std::max(c.physicalRecordNumber_, 0));
    TCursorRequest request(c, remote::REQUEST_MODIFYRECORD);
    c.AddPositionItems(request);
    const std::vector<std::uint8_t> record = RecordForServer(c, buffer);
    request.Add(record.data(), size).AddBool(release).AddBool(reposition);
    if (localBlobs) AddModifiedBlobs(c, request);
    c.ReadPositionItems(c.CallRemote(request));
    if (localBlobs) AfterPost(c);
    // The server released the edit's lock with the write.
    if (release && c.GetSession()->GetLockProtocol() == lpPessimistic && n != 0) {
        if (c.table_->IsRecordLocked(n)) c.table_->ClearRecordLocked(n);
        if (c.lockedRecord_ == n) c.lockedRecord_ = 0;
    }
}

void TCursorRemote::CancelRecord(TDataCursor& c)
{
    if (c.table_ == nullptr) return;
    const bool pessimistic = c.GetSession()->GetLockProtocol() == lpPessimistic;
    c.recordChanged_ = false;
    if (c.GetServerVersion() < CancelRequestVersion) {
        // The server knows no cancel: an edit's lock is given back as any other.
        if (pessimistic && c.lockedRecord_ != 0) c.UnlockRecord(c.lockedRecord_);
        return;
    }
    TCursorRequest request(c, remote::REQUEST_CANCELRECORD);
    c.CallRemote(request);
    // The server released the lock with the cancel.
    if (pessimistic && c.lockedRecord_ != 0) {
        if (c.table_->IsRecordLocked(c.lockedRecord_)) c.table_->ClearRecordLocked(c.lockedRecord_);
        c.lockedRecord_ = 0;
    }
}

}  // namespace vellum

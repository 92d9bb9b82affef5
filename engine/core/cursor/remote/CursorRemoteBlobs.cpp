// The remote branches of BLOB access.
//
// Servers before LocalBlobVersion keep every open BLOB themselves: each operation is a
// request, the field holds the server's handle, and the client keeps no buffer. From
// LocalBlobVersion on the open request's reply carries the whole value into a local buffer
// (the field then holds the cursor's own handle, the buffer the server's); reads, writes,
// truncation and the size work locally, the last close frees the server's buffer, and
// append and modify carry the modified values.
//
// Request items: the handle, then the field number (2 bytes) and the record (record size);
// a record item of the reply must be exactly the record size, a BLOB's bytes item exactly
// the size given before it, else 15002.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/cursor/remote/CursorRequest.h"
#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum {

namespace {

std::int32_t Reference(const std::uint8_t* buffer, const TFieldDescriptor& field)
{
    return GetI32(buffer + field.Offset + 1);
}

void SetReference(std::uint8_t* buffer, const TFieldDescriptor& field, std::int32_t reference)
{
    PutI32(buffer + field.Offset + 1, reference);
}

// A value's size, then its bytes item of exactly that size; checked before anything is sized.
std::vector<std::uint8_t> ReadBlobValue(remote::TReplyMessage& reply)
{
    const std::int32_t n = reply.ReadI32();
    if (n < 0 || static_cast<std::size_t>(n) > reply.Remaining()) remote::RaiseMalformedReply();
    std::vector<std::uint8_t> value(static_cast<std::size_t>(n));
    reply.ReadFixed(value.data(), value.size());
    return value;
}

}  // namespace

bool TCursorRemote::UsesLocalBlobs(const TDataCursor& c)
{
    return c.GetServerVersion() >= LocalBlobVersion;
}

namespace {

// The record item's size: the table's record, which the caller's buffer holds.
std::size_t RecordItemSize(const TDataCursor& c)
{
    const std::size_t size = c.GetTable()->GetRecordSize();
    if (size > c.GetRecordBufferSize()) remote::RaiseMalformedReply();
    return size;
}

// The reply's record item into the caller's buffer.
void ReadRecordInto(remote::TReplyMessage& reply, std::uint8_t* buffer, std::size_t size)
{
    std::vector<std::uint8_t> record(size);
    reply.ReadFixed(record.data(), size);
    std::memcpy(buffer, record.data(), size);
}

}  // namespace

// ---- open and close -------------------------------------------------------------------

EngineCode TCursorRemote::OpenBlob(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList, bool noServerOpen,
                                   std::uint32_t& size, bool temporary, std::uint8_t mode)
{
    size = 0;
    if (buffer == nullptr || c.table_ == nullptr) return VELLUM_NOTABLOB;
    const std::size_t recordSize = RecordItemSize(c);
    // The open request: its result and, on 0, the record as the server holds it; the rest of
    // the reply follows in the reply buffer.
    std::vector<std::uint8_t> record(recordSize);
    auto requestOpen = [&](bool withPosition) -> std::pair<EngineCode, remote::TReplyMessage*> {
        TCursorRequest request(c, remote::REQUEST_OPENBLOB);
        if (withPosition) c.AddPositionItems(request);
        request.AddU16(static_cast<std::uint16_t>(n)).Add(buffer, recordSize).AddU8(mode).AddBool(tableList);
        request.AddBool(temporary);
        remote::TReplyMessage& reply = c.CallRemote(request);
        const EngineCode code = reply.ReadU16();
        if (code == 0) reply.ReadFixed(record.data(), recordSize);
        return {code, &reply};
    };
    if (!UsesLocalBlobs(c)) {
        const auto [code, reply] = requestOpen(true);
        if (code != 0) return code;
        c.ReadPositionItems(*reply);
        std::memcpy(buffer, record.data(), recordSize);
        return 0;
    }

    const TFieldDescriptor* d = c.BlobField(n, tableList);
    if (d == nullptr) return VELLUM_NOTABLOB;
    const std::int32_t reference = Reference(buffer, *d);
    if (reference < 0 && !noServerOpen) {
        TDataCursor::TOpenBlob* open = c.FindOpenBlob(reference, *d);
        if (open == nullptr) return VELLUM_INVALIDBLOBOFFSET;
        TBlobBuffer& blob = *open->Buffer;
        blob.Reopen(mode, temporary);
        size = static_cast<std::uint32_t>(blob.GetSize());
        return 0;
    }
    if (c.openBlobs_.size() >= TDataCursor::MaxOpenBlobs) return VELLUM_OPENBLOBLIMIT;

    // Without the server's open the field already holds the server's handle (a copied record).
    std::int32_t serverHandle = reference;
    std::vector<std::uint8_t> value;
    if (!noServerOpen) {
        const auto [code, reply] = requestOpen(false);
        if (code != 0) return code;
        serverHandle = Reference(record.data(), *d);
        value = ReadBlobValue(*reply);
    }
    auto blob = std::make_unique<TBlobBuffer>(&c, nullptr, d->FieldNumber, c.GetRecordPrefixNumber(buffer),
                                              c.GetBlobIdentifier(buffer, *d), std::max(reference, 0));
    blob->OpenMode = mode;
    blob->Temporary = temporary;
    blob->ServerHandle = serverHandle;
    if (!value.empty()) {
        blob->SetSize(value.size());
        std::memcpy(blob->GetData(), value.data(), value.size());
    }
    blob->SetModified(false);
    blob->IncOpenCount();
    const std::int32_t handle = c.NewBlobHandle();
    size = static_cast<std::uint32_t>(blob->GetSize());
    c.openBlobs_.push_back({handle, std::move(blob)});
    c.lastBlobHandle_ = handle;
    SetReference(buffer, *d, -handle);
    buffer[d->Offset] = size != 0 ? 1 : 0;
    return 0;
}

EngineCode TCursorRemote::CloseBlob(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList, bool noServerClose)
{
    if (buffer == nullptr || c.table_ == nullptr) return VELLUM_NOTABLOB;
    const std::size_t recordSize = RecordItemSize(c);
    auto freeRequest = [&]() {
        TCursorRequest request(c, remote::REQUEST_FREEBLOB);
        request.AddU16(static_cast<std::uint16_t>(n)).Add(buffer, recordSize).AddBool(tableList).AddBool(noServerClose);
        return &c.CallRemote(request);
    };
    if (!UsesLocalBlobs(c)) {
        remote::TReplyMessage& reply = *freeRequest();
        const EngineCode code = reply.ReadU16();
        if (code != 0) return code;
        ReadRecordInto(reply, buffer, recordSize);
        return 0;
    }

    const TFieldDescriptor* d = c.BlobField(n, tableList);
    if (d == nullptr) return VELLUM_NOTABLOB;
    const std::int32_t own = Reference(buffer, *d);
    TDataCursor::TOpenBlob* open = c.FindOpenBlob(own, *d);
    if (open == nullptr) return VELLUM_INVALIDBLOBHANDLE;
    open->Buffer->DecOpenCount();
    if (open->Buffer->GetOpenCount() > 0) return 0;
    const std::int32_t serverHandle = open->Buffer->ServerHandle;
    if (!noServerClose && serverHandle != 0) {
        // The request names the server's buffer. Refused or failed, the BLOB stays open as it
        // was, the field keeping the cursor's handle.
        auto reopen = [&] {
            SetReference(buffer, *d, own);
            if (TDataCursor::TOpenBlob* still = c.FindOpenBlob(own, *d)) still->Buffer->IncOpenCount();
        };
        SetReference(buffer, *d, serverHandle);
        EngineCode code = 0;
        try {
            remote::TReplyMessage& reply = *freeRequest();
            code = reply.ReadU16();
            if (code == 0 && reply.Remaining() > 0) {
                std::vector<std::uint8_t> record(recordSize);
                reply.ReadFixed(record.data(), recordSize);
            }
        } catch (...) {
            reopen();
            throw;
        }
        if (code != 0) {
            reopen();
            return code;
        }
        // A callback served during the call may have changed the list.
        open = c.FindOpenBlob(own, *d);
        if (open == nullptr) return 0;
    }
    const std::int32_t first = open->Buffer->GetFirstBlock();
    SetReference(buffer, *d, first);
    c.SetBlobIdentifier(buffer, *d, open->Buffer->GetStoredBlobId());
    buffer[d->Offset] = first != 0 ? 1 : 0;
    c.DropOpenBlob(static_cast<std::size_t>(open - c.openBlobs_.data()));
    return 0;
}

void TCursorRemote::FreeBlobBuffers(TDataCursor& c, bool all, bool serverDone)
{
    if (UsesLocalBlobs(c) && serverDone) return;
    TCursorRequest request(c, remote::REQUEST_FREEALLBLOBS);
    request.AddBool(all);
    c.CallRemote(request);
}

// ---- the requests of older servers ----------------------------------------------------

EngineCode TCursorRemote::ReadBlob(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList,
                                   std::uint32_t& countRead, std::uint32_t count, std::uint8_t* destination,
                                   std::uint32_t offset)
{
    countRead = 0;
    if (buffer == nullptr || c.table_ == nullptr) return VELLUM_NOTABLOB;
    const std::size_t recordSize = RecordItemSize(c);
    TCursorRequest request(c, remote::REQUEST_GETBLOB);
    request.AddU16(static_cast<std::uint16_t>(n)).Add(buffer, recordSize);
    request.AddI32(static_cast<std::int32_t>(offset)).AddI32(static_cast<std::int32_t>(count)).AddBool(tableList);
    remote::TReplyMessage& reply = c.CallRemote(request);
    const EngineCode code = reply.ReadU16();
    // A read past the end delivers the bytes up to the end.
    if (code != 0 && code != VELLUM_ENDOFBLOB) return code;
    const auto read = static_cast<std::uint32_t>(reply.ReadI32());
    if (read > count) remote::RaiseMalformedReply();
    reply.ReadFixed(destination, read);
    countRead = read;
    return code;
}

EngineCode TCursorRemote::WriteBlob(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList, std::uint32_t count,
                                    const std::uint8_t* source, std::uint32_t offset)
{
    if (buffer == nullptr || c.table_ == nullptr) return VELLUM_NOTABLOB;
    const std::size_t recordSize = RecordItemSize(c);
    TCursorRequest request(c, remote::REQUEST_PUTBLOB);
    request.AddU16(static_cast<std::uint16_t>(n)).Add(buffer, recordSize);
    request.AddI32(static_cast<std::int32_t>(offset)).AddI32(static_cast<std::int32_t>(count));
    request.Add(source, count).AddBool(tableList);
    remote::TReplyMessage& reply = c.CallRemote(request);
    const EngineCode code = reply.ReadU16();
    if (code != 0) return code;
    ReadRecordInto(reply, buffer, recordSize);
    return 0;
}

EngineCode TCursorRemote::TruncateBlob(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList,
                                       std::uint32_t length)
{
    if (buffer == nullptr || c.table_ == nullptr) return VELLUM_NOTABLOB;
    const std::size_t recordSize = RecordItemSize(c);
    TCursorRequest request(c, remote::REQUEST_TRUNCATEBLOB);
    request.AddU16(static_cast<std::uint16_t>(n)).Add(buffer, recordSize);
    request.AddI32(static_cast<std::int32_t>(length)).AddBool(tableList);
    remote::TReplyMessage& reply = c.CallRemote(request);
    const EngineCode code = reply.ReadU16();
    if (code != 0) return code;
    ReadRecordInto(reply, buffer, recordSize);
    return 0;
}

EngineCode TCursorRemote::GetBlobSize(TDataCursor& c, int n, std::uint8_t* buffer, bool tableList, std::uint32_t& size)
{
    size = 0;
    if (buffer == nullptr || c.table_ == nullptr) return VELLUM_NOTABLOB;
    const std::size_t recordSize = RecordItemSize(c);
    TCursorRequest request(c, remote::REQUEST_GETBLOBSIZE);
    request.AddU16(static_cast<std::uint16_t>(n)).Add(buffer, recordSize).AddBool(tableList);
    remote::TReplyMessage& reply = c.CallRemote(request);
    const EngineCode code = reply.ReadU16();
    if (code != 0) return code;
    size = static_cast<std::uint32_t>(reply.ReadI32());
    return 0;
}

// ---- what append and modify carry -----------------------------------------------------

void TCursorRemote::AddModifiedBlobs(TDataCursor& c, remote::TRemoteRequest& request)
{
    std::int32_t count = 0;
    std::int32_t owner = 0;
    for (const TDataCursor::TOpenBlob& open : c.openBlobs_) {
        if (!open.Buffer->IsModified()) continue;
        if (count > 0 && open.Buffer->GetRecordNumber() != owner) c.RaiseTableCode(VELLUM_MEMOCORRUPT);
        owner = open.Buffer->GetRecordNumber();
        ++count;
    }
    request.AddI32(count);
    for (const TDataCursor::TOpenBlob& open : c.openBlobs_) {
        const TBlobBuffer& blob = *open.Buffer;
        if (!blob.IsModified()) continue;
        request.AddI32(blob.ServerHandle).AddI32(static_cast<std::int32_t>(blob.GetSize()));
        request.Add(blob.GetData(), blob.GetSize());
    }
}

std::vector<std::uint8_t> TCursorRemote::RecordForServer(const TDataCursor& c, const std::uint8_t* buffer)
{
    std::vector<std::uint8_t> record(buffer, buffer + c.recordBufferSize_);
    if (!UsesLocalBlobs(c)) return record;
    for (int i = 1; i <= c.GetCursorFieldCount(); ++i) {
        const TFieldDescriptor* d = c.BlobField(i, false);
        if (d == nullptr) continue;
        const TBlobBuffer* blob = c.OpenBlobBuffer(buffer, *d);
        if (blob != nullptr && blob->ServerHandle != 0) SetReference(record.data(), *d, blob->ServerHandle);
    }
    return record;
}

void TCursorRemote::AfterPost(TDataCursor& c)
{
    for (TDataCursor::TOpenBlob& open : c.openBlobs_) open.Buffer->SetModified(false);
    c.FreeBlobBuffers(false, true);
}

}  // namespace vellum

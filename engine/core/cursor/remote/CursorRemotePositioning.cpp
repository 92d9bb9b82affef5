// The remote branches of record blocks and of positioning on another cursor or a bookmark:
//
//   REQUEST_READRECORDBLOCK  handle, position items, count (4); reply: records of result
//                            code (2), position items and, on 0, the record, at most count
//                            of them, the first non-zero code ending the block
//   REQUEST_SETTOCURSOR      handle, position items, the other cursor's handle and position
//                            items; reply: result code (2), position reply
//   REQUEST_SETTOBOOKMARK    handle, bookmark (position key size), keep-flags (1),
//                            inside-read (1); reply: found (1), position reply
//
// The record-block and set-to-cursor replies are read in the shape of their family (the
// read-ahead reply, the current-record reply), as no server trace has fixed them.
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

EngineCode TCursorRemote::ReadRecordBlock(TDataCursor& c, std::int32_t& count, std::uint8_t* buffers)
{
    if (count <= 0) {
        count = 0;
        return 0;
    }
    const std::int32_t asked = count;
    remote::TRemoteRequest request(*c.GetSession(), remote::REQUEST_READRECORDBLOCK);
    request.AddI32(c.serverHandle_);
    c.AddPositionItems(request);
    request.AddI32(asked);
    remote::TReplyMessage& reply = c.CallRemote(request);

    // The block is served through the read-ahead reader and its checks, then dropped: it is
    // no read-ahead of the next or prior record.
    struct TDropSaved {
        TDataCursor& c;
        ~TDropSaved()
        {
            c.savedReply_.Clear();
            c.savedCode_ = 0;
            c.savedLeft_ = 0;
        }
    } drop{c};
    c.savedReply_.Assign(reply.Bytes().data(), reply.Bytes().size());
    c.savedCode_ = remote::REQUEST_READRECORDBLOCK;
    c.savedLeft_ = asked;
    // A reply without a record answers nothing that was asked.
    if (c.savedReply_.Remaining() == 0) remote::RaiseMalformedReply();
    std::int32_t delivered = 0;
    EngineCode code = 0;
    while (code == 0 && delivered < asked && c.savedReply_.Remaining() > 0) {
        std::uint8_t* buffer = buffers != nullptr ? buffers + static_cast<std::size_t>(delivered) * c.recordBufferSize_ : nullptr;
        code = c.ServeSavedRecord(buffer);
        if (code == 0) ++delivered;
    }
    count = delivered;
    return code;
}

EngineCode TCursorRemote::SetToCursor(TDataCursor& c, TDataCursor& other)
{
    // Only a twin on the same server can be named in the request.
    if (!other.remote_ || !other.open_ || other.GetSession() != c.GetSession()) return VELLUM_RECNOTFOUND;
    remote::TRemoteRequest request(*c.GetSession(), remote::REQUEST_SETTOCURSOR);
    request.AddI32(c.serverHandle_);
    c.AddPositionItems(request);
    request.AddI32(other.serverHandle_);
    other.AddPositionItems(request);
    remote::TReplyMessage& reply = c.CallRemote(request);
    const EngineCode code = reply.ReadU16();
    c.ReadPositionItems(reply);
    c.currentRecord_->ClearBuffer(false);
    return code;
}

bool TCursorRemote::SetToBookmark(TDataCursor& c, const std::uint8_t* bookmark, bool keepFlags, bool insideRead)
{
    const int size = std::clamp(c.GetBookmarkSize(), 0, KeyBufferSize);
    remote::TRemoteRequest request(*c.GetSession(), remote::REQUEST_SETTOBOOKMARK);
    request.AddI32(c.serverHandle_);
    request.Add(bookmark, static_cast<std::size_t>(size)).AddBool(keepFlags).AddBool(insideRead);
    remote::TReplyMessage& reply = c.CallRemote(request);
    const bool found = reply.ReadU8() != 0;
    c.ReadPositionItems(reply);
    c.currentRecord_->ClearBuffer(false);
    return found;
}

}  // namespace vellum

// The remote branches of key search and ranges. The client builds the keys from its own
// copy of the index state, the server searches and pads them:
//
//   REQUEST_FIND      handle, position items, key (KeySize), field count (4), nearest (1),
//                     partial length (1), copy-record flag (1);
//                     reply: found (1), position reply, the record when it was asked for
//   REQUEST_SETRANGE  handle, position items, start key (KeySize, zeros when absent), start
//                     field count (4), end key, end field count (4); reply: position reply
#include <algorithm>
#include <cstring>

#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

namespace {

std::size_t KeyBytes(const TCurrentIndex& index)
{
    return static_cast<std::size_t>(std::clamp(index.KeySize, 0, KeyBufferSize));
}

}  // namespace

bool TCursorRemote::FindKey(TDataCursor& c, bool keyGiven, const std::uint8_t* source, std::uint8_t* recordOut,
                            std::uint8_t partialLength, bool nearest, std::int32_t fieldCount)
{
    const std::size_t k = KeyBytes(c.index_);
    std::uint8_t key[KeyBufferSize] = {};
    if (keyGiven)
        std::memcpy(key, source, k);
    else
        c.BuildIndexKey(source, key);
    const bool copyRecord = recordOut != nullptr;
    const std::size_t size = c.table_->GetRecordSize();
    if (copyRecord && size > c.recordBufferSize_) RaiseEngineError(VELLUM_UNCOMPRESS);

    remote::TRemoteRequest request(*c.GetSession(), remote::REQUEST_FIND);
    request.AddI32(c.serverHandle_);
    c.AddPositionItems(request);
    request.Add(key, k).AddI32(fieldCount).AddBool(nearest).AddU8(partialLength).AddBool(copyRecord);
    remote::TReplyMessage& reply = c.CallRemote(request);
    const bool found = reply.ReadU8() != 0;
    c.ReadPositionItems(reply);
    if (!copyRecord) {
        // The server holds the record now under the cursor; the client has none.
        c.currentRecord_->ClearBuffer(false);
        return found;
    }
    reply.ReadFixed(c.currentRecord_->GetBuffer(), size);
    std::memcpy(recordOut, c.currentRecord_->GetBuffer(), c.recordBufferSize_);
    return found;
}

void TCursorRemote::SetRange(TDataCursor& c, bool keysGiven, const std::uint8_t* start, std::int32_t startFieldCount,
                             const std::uint8_t* end, std::int32_t endFieldCount)
{
    const std::size_t k = KeyBytes(c.index_);
    auto build = [&](const std::uint8_t* from, std::uint8_t* key) {
        if (from == nullptr) return;
        if (keysGiven)
            std::memcpy(key, from, k);
        else
            c.BuildIndexKey(from, key);
    };
    std::uint8_t startKey[KeyBufferSize] = {};
    std::uint8_t endKey[KeyBufferSize] = {};
    build(start, startKey);
    build(end, endKey);

    remote::TRemoteRequest request(*c.GetSession(), remote::REQUEST_SETRANGE);
    request.AddI32(c.serverHandle_);
    c.AddPositionItems(request);
    request.Add(startKey, k).AddI32(startFieldCount).Add(endKey, k).AddI32(endFieldCount);
    c.ReadPositionItems(c.CallRemote(request));
    c.rangeActive_ = true;
}

}  // namespace vellum

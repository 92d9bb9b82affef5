// The remote branches of the cursor's filters. The server keeps the filters and their
// records; the client keeps each TFilter (without a bitmap) for its options, its tree and the
// server's handle of it. A callback filter stays on the client: the server asks about each
// record through the reply loop's callback kind 1.
//
//   REQUEST_ADDEXPRFILTER      handle, tree byte count (4), tree in flat form, owns-tree (1),
//                              Cumulative (1), UseIndexes (1), EstimateCosts (1, from 31100);
//                              reply RemoteHandle (4), OptimizeLevel (1)
//   REQUEST_ADDCALLBACKFILTER  handle, Cumulative, UseIndexes, EstimateCosts (from 31100);
//                              reply RemoteHandle (4)
//   REQUEST_DROPFILTER, REQUEST_ACTIVATEFILTER, REQUEST_DEACTIVATEFILTER
//                              handle, PositionKey, AtBof, AtEof, RemoteHandle (4, 0 = all);
//                              reply a position reply
//
// The tree travels in the current flat layout from server version 30400, before that in the
// older one after its argument lists are turned into links.
#include <vector>

#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/remote/RemoteProtocol.h"
#include "engine/core/remote/RemoteRequest.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpTokenFlatForm.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

namespace {

using remote::CurrentFlatFormVersion;
using remote::EstimateCostsVersion;
constexpr std::uint8_t HighestOptimizeLevel = 2;

// The filter's tree in the flat form the server reads.
std::vector<std::uint8_t> FlatTree(TExpToken* tree, std::int64_t serverVersion)
{
    std::vector<std::uint8_t> flat;
    if (serverVersion >= CurrentFlatFormVersion) {
        SaveExpTokenTree(tree, flat);
        return flat;
    }
    TExpToken* links = ConvertArgListsToLinks(tree);
    try {
        SaveExpTokenTreeLegacy(links, flat);
    } catch (...) {
        FreeExpTokenTree(links);
        throw;
    }
    FreeExpTokenTree(links);
    return flat;
}

// Handle 0 stands for every filter in the requests that name one.
std::int32_t ReadFilterHandle(remote::TReplyMessage& reply)
{
    const std::int32_t handle = reply.ReadI32();
    if (handle == 0) remote::RaiseMalformedReply();
    return handle;
}

}  // namespace

void TCursorRemote::AddFilter(TDataCursor& c, TFilter& filter)
{
    const std::int64_t version = c.GetServerVersion();
    std::vector<std::uint8_t> flat;
    if (!filter.IsCallback) flat = FlatTree(filter.Expression, version);

    remote::TRemoteRequest request(*c.GetSession(),
                                   filter.IsCallback ? remote::REQUEST_ADDCALLBACKFILTER : remote::REQUEST_ADDEXPRFILTER);
    request.AddI32(c.serverHandle_);
    if (!filter.IsCallback) {
        request.AddI32(static_cast<std::int32_t>(flat.size()));
        request.Add(flat.data(), flat.size());
        request.AddBool(filter.OwnsExpression);
    }
    request.AddBool(filter.Cumulative).AddBool(filter.UseIndexes);
    if (version >= EstimateCostsVersion) request.AddBool(filter.EstimateCosts);
    remote::TReplyMessage& reply = c.CallRemote(request);
    const std::int32_t handle = ReadFilterHandle(reply);
    std::uint8_t level = 0;
    if (!filter.IsCallback) {
        level = reply.ReadU8();
        if (level > HighestOptimizeLevel) remote::RaiseMalformedReply();
    }
    filter.RemoteHandle = handle;
    filter.OptimizeLevel = level;
}

// Asks the server to act on the filter (none: every filter) and takes the position it
// reports; false when the cursor is closed and nothing was sent.
bool TCursorRemote::SendFilterRequest(TDataCursor& c, std::uint16_t code, TFilter* filter)
{
    if (filter != nullptr && c.FindFilter(filter) < 0)
        RaiseTextError(VELLUM_NOSUCHFILTER, c.GetDatabaseName().View(), c.tableName_.View(), "");
    if (!c.open_ || c.table_ == nullptr) return false;
    remote::TRemoteRequest request(*c.GetSession(), code);
    request.AddI32(c.serverHandle_);
    c.AddPositionItems(request);
    request.AddI32(filter != nullptr ? filter->RemoteHandle : 0);
    c.ReadPositionItems(c.CallRemote(request));
    return true;
}

void TCursorRemote::SetFiltersActive(TDataCursor& c, TFilter* filter, bool active)
{
    const bool sent =
        SendFilterRequest(c, active ? remote::REQUEST_ACTIVATEFILTER : remote::REQUEST_DEACTIVATEFILTER, filter);
    if (filter != nullptr)
        filter->Active = active;
    else
        for (auto& f : c.filters_) f->Active = active;
    // The server counts the visible records: the count of the position reply stays.
    if (sent) c.bitmapMode_ = c.UsesRecordNumberOrder() || c.HasActiveFilter();
}

void TCursorRemote::ActivateFilter(TDataCursor& c, TFilter* filter)
{
    SetFiltersActive(c, filter, true);
}

void TCursorRemote::DeactivateFilter(TDataCursor& c, TFilter* filter)
{
    SetFiltersActive(c, filter, false);
}

void TCursorRemote::DropFilter(TDataCursor& c, TFilter* filter)
{
    const bool sent = SendFilterRequest(c, remote::REQUEST_DROPFILTER, filter);
    if (filter != nullptr)
        c.filters_.erase(c.filters_.begin() + c.FindFilter(filter));
    else
        c.filters_.clear();
    if (sent) c.bitmapMode_ = c.UsesRecordNumberOrder() || c.HasActiveFilter();
}

}  // namespace vellum

// The remote branches of the directory: table names, table tests and transactions.
#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

bool TDataDirectory::IsRemote() const
{
    return session_ != nullptr && session_->IsRemote();
}

void TDataDirectory::RemoteGetTableNames(std::vector<std::string>& names)
{
    remote::TRemoteRequest request(*session_, remote::REQUEST_GETTABLENAMES);
    request.AddI32(serverHandle_);
    remote::TReplyMessage& reply = request.Call();
    const std::int32_t count = reply.ReadI32();
    // Each name is an item of its own: a count beyond the items left is a damaged reply.
    if (count < 0 || static_cast<std::size_t>(count) > reply.ItemsLeftAtMost()) remote::RaiseMalformedReply();
    names.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) names.push_back(reply.ReadString().Str());
}

bool TDataDirectory::RemoteTableExists(std::string_view name, bool inMemory)
{
    remote::TRemoteRequest request(*session_, remote::REQUEST_TABLEEXISTS);
    request.AddI32(serverHandle_).AddText(name).AddBool(inMemory);
    return request.Call().ReadU8() != 0;
}

void TDataDirectory::RemoteTransactionRequest(std::uint16_t code, bool end, bool forceFlush)
{
    remote::TRemoteRequest request(*session_, code);
    request.AddI32(serverHandle_);
    if (code == remote::REQUEST_COMMITTXN) request.AddBool(end).AddBool(forceFlush);
    request.Call();
}

}  // namespace vellum

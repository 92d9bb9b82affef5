// The remote session's settings: mode, handlers, transport and the server's name and version.
#include <utility>

#include "engine/core/session/DataSession.h"

namespace vellum {

// Ignored without an error while connected, so the mode cannot change under a live connection.
void TDataSession::SetRemote(bool remote)
{
    if (!connected_) remote_ = remote;
}

void TDataSession::SetUncompressed(bool uncompressed)
{
    if (!connected_) uncompressed_ = uncompressed;
}

void TDataSession::SetLoginHandler(void* owner, TLoginFunction function)
{
    // The owner is dropped together with the function, so no stale owner stays behind when the
    // handler is removed.
    loginOwner_ = function != nullptr ? owner : nullptr;
    loginFunction_ = function;
}

void TDataSession::SetTraceHandler(void* owner, TTraceFunction function)
{
    traceOwner_ = function != nullptr ? owner : nullptr;
    traceFunction_ = function;
}

void TDataSession::SetTransportFactory(platform::win::TTransportFactory factory)
{
    transportFactory_ = std::move(factory);
}

// The host name wins, and the address is the answer only when no host is set.
ShortString TDataSession::GetServerName() const
{
    if (!RemoteHost.empty()) return RemoteHost;
    return RemoteAddress;
}

bool TDataSession::ServerVersionAtLeast(std::int64_t version) const
{
    // A stored version of 0 is replaced by VersionlessServer before the comparison.
    const std::int64_t server = serverVersion_ != 0 ? serverVersion_ : remote::VersionlessServer;
    return server >= version;
}

}  // namespace vellum

// Opening, resuming and closing the connection to the server.
#include <string>

#include "engine/core/remote/RemoteTrace.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "platform/win/Clock.h"
#include "platform/win/Process.h"

namespace vellum {

namespace {

// Sets a flag for a scope and clears it on every way out.
struct TFlagScope {
    bool& flag;
    explicit TFlagScope(bool& f) : flag(f) { flag = true; }
    // Writes false rather than the earlier value, so of two nested scopes on one flag the inner
    // one would already clear it.
    ~TFlagScope() { flag = false; }
};

}  // namespace

void TDataSession::OpenConnection(const char* tracePrefix)
{
    const std::uint32_t start = platform::win::GetTickCount();
    // Cleared on each opening, so Reconnect copies the id before it calls here.
    sessionId_ = 0;
    // Seconds become milliseconds, capped at the 32-bit maximum: 300 gives 300000, while 4294968
    // would wrap to 704 in 32 bits and gets the cap instead.
    const std::uint32_t timeoutMs = RemoteTimeout > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu : RemoteTimeout * 1000;
    try {
        transport_ = transportFactory_ ? transportFactory_() : platform::win::MakeClientSocket();
        platform::win::TConnectTarget target;
        target.Host = RemoteHost.Str();
        target.Address = RemoteAddress.Str();
        target.Port = RemotePort;
        target.Service = RemoteService.Str();
        target.TimeoutMs = timeoutMs;
        if (transport_ == nullptr || !transport_->Open(target) || !transport_->Connected()) {
            // connected_ is still false here, so this drops the transport without calling Close.
            Disconnect();
            RaiseRemote(VELLUM_REMOTECONNECT);
        }
    } catch (const EVellumEngineError&) {
        // The error raised above passes unchanged; any other exception becomes
        // VELLUM_REMOTECONNECT.
        throw;
    } catch (...) {
        Disconnect();
        RaiseRemote(VELLUM_REMOTECONNECT);
    }
    streamTimeoutMs_ = timeoutMs;
    connected_ = true;
    if (RemoteTrace)
        Trace(remote::ConnectTraceLine(tracePrefix, RemoteHost.View(), RemoteAddress.View(), RemotePort,
                                       RemoteService.View(), platform::win::GetTickCount() - start));
}

void TDataSession::AddClientIdentity()
{
    // Name and process id are joined without a separator: HOST and 1234 travel as the one item
    // HOST1234.
    const std::string name = platform::win::GetComputerName().substr(0, platform::win::MAX_COMPUTERNAME_LENGTH) +
                             std::to_string(platform::win::GetCurrentProcessId());
    AddRequestItem(name.data(), static_cast<std::uint32_t>(name.size()));
    std::uint8_t thread[4];
    PutU32(thread, platform::win::GetCurrentThreadId());
    AddRequestItem(thread, sizeof thread);
}

void TDataSession::Connect()
{
    if (connected_) return;
    OpenConnection("Connection to ");
    {
        // While the flag is set, EndRequest and ReceiveReply treat the payload as uncompressed,
        // even in a compressed session.
        TFlagScope connecting(inConnect_);
        std::uint8_t version[8];
        PutI64(version, remote::ClientVersion);
        const std::uint8_t uncompressed = uncompressed_ ? 1 : 0;
        SetRequestCode(remote::REQUEST_CONNECTPARAMS);
        BeginRequest();
        AddRequestItem(version, sizeof version);
        AddRequestItem(&uncompressed, 1);
        AddClientIdentity();
        EndRequest();
        SendRequest();
        ReceiveReply();
    }
    const std::uint16_t code = reply_.Code();
    if (code != VELLUM_NONE) {
        // The connection goes first, so a refused session does not leave connected_ set.
        Disconnect();
        RaiseRemote(code);
    }
    try {
        sessionId_ = reply_.ReadI32();
        // An item starts with a 4-byte length, so fewer bytes left means that the server sent no
        // version, and it counts as 30300.
        serverVersion_ = reply_.Remaining() >= 4 ? reply_.ReadI64() : remote::VersionlessServer;
    } catch (...) {
        Disconnect();
        throw;
    }
}

void TDataSession::Reconnect()
{
    if (connected_) return;
    const std::int32_t resumedId = sessionId_;
    OpenConnection("Re-connection to ");
    // The request being built survives the exchange.
    remote::TRequestFrame kept = request_;
    std::uint16_t code = VELLUM_NONE;
    try {
        // The scope ends before the handler below runs, so a failed exchange cannot leave later
        // requests uncompressed.
        TFlagScope connecting(inConnect_);
        std::uint8_t version[8];
        PutI64(version, remote::ClientVersion);
        std::uint8_t id[4];
        PutI32(id, resumedId);
        const std::uint8_t uncompressed = uncompressed_ ? 1 : 0;
        SetRequestCode(remote::REQUEST_RECONNECT);
        BeginRequest();
        AddRequestItem(version, sizeof version);
        AddRequestItem(id, sizeof id);
        AddRequestItem(&uncompressed, 1);
        AddClientIdentity();
        EndRequest();
        SendRequest();
        ReceiveReply();
        code = reply_.Code();
    } catch (...) {
        request_.Wipe();
        request_ = kept;
        kept.Wipe();
        // A failed exchange keeps the old id, so a later Reconnect asks for the same session
        // again.
        sessionId_ = resumedId;
        throw;
    }
    // The pending request returns before the reply code is judged, so it is back in place even
    // when the server refuses. Its copy may hold a password and is wiped at once.
    request_.Wipe();
    request_ = kept;
    kept.Wipe();
    sessionId_ = resumedId;
    if (code != VELLUM_NONE) {
        Disconnect();
        RaiseRemote(code);
    }
}

void TDataSession::EnsureConnected()
{
    if (!connected_) Reconnect();
}

// Leaves sessionId_ alone, which is what lets Reconnect resume the session. A second call finds
// nothing left to close.
void TDataSession::Disconnect()
{
    if (connected_ && transport_ != nullptr) transport_->Close();
    connected_ = false;
    transport_.reset();
}

}  // namespace vellum

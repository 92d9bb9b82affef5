// The remote road of the session component: connecting and logging in on activation,
// logging out on deactivation, and the login and trace bridges the engine calls.
#include <cstring>

#include "engine/components/session/RemoteLoginDialog.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/session/DataSession.h"

namespace vellum {

namespace {

void WipeText(std::string& text)
{
    if (!text.empty()) std::memset(text.data(), 0, text.size());
    text.clear();
}

// The engine's login handler clears itself on every way out.
struct TLoginHandlerScope {
    TDataSession& session;
    TLoginHandlerScope(TDataSession& s, void* owner, TDataSession::TLoginFunction f) : session(s)
    {
        session.SetLoginHandler(owner, f);
    }
    ~TLoginHandlerScope() { session.SetLoginHandler(nullptr, nullptr); }
};

}  // namespace

void TVellumSession::ActivateRemote()
{
    TDataSession& engine = *engineSession_;
    CheckEngineText(remoteHost_);
    CheckEngineText(remoteAddress_);
    CheckEngineText(remoteService_);
    CheckEngineText(remoteUser_);
    engine.SetUncompressed(remoteType_ == rtLAN);
    engine.RemoteHost = remoteHost_;
    engine.RemoteAddress = remoteAddress_;
    engine.RemotePort = static_cast<std::uint32_t>(remotePort_);
    engine.RemoteService = remoteService_;
    engine.RemoteTrace = remoteTrace_;
    engine.RemoteUser = remoteUser_;
    // A longer password is cut (never shown: it has no place in a message).
    engine.RemotePassword = std::string_view(remotePassword_).substr(0, ShortString::Capacity);
    engine.SetRemote(true);
    // The trace bridge goes in first so that the connection's own line is traced too.
    engine.SetTraceHandler(this, &TVellumSession::TraceBridge);
    engine.Connect();
    TLoginHandlerScope login(engine, this, &TVellumSession::LoginBridge);
    engine.Login();
    engine.SendSessionParams();
}

void TVellumSession::DeactivateRemote()
{
    if (engineSession_ == nullptr || !engineSession_->IsRemote()) return;
    try {
        engineSession_->Logout();
    } catch (...) {
        engineSession_->SetTraceHandler(nullptr, nullptr);
        throw;
    }
    engineSession_->SetTraceHandler(nullptr, nullptr);
}

bool TVellumSession::LoginBridge(void* owner, ShortString& user, ShortString& password)
{
    auto& session = *static_cast<TVellumSession*>(owner);
    std::string userName = user.Str();
    std::string secret = password.Str();
    bool continueLogin = true;
    if (session.OnRemoteLogin) session.OnRemoteLogin(session, userName, secret, continueLogin);
    else continueLogin = ShowRemoteLoginDialog(session, userName, secret);
    user = std::string_view(userName).substr(0, ShortString::Capacity);
    password = std::string_view(secret).substr(0, ShortString::Capacity);
    WipeText(secret);
    return continueLogin;
}

void TVellumSession::TraceBridge(void* owner, std::string_view line)
{
    auto& session = *static_cast<TVellumSession*>(owner);
    if (session.OnRemoteTrace) session.OnRemoteTrace(session, std::string(line));
}

}  // namespace vellum

// The session-level requests: login, logout and the session parameters.
#include "engine/core/remote/SecretWipe.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "platform/win/Exceptions.h"

namespace vellum {

// Asks only when the user or the password is empty; the handler fills both fields through
// references, and its false means that the login stops.
bool TDataSession::AskLogin()
{
    if (!RemoteUser.empty() && !RemotePassword.empty()) return true;
    if (loginFunction_ == nullptr) return false;
    return loginFunction_(loginOwner_, RemoteUser, RemotePassword);
}

int TDataSession::Login()
{
    auto ask = [this]() {
        if (AskLogin()) return;
        // Tells the two refusals apart, since AskLogin answers false both without a handler and
        // when the handler declines.
        const bool handler = loginFunction_ != nullptr;
        Disconnect();
        // Nobody to ask: the missing credentials are an invalid login. A user who chose
        // to stop ends silently.
        if (!handler) RaiseRemote(VELLUM_REMOTEINVLOGIN);
        throw platform::EAbort();
    };
    ask();
    // Three rejected logins end the loop: after the first and second tries is 1 and 2 and the user
    // is asked again, after the third it is 3 and the error is raised.
    for (int tries = 0;;) {
        std::uint16_t code;
        try {
            SetRequestCode(remote::REQUEST_LOGIN);
            BeginRequest();
            AddRequestItem(RemoteUser.data(), static_cast<std::uint32_t>(RemoteUser.size()));
            AddRequestItem(RemotePassword.data(), static_cast<std::uint32_t>(RemotePassword.size()));
            EndRequest();
            SendRequest();
            // The frame holds the password, so it is cleared before the wait for the reply, which
            // has no overall time limit.
            request_.Wipe();
            ReceiveReply();
        } catch (...) {
            // Covers a failure while the request is built or sent, before the wipe above is
            // reached.
            request_.Wipe();
            throw;
        }
        code = reply_.Code();
        if (code == VELLUM_NONE) {
            loggedIn_ = true;
            return 0;
        }
        if (code != VELLUM_REMOTEINVLOGIN) {
            Disconnect();
            RaiseEngineError(code, GetServerName().View(), RemoteUser.View(), {}, {}, {}, {}, {});
        }
        // Emptying both also makes the next ask() reach the handler; with the old values AskLogin
        // would return true at once and resend them.
        remote::WipeSecret(RemoteUser);
        remote::WipeSecret(RemotePassword);
        ++tries;
        if (tries > 2) {
            Disconnect();
            RaiseEngineError(VELLUM_REMOTEINVLOGIN, GetServerName().View(), RemoteUser.View(), {}, {}, {}, {}, {});
        }
        ask();
    }
}

// Sends the request without reading a reply, then closes the connection.
void TDataSession::Logout()
{
    if (!connected_) return;
    auto send = [this]() {
        SetRequestCode(remote::REQUEST_LOGOUT);
        BeginRequest();
        EndRequest();
        SendRequest();
    };
    try {
        send();
    } catch (const EVellumEngineError& e) {
        if (e.ErrorCode != VELLUM_REMOTECOMMLOST) throw;
        // The failed send has already disconnected, so Reconnect does not return early; it resumes
        // the same session id, and the logout then applies to that session.
        Reconnect();
        send();
    }
    loggedIn_ = false;
    Disconnect();
}

void TDataSession::SendSessionParams()
{
    const std::uint8_t flush = forceBufferFlush_ ? 1 : 0;
    const std::uint8_t strict = strictChangeDetection_ ? 1 : 0;
    std::uint8_t wait[2];
    PutU16(wait, lockWaitTime_);
    std::uint8_t steps[2];
    PutU16(steps, progressSteps_);
    SetRequestCode(remote::REQUEST_SESSIONPARAMS);
    BeginRequest();
    AddRequestItem(&flush, 1);
    AddRequestItem(&strict, 1);
    AddRequestItem(&lockRetryCount_, 1);
    AddRequestItem(wait, sizeof wait);
    // Items are read by position, and this one sits before the steps: a server from 30400 on gets
    // six items, an older one five.
    if (ServerVersionAtLeast(remote::LockProtocolVersion)) AddRequestItem(&lockProtocol_, 1);
    AddRequestItem(steps, sizeof steps);
    EndRequest();
    // May resend the same bytes once after a lost connection; the server's own error surfaces only
    // in the check below.
    RemoteCall();
    CheckReplyError();
}

}  // namespace vellum

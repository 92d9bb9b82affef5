#pragma once
// One request of a remote branch through its session: ensure the connection, the code, the
// items, the end, the call with its one reconnection and the server's error. The reply's
// items are then read in order from Reply(). Items that carry a password are marked, and
// the request buffer is wiped after the call. When the request ends, a reply buffer that
// grew large is given back.

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/core/remote/ReplyMessage.h"

namespace vellum {

class TDataSession;

namespace remote {

class TRemoteRequest {
public:
    TRemoteRequest(TDataSession& session, std::uint16_t code);
    ~TRemoteRequest();
    TRemoteRequest(const TRemoteRequest&) = delete;
    TRemoteRequest& operator=(const TRemoteRequest&) = delete;

    TRemoteRequest& Add(const void* bytes, std::size_t n);
    TRemoteRequest& AddU8(std::uint8_t value);
    TRemoteRequest& AddBool(bool value) { return AddU8(value ? 1 : 0); }
    TRemoteRequest& AddU16(std::uint16_t value);
    TRemoteRequest& AddI32(std::int32_t value);
    TRemoteRequest& AddText(std::string_view text);
    // A password: the request buffer is wiped after the call.
    TRemoteRequest& AddSecret(std::string_view text);

    // Ends the request, calls, raises the server's error; answers the reply.
    TReplyMessage& Call();
    // The same with the caller's exchange in place of the session's call (a cursor's call
    // serves the server's callback questions).
    TReplyMessage& Call(const std::function<void()>& exchange);

private:
    TDataSession& session_;
    bool secret_ = false;
};

}  // namespace remote
}  // namespace vellum

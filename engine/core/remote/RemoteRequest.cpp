/*
 * Builds one request in the session's shared buffer, sends it and hands back the reply once the
 * server's error has been checked. The constructor starts the frame, the Add methods append items
 * in the order the server reads them, and Call closes it. Request and reply buffers belong to the
 * session, so only one request can be under construction at a time, and the returned reply should
 * be read before this object ends.
 */
#include "engine/core/remote/RemoteRequest.h"

#include "engine/core/session/DataSession.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum::remote {

TRemoteRequest::TRemoteRequest(TDataSession& session, std::uint16_t code) : session_(session)
{
    // Comes first because a reconnection builds its own frame in the same request buffer.
    session_.EnsureConnected();
    session_.SetRequestCode(code);
    session_.BeginRequest();
}

TRemoteRequest::~TRemoteRequest()
{
    // Also covers a request abandoned before Call.
    if (secret_) session_.GetRequestBuffer().Wipe();
    // The call is over: its reply has been read.
    session_.ReleaseLargeReply();
}

TRemoteRequest& TRemoteRequest::Add(const void* bytes, std::size_t n)
{
    session_.AddRequestItem(bytes, static_cast<std::uint32_t>(n));
    return *this;
}

TRemoteRequest& TRemoteRequest::AddU8(std::uint8_t value)
{
    return Add(&value, 1);
}

TRemoteRequest& TRemoteRequest::AddU16(std::uint16_t value)
{
    std::uint8_t b[2];
    PutU16(b, value);
    return Add(b, sizeof b);
}

TRemoteRequest& TRemoteRequest::AddI32(std::int32_t value)
{
    std::uint8_t b[4];
    PutI32(b, value);
    return Add(b, sizeof b);
}

TRemoteRequest& TRemoteRequest::AddText(std::string_view text)
{
    return Add(text.data(), text.size());
}

TRemoteRequest& TRemoteRequest::AddSecret(std::string_view text)
{
    secret_ = true;
    return AddText(text);
}

TReplyMessage& TRemoteRequest::Call()
{
    return Call([this] { session_.RemoteCall(); });
}

TReplyMessage& TRemoteRequest::Call(const std::function<void()>& exchange)
{
    session_.EndRequest();
    try {
        exchange();
    } catch (...) {
        if (secret_) session_.GetRequestBuffer().Wipe();
        throw;
    }
    // Wiped before the check, which may throw.
    if (secret_) session_.GetRequestBuffer().Wipe();
    session_.CheckReplyError();
    return session_.GetReplyBuffer();
}

}  // namespace vellum::remote

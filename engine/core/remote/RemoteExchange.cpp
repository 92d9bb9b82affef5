// Sending a request, receiving its reply, and the call with its one reconnection.
#include <algorithm>
#include <cstring>

#include "engine/core/remote/PayloadCompression.h"
#include "engine/core/remote/RemoteTrace.h"
#include "engine/core/remote/SecretWipe.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "platform/win/Clock.h"

namespace vellum {

using platform::win::TWaitResult;

void TDataSession::SendRequest()
{
    SendBytes(request_.Data(), request_.Length(), request_.Code());
}

void TDataSession::SendBytes(const std::uint8_t* bytes, std::size_t length, std::uint16_t code)
{
    const std::uint32_t start = platform::win::GetTickCount();
    std::size_t sent = 0;
    if (connected_ && transport_ != nullptr) {
        // Each piece waits at most the timeout for the connection to take bytes: a server
        // that stops reading ends the send.
        while (sent < length && transport_->Connected()) {
            if (transport_->WaitForRoom(streamTimeoutMs_) != TWaitResult::Data) break;
            const std::ptrdiff_t n = transport_->Write(bytes + sent, std::min(remote::PieceSize, length - sent));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }
    if (sent != length || length == 0) {
        // Send request error.
        Disconnect();
        RaiseRemote(VELLUM_REMOTECOMMLOST);
    }
    Trace(remote::SendTraceLine(code, length, platform::win::GetTickCount() - start));
}

namespace {

// Reads exactly n bytes; every wait is bounded by the timeout. With dataReady the first
// read follows a wait that already saw data.
bool ReadExactly(platform::win::TClientTransport& transport, std::uint8_t* out, std::size_t n,
                 std::uint32_t timeoutMs, bool dataReady, bool& began)
{
    std::size_t got = 0;
    while (got < n) {
        if (!transport.Connected()) return false;
        if (!dataReady && transport.WaitForData(timeoutMs) != TWaitResult::Data) return false;
        dataReady = false;
        const std::ptrdiff_t r = transport.Read(out + got, std::min(remote::PieceSize, n - got));
        if (r <= 0) return false;
        began = true;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

void TDataSession::ReceiveReply()
{
    const std::uint32_t start = platform::win::GetTickCount();
    auto fail = [this]() {
        // Receive reply error.
        Disconnect();
        RaiseRemote(VELLUM_REMOTECOMMLOST);
    };
    if (!connected_ || transport_ == nullptr) fail();
    // The server may work long before it answers: wait while the connection stays up.
    for (;;) {
        const TWaitResult r = transport_->WaitForData(streamTimeoutMs_);
        if (r == TWaitResult::Data) break;
        if (r == TWaitResult::Closed || !transport_->Connected()) fail();
    }
    // The reply arrives in the one reply buffer, except a compressed payload, which is
    // inflated from its own buffer into it.
    std::vector<std::uint8_t> reused = reply_.TakeBytes();
    const bool compressed = !uncompressed_ && !inConnect_;
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t>& message = compressed ? packed : reused;
    message.assign(remote::HeaderSize, 0);
    if (!ReadExactly(*transport_, message.data(), 4, streamTimeoutMs_, true, replyBegun_)) fail();
    const std::uint32_t total = GetU32(message.data() + remote::TotalLengthOffset);
    if (total < remote::HeaderSize || total > MaxMessageSize) fail();
    if (!ReadExactly(*transport_, message.data() + 4, remote::HeaderSize - 4, streamTimeoutMs_, false, replyBegun_))
        fail();
    if (GetU32(message.data() + remote::PayloadLengthOffset) != total - remote::HeaderSize) fail();
    // The buffer grows by what arrives, never by what is announced.
    while (message.size() < total) {
        const std::size_t piece = std::min<std::size_t>(remote::PieceSize, total - message.size());
        const std::size_t at = message.size();
        message.resize(at + piece);
        if (!ReadExactly(*transport_, message.data() + at, piece, streamTimeoutMs_, false, replyBegun_)) fail();
    }
    if (compressed) {
        reused.assign(packed.begin(), packed.begin() + remote::HeaderSize);
        if (!remote::InflatePayloadAfter(packed.data() + remote::HeaderSize, total - remote::HeaderSize,
                                         MaxMessageSize - remote::HeaderSize, reused, remote::HeaderSize))
            fail();
        std::vector<std::uint8_t>().swap(packed);
        PutU32(reused.data() + remote::TotalLengthOffset, static_cast<std::uint32_t>(reused.size()));
        PutU32(reused.data() + remote::PayloadLengthOffset, static_cast<std::uint32_t>(reused.size() - remote::HeaderSize));
    }
    reply_.Assign(std::move(reused));
    Trace(remote::ReceiveTraceLine(reply_.Code(), reply_.TotalLength(), platform::win::GetTickCount() - start));
}

void TDataSession::ReleaseLargeReply() noexcept
{
    // Replies up to this size keep their buffer for the next one.
    constexpr std::size_t keptCapacity = std::size_t(1) << 20;
    if (reply_.Bytes().capacity() > keptCapacity) reply_.Release();
}

void TDataSession::RemoteCall()
{
    RemoteCall(TCallbackServer());
}

void TDataSession::RemoteCall(const TCallbackServer& serve)
{
    // Kept for a resend: a callback answer or a nested request reuses the request buffer.
    remote::TWipedBytes kept;
    kept.Bytes.assign(request_.Data(), request_.Data() + request_.Length());
    const std::uint16_t code = request_.Code();
    if (kept.Bytes.size() >= remote::HeaderSize) std::memcpy(callHeader_.data(), kept.Bytes.data(), remote::HeaderSize);
    bool serveFailed = false;
    auto exchange = [&]() {
        replyBegun_ = false;
        SendBytes(kept.Bytes.data(), kept.Bytes.size(), code);
        ReceiveReply();
        if (!serve) {
            // A question nobody here answers: the final reply would wait in the socket for
            // the next call.
            if (reply_.Code() == VELLUM_REMOTECALLBACK) {
                Disconnect();
                RaiseRemote(VELLUM_REMOTECOMMLOST);
            }
            return;
        }
        while (reply_.Code() == VELLUM_REMOTECALLBACK) {
            try {
                serve();
            } catch (...) {
                // The server still waits for an answer: no later call may read its replies,
                // and the half-served request is not sent again.
                serveFailed = true;
                Disconnect();
                throw;
            }
            ReceiveReply();
        }
    };
    try {
        exchange();
        return;
    } catch (const EVellumEngineError& e) {
        // A reply that began, whole or not, shows the server ran the request.
        if (serveFailed || e.ErrorCode != VELLUM_REMOTECOMMLOST || replyBegun_) throw;
    }
    // The send failed or the connection dropped before the reply began: reconnect and send
    // the same bytes once more. When the server ran the request before such a drop, a
    // change runs twice; the protocol offers no way to tell.
    Reconnect();
    exchange();
}

}  // namespace vellum

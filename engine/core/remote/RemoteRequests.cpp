// Building the session's request.
#include "engine/core/session/DataSession.h"

namespace vellum {

void TDataSession::SetRequestCode(std::uint16_t code)
{
    request_.SetCode(code);
}

void TDataSession::BeginRequest()
{
    request_.Begin();
}

void TDataSession::AddRequestItem(const void* bytes, std::uint32_t n)
{
    request_.AddItem(bytes, n);
}

void TDataSession::EndRequest()
{
    // Compresses only outside the connect exchanges, by the same test that ReceiveReply applies to
    // the answer; the two must stay alike.
    request_.End(!uncompressed_ && !inConnect_);
}

}  // namespace vellum

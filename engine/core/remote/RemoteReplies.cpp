// Reading the session's reply and raising the server's errors.
#include "engine/core/remote/ReplyDecoders.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

std::size_t TDataSession::ReadReplyItem(void* destination, std::size_t capacity)
{
    return reply_.ReadItem(destination, capacity);
}

// Call this before reading any result item: an error reply holds its six strings in the same
// place, and reading them here moves through the reply.
void TDataSession::CheckReplyError()
{
    const std::uint16_t code = reply_.Code();
    if (code == VELLUM_NONE) return;
    const remote::TErrorReply error = remote::ReadErrorReply(reply_);
    RaiseEngineError(code, GetServerName().View(), error.User.View(), error.Database.View(), error.Table.View(),
                     error.Field.View(), error.Index.View(), error.Text.View());
}

// Needs no reply, so it also serves failed sends and connections; only the server name accompanies
// the code.
void TDataSession::RaiseRemote(std::uint16_t code)
{
    RaiseEngineError(code, GetServerName().View(), {}, {}, {}, {}, {}, {});
}

}  // namespace vellum

#pragma once
// A request of a remote cursor: its code, then the cursor's server handle.

#include <cstdint>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/remote/RemoteRequest.h"
#include "engine/core/session/DataSession.h"

namespace vellum {

struct TCursorRequest : remote::TRemoteRequest {
    TCursorRequest(TDataCursor& c, std::uint16_t code) : remote::TRemoteRequest(*c.GetSession(), code)
    {
        AddI32(c.GetServerHandle());
    }
};

}  // namespace vellum

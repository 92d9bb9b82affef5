#pragma once
// The trace lines of the remote client. They carry code names, sizes and times only.

#include <cstdint>
#include <string>
#include <string_view>

namespace vellum::remote {

// "Send request - Code: REQUEST_LOGIN Size: 42 Total Time: 3 msecs"
std::string SendTraceLine(std::uint16_t requestCode, std::size_t size, std::uint32_t milliseconds);
// "Receive reply - Code: VELLUM_NONE Size: 16 Total Time: 3 msecs" (a result code
// without a name gives its number)
std::string ReceiveTraceLine(std::uint16_t resultCode, std::size_t size, std::uint32_t milliseconds);
// prefix "Connection to " or "Re-connection to ": "... service S at host H completed in
// N msecs" with host and service, "... port P at host H ..." without a service; the
// address takes the host's place when no host is set.
std::string ConnectTraceLine(std::string_view prefix, std::string_view host, std::string_view address,
                             std::uint32_t port, std::string_view service, std::uint32_t milliseconds);

}  // namespace vellum::remote

/*
 * Builds the trace lines of the remote client and delivers them to the session's trace handler.
 * The three builders depend only on their arguments and return finished text, with times in
 * milliseconds. TDataSession::Trace then passes such a line on when tracing is switched on and a
 * handler is set.
 */
#include "engine/core/remote/RemoteTrace.h"

#include "engine/core/remote/RequestNames.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum::remote {

std::string SendTraceLine(std::uint16_t requestCode, std::size_t size, std::uint32_t milliseconds)
{
    return "Send request - Code: " + RequestCodeName(requestCode) + " Size: " + std::to_string(size) +
           " Total Time: " + std::to_string(milliseconds) + " msecs";
}

std::string ReceiveTraceLine(std::uint16_t resultCode, std::size_t size, std::uint32_t milliseconds)
{
    std::string name = ErrorCodeName(resultCode);
    if (name.empty()) name = std::to_string(resultCode);
    return "Receive reply - Code: " + name + " Size: " + std::to_string(size) + " Total Time: " +
           std::to_string(milliseconds) + " msecs";
}

std::string ConnectTraceLine(std::string_view prefix, std::string_view host, std::string_view address,
                             std::uint32_t port, std::string_view service, std::uint32_t milliseconds)
{
    std::string line(prefix);
    // A service name takes precedence and the port is then left out. Without one, port 5000 and
    // host "db" give "port 5000 at host db".
    if (!service.empty()) line += "service " + std::string(service);
    else line += "port " + std::to_string(port);
    line += " at host " + std::string(host.empty() ? address : host);
    line += " completed in " + std::to_string(milliseconds) + " msecs";
    return line;
}

}  // namespace vellum::remote

namespace vellum {

void TDataSession::Trace(const std::string& line)
{
    // Both the switch and a function are needed. The owner may be null and is handed back to the
    // function unchanged.
    if (!RemoteTrace || traceFunction_ == nullptr) return;
    try {
        traceFunction_(traceOwner_, line);
    } catch (...) {
        // A failing trace never stops the call it reports on.
    }
}

}  // namespace vellum

#pragma once
// The names of the request codes, for the trace.

#include <cstdint>
#include <string>

namespace vellum::remote {

// The code's name ("REQUEST_LOGIN"), or its decimal number when it has none.
std::string RequestCodeName(std::uint16_t code);

}  // namespace vellum::remote

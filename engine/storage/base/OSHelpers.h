#pragma once
// Operating-system facts the engine asks for, and two integer helpers.

#include <cstdint>

#include "engine/storage/base/ShortString.h"

namespace vellum {

// Major and minor version as one number (major.minor: 10.0, 4.1 for 4.10).
double GetOSVersion();
// The platform id (1 = the Windows 9x family).
std::uint32_t GetOSPlatformId();

ShortString GetWorkingDirectory();
// Ends in the path delimiter.
ShortString GetTempDirectory();
// At most 15 characters.
ShortString GetMachineName();

// n + 1, or 1 when n is the largest 32-bit integer.
std::int32_t IncrementWrapped(std::int32_t n);
// -n (the smallest 32-bit integer stays itself).
std::int32_t NegateInteger(std::int32_t n);

}  // namespace vellum

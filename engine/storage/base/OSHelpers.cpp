/*
 * Passes operating-system facts on as numbers and short strings, and offers two integer steps that
 * avoid signed overflow.
 */
#include "engine/storage/base/OSHelpers.h"

#include <limits>

#include "platform/win/Process.h"

namespace vellum {

double GetOSVersion()
{
    const platform::win::OSVERSIONINFO info = platform::win::GetVersionEx();
    // A minor version of 10 is divided twice, to 1.0 and then 0.1, because the loop also runs at
    // exactly 1.0.
    double minor = info.dwMinorVersion;
    while (minor >= 1.0) minor /= 10.0;  // 10 -> .10 as written "4.10"
    return static_cast<double>(info.dwMajorVersion) + minor;
}

std::uint32_t GetOSPlatformId()
{
    return platform::win::GetVersionEx().dwPlatformId;
}

ShortString GetWorkingDirectory()
{
    return ShortString(platform::win::GetCurrentDirectory());
}

ShortString GetTempDirectory()
{
    return ShortString(platform::win::GetTempPath());
}

ShortString GetMachineName()
{
    return ShortString(platform::win::GetComputerName());
}

std::int32_t IncrementWrapped(std::int32_t n)
{
    return n == std::numeric_limits<std::int32_t>::max() ? 1 : n + 1;
}

std::int32_t NegateInteger(std::int32_t n)
{
    // The subtraction is unsigned because negating the smallest integer as a signed value would
    // overflow.
    return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(n));
}

}  // namespace vellum

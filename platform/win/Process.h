#pragma once
// Process and user services: thread and process ids, computer and user names, the
// operating-system version the engine sees, and the current and temporary folders.
// Each call sets the thread's last-error value.

#include <cstdint>
#include <string>

namespace platform::win {

// Platform ids of the version record.
constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;  // the 9x family
constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFO {
    std::uint32_t dwMajorVersion = 0;
    std::uint32_t dwMinorVersion = 0;
    std::uint32_t dwBuildNumber = 0;
    std::uint32_t dwPlatformId = 0;
};

// The kernel's id of the calling thread (gettid).
std::uint32_t GetCurrentThreadId();
std::uint32_t GetCurrentProcessId();

// Longest computer name (the host name is cut to it).
constexpr std::size_t MAX_COMPUTERNAME_LENGTH = 15;
// The host name cut to 15 characters; empty when it cannot be read.
std::string GetComputerName();
// The login name of the process owner; empty when it cannot be read.
std::string GetUserName();

// Reports a current non-9x system: version 10.0, platform id 2.
OSVERSIONINFO GetVersionEx();

// The current folder without a trailing delimiter (except the root "/"); empty on failure.
std::string GetCurrentDirectory();
// The temporary folder ($TMPDIR when set, else "/tmp"), ending in "/" like the Windows call.
std::string GetTempPath();

}  // namespace platform::win

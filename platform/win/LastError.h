#pragma once
// Windows-style last-error values, one per thread: every call of the platform layer sets
// the OS value; the socket layer keeps a second value of its own.

#include <cstdint>

namespace platform::win {

// Windows error codes the layer produces.
constexpr std::int32_t ERROR_SUCCESS = 0;
constexpr std::int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::int32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::int32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr std::int32_t ERROR_ACCESS_DENIED = 5;
constexpr std::int32_t ERROR_INVALID_HANDLE = 6;
constexpr std::int32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::int32_t ERROR_INVALID_DRIVE = 15;
constexpr std::int32_t ERROR_NOT_SAME_DEVICE = 17;
constexpr std::int32_t ERROR_SHARING_VIOLATION = 32;
constexpr std::int32_t ERROR_LOCK_VIOLATION = 33;
constexpr std::int32_t ERROR_NETWORK_ACCESS_DENIED = 65;
constexpr std::int32_t ERROR_FILE_EXISTS = 80;
constexpr std::int32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::int32_t ERROR_DISK_FULL = 112;
constexpr std::int32_t ERROR_ALREADY_EXISTS = 183;

std::int32_t GetLastError();
void SetLastError(std::int32_t code);

// Translates an errno value into the Windows-style code (unknown values pass through
// offset by 10000, so they stay distinct and map to the unknown engine error).
std::int32_t ErrorFromErrno(int err);
// Sets the last error from errno and returns it.
std::int32_t SetLastErrorFromErrno();

std::int32_t GetSocketLastError();
void SetSocketLastError(std::int32_t code);

}  // namespace platform::win

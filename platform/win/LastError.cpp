/*
 * Keeps two independent error values per thread, one general and one for sockets, and translates
 * errno into Windows codes for the general one.
 */
#include "platform/win/LastError.h"

#include <cerrno>

namespace platform::win {

namespace {
// Both start at 0 in each new thread, and a failure in one thread does not disturb the value
// another is about to read.
thread_local std::int32_t t_lastError = 0;
thread_local std::int32_t t_socketError = 0;
}  // namespace

std::int32_t GetLastError() { return t_lastError; }
void SetLastError(std::int32_t code) { t_lastError = code; }

std::int32_t ErrorFromErrno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    // A lock request that does not wait reports a conflict as EAGAIN, hence the lock violation.
    case EAGAIN:
    case EDEADLK: return ERROR_LOCK_VIOLATION;
    case ETXTBSY:
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    // EIO, 5 on Linux, becomes 10005 and is not mistaken for ERROR_ACCESS_DENIED.
    default: return 10000 + err;
    }
}

// Call it straight after the failure, before anything that may change errno.
std::int32_t SetLastErrorFromErrno()
{
    t_lastError = ErrorFromErrno(errno);
    return t_lastError;
}

std::int32_t GetSocketLastError() { return t_socketError; }
void SetSocketLastError(std::int32_t code) { t_socketError = code; }

}  // namespace platform::win

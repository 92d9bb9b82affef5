/*
 * Answers questions about the running process and its user from the kernel and the C library, and
 * records the outcome as the thread's last-error value. Thread ids are cached per thread, and a
 * fork handler clears the cached copy in a child. The calls that can fail answer an empty string.
 */
#include "platform/win/Process.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/win/LastError.h"

namespace platform::win {

namespace {

// The calling thread's id, asked of the kernel once; a fork's child (its one thread a new
// one) asks again.
thread_local pid_t threadId = 0;

// Without this the child's thread would go on answering the id of the parent's thread that called
// fork.
void ForgetThreadIdInChild() { threadId = 0; }

// Exists for its initialiser, which registers the handler during static initialisation.
[[maybe_unused]] const bool forkHandlerSet = pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild) == 0;

}  // namespace

std::uint32_t GetCurrentThreadId()
{
    SetLastError(ERROR_SUCCESS);
    if (threadId == 0) threadId = gettid();
    return static_cast<std::uint32_t>(threadId);
}

std::uint32_t GetCurrentProcessId()
{
    SetLastError(ERROR_SUCCESS);
    return static_cast<std::uint32_t>(getpid());
}

std::string GetComputerName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is not offered, so its zero ends the name even when gethostname fills the
    // rest.
    if (gethostname(name, sizeof name - 1) != 0) {
        SetLastErrorFromErrno();
        return {};
    }
    SetLastError(ERROR_SUCCESS);
    std::string result(name);
    if (result.size() > MAX_COMPUTERNAME_LENGTH) result.resize(MAX_COMPUTERNAME_LENGTH);
    return result;
}

std::string GetUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it knows no limit.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns its error number directly; a user without an entry gives 0 with found
    // null.
    const int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == 0 && found != nullptr && found->pw_name != nullptr) {
        SetLastError(ERROR_SUCCESS);
        return found->pw_name;
    }
    // No passwd entry (containers): the login name the environment names.
    for (const char* var : {"LOGNAME", "USER"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') {
            SetLastError(ERROR_SUCCESS);
            return value;
        }
    }
    SetLastError(rc != 0 ? ErrorFromErrno(rc) : ERROR_FILE_NOT_FOUND);
    return {};
}

OSVERSIONINFO GetVersionEx()
{
    SetLastError(ERROR_SUCCESS);
    OSVERSIONINFO info;
    info.dwMajorVersion = 10;
    info.dwMinorVersion = 0;
    info.dwBuildNumber = 19045;
    info.dwPlatformId = VER_PLATFORM_WIN32_NT;
    return info;
}

std::string GetCurrentDirectory()
{
    std::vector<char> buffer(PATH_MAX);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) {
        SetLastErrorFromErrno();
        return {};
    }
    SetLastError(ERROR_SUCCESS);
    return buffer.data();
}

std::string GetTempPath()
{
    SetLastError(ERROR_SUCCESS);
    const char* dir = std::getenv("TMPDIR");
    std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    // An empty TMPDIR counts as unset, so path has at least one character and back() is valid.
    if (path.back() != '/') path += '/';
    return path;
}

}  // namespace platform::win

/*
 * Checks what the process layer reports about identity, version and folders. Identity is compared
 * with what the system itself says, across a second thread and a forked child; the temporary
 * folder is tested by changing TMPDIR, which is put back at the end.
 */
#include "platform/win/Process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

using namespace platform::win;

TEST(Process, IdsAndNames)
{
    EXPECT_NE(GetCurrentProcessId(), 0u);
    const std::uint32_t main = GetCurrentThreadId();
    EXPECT_EQ(main, GetCurrentProcessId());  // the main thread's id is the process id
    std::uint32_t other = 0;
    // The join comes before other is read, so the thread's write is complete and visible.
    std::thread([&] { other = GetCurrentThreadId(); }).join();
    EXPECT_NE(other, main);
    EXPECT_EQ(GetCurrentThreadId(), main);
    // A forked child's thread is another one: its id is the child's process id.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code and leaves by _exit, which skips exit handlers and
    // keeps it out of the remaining tests. An id cached before the fork would give 1.
    if (child == 0) _exit(GetCurrentThreadId() == static_cast<std::uint32_t>(getpid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string computer = GetComputerName();
    EXPECT_FALSE(computer.empty());
    EXPECT_LE(computer.size(), MAX_COMPUTERNAME_LENGTH);
    EXPECT_FALSE(GetUserName().empty());
}

TEST(Process, VersionIsNotThe9xFamily)
{
    const OSVERSIONINFO v = GetVersionEx();
    EXPECT_EQ(v.dwMajorVersion, 10u);
    EXPECT_EQ(v.dwMinorVersion, 0u);
    EXPECT_EQ(v.dwPlatformId, VER_PLATFORM_WIN32_NT);
}

TEST(Process, Folders)
{
    const std::string cwd = GetCurrentDirectory();
    ASSERT_FALSE(cwd.empty());
    EXPECT_EQ(cwd.front(), '/');

    const char* saved = std::getenv("TMPDIR");
    // Copied because the setenv calls below may invalidate the pointer from getenv.
    const std::string keep = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(GetTempPath(), "/var/tmp/");
    setenv("TMPDIR", "/var/tmp/", 1);
    EXPECT_EQ(GetTempPath(), "/var/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempPath(), "/tmp/");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(GetTempPath(), "/tmp/");
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

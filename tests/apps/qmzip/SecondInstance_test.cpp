#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/EnvironmentScope.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempFolder.h"

namespace {

// True once some process holds the write lock that is the mutex (asked without taking it).
bool MutexHeld(const std::string& lockFile)
{
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

}  // namespace

TEST(SecondInstance, ShowsTheInformationBoxAndOpensNoWindow)
{
    testsupport::TempFolder folder;
    testsupport::EnvironmentScope env;
    env.Set("XDG_RUNTIME_DIR", folder.Path());
    env.Set("WINDIR", folder.Path());
    env.Set("QT_QPA_PLATFORM", "offscreen");

    // The first instance: the real program, showing its window.
    testsupport::PeerProcess first(std::string(QM_PROGRAM_DIR) + "/qmzip");
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
        up = MutexHeld(folder / "qmzip.mutex");
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(up) << "the first qmzip did not start";

    testsupport::PeerProcess second(std::string(QM_TEST_BIN_DIR) + "/qmzip_SecondInstance_helper");
    EXPECT_EQ(second.Ask("run"), "boxes=Quillmark Backup is already running. (information, OK); windows=0 rc=0");
    EXPECT_TRUE(first.Running());
    first.Terminate();
    EXPECT_FALSE(std::filesystem::exists(folder / "qms.ini"));  // nothing was written
}

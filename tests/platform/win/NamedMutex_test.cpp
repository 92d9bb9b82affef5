/*
 * Tests TNamedMutex between two processes: the test is one of them, and a helper program answering
 * line by line is the other. Both find the lock file through XDG_RUNTIME_DIR, which the fixture
 * points at its own folder before starting the helper.
 */
#include "platform/win/NamedMutex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/win/LastError.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempFolder.h"

using namespace platform::win;

namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    NamedMutexTest()
    {
        env.Set("XDG_RUNTIME_DIR", folder.Path());
        peer.emplace(std::string(QM_TEST_BIN_DIR) + "/win_NamedMutex_helper");  // sees the folder
    }

    // Members are destroyed in reverse order, so the helper goes first and the folder last.
    testsupport::TempFolder folder;
    testsupport::EnvironmentScope env;
    std::optional<testsupport::PeerProcess> peer;
};

}  // namespace

TEST_F(NamedMutexTest, SecondProcessFindsItTakenUntilTheFirstLetsGo)
{
    ASSERT_EQ(peer->Ask("create qmconfig"), "owned");

    {
        TNamedMutex mine("qmconfig");
        EXPECT_TRUE(mine.AlreadyExists());
        EXPECT_FALSE(mine.Owned());
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(mine.LockPath(), folder / "qmconfig.mutex");
    }
    {
        TNamedMutex other("qmzip");  // another name is another mutex
        EXPECT_FALSE(other.AlreadyExists());
        EXPECT_TRUE(other.Owned());
    }

    ASSERT_EQ(peer->Ask("release"), "released");
    TNamedMutex mine("qmconfig");
    EXPECT_FALSE(mine.AlreadyExists());
    EXPECT_TRUE(mine.Owned());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The roles are now reversed: this process holds the mutex and the helper finds it taken.
    EXPECT_EQ(peer->Ask("create qmconfig"), "exists");
}

TEST_F(NamedMutexTest, AProcessThatEndsFreesIt)
{
    ASSERT_EQ(peer->Ask("create qmrepair"), "owned");
    // No release was asked for, so the end of the process has to free the mutex.
    peer->Exit();
    TNamedMutex mine("qmrepair");
    EXPECT_TRUE(mine.Owned());
}

TEST_F(NamedMutexTest, NoFolderForTheLockMeansRunningAlone)
{
    // The helper is already running and keeps the old value. With both flags false, "not owned"
    // does not imply that another process holds the mutex.
    env.Set("XDG_RUNTIME_DIR", folder / "missing");
    TNamedMutex mine("qmconfig");
    EXPECT_FALSE(mine.AlreadyExists());
    EXPECT_FALSE(mine.Owned());
}

TEST_F(NamedMutexTest, ALinkPlacedAtTheLockFileIsNotFollowed)
{
    const std::string target = folder / "victim";
    { std::ofstream(target) << "keep"; }
    // Opening through the link would reach the victim file, so the mutex must come out neither
    // owned nor taken.
    std::filesystem::create_symlink(target, folder / "qmconfig.mutex");
    TNamedMutex mine("qmconfig");
    EXPECT_FALSE(mine.Owned());
    EXPECT_FALSE(mine.AlreadyExists());
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

/*
 * Checks a session object on its own, without starting the engine. Each test builds a TDataSession
 * on the stack, changes it through its setters and reads the result back through its getters. The
 * tests share no session, so they do not depend on each other's settings. What they do share is
 * the working directory of the process, which one test moves and has to put back.
 */
#include "engine/core/session/DataSession.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/storage/base/OSHelpers.h"
#include "engine/storage/base/PathHelpers.h"

using namespace vellum;

TEST(DataSession, DefaultsOfANewSession)
{
    TDataSession session;
    EXPECT_FALSE(session.IsServerSession());
    EXPECT_EQ(session.GetProgressSteps(), 20);
    EXPECT_FALSE(session.GetForceBufferFlush());
    EXPECT_FALSE(session.GetStrictChangeDetection());
    EXPECT_EQ(session.GetLockRetryCount(), 15);
    EXPECT_EQ(session.GetLockWaitTime(), 100);
    EXPECT_EQ(session.GetLockProtocol(), lpPessimistic);
    EXPECT_EQ(session.DataCacheBytes, 16384u);
    EXPECT_EQ(session.DataCacheRecordLimit, 8192u);
    EXPECT_EQ(session.IndexCacheBytes, 16384u);
    EXPECT_EQ(session.BlobCacheBytes, 32768u);
    EXPECT_EQ(session.BlobCacheBlockLimit, 8192u);
    // A folder of the session's own inside the system's temporary folder.
    const std::string temp = GetTempDirectory().Str();
    EXPECT_EQ(session.GetPrivateDir(), session.GetOwnPrivateDir());
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the path begins with the temporary folder.
    EXPECT_EQ(session.GetPrivateDir().Str().rfind(temp, 0), 0u);
    EXPECT_GT(session.GetPrivateDir().size(), temp.size());
    EXPECT_EQ(session.PasswordCount(), 0u);
}

TEST(DataSession, WorkingDirectoryIsTakenAtCreation)
{
    std::filesystem::path before = std::filesystem::current_path();
    TDataSession session;
    // The session hands out its directory with a trailing delimiter, so the expected path gets one
    // too before the comparison.
    ShortString expected = AddTrailingBackslash(before.string());
    EXPECT_EQ(session.GetWorkingDir(), expected);
    EXPECT_EQ(session.GetWorkingDir().View().back(), PathDelimiter);

    // The path was read when the session was built, so moving the process afterwards must not
    // change the answer.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    EXPECT_EQ(session.GetWorkingDir(), expected);
    // The working directory belongs to the process, so leaving it moved would change relative
    // paths for the tests that follow.
    std::filesystem::current_path(before);
}

TEST(DataSession, PrivateDirectory)
{
    TDataSession session;
    // Surrounding blanks are cut off and the missing delimiter is added; a path that already ends
    // in one gets no second.
    session.SetPrivateDir("  /var/tmp/qm  ");
    EXPECT_EQ(session.GetPrivateDir(), ShortString("/var/tmp/qm/"));
    session.SetPrivateDir("/var/tmp/qm/");
    EXPECT_EQ(session.GetPrivateDir(), ShortString("/var/tmp/qm/"));
    session.SetPrivateDir("C:\\Temp");
    EXPECT_EQ(session.GetPrivateDir().View().back(), PathDelimiter);
    // An empty name selects the working directory, not the session's own temporary folder.
    session.SetPrivateDir("");
    EXPECT_EQ(session.GetPrivateDir(), session.GetWorkingDir());
}

TEST(DataSession, ProgressPercentStep)
{
    TDataSession session;
    // The percent is 100 divided by the step count, rounded down: 3 gives 33 and 200 gives 0. A
    // count of 0 gives 100, just as 1 does, instead of a division by zero.
    const struct {
        std::uint16_t steps;
        std::uint16_t percent;
    } cases[] = {{20, 5}, {3, 33}, {0, 100}, {1, 100}, {200, 0}};
    for (const auto& c : cases) {
        session.SetProgressSteps(c.steps);
        EXPECT_EQ(session.GetProgressPercentStep(), c.percent) << c.steps;
    }
}

TEST(DataSession, Passwords)
{
    TDataSession session;
    session.AddPassword("Secret");
    // The repeat and the empty password are both ignored, so three calls leave a count of 1.
    session.AddPassword("Secret");
    session.AddPassword("");
    EXPECT_EQ(session.PasswordCount(), 1u);
    EXPECT_TRUE(session.HasPassword("Secret"));
    EXPECT_FALSE(session.HasPassword("secret"));

    // Removal compares upper and lower case exactly, as the lookup does, so this call finds
    // nothing to remove.
    session.RemovePassword("SECRET");
    EXPECT_TRUE(session.HasPassword("Secret"));
    session.AddPassword("Other");
    session.RemovePassword("Secret");
    EXPECT_FALSE(session.HasPassword("Secret"));
    EXPECT_TRUE(session.HasPassword("Other"));
    session.RemoveAllPasswords();
    EXPECT_EQ(session.PasswordCount(), 0u);
}

TEST(DataSession, SettersStoreTheirValues)
{
    TDataSession session;
    session.SetForceBufferFlush(true);
    session.SetStrictChangeDetection(true);
    // Zero is stored as a real value and is not replaced by the default of 15.
    session.SetLockRetryCount(0);
    session.SetLockWaitTime(5);
    session.SetLockProtocol(lpOptimistic);
    EXPECT_TRUE(session.GetForceBufferFlush());
    EXPECT_TRUE(session.GetStrictChangeDetection());
    EXPECT_EQ(session.GetLockRetryCount(), 0);
    EXPECT_EQ(session.GetLockWaitTime(), 5);
    EXPECT_EQ(session.GetLockProtocol(), lpOptimistic);
}

TEST(DataSession, ServerHooksLeaveTheirOutputs)
{
    TDataSession session;
    ShortString path("unchanged");
    bool flag = true;
    session.GetDatabasePath("Db", path);
    session.GetDatabaseFlag("Db", flag);
    EXPECT_EQ(path, ShortString("unchanged"));
    EXPECT_TRUE(flag);
    // Unlike the two calls above, which leave their arguments alone, this one clears the path.
    session.GetMemoryDatabasePath(path);
    EXPECT_TRUE(path.empty());
}

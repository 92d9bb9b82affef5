/*
 * Checks the engine state that the whole process shares: starting and finishing the engine, and
 * which session is current in between. Since that state outlives a single test, each test that
 * starts the engine also finishes it, and the first one asserts that it finds the engine stopped.
 */
#include "engine/core/session/EngineStartup.h"

#include <gtest/gtest.h>

#include "engine/storage/base/EngineErrors.h"

using namespace vellum;

namespace {

// Turns the exception of a failed lookup into a code that can be compared; VELLUM_NONE means the
// call returned normally.
EngineCode CodeOfCurrentSessionCall()
{
    try {
        GetCurrentDataSession();
    } catch (const EVellumEngineError& e) {
        return e.ErrorCode;
    }
    return VELLUM_NONE;
}

}  // namespace

TEST(EngineStartup, CurrentSessionNeedsAStartedEngine)
{
    ASSERT_FALSE(IsEngineStarted());
    EXPECT_EQ(CodeOfCurrentSessionCall(), VELLUM_NOTINITIALIZED);

    InitializeEngine();
    EXPECT_TRUE(IsEngineStarted());
    TDataSession* session = GetCurrentDataSession();
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->IsServerSession());

    FinalizeEngine();
    EXPECT_FALSE(IsEngineStarted());
    EXPECT_EQ(CodeOfCurrentSessionCall(), VELLUM_NOTINITIALIZED);
    FinalizeEngine();  // a second finish does nothing
    EXPECT_FALSE(IsEngineStarted());
}

TEST(EngineStartup, SecondInitializeKeepsTheDefaultSession)
{
    InitializeEngine();
    TDataSession* first = GetCurrentDataSession();
    first->SetLockRetryCount(3);
    InitializeEngine();
    EXPECT_EQ(GetCurrentDataSession(), first);
    EXPECT_EQ(GetCurrentDataSession()->GetLockRetryCount(), 3);
    FinalizeEngine();
}

TEST(EngineStartup, StartingAgainGivesANewDefaultSession)
{
    InitializeEngine();
    GetCurrentDataSession()->SetLockRetryCount(7);
    FinalizeEngine();

    InitializeEngine();
    TDataSession* fresh = GetCurrentDataSession();
    ASSERT_NE(fresh, nullptr);
    // The pointers are not compared, because a new session may land at the address of the freed
    // one. The setting tells them apart: the 7 is gone and the default is back.
    EXPECT_EQ(fresh->GetLockRetryCount(), TDataSession::DefaultLockRetryCount);
    FinalizeEngine();
}

TEST(EngineStartup, CurrentSessionCanBeSwitchedAndFreed)
{
    InitializeEngine();
    TDataSession* defaultSession = GetCurrentDataSession();
    TDataSession* other = CreateDataSession(false);
    SetCurrentDataSession(other);
    EXPECT_EQ(GetCurrentDataSession(), other);
    // The default session becomes current again before the other is freed, so the current pointer
    // never refers to a freed object.
    SetCurrentDataSession(defaultSession);
    FreeDataSession(other);
    FreeDataSession(nullptr);
    FinalizeEngine();
}

/*
 * Checks the lock in both its forms, the helper functions on a raw pointer and the guard class,
 * for re-entry by the holding thread and for exclusion of others.
 */
#include "engine/storage/base/CriticalSection.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace vellum;

TEST(CriticalSection, HelpersAreReentrantAndClearTheReference)
{
    PLock lock = nullptr;
    AllocLock(lock);
    ASSERT_NE(lock, nullptr);
    InitLock(lock);
    EnterLock(lock);
    EnterLock(lock);
    LeaveLock(lock);
    LeaveLock(lock);
    DeleteLock(lock);
    FreeLock(lock);
    EXPECT_EQ(lock, nullptr);
    // A second call finds the null left by the first and must do nothing.
    FreeLock(lock);
    EXPECT_EQ(lock, nullptr);
}

TEST(CriticalSection, ExcludesOtherThreads)
{
    TCriticalSection section;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                TCriticalSectionGuard outer(section);
                TCriticalSectionGuard inner(section);  // re-entry by the holder
                // A plain, non-atomic update: if two threads overlapped here, increments could be
                // lost and the total could fall below 4 * 20000 = 80000.
                counter = counter + 1;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 80000);
}

/*
 * Runs an attempt repeatedly under one process-wide policy that can change the tries and the
 * pause. RetryUntil asks LockRetryFor once, before its first attempt, so a policy installed during
 * a loop affects later loops only.
 */
#include "engine/storage/base/LockRetry.h"

#include <algorithm>
#include <cstdint>

#include "engine/storage/base/CriticalSection.h"
#include "platform/win/Clock.h"

namespace vellum {

namespace {

TCriticalSection& PolicyLock()
{
    static TCriticalSection lock;
    return lock;
}

TLockRetryPolicy& Policy()
{
    static TLockRetryPolicy policy;
    return policy;
}

TLockRetry Normalized(TLockRetry r)
{
    r.Tries = std::max(r.Tries, 1);
    r.PauseMs = std::max(r.PauseMs, 0);
    return r;
}

}  // namespace

void SetLockRetryPolicy(TLockRetryPolicy policy)
{
    TCriticalSectionGuard guard(PolicyLock());
    Policy() = std::move(policy);
}

void RestoreDefaultLockRetryPolicy() { SetLockRetryPolicy(nullptr); }

TLockRetryPolicy CappedLockRetryPolicy(int maxTries, int maxPauseMs)
{
    return [maxTries, maxPauseMs](const TLockRetry& requested) {
        // With caps of 5 tries and 0 ms, a request of 32767 tries and 3 ms becomes 5 tries without
        // a pause.
        TLockRetry r;
        r.Tries = std::min(requested.Tries, std::max(maxTries, 1));
        r.PauseMs = std::min(requested.PauseMs, std::max(maxPauseMs, 0));
        return r;
    };
}

TLockRetry LockRetryFor(int tries, int pauseMs)
{
    const TLockRetry requested = Normalized(TLockRetry{tries, pauseMs});
    TLockRetryPolicy policy;
    {
        // The policy is copied under the lock and called after it is released, so a slow policy
        // does not hold up other threads.
        TCriticalSectionGuard guard(PolicyLock());
        policy = Policy();
    }
    // The answer is normalized too, so even a policy returning 0 tries leaves one attempt.
    return policy ? Normalized(policy(requested)) : requested;
}

bool RetryUntil(const std::function<bool()>& attempt, int tries, int pauseMs)
{
    const TLockRetry r = LockRetryFor(tries, pauseMs);
    for (int i = 0; i < r.Tries; ++i) {
        if (i > 0) platform::win::Sleep(static_cast<std::uint32_t>(r.PauseMs));
        if (attempt()) return true;
    }
    return false;
}

}  // namespace vellum

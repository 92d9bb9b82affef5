#pragma once
// The retry policy of the engine's lock loops. A loop states the tries and pause its design
// asks for (32767 x 3 ms for file locks, the session's LockRetryCount and LockWaitTime for
// record locks); the installed policy may lower them (tests install a cap so that they
// never wait long).

#include <functional>

namespace vellum {

struct TLockRetry {
    int Tries = 1;    // attempts in all, at least 1
    int PauseMs = 0;  // pause between two attempts
};

// Maps the requested tries and pause to the ones a loop uses.
using TLockRetryPolicy = std::function<TLockRetry(const TLockRetry& requested)>;

// An empty policy restores the default, which uses the requested values.
void SetLockRetryPolicy(TLockRetryPolicy policy);
void RestoreDefaultLockRetryPolicy();
// A policy that caps the tries and the pause (tries stay at least 1).
TLockRetryPolicy CappedLockRetryPolicy(int maxTries, int maxPauseMs);

// The tries and pause a loop uses for the requested ones under the installed policy.
TLockRetry LockRetryFor(int tries, int pauseMs);

// Calls attempt until it answers true, at most the policy's number of tries, sleeping the
// policy's pause (through the platform's Sleep) between two attempts; answers whether an
// attempt succeeded.
bool RetryUntil(const std::function<bool()>& attempt, int tries, int pauseMs);

}  // namespace vellum

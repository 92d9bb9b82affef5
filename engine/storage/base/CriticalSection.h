#pragma once
// Critical sections of the engine's shared objects: re-entrant for the thread that holds
// them. The free routines follow the engine's alloc/init/enter/leave/delete/free pattern;
// TCriticalSection and TCriticalSectionGuard wrap them for owners and scopes.

namespace vellum {

// Storage of one critical section (opaque; made by AllocLock).
struct TLockStorage;
using PLock = TLockStorage*;

// Zeroed storage for one critical section; InitLock makes it usable.
void AllocLock(PLock& lock);
void InitLock(PLock lock);
// Re-entrant: a thread that holds the lock may enter it again and leaves it as often.
void EnterLock(PLock lock);
void LeaveLock(PLock lock);
// Undoes InitLock; the lock must not be held.
void DeleteLock(PLock lock);
// Frees the storage (after DeleteLock) and clears the reference; nothing for none.
void FreeLock(PLock& lock);

class TCriticalSection {
public:
    TCriticalSection();
    ~TCriticalSection();
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter();
    void Leave();

private:
    PLock lock_ = nullptr;
};

// Holds a critical section for the life of the scope.
class TCriticalSectionGuard {
public:
    explicit TCriticalSectionGuard(TCriticalSection& section) : section_(section) { section_.Enter(); }
    ~TCriticalSectionGuard() { section_.Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
    TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
    TCriticalSection& section_;
};

}  // namespace vellum

/*
 * Keeps a recursive mutex inside raw storage, so allocation and construction are separate steps.
 * AllocLock and InitLock must come before EnterLock and LeaveLock, which check neither. The
 * initialized flag turns a repeated InitLock or DeleteLock into a call that does nothing.
 */
#include "engine/storage/base/CriticalSection.h"

#include <mutex>
#include <new>

namespace vellum {

struct TLockStorage {
    alignas(std::recursive_mutex) unsigned char bytes[sizeof(std::recursive_mutex)];
    bool initialized;

    std::recursive_mutex& Mutex() { return *std::launder(reinterpret_cast<std::recursive_mutex*>(bytes)); }
};

void AllocLock(PLock& lock)
{
    // The braces zero the storage; InitLock relies on initialized starting as false.
    lock = new TLockStorage{};
}

void InitLock(PLock lock)
{
    if (lock == nullptr || lock->initialized) return;
    new (lock->bytes) std::recursive_mutex();
    lock->initialized = true;
}

void EnterLock(PLock lock)
{
    lock->Mutex().lock();
}

void LeaveLock(PLock lock)
{
    lock->Mutex().unlock();
}

void DeleteLock(PLock lock)
{
    if (lock == nullptr || !lock->initialized) return;
    lock->Mutex().~recursive_mutex();
    lock->initialized = false;
}

void FreeLock(PLock& lock)
{
    if (lock == nullptr) return;
    // Does nothing if the mutex is already destroyed, as in ~TCriticalSection.
    DeleteLock(lock);
    delete lock;
    lock = nullptr;
}

TCriticalSection::TCriticalSection()
{
    AllocLock(lock_);
    InitLock(lock_);
}

TCriticalSection::~TCriticalSection()
{
    DeleteLock(lock_);
    FreeLock(lock_);
}

void TCriticalSection::Enter() { EnterLock(lock_); }
void TCriticalSection::Leave() { LeaveLock(lock_); }

}  // namespace vellum

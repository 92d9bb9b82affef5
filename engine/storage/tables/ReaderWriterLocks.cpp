/*
 * Readers lock one randomly drawn byte of the file, writers a fixed range; a reader must hand its
 * slot back to unlock.
 */
#include "engine/storage/tables/ReaderWriterLocks.h"

#include "engine/storage/tables/DataFile.h"
#include "engine/storage/base/LockRetry.h"
#include "platform/win/Clock.h"

namespace vellum {

bool LockReadSlot(TFileHandler& file, std::int32_t& slot)
{
    slot = 0;
    return RetryUntil(
        [&]() {
            // Drawn anew on each try, so one taken slot does not use up the retries.
            std::int32_t s = platform::win::Random(ReadLockSlots + 1);
            if (s <= 0) s = 1;
            if (s > ReadLockSlots) s = ReadLockSlots;
            if (!file.LockRegion(true, ReadLockBase - s, 1)) return false;
            slot = s;
            return true;
        },
        FileLockTries, FileLockPauseMs);
}

bool UnlockReadSlot(TFileHandler& file, std::int32_t slot)
{
    // Slot 0, left by a failed read lock, unlocks nothing.
    if (slot < 1 || slot > ReadLockSlots) return false;
    return file.LockRegion(false, ReadLockBase - slot, 1);
}

bool LockWriteRange(TFileHandler& file)
{
    return RetryUntil([&]() { return file.LockRegion(true, WriteLockOffset, WriteLockLength); }, FileLockTries,
                      FileLockPauseMs);
}

// Tried once, without the retries of the lock, over the identical range.
bool UnlockWriteRange(TFileHandler& file) { return file.LockRegion(false, WriteLockOffset, WriteLockLength); }

}  // namespace vellum

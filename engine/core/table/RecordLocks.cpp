// TDataTable: record locks and the three record bitmaps.
//
// Record n is the .DAT byte 0xFFFFFFFE - n. A lock is tried LockRetryCount + 1 times with
// LockWaitTime pauses (the session's values, through the retry policy), under the
// operation read lock, which is released during each wait and taken again, with change
// detection, before the next try.
//
// A transaction that has locked RecordLockCoverBound records locks the bytes of every record
// as one range (when no other user holds a record lock): other users then find every
// record locked, through the same bytes, until the transaction's records are unlocked at
// its commit, interval commit or rollback; the records it locks from then on take no byte
// lock of their own. The count runs from the start of the transaction: after an interval
// commit the next record it locks covers them all again. Nor does a record appended to a new place under a transaction's write
// lock: other users take no record lock while the write lock stands, and the record is
// theirs to see only after the commit.

#include <algorithm>
#include <exception>
#include <vector>

#include "engine/core/table/DataTable.h"
#include "engine/storage/base/LockRetry.h"
#include "platform/win/Clock.h"

namespace vellum {

void TDataTable::SizeBitmap(TRecordsBitmap& bitmap, std::uint32_t n)
{
    const std::int64_t wanted =
        std::max<std::int64_t>(static_cast<std::int64_t>(dataFile_->GetPhysicalRecordCount()) + 1, n);
    const std::int32_t old = bitmap.RecordCount();
    if (wanted <= old) return;
    // Geometric growth: the buffer is not reallocated on every use of a growing table.
    const std::int64_t grown = std::max<std::int64_t>(wanted, static_cast<std::int64_t>(old) * 2);
    const auto size = static_cast<std::int32_t>(std::min<std::int64_t>(grown, MaxRecordCount + 1LL));
    bitmap.SetSize(size);
    for (std::int32_t r = old + 1; r <= size; ++r) bitmap.ClearBit(r);
}

void TDataTable::MarkRecordLocked(std::uint32_t n)
{
    SizeBitmap(lockedRecords_, n);
    SizeBitmap(deferredUnlocks_, n);
    lockedRecords_.SetBit(static_cast<std::int32_t>(n));
    deferredUnlocks_.ClearBit(static_cast<std::int32_t>(n));
}

void TDataTable::ClearRecordLocked(std::uint32_t n)
{
    SizeBitmap(lockedRecords_, n);
    SizeBitmap(deferredUnlocks_, n);
    lockedRecords_.ClearBit(static_cast<std::int32_t>(n));
    deferredUnlocks_.ClearBit(static_cast<std::int32_t>(n));
}

bool TDataTable::IsRecordLocked(std::uint32_t n)
{
    SizeBitmap(lockedRecords_, n);
    return lockedRecords_.GetBit(static_cast<std::int32_t>(n));
}

void TDataTable::MarkCursorLock(std::uint32_t n)
{
    SizeBitmap(cursorLocks_, n);
    cursorLocks_.SetBit(static_cast<std::int32_t>(n));
}

void TDataTable::ClearCursorLock(std::uint32_t n)
{
    SizeBitmap(cursorLocks_, n);
    cursorLocks_.ClearBit(static_cast<std::int32_t>(n));
}

bool TDataTable::IsCursorLocked(std::uint32_t n)
{
    SizeBitmap(cursorLocks_, n);
    return cursorLocks_.GetBit(static_cast<std::int32_t>(n));
}

bool TDataTable::IsUnlockDeferred(std::uint32_t n)
{
    SizeBitmap(deferredUnlocks_, n);
    return deferredUnlocks_.GetBit(static_cast<std::int32_t>(n));
}

bool TDataTable::LockRecord(std::uint32_t n)
{
    if (LocksSkipped()) return false;
    if (n == 0) RaiseError(VELLUM_RECLOCKFAILED);
    if (transactionLockHeld_ && IsRecordLocked(n)) {
        // Locked again after an unlock deferred to the end of the transaction: the end
        // must not release it (the caller holds it again).
        MarkRecordLocked(n);
        return false;
    }
    // The server locks a remote table's records.
    if (IsRemoteSession()) {
        MarkRecordLocked(n);
        return false;
    }
    if (recordBytesCovered_ ||
        (transactionLockHeld_ && writeLockHeld_ && n > dataFile_->GetPhysicalRecordCount())) {
        // The read lock is not taken under the transaction lock: nothing to detect.
        MarkRecordLocked(n);
        SizeBitmap(bytelessLocks_, n);
        bytelessLocks_.SetBit(static_cast<std::int32_t>(n));
        return false;
    }
    const bool strict = GetStrictChangeDetection();
    bool changed = strict ? false : LockRead();
    const TLockRetry retry = LockRetryFor(GetLockRetryCount() + 1, GetLockWaitTime());
    int tries = 1;
    while (!dataFile_->LockRecord(n)) {
        UnlockRead();
        if (tries >= retry.Tries) RaiseError(VELLUM_RECLOCKFAILED);
        ++tries;
        platform::win::Sleep(static_cast<std::uint32_t>(retry.PauseMs));
        changed = LockRead() || changed;
    }
    MarkRecordLocked(n);
    if (transactionLockHeld_) CountTransactionRecordLock();
    return changed;
}

bool TDataTable::AppendNeedsRecordLock(std::uint32_t n) const
{
    return !(transactionLockHeld_ && writeLockHeld_ && n > dataFile_->GetPhysicalRecordCount());
}

void TDataTable::CountTransactionRecordLock()
{
    if (recordBytesCovered_ || ++transactionRecordLocks_ < nextCoverAttempt_) return;
    // The bytes this table holds lie inside; those of other users of the file object refuse it.
    const std::int32_t ownBytes = lockedRecords_.CountSet() - bytelessLocks_.CountSet();
    if (dataFile_->LockAllRecordBytes(static_cast<std::size_t>(ownBytes))) {
        recordBytesCovered_ = true;
        return;
    }
    // Another user holds a record lock: locked one by one, tried again later.
    nextCoverAttempt_ = nextCoverAttempt_ > MaxRecordCount / 2 ? MaxRecordCount : nextCoverAttempt_ * 2;
}

void TDataTable::ReleaseRecordBytesCover()
{
    // The records still locked without a byte keep one of their own.
    std::vector<std::uint32_t> keep;
    const std::int32_t count = bytelessLocks_.RecordCount();
    const std::uint32_t* words = bytelessLocks_.Words();
    const std::int64_t firstWord = bytelessLocks_.SpanFirstWord();
    const std::int64_t endWord =
        std::min<std::int64_t>(firstWord + bytelessLocks_.SpanWordCount(), bytelessLocks_.WordCount());
    for (std::int64_t w = firstWord; words != nullptr && w < endWord; ++w) {
        if (words[w] == 0) continue;
        for (int bit = 0; bit < 32; ++bit) {
            const std::int32_t n = static_cast<std::int32_t>(w * 32 + bit + 1);
            if (n <= count && bytelessLocks_.GetBit(n)) keep.push_back(static_cast<std::uint32_t>(n));
        }
    }
    if (recordBytesCovered_) {
        if (!dataFile_->UnlockAllRecordBytes(keep)) RaiseError(VELLUM_UNLOCKFAILED);
        recordBytesCovered_ = false;
        for (std::uint32_t n : keep) bytelessLocks_.ClearBit(static_cast<std::int32_t>(n));
    }
    for (std::uint32_t n : keep) {
        if (!bytelessLocks_.GetBit(static_cast<std::int32_t>(n))) continue;
        if (!dataFile_->LockRecord(n)) RaiseError(VELLUM_RECLOCKFAILED);
        bytelessLocks_.ClearBit(static_cast<std::int32_t>(n));
    }
}

void TDataTable::StartRecordLockCount()
{
    transactionRecordLocks_ = 0;
    nextCoverAttempt_ = RecordLockCoverBound;
}

void TDataTable::UnlockRecord(std::uint32_t n)
{
    if (LocksSkipped()) return;
    if (n != 0 && transactionLockHeld_) {
        // Kept until the end of the transaction.
        SizeBitmap(deferredUnlocks_, n);
        deferredUnlocks_.SetBit(static_cast<std::int32_t>(n));
        return;
    }
    if (n != 0 && IsRecordLocked(n)) {
        SizeBitmap(bytelessLocks_, n);
        if (bytelessLocks_.GetBit(static_cast<std::int32_t>(n))) {
            // Held without a byte of its own.
            bytelessLocks_.ClearBit(static_cast<std::int32_t>(n));
            ClearRecordLocked(n);
            return;
        }
        if (IsRemoteSession() || dataFile_->UnlockRecord(n)) {
            ClearRecordLocked(n);
            return;
        }
    }
    RaiseError(VELLUM_UNLOCKFAILED);
}

void TDataTable::UnlockAllRecords(bool deferredOnly)
{
    // Every record is tried; the first failure passes on afterwards.
    std::exception_ptr first;
    const std::int32_t count = lockedRecords_.RecordCount();
    const std::uint32_t* words = lockedRecords_.Words();
    // Only the span of words that may hold set bits; an unlock sets none.
    const std::int64_t firstWord = lockedRecords_.SpanFirstWord();
    const std::int64_t endWord =
        std::min<std::int64_t>(firstWord + lockedRecords_.SpanWordCount(), lockedRecords_.WordCount());
    for (std::int64_t w = firstWord; w < endWord; ++w) {
        if (words == nullptr || words[w] == 0) continue;
        for (int bit = 0; bit < 32; ++bit) {
            const std::int32_t n = w * 32 + bit + 1;
            if (n > count) break;
            if (!lockedRecords_.GetBit(n)) continue;
            if (deferredOnly && !deferredUnlocks_.GetBit(n)) continue;
            try {
                UnlockRecord(static_cast<std::uint32_t>(n));
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
        words = lockedRecords_.Words();
    }
    try {
        ReleaseRecordBytesCover();
    } catch (...) {
        if (!first) first = std::current_exception();
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace vellum

// The storage layer's view of the cursor (page services, read lock on a cache miss,
// read-ahead), the small accessors and forwarders, change counters and read brackets.

#include <algorithm>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum {

ShortString TDataCursor::GetDatabaseName() const
{
    return directory_ != nullptr ? directory_->GetDatabaseName() : ShortString();
}

std::uint16_t TDataCursor::GetProgressPercentStep() const
{
    TDataSession* session = GetSession();
    return session != nullptr ? session->GetProgressPercentStep() : 100;
}

// Exclusive use counts only while it is not shared. The locking methods below return early for
// such a cursor, and TableChanged then looks at the discard count alone.
bool TDataCursor::IsLockFree() const { return (exclusive_ && !shareExclusive_) || readOnlyAttribute_; }

void TDataCursor::SaveChangeCounts()
{
    if (table_ == nullptr) return;
    seenDataChange_ = table_->GetDataChangeCount();
    seenIndexChange_ = table_->GetIndexChangeCount();
    seenBlobChange_ = table_->GetBlobChangeCount();
    seenDiscard_ = table_->GetDiscardCount();
}

bool TDataCursor::TableChanged() const
{
    if (table_ == nullptr) return false;
    // Compared ahead of the lock-free test, because discarded changes concern even a cursor that
    // needs no locks.
    if (seenDiscard_ != table_->GetDiscardCount()) return true;
    if ((exclusive_ && !shareExclusive_) || readOnlyAttribute_) return false;
    return seenDataChange_ != table_->GetDataChangeCount() || seenIndexChange_ != table_->GetIndexChangeCount() ||
           seenBlobChange_ != table_->GetBlobChangeCount();
}

void TDataCursor::ResyncIfChanged()
{
    if (!TableChanged()) return;
    // The counts are saved before the cursor moves, so a TableChanged on the way back to the
    // bookmark does not start another resync.
    SaveChangeCounts();
    ReturnToBookmark(TakeBookmark());
}

// Only the outermost bracket looks for changes; inner ones just raise the depth. With strict
// detection the check takes the read lock, otherwise it compares counters. A call that throws has
// closed its own bracket and must not be followed by EndRead.
void TDataCursor::BeginRead()
{
    if (!open_) return;
    if (readDepth_++ > 0) return;
    try {
        TDataSession* session = GetSession();
        if (session != nullptr && session->GetStrictChangeDetection())
            CheckForChanges();
        else
            ResyncIfChanged();
    } catch (...) {
        // The bracket that failed to open is closed again, with any read lock it took.
        try {
            EndRead();
        } catch (...) {
        }
        throw;
    }
}

void TDataCursor::EndRead()
{
    if (readDepth_ > 0 && --readDepth_ > 0) return;
    if (readLockTaken_ && table_ != nullptr) {
        // Cleared before the unlock, so that an error in UnlockRead does not lead to a second
        // release.
        readLockTaken_ = false;
        table_->UnlockRead();
    }
}

bool TDataCursor::CheckForChanges()
{
    if (table_ == nullptr) return false;
    if (IsLockFree()) {
        // Without locks only a dropped transaction changes the table under the cursor.
        const bool changed = TableChanged();
        ResyncIfChanged();
        return changed;
    }
    const TBookmark bookmark = TakeBookmark();
    const bool wasHeld = table_->OperationReadLock().Held;
    const bool dropped = table_->LockRead();
    // Only a lock that this call brought about is noted for EndRead to release; one that was
    // already held is left to its holder.
    if (!wasHeld && table_->OperationReadLock().Held) readLockTaken_ = true;
    if (!dropped && !TableChanged()) return false;
    SaveChangeCounts();
    ReturnToBookmark(bookmark);
    return true;
}

// Unlike CheckForChanges, this neither moves the cursor nor updates the seen counts. True tells
// the caller that what it has read may be out of date.
bool TDataCursor::LockReadDetectChanges()
{
    if (table_ == nullptr || IsLockFree()) return false;
    const bool wasHeld = table_->OperationReadLock().Held;
    const bool dropped = table_->LockRead();
    if (!wasHeld && table_->OperationReadLock().Held) {
        // Outside a read bracket nothing would release the lock: the fetch goes on unlocked.
        if (readDepth_ > 0)
            readLockTaken_ = true;
        else
            table_->UnlockRead();
    }
    return dropped;
}

bool TDataCursor::UsesRecordNumberOrder() const
{
    if (index_.Slot == RecordNumberOrder) return true;
    return index_.Slot == PrimaryIndexSlot && table_ != nullptr && table_->GetInternalPrimaryIndex();
}

std::int32_t TDataCursor::GetPhysicalRecordCount() const
{
    if (table_ == nullptr) return 0;
    // Limited before the cast, so that a large unsigned count does not turn negative.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(table_->GetPhysicalRecordCount(), MaxRecordCount));
}

std::int32_t TDataCursor::GetRecordIdentifier(const std::uint8_t* recordBuffer) const
{
    return GetI32(recordBuffer + RecordIdOffset);
}

void TDataCursor::SetRecordIdentifier(std::uint8_t* recordBuffer, std::int32_t identifier) const
{
    PutI32(recordBuffer + RecordIdOffset, identifier);
}

std::int32_t TDataCursor::GetRecordPrefixNumber(const std::uint8_t* recordBuffer) const
{
    return GetI32(recordBuffer + RecordNumberOffset);
}

// Runs the change, the flush and the unlock in that order, so that the change is flushed before
// others can get the lock. An error in either of the first two gives up the write lock and reaches
// the caller.
void TDataCursor::UnderWriteLock(const std::function<void()>& change, bool headersCanWait)
{
    // The write range covers this process's own read slots: they are given back first, and
    // the statement read lock is taken again afterwards.
    if (table_->OperationReadLock().Held) {
        readLockTaken_ = false;
        table_->UnlockRead();
    }
    const bool statementHeld = table_->StatementReadLock().Held;
    if (statementHeld) table_->UnlockTableRead();
    const auto resumeStatementLock = [&] {
        // The table was open to other writers between the locks; a true result from LockTableRead
        // is taken to mean that the caches are out of date.
        if (statementHeld && table_->LockTableRead()) table_->DropCaches(false, false);
    };
    try {
        table_->LockWrite();
    } catch (...) {
        resumeStatementLock();
        throw;
    }
    try {
        change();
        table_->FlushFiles(false, false, false, false, false, headersCanWait && table_->HeadersCanWait());
    } catch (...) {
        table_->UnlockWrite();
        try {
            // An error from resuming is swallowed, so that the caller gets the one that ended the
            // change.
            resumeStatementLock();
        } catch (...) {
        }
        throw;
    }
    table_->UnlockWrite();
    resumeStatementLock();
    // The cursor's own write counts as seen; otherwise its next check would resync because of it.
    // After an error this is not reached and the old counts stay.
    SaveChangeCounts();
}

// ---- page services --------------------------------------------------------------------

bool TDataCursor::FetchPage(std::int32_t pageNumber, TPage*& page)
{
    page = nullptr;
    // False asks the caller to start over. True comes with a pinned page, which the caller has to
    // give back through UnpinPage.
    if (!table_->GetPage(*this, pageNumber, page)) return false;
    if (page == nullptr) RaiseTableCode(VELLUM_INDEXCORRUPT);
    return true;
}

bool TDataCursor::GetPage(std::int32_t pageNumber, TPage*& page) { return FetchPage(pageNumber, page); }

void TDataCursor::UnpinPage(TPage* page)
{
    if (page != nullptr) table_->UnpinPage(page);
}

TPage* TDataCursor::AllocPage() { return table_->AllocPage(*this); }

void TDataCursor::FreePage(TPage* page) { table_->FreePage(*this, page); }

void TDataCursor::SetRootPageNumber(std::int32_t pageNumber) { table_->SetRootPageNumber(GetIndexSlot(), pageNumber); }

void TDataCursor::SetDataRootPageNumber(std::int32_t pageNumber)
{
    table_->SetDataRootPageNumber(GetIndexSlot(), pageNumber);
}

std::int32_t TDataCursor::RootPageNumber() const
{
    if (table_ == nullptr || index_.Slot == RecordNumberOrder) return 0;
    // Read from the table on each call, because an insert or delete can give the index a new root.
    // A result of 0 means that there is no tree to descend.
    return table_->GetIndexDescriptor(index_.Slot).RootPage;
}

std::uint32_t TDataCursor::RangeEntriesAhead(std::uint32_t limit, TReadDirection direction) const
{
    // Records past the range's end are never visited from the position.
    if (!rangeActive_ || positionNumber_ <= 0) return limit;
    // Both ends count. With a range from 40 to 50 and the position at 41, 50 - 41 + 1 = 10 entries
    // lie ahead going forward and 41 - 40 + 1 = 2 going backward. A limit of 4 cuts the 10 to 4.
    const std::int64_t left = direction == TReadDirection::Forward
                                  ? std::int64_t{rangeLastPosition_} - positionNumber_ + 1
                                  : std::int64_t{positionNumber_} - rangeFirstPosition_ + 1;
    // The upper bound is raised to 1 because std::clamp needs it to be no lower than the lower
    // bound. Within a range even a limit of 0 therefore gives 1.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, std::max<std::uint32_t>(limit, 1)));
}

std::uint32_t TDataCursor::CountSequentialRecords(std::uint32_t limit, TReadDirection direction)
{
    const int step = direction == TReadDirection::Forward ? 1 : -1;
    if (limit == 0) return 0;
    if (!UsesRecordNumberOrder()) {
        if (!HasPosition()) return 0;
        limit = RangeEntriesAhead(limit, direction);
        const int capped = static_cast<int>(std::min<std::uint32_t>(limit, 0x7FFFFFFF));
        return static_cast<std::uint32_t>(positionPage_->CountSequentialRecords(positionEntry_, capped, step));
    }
    EnsureBitmaps();
    std::uint32_t counted = 0;
    // The current record is counted too. From record 5 going forward with a limit of 8, visible
    // records 5, 6 and 7 and a hidden 8 give 3. A 64-bit n can step past either end without
    // overflow.
    for (std::int64_t n = physicalRecordNumber_; counted < limit && n >= 1 && n <= visibleBitmap_->RecordCount();
         n += step) {
        if (!visibleBitmap_->GetBit(static_cast<std::int32_t>(n))) break;
        ++counted;
    }
    return counted;
}

// ---- record locks of the cursor -------------------------------------------------------

void TDataCursor::LockRecord(std::uint32_t n)
{
    if (table_ == nullptr || IsLockFree()) return;
    if (n == 0) n = static_cast<std::uint32_t>(GetPhysicalRecordNumber());
    // A record that already carries a cursor lock is refused, so locking it twice is an error and
    // not a nested lock.
    if (n == 0 || table_->IsCursorLocked(n)) RaiseTableCode(VELLUM_RECLOCKFAILED);
    const bool wasHeld = table_->OperationReadLock().Held;
    const bool dropped = table_->LockRecord(n);
    if (!wasHeld && table_->OperationReadLock().Held) {
        // The read lock taken around the tries ends with the cursor's operation.
        if (readDepth_ > 0)
            readLockTaken_ = true;
        else
            table_->UnlockRead();
    }
    // Marked only once the lock is held, so a failed try leaves no mark behind.
    table_->MarkCursorLock(n);
    lockedRecord_ = n;
    // The lock leaves the cursor's own position as it was: the bookmark is taken after it.
    if (dropped || TableChanged()) {
        const TBookmark bookmark = TakeBookmark();
        SaveChangeCounts();
        ReturnToBookmark(bookmark);
    }
}

void TDataCursor::UnlockRecord(std::uint32_t n)
{
    if (remote_) return TCursorRemote::UnlockRecord(*this, n);
    if (table_ == nullptr || IsLockFree()) return;
    // 0 means the record this cursor locked last, or the current record if it has locked none.
    if (n == 0) n = lockedRecord_ != 0 ? lockedRecord_ : static_cast<std::uint32_t>(GetPhysicalRecordNumber());
    table_->ClearCursorLock(n);
    if (lockedRecord_ == n) lockedRecord_ = 0;
    table_->UnlockRecord(n);
}

}  // namespace vellum

// The cursor's table locks (statement read lock, write lock of one change) and its flush.
// Lock order: the table write lock first, then a record lock; releases run in reverse.

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/table/DataTable.h"

namespace vellum {

void TDataCursor::LockTableRead()
{
    if (table_ == nullptr || IsLockFree()) return;
    const TBookmark bookmark = TakeBookmark();
    const bool dropped = table_->LockTableRead();
    if (dropped || TableChanged()) {
        SaveChangeCounts();
        ReturnToBookmark(bookmark);
    }
}

void TDataCursor::UnlockTableRead()
{
    if (table_ == nullptr || IsLockFree()) return;
    statementLockSuspended_ = false;
    table_->UnlockTableRead();
}

void TDataCursor::LockTableWrite()
{
    // A change of another cursor moved the trees under an append run's paths.
    if (!appendEdges_.empty() && TableChanged()) DropAppendEdges();
    if (table_ == nullptr || IsLockFree()) return;
    // A write lock kept from the change before (an interval's changes) is taken again without
    // a lock call; only a change of another cursor between the two moves this one.
    if (table_->HoldsWriteLock() && !table_->OperationReadLock().Held && !table_->StatementReadLock().Held) {
        ResyncIfChanged();
        return;
    }
    // Another user may change the trees before the lock is had again: an append run keeps
    // no path across it.
    DropAppendEdges();
    const TBookmark bookmark = TakeBookmark();
    // The write range covers this process's own read slots.
    if (table_->OperationReadLock().Held) {
        readLockTaken_ = false;
        table_->UnlockRead();
    }
    if (table_->StatementReadLock().Held) {
        table_->UnlockTableRead();
        statementLockSuspended_ = true;
    }
    bool dropped = false;
    try {
        dropped = table_->LockWrite();
    } catch (...) {
        if (statementLockSuspended_) {
            statementLockSuspended_ = false;
            table_->LockTableRead();
        }
        throw;
    }
    if (dropped || TableChanged()) {
        SaveChangeCounts();
        ReturnToBookmark(bookmark);
    }
}

void TDataCursor::UnlockTableWrite()
{
    if (table_ == nullptr || IsLockFree()) return;
    if (keepWriteLock_ && table_->HoldsTransactionLock()) return;
    table_->UnlockWrite();
    ResumeStatementLock();
}

void TDataCursor::ResumeStatementLock()
{
    if (!statementLockSuspended_) return;
    statementLockSuspended_ = false;
    if (table_->LockTableRead()) {
        // What changed between the two locks is seen by the next read.
        table_->DropCaches(false, false);
    }
}

void TDataCursor::KeepWriteLockInTransaction(bool keep)
{
    keepWriteLock_ = keep;
    if (keep || table_ == nullptr || IsLockFree()) return;
    // The commit or rollback gave the write lock back; a change after it releases its own.
    if (table_->HoldsTransactionLock() || table_->HoldsWriteLock()) return;
    ResumeStatementLock();
}

void TDataCursor::FlushBuffers(const TFlushFlags& flags)
{
    if (remote_) return TCursorRemote::FlushBuffers(*this, flags);
    if (table_ == nullptr) return;
    if (!exclusive_ || flags.Force)
        table_->FlushBuffers(flags.Trim, flags.DataChanged, flags.IndexChanged, flags.BlobChanged, false);
    else
        table_->MarkHeadersChanged(flags.DataChanged, flags.IndexChanged, flags.BlobChanged);
    SaveChangeCounts();
}

}  // namespace vellum

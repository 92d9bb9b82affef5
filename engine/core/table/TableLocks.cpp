// TDataTable: the read locks (operation and statement) and the write lock.
//
// A read lock takes one random slot byte of the .IDX file, then of the .BLB file; the write
// lock takes the .DAT semaphore, the .IDX range and the .BLB range in this order. A lock
// that fails part-way gives back what it took, in reverse order, before it raises: a stray
// .IDX slot would block every writer of every process until the table closes.

#include "engine/core/table/DataTable.h"

namespace vellum {

bool TDataTable::AnyTableLockHeld() const
{
    return operationRead_.Held || statementRead_.Held || writeLockHeld_ || transactionLockHeld_;
}

bool TDataTable::TakeReadLock(TReadLockState& state)
{
    if (AnyTableLockHeld() || LocksSkipped()) return false;
    std::int32_t indexSlot = 0;
    if (!indexFile_->LockRead(indexSlot)) RaiseError(VELLUM_LOCKTIMEOUT);
    std::int32_t blobSlot = 0;
    if (BlobTakesPart() && !blobFile_->LockRead(blobSlot)) {
        indexFile_->UnlockRead(indexSlot);
        RaiseError(VELLUM_LOCKTIMEOUT);
    }
    state.Held = true;
    state.IndexSlot = indexSlot;
    state.BlobSlot = blobSlot;
    return DetectChanges();
}

void TDataTable::ReleaseReadLock(TReadLockState& state)
{
    if (!state.Held) return;
    // Both releases are tried before a failure is raised.
    bool released = true;
    if (state.BlobSlot != 0 && blobFile_->IsOpen()) released = blobFile_->UnlockRead(state.BlobSlot);
    released = indexFile_->UnlockRead(state.IndexSlot) && released;
    state = TReadLockState{};
    if (!released) RaiseError(VELLUM_UNLOCKFAILED);
}

bool TDataTable::LockRead() { return TakeReadLock(operationRead_); }

void TDataTable::UnlockRead() { ReleaseReadLock(operationRead_); }

bool TDataTable::LockTableRead() { return TakeReadLock(statementRead_); }

void TDataTable::UnlockTableRead() { ReleaseReadLock(statementRead_); }

bool TDataTable::LockWrite()
{
    if (writeLockHeld_ || LocksSkipped()) return false;
    // The transaction lock is the semaphore already.
    const bool takeSemaphore = !transactionLockHeld_;
    if (takeSemaphore && !dataFile_->LockWrite()) RaiseError(VELLUM_LOCKTIMEOUT);
    if (!indexFile_->LockWrite()) {
        if (takeSemaphore) dataFile_->UnlockWrite();
        RaiseError(VELLUM_LOCKTIMEOUT);
    }
    const bool withBlob = BlobTakesPart();
    if (withBlob && !blobFile_->LockWrite()) {
        indexFile_->UnlockWrite();
        if (takeSemaphore) dataFile_->UnlockWrite();
        RaiseError(VELLUM_LOCKTIMEOUT);
    }
    writeLockHeld_ = true;
    writeLockHasBlob_ = withBlob;
    return transactionLockHeld_ ? false : DetectChanges();
}

void TDataTable::UnlockWrite()
{
    if (!writeLockHeld_ || unwrittenChange_) return;
    bool released = true;
    if (writeLockHasBlob_) released = blobFile_->UnlockWrite();
    released = indexFile_->UnlockWrite() && released;
    if (!transactionLockHeld_) released = dataFile_->UnlockWrite() && released;
    writeLockHeld_ = false;
    writeLockHasBlob_ = false;
    if (!released) RaiseError(VELLUM_LOCKTIMEOUT);
}

}  // namespace vellum

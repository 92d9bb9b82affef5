// TDataTable: the transaction lock and the steps of a transaction. The
// directory runs them over all its tables.

#include <exception>

#include "engine/core/table/DataTable.h"

namespace vellum {

void TDataTable::LockTransaction()
{
    if (transactionLockHeld_ || readOnlyAttribute_) return;
    // A remote table, like an exclusive one, only marks the lock held.
    if (exclusive_ || IsRemoteSession()) {
        transactionLockHeld_ = true;
        return;
    }
    // A held write lock holds the semaphore already; UnlockWrite then leaves it to us.
    if (!writeLockHeld_ && !dataFile_->LockWrite()) RaiseError(VELLUM_LOCKTIMEOUT);
    transactionLockHeld_ = true;
    StartRecordLockCount();
    DetectChanges();
}

void TDataTable::UnlockTransaction()
{
    if (!transactionLockHeld_) return;
    bool released = true;
    // While the write lock is held, its own release gives the semaphore back.
    if (!exclusive_ && !writeLockHeld_ && !IsRemoteSession()) released = dataFile_->UnlockWrite();
    transactionLockHeld_ = false;
    std::exception_ptr first;
    if (!exclusive_) {
        try {
            UnlockAllRecords(true);
        } catch (...) {
            first = std::current_exception();
        }
    }
    if (!released) RaiseError(VELLUM_LOCKTIMEOUT);
    if (first) std::rethrow_exception(first);
}

void TDataTable::StartTransaction()
{
    if (readOnly_ || inTransaction_) return;
    if (IsRemoteSession()) {
        // The server keeps the transaction; the client only marks it and its lock.
        inTransaction_ = true;
        LockTransaction();
        return;
    }
    // Also what a failed take-back or commit left unwritten: a transaction starts on whole files.
    if (exclusive_ || unwrittenChange_) FlushBuffers(false, false, false, false, false);
    indexFile_->FlushPages(true);
    inTransaction_ = true;
    LockTransaction();
}

void TDataTable::CommitLock()
{
    if (!inTransaction_ || IsRemoteSession()) return;
    LockWrite();
}

void TDataTable::CommitFlush(bool trim, bool forceOSFlush)
{
    if (!inTransaction_ || IsRemoteSession()) return;
    for (TFileHandler* file : CommitFiles()) file->KeepPreviousImages();
    // The in-transaction flag is lowered for the duration so that the flush writes.
    inTransaction_ = false;
    try {
        FlushBuffers(trim, false, false, false, forceOSFlush);
        indexFile_->FlushPages(true);
    } catch (...) {
        inTransaction_ = true;
        throw;
    }
    inTransaction_ = true;
}

void TDataTable::KeepCommit()
{
    for (TFileHandler* file : CommitFiles()) file->ForgetPreviousImages();
}

void TDataTable::TakeBackCommit()
{
    if (IsRemoteSession()) return;
    bool waiting = false;
    for (TFileHandler* file : CommitFiles()) {
        try {
            file->WriteBackPreviousImages();
        } catch (...) {
            waiting = true;
        }
    }
    // The caches and headers as the files (or their waiting images) hold them.
    DiscardTransactionChanges();
    if (waiting) unwrittenChange_ = true;
}

std::vector<TFileHandler*> TDataTable::CommitFiles() const
{
    std::vector<TFileHandler*> files;
    for (TFileHandler* file : {static_cast<TFileHandler*>(dataFile_.get()), static_cast<TFileHandler*>(indexFile_.get()),
                               static_cast<TFileHandler*>(blobFile_.get())})
        if (file != nullptr && file->IsOpen()) files.push_back(file);
    return files;
}

void TDataTable::WriteBackWaitingImages()
{
    // Every flush passes here: the files are looked at in place, no list built.
    for (TFileHandler* file : {static_cast<TFileHandler*>(dataFile_.get()), static_cast<TFileHandler*>(indexFile_.get()),
                               static_cast<TFileHandler*>(blobFile_.get())})
        if (file != nullptr && file->IsOpen() && file->PreviousImagesWait()) file->WriteBackPreviousImages();
}

void TDataTable::CommitEnd(bool end)
{
    if (!inTransaction_) return;
    std::exception_ptr first;
    auto step = [&first](auto&& action) {
        try {
            action();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    if (end) {
        step([&] { UnlockWrite(); });
        step([&] { UnlockTransaction(); });
        inTransaction_ = false;
    } else {
        // An interval commit: the deferred records are unlocked for real, the
        // transaction (and its semaphore) goes on.
        const bool lockHeld = transactionLockHeld_;
        inTransaction_ = false;
        transactionLockHeld_ = false;
        step([&] { UnlockAllRecords(true); });
        inTransaction_ = true;
        transactionLockHeld_ = lockHeld;
        step([&] { UnlockWrite(); });
    }
    if (first) std::rethrow_exception(first);
}

void TDataTable::DiscardTransactionChanges()
{
    if (IsRemoteSession()) return;
    ++discardCount_;
    DropCaches(true, true);
    indexFile_->DropCachedPages(true);
}

void TDataTable::RollbackTransaction()
{
    if (readOnly_ || !inTransaction_) return;
    inTransaction_ = false;
    std::exception_ptr first;
    auto step = [&first](auto&& action) {
        try {
            action();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    step([&] { DiscardTransactionChanges(); });
    // A commit that failed after its write lock was taken leaves it to the rollback.
    step([&] { UnlockWrite(); });
    step([&] { UnlockTransaction(); });
    if (first) std::rethrow_exception(first);
}

}  // namespace vellum

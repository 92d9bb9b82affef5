#pragma once
// TDataTable: one physical table shared by every cursor of one database directory that
// opens the same name with the same in-memory flag, and the table and record
// locks built on its three files.
//
// The routines live in one file per concern:
//   DataTable.cpp          construction, names, file-services answers, open and close
//   TableFiles.cpp         create, delete, rename, backup and restore, empty, header checks
//   TableBuffers.cpp       flush, header marks, cache drops, change detection
//   TableLocks.cpp         read locks (operation and statement), write lock
//   RecordLocks.cpp        record locks and the three record bitmaps
//   TableTransactions.cpp  transaction lock, start, commit steps, rollback
//
// Byte places: .DAT write semaphore 0xFFFFFFFF; record n 0xFFFFFFFE - n;
// .IDX/.BLB read slot s 0xFFFFFFFF - s; write range 0xFFFEFFFF, 65536 bytes. Nothing is
// locked for an exclusive table or one whose files carry the read-only attribute.
//
// A table of a remote session opens no file: it holds the headers and counters the server
// sends, and takes no byte lock (the server locks).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/base/RecordsBitmap.h"
#include "engine/storage/base/ShortString.h"
#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/tables/IndexFile.h"
#include "engine/storage/tables/TableServices.h"

namespace vellum {

namespace remote {
class TReplyMessage;
}  // namespace remote


class TDataDirectory;
class TDataSession;

// Records the bitmaps are sized for at creation.
constexpr std::int32_t InitialLockBitmapRecords = 8192;
// Record locks a transaction takes one by one before it locks the bytes of every record
// at once (the kernel's cost of a lock grows with the locks one handle holds).
constexpr std::uint32_t RecordLockCoverBound = 256;

// A read lock (operation or statement): held flag and the two slots in use.
struct TReadLockState {
    bool Held = false;
    std::int32_t IndexSlot = 0;  // .IDX read slot, 0 when none
    std::int32_t BlobSlot = 0;   // .BLB read slot, 0 when none
};

class TDataTable : public TTableServices {
public:
    TDataTable(TDataDirectory* directory, std::string_view tableName, bool exclusive, bool inMemory,
               bool temporary);
    // Closes the table once more, then frees the bitmaps and the file objects.
    virtual ~TDataTable();
    TDataTable(const TDataTable&) = delete;
    TDataTable& operator=(const TDataTable&) = delete;

    // ---- owner, name, counts, flags ----
    TDataDirectory* GetDirectory() const { return directory_; }
    TDataSession* GetSession() const;
    // The name as the cursor gave it, trimmed.
    const ShortString& TableName() const { return tableName_; }
    std::uint16_t GetOpenCount() const { return openCount_; }
    std::uint16_t GetUserCount() const { return userCount_; }
    void IncUserCount();
    void DecUserCount();  // not below 0
    bool IsOpened() const { return opened_; }
    void SetExclusive(bool value) { exclusive_ = value; }
    bool IsReadOnly() const { return readOnly_; }
    bool IsReadOnlyAttribute() const { return readOnlyAttribute_; }
    void SetInMemory(bool value) { inMemory_ = value; }
    void SetTemporary(bool value) { temporary_ = value; }
    // The files the table creates keep their bytes in memory up to this size each (0: none).
    void SetFileHoldBytes(std::int64_t value) { fileHoldBytes_ = value; }
    // Caps the record cache of the open table below the session's size (0: the session's
    // size again) and trims the cache to it.
    void BoundDataCache(std::uint32_t bytes);
    bool IsIndexFileRecreated() const { return indexFileRecreated_; }
    void ClearIndexFileRecreated() { indexFileRecreated_ = false; }
    // True once after an open recreated the index file, and the mark is cleared: the one
    // cursor that gets true rebuilds the "Sys Deleted" keys and then calls IndexRebuilt.
    // Until then the last close deletes the unfinished index file, which the next open
    // makes again.
    bool TakeIndexRebuild();
    void IndexRebuilt() { indexFileUnfinished_ = false; }
    bool HasBlobFields() const { return dataFile_->GetBlobFieldCount() > 0; }
    bool BlobFileOpen() const { return blobFile_->IsOpen(); }

    // The file objects (the cursor works on them directly as well).
    TIndexFile& GetIndexFile() { return *indexFile_; }
    TBlobFile& GetBlobFile() { return *blobFile_; }

    // ---- TTableServices ----
    ShortString GetTableName() const override { return tableName_; }
    ShortString GetDatabaseName() const override;
    // A remote table opens no file: it holds what the server sends (TableRemote.cpp).
    bool IsRemoteSession() const override;
    bool GetForceBufferFlush() const override;
    bool GetStrictChangeDetection() const override;
    std::uint8_t GetLockRetryCount() const override;
    std::uint16_t GetLockWaitTime() const override;
    std::uint32_t GetDataCacheBytes() const override;
    std::uint32_t GetDataCacheRecordLimit() const override;
    std::uint32_t GetIndexCacheBytes() const override;
    std::uint32_t GetBlobCacheBytes() const override;
    std::uint32_t GetBlobCacheBlockLimit() const override;
    ShortString GetPrivateDir() const override;
    bool IsExclusive() const override { return exclusive_; }
    bool IsInMemory() const override { return inMemory_; }
    bool IsTemporary() const override { return temporary_; }
    bool InTransaction() const override { return inTransaction_; }
    bool HoldsTransactionLock() const override { return transactionLockHeld_; }
    bool IsModified() const override { return modified_; }
    void SetModified() override { modified_ = true; }
    bool IsEncrypted() const override { return dataFile_->IsEncrypted(); }
    bool UsesInternalPrimaryIndex() const override { return indexFile_->GetInternalPrimaryIndex(); }
    void SetActiveRecordCount(std::int32_t count) override { indexFile_->SetRecordCount(count); }
    TDataFile& GetDataFile() override { return *dataFile_; }
    // The next item of the session's last reply (15002 when malformed or longer than the
    // capacity); a table of a local session has no reply and raises 11281.
    std::size_t ReadReplyItem(void* destination, std::size_t capacity) override;

    // ---- life cycle ----
    // forRepair: the open of a verification or repair, whose files also take the header
    // damage that the header checks mend (a table already opened stays as it is).
    // A table that kept its caches at its last close (HoldsKeptCaches) opens its files
    // again and keeps them only while every file has the stamp it had at the close and
    // the change counter the cache was read with; otherwise (and for a repair) they go and
    // the files open as new.
    void Open(bool forRepair = false);
    // keepCaches: the last close leaves the cached headers, records, index pages and BLOB
    // blocks for the next open when the table can (see KeepCachesClosed); the files, their
    // share modes and every lock are given up as by any close.
    void Close(bool dropTemporary, bool keepCaches = false);
    bool HoldsKeptCaches() const { return cachesKept_; }
    // Frees what a closed table kept.
    void DropKeptCaches();

    // ---- remote tables (engine/core/remote/RemoteTableBranches.cpp) ----
    // From the session's last reply: the read-only item (servers of 30800 on), the
    // read-only-attribute item, then the data, index and BLOB headers.
    void ReadRemoteHeaders();
    // The change counters: physical record count, last auto-increment value, last update,
    // active record count.
    void ReadRemoteCounters();
    // The same from a cursor's copy of a reply.
    void ReadRemoteCountersFromCursor(remote::TReplyMessage& reply);
    void CreateTable(std::uint16_t localeId, std::uint16_t sortId, const TFieldDescriptor* fields,
                     std::uint16_t fieldCount, std::uint32_t blobBlockSize, const ShortString& description,
                     const ShortString& password, bool encrypted, std::uint16_t userMajorVersion,
                     std::uint16_t userMinorVersion, const TIndexDescriptor* indexes, int secondaryIndexCount);
    void DeleteTable();
    // The files a temporary table's create left open go with their last close, as after a
    // temporary open: all or nothing, false when one is no longer held in memory.
    bool EndCreatedFilesWithLastClose();
    // All or nothing. A take-back (moving a table back where it was) moves a file by copying
    // it where its rename fails.
    void RenameTable(const ShortString& newName, bool backup, bool takeBack = false);
    void BackupIndexFile();
    void RestoreIndexFile(bool keepCurrent, bool deleteBackup);
    void EmptyFiles();
    // beforeWrite runs once the files are emptied, before they are written (its own writes
    // then share the emptying's take-back).
    void EmptyTable(const std::function<void()>& beforeWrite = {});
    void EmptyIndexFile();
    void CheckHeaders();
    // True when the files opened again from the kept caches (same stamps) hold the very
    // headers an earlier open checked (same change counters): a check would find the same.
    bool HeadersCheckedBefore() const;
    // Notes the headers as checked, by their change counters.
    void SetHeadersChecked();
    // The header checks of a verification (verifyOnly) or repair, in the order data, index,
    // BLOB (the last only with BLOB fields; without them the BLOB header counts as sound).
    // Each answer is true when its check found nothing; findings go to the cursor's log.
    struct TRepairHeaderResults {
        bool Data = true;
        bool Index = true;
        bool Blob = true;
        // The data header's layout cannot be trusted: the other checks did not run.
        bool Stopped = false;
    };
    TRepairHeaderResults RepairHeaders(TCursorServices& cursor, bool verifyOnly);

    // ---- buffers ----
    void FlushBuffers(bool trim, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader,
                      bool forceOSFlush);
    // FlushBuffers; with deferHeaders the data and index headers are counted but left
    // unwritten until the next flush (see DeferHeaderWrite).
    void FlushFiles(bool trim, bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader, bool forceOSFlush,
                    bool deferHeaders);
    // A table in memory or temporary that only its exclusive opener reads: its headers can
    // wait for the next flush.
    bool HeadersCanWait() const { return exclusive_ && (inMemory_ || temporary_) && !IsRemoteSession(); }
    void MarkHeadersChanged(bool data, bool index, bool blob);
    void DropCaches(bool trim, bool rereadHeaders);
    // True when caches were dropped.
    bool DetectChanges();
    // A change was taken back but the write of its take-back failed: the images wait in the
    // caches, which are neither dropped nor re-read, and the write lock stays held until a
    // flush writes them (at the latest the last close), so no other writer works on the
    // half-written files.
    void HoldUnwrittenChange();
    bool HoldsUnwrittenChange() const { return unwrittenChange_; }

    // ---- table locks ----
    // Operation read lock; true when caches were dropped.
    bool LockRead();
    void UnlockRead();
    // Statement read lock (held by an SQL statement across its operations).
    bool LockTableRead();
    void UnlockTableRead();
    // The write range covers every read slot, this table's own too: a caller holding the
    // operation or statement read lock releases it first, or the write lock waits for it
    // (the in-process range table refuses the overlap, as Windows does for one handle).
    bool LockWrite();
    void UnlockWrite();
    void LockTransaction();
    void UnlockTransaction();

    // ---- record locks ----
    // True when caches were dropped (the caller re-synchronises). Without strict change
    // detection it takes the operation read lock and leaves it held (the cursor's operation
    // gives it back); a failed lock leaves it released.
    bool LockRecord(std::uint32_t n);
    // A record appended to place n needs a lock of its own unless the place is new to the file
    // and the transaction's write lock stands: other users lock nothing while it does, and
    // see the record only after the commit.
    bool AppendNeedsRecordLock(std::uint32_t n) const;
    void UnlockRecord(std::uint32_t n);
    void UnlockAllRecords(bool deferredOnly);
    void MarkRecordLocked(std::uint32_t n);
    void ClearRecordLocked(std::uint32_t n);
    bool IsRecordLocked(std::uint32_t n);
    void MarkCursorLock(std::uint32_t n);
    void ClearCursorLock(std::uint32_t n);
    bool IsCursorLocked(std::uint32_t n);
    bool IsUnlockDeferred(std::uint32_t n);
    // The lock bytes of every record are held at once (a transaction past the bound).
    bool RecordBytesCovered() const { return recordBytesCovered_; }

    // ---- transactions ----
    void StartTransaction();
    void CommitLock();
    // Writes the transaction's changes; every region of the data, index and BLOB files it
    // overwrites keeps its previous image until KeepCommit or TakeBackCommit.
    void CommitFlush(bool trim, bool forceOSFlush);
    // The directory's commit reached every file whole: the previous images go.
    void KeepCommit();
    // The directory's commit failed: every file as before it (the previous images written
    // back, what the flush appended cut off) and the transaction's changes discarded, so
    // that nothing of it is written later. Where the write-back fails too, the images wait
    // in the files (reads see them) and the write lock stays held until a flush writes them
    // (at the latest the last close).
    void TakeBackCommit();
    void CommitEnd(bool end);
    void RollbackTransaction();
    // The local work of a rollback without leaving the transaction: caches dropped with
    // trim, the three headers re-read, the temporary-index pages dropped.
    void DiscardTransactionChanges();

    // ---- lock state (read by tests and the cursor) ----
    const TReadLockState& OperationReadLock() const { return operationRead_; }
    const TReadLockState& StatementReadLock() const { return statementRead_; }
    bool HoldsWriteLock() const { return writeLockHeld_; }

    // ---- forwarders: data header ----
    std::uint16_t GetFieldCount() const { return dataFile_->GetFieldCount(); }
    std::uint16_t GetBlobFieldCount() const { return dataFile_->GetBlobFieldCount(); }
    std::uint16_t GetRecordSize() const { return dataFile_->GetRecordSize(); }
    std::uint32_t GetBlobBlockSize() const { return dataFile_->GetBlobBlockSize(); }
    std::uint16_t GetLocaleId() const { return dataFile_->GetLocaleId(); }
    std::uint16_t GetSortOrderId() const { return dataFile_->GetSortOrderId(); }
    std::uint16_t GetUserMajorVersion() const { return dataFile_->GetUserMajorVersion(); }
    std::uint16_t GetUserMinorVersion() const { return dataFile_->GetUserMinorVersion(); }
    std::uint32_t GetPhysicalRecordCount() const { return dataFile_->GetPhysicalRecordCount(); }
    // The three change counters (TDataFile, TIndexFile, TBlobFile.GetChangeCount).
    std::int32_t GetDataChangeCount() const { return dataFile_->GetChangeCount(); }
    std::int32_t GetIndexChangeCount() const { return indexFile_->GetChangeCount(); }
    // 0 without BLOB fields.
    std::int32_t GetBlobChangeCount() const { return HasBlobFields() ? blobFile_->GetChangeCount() : 0; }
    // Transactions whose changes were dropped: every cursor of the table, lock-free ones
    // too, re-synchronises after one.
    std::int32_t GetDiscardCount() const { return discardCount_; }
    void GetHeader(std::uint8_t* image) const { dataFile_->GetHeader(image); }
    ShortString GetDescription() const { return dataFile_->GetDescription(); }
    ShortString GetPassword() const { return dataFile_->GetPassword(); }
    void SetTableInfo(const ShortString& password, const ShortString& description, std::int32_t lastAutoIncValue,
                      std::uint16_t userMajorVersion, std::uint16_t userMinorVersion)
    {
        dataFile_->SetTableInfo(password, description, lastAutoIncValue, userMajorVersion, userMinorVersion);
    }
    std::int32_t GetLastAutoIncValue() const { return dataFile_->GetLastAutoIncValue(); }
    std::int32_t NextAutoIncValue() { return dataFile_->NextAutoIncValue(); }
    void SetLastAutoIncValue(std::int32_t value) { dataFile_->SetLastAutoIncValue(value); }
    std::int32_t NextBlobId() { return dataFile_->NextBlobId(); }

    // ---- forwarders: field descriptors ----
    const TFieldDescriptor* GetFieldDescriptor(std::uint16_t position) const
    {
        return dataFile_->GetFieldDescriptor(position);
    }
    void SetFieldDescriptor(std::uint16_t position, const TFieldDescriptor& descriptor)
    {
        dataFile_->SetFieldDescriptor(position, descriptor);
    }
    bool FindFieldDescriptorByNumber(std::uint16_t number, TFieldDescriptor& descriptor) const
    {
        return dataFile_->FindFieldDescriptorByNumber(number, descriptor);
    }
    const TFieldDescriptor* FieldDescriptorByNumber(std::uint16_t number, std::uint16_t& position) const
    {
        return dataFile_->FieldDescriptorByNumber(number, position);
    }
    bool FindFieldDescriptorByName(std::string_view name, TFieldDescriptor& descriptor) const
    {
        return dataFile_->FindFieldDescriptorByName(name, descriptor);
    }
    std::uint16_t FieldIndexByName(std::string_view name) const { return dataFile_->FieldIndexByName(name); }

    // ---- forwarders: records ----
    bool GetRecord(TCursorServices* cursor, std::uint32_t n, TRecord*& record, TReadDirection direction,
                   bool indexOrder, bool readAhead)
    {
        return dataFile_->GetRecord(cursor, n, record, direction, indexOrder, readAhead);
    }
    void UnpinRecord(TRecord* record) { dataFile_->UnpinRecord(record); }
    bool AllocRecord(TCursorServices* cursor, TRecord*& record) { return dataFile_->AllocRecord(cursor, record); }
    void FreeRecord(TRecord* record) { dataFile_->FreeRecord(record); }
    std::uint32_t GetInsertRecordNumber() const { return dataFile_->GetInsertRecordNumber(); }
    std::unique_ptr<TRecord> PopRecordObject() { return dataFile_->PopRecordObject(); }
    void PushRecordObject(std::unique_ptr<TRecord> record) { dataFile_->PushRecordObject(std::move(record)); }
    void SortRecords(const TFieldDescriptor* sortFields, std::uint16_t count, std::int32_t limit,
                     TSortFilterCallback filter, bool filterEnabled, TSortFinishCallback finish, bool finishEnabled,
                     TSortStepCallback step, bool stepEnabled, void* caller, bool distinct, bool caseInsensitive)
    {
        dataFile_->SortRecords(sortFields, count, limit, filter, filterEnabled, finish, finishEnabled, step,
                               stepEnabled, caller, distinct, caseInsensitive);
    }

    // ---- forwarders: index header ----
    std::int32_t GetRecordCount() const { return indexFile_->GetRecordCount(); }
    void SetRecordCount(std::int32_t count) { indexFile_->SetRecordCount(count); }
    void IncRecordCount() { indexFile_->IncRecordCount(); }
    void DecRecordCount() { indexFile_->DecRecordCount(); }
    int GetSecondaryIndexCount() const { return indexFile_->GetSecondaryIndexCount(); }
    void SetSecondaryIndexCount(int count) { indexFile_->SetSecondaryIndexCount(count); }
    bool GetInternalPrimaryIndex() const { return indexFile_->GetInternalPrimaryIndex(); }
    void SetInternalPrimaryIndex(bool value) { indexFile_->SetInternalPrimaryIndex(value); }
    const TIndexDescriptor& GetIndexDescriptor(int slot) const { return indexFile_->GetIndexDescriptor(slot); }
    void SetIndexDescriptor(int slot, const TIndexDescriptor& descriptor)
    {
        indexFile_->SetIndexDescriptor(slot, descriptor);
    }
    void SetIndexNameAndFields(int slot, const ShortString& name, int fieldCount, const std::uint16_t* fieldNumbers)
    {
        indexFile_->SetIndexNameAndFields(slot, name, fieldCount, fieldNumbers);
    }
    int GetIndexFieldNumbers(int slot, std::uint16_t* fieldNumbers) const
    {
        return indexFile_->GetIndexFieldNumbers(slot, fieldNumbers);
    }
    bool IndexNameExists(const ShortString& name) const { return indexFile_->IndexNameExists(name); }
    void AddSecondaryIndex(const TIndexDescriptor& definition) { indexFile_->AddSecondaryIndex(definition); }
    void DeleteIndex(int slot, bool removeDescriptor) { indexFile_->DeleteIndex(slot, removeDescriptor); }
    void SetRootPageNumber(int slot, std::int32_t page) { indexFile_->SetRootPageNumber(slot, page); }
    void SetDataRootPageNumber(int slot, std::int32_t page) { indexFile_->SetDataRootPageNumber(slot, page); }

    // ---- forwarders: index pages ----
    TPage* GetRootPage(TCursorServices& cursor, bool& restart) { return indexFile_->GetRootPage(cursor, restart); }
    TPage* GetDataRootPage(TCursorServices& cursor) { return indexFile_->GetDataRootPage(cursor); }
    bool GetPage(TCursorServices& cursor, std::int32_t pageNumber, TPage*& page, bool asFree = false)
    {
        return indexFile_->GetPage(cursor, pageNumber, page, asFree);
    }
    void UnpinPage(TPage* page) { indexFile_->UnpinPage(page); }
    TPage* AllocPage(TCursorServices& cursor) { return indexFile_->AllocPage(cursor); }
    void FreePage(TCursorServices& cursor, TPage* page) { indexFile_->FreePage(cursor, page); }
    std::unique_ptr<TPage> PopPageObject() { return indexFile_->PopPageObject(); }
    void PushPageObject(std::unique_ptr<TPage> page) { indexFile_->PushPageObject(std::move(page)); }

    // ---- forwarders: BLOB file ----
    std::int32_t GetBlockCount() const { return blobFile_->GetBlockCount(); }
    TBlock* AllocBlock(TCursorServices* cursor) { return blobFile_->AllocBlock(cursor); }
    bool GetBlock(TCursorServices* cursor, std::int32_t n, std::int32_t wish, bool readAhead, TBlock*& block)
    {
        return blobFile_->GetBlock(cursor, n, wish, readAhead, block);
    }
    void UnpinBlock(TBlock* block) { blobFile_->UnpinBlock(block); }
    // True without calling when the table has no BLOB fields or the BLOB file is not open.
    bool FreeBlob(TCursorServices* cursor, std::int32_t& firstBlock, bool reassignOwners, std::int32_t recordNumber,
                  std::int32_t blobId);
    bool FreeBlockChain(TCursorServices* cursor, TBlock* block, bool reassignOwners, std::int32_t blobId,
                        std::int32_t readAhead);
    // The chain check of one BLOB value (TBlobFile.RepairRecordBlobs); true without calling
    // when the table has no BLOB fields or the BLOB file is not open.
    bool RepairRecordBlobs(TCursorServices& cursor, bool verifyOnly, bool reassignOwners, std::uint32_t recordNumber,
                           std::int32_t blobId, std::int32_t& firstBlock);

private:
    friend class TDataTableTestAccess;

    // Sets the three file names and the exclusive, read-only, in-memory and temporary flags.
    void SetFileNames();
    // Path + table name with the extension replaced or appended.
    ShortString FileNameWithExt(std::string_view extension) const;
    void CloseFiles();
    // The caches a closed table may keep: a shared open of a permanent, unencrypted disk
    // table without read-only files whose caches hold nothing unwritten and whose files
    // were last changed before the clock they are stamped from moved on.
    bool CanKeepCaches();
    // Closes the files keeping the caches; false when a file could not be stamped (the
    // files are then closed as by CloseFiles).
    bool KeepCachesClosed();
    // True when the kept caches serve the files opened again; otherwise they are dropped
    // (the files closed) for an open as new.
    bool TakeUpKeptCaches(bool forRepair);
    bool ReopenKeptCaches();
    void DeleteUnfinishedIndexFile();
    // EmptyTable of a table on disk: the emptied files are made beside and swapped in.
    void EmptyBeside(const std::function<void()>& beforeWrite);
    // Close of a remote table's last cursor: its record locks and cursor locks go.
    void CloseRemote();
    // The reply the remote readers read from while not the session's.
    remote::TReplyMessage* cursorReply_ = nullptr;
    bool BlobTakesPart() const { return HasBlobFields() && blobFile_->IsOpen(); }
    // The open data, index and BLOB files, which a commit writes.
    std::vector<TFileHandler*> CommitFiles() const;
    void WriteBackWaitingImages();
    // Nothing is locked for exclusive tables and read-only-attribute tables.
    bool LocksSkipped() const { return exclusive_ || readOnlyAttribute_; }
    bool AnyTableLockHeld() const;
    bool TakeReadLock(TReadLockState& state);
    void ReleaseReadLock(TReadLockState& state);
    // Grows the bitmap geometrically to at least the physical record count + 1 and n,
    // clearing the new bits.
    void SizeBitmap(TRecordsBitmap& bitmap, std::uint32_t n);
    // Raises the code with the table and database names.
    [[noreturn]] void RaiseError(EngineCode code) const;

    TDataDirectory* directory_;
    ShortString tableName_;
    std::uint16_t openCount_ = 0;
    std::uint16_t userCount_ = 0;

    bool opened_ = false;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool readOnlyAttribute_ = false;
    bool inMemory_ = false;
    bool temporary_ = false;
    std::int64_t fileHoldBytes_ = 0;
    std::uint32_t dataCacheBound_ = 0;  // 0: none
    bool indexFileRecreated_ = false;
    bool indexFileUnfinished_ = false;
    bool modified_ = false;

    // The caches kept at the last close and the stamps of the files they were read from
    // (.DAT, .IDX, .BLB; the last one only with a BLOB file).
    bool cachesKept_ = false;
    bool keptBlobFile_ = false;
    // The change counters (.DAT, .IDX, .BLB) of the headers an open's check passed.
    bool headersChecked_ = false;
    std::int32_t checkedCounts_[3] = {};
    platform::win::FileStamp keptStamps_[3];

    std::unique_ptr<TDataFile> dataFile_;
    std::unique_ptr<TIndexFile> indexFile_;
    std::unique_ptr<TBlobFile> blobFile_;

    // Records locked by this table (byte locks held), by its cursors, and those whose
    // unlock is deferred to the end of the transaction.
    TRecordsBitmap lockedRecords_;
    TRecordsBitmap cursorLocks_;
    TRecordsBitmap deferredUnlocks_;
    // Past RecordLockCoverBound locks in one transaction (interval commits included) the
    // bytes of every record are locked as one range until the next commit, interval commit
    // or rollback; the records locked meanwhile hold no byte of their own, nor
    // does a new record appended under the write lock of a transaction (no other user can
    // lock a record meanwhile, nor see it).
    TRecordsBitmap bytelessLocks_;
    bool recordBytesCovered_ = false;
    std::uint32_t transactionRecordLocks_ = 0;
    std::uint32_t nextCoverAttempt_ = RecordLockCoverBound;
    void CountTransactionRecordLock();
    void ReleaseRecordBytesCover();
    // A new transaction counts its record locks from 0.
    void StartRecordLockCount();

    TReadLockState statementRead_;
    TReadLockState operationRead_;
    bool writeLockHeld_ = false;
    bool writeLockHasBlob_ = false;  // the .BLB range is part of the held write lock
    bool unwrittenChange_ = false;   // see HoldUnwrittenChange
    bool transactionLockHeld_ = false;
    bool inTransaction_ = false;
    std::int32_t discardCount_ = 0;
};

}  // namespace vellum

// TDataTable: construction, names, the answers it gives its files, open and close.

#include "engine/core/table/DataTable.h"

#include <algorithm>
#include <exception>

#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/PathHelpers.h"
#include "engine/storage/base/StringHelpers.h"

namespace vellum {

TDataTable::TDataTable(TDataDirectory* directory, std::string_view tableName, bool exclusive, bool inMemory,
                       bool temporary)
    : directory_(directory),
      tableName_(TrimBlanks(tableName)),
      exclusive_(exclusive),
      inMemory_(inMemory),
      temporary_(temporary),
      dataFile_(std::make_unique<TDataFile>(this)),
      indexFile_(std::make_unique<TIndexFile>(this)),
      blobFile_(std::make_unique<TBlobFile>(this))
{
    for (TRecordsBitmap* bitmap : {&lockedRecords_, &cursorLocks_, &deferredUnlocks_, &bytelessLocks_}) {
        bitmap->SetSize(InitialLockBitmapRecords);
        bitmap->ClearAll();
    }
}

TDataTable::~TDataTable()
{
    // The directory frees a table after its last close; this close is the safety net of
    // a table freed with the directory or the session. Errors cannot leave a destructor.
    try {
        if (inTransaction_) RollbackTransaction();
    } catch (...) {
    }
    try {
        if (opened_) {
            openCount_ = 0;
            Close(true);
        }
    } catch (...) {
    }
    if (cachesKept_) DropKeptCaches();
}

TDataSession* TDataTable::GetSession() const { return directory_ != nullptr ? directory_->GetSession() : nullptr; }

void TDataTable::IncUserCount()
{
    if (userCount_ < 0xFFFF) ++userCount_;
}

void TDataTable::DecUserCount()
{
    if (userCount_ > 0) --userCount_;
}

bool TDataTable::TakeIndexRebuild()
{
    if (!indexFileRecreated_) return false;
    indexFileRecreated_ = false;
    indexFileUnfinished_ = true;
    return true;
}

// ---- TTableServices ----------------------------------------------------------------------

ShortString TDataTable::GetDatabaseName() const
{
    return directory_ != nullptr ? directory_->GetDatabaseName() : ShortString();
}

bool TDataTable::GetForceBufferFlush() const
{
    const TDataSession* s = GetSession();
    return s != nullptr && s->GetForceBufferFlush();
}

bool TDataTable::GetStrictChangeDetection() const
{
    const TDataSession* s = GetSession();
    return s != nullptr && s->GetStrictChangeDetection();
}

std::uint8_t TDataTable::GetLockRetryCount() const
{
    const TDataSession* s = GetSession();
    return s != nullptr ? s->GetLockRetryCount() : TDataSession::DefaultLockRetryCount;
}

std::uint16_t TDataTable::GetLockWaitTime() const
{
    const TDataSession* s = GetSession();
    return s != nullptr ? s->GetLockWaitTime() : TDataSession::DefaultLockWaitTime;
}

std::uint32_t TDataTable::GetDataCacheBytes() const
{
    const TDataSession* s = GetSession();
    const std::uint32_t bytes = s != nullptr ? s->DataCacheBytes : TDataSession::DefaultDataCacheBytes;
    return dataCacheBound_ != 0 ? std::min(bytes, dataCacheBound_) : bytes;
}

void TDataTable::BoundDataCache(std::uint32_t bytes)
{
    dataCacheBound_ = bytes;
    if (dataFile_ != nullptr && dataFile_->IsOpen()) dataFile_->TrimRecordCache();
}

std::uint32_t TDataTable::GetDataCacheRecordLimit() const
{
    const TDataSession* s = GetSession();
    return s != nullptr ? s->DataCacheRecordLimit : TDataSession::DefaultDataCacheRecordLimit;
}

std::uint32_t TDataTable::GetIndexCacheBytes() const
{
    const TDataSession* s = GetSession();
    return s != nullptr ? s->IndexCacheBytes : TDataSession::DefaultIndexCacheBytes;
}

std::uint32_t TDataTable::GetBlobCacheBytes() const
{
    const TDataSession* s = GetSession();
    return s != nullptr ? s->BlobCacheBytes : TDataSession::DefaultBlobCacheBytes;
}

std::uint32_t TDataTable::GetBlobCacheBlockLimit() const
{
    const TDataSession* s = GetSession();
    return s != nullptr ? s->BlobCacheBlockLimit : TDataSession::DefaultBlobCacheBlockLimit;
}

ShortString TDataTable::GetPrivateDir() const
{
    const TDataSession* s = GetSession();
    return s != nullptr ? s->GetPrivateDir() : ShortString();
}

std::size_t TDataTable::ReadReplyItem(void* destination, std::size_t capacity)
{
    TDataSession* s = GetSession();
    if (s == nullptr || !s->IsRemote()) RaiseError(VELLUM_REMOTENOLOGIN);
    if (cursorReply_ != nullptr) return cursorReply_->ReadItem(destination, capacity);
    return s->ReadReplyItem(destination, capacity);
}

void TDataTable::RaiseError(EngineCode code) const
{
    RaiseTableError(code, GetDatabaseName().View(), tableName_.View());
}

// ---- BLOB forwarders that answer without a BLOB file ----------------------------------------

bool TDataTable::FreeBlob(TCursorServices* cursor, std::int32_t& firstBlock, bool reassignOwners,
                          std::int32_t recordNumber, std::int32_t blobId)
{
    if (!BlobTakesPart()) return true;
    return blobFile_->FreeBlob(cursor, firstBlock, reassignOwners, recordNumber, blobId);
}

bool TDataTable::FreeBlockChain(TCursorServices* cursor, TBlock* block, bool reassignOwners, std::int32_t blobId,
                                std::int32_t readAhead)
{
    if (!BlobTakesPart()) return true;
    return blobFile_->FreeBlockChain(cursor, block, reassignOwners, blobId, readAhead);
}

// ---- names ---------------------------------------------------------------------------------

ShortString TDataTable::FileNameWithExt(std::string_view extension) const
{
    ShortString name = directory_ != nullptr ? directory_->GetPath() : ShortString();
    name += tableName_.View();
    return ReplaceFileExt(name.View(), ".DAT", extension);
}

void TDataTable::SetFileNames()
{
    const std::string_view extensions[] = {".DAT", ".IDX", ".BLB"};
    TFileHandler* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
    for (int i = 0; i < 3; ++i) {
        files[i]->SetFileName(FileNameWithExt(extensions[i]));
        files[i]->SetExclusive(exclusive_);
        files[i]->SetInMemory(inMemory_);
        files[i]->SetTemporary(temporary_);
        // A temporary table's files are made new: never over a file or through a link.
        files[i]->SetCreateNew(temporary_);
        files[i]->SetHoldBytes(inMemory_ ? 0 : fileHoldBytes_);
    }
}

// ---- open and close ------------------------------------------------------------------------

void TDataTable::Open(bool forRepair)
{
    if (openCount_ < 0xFFFF) ++openCount_;
    if (opened_) return;
    if (IsRemoteSession()) {
        opened_ = true;
        return;
    }
    if (!TakeUpKeptCaches(forRepair)) {
        headersChecked_ = false;
        try {
            SetFileNames();
            if (forRepair) dataFile_->OpenForRepair();
            else dataFile_->Open();
            try {
                if (forRepair) indexFile_->OpenForRepair();
                else indexFile_->Open();
            } catch (const EVellumEngineError& e) {
                if (e.ErrorCode != VELLUM_OSENOENT && !indexFile_->HeaderShort()) throw;
                // A missing index file, or one shorter than its header, is made anew with an
                // empty header; the first cursor rebuilds the "Sys Deleted" keys. A half-made
                // file is not left behind: the next open makes it again.
                indexFile_->CreateFile();
                try {
                    indexFile_->WriteHeader(true);
                    indexFile_->Close();
                    indexFile_->Open();
                } catch (...) {
                    DeleteUnfinishedIndexFile();
                    throw;
                }
                indexFileRecreated_ = true;
                // Its own header write is no change: a close with nothing written deletes it.
                modified_ = false;
            }
            // A repair decides from the descriptors: the header's count may be the damage.
            if (forRepair ? dataFile_->HasBlobDescriptors() : dataFile_->GetBlobFieldCount() > 0) {
                blobFile_->SetBlockSize(dataFile_->GetBlobBlockSize());
                if (forRepair) blobFile_->OpenForRepair();
                else blobFile_->Open();
            }
        } catch (...) {
            CloseFiles();
            indexFileRecreated_ = false;
            if (openCount_ > 0) --openCount_;  // a failed open gives back its count
            throw;
        }
    }
    readOnlyAttribute_ =
        dataFile_->ReadOnlyAttribute() || indexFile_->ReadOnlyAttribute() ||
        (blobFile_->IsOpen() && blobFile_->ReadOnlyAttribute());
    readOnly_ = readOnlyAttribute_ || dataFile_->ReadOnly() || indexFile_->ReadOnly() ||
                (blobFile_->IsOpen() && blobFile_->ReadOnly());
    operationRead_ = TReadLockState{};
    statementRead_ = TReadLockState{};
    opened_ = true;
}

bool TDataTable::TakeUpKeptCaches(bool forRepair)
{
    if (!cachesKept_) return false;
    bool kept = false;
    try {
        kept = !forRepair && !inMemory_ && !temporary_ && ReopenKeptCaches();
    } catch (...) {
        kept = false;
    }
    cachesKept_ = false;
    if (!kept) DropKeptCaches();
    return kept;
}

bool TDataTable::ReopenKeptCaches()
{
    SetFileNames();
    // The stamp each file showed its open: the one of the file the open reads.
    auto sameStamp = [this](TFileHandler& file, int i) {
        platform::win::FileStamp stamp;
        return file.GetOpenStamp(stamp) && stamp == keptStamps_[i];
    };
    if (!dataFile_->ReopenKeepingCache() || !sameStamp(*dataFile_, 0)) return false;
    if (!indexFile_->ReopenKeepingCache() || !sameStamp(*indexFile_, 1)) return false;
    if (keptBlobFile_ && (!blobFile_->ReopenKeepingCache() || !sameStamp(*blobFile_, 2))) return false;
    // The caches fit the sizes the session has now.
    dataFile_->TrimRecordCache();
    indexFile_->TrimPageCaches();
    if (keptBlobFile_) blobFile_->TrimBlockCache();
    return true;
}

bool TDataTable::CanKeepCaches()
{
    if (IsRemoteSession() || inMemory_ || temporary_ || exclusive_ || readOnly_ || IsEncrypted()) return false;
    if (indexFileRecreated_ || indexFileUnfinished_ || unwrittenChange_) return false;
    if (!dataFile_->IsOpen() || !indexFile_->IsOpen() || blobFile_->IsOpen() != HasBlobFields()) return false;
    for (TFileHandler* file : {static_cast<TFileHandler*>(dataFile_.get()),
                               static_cast<TFileHandler*>(indexFile_.get()),
                               static_cast<TFileHandler*>(blobFile_.get())}) {
        if (file->PreviousImagesWait()) return false;
    }
    return true;
}

bool TDataTable::KeepCachesClosed()
{
    const bool blob = blobFile_->IsOpen();
    TFileHandler* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
    bool opened[3] = {};
    for (int i = 0; i < (blob ? 3 : 2); ++i) {
        // A file nothing was written to since its open keeps the stamp the open found; else it
        // is stamped now, once the clock has passed the stamp (a change within the clock step
        // of the file's last one could leave the same stamp).
        opened[i] = files[i]->GetUnwrittenOpenStamp(keptStamps_[i]);
        if (!opened[i] && (!files[i]->GetStamp(keptStamps_[i]) || !platform::win::FileStampSettled(keptStamps_[i]))) {
            CloseFiles();
            return false;
        }
    }
    try {
        indexFile_->CloseKeepingCache(keptStamps_[1], opened[1]);
        if (blob) blobFile_->CloseKeepingCache(keptStamps_[2], opened[2]);
        dataFile_->CloseKeepingCache(keptStamps_[0], opened[0]);
    } catch (...) {
        CloseFiles();
        DropKeptCaches();
        return false;
    }
    keptBlobFile_ = blob;
    cachesKept_ = true;
    // As a new table object has them.
    userCount_ = 0;
    dataCacheBound_ = 0;
    return true;
}

void TDataTable::DropKeptCaches()
{
    cachesKept_ = false;
    keptBlobFile_ = false;
    // The close of a closed file only drops what it holds.
    CloseFiles();
    for (TFileHandler* file : {static_cast<TFileHandler*>(indexFile_.get()),
                               static_cast<TFileHandler*>(blobFile_.get()),
                               static_cast<TFileHandler*>(dataFile_.get())}) {
        try {
            file->Close();
        } catch (...) {
        }
    }
}

void TDataTable::DeleteUnfinishedIndexFile()
{
    try {
        if (indexFile_->IsOpen()) indexFile_->Close();
    } catch (...) {
    }
    try {
        indexFile_->DeleteFile();
    } catch (...) {
    }
}

void TDataTable::CloseFiles()
{
    // Each close is tried; the handler forgets its open whatever the registry answers.
    auto attempt = [](TFileHandler& file) {
        try {
            if (file.IsOpen()) file.Close();
        } catch (...) {
        }
    };
    attempt(*indexFile_);
    attempt(*blobFile_);
    attempt(*dataFile_);
}

void TDataTable::Close(bool dropTemporary, bool keepCaches)
{
    if (!opened_) return;
    if (openCount_ > 0) --openCount_;
    if (openCount_ > 0 || inTransaction_) return;

    if (IsRemoteSession()) return CloseRemote();
    // Every step is tried; the first error passes on once the files are closed.
    std::exception_ptr first;
    auto step = [&first](auto&& action) {
        try {
            action();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    if (exclusive_ && !readOnly_) {
        if (temporary_ && dropTemporary) step([&] { DropCaches(false, false); });
        else step([&] { FlushBuffers(true, false, false, false, false); });
    } else if (unwrittenChange_) {
        step([&] { FlushBuffers(true, false, false, false, false); });
    }
    unwrittenChange_ = false;
    step([&] { UnlockAllRecords(false); });
    cursorLocks_.ClearAll();
    deferredUnlocks_.ClearAll();
    step([&] { UnlockRead(); });
    step([&] { UnlockTableRead(); });
    step([&] { UnlockWrite(); });
    operationRead_ = TReadLockState{};
    statementRead_ = TReadLockState{};
    writeLockHeld_ = false;
    writeLockHasBlob_ = false;
    if (!(keepCaches && !first && CanKeepCaches() && KeepCachesClosed())) CloseFiles();
    // A recreated index file whose keys were never built goes, also one no ordinary cursor
    // took up and nothing wrote to (a verification): the next open makes it again.
    if (indexFileUnfinished_ || (indexFileRecreated_ && !modified_)) DeleteUnfinishedIndexFile();
    indexFileUnfinished_ = false;
    lockedRecords_.ClearAll();
    bytelessLocks_.ClearAll();
    recordBytesCovered_ = false;
    indexFileRecreated_ = false;
    modified_ = false;
    opened_ = false;
    if (first) std::rethrow_exception(first);
}

}  // namespace vellum

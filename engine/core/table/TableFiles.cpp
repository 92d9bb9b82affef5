// TDataTable: the three files together: create, delete, rename, backup and restore of the
// index file, empty, header checks.

#include <exception>
#include <vector>

#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/PathHelpers.h"
#include "engine/storage/files/FileList.h"
#include "engine/storage/files/MemoryFile.h"
#include "engine/storage/files/PhysicalFile.h"
#include "engine/storage/files/StorageFiles.h"

namespace vellum {

namespace {

// Puts the backup of an index file in its place by rename (the open handler closed and opened
// again); false when that could not be done.
bool PutBackupInPlace(TIndexFile& indexFile, const ShortString& backupName)
{
    if (indexFile.InMemory() || !StorageFileExists(backupName, false)) return false;
    const bool wasOpen = indexFile.IsOpen();
    // Nothing of the file being replaced is written back.
    indexFile.DropCachedPages(false);
    try {
        if (wasOpen) indexFile.Close();
    } catch (...) {
    }
    const ShortString indexName = indexFile.FileName();
    TFileList& list = GetFileList();
    if (StorageFileExists(indexName, false) && list.DeleteFile(indexName, false) < 0) {
        if (wasOpen) indexFile.Open();
        return false;
    }
    const bool moved = list.RenameFile(backupName, false, indexName) >= 0;
    if (wasOpen && moved) indexFile.Open();
    return moved;
}

}  // namespace

void TDataTable::CreateTable(std::uint16_t localeId, std::uint16_t sortId, const TFieldDescriptor* fields,
                             std::uint16_t fieldCount, std::uint32_t blobBlockSize, const ShortString& description,
                             const ShortString& password, bool encrypted, std::uint16_t userMajorVersion,
                             std::uint16_t userMinorVersion, const TIndexDescriptor* indexes,
                             int secondaryIndexCount)
{
    if (openCount_ < 0xFFFF) ++openCount_;
    opened_ = true;
    // The server creates a remote table.
    if (IsRemoteSession()) return;
    try {
        SetFileNames();
        dataFile_->CreateHeader(localeId, sortId, userMajorVersion, userMinorVersion, encrypted, password,
                                description, blobBlockSize, fieldCount, fields);
        indexFile_->CreateFile();
        if (indexes != nullptr) {
            indexFile_->DefinePrimaryIndex(indexes[PrimaryIndexSlot]);
            for (int i = 1; i <= secondaryIndexCount; ++i) indexFile_->AddSecondaryIndex(indexes[i]);
            // Slot 32 takes the text index parameters (its fields and their flags); it keeps
            // the name "Sys Text", key size and compression the new header gave it.
            const TIndexDescriptor& text = indexes[SysTextSlot];
            TIndexDescriptor slot = indexFile_->GetIndexDescriptor(SysTextSlot);
            slot.FieldCount = text.FieldCount;
            slot.FieldNumbers = text.FieldNumbers;
            slot.FieldDescending = text.FieldDescending;
            slot.CaseInsensitive = text.CaseInsensitive;
            slot.Descending = text.Descending;
            indexFile_->SetIndexDescriptor(SysTextSlot, slot);
        }
        if (dataFile_->GetBlobFieldCount() > 0) {
            blobFile_->SetBlockSize(dataFile_->GetBlobBlockSize());
            blobFile_->CreateFile();
        }
    } catch (...) {
        // The files this create opened are its own: they go again, so that a failed create
        // leaves no table that does not open and the next name of a temporary table can be
        // tried cleanly.
        TFileHandler* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
        for (TFileHandler* file : files) {
            if (!file->IsOpen()) continue;
            try {
                file->Close();
                file->DeleteFile();
            } catch (...) {
            }
        }
        CloseFiles();
        if (openCount_ > 0) --openCount_;
        opened_ = openCount_ > 0;
        throw;
    }
    readOnly_ = false;
    readOnlyAttribute_ = false;
    operationRead_ = TReadLockState{};
    statementRead_ = TReadLockState{};
}

bool TDataTable::EndCreatedFilesWithLastClose()
{
    if (!temporary_ || IsRemoteSession()) return false;
    std::vector<TPhysicalFile*> held;
    std::vector<TMemoryFile*> memory;
    for (TFileHandler* file : {static_cast<TFileHandler*>(dataFile_.get()), static_cast<TFileHandler*>(indexFile_.get()),
                               static_cast<TFileHandler*>(blobFile_.get())}) {
        if (!file->IsOpen()) continue;
        if (file->InMemory()) {
            auto* stored = static_cast<TMemoryFile*>(file->FileObject());
            if (stored == nullptr || !stored->Temporary()) return false;
            memory.push_back(stored);
            continue;
        }
        auto* disk = static_cast<TPhysicalFile*>(file->FileObject());
        if (disk == nullptr || !disk->Held() || !disk->Temporary()) return false;
        held.push_back(disk);
    }
    for (TPhysicalFile* disk : held) disk->EndWithLastClose();
    for (TMemoryFile* stored : memory) stored->EndWithLastClose();
    return true;
}

void TDataTable::DeleteTable()
{
    // The server's files: the cursor's request deletes them.
    if (IsRemoteSession()) return;
    SetFileNames();
    // A missing index file is a normal state (the next open makes it anew); a missing data
    // file raises its error. The data file goes aside first, in one step: while the others
    // are deleted it can be put back, so that a file that cannot be deleted leaves the table
    // whole.
    if (!dataFile_->FileExists()) return dataFile_->DeleteFile();
    const ShortString dataName = dataFile_->FileName();
    const ShortString aside = ReplaceFileExt(dataName.View(), ".DAT", ".DA~");
    if (StorageFileExists(aside, inMemory_)) {
        const std::int32_t result = GetFileList().DeleteFile(aside, inMemory_);
        if (result < 0) RaiseTableError(static_cast<EngineCode>(-result), {}, aside.View());
    }
    dataFile_->RenameFile(aside);
    try {
        if (indexFile_->FileExists()) indexFile_->DeleteFile();
        if (blobFile_->FileExists()) blobFile_->DeleteFile();
    } catch (...) {
        try {
            dataFile_->RenameFile(dataName);
        } catch (...) {
        }
        throw;
    }
    dataFile_->DeleteFile();
}

void TDataTable::RenameTable(const ShortString& newName, bool backup, bool takeBack)
{
    if (IsRemoteSession()) return;
    SetFileNames();
    const std::string_view plain[] = {".DAT", ".IDX", ".BLB"};
    const std::string_view backups[] = {".DBK", ".IBK", ".BBK"};
    TFileHandler* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};

    ShortString base = newName;
    if (!HasPath(newName.View()) && !inMemory_) {
        base = directory_ != nullptr ? directory_->GetPath() : ShortString();
        base += newName.View();
    }
    ShortString targets[3];
    for (int i = 0; i < 3; ++i) targets[i] = ReplaceFileExt(base.View(), ".DAT", backup ? backups[i] : plain[i]);

    // All or nothing: a rename that fails moves the files already renamed back before
    // the error passes on, by copy where a rename fails again. Only a backup target is
    // replaced (deleted first).
    std::vector<std::pair<int, ShortString>> done;  // file index, name before the rename
    try {
        for (int i = 0; i < 3; ++i) {
            if (backup && StorageFileExists(targets[i], inMemory_)) {
                const std::int32_t result = GetFileList().DeleteFile(targets[i], inMemory_);
                if (result < 0) RaiseTableError(static_cast<EngineCode>(-result), {}, targets[i].View());
            }
            if (!files[i]->FileExists()) continue;
            const ShortString before = files[i]->FileName();
            const std::int32_t result = takeBack ? GetFileList().MoveFileBack(before, inMemory_, targets[i])
                                                 : GetFileList().RenameFile(before, inMemory_, targets[i]);
            if (result < 0) RaiseTableError(static_cast<EngineCode>(-result), {}, before.View());
            files[i]->SetFileName(targets[i]);
            done.emplace_back(i, before);
        }
    } catch (...) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            try {
                // The first error is the one the caller sees.
                GetFileList().MoveFileBack(files[it->first]->FileName(), inMemory_, it->second);
            } catch (...) {
            }
        }
        SetFileNames();
        throw;
    }
    SetFileNames();
}

void TDataTable::BackupIndexFile()
{
    FlushBuffers(false, false, false, false, false);
    const TDataSession* session = GetSession();
    indexFile_->CopyToFile(FileNameWithExt(".IBK"), false, session != nullptr ? session->GetProgressPercentStep() : 100,
                           {});
}

void TDataTable::RestoreIndexFile(bool keepCurrent, bool deleteBackup)
{
    const ShortString backupName = FileNameWithExt(".IBK");
    if (!keepCurrent) {
        const TDataSession* session = GetSession();
        try {
            indexFile_->CopyFromFile(backupName, false, session != nullptr ? session->GetProgressPercentStep() : 100,
                                     {});
        } catch (...) {
            // Where the copy cannot write, the backup itself takes the index file's place.
            if (!PutBackupInPlace(*indexFile_, backupName)) throw;
        }
        // The copied file replaces what this process had cached of the old one.
        if (indexFile_->IsOpen()) {
            indexFile_->DropCachedPages(false);
            indexFile_->ReadHeader();
        }
    }
    if (deleteBackup && StorageFileExists(backupName, inMemory_)) {
        const std::int32_t result = GetFileList().DeleteFile(backupName, inMemory_);
        if (result < 0) RaiseTableError(static_cast<EngineCode>(-result), GetDatabaseName().View(), backupName.View());
    }
}

// The file objects' own Empty leaves their caches; cached records, pages or blocks of the
// old contents would otherwise be written back over the emptied files.
void TDataTable::EmptyFiles()
{
    dataFile_->DropCachedRecords();
    dataFile_->Empty();
    indexFile_->DropCachedPages(false);
    indexFile_->Empty();
    if (blobFile_->IsOpen()) {
        blobFile_->DropCachedBlocks();
        blobFile_->Empty();
    }
}

void TDataTable::EmptyTable(const std::function<void()>& beforeWrite)
{
    if (inMemory_ || temporary_ || IsRemoteSession()) {
        EmptyFiles();
        if (beforeWrite) beforeWrite();
        // What it wrote reaches the files before the caches are dropped. The emptied headers
        // of a table only this cursor opens wait for the next flush: nobody reads them before.
        FlushFiles(true, false, false, false, false, HeadersCanWait());
    } else {
        EmptyBeside(beforeWrite);
    }
    DropCaches(true, false);
}

// The old files stay whole, under a temporary name, until the emptied ones are written: the
// headers are copied beside, the old files put aside, the copies renamed into place and
// emptied there. A failure at any step puts the old files back.
void TDataTable::EmptyBeside(const std::function<void()>& beforeWrite)
{
    FlushBuffers(true, false, false, false, false);
    TFileHandler* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
    const std::string_view extensions[] = {".DAT", ".IDX", ".BLB"};
    const std::int64_t headers[] = {static_cast<std::int64_t>(dataFile_->RecordsStart()), IndexHeaderSize,
                                    static_cast<std::int64_t>(BlobHeaderSize)};
    const bool withBlob = blobFile_->IsOpen();
    const ShortString folder = directory_ != nullptr ? directory_->GetPath() : ShortString();
    auto inFolder = [&](const ShortString& name, int i) {
        ShortString path = folder;
        path += name.View();
        return ReplaceFileExt(path.View(), ".DAT", extensions[i]);
    };
    auto removeFiles = [&](const ShortString& name) {
        for (int i = 0; i < 3; ++i) {
            try {
                const ShortString file = inFolder(name, i);
                if (StorageFileExists(file, false)) GetFileList().DeleteFile(file, false);
            } catch (...) {
            }
        }
    };
    auto reopen = [&] {
        dataFile_->Open();
        indexFile_->Open();
        if (withBlob) {
            blobFile_->SetBlockSize(dataFile_->GetBlobBlockSize());
            blobFile_->Open();
        }
    };

    // 1. The headers beside, under a free name.
    const ShortString fresh = MakeTempTableName(*directory_, false);
    try {
        for (int i = 0; i < 3; ++i) {
            if (!files[i]->IsOpen()) continue;
            const std::int32_t result = GetFileList().CopyToFile(files[i]->FileObject(), files[i]->OpenId(), 100, {},
                                                                 false, inFolder(fresh, i), false, headers[i]);
            if (result < 0) RaiseTableError(static_cast<EngineCode>(-result), {}, inFolder(fresh, i).View());
        }
    } catch (...) {
        removeFiles(fresh);
        throw;
    }
    // 2. The old files aside (all or nothing), the copies into place.
    dataFile_->DropCachedRecords();
    indexFile_->DropCachedPages(false);
    if (withBlob) blobFile_->DropCachedBlocks();
    CloseFiles();
    const ShortString old = MakeTempTableName(*directory_, false);
    bool aside = false;
    try {
        RenameTable(inFolder(old, 0), false);
        aside = true;
        directory_->RenameTable(fresh.View(), inFolder(ShortString(tableName_.View()), 0).View(), false, false);
        // 3. Emptied and written where they belong.
        reopen();
        EmptyFiles();
        if (beforeWrite) beforeWrite();
        FlushBuffers(true, false, false, false, false);
    } catch (...) {
        CloseFiles();
        dataFile_->DropCachedRecords();
        indexFile_->DropCachedPages(false);
        blobFile_->DropCachedBlocks();
        try {
            if (aside) {
                removeFiles(ShortString(tableName_.View()));
                directory_->RenameTable(old.View(), inFolder(ShortString(tableName_.View()), 0).View(), false, false,
                                        true);
            }
            removeFiles(fresh);
            reopen();
        } catch (...) {
            // The first error is the one the caller hears of.
        }
        throw;
    }
    removeFiles(old);
}

void TDataTable::EmptyIndexFile()
{
    indexFile_->DropCachedPages(false);
    indexFile_->Empty();
    indexFile_->DropCachedPages(false);
}

void TDataTable::CheckHeaders()
{
    dataFile_->CheckHeader();
    if (!indexFileRecreated_) indexFile_->CheckHeader();
    if (HasBlobFields()) blobFile_->CheckHeader();
}

void TDataTable::SetHeadersChecked()
{
    headersChecked_ = true;
    checkedCounts_[0] = dataFile_->GetChangeCount();
    checkedCounts_[1] = indexFile_->GetChangeCount();
    checkedCounts_[2] = blobFile_->GetChangeCount();
}

bool TDataTable::HeadersCheckedBefore() const
{
    return headersChecked_ && checkedCounts_[0] == dataFile_->GetChangeCount() &&
           checkedCounts_[1] == indexFile_->GetChangeCount() && checkedCounts_[2] == blobFile_->GetChangeCount();
}

}  // namespace vellum

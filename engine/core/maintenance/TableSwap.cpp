// The target database and second cursor of a rewrite, and the swap that puts the new table
// in place of the old one without a moment in which the folder lacks a complete table.

#include "engine/core/maintenance/TableSwap.h"

#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/files/FileList.h"
#include "engine/storage/files/StorageFiles.h"

namespace vellum {

namespace {

// A free temporary name of the directory without its extension.
ShortString FreeTempName(TDataDirectory& directory, bool inMemory)
{
    return TDataDirectory::NormalizeTableName(MakeTempTableName(directory, inMemory).View());
}

ShortString InFolder(const TDataDirectory& directory, const ShortString& name)
{
    ShortString path = directory.GetPath();
    path += name.View();
    return path;
}

// Deletes what exists of the table's three files, each on its own, so that a half-made or
// half-deleted table goes too; a table object the directory holds goes with them. Answers 0
// or the first negated code.
int RemoveTableFiles(TDataDirectory& directory, const ShortString& name, bool inMemory) noexcept
{
    int first = 0;
    try {
        if (directory.FindTable(TDataDirectory::NormalizeTableName(name.View()).View(), inMemory) != nullptr)
            first = directory.DeleteTable(name.View(), inMemory);
    } catch (const EVellumEngineError& e) {
        first = -static_cast<int>(e.ErrorCode);
    } catch (...) {
        first = -static_cast<int>(VELLUM_OSEACCES);
    }
    // A file whose delete failed is tried once more.
    for (int pass = 0; pass < 2; ++pass) {
        for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
            try {
                ShortString file = InFolder(directory, name);
                file += extension;
                if (!StorageFileExists(file, inMemory)) continue;
                const std::int32_t answer = GetFileList().DeleteFile(file, inMemory);
                if (answer < 0 && first == 0) first = answer;
            } catch (...) {
                if (first == 0) first = -static_cast<int>(VELLUM_OSEACCES);
            }
        }
    }
    // Files that are gone now were the table: only what is left counts as a failure.
    bool left = false;
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
        ShortString file = InFolder(directory, name);
        file += extension;
        try {
            left = left || StorageFileExists(file, inMemory);
        } catch (...) {
            left = true;
        }
    }
    return left ? (first != 0 ? first : -static_cast<int>(VELLUM_OSEACCES)) : 0;
}

}  // namespace

TRewriteTarget::TRewriteTarget(TDataCursor& source) : session_(source.GetSession()), inMemory_(source.IsInMemory())
{
    if (inMemory_) {
        ShortString path;
        session_->GetMemoryDatabasePath(path);
        directory_ = session_->OpenDataDirectory("Memory", path.View());
    } else {
        directory_ = session_->OpenDataDirectory("", session_->GetPrivateDir().View());
    }
    try {
        cursor_ = std::make_unique<TDataCursor>(directory_);
        cursor_->SetTableName(MakeTempTableName(*directory_, inMemory_).View());
        cursor_->SetExclusive(true);
        cursor_->SetInMemory(inMemory_);
    } catch (...) {
        cursor_.reset();
        session_->CloseDataDirectory(directory_);
        throw;
    }
}

TRewriteTarget::~TRewriteTarget()
{
    try {
        cursor_->Close(false);
    } catch (...) {
    }
    if (home_ != nullptr)
        RemoveTableFiles(*home_, homeTemp_, inMemory_);
    else if (created_)
        RemoveTableFiles(*directory_, cursor_->GetTableName(), inMemory_);
    cursor_.reset();
    session_->CloseDataDirectory(directory_);
}

void TRewriteTarget::Raise(TDataCursor& cursor, int answer) const
{
    RaiseTableError(static_cast<EngineCode>(-answer), cursor.GetDatabaseName().View(), cursor.GetTableName().View());
}

void TRewriteTarget::Discard()
{
    cursor_->Close(false);
    if (!created_) return;
    const int answer = RemoveTableFiles(*directory_, cursor_->GetTableName(), inMemory_);
    created_ = false;
    if (answer < 0) Raise(*cursor_, answer);
}

void TRewriteTarget::SwapInto(TDataCursor& source, bool noBackup)
{
    // Every new name carries the folder: an in-memory table's names hold it as well.
    TDataDirectory& home = *source.GetDirectory();
    const ShortString name = source.GetTableName();

    // 1. Into the table's folder under a free name: the step that meets a full disk, another
    //    file system or a share violation. A failure leaves the new table where it was.
    const ShortString newTemp = FreeTempName(home, inMemory_);
    int answer = directory_->RenameTable(cursor_->GetTableName().View(), InFolder(home, newTemp).View(), false,
                                         inMemory_);
    if (answer < 0) Raise(source, answer);
    created_ = false;
    home_ = &home;
    homeTemp_ = newTemp;

    // 2. The old table aside (a rename of its files, all or nothing).
    const ShortString oldTemp = FreeTempName(home, inMemory_);
    answer = home.RenameTable(name.View(), InFolder(home, oldTemp).View(), false, inMemory_);
    if (answer < 0) Raise(source, answer);

    // 3. The new table into place; on failure the old one comes back.
    try {
        answer = home.RenameTable(newTemp.View(), InFolder(home, name).View(), false, inMemory_);
        if (answer < 0) Raise(source, answer);
    } catch (...) {
        // Moved back by copy where renames fail; should even that fail, both tables stay
        // under their temporary names.
        try {
            if (home.RenameTable(oldTemp.View(), InFolder(home, name).View(), false, inMemory_, true) < 0)
                home_ = nullptr;
        } catch (...) {
            home_ = nullptr;
        }
        throw;
    }
    home_ = nullptr;

    // 4. The old table goes, or becomes the backup files. When the backup cannot be made
    //    the old table goes as well (the caller hears of the failure): no temporary table
    //    stays in the folder.
    if (noBackup || inMemory_) {
        answer = RemoveTableFiles(home, oldTemp, inMemory_);
        if (answer < 0) Raise(source, answer);
        return;
    }
    try {
        answer = home.RenameTable(oldTemp.View(), InFolder(home, name).View(), true, inMemory_);
        if (answer < 0) Raise(source, answer);
    } catch (...) {
        RemoveTableFiles(home, oldTemp, inMemory_);
        throw;
    }
}

TPercentProgress::TPercentProgress(TDataCursor& cursor, TCallbackEntry<TPercentCallback> entry, bool enabled)
    : cursor_(cursor), entry_(entry), enabled_(enabled && entry.IsSet()), step_(cursor.GetProgressPercentStep())
{
    if (step_ <= 0) step_ = 100;
}

void TPercentProgress::Step(std::int64_t done, std::int64_t total)
{
    if (!enabled_ || total <= 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    if (percent < last_ + step_) return;
    last_ = percent;
    entry_.Procedure(entry_.Owner, &cursor_, percent);
}

void TPercentProgress::Finish()
{
    if (!enabled_ || last_ == 100) return;
    last_ = 100;
    entry_.Procedure(entry_.Owner, &cursor_, 100);
}

}  // namespace vellum

// CreateTable: a checked definition becomes the three files of a new table, with its
// full-text parameters written into the new index file (a private result's defaults are not).

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/StringHelpers.h"
#include "engine/storage/values/WordSplitter.h"

namespace vellum {

namespace {

// Each file of a private result table stays in memory up to this size; past it the file is
// made in the private folder and written there.
constexpr std::int64_t ResultFileHoldBytes = 4 << 20;

}  // namespace

void TDataCursor::CreateTable(std::uint16_t localeId, std::uint16_t sortOrderId, std::uint16_t userMajorVersion,
                              std::uint16_t userMinorVersion, bool encrypted, const ShortString& password,
                              const ShortString& description, std::uint16_t blobBlockSize, int fieldCount,
                              TFieldDescriptor* fields, int secondaryIndexCount, TIndexDescriptor* indexes,
                              bool allowInternalPrimaryIndex, const TLanguageStringList* stopWords,
                              const TCharSet& spaceChars, const TCharSet& includeChars, bool overwrite)
{
    RequireExclusive();
    RequireWritable();
    // The cursor's own hold on its table would keep the directory from replacing it.
    if (open_) Close(false);
    ValidateTableDefinition(localeId, sortOrderId, false, allowInternalPrimaryIndex, indexes, secondaryIndexCount,
                            fields, fieldCount, blobBlockSize, password, encrypted);
    if (!overwrite && directory_->TableExists(tableName_.View(), inMemory_)) RaiseTableCode(VELLUM_TABLEEXISTS);

    // The password is stored as it was checked: without its surrounding blanks.
    const ShortString storedPassword(encrypted ? TrimBlanks(password.View()) : std::string_view());
    const int answer = directory_->CreateTable(
        tableName_.View(), inMemory_, temporary_, localeId, sortOrderId, fields, static_cast<std::uint16_t>(fieldCount),
        blobBlockSize, description, storedPassword, encrypted, userMajorVersion, userMinorVersion, indexes,
        secondaryIndexCount, resultTable_ && temporary_ && !inMemory_ ? ResultFileHoldBytes : 0);
    if (answer < 0) RaiseTableCode(static_cast<EngineCode>(-answer));

    // Open for the rest of the operation: closing writes the full-text parameters.
    TDataTable* created = directory_->FindTable(tableName_.View(), inMemory_);
    if (created == nullptr) RaiseTableCode(VELLUM_OSENOENT);
    table_ = created;
    open_ = true;
    try {
        if (remote_) {
            // The server makes the files and writes the full-text parameters.
            TCursorRemote::CreateTable(*this,
                                       {localeId, sortOrderId, userMajorVersion, userMinorVersion, encrypted,
                                        storedPassword.View(), description.View(), blobBlockSize, fieldCount, fields,
                                        secondaryIndexCount, indexes, stopWords, &spaceChars, &includeChars},
                                       allowInternalPrimaryIndex, overwrite);
            Close(false);
            return;
        }
        localeId_ = table_->GetLocaleId();
        sortOrderId_ = table_->GetSortOrderId();
        // A table without the stream reads as having the default parameters; a private result,
        // whose files go with it, stores none for them.
        const bool defaults = stopWords == nullptr && spaceChars.Empty() && includeChars.Empty();
        if (!(defaults && resultTable_ && temporary_)) {
            TLanguageStringList defaultWords;
            TCharSet defaultSpace;
            TCharSet defaultInclude;
            GetDefaultTextIndexParams(defaultWords, defaultSpace, defaultInclude);
            SetTextIndexParams(stopWords != nullptr ? stopWords : &defaultWords,
                               spaceChars.Empty() ? defaultSpace : spaceChars,
                               includeChars.Empty() ? defaultInclude : includeChars);
        }
    } catch (...) {
        DropFailedCreate();
        throw;
    }
    // A private result held in memory is opened on the table just made (its files go with
    // this open): no close writes its headers for an open to read them back. As a
    // directory's open, it joins the directory's transaction.
    const bool keepOpen = resultTable_ && temporary_ && table_->EndCreatedFilesWithLastClose();
    try {
        if (!keepOpen) {
            Close(false);
            return;
        }
        // What a close would have written, then what the directory's open would have done.
        if (textParamsChanged_) WriteTextIndexParams();
        if (directory_->InTransaction()) {
            try {
                table_->StartTransaction();
            } catch (...) {
                try {
                    table_->RollbackTransaction();
                } catch (...) {
                }
                throw;
            }
        }
        fields_.clear();
        OpenLocal(false);
    } catch (...) {
        DropFailedCreate();
        throw;
    }
}

void TDataCursor::DropFailedCreate() noexcept
{
    // The first failure is the one the caller hears of.
    try {
        Close(false);
    } catch (...) {
    }
    // A local table whose parameters were not written goes again: a failed create leaves nothing.
    if (remote_) return;
    try {
        directory_->DeleteTable(tableName_.View(), inMemory_);
    } catch (...) {
    }
}

}  // namespace vellum

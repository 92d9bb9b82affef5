// OptimizeTable: the visible records copied in the order of one index into fresh files
// with the same definitions, which then take the old table's place.

#include <memory>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/maintenance/CopyAppend.h"
#include "engine/core/maintenance/RecordCopy.h"
#include "engine/core/maintenance/SourceRecordReader.h"
#include "engine/core/maintenance/TableSwap.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

void TDataCursor::OptimizeTable(const ShortString& indexName, bool noBackup, bool hasProgressHandler)
{
    RequireClosed();
    RequireExclusive();
    RequireWritable();
    if (IsRemote()) return RemoteOptimizeTable(indexName, noBackup, hasProgressHandler);
    // Closing clears the callbacks: the progress entry is kept for the whole run.
    TPercentProgress progress(*this, callbacks_.OptimizeProgress, hasProgressHandler);
    try {
        Open();
        SetIndexName(indexName);
        TRewriteTarget target(*this);
        TDataCursor& copy = target.Cursor();

        // The same definitions, taken from the open table.
        const int fieldCount = table_->GetFieldCount();
        std::vector<TFieldDescriptor> fields;
        for (int p = 1; p <= fieldCount; ++p) fields.push_back(*table_->GetFieldDescriptor(static_cast<std::uint16_t>(p)));
        const int secondaryCount = GetSecondaryIndexCount();
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        for (int slot = PrimaryIndexSlot; slot <= secondaryCount; ++slot) indexes[slot] = table_->GetIndexDescriptor(slot);
        indexes[SysTextSlot] = table_->GetIndexDescriptor(SysTextSlot);
        LoadTextIndexParams();
        const TLanguageStringList stopWords = GetTextIndexStopWords();
        const TCharSet spaceChars = GetTextIndexSpaceChars();
        const TCharSet includeChars = GetTextIndexIncludeChars();

        target.TableCreated();
        copy.CreateTable(localeId_, sortOrderId_, GetUserMajorVersion(), GetUserMinorVersion(), IsTableEncrypted(),
                         GetTablePassword(), GetTableDescription(), static_cast<std::uint16_t>(GetBlobBlockSize()),
                         fieldCount, fields.data(), secondaryCount, indexes.data(), true, &stopWords, spaceChars,
                         includeChars, true);
        copy.Open();
        // A failure drops the whole copy: its appends keep no take-back.
        copy.TakeChangesBackAsOne(true);
        // The parameters as they are, empty sets included.
        copy.SetTextIndexParams(&stopWords, spaceChars, includeChars);
        // Appended records keep the identifier they are given, with or without an
        // auto-increment field.
        copy.suppressAutoInc_ = true;
        copy.SelectIndex(RecordNumberOrder);
        // The copy's indexes are written bottom-up once every record is in.
        {
            std::vector<std::uint8_t> slots = copy.RecordKeySlots();
            slots.push_back(SysDeletedSlot);
            slots.push_back(SysTextSlot);
            copy.DeferIndexKeys(slots, true);
        }

        // Without BLOB values the records go out in runs past the copy's record cache.
        std::unique_ptr<TCopyAppender> appender;
        if (TCopyAppender::Serves(copy)) appender = std::make_unique<TCopyAppender>(copy);
        const TSameFieldsCopy fieldsCopy(*this, copy);
        std::vector<std::uint8_t> from(recordBufferSize_, 0);
        std::vector<std::uint8_t> to(copy.GetRecordBufferSize(), 0);
        const std::int32_t total = GetRecordCount();
        std::int64_t done = 0;
        WidenRecordPass(true);
        // Where the index's order goes through the file in order, the stored records are
        // read there in runs past the cache (the table is open exclusively, unchanged);
        // elsewhere, and for computed fields, the cursor reads them.
        const bool readRuns = table_->IsExclusive() && !HasComputedFields();
        TSourceRecordReader reader(table_->GetDataFile(), static_cast<std::uint32_t>(GetPhysicalRecordCount()));
        SetToBegin();
        for (;;) {
            const std::uint8_t* source = from.data();
            if (readRuns) {
                TReadScope read(*this);
                if (atBof_)
                    PositionOnFirst();
                else
                    Skip(1);
                if (atEof_) break;
                const std::int32_t n = GetPhysicalRecordNumber();
                if (n <= 0 || n > GetPhysicalRecordCount()) RaiseTableCode(VELLUM_INDEXCORRUPT);
                source = reader.RecordInOrder(static_cast<std::uint32_t>(n));
                if (source == nullptr) {
                    DeliverCurrent(from.data(), TReadDirection::Forward);
                    source = from.data();
                }
            } else {
                const EngineCode code = GetNextRecord(from.data());
                if (code == VELLUM_EOF) break;
                if (code != 0) RaiseTableCode(code);
            }
            // A blank record: a NULL stays NULL, no default fills it.
            copy.ClearRecordBuffer(to.data());
            TCopiedBlobs blobs(copy);
            fieldsCopy.Copy(source, GetPhysicalRecordNumber(), to.data(), blobs);
            copy.SetRecordIdentifier(to.data(), GetRecordIdentifier(source));
            if (appender) {
                copy.CheckFieldConstraints(to.data());
                appender->Append(to.data());
            } else {
                copy.AppendRecord(to.data(), false);
            }
            blobs.Keep();
            progress.Step(++done, total);
        }
        EndRecordPass();
        if (appender) appender->Finish();
        copy.BuildDeferredIndexes();
        const std::int32_t last = GetLastAutoIncValue();
        if (copy.GetLastAutoIncValue() < last) {
            TDataCursor& c = copy;
            c.UnderWriteLock([&] { c.SetLastAutoIncValue(last); });
        }
        copy.suppressAutoInc_ = false;
        copy.Close(false);
        Close(false);
        target.SwapInto(*this, noBackup);
    } catch (...) {
        try {
            Close(false);
        } catch (...) {
        }
        throw;
    }
    progress.Finish();
}

}  // namespace vellum

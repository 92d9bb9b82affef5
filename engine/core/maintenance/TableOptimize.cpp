// OptimizeTable: the visible records copied in the order of one index into fresh files
// with the same definitions, which then take the old table's place.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/maintenance/CopyAppend.h"
#include "engine/core/maintenance/RecordCopy.h"
#include "engine/core/maintenance/SourceRecordReader.h"
#include "engine/core/maintenance/TableSwap.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/DataFile.h"

namespace vellum {

namespace {

// Bytes one stretch of the index's order takes (at least one record): the images of its
// records, their numbers here and their numbers with their places in the reader's sort.
constexpr std::size_t OptimizeStretchBytes = std::size_t{32} << 20;
constexpr std::size_t StretchBytesPerRecord = sizeof(std::uint32_t) + sizeof(std::uint64_t);

}  // namespace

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
        std::vector<std::uint8_t> to(copy.GetRecordBufferSize(), 0);
        const std::int32_t total = GetRecordCount();
        std::int64_t done = 0;
        // Record n of the source, its image at source, as the copy's next record.
        auto copyRecord = [&](const std::uint8_t* source, std::int32_t n) {
            // A blank record: a NULL stays NULL, no default fills it.
            copy.ClearRecordBuffer(to.data());
            TCopiedBlobs blobs(copy);
            fieldsCopy.Copy(source, n, to.data(), blobs);
            copy.SetRecordIdentifier(to.data(), GetRecordIdentifier(source));
            if (appender) {
                copy.CheckFieldConstraints(to.data());
                appender->Append(to.data());
            } else {
                copy.AppendRecord(to.data(), false);
            }
            blobs.Keep();
            progress.Step(++done, total);
        };
        WidenRecordPass(true);
        SetToBegin();
        if (table_->IsExclusive() && !HasComputedFields()) {
            // The table is open exclusively, unchanged: its records are read from the file,
            // past the cache. The index is walked a bounded stretch of records at a time;
            // each stretch is read in file order, then copied in the index's order.
            TDataFile& file = table_->GetDataFile();
            const std::size_t recordSize = file.GetRecordSize();
            const std::size_t stretch = std::max<std::size_t>(
                1, std::min<std::size_t>(OptimizeStretchBytes / (recordSize + StretchBytesPerRecord),
                                         static_cast<std::size_t>(std::max(total, 1))));
            TSourceRecordReader reader(file, static_cast<std::uint32_t>(GetPhysicalRecordCount()));
            std::vector<std::uint32_t> numbers;
            numbers.reserve(stretch);
            std::vector<std::uint8_t> images;
            for (bool more = true; more;) {
                numbers.clear();
                {
                    TReadScope read(*this);
                    while (numbers.size() < stretch) {
                        if (atBof_)
                            PositionOnFirst();
                        else
                            Skip(1);
                        if (atEof_) {
                            more = false;
                            break;
                        }
                        const std::int32_t n = GetPhysicalRecordNumber();
                        if (n <= 0 || n > GetPhysicalRecordCount()) RaiseTableCode(VELLUM_INDEXCORRUPT);
                        numbers.push_back(static_cast<std::uint32_t>(n));
                    }
                }
                if (std::is_sorted(numbers.begin(), numbers.end())) {
                    // In file order already: each record straight from the run that holds it.
                    for (const std::uint32_t n : numbers) copyRecord(reader.Record(n), static_cast<std::int32_t>(n));
                    continue;
                }
                images.resize(numbers.size() * recordSize);
                reader.Gather(numbers.data(), numbers.size(), images.data());
                for (std::size_t i = 0; i < numbers.size(); ++i)
                    copyRecord(images.data() + i * recordSize, static_cast<std::int32_t>(numbers[i]));
            }
        } else {
            std::vector<std::uint8_t> from(recordBufferSize_, 0);
            for (;;) {
                const EngineCode code = GetNextRecord(from.data());
                if (code == VELLUM_EOF) break;
                if (code != 0) RaiseTableCode(code);
                copyRecord(from.data(), GetPhysicalRecordNumber());
            }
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

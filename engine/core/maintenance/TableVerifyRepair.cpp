// VerifyRepairTable: the preconditions, the maintenance open and close, and the run's
// phases in their order (headers, text-index parameters, record pass, index structure,
// rebuild, auto-increment), with the start and end lines and the progress of each phase.

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include "engine/core/maintenance/TableRepairRun.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/RepairMessages.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/WordSplitter.h"
#include "platform/db/values/DisplayText.h"
#include "platform/db/values/StoredDateTime.h"
#include "platform/win/Clock.h"

namespace vellum {

namespace {

// The local date and time: the short date, a blank, the long time.
std::string NowText()
{
    // The clock is read once, so the date and the time in the text belong to the same moment even
    // around midnight.
    const platform::win::SYSTEMTIME now = platform::win::GetLocalTime();
    std::int32_t date = 0;
    std::int32_t time = 0;
    platform::db::TryEncodeDate(now.wYear, now.wMonth, now.wDay, date);
    platform::db::TryEncodeTime(now.wHour, now.wMinute, now.wSecond, 0, time);
    return platform::db::DateToStr(date) + " " + platform::db::TimeToStr(time);
}

}  // namespace

// ---- progress -------------------------------------------------------------------------

TRepairProgress::TRepairProgress(TDataCursor& cursor, std::string_view step)
    : cursor_(cursor), step_(step), stepPercent_(std::max<int>(cursor.GetProgressPercentStep(), 1))
{
}

// The percent is remembered even when no handler is set. Clearing total_ makes the next ReportStep
// work out a new threshold from the new last_.
void TRepairProgress::Send(int percent)
{
    last_ = percent;
    total_ = 0;
    const auto& entry = cursor_.Callbacks().SteppedProgress;
    if (entry.IsSet()) entry.Procedure(entry.Owner, &cursor_, step_, percent);
}

// Called in tight loops, so the threshold is kept in below_ and most calls end after one
// comparison. With step 5, last_ 0 and total 2000, below_ is 100: done 99 returns at once, done
// 100 sends 5, and the next threshold becomes 200. A zero or negative total reports nothing, which
// also keeps the division valid.
void TRepairProgress::ReportStep(std::int64_t done, std::int64_t total)
{
    if (total <= 0) return;
    if (total != total_) {
        // done * 100 / total stays under the next step while done is under this.
        const std::int64_t next = std::int64_t{last_} + stepPercent_;
        // Once the next step would pass 100, no count reaches the threshold any more, and the
        // closing 100 is left to Finish. With step 30 and last_ 90, next is 120.
        below_ = next > 100 ? std::numeric_limits<std::int64_t>::max() : next * total / 100;
        total_ = total;
    }
    if (done < below_) return;
    const int percent = static_cast<int>(std::clamp<std::int64_t>(done * 100 / total, 0, 100));
    // The threshold is rounded down, so the percent is tested again. With total 30 and step 5,
    // below_ is 1, but done 1 is only 3 percent and is held back; done 2 gives 6 and is sent.
    if (percent >= last_ + stepPercent_) Send(percent);
}

void TRepairProgress::Finish()
{
    if (last_ != 100) Send(100);
}

// ---- the run --------------------------------------------------------------------------

TTableRepairRun::TTableRepairRun(TDataCursor& cursor, bool verifyOnly, bool reassignBlobOwners,
                                 bool forceIndexRebuild)
    : cursor_(cursor), table_(*cursor.GetTable()), verifyOnly_(verifyOnly), reassignBlobOwners_(reassignBlobOwners),
      forceIndexRebuild_(forceIndexRebuild)
{
}

std::string_view TTableRepairRun::Mode(std::string_view verification, std::string_view repair) const
{
    return verifyOnly_ ? verification : repair;
}

void TTableRepairRun::Log(std::string_view finding, std::string_view repairSuffix)
{
    LogRepairFinding(cursor_, verifyOnly_, finding, repairSuffix);
}

// Passes true for the verify-only flag in both modes and gives no repair suffix, since these lines
// report the run itself and not something repaired.
void TTableRepairRun::LogLine(const std::string& line) { LogRepairFinding(cursor_, true, line); }

// Gate for the record pass: every field must lie inside the record before any record is read by
// its descriptors. Field numbers start at 1.
bool TTableRepairRun::LayoutSound() const
{
    const std::uint32_t size = table_.GetRecordSize();
    if (size < RecordFieldsOffset) return false;
    for (std::uint16_t i = 1; i <= table_.GetFieldCount(); ++i) {
        const TFieldDescriptor* d = table_.GetFieldDescriptor(i);
        if (d == nullptr) return false;
        // The identifier of the record prefix serves the auto-increment field wherever it says it is.
        if (!d->HasRecordPlace()) continue;
        // The sum is made in 32 bits, and one byte more than the field's size must fit: offset 20
        // with size 4 needs a record of at least 25 bytes.
        if (static_cast<std::uint32_t>(d->Offset) + d->PhysicalSize + 1u > size) return false;
        if (d->FieldType == BlobFieldType && d->PhysicalSize < 8) return false;
    }
    return true;
}

// Must run before the index decision in Run. Verification only notes the finding; repair puts the
// default parameters in place. Exceptions other than engine errors leave the run.
void TTableRepairRun::CheckTextIndexParams()
{
    try {
        cursor_.LoadTextIndexParams();
    } catch (const EVellumEngineError&) {
        Log("Invalid or corrupt text indexing parameters in index", RepairFixed);
        textParamsUnknown_ = true;
        if (verifyOnly_) return;
        TLanguageStringList stopWords;
        stopWords.SetLanguage(table_.GetLocaleId(), table_.GetSortOrderId());
        TCharSet spaceChars;
        TCharSet includeChars;
        GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
        cursor_.SetTextIndexParams(&stopWords, spaceChars, includeChars);
        // Keys built under other parameters cannot be relied on, so this sends Run into
        // RebuildIndexes.
        indexOk_ = false;
    }
}

// The counter may equal the highest ID but not lie below it: with 40 stored and 57 found, repair
// stores 57. result_ turns false in both modes, even when the counter is corrected.
void TTableRepairRun::CheckBlobIdCounter()
{
    TDataFile& data = table_.GetDataFile();
    if (blobFields_.empty() || data.GetLastBlobId() >= highestBlobId_) return;
    Log("Invalid next available BLOB ID in table header", RepairFixed);
    result_ = false;
    if (!verifyOnly_) data.SetLastBlobId(highestBlobId_);
}

void TTableRepairRun::CheckAutoIncrement()
{
    const bool low = autoIncLow_ || (verifyOnly_ ? nextIdentifier_ < highestIdentifier_
                                                 : table_.GetLastAutoIncValue() < highestIdentifier_);
    if (!low) return;
    Log("Invalid next available record ID (auto-increment)", RepairFixed);
    result_ = false;
    // autoIncLow_ alone can bring the code here, so the stored value is compared again and never
    // lowered. With highest 120, a stored 150 stays and a stored 100 becomes 120.
    if (!verifyOnly_ && table_.GetLastAutoIncValue() < highestIdentifier_)
        cursor_.SetLastAutoIncValue(highestIdentifier_);
}

bool TTableRepairRun::Run()
{
    const std::string table(cursor_.GetTableName().View());
    LogLine(std::string(Mode("Verification", "Repair")) + " of table " + table + " started at " + NowText());

    TRepairProgress headers(cursor_, Mode("Verifying headers", "Repairing headers"));
    headers.Send(0);
    const TDataTable::TRepairHeaderResults checked = table_.RepairHeaders(cursor_, verifyOnly_);
    // The cursor keeps its own copy of the record size, which must match the header as it stands
    // after the header step, before records are read.
    cursor_.SyncRecordBufferSize();
    result_ = checked.Data && checked.Index && checked.Blob;
    indexOk_ = checked.Index;
    if (table_.GetDataFile().LanguageReset()) {
        // Every key is built anew in the order of language 0.
        cursor_.SyncLanguage();
        indexOk_ = false;
    }
    if (!checked.Stopped) CheckTextIndexParams();
    headers.Send(100);

    const bool passes = !checked.Stopped && LayoutSound();
    // The passes read the records in long runs through a larger cache (the table is exclusive).
    if (passes) cursor_.WidenRecordPass(false);
    if (passes) {
        try {
            RecordPass();
        } catch (...) {
            // The keys the pass gathered for the rebuild go with it.
            cursor_.EndKeyDeferral();
            throw;
        }
        // A count that differs from the active records met in the pass makes the indexes suspect,
        // even if their structure is sound.
        if (table_.GetRecordCount() != activeCount_) indexOk_ = false;
        CheckIndexStructure();
        // Repair rebuilds when forced or when any earlier step cleared indexOk_. Verification
        // never rebuilds, so a forced flag on sound indexes leaves the result alone.
        if (forceIndexRebuild_ || !indexOk_) {
            if (verifyOnly_) {
                if (!forceIndexRebuild_) LogLine("Indexes do not match record data and are invalid");
            } else {
                RebuildIndexes();
            }
            if (!indexOk_) result_ = false;
        } else if (passGathers_) {
            EndPassGathering();
        }
        CheckAutoIncrement();
        CheckBlobIdCounter();
    } else {
        // The header check has reported the layout; no record is read in a layout in doubt.
        result_ = false;
    }

    LogLine(std::string(Mode("Verification", "Repair")) + " of table " + table + " completed at " + NowText());
    if (passes) cursor_.EndRecordPass();
    return result_;
}

// ---- the cursor's operation -----------------------------------------------------------

bool TDataCursor::VerifyRepairTable(bool verifyOnly, bool reassignBlobOwners, bool hasProgressHandler,
                                    bool hasLogHandler, bool forceIndexRebuild)
{
    RequireClosed();
    RequireExclusive();
    // Verification changes nothing in the table, so a read-only one is accepted. These checks come
    // before maintenance_ is set, so a refusal leaves the cursor's state untouched.
    if (!verifyOnly) RequireWritable();
    if (IsRemote())
        return RemoteVerifyRepairTable(verifyOnly, reassignBlobOwners, hasProgressHandler, hasLogHandler,
                                       forceIndexRebuild);

    maintenance_ = true;
    bool result = false;
    try {
        Open();
        // Built only after Open, because the run binds a reference to the cursor's table, and gone
        // before Close at the end of this block.
        TTableRepairRun run(*this, verifyOnly, reassignBlobOwners, forceIndexRebuild);
        result = run.Run();
    } catch (...) {
        try {
            Close(false);
        } catch (...) {
            // The first failure is the one the caller hears of.
        }
        maintenance_ = false;
        throw;
    }
    // Outside the first try, so a failing Close is not attempted twice. Its exception replaces the
    // result, and maintenance_ is cleared on this way out too.
    try {
        Close(false);
    } catch (...) {
        maintenance_ = false;
        throw;
    }
    maintenance_ = false;
    return result;
}

// The cursor holds copies of the table's language, so they are renewed after a header reset,
// before stop words or keys are handled again.
void TDataCursor::SyncLanguage()
{
    localeId_ = table_->GetLocaleId();
    sortOrderId_ = table_->GetSortOrderId();
    LoadCharOrder();
    stopWords_.SetLanguage(localeId_, sortOrderId_);
}

void TDataCursor::SyncRecordBufferSize() { recordBufferSize_ = table_ != nullptr ? table_->GetRecordSize() : 0; }

}  // namespace vellum

// The record pass of a verification and repair: one sequential pass over the physical
// records that checks identifiers (unique and nonzero), the BLOB references and chains,
// and in repair rebuilds the free-record chain; then the keys of active and deleted records
// are checked against the indexes (RepairKeyCheck.cpp).
//
// Before the first replacement a scan collects every identifier the file holds, so that a
// replacement never takes a value another record carries: the first record with a value
// keeps it, every later one gets a value not yet seen. A pass that replaces none reads the
// file once. The sets are hashed, so the pass stays linear whatever the physical order of
// the identifiers.

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/maintenance/RepairRecordReader.h"
#include "engine/core/maintenance/TableRepairRun.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/Scrambler.h"
#include "engine/storage/tables/RepairMessages.h"
#include "engine/storage/values/FieldDescriptor.h"

namespace vellum {

std::int32_t TTableRepairRun::BoundedRecordCount() const
{
    TDataFile& data = table_.GetDataFile();
    const std::int64_t size = data.GetRecordSize();
    const std::int64_t body = data.GetFileSize() - static_cast<std::int64_t>(data.RecordsStart());
    const std::int64_t inFile = size > 0 && body > 0 ? body / size : 0;
    const std::int64_t stated = data.Header().NextRecordNumber - 1;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::min(stated, inFile), 0, static_cast<std::int64_t>(MaxRecordCount)));
}

std::int32_t TTableRepairRun::BoundedBlockCount() const
{
    TBlobFile& blob = table_.GetBlobFile();
    const auto size = static_cast<std::int64_t>(blob.GetBlockSize());
    const std::int64_t body = blob.GetFileSize() - static_cast<std::int64_t>(BlobHeaderSize);
    const std::int64_t inFile = size > 0 && body > 0 ? body / size : 0;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::min<std::int64_t>(blob.GetBlockCount(), inFile), 0, MaxBlobBlocks));
}

void TTableRepairRun::StartIdentifierChecks()
{
    // Identifiers within a span of at most 64 values a record are kept as bits.
    const std::int64_t bound = 64 * (std::int64_t{recordCount_} + 1024);
    const std::int32_t last = table_.GetLastAutoIncValue();
    const std::int64_t highest = std::max<std::int64_t>(last, recordCount_);
    seenIdentifiers_.Span(static_cast<std::int32_t>(std::max<std::int64_t>(1, highest - bound + 1)),
                          static_cast<std::int32_t>(highest));
    nextIdentifier_ = last;
}

void TTableRepairRun::PreScanIdentifiers()
{
    identifiersScanned_ = true;
    std::int32_t largest = 0;
    std::vector<std::int32_t> identifiers;
    identifiers.reserve(static_cast<std::size_t>(recordCount_));
    // The records the pass changed so far keep their identifiers in the file: nothing needs
    // to be written first.
    TRepairRecordReader reader(table_.GetDataFile(), recordCount_, false);
    for (std::int32_t n = 1; n <= recordCount_; ++n) {
        try {
            if (const std::uint8_t* stored = reader.Image(n)) {
                identifiers.push_back(GetI32(stored + RecordIdOffset));
            } else {
                TRepairPinnedRecord record(cursor_, n, readAhead_);
                identifiers.push_back((*record).GetAutoIncValue());
            }
        } catch (const EVellumEngineError&) {
            // The pass reports the record.
        }
    }
    // Identifiers within a span of at most 64 values a record are kept as bits.
    std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
    for (std::int32_t identifier : identifiers) {
        if (identifier != 0) lowest = std::min(lowest, identifier);
        largest = std::max(largest, identifier);
    }
    if (lowest <= largest && std::int64_t{largest} - lowest < 64 * (std::int64_t{recordCount_} + 1024))
        fileIdentifiers_.Span(lowest, largest);
    for (std::int32_t identifier : identifiers) fileIdentifiers_.Insert(identifier);
    const std::int32_t last = table_.GetLastAutoIncValue();
    autoIncLow_ = last < largest;
    nextIdentifier_ = std::max(last, largest);
    // Replacements come from above every identifier of the file.
    if (!verifyOnly_ && autoIncLow_) cursor_.SetLastAutoIncValue(largest);
}

std::int32_t TTableRepairRun::ReplacementIdentifier()
{
    for (;;) {
        std::int32_t value = 0;
        if (verifyOnly_) {
            nextIdentifier_ = nextIdentifier_ == std::numeric_limits<std::int32_t>::max() ? 1 : nextIdentifier_ + 1;
            value = nextIdentifier_;
        } else {
            value = cursor_.NextAutoIncValue();
        }
        if (value != 0 && !fileIdentifiers_.Contains(value) && !seenIdentifiers_.Contains(value)) return value;
    }
}

void TTableRepairRun::RecordPass()
{
    recordCount_ = BoundedRecordCount();
    readAhead_ = table_.GetDataFile().Header().NextRecordNumber - 1 == recordCount_;
    for (std::uint16_t i = 1; i <= table_.GetFieldCount(); ++i) {
        const TFieldDescriptor* d = table_.GetFieldDescriptor(i);
        if (d != nullptr && d->FieldType == BlobFieldType) blobFields_.push_back(d);
    }
    blobChecks_ = !blobFields_.empty() && table_.BlobFileOpen() &&
                  table_.GetBlobFile().GetBlockSize() >= MinDefinedBlobBlockSize &&
                  !table_.GetBlobFile().BlockSizeInDoubt();
    if (blobChecks_) blockCount_ = BoundedBlockCount();
    // Memos read through a BLOB file whose blocks the checks cannot trust give no words to
    // compare the text index with.
    memosUnreadable_ = !blobFields_.empty() && !blobChecks_;
    textFields_ = table_.GetIndexDescriptor(SysTextSlot).FieldNumbers[0] != 0;

    StartIdentifierChecks();
    failedRecords_.assign(static_cast<std::size_t>(recordCount_) + 1, false);
    // A repair gathers the rebuild's keys here when the rebuild is all but certain: the
    // headers found the index invalid, or "Sys Deleted", which holds a key of every record,
    // has no tree (a lost index file). The text keys need the BLOB chains as the whole pass
    // leaves them: not with text-indexed fields.
    const bool deletedTreeMissing = recordCount_ > 0 && table_.GetIndexDescriptor(SysDeletedSlot).RootPage == 0;
    passGathers_ = !verifyOnly_ && (!indexOk_ || deletedTreeMissing) && !textFields_;
    if (passGathers_) BeginRebuildKeys();
    TRepairProgress progress(cursor_, Mode("Verifying record, index, and BLOB data",
                                           "Repairing record, index, and BLOB data"));
    TRepairRecordReader reader(table_.GetDataFile(), recordCount_);
    for (std::int32_t n = 1; n <= recordCount_; ++n) {
        try {
            if (std::uint8_t* stored = reader.Image(n)) {
                CheckRecord(stored, reader.StoredNumber(), n, nullptr);
            } else {
                TRepairPinnedRecord record(cursor_, n, readAhead_);
                CheckRecord((*record).GetBuffer(), -1, n, &*record);
            }
        } catch (const EVellumEngineError& e) {
            LogLine("Unexpected error " + std::to_string(e.ErrorCode) + " during " +
                    std::string(Mode("verification", "repair")) + " for physical record # " + std::to_string(n) +
                    ", continuing with " + std::string(Mode("verification", "repair")));
            result_ = false;
            failedRecords_[static_cast<std::size_t>(n)] = true;
            textKeysKnown_ = false;
            // The rebuild reads the record again, as it would any other.
            if (passGathers_) EndPassGathering();
        }
        progress.Report(n, recordCount_);
    }
    fileIdentifiers_ = {};
    seenIdentifiers_ = {};
    CheckRecordKeys();
    CheckTextKeyEntries();
    textKeys_ = {};
    progress.Finish();
}

bool TTableRepairRun::IsBlobReadError(EngineCode code)
{
    return code == VELLUM_MEMOCORRUPT || code == VELLUM_KEYORRECDELETED || code == VELLUM_ENDOFBLOB;
}

void TTableRepairRun::CheckRecord(std::uint8_t* buffer, std::int32_t storedNumber, std::int32_t n, TRecord* pinned)
{
    const std::size_t recordSize = table_.GetRecordSize();
    const std::size_t imageSize = std::max<std::size_t>(recordSize, cursor_.GetRecordBufferSize());
    // The reader's image is worked on where it is when it is a whole record buffer; a
    // pinned record's own buffer is copied.
    std::uint8_t* image = buffer;
    if (pinned != nullptr || imageSize > recordSize) {
        if (passImage_.size() != imageSize) passImage_.assign(imageSize, 0);
        image = passImage_.data();
        std::memcpy(image, buffer, recordSize);
        if (imageSize > recordSize) std::memset(image + recordSize, 0, imageSize - recordSize);
    }
    // The record is fetched through the cache only to be changed.
    std::optional<TRepairPinnedRecord> pin;
    auto record = [&]() -> TRecord& {
        if (pinned == nullptr) {
            pin.emplace(cursor_, n, readAhead_);
            pinned = &**pin;
        }
        return *pinned;
    };

    std::int32_t identifier = GetI32(image + RecordIdOffset);
    if (identifier == 0 || seenIdentifiers_.Contains(identifier)) {
        Log(RecordFinding("Logical record ID", static_cast<std::uint32_t>(n)) + " is invalid", RepairFixed);
        result_ = false;
        if (!identifiersScanned_) PreScanIdentifiers();
        identifier = ReplacementIdentifier();
        PutI32(image + RecordIdOffset, identifier);
        if (!verifyOnly_) record().SetAutoIncValue(identifier);
        identifierReplaced_ = true;
    }
    seenIdentifiers_.Insert(identifier);
    highestIdentifier_ = std::max(highestIdentifier_, identifier);

    bool fieldsChanged = false;
    if (image[RecordStateOffset] == RecordActive) {
        ++activeCount_;
        // A record that became active may still hold a free link: it is written again, and
        // the image a load made holds its number (setting a field marks it dirty).
        if (!verifyOnly_ && (storedNumber < 0 ? StoredRecordNumber(n) : storedNumber) != n)
            record().SetAutoIncValue(record().GetAutoIncValue());
        // The text keys of a value the BLOB checks found damaged say nothing about the index.
        const bool resultBefore = result_;
        result_ = true;
        if (blobChecks_) fieldsChanged = CheckBlobFields(image, n, true);
        const bool blobsSound = result_;
        result_ = resultBefore && blobsSound;
        // A repair checks the keys against the value it leaves (cut back or NULL).
        const bool textChecked = indexOk_ && (blobsSound || !verifyOnly_) && !textParamsUnknown_ && !memosUnreadable_;
        // Without a text-indexed field a record has no words to look for.
        if (!textChecked) {
            textKeysKnown_ = false;
        } else if (textFields_) {
            try {
                if (!cursor_.VerifyRecordTextKeys(image, &textKeys_)) indexOk_ = false;
            } catch (const EVellumEngineError& e) {
                // A memo that cannot be read has no words to look for; the BLOB checks
                // report its damage.
                if (!IsBlobReadError(e.ErrorCode)) indexOk_ = false;
                textKeysKnown_ = false;
            }
        }
    } else {
        if (!verifyOnly_) PutOnFreeChain(record());
        if (blobChecks_) fieldsChanged = CheckBlobFields(image, n, false);
    }
    if (fieldsChanged && !verifyOnly_) record().AssignFields(image);
    // A deleted record's "Sys Deleted" key is that of the record the free chain left.
    if (passGathers_)
        GatherRebuildKeys(image[RecordStateOffset] == RecordActive ? image : record().GetBuffer(), n);
}

bool TTableRepairRun::CheckBlobFields(std::uint8_t* image, std::int32_t n, bool active)
{
    bool changed = false;
    for (const TFieldDescriptor* d : blobFields_) {
        std::uint8_t* field = image + d->Offset;
        const bool blank = field[0] == 0;
        const std::int32_t first = GetI32(field + 1);
        const std::int32_t blobId = GetI32(field + 5);
        if (first == 0) continue;
        // A lost value becomes NULL (its blocks stay for optimize).
        auto lose = [&] {
            std::memset(field, 0, d->PhysicalSize + 1u);
            changed = true;
        };
        if (!active || blank || first < 0 || first > blockCount_) {
            Log(RecordFinding("Invalid BLOB offset into BLOB file", static_cast<std::uint32_t>(n)), RepairFixed);
            result_ = false;
            if (!verifyOnly_) lose();
            continue;
        }
        std::int32_t checked = first;
        if (!table_.RepairRecordBlobs(cursor_, verifyOnly_, reassignBlobOwners_, static_cast<std::uint32_t>(n), blobId,
                                      checked))
            result_ = false;
        if (!verifyOnly_ && checked != first) {
            lose();
            continue;
        }
        highestBlobId_ = std::max(highestBlobId_, blobId);
    }
    return changed;
}

std::int32_t TTableRepairRun::StoredRecordNumber(std::int32_t n)
{
    constexpr std::size_t WindowBytes = 256 * 1024;
    TDataFile& data = table_.GetDataFile();
    const std::size_t size = data.GetRecordSize();
    if (size <= RecordIdOffset) return n;
    const auto at = static_cast<std::int64_t>(data.RecordOffset(static_cast<std::uint32_t>(n)));
    auto inWindow = [&] {
        return storedWindowStart_ >= 0 && at >= storedWindowStart_ &&
               at + static_cast<std::int64_t>(size) <= storedWindowStart_ + static_cast<std::int64_t>(storedWindow_.size());
    };
    if (!inWindow()) {
        storedWindow_.resize(std::max<std::size_t>(1, WindowBytes / size) * size);
        const std::int32_t got = data.ReadAt(at, storedWindow_.data(), static_cast<std::int32_t>(storedWindow_.size()), true);
        storedWindow_.resize(static_cast<std::size_t>(std::max(got, 0)));
        storedWindowStart_ = at;
        if (!inWindow()) return n;
    }
    const std::uint8_t* stored = storedWindow_.data() + (at - storedWindowStart_);
    if (!data.IsEncrypted()) return GetI32(stored + RecordNumberOffset);
    std::vector<std::uint8_t> image(stored, stored + size);
    UnscrambleBuffer(image.data(), static_cast<std::uint32_t>(size), TableFileSeed.Low, TableFileSeed.High);
    return GetI32(image.data() + RecordNumberOffset);
}

void TTableRepairRun::PutOnFreeChain(TRecord& record)
{
    TDataFile& data = table_.GetDataFile();
    // What freeing would link the record to; a record already so linked is left unwritten.
    const std::uint32_t insert = data.GetInsertRecordNumber();
    const std::int32_t next =
        static_cast<std::int64_t>(insert) == data.Header().NextRecordNumber ? 0 : static_cast<std::int32_t>(insert);
    if (record.GetRecordState() == RecordDeleted && record.GetNextFree() == next)
        data.SetFirstFreeRecord(static_cast<std::int32_t>(record.GetRecordNumber()));
    else
        data.FreeRecord(&record);
}

}  // namespace vellum

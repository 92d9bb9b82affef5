// The index phase of a verification and repair: the structure walk of every key index,
// and the in-place rebuild of all keys from the records.
//
// The walk is bounded in depth and keeps the pages it visited: a page pointing at itself,
// at an ancestor or at a page seen before is damage, never a loop. The rebuild empties the
// index file without following any pointer, gathers the keys of every record (the record
// pass has gathered them when the rebuild was known before it), checks the unique keys and
// identifiers in physical order (of two records with one unique key the later one is
// deleted and its keys are left out) and writes every index bottom-up.

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/maintenance/RepairRecordReader.h"
#include "engine/core/maintenance/TableRepairRun.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/RepairMessages.h"

namespace vellum {

namespace {

using TKey = std::vector<std::uint8_t>;

// The in-memory bound of all the rebuild's index builds together (512 MB), shared equally,
// and the least share of one (4 MB); beyond its share a build writes run files.
constexpr std::size_t RepairBuildMemoryBytes = 8 * IndexBuildMemoryBytes;
constexpr std::size_t RepairBuildMinimumBytes = std::size_t{4} << 20;

}  // namespace

std::vector<std::uint8_t> TTableRepairRun::KeySlots() const
{
    std::vector<std::uint8_t> slots;
    if (!cursor_.GetInternalPrimaryIndex()) slots.push_back(PrimaryIndexSlot);
    const int count = std::clamp(table_.GetSecondaryIndexCount(), 0, MaxSecondaryIndexes);
    for (int s = 1; s <= count; ++s) slots.push_back(static_cast<std::uint8_t>(s));
    return slots;
}

// ---- structure walk -------------------------------------------------------------------

void TTableRepairRun::CheckIndexStructure()
{
    if (!indexOk_) return;
    TRepairProgress progress(cursor_, Mode("Verifying index data", "Repairing index data"));
    const int secondaries = std::clamp(table_.GetSecondaryIndexCount(), 0, MaxSecondaryIndexes);
    // The system indexes point at records too: a leaf beyond the records is damage there as well.
    std::vector<std::uint8_t> slots = KeySlots();
    slots.push_back(SysDeletedSlot);
    slots.push_back(SysTextSlot);
    for (std::uint8_t slot : slots) {
        if (!indexOk_) break;
        // A tree the key check walked whole is known to be one.
        if (recordCount_ > 0 && !treeWalked_[slot]) {
            try {
                if (!WalkIndex(slot)) indexOk_ = false;
            } catch (const EVellumEngineError&) {
                indexOk_ = false;
            }
        }
        if (secondaries > 0 && slot <= secondaries) progress.Report(slot, secondaries);
    }
    progress.Finish();
}

bool TTableRepairRun::WalkIndex(std::uint8_t slot)
{
    cursor_.SetCurrentIndex(slot);
    const int k = cursor_.CurrentIndexInfo().KeySize;
    const std::int32_t root = table_.GetIndexDescriptor(slot).RootPage;
    if (root == 0) return true;
    const std::int32_t pages = table_.GetIndexFile().GetPageCount();
    std::unordered_set<std::int32_t> visited;

    struct TWalker {
        TTableRepairRun& run;
        int keySize;
        std::int32_t pages;
        std::unordered_set<std::int32_t>& visited;

        bool Visit(std::int32_t n, const std::uint8_t* parentKey, int depth)
        {
            if (depth > MaxDescentLevels || n < 1 || n > pages || !visited.insert(n).second) return false;
            std::vector<std::pair<std::int32_t, TKey>> children;
            {
                TRepairPinnedPage page(run.cursor_, n);
                if (page->GetKeyCount() < 1 || page->GetPageType() == ptRawData) return false;
                if (parentKey != nullptr && run.cursor_.CompareKeys(page->GetKey(1), parentKey, keySize) != 0)
                    return false;
                for (int i = 1; i <= page->GetKeyCount(); ++i) {
                    const std::int32_t pointer = page->GetEntryPointer(i);
                    if (page->IsLeaf()) {
                        if (pointer < 1 || pointer > run.recordCount_) return false;
                    } else {
                        children.emplace_back(pointer, TKey(page->GetKey(i), page->GetKey(i) + keySize));
                    }
                }
            }
            for (const auto& [child, separator] : children)
                if (!Visit(child, separator.data(), depth + 1)) return false;
            return true;
        }
    };
    TWalker walker{*this, k, pages, visited};
    return walker.Visit(root, nullptr, 1);
}

// ---- rebuild --------------------------------------------------------------------------

void TTableRepairRun::BeginRebuildKeys()
{
    // Every index is written bottom-up after the pass. The uniqueness checks follow the
    // pass in physical order: a record whose unique key or identifier an earlier kept record
    // holds is dropped, and its keys are left out of the builds.
    rebuildSlots_ = KeySlots();
    std::vector<std::uint8_t> deferred = rebuildSlots_;
    deferred.push_back(SysDeletedSlot);
    deferred.push_back(SysTextSlot);
    // The builds share one bound (a bound the caller set holds for each).
    const std::size_t callerBound = cursor_.GetIndexBuildMemory();
    if (callerBound == 0)
        cursor_.SetIndexBuildMemory(std::clamp(RepairBuildMemoryBytes / deferred.size(), RepairBuildMinimumBytes,
                                               RepairBuildMemoryBytes));
    try {
        // Gathered during the pass, the keys go into trees the rebuild empties first.
        cursor_.DeferIndexKeys(deferred, true, passGathers_);
    } catch (...) {
        cursor_.SetIndexBuildMemory(callerBound);
        throw;
    }
    cursor_.SetIndexBuildMemory(callerBound);
    const std::size_t count = static_cast<std::size_t>(std::max(recordCount_, 0));
    // "Sys Deleted" takes a key of every record: its build takes the room at once instead of
    // growing by copies (the other builds take keys of active records only).
    cursor_.ReserveDeferredKeys(SysDeletedSlot, count);
    rebuildKind_.assign(count + 1, 0);
    rebuildDeletedKeys_.assign((count + 1) * RecordIdKeySize, 0);
    rebuildFailures_.clear();
    // Without a text-indexed field a record has no words to index.
    rebuildTextFields_ = table_.GetIndexDescriptor(SysTextSlot).FieldNumbers[0] != 0;
    // After a pass that checks every record no two hold one identifier, and without a
    // unique index no key drops a record.
    deletedKeysGathered_ = passGathers_;
    for (std::uint8_t slot : rebuildSlots_) {
        cursor_.SetCurrentIndex(slot);
        if (cursor_.CurrentIndexInfo().IndexUnique) deletedKeysGathered_ = false;
    }
}

void TTableRepairRun::EndPassGathering()
{
    passGathers_ = false;
    deletedKeysGathered_ = false;
    deletedKeyFailure_ = nullptr;
    cursor_.EndKeyDeferral();
    rebuildKind_ = {};
    rebuildDeletedKeys_ = {};
    rebuildFailures_ = {};
}

void TTableRepairRun::GatherRebuildKeys(std::uint8_t* image, std::int32_t n)
{
    try {
        std::uint8_t* deletedKey = &rebuildDeletedKeys_[static_cast<std::size_t>(n) * RecordIdKeySize];
        const bool active = GatherRecordKeys(image, n, deletedKey);
        rebuildKind_[static_cast<std::size_t>(n)] = active ? 1 : 2;
        if (active && rebuildTextFields_) {
            // A memo that cannot be read gives no words; the record keeps its other keys.
            try {
                cursor_.RebuildRecordTextKeys(image);
            } catch (const EVellumEngineError& e) {
                if (!IsBlobReadError(e.ErrorCode)) rebuildFailures_.push_back({n, e.ErrorCode, true});
            }
        }
    } catch (const EVellumEngineError& e) {
        rebuildFailures_.push_back({n, e.ErrorCode, false});
    }
}

void TTableRepairRun::RebuildIndexes()
{
    // Emptying the index file takes the full-text parameters' pages as well.
    cursor_.MarkTextIndexParamsChanged();
    if (!forceIndexRebuild_) LogLine("Indexes do not match record data and are invalid, starting to fix indexes");
    table_.EmptyIndexFile();
    activeCount_ = 0;
    TRepairProgress progress(cursor_, forceIndexRebuild_ ? "Rebuilding indexes" : "Repairing indexes");
    const bool gathered = passGathers_;
    if (!gathered) BeginRebuildKeys();
    const std::size_t count = static_cast<std::size_t>(std::max(recordCount_, 0));
    std::vector<bool> keysOut(count + 1, false);
    std::vector<bool> textOut(count + 1, false);
    try {
        if (gathered) {
            // The records the pass changed are written before the trees, as the rebuild's
            // own read of them would.
            table_.GetDataFile().FlushRecords();
        } else {
            const std::size_t recordSize = table_.GetRecordSize();
            std::vector<std::uint8_t> image(std::max<std::size_t>(recordSize, cursor_.GetRecordBufferSize()), 0);
            TRepairRecordReader reader(table_.GetDataFile(), recordCount_);
            for (std::int32_t n = 1; n <= recordCount_; ++n) {
                try {
                    std::optional<TRepairPinnedRecord> record;
                    const std::uint8_t* stored = reader.Image(n);
                    if (stored == nullptr) stored = (*record.emplace(cursor_, n, readAhead_)).GetBuffer();
                    std::memcpy(image.data(), stored, recordSize);
                } catch (const EVellumEngineError& e) {
                    rebuildFailures_.push_back({n, e.ErrorCode, false});
                    progress.Report(n, recordCount_);
                    continue;
                }
                GatherRebuildKeys(image.data(), n);
                progress.Report(n, recordCount_);
            }
        }

        if (deletedKeysGathered_) {
            AddGatheredDeletedKeys();
            // No record is dropped: the failures are logged in their order, up to one the
            // gathering of "Sys Deleted" keys met, which ends the rebuild there.
            for (const TRebuildFailure& failure : rebuildFailures_) {
                if (deletedKeyFailure_ && failure.Record >= deletedKeyFailedAt_) break;
                LogRebuildError(failure.Code, failure.Record);
            }
            if (deletedKeyFailure_) std::rethrow_exception(deletedKeyFailure_);
            activeCount_ =
                static_cast<std::int32_t>(std::count(rebuildKind_.begin(), rebuildKind_.end(), std::uint8_t{1}));
            if (count > 0) cursor_.SetCurrentIndex(SysDeletedSlot);
        } else {
            KeepRecordsInOrder(gathered, keysOut, textOut, progress);
        }
        for (std::uint8_t slot : rebuildSlots_) cursor_.LeaveOutDeferredKeys(slot, &keysOut);
        cursor_.LeaveOutDeferredKeys(SysTextSlot, &textOut);
        // A write that fails while a record's entry goes into a tree is logged at that
        // record, and the next repair mends the incomplete index; any other failure of the
        // index file leaves the run.
        std::int32_t stoppedAt = 0;
        try {
            cursor_.BuildDeferredIndexes(&stoppedAt);
        } catch (const EVellumEngineError& e) {
            if (stoppedAt == 0) throw;
            LogRebuildError(e.ErrorCode, stoppedAt);
        }
    } catch (...) {
        cursor_.EndKeyDeferral();
        throw;
    }
    progress.Finish();
    cursor_.SetIndexRecordCount(activeCount_);
    if (!forceIndexRebuild_) LogLine("Invalid indexes fixed");
}

void TTableRepairRun::AddGatheredDeletedKeys()
{
    // Every gathered record's key in record order, a run of gathered records at a time.
    const std::size_t count = static_cast<std::size_t>(std::max(recordCount_, 0));
    for (std::size_t n = 1; n <= count && n < rebuildKind_.size();) {
        if (rebuildKind_[n] == 0) {
            ++n;
            continue;
        }
        std::size_t end = n + 1;
        while (end <= count && end < rebuildKind_.size() && rebuildKind_[end] != 0) ++end;
        const std::uint8_t* keys = &rebuildDeletedKeys_[n * RecordIdKeySize];
        std::size_t added = 0;
        try {
            if (!cursor_.AddDeferredKeys(SysDeletedSlot, keys, RecordIdKeySize, static_cast<std::int32_t>(n), end - n,
                                         added)) {
                for (; n + added < end; ++added)
                    InsertKey(SysDeletedSlot, keys + added * RecordIdKeySize, static_cast<std::int32_t>(n + added));
            }
        } catch (...) {
            // Raised where the rebuild would have made the insert; the keys after it stay out.
            deletedKeyFailure_ = std::current_exception();
            deletedKeyFailedAt_ = static_cast<std::int32_t>(n + added);
            return;
        }
        n = end;
    }
}

void TTableRepairRun::KeepRecordsInOrder(bool gathered, std::vector<bool>& keysOut, std::vector<bool>& textOut,
                                         TRepairProgress& progress)
{
    const std::vector<std::uint8_t>& slots = rebuildSlots_;
    const std::size_t count = static_cast<std::size_t>(std::max(recordCount_, 0));
    const std::vector<std::uint8_t>& kind = rebuildKind_;
    const std::vector<std::uint8_t>& deletedKeys = rebuildDeletedKeys_;
    const std::vector<TRebuildFailure>& failures = rebuildFailures_;
    // Records grouped by identifier: the lowest record of each identifier stands for it.
    // Gathered by a pass that checked every record, each holds its own (the pass gave
    // the others new ones) and stands for itself.
    std::vector<std::int32_t> idGroup;
    if (!gathered) {
        // The key's identifier bytes, read in their own order: identifiers that mostly
        // ascend with the record numbers come sorted.
        auto keyIdentifier = [](const std::uint8_t* p) {
            return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        };
        std::vector<std::pair<std::uint32_t, std::int32_t>> byId;
        byId.reserve(count);
        for (std::size_t n = 1; n <= count; ++n)
            if (kind[n] != 0)
                byId.emplace_back(keyIdentifier(&deletedKeys[n * RecordIdKeySize + 1]), static_cast<std::int32_t>(n));
        if (!std::is_sorted(byId.begin(), byId.end())) std::sort(byId.begin(), byId.end());
        idGroup.assign(count + 1, 0);
        for (std::size_t i = 0; i < byId.size(); ++i)
            idGroup[static_cast<std::size_t>(byId[i].second)] =
                i > 0 && byId[i - 1].first == byId[i].first ? idGroup[static_cast<std::size_t>(byId[i - 1].second)]
                                                             : byId[i].second;
    }
    std::vector<std::vector<std::int32_t>> groups;
    for (std::uint8_t slot : slots) {
        cursor_.SetCurrentIndex(slot);
        if (cursor_.CurrentIndexInfo().IndexUnique) groups.push_back(cursor_.DeferredKeyGroups(slot, recordCount_));
    }
    std::vector<std::vector<bool>> taken(groups.size(), std::vector<bool>(count + 1, false));
    // Identifiers held by an active and by a deleted record's "Sys Deleted" key.
    std::vector<bool> activeId(count + 1, false);
    std::vector<bool> deletedId(count + 1, false);

    std::size_t f = 0;
    std::uint8_t key[KeyBufferSize] = {};
    // The loop leaves "Sys Deleted" the current index, as its key-by-key inserts did.
    if (count > 0) cursor_.SetCurrentIndex(SysDeletedSlot);
    for (std::size_t n = 1; n <= count; ++n) {
        const std::int32_t record = static_cast<std::int32_t>(n);
        for (; f < failures.size() && failures[f].Record == record && !failures[f].TextOnly; ++f)
            LogRebuildError(failures[f].Code, record);
        const std::size_t id = gathered ? n : static_cast<std::size_t>(idGroup[n]);
        std::memcpy(key, &deletedKeys[n * RecordIdKeySize], RecordIdKeySize);
        if (kind[n] == 2) {
            if (deletedId[id]) {
                LogRebuildError(VELLUM_KEYVIOL, record);
            } else {
                deletedId[id] = true;
                InsertKey(SysDeletedSlot, key, record);
            }
        } else if (kind[n] == 1) {
            bool duplicate = activeId[id];
            for (std::size_t u = 0; u < groups.size() && !duplicate; ++u)
                duplicate = taken[u][static_cast<std::size_t>(groups[u][n])];
            if (duplicate) {
                keysOut[n] = true;
                textOut[n] = true;
                deletedId[id] = true;
                try {
                    TRepairPinnedRecord pinned(cursor_, record, false);
                    const std::int32_t prefix = cursor_.GetRecordPrefixNumber((*pinned).GetBuffer());
                    if (prefix > 0 && static_cast<std::size_t>(prefix) <= count)
                        textOut[static_cast<std::size_t>(prefix)] = true;
                    DropDuplicateRecord(*pinned, record);
                } catch (const EVellumEngineError& e) {
                    LogRebuildError(e.ErrorCode, record);
                }
            } else {
                for (std::size_t u = 0; u < groups.size(); ++u) taken[u][static_cast<std::size_t>(groups[u][n])] = true;
                activeId[id] = true;
                InsertKey(SysDeletedSlot, key, record);
                ++activeCount_;
            }
        }
        for (; f < failures.size() && failures[f].Record == record; ++f)
            if (!keysOut[n]) LogRebuildError(failures[f].Code, record);
        if (gathered) progress.Report(record, recordCount_);
    }
}

void TTableRepairRun::InsertKey(std::uint8_t slot, const std::uint8_t* key, std::int32_t n)
{
    if (cursor_.AddDeferredKey(slot, key, n)) return;
    cursor_.SetCurrentIndex(slot);
    cursor_.InsertKey(key, n);
}

void TTableRepairRun::LogRebuildError(EngineCode code, std::int32_t n)
{
    LogLine("Unexpected error " + std::to_string(code) + " during rebuild of index keys for physical record # " +
            std::to_string(n) + ", continuing with repair");
    result_ = false;
}

bool TTableRepairRun::GatherRecordKeys(const std::uint8_t* image, std::int32_t n, std::uint8_t* deletedKey)
{
    cursor_.BuildRecordIdKey(image, deletedKey);
    if (image[RecordStateOffset] != RecordActive) return false;
    // Every key is made before the first goes in: a record whose key cannot be made has none.
    const std::vector<std::uint8_t>& slots = rebuildSlots_;
    std::uint8_t keys[MaxSecondaryIndexes + 1][KeyBufferSize];
    for (std::size_t i = 0; i < slots.size(); ++i) {
        cursor_.SetCurrentIndex(slots[i]);
        cursor_.BuildIndexKey(image, keys[i]);
    }
    for (std::size_t i = 0; i < slots.size(); ++i) InsertKey(slots[i], keys[i], n);
    return true;
}

void TTableRepairRun::DropDuplicateRecord(TRecord& record, std::int32_t n)
{
    LogLine(RecordFinding("Error rebuilding index keys", static_cast<std::uint32_t>(n)) +
            ", error fixed but physical record deleted");
    result_ = false;
    std::vector<std::uint8_t> image(std::max<std::size_t>(table_.GetRecordSize(), cursor_.GetRecordBufferSize()), 0);
    std::memcpy(image.data(), record.GetBuffer(), table_.GetRecordSize());
    bool changed = false;
    for (const TFieldDescriptor* d : blobFields_) {
        std::uint8_t* field = image.data() + d->Offset;
        std::int32_t first = GetI32(field + 1);
        if (first == 0 && field[0] == 0) continue;
        if (blobChecks_ && first > 0 && first <= blockCount_)
            cursor_.FreeBlob(first, reassignBlobOwners_, n, GetI32(field + 5));
        std::memset(field, 0, d->PhysicalSize + 1u);
        changed = true;
    }
    // The record has no full-text keys to remove: the rebuild adds them after every check
    // that finds a duplicate.
    if (changed) record.AssignFields(image.data());
    table_.GetDataFile().FreeRecord(&record);
    std::uint8_t key[KeyBufferSize] = {};
    cursor_.SetCurrentIndex(SysDeletedSlot);
    cursor_.BuildRecordIdKey(record.GetBuffer(), key);
    cursor_.InsertKey(key, n);
}

}  // namespace vellum

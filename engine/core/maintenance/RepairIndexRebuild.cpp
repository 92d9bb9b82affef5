// The index phase of a verification and repair: the structure walk of every key index,
// and the in-place rebuild of all keys from the records.
//
// The walk is bounded in depth and keeps the pages it visited: a page pointing at itself,
// at an ancestor or at a page seen before is damage, never a loop. The rebuild empties the
// index file without following any pointer, checks every uniqueness of a record before it
// inserts the record's first key and takes back what it inserted on any error; of two
// records with one unique key the later one is deleted.

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/maintenance/TableRepairRun.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/RepairMessages.h"

namespace vellum {

namespace {

using TKey = std::vector<std::uint8_t>;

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
        if (recordCount_ > 0) {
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

void TTableRepairRun::RebuildIndexes()
{
    // Emptying the index file takes the full-text parameters' pages as well.
    cursor_.MarkTextIndexParamsChanged();
    if (!forceIndexRebuild_) LogLine("Indexes do not match record data and are invalid, starting to fix indexes");
    table_.EmptyIndexFile();
    activeCount_ = 0;
    TRepairProgress progress(cursor_, forceIndexRebuild_ ? "Rebuilding indexes" : "Repairing indexes");
    // The indexes without a check of their own (non-unique ones, "Sys Text") are written
    // bottom-up after the pass; the unique ones and "Sys Deleted" take their keys one by one.
    std::vector<std::uint8_t> deferred = KeySlots();
    deferred.push_back(SysTextSlot);
    cursor_.DeferIndexKeys(deferred, false);
    try {
        for (std::int32_t n = 1; n <= recordCount_; ++n) {
            try {
                TRepairPinnedRecord record(cursor_, n, readAhead_);
                RebuildRecord(*record, n);
            } catch (const EVellumEngineError& e) {
                LogLine("Unexpected error " + std::to_string(e.ErrorCode) + " during rebuild of index keys for "
                        "physical record # " + std::to_string(n) + ", continuing with repair");
                result_ = false;
            }
            progress.Report(n, recordCount_);
        }
        cursor_.BuildDeferredIndexes();
    } catch (...) {
        cursor_.EndKeyDeferral();
        throw;
    }
    progress.Finish();
    cursor_.SetIndexRecordCount(activeCount_);
    if (!forceIndexRebuild_) LogLine("Invalid indexes fixed");
}

void TTableRepairRun::RebuildRecord(TRecord& record, std::int32_t n)
{
    std::vector<std::uint8_t> image(std::max<std::size_t>(table_.GetRecordSize(), cursor_.GetRecordBufferSize()), 0);
    std::memcpy(image.data(), record.GetBuffer(), table_.GetRecordSize());
    std::uint8_t key[KeyBufferSize] = {};

    auto deletedKey = [&] {
        cursor_.SetCurrentIndex(SysDeletedSlot);
        cursor_.BuildRecordIdKey(record.GetBuffer(), key);
        if (cursor_.KeyExists(key)) cursor_.RaiseKeyViolation();
    };
    if (image[RecordStateOffset] != RecordActive) {
        deletedKey();
        cursor_.InsertKey(key, n);
        return;
    }

    const std::vector<std::uint8_t> slots = KeySlots();
    std::vector<std::pair<std::uint8_t, TKey>> inserted;
    try {
        for (std::uint8_t slot : slots) {
            cursor_.SetCurrentIndex(slot);
            if (!cursor_.CurrentIndexInfo().IndexUnique) continue;
            cursor_.BuildIndexKey(image.data(), key);
            if (cursor_.KeyExists(key)) cursor_.RaiseKeyViolation();
        }
        deletedKey();
        for (std::uint8_t slot : slots) {
            cursor_.SetCurrentIndex(slot);
            cursor_.BuildIndexKey(image.data(), key);
            cursor_.InsertKey(key, n);
            inserted.emplace_back(slot, TKey(key, key + cursor_.CurrentIndexInfo().KeySize));
        }
        cursor_.SetCurrentIndex(SysDeletedSlot);
        cursor_.BuildRecordIdKey(image.data(), key);
        cursor_.InsertKey(key, n);
        inserted.emplace_back(SysDeletedSlot, TKey(key, key + RecordIdKeySize));
        ++activeCount_;
    } catch (const EVellumEngineError& e) {
        for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
            cursor_.SetCurrentIndex(it->first);
            std::memcpy(key, it->second.data(), it->second.size());
            cursor_.DeleteKey(key);
        }
        if (e.ErrorCode != VELLUM_KEYVIOL) throw;
        DropDuplicateRecord(record, n);
        return;
    }
    // After every check that can find a duplicate. A memo that cannot be read gives no words;
    // the record keeps its other keys.
    try {
        cursor_.RebuildRecordTextKeys(image.data());
    } catch (const EVellumEngineError& e) {
        if (!IsBlobReadError(e.ErrorCode)) throw;
    }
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

// Bottom-up builds of a whole index of the cursor's table, with the larger page cache a
// maintenance operation may use for it.

#include <algorithm>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/IndexBuilder.h"

namespace vellum {

namespace {

// Pages of the index being built a maintenance operation on an exclusive table (or on
// its own temporary index) keeps in its cache: 1 MB, written in runs of up to that much.
constexpr std::size_t MaintenanceIndexCachePages = 256;
// Records such an operation keeps in its cache while it reads the table through in record
// order (2 MB), and its read-ahead (1 MB a read); read in an index's order, the whole file
// is cached when it is at most 64 MB.
constexpr std::size_t MaintenanceRecordCacheBytes = std::size_t{2} << 20;
constexpr std::uint32_t MaintenanceReadAheadBytes = std::uint32_t{1} << 20;
constexpr std::uint64_t MaintenanceWholeFileBytes = std::uint64_t{64} << 20;

}  // namespace

void TDataCursor::WidenRecordPass(bool indexOrder)
{
    if (!table_->IsExclusive()) return;
    TDataFile& file = table_->GetDataFile();
    if (!indexOrder) return file.WidenRecordCache(MaintenanceRecordCacheBytes, MaintenanceReadAheadBytes, false);
    const std::uint64_t bytes = std::uint64_t{file.GetPhysicalRecordCount()} * file.GetRecordSize();
    if (bytes <= MaintenanceWholeFileBytes)
        file.WidenRecordCache(static_cast<std::size_t>(bytes) + MaintenanceReadAheadBytes, MaintenanceReadAheadBytes,
                              true);
}

void TDataCursor::EndRecordPass()
{
    if (table_->IsExclusive()) table_->GetDataFile().TrimRecordCache();
}

bool TDataCursor::FetchRecordAhead(std::int32_t n, TRecord*& record)
{
    return table_->GetRecord(this, static_cast<std::uint32_t>(n), record, TReadDirection::Forward, false, true);
}

std::unique_ptr<TIndexBuilder> TDataCursor::NewIndexBuilder()
{
    return std::make_unique<TIndexBuilder>(*this, index_.KeySize, table_->GetPrivateDir().View(), table_->IsInMemory(),
                                           indexBuildMemory_ > 0 ? indexBuildMemory_ : IndexBuildMemoryBytes);
}

std::vector<std::int32_t> TDataCursor::BuildIndexBottomUp(TIndexBuilder& builder, bool unique)
{
    // Built into an empty tree only.
    if (RootPageNumber() != 0) RaiseIndexCorrupt();
    TIndexFile& file = table_->GetIndexFile();
    const bool widen = table_->IsExclusive() || table_->GetIndexDescriptor(index_.Slot).Temporary;
    if (widen) file.WidenPageCache(index_.Slot, MaintenanceIndexCachePages);
    std::vector<std::int32_t> back;
    try {
        back = builder.Build(unique);
    } catch (...) {
        // The pages written so far are in no tree: they go back to the index's free chain.
        try {
            for (std::int32_t n : builder.GetAllocatedPages()) {
                TPage* page = nullptr;
                while (!FetchPage(n, page)) AfterRestart(false);
                FreePage(page);
                UnpinPage(page);
            }
        } catch (...) {
        }
        if (widen) {
            try {
                file.TrimPageCaches();
            } catch (...) {
            }
        }
        throw;
    }
    if (widen) file.TrimPageCaches();
    return back;
}

void TDataCursor::DeferIndexKeys(const std::vector<std::uint8_t>& slots, bool uniqueIndexes, bool emptiedLater)
{
    const std::uint8_t previous = index_.Slot;
    std::vector<std::unique_ptr<TIndexBuilder>> builders(IndexSlotCount);
    for (std::uint8_t slot : slots) {
        SetCurrentIndex(slot);
        if (!uniqueIndexes && (slot == SysDeletedSlot || (index_.IndexUnique && slot < SysDeletedSlot))) continue;
        if (!emptiedLater && RootPageNumber() != 0) RaiseIndexCorrupt();
        builders[slot] = NewIndexBuilder();
    }
    SetCurrentIndex(previous);
    deferredKeys_ = std::move(builders);
}

std::vector<std::int32_t> TDataCursor::DeferredKeyGroups(std::uint8_t slot, std::int32_t records)
{
    if (slot >= deferredKeys_.size() || !deferredKeys_[slot]) return {};
    const std::uint8_t previous = index_.Slot;
    SetCurrentIndex(slot);
    std::vector<std::int32_t> groups;
    try {
        groups = deferredKeys_[slot]->FirstOfEqualKeys(records);
    } catch (...) {
        SetCurrentIndex(previous);
        throw;
    }
    SetCurrentIndex(previous);
    return groups;
}

bool TDataCursor::AddDeferredKey(std::uint8_t slot, const std::uint8_t* key, std::int32_t recordNumber)
{
    if (slot >= deferredKeys_.size() || !deferredKeys_[slot]) return false;
    deferredKeys_[slot]->Add(key, recordNumber);
    return true;
}

bool TDataCursor::AddDeferredKeys(std::uint8_t slot, const std::uint8_t* keys, std::size_t stride,
                                  std::int32_t firstRecord, std::size_t n, std::size_t& added)
{
    added = 0;
    if (slot >= deferredKeys_.size() || !deferredKeys_[slot]) return false;
    TIndexBuilder& builder = *deferredKeys_[slot];
    const std::uint64_t before = builder.GetKeyCount();
    try {
        builder.AddRun(keys, stride, firstRecord, n);
    } catch (...) {
        added = static_cast<std::size_t>(builder.GetKeyCount() - before);
        throw;
    }
    added = n;
    return true;
}

void TDataCursor::ReserveDeferredKeys(std::uint8_t slot, std::size_t keys)
{
    if (slot < deferredKeys_.size() && deferredKeys_[slot]) deferredKeys_[slot]->Reserve(keys);
}

void TDataCursor::BeginDeferredSteps()
{
    deferredSteps_.clear();
    deferredStepKeys_.clear();
    noteDeferredSteps_ = KeysDeferred();
}

void TDataCursor::NoteDeferredStep(bool added, const std::uint8_t* key, std::int32_t recordNumber)
{
    const std::size_t at = deferredStepKeys_.size();
    const auto size = static_cast<std::size_t>(std::clamp(index_.KeySize, 0, KeyBufferSize));
    deferredStepKeys_.insert(deferredStepKeys_.end(), key, key + size);
    deferredSteps_.push_back({index_.Slot, added, recordNumber, at});
}

void TDataCursor::EndDeferredSteps(bool takeBack) noexcept
{
    noteDeferredSteps_ = false;
    try {
        for (auto step = deferredSteps_.rbegin(); takeBack && step != deferredSteps_.rend(); ++step) {
            TIndexBuilder* builder = step->Slot < deferredKeys_.size() ? deferredKeys_[step->Slot].get() : nullptr;
            if (builder == nullptr) continue;
            const std::uint8_t* key = deferredStepKeys_.data() + step->At;
            if (step->Added)
                builder->TakeBack(key, step->Record);
            else
                builder->Restore(key);
        }
    } catch (...) {
        // Out of memory: the build then meets the keys of a record that is not there.
    }
    deferredSteps_.clear();
    deferredStepKeys_.clear();
}

void TDataCursor::LeaveOutDeferredKeys(std::uint8_t slot, const std::vector<bool>* records)
{
    if (slot < deferredKeys_.size() && deferredKeys_[slot]) deferredKeys_[slot]->LeaveOut(records);
}

void TDataCursor::BuildDeferredIndexes(std::int32_t* failedRecord)
{
    std::vector<std::unique_ptr<TIndexBuilder>> builders = std::move(deferredKeys_);
    deferredKeys_.clear();
    const std::uint8_t previous = index_.Slot;
    try {
        UnderWriteLock([&] {
            for (int slot = 0; slot < static_cast<int>(builders.size()); ++slot) {
                if (!builders[static_cast<std::size_t>(slot)]) continue;
                SetCurrentIndex(static_cast<std::uint8_t>(slot));
                // The rewritten records held their keys once in the source.
                const bool unique = index_.IndexUnique && slot < SysDeletedSlot;
                if (!BuildIndexBottomUp(*builders[static_cast<std::size_t>(slot)], unique).empty())
                    RaiseKeyViolation();
                builders[static_cast<std::size_t>(slot)].reset();
            }
        });
    } catch (...) {
        if (failedRecord != nullptr && index_.Slot < builders.size() && builders[index_.Slot])
            *failedRecord = builders[index_.Slot]->GetLastRecord();
        SetCurrentIndex(previous);
        throw;
    }
    SetCurrentIndex(previous);
}

}  // namespace vellum

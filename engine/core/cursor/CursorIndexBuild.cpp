// Bottom-up builds of a whole index of the cursor's table, with the larger page cache a
// maintenance operation may use for it.

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

namespace {

// Pages of the index being built a maintenance operation on an exclusive table (or on
// its own temporary index) keeps in its cache: 1 MB, written in runs of up to that much.
constexpr std::size_t MaintenanceIndexCachePages = 256;

}  // namespace

std::unique_ptr<TIndexBuilder> TDataCursor::NewIndexBuilder()
{
    return std::make_unique<TIndexBuilder>(*this, index_.KeySize, table_->GetPrivateDir().View(),
                                           table_->IsInMemory());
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

void TDataCursor::DeferIndexKeys(const std::vector<std::uint8_t>& slots, bool uniqueIndexes)
{
    const std::uint8_t previous = index_.Slot;
    std::vector<std::unique_ptr<TIndexBuilder>> builders(IndexSlotCount);
    for (std::uint8_t slot : slots) {
        SetCurrentIndex(slot);
        if (!uniqueIndexes && (slot == SysDeletedSlot || (index_.IndexUnique && slot < SysDeletedSlot))) continue;
        if (RootPageNumber() != 0) RaiseIndexCorrupt();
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

// Adding a secondary index to an open table with the keys of its existing records, and
// deleting an index with all its pages.

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/maintenance/TableSwap.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/StringHelpers.h"

namespace vellum {

// Builds a secondary index from the active records of a table, and removes an index together with
// its pages. Adding validates the descriptor, appends it, feeds the records in physical order to a
// builder and writes the tree bottom-up; a failure is undone through DeleteIndexBySlot. Deleting
// by name finds the slot and passes it to DeleteIndexBySlot, which has FreeIndexPages release the
// tree before the table drops the index. The methods share the cursor's current index, so code
// that switches it must also set it again on failure. For a remote cursor, TCursorRemote takes
// over after the checks.
void TDataCursor::AddSecondaryIndex(TIndexDescriptor& descriptor, bool hasProgressHandler)
{
    const bool temporary = descriptor.Temporary;
    if (!temporary) {
        RequireExclusive();
        RequireWritable();
    }
    if (!open_) Open();
    // The checks of creation on this one slot; a key size error comes before any change.
    {
        std::vector<TFieldDescriptor> fields;
        for (int p = 1; p <= table_->GetFieldCount(); ++p)
            fields.push_back(*table_->GetFieldDescriptor(static_cast<std::uint16_t>(p)));
        std::vector<TIndexDescriptor> slots(IndexSlotCount);
        slots[PrimaryIndexSlot] = TIndexDescriptor();
        // The lone descriptor is checked as secondary 1 of a scratch array, whatever slot it gets
        // later. It is copied back so that changes made by the validation reach the table, with
        // Temporary restored from the value saved on entry.
        slots[1] = descriptor;
        ValidateIndexDescriptors(true, slots.data(), 1, fields.data(), static_cast<int>(fields.size()));
        descriptor = slots[1];
        descriptor.Temporary = temporary;
    }
    if (remote_) return TCursorRemote::AddSecondaryIndex(*this, descriptor, hasProgressHandler);
    const int countBefore = GetSecondaryIndexCount();
    // The new index is expected right behind the existing ones: with two secondaries it is slot 3.
    const auto slot = static_cast<std::uint8_t>(countBefore + 1);
    const std::uint8_t previous = index_.Slot;
    TPercentProgress progress(*this, callbacks_.IndexBuildProgress, hasProgressHandler);
    try {
        UnderWriteLock([&] { table_->AddSecondaryIndex(descriptor); });
        // Every active record, whatever the cursor's range or filters show.
        if (table_->GetRecordCount() > 0) {
            UnderWriteLock([&] {
                SetCurrentIndex(slot);
                const std::int32_t total = GetPhysicalRecordCount();
                std::unique_ptr<TIndexBuilder> builder = NewIndexBuilder();
                std::uint8_t key[KeyBufferSize] = {};
                // The records are read through in long runs.
                WidenRecordPass(false);
                try {
                    for (std::int32_t n = 1; n <= total; ++n) {
                        TRecord* record = nullptr;
                        while (!FetchRecordAhead(n, record)) AfterRestart(false);
                        try {
                            // Records in another state get no key but still count towards the
                            // progress.
                            if (record->GetRecordState() == RecordActive) {
                                BuildIndexKey(record->GetBuffer(), key);
                                builder->Add(key, n);
                            }
                        } catch (...) {
                            // The pin must be given back on this path too, as the outer handler
                            // knows nothing of the record.
                            UnpinRecord(record);
                            throw;
                        }
                        UnpinRecord(record);
                        progress.Step(n, total);
                    }
                } catch (...) {
                    // A second failure while ending the pass is swallowed, so the caller sees the
                    // one that stopped the build.
                    try {
                        EndRecordPass();
                    } catch (...) {
                    }
                    throw;
                }
                EndRecordPass();
                // The earlier record in physical order keeps a unique key; a later one goes.
                for (std::int32_t number : BuildIndexBottomUp(*builder, index_.IndexUnique)) {
                    // If records 4 and 9 share a unique key, 9 comes back from the builder and is
                    // fetched again to be taken out.
                    TRecord* record = nullptr;
                    while (!FetchRecord(number, record)) AfterRestart(false);
                    try {
                        UndoInsert(*record, slot);
                    } catch (...) {
                        UnpinRecord(record);
                        throw;
                    }
                    UnpinRecord(record);
                }
                progress.Step(total, total);
            });
            progress.Finish();
        }
    } catch (...) {
        // The half-built index goes, pages and descriptor.
        try {
            // The count tells whether the descriptor was added at all; if that step itself failed,
            // there is nothing to delete.
            if (GetSecondaryIndexCount() > countBefore) DeleteIndexBySlot(slot, true);
        } catch (...) {
        }
        SetCurrentIndex(previous <= GetSecondaryIndexCount() || previous >= SysDeletedSlot ? previous
                                                                                          : PrimaryIndexSlot);
        throw;
    }
    // The new index does not become the current one: the earlier order returns, and range, filters
    // and position are then set up afresh.
    SetCurrentIndex(previous);
    ComputeBitmapMode();
    RecomputeRangeAndFilters();
    SetToBegin();
}

// Names are compared without surrounding blanks and without regard to case, and the first match
// wins. Whatever order was current before, a local cursor ends on the primary index, at the
// beginning and without a range.
void TDataCursor::DeleteIndex(const ShortString& indexName, bool removeDescriptor)
{
    if (!open_) Open();
    const std::string_view wanted = TrimBlanks(indexName.View());
    int found = -1;
    const int count = std::min(GetSecondaryIndexCount(), MaxSecondaryIndexes);
    for (int slot = PrimaryIndexSlot; slot <= count && found < 0; ++slot) {
        // The primary slot is matched against a default-constructed name, not against the name in
        // its descriptor.
        const ShortString stored = slot == PrimaryIndexSlot ? ShortString() : table_->GetIndexDescriptor(slot).Name;
        if (SameNameNoCase(wanted, TrimBlanks(stored.View()))) found = slot;
    }
    if (found < 0) RaiseIndexError(VELLUM_INVALIDINDEXNAME, GetDatabaseName().View(), tableName_.View(), wanted);
    // A temporary index lives in a private file: no exclusive access needed.
    if (!table_->GetIndexDescriptor(found).Temporary) {
        RequireExclusive();
        RequireWritable();
    }
    if (remote_) return TCursorRemote::DeleteIndex(*this, found, indexName, removeDescriptor);
    DeleteIndexBySlot(static_cast<std::uint8_t>(found), removeDescriptor);
    ClearRange();
    SetCurrentIndex(PrimaryIndexSlot);
    ComputeBitmapMode();
    RecomputeRangeAndFilters();
    SetToBegin();
}

// Works on a known slot and leaves range, filters and position to the caller. It keeps the
// cursor's order where it can, which the rollback of AddSecondaryIndex relies on.
void TDataCursor::DeleteIndexBySlot(std::uint8_t slot, bool removeDescriptor)
{
    // The slot is capped for this lookup because its range is checked only afterwards.
    if (!table_->GetIndexDescriptor(std::min<int>(slot, SysTextSlot)).Temporary) {
        RequireExclusive();
        RequireWritable();
    }
    if (slot > std::min(GetSecondaryIndexCount(), MaxSecondaryIndexes)) RaiseTableCode(VELLUM_INVALIDINDEXNAME);
    const std::uint8_t previous = index_.Slot;
    UnderWriteLock([&] {
        const std::int32_t root = table_->GetIndexDescriptor(slot).RootPage;
        // An index without a root has no pages to free and goes straight to the table's delete.
        if (root > 0) {
            SetCurrentIndex(slot);
            try {
                FreeIndexPages(root);
                SetRootPageNumber(0);
            } catch (...) {
                SetCurrentIndex(previous);
                throw;
            }
            SetCurrentIndex(previous);
        }
        table_->DeleteIndex(slot, removeDescriptor);
    });
    // The slots behind a removed one moved down a place.
    const bool gone = previous != RecordNumberOrder && previous < SysDeletedSlot &&
                      previous > std::min(GetSecondaryIndexCount(), MaxSecondaryIndexes);
    SetCurrentIndex(gone || (removeDescriptor && previous == slot) ? PrimaryIndexSlot : previous);
}

// Walks the tree with an explicit stack, fetching each page twice: first to push its children,
// then to free it. For root 5 with leaves 8 and 9, the order of freeing is 8, 9, 5.
void TDataCursor::FreeIndexPages(std::int32_t pageNumber)
{
    // Children before their page, each entry's subtree in order; a page met twice or a tree
    // deeper than any descent is damage.
    struct TItem {
        std::int32_t Page;
        int Depth;
        bool Expanded;
    };
    std::vector<TItem> stack{{pageNumber, 1, false}};
    std::unordered_set<std::int32_t> seen{pageNumber};
    while (!stack.empty()) {
        // A copy, because pushing children below may move the stack's storage.
        const TItem item = stack.back();
        TPage* page = nullptr;
        while (!FetchPage(item.Page, page)) AfterRestart(false);
        if (!item.Expanded) {
            stack.back().Expanded = true;
            std::vector<std::int32_t> children;
            const std::uint8_t type = page->GetPageType();
            if (type == ptRootInterior || type == ptInterior) {
                for (int i = 1; i <= page->GetKeyCount(); ++i) children.push_back(page->GetEntryPointer(i));
            } else if (type != ptLeaf && type != ptRootLeaf) {
                UnpinPage(page);
                RaiseIndexCorrupt();
            }
            UnpinPage(page);
            // A leaf may sit on the deepest level, but a page there that still has children is
            // refused.
            if (!children.empty() && item.Depth >= MaxDescentLevels) RaiseIndexCorrupt();
            // Pushed last to first, so that the first entry's subtree is on top and goes first.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                if (*it <= 0 || !seen.insert(*it).second) RaiseIndexCorrupt();
                stack.push_back({*it, item.Depth + 1, false});
            }
            continue;
        }
        stack.pop_back();
        FreePage(page);
        UnpinPage(page);
    }
}

}  // namespace vellum

// Tree changes of an index: insertion with splits up to a new root, deletion with merges,
// balances and root collapse. Separator keys and the record counts of interior entries are
// kept equal to the smallest key and the number of keys under each child: an insert raises
// the counts along the path above the level where it ends, the descent of a delete has
// already lowered them, and merges and balances set the counts they change from the pages.

#include <cstring>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/tables/IndexPage.h"
#include "engine/storage/tables/IndexTree.h"

namespace vellum {

namespace {

// A page pinned for the length of a scope.
class TPinnedPage {
public:
    TPinnedPage(TIndexCursor& cursor, TPage* page) : cursor_(cursor), page_(page) {}
    ~TPinnedPage() { cursor_.UnpinPage(page_); }
    TPinnedPage(const TPinnedPage&) = delete;
    TPinnedPage& operator=(const TPinnedPage&) = delete;

    TPage* operator->() const { return page_; }
    TPage& operator*() const { return *page_; }
    TPage* Get() const { return page_; }

private:
    TIndexCursor& cursor_;
    TPage* page_;
};

// A page a tree change needs; a missing page or a restart under the write lock is damage.
TPage* FetchPage(TIndexCursor& cursor, std::int32_t pageNumber, const TPage& from)
{
    // A page that leads back to itself is a damaged link.
    if (pageNumber <= 0 || pageNumber == from.GetPageNumber()) from.RaiseCorrupt();
    TPage* page = nullptr;
    if (!cursor.GetPage(pageNumber, page) || page == nullptr) from.RaiseCorrupt();
    return page;
}

// The parent of the page at the level and the entry that points to it.
TPage* FetchParent(TIndexCursor& cursor, const TPage& child, int level, int& entry)
{
    TIndexPath& path = cursor.GetPath();
    if (level < 2) child.RaiseCorrupt();
    TPage* parent = FetchPage(cursor, path.PageAt(level - 1), child);
    entry = path.EntryAt(level - 1);
    if (parent->IsLeaf() || entry < 1 || entry > parent->GetKeyCount() ||
        parent->GetEntryPointer(entry) != child.GetPageNumber()) {
        cursor.UnpinPage(parent);
        child.RaiseCorrupt();
    }
    return parent;
}

// Restores the cursor's level when a change one level up returns or raises.
class TLevelScope {
public:
    TLevelScope(TIndexPath& path, int level) : path_(path), level_(level) { path_.SetLevel(level - 1); }
    ~TLevelScope() { path_.SetLevel(level_); }
    TLevelScope(const TLevelScope&) = delete;
    TLevelScope& operator=(const TLevelScope&) = delete;

private:
    TIndexPath& path_;
    int level_;
};

// One record more under every path entry of levels 1..upTo.
void RaisePathCounts(TIndexCursor& cursor, const TPage& from, int upTo)
{
    if (!from.HasCounts()) return;
    TIndexPath& path = cursor.GetPath();
    const auto raise = [&](TPage& page, int level) {
        const int entry = path.EntryAt(level);
        if (page.IsLeaf() || entry < 1 || entry > page.GetKeyCount()) from.RaiseCorrupt();
        page.SetEntryRecordCount(entry, ClampCount(std::int64_t(page.GetEntryRecordCount(entry)) + 1));
    };
    for (int level = 1; level <= upTo; ++level) {
        // A page the descent still holds pinned is not fetched again.
        if (TPage* held = path.HeldAt(level)) {
            if (held->GetPageNumber() != path.PageAt(level)) from.RaiseCorrupt();
            raise(*held, level);
            continue;
        }
        TPinnedPage page(cursor, FetchPage(cursor, path.PageAt(level), from));
        raise(*page, level);
    }
}

// Removes the page's entry from its parent (the entry the path names one level up).
void DeleteFromParent(TIndexCursor& cursor, TPage& parent, int level)
{
    TLevelScope scope(cursor.GetPath(), level);
    parent.DeleteKey(cursor);
}

}  // namespace

void TPage::UpdateParentKey(TIndexCursor& cursor)
{
    if (count_ < 1) return;
    TIndexPath& path = cursor.GetPath();
    std::uint8_t key[MaxStoredKeySize];
    std::memcpy(key, GetKey(1), params_.KeySize);
    std::int32_t child = number_;
    for (int level = path.Level(); level > 1; --level) {
        TPinnedPage parent(cursor, FetchPage(cursor, path.PageAt(level - 1), *this));
        int entry = path.EntryAt(level - 1);
        if (parent->IsLeaf() || entry < 1 || entry > parent->GetKeyCount() ||
            parent->GetEntryPointer(entry) != child || parent->GetKeySize() != params_.KeySize)
            RaiseCorrupt();
        if (std::memcmp(parent->GetKey(entry), key, params_.KeySize) != 0) parent->SetKey(entry, key);
        if (entry != 1) break;
        child = parent->GetPageNumber();
    }
}

void TPage::InsertKey(TIndexCursor& cursor, const std::uint8_t* key, std::int32_t recordCount,
                      std::int32_t pointer)
{
    TIndexPath& path = cursor.GetPath();
    const int level = path.Level();
    if (level < 1 || level > TIndexPath::MaxLevels || path.PageAt(level) != number_) RaiseCorrupt();
    int position = path.EntryAt(level);
    InsertEntry(key, position);
    SetEntryPointer(position, pointer);
    if (!IsLeaf()) SetEntryRecordCount(position, recordCount);
    CompressAfterInsert(position);
    if (position == 1) UpdateParentKey(cursor);
    if (!IsOverflowing()) {
        RaisePathCounts(cursor, *this, level - 1);
        return;
    }

    const bool wasRoot = IsRoot();
    if (wasRoot && level != 1) RaiseTableError(VELLUM_TABLEFULL, context_ ? context_->DatabaseName.View() : "",
                                               context_ ? context_->TableName.View() : "");
    // A key past the last of the rightmost leaf (ascending appends) leaves the leaf full and
    // starts the new one with the key alone; any other overflow splits half and half.
    const bool pastRightEdge = IsLeaf() && next_ == 0 && position == count_;
    TPinnedPage fresh(cursor, cursor.AllocPage());
    Split(cursor, *fresh, pastRightEdge);

    if (wasRoot) {
        TPinnedPage root(cursor, cursor.AllocPage());
        root->SetPageType(ptRootInterior);
        int at = 0;
        root->InsertEntry(GetKey(1), at);
        root->SetEntryPointer(at, number_);
        root->SetEntryRecordCount(at, ClampCount(GetRecordCount()));
        root->InsertEntry(fresh->GetKey(1), at);
        root->SetEntryPointer(at, fresh->GetPageNumber());
        root->SetEntryRecordCount(at, ClampCount(fresh->GetRecordCount()));
        root->CalcCompression();
        cursor.SetRootPageNumber(root->GetPageNumber());
        return;
    }

    int entry = 0;
    TPinnedPage parent(cursor, FetchParent(cursor, *this, level, entry));
    parent->SetEntryRecordCount(entry, ClampCount(GetRecordCount()));
    // The new page goes in behind this page's entry: the 1-based entry is the 0-based
    // insert position.
    TLevelScope scope(path, level);
    parent->InsertKey(cursor, fresh->GetKey(1), ClampCount(fresh->GetRecordCount()), fresh->GetPageNumber());
}

void TPage::Split(TIndexCursor& cursor, TPage& newPage, bool lastOnly)
{
    if (count_ < 2) RaiseCorrupt();
    const std::uint8_t type = IsLeaf() ? ptLeaf : ptInterior;
    SetPageType(type);
    newPage.SetPageType(type);
    const int moved = lastOnly ? 1 : count_ / 2;
    const int kept = count_ - moved;
    newPage.CopyEntries(*this, kept + 1, moved, 0);
    RemoveEntries(kept + 1, moved);

    newPage.SetPrevPage(number_);
    newPage.SetNextPage(next_);
    if (next_ != 0) {
        TPinnedPage right(cursor, FetchPage(cursor, next_, *this));
        right->SetPrevPage(newPage.GetPageNumber());
    }
    SetNextPage(newPage.GetPageNumber());
    CalcCompression();
    newPage.CalcCompression();

    if (IsCompressed()) {
        while (newPage.IsOverflowing()) {
            if (newPage.GetKeyCount() < 2) RaiseCorrupt();
            CopyEntries(newPage, 1, 1, count_);
            newPage.RemoveEntries(1, 1);
            CalcCompression();
            newPage.CalcCompression();
            if (IsOverflowing()) RaiseCorrupt();
        }
        while (IsOverflowing()) {
            if (count_ < 2) RaiseCorrupt();
            newPage.CopyEntries(*this, count_, 1, 0);
            RemoveEntries(count_, 1);
            CalcCompression();
            newPage.CalcCompression();
            if (newPage.IsOverflowing()) RaiseCorrupt();
        }
    }
    dirty_ = true;
    newPage.SetDirty(true);
}

void TPage::BalanceWithLeft(TPage& left)
{
    const int total = left.count_ + count_;
    const int leftKeeps = (total + 1) / 2;
    const int moved = left.count_ - leftKeeps;
    if (moved > 0) {
        CopyEntries(left, leftKeeps + 1, moved, 0);
        left.RemoveEntries(leftKeeps + 1, moved);
    }
    left.CalcCompression();
    CalcCompression();
}

void TPage::BalanceWithRight(TPage& right)
{
    const int total = right.count_ + count_;
    const int rightGets = (total + 1) / 2;
    const int moved = right.count_ - rightGets;
    if (moved > 0) {
        CopyEntries(right, 1, moved, count_);
        right.RemoveEntries(1, moved);
    }
    right.CalcCompression();
    CalcCompression();
}

void TPage::MergeIntoLeft(TIndexCursor& cursor, TPage& left)
{
    left.CopyEntries(*this, 1, count_, left.count_);
    RemoveEntries(1, count_);
    left.SetNextPage(next_);
    if (next_ != 0) {
        TPinnedPage right(cursor, FetchPage(cursor, next_, *this));
        right->SetPrevPage(left.GetPageNumber());
    }
    left.CalcCompression();
    CalcCompression();
    cursor.FreePage(this);
}

void TPage::MergeIntoRight(TIndexCursor& cursor, TPage& right)
{
    right.CopyEntries(*this, 1, count_, 0);
    RemoveEntries(1, count_);
    right.SetPrevPage(prev_);
    if (prev_ != 0) {
        TPinnedPage left(cursor, FetchPage(cursor, prev_, *this));
        left->SetNextPage(right.GetPageNumber());
    }
    right.CalcCompression();
    CalcCompression();
    cursor.FreePage(this);
}

void TPage::DeleteKey(TIndexCursor& cursor)
{
    TIndexPath& path = cursor.GetPath();
    const int level = path.Level();
    if (level < 1 || level > TIndexPath::MaxLevels || path.PageAt(level) != number_ || count_ < 1)
        RaiseCorrupt();
    int position = path.EntryAt(level);
    if (position < 1) position = 1;
    if (position > count_) position = count_;
    const bool firstRemoved = position == 1;
    const int removedSize = IsCompressed() ? StoredEntrySize(position) : 0;
    DeleteEntry(position);
    CompressAfterDelete(position, removedSize);
    if (count_ > 0 && firstRemoved) UpdateParentKey(cursor);

    if (IsRoot()) {
        if (type_ == ptRootLeaf) {
            if (count_ == 0) {
                cursor.FreePage(this);
                cursor.SetRootPageNumber(0);
            }
        } else if (count_ == 1) {
            // The root's only child becomes the root.
            TPinnedPage child(cursor, FetchPage(cursor, GetEntryPointer(1), *this));
            child->SetPageType(child->IsLeaf() ? ptRootLeaf : ptRootInterior);
            child->SetPrevPage(0);
            child->SetNextPage(0);
            cursor.FreePage(this);
            cursor.SetRootPageNumber(child->GetPageNumber());
        } else if (count_ == 0) {
            RaiseCorrupt();
        }
        return;
    }

    if (IsCompressed()) {
        // Compressed leaves go only when empty.
        if (count_ > 0) return;
        int entry = 0;
        TPinnedPage parent(cursor, FetchParent(cursor, *this, level, entry));
        if (prev_ != 0) {
            TPinnedPage left(cursor, FetchPage(cursor, prev_, *this));
            left->SetNextPage(next_);
        }
        if (next_ != 0) {
            TPinnedPage right(cursor, FetchPage(cursor, next_, *this));
            right->SetPrevPage(prev_);
        }
        cursor.FreePage(this);
        DeleteFromParent(cursor, *parent, level);
        return;
    }

    const int capacity = GetCapacity();
    if (count_ >= capacity / 2) return;

    int entry = 0;
    TPinnedPage parent(cursor, FetchParent(cursor, *this, level, entry));
    // A page that is its parent's only entry has no neighbour under the same parent;
    // it stays as it is rather than mixing entries across parents.
    if (parent->GetKeyCount() < 2) return;

    if (entry != 1) {
        TPinnedPage left(cursor, FetchPage(cursor, prev_, *this));
        if (parent->GetEntryPointer(entry - 1) != left->GetPageNumber() || left->GetKeySize() != params_.KeySize)
            RaiseCorrupt();
        if (left->GetKeyCount() + count_ < capacity) {
            MergeIntoLeft(cursor, *left);
            parent->SetEntryRecordCount(entry - 1, ClampCount(left->GetRecordCount()));
            DeleteFromParent(cursor, *parent, level);
        } else {
            BalanceWithLeft(*left);
            parent->SetKey(entry, GetKey(1));
            parent->SetEntryRecordCount(entry - 1, ClampCount(left->GetRecordCount()));
            parent->SetEntryRecordCount(entry, ClampCount(GetRecordCount()));
        }
    } else {
        TPinnedPage right(cursor, FetchPage(cursor, next_, *this));
        if (parent->GetEntryPointer(2) != right->GetPageNumber() || right->GetKeySize() != params_.KeySize)
            RaiseCorrupt();
        if (right->GetKeyCount() + count_ < capacity) {
            MergeIntoRight(cursor, *right);
            parent->SetKey(2, right->GetKey(1));
            parent->SetEntryRecordCount(2, ClampCount(right->GetRecordCount()));
            DeleteFromParent(cursor, *parent, level);
        } else {
            BalanceWithRight(*right);
            parent->SetKey(2, right->GetKey(1));
            parent->SetEntryRecordCount(1, ClampCount(GetRecordCount()));
            parent->SetEntryRecordCount(2, ClampCount(right->GetRecordCount()));
            UpdateParentKey(cursor);
        }
    }
}

}  // namespace vellum

// Append runs: a run of inserts past the last key of an index goes into the rightmost leaf
// it kept pinned, with the path above it, instead of descending from the root for each key.
// The tree changes exactly as the descent's insert changes it.

#include <algorithm>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"

namespace vellum {

namespace {

// The interior pages of a path are held for the count raise while the insert runs.
class THeldEdge {
public:
    THeldEdge(TIndexPath& path, int levels) : path_(path), levels_(levels) {}
    ~THeldEdge()
    {
        for (int level = 1; level <= levels_; ++level) path_.Hold(level, nullptr);
    }
    THeldEdge(const THeldEdge&) = delete;
    THeldEdge& operator=(const THeldEdge&) = delete;

private:
    TIndexPath& path_;
    int levels_;
};

}  // namespace

void TDataCursor::BeginAppendRun()
{
    EndAppendRun();
    appendRun_ = !remote_ && table_ != nullptr;
}

void TDataCursor::EndAppendRun() noexcept
{
    appendRun_ = false;
    DropAppendEdges();
}

void TDataCursor::DropAppendEdges() noexcept
{
    for (TAppendEdge& edge : appendEdges_)
        for (TPage* page : edge.Pages) UnpinPage(page);
    appendEdges_.clear();
}

void TDataCursor::DropAppendEdge(std::uint8_t slot) noexcept
{
    for (std::size_t i = 0; i < appendEdges_.size(); ++i) {
        if (appendEdges_[i].Slot != slot) continue;
        for (TPage* page : appendEdges_[i].Pages) UnpinPage(page);
        appendEdges_.erase(appendEdges_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

bool TDataCursor::InsertAtAppendEdge(const std::uint8_t* key, std::int32_t recordNumber)
{
    // Pages reached without a fetch keep no take-back image: only a change taken back as
    // one goes past the fetches.
    if (!table_->GetIndexFile().TakenBackAsOne()) return false;
    const auto found = std::find_if(appendEdges_.begin(), appendEdges_.end(),
                                    [this](const TAppendEdge& e) { return e.Slot == index_.Slot; });
    if (found == appendEdges_.end()) return false;
    TAppendEdge& edge = *found;
    const int levels = static_cast<int>(edge.Pages.size());
    TPage* leaf = edge.Pages.back();
    const int count = leaf->GetKeyCount();
    if (edge.Root != RootPageNumber() || !leaf->IsLeaf() || count < 1 || leaf->GetNextPage() != 0 ||
        leaf->GetKeySize() != index_.KeySize)
        return false;
    // The descent would take the last entry of every level and insert behind the leaf's last key.
    if (comparer_.CompareKeys(leaf->GetKey(count), key, index_.KeySize) >= 0) return false;
    for (int level = 1; level < levels; ++level) {
        const TPage& page = *edge.Pages[level - 1];
        if (page.IsLeaf() || page.GetKeyCount() < 1 ||
            page.GetEntryPointer(page.GetKeyCount()) != edge.Pages[level]->GetPageNumber())
            return false;
    }
    path_.Clear();
    THeldEdge held(path_, levels - 1);
    for (int level = 1; level <= levels; ++level) {
        TPage* page = edge.Pages[level - 1];
        if (!path_.Push(page->GetPageNumber(), level < levels ? page->GetKeyCount() : count)) return false;
        if (level < levels) path_.Hold(level, page);
    }
    leaf->InsertKey(*this, key, 1, recordNumber);
    // A split (a new root's with it) moves the right edge: the next insert descends and
    // keeps the new one.
    if (leaf->GetNextPage() != 0) DropAppendEdge(index_.Slot);
    return true;
}

void TDataCursor::KeepAppendEdge() noexcept
{
    DropAppendEdge(index_.Slot);
    TAppendEdge edge;
    edge.Slot = index_.Slot;
    edge.Root = RootPageNumber();
    try {
        // No growth while pages are pinned.
        edge.Pages.reserve(TIndexPath::MaxLevels);
        std::int32_t n = edge.Root;
        for (int level = 1; level <= TIndexPath::MaxLevels && n > 0; ++level) {
            TPage* page = nullptr;
            if (!FetchPage(n, page) || page == nullptr) break;
            edge.Pages.push_back(page);
            if (page->GetKeyCount() < 1) break;
            if (page->IsLeaf()) {
                if (page->GetNextPage() != 0) break;
                appendEdges_.push_back(std::move(edge));
                return;
            }
            n = page->GetEntryPointer(page->GetKeyCount());
        }
    } catch (...) {
        // Without a kept path the next insert descends.
    }
    for (TPage* page : edge.Pages) UnpinPage(page);
}

}  // namespace vellum

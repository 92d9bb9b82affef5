#pragma once
// What the tree changes of an index (TPage.InsertKey, TPage.DeleteKey and the splits,
// balances and merges behind them, IndexTree.cpp) ask of the cursor that runs them: its
// descent path from the root to the leaf, the key comparison of its current index and the
// page services of that index.
//
// Contract of the record counts: an insert descends with FindInsertPosition without
// touching the counts (an interior position 0 is taken as 1), pushes each page and position
// on the path and calls InsertKey on the pinned leaf, which raises the counts along the
// path. A delete descends with FindDeletePosition, lowering by one the count of every
// interior entry it passes, and calls DeleteKey on the pinned leaf.

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/storage/tables/TableServices.h"

namespace vellum {

class TKeyComparer;
class TPage;

// A count of records under an interior entry as its 32-bit field holds it.
inline std::int32_t ClampCount(std::int64_t n)
{
    if (n > INT32_MAX) return INT32_MAX;
    if (n < 0) return 0;
    return static_cast<std::int32_t>(n);
}

// The cursor's descent path: per level (1 = root) the page of that level and the entry
// position in it. At the leaf the position is 0-based for an insert (FindInsertPosition)
// and 1-based for a delete; interior positions are the 1-based entries followed.
class TIndexPath {
public:
    static constexpr int MaxLevels = 64;

    int Level() const { return level_; }
    void SetLevel(int level) { level_ = level; }
    std::int32_t PageAt(int level) const { return InRange(level) ? pages_[level] : 0; }
    int EntryAt(int level) const { return InRange(level) ? entries_[level] : 0; }
    void SetPageAt(int level, std::int32_t page)
    {
        if (!InRange(level)) return;
        pages_[level] = page;
        reached_ = std::max(reached_, level);
    }
    void SetEntryAt(int level, int entry)
    {
        if (!InRange(level)) return;
        entries_[level] = entry;
        reached_ = std::max(reached_, level);
    }

    // Every level zero again; only those written since the last clear need it.
    void Clear()
    {
        level_ = 0;
        std::fill_n(pages_.begin(), reached_ + 1, 0);
        std::fill_n(entries_.begin(), reached_ + 1, 0);
        std::fill_n(held_.begin(), reached_ + 1, nullptr);
        reached_ = 0;
    }
    // Goes one level down onto the page; false beyond 64 levels (the caller raises 8965).
    bool Push(std::int32_t page, int entry)
    {
        if (level_ >= MaxLevels) return false;
        ++level_;
        pages_[level_] = page;
        entries_[level_] = entry;
        held_[level_] = nullptr;
        reached_ = std::max(reached_, level_);
        return true;
    }
    // The page of the level as the descent holds it pinned, or none: the count raise after an
    // insert takes it from here instead of fetching it again. The holder takes it off before
    // its pin goes.
    TPage* HeldAt(int level) const { return InRange(level) ? held_[level] : nullptr; }
    void Hold(int level, TPage* page)
    {
        if (!InRange(level)) return;
        held_[level] = page;
        reached_ = std::max(reached_, level);
    }

private:
    static bool InRange(int level) { return level >= 1 && level <= MaxLevels; }

    int level_ = 0;
    int reached_ = 0;  // the highest level written since the last clear
    std::array<std::int32_t, MaxLevels + 1> pages_{};
    std::array<int, MaxLevels + 1> entries_{};
    std::array<TPage*, MaxLevels + 1> held_{};
};

// The cursor as the tree changes see it (the engine's cursor implements it).
class TIndexCursor : public TCursorServices {
public:
    virtual TIndexPath& GetPath() = 0;
    // Comparison of the current index's keys.
    virtual TKeyComparer& GetKeyComparer() = 0;

    // Page services of the current index. GetPage returns the page pinned; false when the
    // table changed and the operation must restart.
    virtual bool GetPage(std::int32_t pageNumber, TPage*& page) = 0;
    virtual void UnpinPage(TPage* page) = 0;
    // A fresh, pinned, reset page of the current index.
    virtual TPage* AllocPage() = 0;
    virtual void FreePage(TPage* page) = 0;
    virtual void SetRootPageNumber(std::int32_t pageNumber) = 0;
};

}  // namespace vellum

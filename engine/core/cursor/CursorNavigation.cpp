// Cursor navigation in index order: descents, steps over the leaf copies, positioning,
// Skip and the moves with their result codes. Record-number order is CursorRecordOrder.cpp.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

namespace {

// Ordinals are computed in 64 bits but stored in 32-bit fields. A negative one becomes 0, which
// GetRecordNumber reads as no position in index order, and one past INT32_MAX is pinned there
// instead of wrapping to a negative number.
std::int32_t ClampOrdinal(std::int64_t n)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, INT32_MAX));
}

}  // namespace

// ---- descents and steps ---------------------------------------------------------------

bool TDataCursor::Descend(TSeekKind kind, const std::uint8_t* key, const std::uint8_t* highKey, TPage& into,
                          int& entry, std::int64_t& number, bool& exact)
{
    return DescendTo(kind, key, highKey, &into, entry, number, exact);
}

// Walks from the root to a leaf, letting the page at each level choose entry p by kind, and copies
// the leaf into the caller's page. False means the tree has to be entered again from the root, so
// the outputs are not usable. True with entry 0 means an empty tree. A null into skips the copy
// when just the entry, number or match is wanted. FindKey takes no position, so with it number
// comes back as 1 whichever entry is found.
bool TDataCursor::DescendTo(TSeekKind kind, const std::uint8_t* key, const std::uint8_t* highKey, TPage* into,
                            int& entry, std::int64_t& number, bool& exact)
{
    exact = false;
    entry = 0;
    number = 0;
    bool restart = false;
    TPage* page = table_->GetRootPage(*this, restart);
    if (restart) return false;
    // No root and no restart is an empty tree. The caller's page gets zero keys and page number 0,
    // which is what PositionOnEndOnce tests for after the descent.
    if (page == nullptr) {
        if (into != nullptr) {
            into->SetKeyCount(0);
            into->SetPageNumber(0);
        }
        return true;
    }
    TKeyComparer& cmp = comparer_;
    std::int64_t position = 1;
    for (int level = 1;; ++level) {
        int p = 1;
        bool equal = false;
        try {
            // The level bound ends a descent whose child links form a cycle; an empty or raw data
            // page cannot be searched for a child either.
            if (level > MaxDescentLevels || page->GetKeyCount() < 1 || page->GetPageType() == ptRawData)
                page->RaiseCorrupt();
            switch (kind) {
            case TSeekKind::SeekKey: equal = page->SeekKey(cmp, key, false, p, position); break;
            case TSeekKind::SeekKeyNearest: equal = page->SeekKey(cmp, key, true, p, position); break;
            case TSeekKind::ScanKey: equal = page->ScanKey(cmp, key, highKey, false, p, position); break;
            case TSeekKind::First: page->SeekFirst(p, position); break;
            case TSeekKind::Last: page->SeekLast(p, position); break;
            case TSeekKind::RangeStart: page->SeekRangeStart(cmp, key, p, position); break;
            case TSeekKind::RangeEnd: page->SeekRangeEnd(cmp, key, p, position); break;
            case TSeekKind::LowKey: page->SeekLowKey(cmp, key, p, position); break;
            case TSeekKind::HighKey: page->SeekHighKey(cmp, key, p, position); break;
            case TSeekKind::FindKey: equal = page->FindKey(cmp, key, p); break;
            }
            // The entry is checked before it is used to read a child pointer or handed out as a
            // leaf position.
            if (p < 1 || p > page->GetKeyCount()) page->RaiseCorrupt();
        } catch (...) {
            // The page is still pinned when a search or check throws, so the pin is given back
            // before the error travels on.
            UnpinPage(page);
            throw;
        }
        if (page->IsLeaf()) {
            // The leaf is copied while it is pinned; after the unpin the cache may reuse the page,
            // so callers work on the copy.
            if (into != nullptr) into->Assign(*page);
            UnpinPage(page);
            entry = p;
            number = position;
            exact = equal;
            return true;
        }
        // The child number is read before the parent is unpinned. At most one page of the path is
        // pinned by this loop at a time.
        const std::int32_t child = page->GetEntryPointer(p);
        UnpinPage(page);
        if (!FetchPage(child, page)) return false;
    }
}

// Moves one entry within the leaf copy, or replaces the copy with the neighbouring leaf. Failed
// (end of the leaf chain) and Restart both leave page, entry and number as they were. Example:
// entry 5 of 5 with number 40, stepped forward, becomes entry 1 of the next leaf with number 41.
TDataCursor::TStepResult TDataCursor::StepEntry(TPage& page, int& entry, std::int64_t& number, int direction)
{
    const int count = page.GetKeyCount();
    if (direction > 0 && entry < count) {
        ++entry;
        ++number;
        return TStepResult::Moved;
    }
    if (direction < 0 && entry > 1) {
        --entry;
        --number;
        return TStepResult::Moved;
    }
    const std::int32_t neighbour = direction > 0 ? page.GetNextPage() : page.GetPrevPage();
    if (neighbour == 0) return TStepResult::Failed;
    TPage* fetched = nullptr;
    if (!FetchPage(neighbour, fetched)) return TStepResult::Restart;
    // A leaf's neighbour has to be another, non-empty leaf; anything else is a broken link. The
    // fetched page is unpinned first because RaiseCorrupt does not return here.
    if (!fetched->IsLeaf() || fetched->GetKeyCount() < 1 || neighbour == page.GetPageNumber()) {
        UnpinPage(fetched);
        page.RaiseCorrupt();
    }
    page.Assign(*fetched);
    UnpinPage(fetched);
    // Must follow the Assign: stepping backward, the key count read here is that of the new leaf,
    // whose last entry is the one wanted.
    entry = direction > 0 ? 1 : page.GetKeyCount();
    number += direction > 0 ? 1 : -1;
    return TStepResult::Moved;
}

// A leaf entry's pointer is the physical record number, which is also the record's bit in the
// bitmap. Call it in bitmap mode, when the bitmap exists.
bool TDataCursor::EntryVisible(const TPage& page, int entry) const
{
    return visibleBitmap_->GetBit(page.GetEntryPointer(entry));
}

// Strictly above: a key equal to the end key still belongs to the range.
bool TDataCursor::AboveRangeEnd(const std::uint8_t* key)
{
    return CompareKeys(key, rangeEndKey_.data(), index_.KeySize) > 0;
}

// Strictly below: a key equal to the start key still belongs to the range.
bool TDataCursor::BelowRangeStart(const std::uint8_t* key)
{
    return CompareKeys(key, rangeStartKey_.data(), index_.KeySize) < 0;
}

// Tells whether a step in this direction can skip the key compare for the whole leaf. The answer
// is remembered by image stamp and direction, so a walk compares once per leaf. Just the bound
// ahead is tested. Example: with end key 50, a leaf of 10 to 40 is inside going forward, while one
// of 30 to 60 is not and its entries are compared singly.
bool TDataCursor::LeafInsideRange(const TPage& page, int direction)
{
    const std::uint64_t image = page.ImageStamp();
    if (image == rangeLeafImage_ && direction == rangeLeafDirection_) return rangeLeafInside_;
    const int count = page.GetKeyCount();
    // A leaf's keys run in index order: its last key before the end puts every one before it.
    rangeLeafInside_ = count >= 1 && (direction > 0 ? !AboveRangeEnd(page.GetKey(count))
                                                    : !BelowRangeStart(page.GetKey(1)));
    rangeLeafImage_ = image;
    rangeLeafDirection_ = direction;
    return rangeLeafInside_;
}

// Tests an entry the cursor already stands on against both range bounds and the bitmap, since no
// direction of travel vouches for either side.
bool TDataCursor::CurrentAcceptable(const TPage& page, int entry)
{
    if (entry < 1 || entry > page.GetKeyCount()) return false;
    if (bitmapMode_ && !EntryVisible(page, entry)) return false;
    if (rangeActive_ && (AboveRangeEnd(page.GetKey(entry)) || BelowRangeStart(page.GetKey(entry)))) return false;
    return true;
}

// Steps until an entry passes the filter, the range or the leaf chain ends, or a restart is
// needed. moved is set but not cleared here, so the caller must pass it in as false. After Failed
// the copy may stand on a hidden entry or on one just outside the range, which is what
// SettleAfterFailedStep repairs.
TDataCursor::TStepResult TDataCursor::Step(TPage& page, int& entry, std::int64_t& number, int direction,
                                           bool inRange, bool filtered, bool& moved)
{
    // Each entry is passed at most once; more steps than entries means a cycle of links. The
    // bound is never below 2: a step that passes fewer entries does not read it.
    std::int64_t limit = 2;
    for (std::int64_t passed = 0;; ++passed) {
        // The record count is asked for on the fourth pass, so short steps do not pay for it. With
        // 100 physical records the limit becomes 102, and the walk is declared corrupt once 103
        // entries have been passed.
        if (passed == 3) limit = static_cast<std::int64_t>(GetPhysicalRecordCount()) + 2;
        if (passed > limit) page.RaiseCorrupt();
        const TStepResult r = StepEntry(page, entry, number, direction);
        if (r != TStepResult::Moved) return r;
        moved = true;
        if (inRange && !LeafInsideRange(page, direction)) {
            const std::uint8_t* key = page.GetKey(entry);
            if (direction > 0 ? AboveRangeEnd(key) : BelowRangeStart(key)) return TStepResult::Failed;
        }
        if (!filtered || EntryVisible(page, entry)) return TStepResult::Moved;
    }
}

// Finds the entry to rest on when a step ran off the end. If nothing moved and the entry is
// acceptable, the cursor stays; otherwise it walks back to the nearest acceptable one. Example:
// standing on 3 with 4 and 5 hidden and last, the step passes both and fails, and the way back
// skips 4 and ends on 3. Entry 0 reports that none is left; false is a restart.
bool TDataCursor::SettleAfterFailedStep(TPage& page, int& entry, std::int64_t& number, int direction, bool moved)
{
    if (!moved && CurrentAcceptable(page, entry)) return true;
    bool back = false;
    const TStepResult r = Step(page, entry, number, -direction, rangeActive_, bitmapMode_, back);
    if (r == TStepResult::Restart) return false;
    if (r == TStepResult::Failed) entry = 0;
    return true;
}

// The copy is skipped when the page is the position page itself, as after TakeWorkPosition or a
// walk in SkipOnce; then just entry and number are stored.
void TDataCursor::StorePosition(const TPage& page, int entry, std::int64_t number)
{
    if (&page != positionPage_.get()) positionPage_->Assign(page);
    positionEntry_ = entry;
    positionNumber_ = ClampOrdinal(number);
}

// Both end flags together mark a view with no current record. Page number 0 and entry 0 tell
// SkipOnce that there is nothing to step from, so it positions on the first or last entry instead.
void TDataCursor::SetEmptyPosition()
{
    if (positionPage_) {
        positionPage_->Reset();
        positionPage_->SetPageNumber(0);
        positionPage_->SetDirty(false);
    }
    positionEntry_ = 0;
    positionNumber_ = 0;
    physicalRecordNumber_ = 0;
    atBof_ = true;
    atEof_ = true;
}

// ---- positioning ----------------------------------------------------------------------

void TDataCursor::PositionOnFirst()
{
    // An absolute move drops the pending half step that SkipOnce would otherwise subtract from the
    // next skip.
    offBookmark_ = 0;
    if (UsesRecordNumberOrder()) {
        PositionOnFirstRecordOrder();
        return;
    }
    // An empty view is settled from the counts, with no descent into the tree.
    if (GetRecordCount() == 0) {
        SetEmptyPosition();
        return;
    }
    RunWithRestart([this] { return PositionOnEndOnce(1); });
}

void TDataCursor::PositionOnLast()
{
    offBookmark_ = 0;
    if (UsesRecordNumberOrder()) {
        PositionOnLastRecordOrder();
        return;
    }
    if (GetRecordCount() == 0) {
        SetEmptyPosition();
        return;
    }
    RunWithRestart([this] { return PositionOnEndOnce(-1); });
}

// One attempt at finding an end of the view: descend to the boundary, step into the range if the
// descent stopped short of it, then step over hidden entries. False asks for a new attempt and is
// returned before the cursor's position is replaced.
bool TDataCursor::PositionOnEndOnce(int direction)
{
    // direction 1: the first visible entry (of the range), -1: the last.
    const bool first = direction > 0;
    int entry = 0;
    std::int64_t number = 0;
    bool exact = false;
    bool moved = false;
    const TSeekKind kind = rangeActive_ ? (first ? TSeekKind::RangeStart : TSeekKind::RangeEnd)
                                        : (first ? TSeekKind::First : TSeekKind::Last);
    // The bounds of the range found its first key already while nothing changed since.
    const bool kept = first && rangeActive_ && KeptRangeStart(entry, number);
    // Whether kept or freshly descended, the leaf has to be in the work page, since
    // TakeWorkPosition swaps that page in.
    TPage& page = kept ? *workPage_ : ScratchPage();
    if (!kept && !Descend(kind, first ? rangeStartKey_.data() : rangeEndKey_.data(), nullptr, page, entry, number, exact))
        return false;
    if (page.GetKeyCount() == 0) {
        SetEmptyPosition();
        return true;
    }
    // With true this tests the side the walk comes from, with false the far side. For the first
    // entry these are below the start and above the end; for the last entry they are the other way
    // round.
    auto outside = [&](bool beforeStart) {
        return first == beforeStart ? BelowRangeStart(page.GetKey(entry)) : AboveRangeEnd(page.GetKey(entry));
    };
    if (rangeActive_) {
        // The descent may end on the entry just outside the range: the boundary is then
        // the neighbouring entry of the next (prior) leaf.
        while (outside(true)) {
            const TStepResult r = Step(page, entry, number, direction, false, false, moved);
            if (r == TStepResult::Restart) return false;
            if (r == TStepResult::Failed) {
                SetEmptyPosition();
                return true;
            }
        }
        // The walk may jump right over the range. With range 20 to 30 and keys 10 and 40, it
        // starts on 10, steps to 40, and 40 is above the end, so the view is empty.
        if (outside(false)) {
            SetEmptyPosition();
            return true;
        }
    }
    // The boundary entry may be hidden by the filter. Running out of range here means that no
    // entry in it is visible, so there is nothing to settle back on.
    if (bitmapMode_ && !EntryVisible(page, entry)) {
        const TStepResult r = Step(page, entry, number, direction, rangeActive_, true, moved);
        if (r == TStepResult::Restart) return false;
        if (r == TStepResult::Failed) {
            SetEmptyPosition();
            return true;
        }
    }
    TakeWorkPosition(entry, number, false);
    return true;
}

// Moves to the next acceptable entry or, at the end, back to the last one with eof set. A true
// result can still carry entry 0 when no entry is acceptable, so the caller has to check for it.
bool TDataCursor::StepForwardOrSettle(TPage& page, int& entry, std::int64_t& number, bool& eof)
{
    bool moved = false;
    const TStepResult r = Step(page, entry, number, 1, rangeActive_, bitmapMode_, moved);
    if (r == TStepResult::Restart) return false;
    if (r == TStepResult::Failed) {
        if (!SettleAfterFailedStep(page, entry, number, 1, moved)) return false;
        eof = true;
    }
    return true;
}

// Swapping the pages makes the found leaf the position without a copy, and the old position page
// becomes the next work page. Any reference to the work page taken before this call now names the
// position page.
void TDataCursor::TakeWorkPosition(int entry, std::int64_t number, bool eof)
{
    std::swap(positionPage_, workPage_);
    StorePosition(*positionPage_, entry, number);
    atBof_ = false;
    atEof_ = eof;
}

void TDataCursor::Skip(std::int32_t n)
{
    // A zero skip leaves the end flags and a pending offBookmark_ untouched.
    if (n == 0) return;
    if (UsesRecordNumberOrder()) {
        SkipRecordOrder(n);
        return;
    }
    // Every restart first returns to the position the step started from.
    TStepBookmark bookmark;
    while (!SkipOnce(n, bookmark)) {
        // Only the key is taken by the step; the rest is cleared when a restart returns to it.
        if (bookmark.Size < bookmark.Key.size()) {
            std::fill(bookmark.Key.begin() + static_cast<std::ptrdiff_t>(bookmark.Size), bookmark.Key.end(), 0);
            bookmark.Size = bookmark.Key.size();
        }
        AfterRestart(true, &bookmark.Key);
    }
}

// The first call of a skip wins and later ones do nothing. A retry therefore starts from where the
// skip began, not from wherever a broken-off walk had come to.
void TDataCursor::TakeStepBookmark(TStepBookmark& bookmark) const
{
    if (bookmark.Taken) return;
    bookmark.Size = TakeBookmarkKey(bookmark.Key);
    bookmark.Taken = true;
}

// Compares number and image stamp of the index's newest cached page with the position copy. False
// does not prove the copy stale: SkipOnce answers it with a fetch, NextInLeaf by declining.
bool TDataCursor::LeafCopyCurrent() const
{
    const TPage* newest = table_->GetIndexFile().NewestCachedPage(GetIndexSlot());
    return newest != nullptr && newest->GetPageNumber() == positionPage_->GetPageNumber() &&
           newest->ImageStamp() == positionPage_->ImageStamp();
}

// One attempt at a skip; false means that the tree changed and Skip must return to the bookmark
// and try again. Each false return comes after the bookmark was taken, except for the single step
// within a current leaf, which fetches no neighbour.
bool TDataCursor::SkipOnce(std::int32_t n, TStepBookmark& bookmark)
{
    const int direction = n > 0 ? 1 : -1;
    // Widened before the sign is dropped, because the magnitude of INT32_MIN does not fit in 32
    // bits.
    std::int64_t steps = std::abs(static_cast<std::int64_t>(n));
    // The cursor already stands on the neighbour in this direction, so one step is done. With
    // offBookmark_ at 1, Skip(1) takes no step and Skip(3) takes two, while Skip(-1) still takes
    // its full step.
    if (offBookmark_ == direction) --steps;
    offBookmark_ = 0;
    if (GetRecordCount() == 0) {
        SetEmptyPosition();
        return true;
    }
    if (positionPage_->GetPageNumber() == 0 || positionEntry_ < 1) {
        // No entry to step from: the view begins (or ends) here.
        if (direction > 0)
            PositionOnFirst();
        else
            PositionOnLast();
        return true;
    }
    // The entry the skip asks for is the current one; all that remains is to clear the end flags.
    if (steps == 0) {
        atBof_ = atEof_ = false;
        return true;
    }
    // The cached leaf may be newer than the copy: fetched again unless the copy is current
    // (the fetch would then find the same image, with no miss).
    const bool current = LeafCopyCurrent();
    auto leftLeafLevel = [](const TPage& leaf) { return !leaf.IsLeaf() || leaf.IsFreed() || leaf.GetKeyCount() < 1; };
    if (!current) {
        // Taken before the fetch and the Assign below, while the copy still shows the entry the
        // cursor was on.
        TakeStepBookmark(bookmark);
        TPage* cached = nullptr;
        if (!FetchPage(positionPage_->GetPageNumber(), cached)) return false;
        if (leftLeafLevel(*cached)) {
            // The page left this leaf level (another cursor of this process changed the tree):
            // back to the bookmark, as after another user's change.
            UnpinPage(cached);
            return false;
        }
        positionPage_->Assign(*cached);
        UnpinPage(cached);
    } else if (leftLeafLevel(*positionPage_)) {
        TakeStepBookmark(bookmark);
        return false;
    }
    // The walk changes the position page in place, while positionEntry_ and positionNumber_ keep
    // their old values until StorePosition. After a restart in mid-walk they no longer belong
    // together, which is why the bookmark has to exist before the first step.
    TPage& page = *positionPage_;
    // The refreshed leaf may hold fewer entries than the old copy: entry 12 becomes 10 if just 10
    // are left.
    int entry = std::min(positionEntry_, page.GetKeyCount());
    std::int64_t number = positionNumber_;
    // One step within a current leaf copy, unfiltered, fetches nothing (a range end steps
    // back onto the same leaf): any other may restart.
    const bool withinLeaf = current && steps == 1 && !bitmapMode_ &&
                            (direction > 0 ? entry < page.GetKeyCount() : entry > 1);
    if (!withinLeaf) TakeStepBookmark(bookmark);
    for (std::int64_t i = 0; i < steps; ++i) {
        bool moved = false;
        const TStepResult r = Step(page, entry, number, direction, rangeActive_, bitmapMode_, moved);
        if (r == TStepResult::Restart) return false;
        // Running off the end is a completed skip, not an error. A Skip(10) with three entries
        // ahead rests on the last of them with atEof_ set, so the cursor keeps a real position
        // beside the flag.
        if (r == TStepResult::Failed) {
            if (!SettleAfterFailedStep(page, entry, number, direction, moved)) return false;
            if (entry == 0) {
                SetEmptyPosition();
                return true;
            }
            StorePosition(page, entry, number);
            atEof_ = direction > 0;
            atBof_ = direction < 0;
            return true;
        }
    }
    StorePosition(page, entry, number);
    atBof_ = atEof_ = false;
    return true;
}

void TDataCursor::GoToPosition(std::int32_t n)
{
    offBookmark_ = 0;
    if (UsesRecordNumberOrder()) {
        // The bitmaps have to be up to date before visibleCount_ is read and before the visible
        // records are counted off below.
        EnsureBitmaps();
        if (visibleCount_ <= 0) {
            SetEmptyPosition();
            return;
        }
        if (n < 1) {
            PositionOnFirst();
            atBof_ = true;
            return;
        }
        // Counting starts from record 0, before the first one, so going n visible records forward
        // gives the nth. If there are fewer, the cursor is at the end.
        atBof_ = atEof_ = false;
        positionNumber_ = 0;
        physicalRecordNumber_ = 0;
        if (!visibleBitmap_->SkipForward(physicalRecordNumber_, n, positionNumber_)) atEof_ = true;
        return;
    }
    if (GetRecordCount() == 0) {
        SetEmptyPosition();
        return;
    }
    // Both ends are visited first, so an ordinal outside the view leaves the cursor on the nearest
    // end with its flag set. Ordinals in index order count hidden entries too: if the first three
    // are filtered out, the first visible one is number 4 and asking for 2 gives atBof_.
    PositionOnFirst();
    if (atBof_ && atEof_) return;
    if (n < GetRecordNumber()) {
        atBof_ = true;
        return;
    }
    PositionOnLast();
    if (atBof_ && atEof_) return;
    if (n > GetRecordNumber()) {
        atEof_ = true;
        return;
    }
    RunWithRestart([this, n] { return GoToPositionOnce(n); });
}

// Finds an entry by ordinal, using the record counts kept in the inner pages instead of a key.
// False is a restart; the position is replaced once the target is settled.
bool TDataCursor::GoToPositionOnce(std::int32_t n)
{
    // Turns a number within the range into one within the whole index: with the range starting at
    // 101, n of 5 means entry 105.
    const std::int64_t target = static_cast<std::int64_t>(rangeActive_ ? rangeFirstPosition_ : 1) + n - 1;
    bool restart = false;
    TPage* page = table_->GetRootPage(*this, restart);
    if (restart) return false;
    if (page == nullptr) {
        SetEmptyPosition();
        return true;
    }
    TPage& leaf = ScratchPage();
    std::int64_t position = 1;
    int entry = 1;
    for (int level = 1;; ++level) {
        const int count = page->GetKeyCount();
        if (level > MaxDescentLevels || count < 1 || page->GetPageType() == ptRawData) {
            UnpinPage(page);
            leaf.RaiseCorrupt();
        }
        if (page->IsLeaf()) {
            // The clamp keeps the entry inside the leaf when the counts above it promised more or
            // fewer; the walk below makes up a shortfall.
            entry = static_cast<int>(std::clamp<std::int64_t>(target - position + 1, 1, count));
            leaf.Assign(*page);
            UnpinPage(page);
            break;
        }
        // position is the ordinal of the first entry under child i. With counts 40, 40, 40 and
        // target 95, it goes from 1 to 41 to 81 and the third child is taken; there the entry is
        // 95 - 81 + 1 = 15. The last child is not tested, so a target beyond the counts ends up in
        // it.
        int i = 1;
        for (; i < count; ++i) {
            const std::int64_t under = page->GetEntryRecordCount(i);
            if (position + under > target) break;
            position += under;
        }
        const std::int32_t child = page->GetEntryPointer(i);
        UnpinPage(page);
        if (!FetchPage(child, page)) return false;
    }
    std::int64_t number = position + entry - 1;
    bool eof = false;
    // Counts that do not add up: walk on to the ordinal.
    while (number < target) {
        const TStepResult r = StepEntry(leaf, entry, number, 1);
        if (r == TStepResult::Restart) return false;
        if (r == TStepResult::Failed) {
            eof = true;
            break;
        }
    }
    // A hidden target gives way to the next visible entry, or to the last visible one with eof
    // set.
    if (bitmapMode_ && !EntryVisible(leaf, entry)) {
        if (!StepForwardOrSettle(leaf, entry, number, eof)) return false;
        if (entry == 0) {
            SetEmptyPosition();
            return true;
        }
    }
    TakeWorkPosition(entry, number, eof);
    return true;
}

// ---- counts and numbers ---------------------------------------------------------------

std::int32_t TDataCursor::GetRecordCount() const
{
    if (table_ == nullptr) return 0;
    return RecordCountIn(UsesRecordNumberOrder());
}

// The order of the tests matters: a filter or a remote cursor has its own count, which goes before
// the table's and the range's. The caller passes the order in so that it is worked out once.
std::int32_t TDataCursor::RecordCountIn(bool recordOrder) const
{
    // Remote: the count of the last position reply.
    if (bitmapsDeferred_) return GetPhysicalRecordCount() == 0 ? 0 : GetIndexRecordCount();
    if (bitmapMode_ || remote_) return visibleCount_;
    if (recordOrder) return table_->GetRecordCount();
    if (!rangeActive_) return index_.Slot == SysDeletedSlot ? GetPhysicalRecordCount() : table_->GetRecordCount();
    // A bound of 0 or less means that the range holds no entries.
    if (rangeFirstPosition_ <= 0 || rangeLastPosition_ <= 0) return 0;
    // Both bounds belong to the range: 101 to 120 gives 20. Bounds that cross give 0 rather than a
    // negative count.
    return std::max(rangeLastPosition_ - rangeFirstPosition_ + 1, 0);
}

// Counts from the start of the range in index order: position 105 in a range starting at 101 is
// record 5. A result of 0 means no position.
std::int32_t TDataCursor::GetRecordNumber() const
{
    if (remote_ || UsesRecordNumberOrder()) return positionNumber_;
    if (positionNumber_ <= 0) return 0;
    return positionNumber_ - (rangeActive_ ? rangeFirstPosition_ : 1) + 1;
}

std::int32_t TDataCursor::GetPhysicalRecordNumber() const
{
    if (table_ == nullptr) return 0;
    const bool recordOrder = UsesRecordNumberOrder();
    // An empty view answers 0 even if the fields still hold an earlier position.
    if (RecordCountIn(recordOrder) == 0) return 0;
    if (remote_ || recordOrder) return physicalRecordNumber_;
    if (!HasPosition()) return 0;
    return positionPage_->GetEntryPointer(positionEntry_);
}

// ---- the current record ---------------------------------------------------------------

void TDataCursor::RefreshCurrentRecord(TReadDirection direction, bool readAhead)
{
    // Loads the record at the current position into currentRecord_, from the scan run if it has
    // it, else through the table. A restart returns to the bookmark and tries again.
    if (!currentRecord_) return;
    currentRecord_->SetRecordSize(recordBufferSize_);
    for (int attempt = 0;; ++attempt) {
        const std::int32_t n = GetPhysicalRecordNumber();
        // With no current record the buffer is zeroed, so it does not keep showing the record
        // before.
        if (n <= 0) {
            std::memset(currentRecord_->GetBuffer(), 0, recordBufferSize_);
            return;
        }
        // An index entry that points past the last physical record cannot be read; it is reported
        // as index corruption.
        if (n > GetPhysicalRecordCount()) RaiseTableCode(VELLUM_INDEXCORRUPT);
        // Above 0 the run supplied the record, 0 means that the table has to be asked, and a
        // negative result goes straight to the restart below.
        const int taken = TakeFromScanRun(static_cast<std::uint32_t>(n), direction);
        if (taken > 0) {
            NoteDelivered(static_cast<std::uint32_t>(n), direction);
            break;
        }
        TRecord* record = nullptr;
        // The cursor sizes the read-ahead in either order (CountSequentialRecords).
        if (taken == 0 && table_->GetRecord(this, static_cast<std::uint32_t>(n), record, direction, true, readAhead)) {
            currentRecord_->Assign(*record);
            table_->UnpinRecord(record);
            NoteDelivered(static_cast<std::uint32_t>(n), direction);
            break;
        }
        // Another user changed the table: back to the position, then its record. A fetch
        // that asks for the restart leaves the cursor's own position as it was.
        const TBookmark bookmark = TakeBookmark();
        AfterRestart(true, &bookmark);
        // attempt counts from 0, so the fourth failed try raises the timeout, after the position
        // has been restored.
        if (attempt > 2) RaiseTableCode(VELLUM_LOCKTIMEOUT);
    }
    // Runs on the freshly loaded image, whichever way it came, and before DeliverCurrent copies it
    // out.
    ComputeFields(currentRecord_->GetBuffer());
}

// Hands the code back so that a move can clear the caller's buffer and answer in one statement. A
// null buffer is allowed; any other must hold recordBufferSize_ bytes.
EngineCode TDataCursor::ZeroFill(std::uint8_t* buffer, EngineCode code) const
{
    if (buffer != nullptr) std::memset(buffer, 0, recordBufferSize_);
    return code;
}

// With a null buffer just the cursor's own record is refreshed. The result is 0 because read
// failures arrive as exceptions.
EngineCode TDataCursor::DeliverCurrent(std::uint8_t* buffer, TReadDirection direction)
{
    RefreshCurrentRecord(direction);
    if (buffer != nullptr) std::memcpy(buffer, currentRecord_->GetBuffer(), recordBufferSize_);
    return 0;
}

// ---- the moves ------------------------------------------------------------------------

void TDataCursor::SetToBegin()
{
    // Locally, stepping back from the first entry fails and settles on it again with atBof_ set.
    // The following GetNextRecord sees that flag and delivers the first record instead of skipping
    // it.
    if (remote_) return RemoteMove(remote::REQUEST_SETTOBEGIN);
    TReadScope read(*this);
    PositionOnFirst();
    Skip(-1);
    RefreshCurrentRecord(TReadDirection::Forward);
}

void TDataCursor::StartForwardWalk()
{
    // A cheaper start than SetToBegin for a local cursor: nothing is searched or read. The empty
    // position sets atBof_, so the first GetNextRecord positions on the first entry itself.
    if (remote_) return SetToBegin();
    offBookmark_ = 0;
    SetEmptyPosition();
    if (currentRecord_) std::memset(currentRecord_->GetBuffer(), 0, recordBufferSize_);
}

void TDataCursor::SetToEnd()
{
    // The mirror of SetToBegin: the step past the last entry sets atEof_, and GetPriorRecord then
    // delivers the last record.
    if (remote_) return RemoteMove(remote::REQUEST_SETTOEND);
    TReadScope read(*this);
    PositionOnLast();
    Skip(1);
    RefreshCurrentRecord(TReadDirection::Backward);
}

bool TDataCursor::SetToRecordNumber(std::int32_t n)
{
    if (remote_) return RemoteSetToRecordNumber(n);
    TReadScope read(*this);
    GoToPosition(n);
    RefreshCurrentRecord(TReadDirection::Forward);
    // The cursor may have landed on a neighbour because n was hidden or out of bounds; true is
    // kept for an exact hit.
    return !atBof_ && !atEof_ && GetRecordNumber() == n;
}

bool TDataCursor::NextInLeaf(std::uint8_t* buffer)
{
    // The step and read a walk makes over most entries: the next entry of a current leaf
    // copy, in the range, its record in the scan run as the table holds it now or in the
    // shared cache. Skip would fetch, lock and bookmark nothing for it, and
    // RefreshCurrentRecord take the record from there: the same position and record,
    // without their general checks.
    if (atBof_ || atEof_ || offBookmark_ != 0 || bitmapMode_ || !currentRecord_ || table_ == nullptr || !open_)
        return false;
    // The position and the caller's buffer stay untouched on every false return, so the caller can
    // go on with the general path as if this had not been tried.
    const TPage& page = *positionPage_;
    const int entry = positionEntry_ + 1;
    if (positionEntry_ < 1 || entry > page.GetKeyCount() || UsesRecordNumberOrder()) return false;
    // A change seen since (the read bracket would resync) or one the run does not show.
    if (TableChanged() || (scanRunCount_ > 0 && !(scanRunStamp_ == CurrentScanRunStamp()))) return false;
    const TDataSession* session = GetSession();
    if (session != nullptr && session->GetStrictChangeDetection()) return false;
    // The leaf-wide answer is asked first; the key is compared just in the leaf where the range
    // may end.
    if (rangeActive_ && !LeafInsideRange(page, 1) && AboveRangeEnd(page.GetKey(entry))) return false;
    if (RecordCountIn(false) == 0 || !LeafCopyCurrent()) return false;
    const std::int32_t n = page.GetEntryPointer(entry);
    // A record number out of bounds is left to the general path, where RefreshCurrentRecord
    // reports the corruption.
    if (n <= 0 || n > GetPhysicalRecordCount()) return false;
    const auto number = static_cast<std::uint32_t>(n);
    TDataFile& file = table_->GetDataFile();
    const std::uint32_t recordSize = file.GetRecordSize();
    if (recordSize == 0) return false;
    // The run holds scanRunCount_ consecutive records. The first compare keeps the unsigned
    // subtraction from wrapping. With a run of 50 from 200, record 249 is offset 49 and in it, 250
    // is not.
    const bool fromRun = scanRunCount_ > 0 && number >= scanRunFirst_ && number - scanRunFirst_ < scanRunCount_;
    // Outside the run only a cached record, read where it is: a miss may start a run or take
    // the read lock.
    TRecord* cached = fromRun ? nullptr : file.PinCachedRecord(number);
    if (!fromRun && cached == nullptr) return false;
    // The record is in hand from here on, so the position can move; doing it earlier would leave
    // the cursor advanced on a false return.
    positionEntry_ = entry;
    positionNumber_ = ClampOrdinal(std::int64_t{positionNumber_} + 1);
    if (currentRecord_->GetRecordSize() != recordBufferSize_) currentRecord_->SetRecordSize(recordBufferSize_);
    if (fromRun) {
        currentRecord_->AssignImage(&file, number,
                                    scanRun_.get() + static_cast<std::size_t>(number - scanRunFirst_) * recordSize,
                                    recordSize);
    } else {
        currentRecord_->Assign(*cached);
        table_->UnpinRecord(cached);
    }
    NoteDelivered(number, TReadDirection::Forward);
    ComputeFields(currentRecord_->GetBuffer());
    if (buffer != nullptr) std::memcpy(buffer, currentRecord_->GetBuffer(), recordBufferSize_);
    return true;
}

EngineCode TDataCursor::GetNextRecord(std::uint8_t* buffer)
{
    if (remote_) return RemoteStep(remote::REQUEST_GETNEXTRECORD, buffer);
    // Tried before the read scope is opened, so most steps of a walk do without it.
    if (NextInLeaf(buffer)) return 0;
    TReadScope read(*this);
    // atBof_ means that the first record is still to be delivered. After StartForwardWalk both
    // flags are set, so this test has to come before any look at atEof_.
    if (atBof_)
        PositionOnFirst();
    else
        Skip(1);
    if (atEof_) return ZeroFill(buffer, VELLUM_EOF);
    return DeliverCurrent(buffer, TReadDirection::Forward);
}

EngineCode TDataCursor::GetPriorRecord(std::uint8_t* buffer)
{
    if (remote_) return RemoteStep(remote::REQUEST_GETPRIORRECORD, buffer);
    TReadScope read(*this);
    // atEof_ means that the last record is still to be delivered going backward, so the cursor
    // positions on it rather than stepping past it.
    if (atEof_)
        PositionOnLast();
    else
        Skip(-1);
    if (atBof_) return ZeroFill(buffer, VELLUM_BOF);
    return DeliverCurrent(buffer, TReadDirection::Backward);
}

// count is the number of records wanted on entry and delivered on return; buffers needs room for
// the number wanted. Asking for 10 with 7 left gives count 7, VELLUM_EOF and a zeroed eighth
// buffer. If the view ends exactly with the block the code is 0, and the next call answers the
// end.
EngineCode TDataCursor::ReadRecordBlock(std::int32_t& count, std::uint8_t* buffers)
{
    if (remote_) return TCursorRemote::ReadRecordBlock(*this, count, buffers);
    TReadScope read(*this);
    EngineCode code = 0;
    std::int32_t i = 0;
    for (; i < count; ++i) {
        std::uint8_t* buffer = buffers + static_cast<std::size_t>(i) * recordBufferSize_;
        // Tested before atEof_ because an empty position sets both flags, and a walk just started
        // has to look for its first record.
        if (atBof_) {
            PositionOnFirst();
        } else if (atEof_) {
            code = ZeroFill(buffer, VELLUM_EOF);
            break;
        } else if (NextInLeaf(buffer)) {
            // NextInLeaf has already filled the buffer, so the delivery below is passed over.
            continue;
        } else {
            Skip(1);
        }
        if (atEof_) {
            code = ZeroFill(buffer, VELLUM_EOF);
            break;
        }
        DeliverCurrent(buffer, TReadDirection::Forward);
    }
    count = i;
    return code;
}

EngineCode TDataCursor::GetCurrentRecord(std::uint8_t* buffer, bool lock)
{
    if (remote_) return TCursorRemote::GetCurrentRecord(*this, buffer, lock);
    TReadScope read(*this);
    offBookmark_ = 0;
    auto endCode = [this]() -> EngineCode {
        if (atBof_ && atEof_) return VELLUM_NOCURRREC;
        if (atBof_) return VELLUM_BOF;
        if (atEof_) return VELLUM_EOF;
        return 0;
    };
    // At an end there is no record to lock or compare, so the code is answered before any lock is
    // taken.
    EngineCode code = endCode();
    if (code != 0) return ZeroFill(buffer, code);
    if (lock) {
        // The caller's buffer holds the record as it read it: a record changed since then
        // is not edited (8708).
        auto changed = [&] { return !exclusive_ && buffer != nullptr && currentRecord_ && !currentRecord_->Matches(buffer); };
        TDataSession* session = GetSession();
        // Under the optimistic protocol no lock is taken here; the caller's copy is merely
        // compared with the cursor's record.
        if (session != nullptr && session->GetLockProtocol() == lpOptimistic) {
            if (changed()) RaiseTableCode(VELLUM_KEYORRECDELETED);
        } else {
            LockRecord(0);
            // The lock may have re-synchronised the position: no end code is answered locked.
            code = endCode();
            if (code != 0) {
                UnlockRecord(lockedRecord_);
                return ZeroFill(buffer, code);
            }
            // The comparison is made under the lock, and the lock is given back before the error
            // is raised so that a refused edit leaves none behind.
            if (changed()) {
                UnlockRecord(lockedRecord_);
                RaiseTableCode(VELLUM_KEYORRECDELETED);
            }
        }
    }
    return DeliverCurrent(buffer, TReadDirection::Forward);
}

// Moves this cursor to the record the other stands on. In record order the physical number is
// enough. In index order this cursor's own key is built from the other's record and sought, so the
// two need not use the same index.
EngineCode TDataCursor::SetToCursor(TDataCursor& other)
{
    if (remote_) return TCursorRemote::SetToCursor(*this, other);
    TReadScope read(*this);
    offBookmark_ = 0;
    EngineCode code = 0;
    if (UsesRecordNumberOrder()) {
        const std::int32_t target = other.GetPhysicalRecordNumber();
        GoToPhysicalRecord(target);
        // GoToPhysicalRecord may stop on a different record, so the number reached is compared
        // with the one asked for.
        if (target == 0 || physicalRecordNumber_ != target || atBof_ || atEof_) code = VELLUM_RECNOTFOUND;
    } else {
        std::uint8_t key[KeyBufferSize] = {};
        if (other.CurrentRecord() == nullptr || other.GetPhysicalRecordNumber() == 0) {
            code = VELLUM_RECNOTFOUND;
        } else {
            BuildIndexKey(other.CurrentRecord()->GetBuffer(), key);
            if (!SeekKey(key, false, false)) code = VELLUM_RECNOTFOUND;
        }
    }
    // Runs on a miss as well, so that currentRecord_ agrees with wherever the search left the
    // cursor.
    RefreshCurrentRecord(TReadDirection::Forward);
    return code;
}

}  // namespace vellum

// Record-number order over the visible-records bitmap, the bitmaps it needs, bookmarks and
// the return to a bookmark after an index, range or table change.

#include <algorithm>
#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"

namespace vellum {

// ---- bitmaps --------------------------------------------------------------------------

void TDataCursor::ComputeBitmapMode()
{
    const bool on = UsesRecordNumberOrder() || HasActiveFilter();
    // The bitmaps, their flags and the count are cleared on the change from on to off alone.
    // Turning the mode on builds nothing here: RecomputeRangeAndFilters does that once bitmapMode_
    // is set.
    if (bitmapMode_ && !on) {
        visibleBitmap_->SetSize(0);
        rangeBitmap_->SetSize(0);
        activeRecordsBitmap_->SetSize(0);
        activeRecordsCurrent_ = false;
        activeRecordsAllSet_ = false;
        visibleCount_ = 0;
    }
    if (!on) bitmapsDeferred_ = false;
    bitmapMode_ = on;
}

// Puts the building off. The count drops to 0 at once, so a method that reads visibleCount_ has to
// call EnsureBitmaps first, as the record-order moves below do.
void TDataCursor::DeferBitmaps()
{
    bitmapsDeferred_ = true;
    visibleCount_ = 0;
}

// Walks the current index from the low key, leaf by leaf, and lets each leaf add its entries up to
// the high key. False means that the walk met a restart and has to be run again; an empty index or
// range is a success that adds nothing.
bool TDataCursor::AddSlotRangeToBitmap(const std::uint8_t* low, const std::uint8_t* high, TRecordsBitmap& bitmap)
{
    TPage& page = ScratchPage();
    int entry = 0;
    std::int64_t number = 0;
    bool exact = false;
    if (!Descend(TSeekKind::LowKey, low, nullptr, page, entry, number, exact)) return false;
    if (page.GetKeyCount() == 0) return true;
    // The descent can end on an entry below the low key, so the walk starts one entry further on.
    // If none follows, nothing lies in the range.
    if (CompareKeys(page.GetKey(entry), low, index_.KeySize) < 0) {
        const TStepResult r = StepEntry(page, entry, number, 1);
        if (r == TStepResult::Restart) return false;
        if (r == TStepResult::Failed) return true;
    }
    const std::int32_t pages = table_->GetIndexFile().GetPageCount();
    for (std::int32_t visited = 0;; ++visited) {
        // Bounds the walk when leaf links run in a circle: with 10 pages in the file, the pass
        // with visited at 11 raises.
        if (visited > pages) page.RaiseCorrupt();
        if (!page.AddRangeToBitmap(comparer_, high, entry, bitmap)) return true;
        // From the leaf's last entry a single step leads into the next leaf.
        entry = page.GetKeyCount();
        const TStepResult r = StepEntry(page, entry, number, 1);
        if (r == TStepResult::Restart) return false;
        if (r == TStepResult::Failed) return true;
    }
}

// The range, live-records and filter bitmaps (CursorFilterBitmaps.cpp).
void TDataCursor::RebuildVisibleBitmap() { RebuildBitmaps(nullptr); }

void TDataCursor::RecomputeRangeAndFilters()
{
    if (!open_ || table_ == nullptr) return;
    ComputeRangeBounds();
    if (bitmapMode_) RebuildVisibleBitmap();
}

// ---- record-number order --------------------------------------------------------------

void TDataCursor::PositionOnFirstRecordOrder()
{
    EnsureBitmaps();
    if (visibleCount_ <= 0) {
        SetEmptyPosition();
        return;
    }
    atBof_ = atEof_ = false;
    // The walk starts before record 1, at position 0, so one step finds the first visible record:
    // with records 3 and 5 visible it ends on record 3, position 1.
    positionNumber_ = 0;
    physicalRecordNumber_ = 0;
    visibleBitmap_->SkipForward(physicalRecordNumber_, 1, positionNumber_);
}

void TDataCursor::PositionOnLastRecordOrder()
{
    EnsureBitmaps();
    if (visibleCount_ <= 0) {
        SetEmptyPosition();
        return;
    }
    atBof_ = atEof_ = false;
    // The mirror of the first position: with 3 and 5 visible among 6 records it starts at record
    // 7, position 3, and one step back gives record 5, position 2.
    positionNumber_ = visibleCount_ + 1;
    physicalRecordNumber_ = visibleBitmap_->RecordCount() + 1;
    visibleBitmap_->SkipBackward(physicalRecordNumber_, 1, positionNumber_);
}

void TDataCursor::SkipRecordOrder(std::int32_t n)
{
    const int direction = n > 0 ? 1 : -1;
    std::int32_t steps = n > 0 ? n : -n;
    // When the bookmarked record was gone, the cursor already stands on a neighbour, and a skip
    // towards that side has one step behind it. Bookmark 5 gone and cursor on 7: a skip of 1 stays
    // on 7, a skip of -1 moves back from 7.
    if (offBookmark_ == direction) --steps;
    offBookmark_ = 0;
    EnsureBitmaps();
    if (visibleCount_ <= 0) {
        SetEmptyPosition();
        return;
    }
    // Without a position there is nothing to count from: a skip of whatever length goes to the
    // first or the last record.
    if (physicalRecordNumber_ == 0 && positionNumber_ == 0 && atBof_ && atEof_) {
        if (direction > 0)
            PositionOnFirstRecordOrder();
        else
            PositionOnLastRecordOrder();
        return;
    }
    const bool all = steps == 0 || (direction > 0 ? visibleBitmap_->SkipForward(physicalRecordNumber_, steps, positionNumber_)
                                                   : visibleBitmap_->SkipBackward(physicalRecordNumber_, steps, positionNumber_));
    if (all) {
        atBof_ = atEof_ = false;
    } else {
        atEof_ = direction > 0;
        atBof_ = direction < 0;
    }
}

// Moves to the visible record nearest to n, with n first brought into 1 to the record count; 0
// leaves the position alone. With 2, 5 and 9 visible, n = 6 lands on 9, and the two set bits
// before it make its position 3.
void TDataCursor::GoToPhysicalRecord(std::int32_t n)
{
    if (n == 0) return;
    EnsureBitmaps();
    const std::int32_t count = visibleBitmap_->RecordCount();
    n = std::clamp(n, 1, std::max(count, 1));
    atBof_ = atEof_ = false;
    physicalRecordNumber_ = n;
    NearestVisibleRecord();
    if (physicalRecordNumber_ > 0) positionNumber_ = visibleBitmap_->CountSetBefore(physicalRecordNumber_) + 1;
}

// Looks forward first and backward only if nothing visible follows. It leaves positionNumber_ as
// it was, so the callers count it anew.
void TDataCursor::NearestVisibleRecord()
{
    EnsureBitmaps();
    const std::int32_t p = physicalRecordNumber_;
    if (visibleBitmap_->GetBit(p)) return;
    std::int32_t position = p;
    std::int32_t sequence = 0;
    if (visibleBitmap_->SkipForward(position, 1, sequence)) {
        physicalRecordNumber_ = position;
        return;
    }
    position = p;
    if (visibleBitmap_->SkipBackward(position, 1, sequence)) {
        physicalRecordNumber_ = position;
        return;
    }
    SetEmptyPosition();
}

// ---- bookmarks and returning to them --------------------------------------------------

void TDataCursor::GetBookmark(std::uint8_t* bookmark) const
{
    if (remote_) return TCursorRemote::GetBookmark(*this, bookmark);
    if (UsesRecordNumberOrder()) {
        PutI32(bookmark, physicalRecordNumber_);
        return;
    }
    const int k = std::clamp(index_.KeySize, 0, KeyBufferSize);
    if (HasPosition())
        std::memcpy(bookmark, positionPage_->GetKey(positionEntry_), static_cast<std::size_t>(k));
    else
        std::memset(bookmark, 0, static_cast<std::size_t>(k));
}

TBookmark TDataCursor::TakeBookmark() const
{
    TBookmark bookmark{};
    if (open_) GetBookmark(bookmark.data());
    return bookmark;
}

// Returns how many leading bytes identify the position: 4 for a record number, else the key size.
// For an open local cursor the bytes after them keep what the caller's bookmark held, so they must
// not be compared.
std::size_t TDataCursor::TakeBookmarkKey(TBookmark& bookmark) const
{
    if (!open_ || remote_) {
        bookmark = TakeBookmark();
        return bookmark.size();
    }
    GetBookmark(bookmark.data());
    return UsesRecordNumberOrder() ? 4 : static_cast<std::size_t>(std::clamp(index_.KeySize, 0, KeyBufferSize));
}

bool TDataCursor::SetToBookmark(const std::uint8_t* bookmark, bool keepFlags, bool insideRead)
{
    if (!open_) return false;
    if (remote_) return TCursorRemote::SetToBookmark(*this, bookmark, keepFlags, insideRead);
    if (!insideRead) BeginRead();
    bool result = keepFlags;
    try {
        offBookmark_ = 0;
        if (UsesRecordNumberOrder())
            GoToPhysicalRecord(GetI32(bookmark));
        else
            SeekKey(bookmark, true, keepFlags);
        RefreshCurrentRecord(TReadDirection::Forward);
        // With keepFlags the result is true wherever the seek ends. Otherwise the position is read
        // back after the refresh and must equal the bookmark.
        if (!keepFlags) {
            std::uint8_t reached[KeyBufferSize] = {};
            GetBookmark(reached);
            result = !(atBof_ && atEof_) &&
                     (UsesRecordNumberOrder() ? GetI32(reached) == GetI32(bookmark)
                                              : CompareKeys(reached, bookmark, index_.KeySize) == 0);
        }
    } catch (...) {
        if (!insideRead) EndRead();
        throw;
    }
    if (!insideRead) EndRead();
    return result;
}

// The range and bitmaps are brought up to date first, as the bookmark is sought within them. The
// flags still describe the position before the change and choose the case.
void TDataCursor::ReturnToBookmark(const TBookmark& bookmark)
{
    RecomputeRangeAndFilters();
    const bool wasEmpty = atBof_ && atEof_;
    if (!wasEmpty && (atBof_ || atEof_)) {
        // Before the first (after the last) record the cursor stays at that end: a record
        // inserted there since is the next (prior) one.
        const bool bof = atBof_;
        offBookmark_ = 0;
        if (bof)
            PositionOnFirst();
        else
            PositionOnLast();
        if (!(atBof_ && atEof_)) {
            atBof_ = bof;
            atEof_ = !bof;
        }
    } else if (UsesRecordNumberOrder()) {
        const std::int32_t p = GetI32(bookmark.data());
        if (p == 0 || wasEmpty) {
            PositionOnFirst();
            if (!(atBof_ && atEof_)) atBof_ = true;
        } else {
            const bool wasBof = atBof_;
            const bool wasEof = atEof_;
            GoToPhysicalRecord(p);
            if (!(atBof_ && atEof_)) {
                atBof_ = wasBof;
                atEof_ = wasEof;
            }
            // Notes on which side of the lost record the cursor landed, for the next skip:
            // bookmark 5 and landing on 7 gives 1, landing on 3 gives -1.
            offBookmark_ = physicalRecordNumber_ > p ? 1 : (physicalRecordNumber_ < p ? -1 : 0);
            if (atBof_ && atEof_) offBookmark_ = 0;
        }
    } else if (wasEmpty) {
        PositionOnFirst();
        if (!(atBof_ && atEof_)) atBof_ = true;
    } else {
        const bool found = SeekKey(bookmark.data(), true, true);
        offBookmark_ = 0;
        if (!found && HasPosition() && !(atBof_ && atEof_)) {
            const int c = CompareKeys(positionPage_->GetKey(positionEntry_), bookmark.data(), index_.KeySize);
            offBookmark_ = c > 0 ? 1 : (c < 0 ? -1 : 0);
        }
    }
    // Back on its position the cursor reads the one record: a walk from here reads ahead
    // with its own step.
    RefreshCurrentRecord(TReadDirection::Forward, false);
}

void TDataCursor::AfterRestart(bool reposition, const TBookmark* bookmark)
{
    // The counts are saved before the position is restored, so the change that caused the restart
    // is taken as seen. The retry loops pass false, which renews range and bitmaps and leaves the
    // position to them.
    SaveChangeCounts();
    if (reposition && bookmark != nullptr)
        ReturnToBookmark(*bookmark);
    else
        RecomputeRangeAndFilters();
}

void TDataCursor::Resync()
{
    if (!open_) return;
    offBookmark_ = 0;
    if (UsesRecordNumberOrder()) {
        EnsureBitmaps();
        if (atBof_ && atEof_ && visibleCount_ > 0) {
            PositionOnFirst();
            atBof_ = true;
        } else if (physicalRecordNumber_ > 0) {
            NearestVisibleRecord();
            if (physicalRecordNumber_ > 0)
                positionNumber_ = visibleBitmap_->CountSetBefore(physicalRecordNumber_) + 1;
        } else {
            PositionOnFirst();
            if (!(atBof_ && atEof_)) atBof_ = true;
        }
    } else {
        std::uint8_t key[KeyBufferSize] = {};
        // The key comes from the record held in memory, not from the old index position, so a
        // record whose key was just changed is found at its new place.
        if (currentRecord_ && !(atBof_ && atEof_)) {
            BuildIndexKey(currentRecord_->GetBuffer(), key);
            SeekKey(key, true, true);
        } else {
            PositionOnFirst();
            if (!(atBof_ && atEof_)) atBof_ = true;
        }
    }
    RefreshCurrentRecord(TReadDirection::Forward);
}

}  // namespace vellum

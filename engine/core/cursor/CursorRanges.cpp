// Key ranges: SetRange, ResetRange, ClearRange and the ordinals of the range's first and
// last keys.

#include <algorithm>
#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

void TDataCursor::ClearRange()
{
    rangeStartKey_.assign(KeyBufferSize, 0);
    rangeEndKey_.assign(KeyBufferSize, 0xFF);
    rangeFirstPosition_ = 1;
    rangeLastPosition_ = table_ != nullptr ? table_->GetRecordCount() : 0;
    rangeActive_ = false;
    rangeLeafImage_ = 0;
}

void TDataCursor::SetRange(bool keysGiven, const std::uint8_t* start, std::int32_t startFieldCount,
                           const std::uint8_t* end, std::int32_t endFieldCount)
{
    if (!open_ || UsesRecordNumberOrder()) return;
    if (remote_) return TCursorRemote::SetRange(*this, keysGiven, start, startFieldCount, end, endFieldCount);
    TReadScope read(*this);
    StoreRange(keysGiven, start, startFieldCount, end, endFieldCount);
    Resync();
}

void TDataCursor::SetRangeWithoutPosition(bool keysGiven, const std::uint8_t* start, std::int32_t startFieldCount,
                                          const std::uint8_t* end, std::int32_t endFieldCount)
{
    if (!open_ || UsesRecordNumberOrder()) return;
    if (remote_) return TCursorRemote::SetRange(*this, keysGiven, start, startFieldCount, end, endFieldCount);
    TReadScope read(*this);
    StoreRange(keysGiven, start, startFieldCount, end, endFieldCount);
    SetEmptyPosition();
}

void TDataCursor::StoreRange(bool keysGiven, const std::uint8_t* start, std::int32_t startFieldCount,
                             const std::uint8_t* end, std::int32_t endFieldCount)
{
    const int k = index_.KeySize;
    const bool descending = index_.IndexDescending;
    auto build = [&](const std::uint8_t* source, std::int32_t fieldCount, bool high, std::vector<std::uint8_t>& out) {
        std::vector<std::uint8_t> key(KeyBufferSize, 0);
        if (keysGiven)
            std::memcpy(key.data(), source, static_cast<std::size_t>(k));
        else
            BuildIndexKey(source, key.data());
        const int n = std::clamp<std::int32_t>(fieldCount, 0, index_.IndexFieldCount);
        if ((n >= 1 && n < index_.IndexFieldCount) || !index_.IndexUnique) {
            const int fields = n == 0 ? index_.IndexFieldCount : n;
            int length = 0;
            for (int i = 0; i < fields; ++i) length += index_.IndexFields[i].PartSize + 1;
            if (high)
                PadKeyHigh(key.data(), length);
            else
                PadKeyLow(key.data(), length);
        }
        out = std::move(key);
    };
    // An absent start is the first key of the index, an absent end its last: in byte terms
    // the lowest and the highest key, exchanged for a descending index.
    std::vector<std::uint8_t> startKey(KeyBufferSize, 0);
    std::vector<std::uint8_t> endKey(KeyBufferSize, 0);
    if (start != nullptr)
        build(start, startFieldCount, descending, startKey);
    else if (descending)
        HighestKey(startKey.data());
    else
        LowestKey(startKey.data());
    if (end != nullptr)
        build(end, endFieldCount, !descending, endKey);
    else if (descending)
        LowestKey(endKey.data());
    else
        HighestKey(endKey.data());
    rangeStartKey_ = std::move(startKey);
    rangeEndKey_ = std::move(endKey);
    rangeLeafImage_ = 0;
    rangeActive_ = true;
    RecomputeRangeAndFilters();
}

void TDataCursor::ResetRange()
{
    if (remote_) return TCursorRemote::ResetRange(*this);
    if (!open_ || UsesRecordNumberOrder()) return;
    TReadScope read(*this);
    ClearRange();
    RecomputeRangeAndFilters();
    Resync();
}

void TDataCursor::ComputeRangeBounds()
{
    if (computingBounds_) return;
    computingBounds_ = true;
    rangeStartStamp_ = {};
    rangeLeafImage_ = 0;
    struct TGuard {
        bool& flag;
        ~TGuard() { flag = false; }
    } guard{computingBounds_};
    if (!rangeActive_ || UsesRecordNumberOrder()) {
        rangeFirstPosition_ = 1;
        rangeLastPosition_ = table_->GetRecordCount();
        return;
    }
    if (CompareKeys(rangeStartKey_.data(), rangeEndKey_.data(), index_.KeySize) > 0) {
        rangeFirstPosition_ = rangeLastPosition_ = 0;
        return;
    }
    RunWithRestart([this] { return ComputeRangeBoundsOnce(); });
}

TDataCursor::TWalkLeafStamp TDataCursor::CurrentLeafStamp() const
{
    return {table_, index_.Slot, table_->GetIndexChangeCount(), table_->GetDataChangeCount(), table_->GetDiscardCount()};
}

bool TDataCursor::HoldsRangeStart(const std::unique_ptr<TPage>& page) const
{
    return page && rangeStartStamp_.Table != nullptr && page->GetPageNumber() != 0 &&
           page->ImageStamp() == rangeStartImage_;
}

TPage& TDataCursor::ScratchPage()
{
    // The range's start the bounds left in the work page moves aside, not copied.
    if (HoldsRangeStart(workPage_) && !HoldsRangeStart(rangeStartLeaf_)) {
        if (!rangeStartLeaf_) rangeStartLeaf_ = std::make_unique<TPage>();
        std::swap(rangeStartLeaf_, workPage_);
    }
    return *workPage_;
}

bool TDataCursor::KeptRangeStart(int& entry, std::int64_t& number)
{
    if (table_ == nullptr || rangeStartStamp_.Table != table_) return false;
    if (!(rangeStartStamp_ == CurrentLeafStamp())) return false;
    if (!HoldsRangeStart(workPage_)) {
        if (HoldsRangeStart(rangeStartLeaf_)) {
            // The kept leaf itself becomes the work page.
            std::swap(rangeStartLeaf_, workPage_);
        } else if (HoldsRangeStart(positionPage_)) {
            workPage_->Assign(*positionPage_);
        } else {
            return false;
        }
    }
    entry = rangeStartEntry_;
    number = rangeStartNumber_;
    return true;
}

bool TDataCursor::ComputeRangeBoundsOnce()
{
    rangeStartStamp_ = {};
    TPage& page = *workPage_;
    int entry = 0;
    std::int64_t number = 0;
    bool exact = false;
    bool moved = false;
    if (!Descend(TSeekKind::LowKey, rangeStartKey_.data(), nullptr, page, entry, number, exact)) return false;
    if (page.GetKeyCount() == 0) {
        rangeFirstPosition_ = rangeLastPosition_ = 0;
        return true;
    }
    std::int64_t first = number;
    if (BelowRangeStart(page.GetKey(entry))) {
        const TStepResult r = Step(page, entry, number, 1, false, false, moved);
        if (r == TStepResult::Restart) return false;
        first = r == TStepResult::Moved && !BelowRangeStart(page.GetKey(entry)) ? number : 0;
    }
    if (first > 0) {
        rangeStartEntry_ = entry;
        rangeStartNumber_ = number;
        rangeStartStamp_ = CurrentLeafStamp();
        rangeStartImage_ = page.ImageStamp();
    }
    // When a key above the end follows in the leaf of the first key, the last key of the
    // range lies just before it: the ordinals of a leaf's entries run on one by one. The
    // work page is then kept as it is, the range's start.
    if (first > 0) {
        for (int e = entry; e <= page.GetKeyCount(); ++e) {
            if (!AboveRangeEnd(page.GetKey(e))) continue;
            rangeFirstPosition_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(first, 0, INT32_MAX));
            rangeLastPosition_ =
                static_cast<std::int32_t>(std::clamp<std::int64_t>(first + (e - entry) - 1, 0, INT32_MAX));
            return true;
        }
        // The work page takes the second descent: the start is kept in a copy.
        if (!rangeStartLeaf_) rangeStartLeaf_ = std::make_unique<TPage>();
        rangeStartLeaf_->Assign(page);
    }
    // The start's leaf stays cached through the end's descent (pinned, where the cache can
    // take the descent's pages beside it), and is the newest after it: the walk from the
    // start then finds its copy current instead of reading the leaf again.
    TPage* startLeaf = nullptr;
    if (first > 0 && table_->GetIndexFile().CanTakePageBeside(GetIndexSlot(), page.GetPageNumber()) &&
        !FetchPage(page.GetPageNumber(), startLeaf))
        return false;
    std::int64_t last = 0;
    try {
        if (!DescendToRangeEnd(page, last)) {
            UnpinPage(startLeaf);
            return false;
        }
        if (startLeaf != nullptr) {
            TPage* again = nullptr;
            const bool fetched = FetchPage(startLeaf->GetPageNumber(), again);
            UnpinPage(again);
            if (!fetched) {
                UnpinPage(startLeaf);
                return false;
            }
        }
    } catch (...) {
        UnpinPage(startLeaf);
        throw;
    }
    UnpinPage(startLeaf);
    if (last < 0) {
        rangeFirstPosition_ = rangeLastPosition_ = 0;
        return true;
    }
    rangeFirstPosition_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(first, 0, INT32_MAX));
    rangeLastPosition_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(last, 0, INT32_MAX));
    return true;
}

bool TDataCursor::DescendToRangeEnd(TPage& page, std::int64_t& last)
{
    int entry = 0;
    std::int64_t number = 0;
    bool exact = false;
    bool moved = false;
    if (!Descend(TSeekKind::HighKey, rangeEndKey_.data(), nullptr, page, entry, number, exact)) return false;
    if (page.GetKeyCount() == 0) {
        last = -1;
        return true;
    }
    last = number;
    if (AboveRangeEnd(page.GetKey(entry))) {
        const TStepResult r = Step(page, entry, number, -1, false, false, moved);
        if (r == TStepResult::Restart) return false;
        last = r == TStepResult::Moved && !AboveRangeEnd(page.GetKey(entry)) ? number : 0;
    }
    return true;
}

}  // namespace vellum

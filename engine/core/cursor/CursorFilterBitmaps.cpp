// The bitmaps of a cursor in bitmap mode: the range bitmap, the live-records bitmap, each
// active filter's bitmap and the visible bitmap composed of them; the full rebuild, the
// record scan of the filters and the one-record upkeep after the cursor's own changes.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/FilterScratchBitmap.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/storage/base/EngineErrors.h"

namespace vellum {

namespace {

// Resets a flag when the scope ends, also when a callback raises.
class TFlagScope {
public:
    explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
};

// Grows a bitmap to n records, the new bits clear.
void GrowBitmap(TRecordsBitmap& bitmap, std::int32_t n)
{
    const std::int32_t old = bitmap.RecordCount();
    if (n <= old) return;
    bitmap.SetSize(n);
    bitmap.ClearRange(old + 1, n);
}

void PutBit(TRecordsBitmap& bitmap, std::int32_t n, bool value)
{
    if (value)
        bitmap.SetBit(n);
    else
        bitmap.ClearBit(n);
}

}  // namespace

// ---- the rebuild -------------------------------------------------------------------------

void TDataCursor::RebuildBitmaps(TFilter* only)
{
    if (rebuildingBitmaps_ || computingBounds_ || !open_ || table_ == nullptr) return;
    {
        TFlagScope guard(rebuildingBitmaps_);
        RunWithRestart([&] { return RebuildBitmapsOnce(only); });
    }
    bitmapsDeferred_ = false;
    ComposeVisibleBitmap();
}

bool TDataCursor::RebuildBitmapsOnce(TFilter* only)
{
    const std::int32_t records = GetPhysicalRecordCount();
    visibleBitmap_->SetSize(records);
    if (records == 0) {
        rangeBitmap_->SetSize(0);
        activeRecordsBitmap_->SetSize(0);
        activeRecordsCurrent_ = false;
        activeRecordsAllSet_ = false;
        for (auto& f : filters_)
            if (f->Active) f->Bitmap->SetSize(0);
        return true;
    }
    if (!BuildRangeBitmap()) return false;
    if (!BuildActiveRecordsBitmap()) return false;
    for (auto& f : filters_)
        if (f->Active && (only == nullptr || f.get() == only) && !BuildFilterBitmap(*f)) return false;
    return true;
}

bool TDataCursor::BuildRangeBitmap()
{
    if (!rangeActive_ || UsesRecordNumberOrder()) {
        rangeBitmap_->SetSize(0);
        return true;
    }
    rangeBitmap_->SetSize(GetPhysicalRecordCount());
    rangeBitmap_->ClearAll();
    const std::int64_t inRange = rangeFirstPosition_ > 0 && rangeLastPosition_ >= rangeFirstPosition_
                                     ? static_cast<std::int64_t>(rangeLastPosition_) - rangeFirstPosition_ + 1
                                     : 0;
    if (localeId_ == 0 && inRange > GetIndexRecordCount() / 2)
        return AddComplementToBitmap(rangeStartKey_.data(), rangeEndKey_.data(), *rangeBitmap_);
    bool restart = false;
    AddKeyRangeToBitmap(rangeStartKey_.data(), rangeEndKey_.data(), restart, *rangeBitmap_);
    return !restart;
}

bool TDataCursor::BuildActiveRecordsBitmap()
{
    const std::int32_t records = GetPhysicalRecordCount();
    // Unchanged since the last build: the same records are live.
    const std::int32_t dataChange = table_->GetDataChangeCount();
    const std::int32_t indexChange = table_->GetIndexChangeCount();
    const std::int32_t discard = table_->GetDiscardCount();
    if (activeRecordsCurrent_ && activeRecordsDataChange_ == dataChange && activeRecordsIndexChange_ == indexChange &&
        activeRecordsDiscard_ == discard && activeRecordsBitmap_->RecordCount() == records)
        return true;
    activeRecordsCurrent_ = false;
    activeRecordsAllSet_ = false;
    activeRecordsBitmap_->SetSize(records);
    if (table_->GetRecordCount() == records) {
        activeRecordsBitmap_->SetAll();
        activeRecordsCurrent_ = true;
        activeRecordsAllSet_ = true;
        activeRecordsDataChange_ = dataChange;
        activeRecordsIndexChange_ = indexChange;
        activeRecordsDiscard_ = discard;
        return true;
    }
    // The deleted records from "Sys Deleted": state 1, identifiers 00000000 to FFFFFFFF in
    // their encoded bytes. The current index comes back also on a restart or a failure.
    TCurrentIndexRestore restore(index_);
    index_.Slot = SysDeletedSlot;
    LoadIndexInfo();
    const std::uint8_t low[RecordIdKeySize] = {1, 0x00, 0x00, 0x00, 0x00};
    const std::uint8_t high[RecordIdKeySize] = {1, 0xFF, 0xFF, 0xFF, 0xFF};
    activeRecordsBitmap_->ClearAll();
    if (!AddSlotRangeToBitmap(low, high, *activeRecordsBitmap_)) return false;
    activeRecordsBitmap_->Invert();
    activeRecordsCurrent_ = true;
    activeRecordsDataChange_ = dataChange;
    activeRecordsIndexChange_ = indexChange;
    activeRecordsDiscard_ = discard;
    return true;
}

bool TDataCursor::BuildFilterBitmap(TFilter& filter)
{
    TRecordsBitmap& bitmap = *filter.Bitmap;
    const bool ranged = rangeActive_ && !UsesRecordNumberOrder();
    bool afterEarlier = false;
    if (filter.Cumulative && filter.OptimizeLevel != 2) {
        for (auto& f : filters_) {
            if (f.get() == &filter) break;
            afterEarlier = afterEarlier || f->Active;
        }
    }
    // The candidates are the live records alone: an index answer meets them without a copy.
    if (!filter.IsCallback && !ranged && !afterEarlier) {
        bool answered = false;
        if (!EvaluateOverLiveRecords(filter, bitmap, filter.Expression, answered)) return false;
        if (answered) return true;
    }
    bitmap.Assign(*activeRecordsBitmap_);
    if (ranged) bitmap.AndWith(*rangeBitmap_);
    if (filter.Cumulative && filter.OptimizeLevel != 2) {
        for (auto& f : filters_) {
            if (f.get() == &filter) break;
            if (f->Active) bitmap.AndWith(*f->Bitmap);
        }
    }
    if (filter.IsCallback) return ScanRecords(filter, bitmap, nullptr);
    return EvaluateFilterNode(filter, bitmap, filter.Expression);
}

void TDataCursor::ComposeVisibleBitmap()
{
    if (rebuildingBitmaps_ || !bitmapMode_) return;
    // Unbuilt parts: the whole build, which composes at its end.
    if (bitmapsDeferred_) return RebuildVisibleBitmap();
    const bool ranged = rangeActive_ && !UsesRecordNumberOrder();
    std::vector<const TRecordsBitmap*> parts{activeRecordsBitmap_.get()};
    if (ranged) parts.push_back(rangeBitmap_.get());
    for (auto& f : filters_)
        if (f->Active) parts.push_back(f->Bitmap.get());
    const std::int32_t size = parts[0]->RecordCount();
    if (std::all_of(parts.begin(), parts.end(), [&](const TRecordsBitmap* b) { return b->RecordCount() == size; })) {
        // Of parts of one size: an AND with every record live changes nothing, and the AND
        // starts from the part with the fewest words that may hold set bits, so that the copy
        // and the ANDs after it touch those words only.
        if (activeRecordsAllSet_ && parts.size() > 1) parts.erase(parts.begin());
        auto sparser = [](const TRecordsBitmap* a, const TRecordsBitmap* b) {
            return a->SpanWordCount() < b->SpanWordCount();
        };
        std::iter_swap(parts.begin(), std::min_element(parts.begin(), parts.end(), sparser));
    }
    visibleBitmap_->Assign(*parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) visibleBitmap_->AndWith(*parts[i]);
    if (visibleBitmap_->RecordCount() == 0)
        visibleCount_ = 0;
    else if (filters_.empty() && !ranged)
        visibleCount_ = GetIndexRecordCount();
    else
        visibleCount_ = visibleBitmap_->CountSet();
}

// ---- scanning ----------------------------------------------------------------------------

bool TDataCursor::ScanRecords(TFilter& filter, TRecordsBitmap& bitmap, const TExpToken* node)
{
    // Only the candidates are read; a record that fails loses its bit.
    const std::int32_t count = bitmap.RecordCount();
    for (std::int32_t n = 1; n <= count; ++n) {
        if (!bitmap.GetBit(n)) continue;
        TRecord* record = nullptr;
        // Through the record cache, reading ahead in record-number order where the next record
        // is a candidate too.
        const bool readAhead = bitmap.GetBit(n + 1);
        if (!table_->GetRecord(this, static_cast<std::uint32_t>(n), record, TReadDirection::Forward, false, readAhead))
            return false;
        bool passes = false;
        try {
            passes = record->GetRecordState() != RecordDeleted && RecordPasses(filter, node, record->GetBuffer(), n);
        } catch (...) {
            UnpinRecord(record);
            throw;
        }
        UnpinRecord(record);
        if (!passes) bitmap.ClearBit(n);
    }
    return true;
}

// ---- one record ----------------------------------------------------------------------------

void TDataCursor::RecomputeForRecord(std::int32_t n, const std::uint8_t* record)
{
    if (!bitmapMode_ || bitmapsDeferred_ || n <= 0 || record == nullptr) return;
    const bool ranged = rangeActive_ && !UsesRecordNumberOrder();
    const std::int32_t size = std::max(n, GetPhysicalRecordCount());
    GrowBitmap(*visibleBitmap_, size);
    GrowBitmap(*activeRecordsBitmap_, size);
    activeRecordsAllSet_ = false;
    bool visible = true;
    if (ranged) {
        GrowBitmap(*rangeBitmap_, size);
        std::uint8_t key[KeyBufferSize] = {};
        BuildIndexKey(record, key);
        const bool inside = CompareKeys(key, rangeStartKey_.data(), index_.KeySize) >= 0 &&
                            CompareKeys(key, rangeEndKey_.data(), index_.KeySize) <= 0;
        PutBit(*rangeBitmap_, n, inside);
        visible = inside;
    }
    activeRecordsBitmap_->SetBit(n);
    bool earlierPass = true;
    for (auto& f : filters_) {
        if (!f->Active) continue;
        GrowBitmap(*f->Bitmap, size);
        // A cumulative filter sees only what the filters before it let through.
        const bool asked = !(f->Cumulative && f->OptimizeLevel != 2 && !earlierPass);
        const bool passes = asked && RecordPasses(*f, f->Expression, record, n);
        PutBit(*f->Bitmap, n, passes);
        earlierPass = earlierPass && passes;
        visible = visible && passes;
    }
    const bool was = visibleBitmap_->GetBit(n);
    PutBit(*visibleBitmap_, n, visible);
    if (filters_.empty() && !ranged)
        visibleCount_ = GetIndexRecordCount();
    else if (was != visible)
        visibleCount_ += visible ? 1 : -1;
}

void TDataCursor::RecomputeForAppendedRecords(std::int32_t first, std::size_t count, const std::uint8_t* records,
                                              std::size_t stride)
{
    if (!bitmapMode_ || bitmapsDeferred_ || count == 0 || first <= 0 || records == nullptr) return;
    const std::int64_t last = std::int64_t{first} + static_cast<std::int64_t>(count) - 1;
    const bool ranged = rangeActive_ && !UsesRecordNumberOrder();
    if (!filters_.empty() || ranged || last > INT32_MAX) {
        for (std::size_t i = 0; i < count; ++i)
            RecomputeForRecord(first + static_cast<std::int32_t>(i), records + i * stride);
        return;
    }
    // Without filters or a range every record is visible and the count is the index's.
    const auto end = static_cast<std::int32_t>(last);
    const std::int32_t size = std::max(end, GetPhysicalRecordCount());
    GrowBitmap(*visibleBitmap_, size);
    GrowBitmap(*activeRecordsBitmap_, size);
    activeRecordsAllSet_ = false;
    activeRecordsBitmap_->SetRange(first, end);
    visibleBitmap_->SetRange(first, end);
    visibleCount_ = GetIndexRecordCount();
}

void TDataCursor::RecomputeForRemovedRecord(std::int32_t n)
{
    if (!bitmapMode_ || bitmapsDeferred_ || n <= 0) return;
    rangeBitmap_->ClearBit(n);
    activeRecordsBitmap_->ClearBit(n);
    activeRecordsAllSet_ = false;
    for (auto& f : filters_)
        if (f->Active) f->Bitmap->ClearBit(n);
    if (visibleBitmap_->GetBit(n)) {
        visibleBitmap_->ClearBit(n);
        --visibleCount_;
    }
}

}  // namespace vellum

// A scan's own read-ahead: the records that follow a cursor walking through neighbouring
// records, read in runs into a buffer of the cursor instead of the shared record cache.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"

namespace vellum {

namespace {

// The longest run of one read.
constexpr std::uint32_t ScanRunMaxBytes = 128 * 1024;
// Early drops past this leave the wait for neighbours where it is.
constexpr std::uint32_t MostEarlyDrops = 10;

}  // namespace

TDataCursor::TScanRunStamp TDataCursor::CurrentScanRunStamp() const
{
    return {table_, table_->GetDataChangeCount(), table_->GetIndexChangeCount(), table_->GetDiscardCount(),
            table_->GetDataFile().GetImageGeneration()};
}

void TDataCursor::DropScanRun()
{
    scanRunFirst_ = 0;
    scanRunCount_ = 0;
    scanRunSpan_ = 0;
    scanRunStamp_ = {};
    scanRunLength_ = 0;
    scanLastDelivered_ = 0;
    scanStreak_ = 0;
    scanRunDrops_ = 0;
}

bool TDataCursor::ScanRunHolds(std::uint32_t n) const
{
    return scanRunCount_ > 0 && n >= scanRunFirst_ && n - scanRunFirst_ < scanRunCount_ &&
           scanRunStamp_ == CurrentScanRunStamp();
}

bool TDataCursor::FetchRecordToChange(std::uint32_t n, bool fromRun, TRecord*& record)
{
    if (!fromRun) return FetchRecord(static_cast<std::int32_t>(n), record);
    const std::size_t recordSize = table_->GetDataFile().GetRecordSize();
    record = table_->GetDataFile().GetRecordFromImage(n, scanRun_.get() + static_cast<std::size_t>(n - scanRunFirst_) *
                                                                               recordSize);
    return true;
}

void TDataCursor::KeepScanRunAfterOwnChange(std::uint32_t n, const std::uint8_t* image)
{
    if (scanRunCount_ == 0 || n < scanRunFirst_ || n - scanRunFirst_ >= scanRunCount_) return;
    const std::size_t recordSize = table_->GetDataFile().GetRecordSize();
    std::memcpy(scanRun_.get() + static_cast<std::size_t>(n - scanRunFirst_) * recordSize, image, recordSize);
    scanRunStamp_ = CurrentScanRunStamp();
}

void TDataCursor::NoteDelivered(std::uint32_t n, TReadDirection direction)
{
    if (n == scanLastDelivered_) return;
    const bool neighbour =
        direction == TReadDirection::Forward ? n == scanLastDelivered_ + 1 : n + 1 == scanLastDelivered_;
    scanStreak_ = neighbour ? scanStreak_ + 1 : 0;
    scanLastDelivered_ = n;
}

int TDataCursor::NeighbourLeafRecords(std::uint32_t counted, std::uint32_t limit, TReadDirection direction)
{
    const TPage& leaf = *positionPage_;
    const bool forward = direction == TReadDirection::Forward;
    const int step = forward ? 1 : -1;
    const int end = forward ? leaf.GetKeyCount() : 1;
    if (counted == 0 || limit == 0 || positionEntry_ + step * (static_cast<int>(counted) - 1) != end) return 0;
    const std::int32_t neighbour = forward ? leaf.GetNextPage() : leaf.GetPrevPage();
    if (neighbour == 0 || neighbour == leaf.GetPageNumber()) return 0;
    // The position's leaf stays cached beside the neighbour: it is pinned while the neighbour
    // comes in, so a small cache gives up its root rather than the leaf being walked (else the
    // next skip and the step onto the neighbour would miss both again).
    if (!table_->GetIndexFile().CanTakePageBeside(GetIndexSlot(), leaf.GetPageNumber())) return 0;
    TPage* own = nullptr;
    if (!FetchPage(leaf.GetPageNumber(), own)) return -1;
    TPage* page = nullptr;
    bool fetched = false;
    try {
        fetched = FetchPage(neighbour, page);
    } catch (...) {
        UnpinPage(own);
        throw;
    }
    UnpinPage(own);
    if (!fetched) return -1;
    int more = 0;
    if (page->IsLeaf() && !page->IsFreed() && page->GetKeyCount() >= 1) {
        const int first = forward ? 1 : page->GetKeyCount();
        if (std::int64_t{page->GetEntryPointer(first)} == std::int64_t{leaf.GetEntryPointer(end)} + step)
            more = page->CountSequentialRecords(first, static_cast<int>(std::min<std::uint32_t>(limit, 0x7FFFFFFF)), step);
    }
    UnpinPage(page);
    return more;
}

int TDataCursor::TakeFromScanRun(std::uint32_t n, TReadDirection direction)
{
    TDataFile& file = table_->GetDataFile();
    const std::uint32_t recordSize = file.GetRecordSize();
    if (recordSize == 0) return 0;
    const bool forward = direction == TReadDirection::Forward;
    // Another user's change seen by any cursor, or a change of this process, ends the run.
    // A walk that changes records as it goes drops its runs early: each early drop makes the
    // next run wait for twice the neighbours, so such a walk soon reads as without runs.
    if (scanRunSpan_ > 0 && scanRunStamp_ != CurrentScanRunStamp()) {
        if (scanRunCount_ > 0 && n >= scanRunFirst_ && n - scanRunFirst_ < scanRunCount_) {
            scanRunDrops_ = std::min(scanRunDrops_ + 1, MostEarlyDrops);
            scanStreak_ = 0;
        }
        scanRunCount_ = 0;
        scanRunSpan_ = 0;
        scanRunLength_ = 0;
    }
    if (scanRunCount_ == 0 || n < scanRunFirst_ || n - scanRunFirst_ >= scanRunCount_) {
        // Only a walk that passed a whole read-ahead of neighbours, where the shared cache misses.
        const std::uint32_t readAhead = file.GetReadAheadCount();
        if (scanStreak_ < static_cast<std::uint64_t>(readAhead) << scanRunDrops_) return 0;
        const std::uint32_t most = ScanRunMaxBytes / recordSize;
        if (most <= readAhead || file.IsRecordCached(n)) return 0;
        // Runs double while the scan goes on from the last one.
        const bool goesOn = scanRunSpan_ > 0 && (forward ? n == scanRunFirst_ + scanRunSpan_ : n + 1 == scanRunFirst_);
        if (goesOn) scanRunDrops_ = 0;
        scanRunLength_ = std::min(most, goesOn ? scanRunLength_ * 2 : readAhead * 2);
        std::uint32_t count = CountSequentialRecords(scanRunLength_, direction);
        const auto physical = static_cast<std::uint32_t>(std::max(GetPhysicalRecordCount(), 0));
        if (n > physical) return 0;
        count = std::min(count, forward ? physical - n + 1 : n);
        if (count == 0) return 0;
        // The read lock and change check of a miss, once for the run.
        if (!table_->GetStrictChangeDetection() && LockReadDetectChanges()) return -1;
        // A range's run ends with the range.
        const std::uint32_t ahead = UsesRecordNumberOrder() ? 0 : RangeEntriesAhead(scanRunLength_, direction);
        if (count < ahead) {
            const int more = NeighbourLeafRecords(count, ahead - count, direction);
            if (more < 0) return -1;
            count = std::min(count + static_cast<std::uint32_t>(more), forward ? physical - n + 1 : n);
        }
        const std::uint32_t first = forward ? n : n - count + 1;
        const std::size_t bytes = static_cast<std::size_t>(count) * recordSize;
        scanRunCount_ = 0;
        scanRunSpan_ = 0;
        // A range whose records ahead all fit the shared cache's room has its run read into the
        // cache, where nothing gives way to it and the next walks find them. A walk without a
        // range would pay a cache entry for each of the records it reads once.
        const std::uint32_t rest = RangeEntriesAhead(std::numeric_limits<std::uint32_t>::max(), direction);
        if (rangeActive_ && ahead > 0 && file.CacheHasRoomFor(std::max(count, rest))) {
            file.ReadRecords(n, count, direction);
            scanRunFirst_ = first;
            scanRunSpan_ = count;
            scanRunStamp_ = CurrentScanRunStamp();
            return 0;
        }
        if (scanRunBytes_ < bytes) {
            // The run is read anew: nothing of the smaller buffer is kept.
            scanRun_.reset();
            scanRunBytes_ = 0;
            scanRun_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
            scanRunBytes_ = bytes;
        }
        const std::uint32_t loaded = file.ReadRecordImages(first, count, scanRun_.get());
        scanRunFirst_ = first;
        scanRunCount_ = loaded;
        scanRunSpan_ = loaded;
        scanRunStamp_ = CurrentScanRunStamp();
        if (n - first >= loaded) {
            scanRunCount_ = 0;
            scanRunSpan_ = 0;
            return 0;
        }
    }
    currentRecord_->AssignImage(&file, n, scanRun_.get() + static_cast<std::size_t>(n - scanRunFirst_) * recordSize,
                                recordSize);
    return 1;
}

}  // namespace vellum

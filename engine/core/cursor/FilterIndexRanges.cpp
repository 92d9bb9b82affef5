// Key ranges of the current index as record bitmaps: the records between two keys, the
// records outside them (the complement strategy), and stepping whole keys in index order.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/FilterScratchBitmap.h"
#include "engine/core/table/DataTable.h"

namespace vellum {

void TDataCursor::AddKeyRangeToBitmap(const std::uint8_t* start, const std::uint8_t* end, bool& restart,
                                      TRecordsBitmap& bitmap)
{
    restart = false;
    bitmap.ClearAll();
    if (CompareKeys(start, end, index_.KeySize) > 0) return;
    restart = !AddSlotRangeToBitmap(start, end, bitmap);
}

void TDataCursor::ExtremeIndexKey(std::uint8_t* key, bool high) const
{
    // In byte order every key lies between all zeros and all 0xFF; a descending index walks
    // them the other way round.
    const int k = std::clamp(index_.KeySize, 0, KeyBufferSize);
    std::memset(key, high != index_.IndexDescending ? 0xFF : 0x00, static_cast<std::size_t>(k));
}

bool TDataCursor::StepIndexKey(std::uint8_t* key, bool up) const
{
    const int k = std::clamp(index_.KeySize, 0, KeyBufferSize);
    const bool increment = up != index_.IndexDescending;
    for (int i = k - 1; i >= 0; --i) {
        if (increment) {
            if (key[i] != 0xFF) {
                ++key[i];
                return true;
            }
            key[i] = 0x00;
        } else {
            if (key[i] != 0x00) {
                --key[i];
                return true;
            }
            key[i] = 0xFF;
        }
    }
    return false;
}

bool TDataCursor::AddComplementToBitmap(const std::uint8_t* start, const std::uint8_t* end, TRecordsBitmap& bitmap)
{
    bitmap.ClearAll();
    if (CompareKeys(start, end, index_.KeySize) > 0) return true;
    std::vector<std::uint8_t> extreme(KeyBufferSize, 0);
    std::vector<std::uint8_t> bound(KeyBufferSize, 0);
    TScratchBitmap part(bitmap.RecordCount());
    bool restart = false;
    // The keys before the start; none when the start is the first possible key.
    std::memcpy(bound.data(), start, static_cast<std::size_t>(index_.KeySize));
    if (StepIndexKey(bound.data(), false)) {
        ExtremeIndexKey(extreme.data(), false);
        AddKeyRangeToBitmap(extreme.data(), bound.data(), restart, *part);
        if (restart) return false;
        bitmap.OrWith(*part);
    }
    // The keys after the end; none when the end is the last possible key.
    std::memcpy(bound.data(), end, static_cast<std::size_t>(index_.KeySize));
    if (StepIndexKey(bound.data(), true)) {
        ExtremeIndexKey(extreme.data(), true);
        AddKeyRangeToBitmap(bound.data(), extreme.data(), restart, *part);
        if (restart) return false;
        bitmap.OrWith(*part);
    }
    bitmap.Invert();
    return true;
}

}  // namespace vellum

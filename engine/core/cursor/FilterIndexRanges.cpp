// Key ranges of the current index as record bitmaps: the records between two keys, the
// records outside them (the complement strategy), and stepping whole keys in index order.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/FilterScratchBitmap.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/storage/values/KeyEncoding.h"

namespace vellum {

namespace {

// The first bytes of a key, the first field's part, built without allocation.
using TKeyPart = std::array<std::uint8_t, KeyBufferSize>;

// Big-endian steps over the first n bytes of a key part; false when they carry or borrow out.
bool IncrementBytes(TKeyPart& bytes, std::size_t n)
{
    // Runs from the last byte towards the first, turning 0xFF into 0x00 until a byte can take the
    // carry: 01 00 FF becomes 01 01 00. When it returns false the n bytes have all wrapped to
    // 0x00, so the result must not be used as a bound.
    for (auto i = n; i-- > 0;) {
        if (bytes[i] != 0xFF) {
            ++bytes[i];
            return true;
        }
        bytes[i] = 0x00;
    }
    return false;
}

// The mirror of IncrementBytes, borrowing through zero bytes: 01 01 00 becomes 01 00 FF. On false
// the bytes have wrapped to 0xFF.
bool DecrementBytes(TKeyPart& bytes, std::size_t n)
{
    for (auto i = n; i-- > 0;) {
        if (bytes[i] != 0x00) {
            --bytes[i];
            return true;
        }
        bytes[i] = 0xFF;
    }
    return false;
}

// Relies on the ordering operators having consecutive codes from opGreater to opLessEqual.
bool IsOrdering(std::uint8_t op) { return op >= opGreater && op <= opLessEqual; }

}  // namespace

// ---- index selection and key counts ----------------------------------------------------------

bool TDataCursor::SelectIndexForField(std::uint16_t fieldNo, bool caseInsensitive, bool anyCase)
{
    if (table_ == nullptr) return false;
    const int count = std::min(GetSecondaryIndexCount(), MaxSecondaryIndexes);
    // The lowest matching slot wins, and slot 0 is passed over when the primary index is internal.
    // Only the first field of an index counts, because the ranges built later constrain nothing
    // but the leading part of the key.
    for (int slot = GetInternalPrimaryIndex() ? 1 : 0; slot <= count; ++slot) {
        const TIndexDescriptor& d = table_->GetIndexDescriptor(slot);
        if (d.FieldCount < 1 || d.KeySize == 0 || d.FieldNumbers[0] != fieldNo) continue;
        if (!anyCase && d.CaseInsensitive != caseInsensitive) continue;
        // Changes the cursor's current index and leaves it changed; a caller that only borrows the
        // index has to put the old one back, as AnswerLeafFromIndex does with
        // TCurrentIndexRestore.
        SetCurrentIndex(static_cast<std::uint8_t>(slot));
        return true;
    }
    return false;
}

// Counts by position instead of walking the keys: one descent finds the number of the first key in
// the range, a second the number of the last, and the difference gives the count. Both bounds are
// inclusive. When restart comes back true the returned 0 means nothing and the count has to be
// taken again.
std::int32_t TDataCursor::CountKeysInRange(const std::uint8_t* start, const std::uint8_t* end, bool& restart)
{
    restart = false;
    const int k = index_.KeySize;
    if (CompareKeys(start, end, k) > 0) return 0;
    TPage& page = ScratchPage();
    int entry = 0;
    std::int64_t number = 0;
    bool exact = false;
    bool moved = false;
    if (!Descend(TSeekKind::LowKey, start, nullptr, page, entry, number, exact)) {
        restart = true;
        return 0;
    }
    if (page.GetKeyCount() == 0) return 0;
    // The descent may stop on a key just before the start; one step forward must then reach a key
    // inside or beyond the bound, otherwise no key is that high and the count is 0.
    if (CompareKeys(page.GetKey(entry), start, k) < 0) {
        const TStepResult r = Step(page, entry, number, 1, false, false, moved);
        if (r == TStepResult::Restart) restart = true;
        if (r != TStepResult::Moved || CompareKeys(page.GetKey(entry), start, k) < 0) return 0;
    }
    // Saved now because the second descent reuses the same page, entry and number.
    const std::int64_t first = number;
    if (!Descend(TSeekKind::HighKey, end, nullptr, page, entry, number, exact)) {
        restart = true;
        return 0;
    }
    if (page.GetKeyCount() == 0) return 0;
    if (CompareKeys(page.GetKey(entry), end, k) > 0) {
        const TStepResult r = Step(page, entry, number, -1, false, false, moved);
        if (r == TStepResult::Restart) restart = true;
        if (r != TStepResult::Moved || CompareKeys(page.GetKey(entry), end, k) > 0) return 0;
    }
    const std::int64_t last = number;
    // If start and end both fall in the gap between keys 11 and 12, first becomes 12 and last 11,
    // which gives 0. With first 11 and last 40 the count is 30.
    return last >= first ? static_cast<std::int32_t>(std::min<std::int64_t>(last - first + 1, INT32_MAX)) : 0;
}

// ---- the ranges of one condition ---------------------------------------------------------

bool TDataCursor::BuildRange(std::uint8_t op, std::int32_t partialLength, const TExpToken* constant,
                             const TExpToken* column, TConditionRanges& ranges)
{
    // The caller's list keeps its capacity: a join step builds a range for each outer row.
    ranges.Intervals.clear();
    // False from here on means the index cannot express the condition, not that nothing matches;
    // RangeScan reports it as unanswered and the filter then scans the records. With Inverted set,
    // the matching records are those outside the intervals.
    ranges.Inverted = false;
    if (table_ == nullptr || column == nullptr || index_.Slot == RecordNumberOrder || index_.Slot >= SysDeletedSlot ||
        index_.IndexFieldCount < 1 || index_.FieldNumbers[0] != column->FieldNo)
        return false;
    const TIndexKeyField& field = index_.IndexFields[0];
    const int k = index_.KeySize;
    const int p = field.PartSize + 1;  // the first field's part: not-null byte and value
    // A usable part has the not-null byte and at least one value byte, and the whole key must fit
    // the fixed buffers that the parts and intervals are copied into.
    if (p < 2 || p > k || k > KeyBufferSize) return false;
    // Collated strings order by the collation, not by their key bytes.
    if (localeId_ != 0 && field.Type == fldString) return false;

    // The first part orders the keys by its bytes, or against them; a descending field under
    // language 0 is stored inverted, so its values run against the bytes. NULL (all zeros)
    // is the lowest part either way.
    const bool fieldDescending = !index_.IndexDescending && index_.FieldDescending[0];
    // Tells whether larger values have larger key bytes. It is kept apart from the direction in
    // which the index walks those bytes, which is probed just below; mixing the two up would turn
    // the ordering comparisons round.
    const bool valuesAscending = !(localeId_ == 0 && fieldDescending);
    const auto part = static_cast<std::size_t>(p);
    TKeyPart a;
    TKeyPart b;
    std::memset(a.data(), 0x00, part);
    std::memset(b.data(), 0x00, part);
    b[part - 1] = 1;
    // Compares 00..00 with 00..01 to learn which way CompareKeys orders bytes for this index.
    const bool bytesAscending = CompareKeys(a.data(), b.data(), p) < 0;
    // Callers pass the bounds in byte order; they are swapped here if the index walks downwards,
    // so that Start never follows End in index order for low <= high. The bytes after the first
    // part are padded outwards, so keys match whatever their later fields hold.
    auto add = [&](const TKeyPart& low, const TKeyPart& high) {
        TKeyInterval& interval = ranges.Intervals.emplace_back();
        const TKeyPart& first = bytesAscending ? low : high;
        const TKeyPart& last = bytesAscending ? high : low;
        std::memcpy(interval.Start.data(), first.data(), part);
        std::memcpy(interval.End.data(), last.data(), part);
        if (index_.IndexDescending) {
            PadKeyHigh(interval.Start.data(), p);
            PadKeyLow(interval.End.data(), p);
        } else {
            PadKeyLow(interval.Start.data(), p);
            PadKeyHigh(interval.End.data(), p);
        }
    };
    // NULL (all zeros), the lowest value and the highest.
    const TKeyPart& nullPart = a;
    TKeyPart lowestValue;
    std::memcpy(lowestValue.data(), a.data(), part);
    // The smallest part above NULL's zeros. Ranges of values start here, so they leave NULL out
    // and cannot overlap the separate NULL interval.
    lowestValue[part - 1] = 1;
    TKeyPart highestValue;
    std::memset(highestValue.data(), 0xFF, part);

    if (op == opIsNull || op == opIsNotNull || (constant != nullptr && constant->IsNull)) {
        // Against a NULL constant only equality and inequality become a range; an ordering
        // comparison with NULL is left to the record scan.
        if (op != opIsNull && op != opIsNotNull && op != opEqual && op != opNotEqual) return false;
        add(nullPart, nullPart);
        // IS NOT NULL is held as the NULL interval inverted, not as a range of all values.
        ranges.Inverted = op == opIsNotNull || op == opNotEqual;
        return true;
    }
    if (constant == nullptr) return false;

    // The constant as the record would hold it, encoded as the index encodes the field.
    // Zeros as far as the encoding reads: the field's size, at least the widest number.
    std::array<std::uint8_t, 512> value;
    std::memset(value.data(), 0x00,
                std::min<std::size_t>(value.size(), static_cast<std::size_t>(std::max<int>(field.PhysicalSize, 8))));
    if (field.Type == fldString) {
        const std::string_view text = TextValue(constant);
        // A constant longer than the field can hold, one byte of its size being set aside, has no
        // exact key, so it is not cut short to fit.
        if (field.PhysicalSize < 1 || text.size() > field.PhysicalSize - 1u) return false;
        std::memcpy(value.data(), text.data(), text.size());
    } else {
        if (constant->DataType != column->DataType) return false;
        // Copies no more than the constant really stores and no more than the buffer takes; the
        // rest stays zero from the fill above.
        const std::int32_t size = std::clamp<std::int32_t>(std::min(constant->DataSize, constant->ValueCapacity()), 0,
                                                           static_cast<std::int32_t>(value.size()));
        std::memcpy(value.data(), constant->Value(), static_cast<std::size_t>(size));
    }
    TKeyPart c;
    std::memset(c.data(), 0x00, part);
    c[0] = 1;
    // An auto-increment field is encoded as a four-byte integer, whatever its own type code and
    // size; the constant must take the same form or its bytes would not line up with the stored
    // keys.
    if (field.IsAutoInc())
        EncodeFieldKey(fldInteger, 4, value.data(), c.data(), false, fieldDescending, localeId_, sortOrderId_);
    else
        EncodeFieldKey(field.Type, field.PhysicalSize, value.data(), c.data(), index_.IndexCaseInsensitive,
                       fieldDescending, localeId_, sortOrderId_);

    if (op == opEqual || op == opNotEqual) {
        if (partialLength <= 0 || field.Type != fldString) {
            // Low and high are the same first part, yet the interval can hold many keys, since the
            // padding covers all values of the later fields.
            add(c, c);
        } else {
            TKeyPart low;
            TKeyPart high;
            std::memcpy(low.data(), c.data(), part);
            std::memcpy(high.data(), c.data(), part);
            // The not-null byte comes before the text, hence the extra 1. With a part of 11 bytes
            // and a partial length of 3, the first 4 bytes are fixed and the other 7 run from 0x00
            // to 0xFF, which takes in the strings that start with those 3 bytes.
            const std::size_t prefix = std::min<std::size_t>(1u + static_cast<std::size_t>(partialLength), part);
            std::memset(low.data() + prefix, 0x00, part - prefix);
            std::memset(high.data() + prefix, 0xFF, part - prefix);
            add(low, high);
        }
        ranges.Inverted = op == opNotEqual;
        return true;
    }
    if (!IsOrdering(op) || partialLength > 0) return false;

    // The values that satisfy the comparison lie above or below the constant's bytes.
    const bool above = (op == opGreater || op == opGreaterEqual) == valuesAscending;
    const bool strict = op == opGreater || op == opLess;
    TKeyPart low;
    TKeyPart high;
    std::memcpy(low.data(), (above ? c : lowestValue).data(), part);
    std::memcpy(high.data(), (above ? highestValue : c).data(), part);
    bool empty = false;
    // A strict comparison moves the bound by one whole first part, so keys equal to the constant
    // drop out whatever their later fields are. If the bytes wrap, nothing lies beyond the
    // constant and no value interval is added.
    if (strict) empty = above ? !IncrementBytes(low, part) : !DecrementBytes(high, part);
    if (!empty) add(low, high);
    // A NULL string compares as the empty string: the evaluator decides whether NULL passes.
    TExpToken* nullValue = AllocExpToken();
    nullValue->Kind = ekConstant;
    nullValue->DataType = column->DataType;
    nullValue->SubType = column->SubType;
    nullValue->Scale = column->Scale;
    SetValueSize(nullValue, std::max<std::int32_t>(column->DataSize, 1));
    SetNullValue(nullValue);
    const bool nullPasses = EvaluateComparisonValue(op, nullValue, constant, localeId_, sortOrderId_);
    ReleaseExpToken(nullValue);
    if (nullPasses) add(nullPart, nullPart);
    return true;
}

// ---- AND-ed conditions as one key range ------------------------------------------------

bool TDataCursor::KeyRangeIntervals(const TExpToken* node, std::vector<TKeyInterval>& intervals)
{
    intervals.clear();
    TIndexLeaf leaf;
    // Unlike the filter path, this does not look for a fitting index: the condition must suit the
    // index that is already current.
    if (remote_ || node == nullptr || !IndexLeafOf(node, leaf) || index_.Slot == RecordNumberOrder ||
        index_.Slot >= SysDeletedSlot || index_.IndexFieldCount < 1 || index_.FieldNumbers[0] != leaf.Column->FieldNo)
        return false;
    if (!leaf.AnyCase && index_.IndexCaseInsensitive != leaf.CaseInsensitive) return false;
    TConditionRanges ranges;
    if (node->Kind == ekPredicate) {
        // IN, NOT IN and NOT BETWEEN are refused here; of the predicates only BETWEEN is turned
        // into intervals.
        if (node->Code != prBetween) return false;
        TConditionRanges high;
        if (!BuildRange(opGreaterEqual, 0, node->GetArgument(1), leaf.Column, ranges) || ranges.Inverted ||
            !BuildRange(opLessEqual, 0, node->GetArgument(2), leaf.Column, high) || high.Inverted)
            return false;
        intervals = ranges.Intervals;
        IntersectIntervals(intervals, high.Intervals);
        return true;
    }
    // Inverted ranges are refused because the callers intersect lists of intervals, and a
    // complement is not held as one.
    if (leaf.Op == opNotEqual || !BuildRange(leaf.Op, leaf.PartialLength, leaf.Constant, leaf.Column, ranges) ||
        ranges.Inverted)
        return false;
    intervals = std::move(ranges.Intervals);
    return true;
}

void TDataCursor::IntersectIntervals(std::vector<TKeyInterval>& intervals, const std::vector<TKeyInterval>& with)
{
    const int k = index_.KeySize;
    std::vector<TKeyInterval> common;
    // Pairs each interval of one list with each of the other, keeping the later start and the
    // earlier end. [10..20] and [30..40] met with [15..35] leave [15..20] and [30..35]. Bounds are
    // inclusive, so intervals that merely touch keep the shared key.
    for (const TKeyInterval& a : intervals) {
        for (const TKeyInterval& b : with) {
            TKeyInterval both;
            both.Start = CompareKeys(a.Start.data(), b.Start.data(), k) >= 0 ? a.Start : b.Start;
            both.End = CompareKeys(a.End.data(), b.End.data(), k) <= 0 ? a.End : b.End;
            if (CompareKeys(both.Start.data(), both.End.data(), k) <= 0) common.push_back(both);
        }
    }
    intervals = std::move(common);
}

bool TDataCursor::IsKeyRangeCondition(const TExpToken* node)
{
    std::vector<TKeyInterval> intervals;
    return KeyRangeIntervals(node, intervals);
}

bool TDataCursor::SetRangeFromConditions(const std::vector<const TExpToken*>& conditions, bool beforeFirst)
{
    std::vector<std::vector<TKeyInterval>> intervals(conditions.size());
    // All conditions are converted before any range is set, so a failure leaves the cursor's range
    // as it was.
    for (std::size_t i = 0; i < conditions.size(); ++i)
        if (!KeyRangeIntervals(conditions[i], intervals[i])) return false;
    return SetRangeFromIntervals(intervals, beforeFirst);
}

bool TDataCursor::SetRangeFromIntervals(std::vector<std::vector<TKeyInterval>>& conditions, bool beforeFirst)
{
    if (conditions.empty()) return false;
    // Takes the first list out of the caller's vector, even if the function then returns false;
    // conditions must not be reused afterwards.
    std::vector<TKeyInterval> range = std::move(conditions.front());
    for (std::size_t i = 1; i < conditions.size(); ++i) IntersectIntervals(range, conditions[i]);
    // The cursor holds a single start and end, so a result in several pieces cannot be set as a
    // range.
    if (range.size() > 1) return false;
    if (range.empty()) {
        // No key satisfies them all: a range whose start lies beyond its end holds no record.
        TKeyInterval none;
        ExtremeIndexKey(none.Start.data(), true);
        ExtremeIndexKey(none.End.data(), false);
        range.push_back(none);
    }
    if (beforeFirst)
        SetRangeWithoutPosition(true, range.front().Start.data(), 1, range.front().End.data(), 1);
    else
        SetRange(true, range.front().Start.data(), 1, range.front().End.data(), 1);
    return true;
}

bool TDataCursor::AddIntervalToBitmap(const TFilter& filter, const TKeyInterval& interval, TRecordsBitmap& bitmap)
{
    bool restart = false;
    if (filter.UseIndexes && localeId_ == 0 && !index_.NoCounts) {
        const std::int32_t count = CountKeysInRange(interval.Start.data(), interval.End.data(), restart);
        if (restart) return false;
        // When more than half the keys match, it is shorter to read those outside and invert. With
        // 1000 keys and 700 in the interval, 300 are walked. The count needs key numbers, hence
        // the NoCounts test above. False from this function means the index changed and the
        // evaluation must start again.
        if (count > GetIndexRecordCount() / 2)
            return AddComplementToBitmap(interval.Start.data(), interval.End.data(), bitmap);
    }
    AddKeyRangeToBitmap(interval.Start.data(), interval.End.data(), restart, bitmap);
    return !restart;
}

bool TDataCursor::RangeScan(TFilter& filter, TRecordsBitmap& bitmap, std::uint8_t op, std::int32_t partialLength,
                            const TExpToken* constant, const TExpToken* column, bool& answered)
{
    TConditionRanges ranges;
    answered = BuildRange(op, partialLength, constant, column, ranges);
    // Returning true with answered false is no failure: the bitmap is untouched and the caller has
    // to scan. False is kept for a restart.
    if (!answered) return true;
    bitmap.ClearAll();
    if (ranges.Intervals.size() == 1) {
        // One interval goes straight into the bitmap.
        if (!AddIntervalToBitmap(filter, ranges.Intervals.front(), bitmap)) return false;
    } else {
        TScratchBitmap part(bitmap.RecordCount());
        for (const TKeyInterval& interval : ranges.Intervals) {
            // The scratch bitmap needs no clearing between rounds, since both ways of filling it
            // clear it first. With no intervals at all the loop does nothing and the result stays
            // empty until the inversion below.
            if (!AddIntervalToBitmap(filter, interval, *part)) return false;
            bitmap.OrWith(*part);
        }
    }
    // Sets bits by record number alone, so records that are no candidates can be set too; callers
    // must still AND the result with their candidates.
    if (ranges.Inverted) bitmap.Invert();
    return true;
}

std::int32_t TDataCursor::EstimateRangeCount(std::uint8_t op, const TExpToken* column, std::int32_t partialLength,
                                             const TExpToken* constant)
{
    TConditionRanges ranges;
    // -1 stands for "no estimate", as distinct from an estimate of 0 records.
    if (index_.NoCounts || !BuildRange(op, partialLength, constant, column, ranges)) return -1;
    std::int64_t total = 0;
    for (const TKeyInterval& interval : ranges.Intervals) {
        // Starts as true only to enter the loop, which ends with the first count that completes or
        // after 100 attempts.
        bool restart = true;
        std::int32_t count = 0;
        // Another user's change only drops the caches; the count starts over.
        for (int attempt = 0; restart && attempt < 100; ++attempt) {
            count = CountKeysInRange(interval.Start.data(), interval.End.data(), restart);
            if (restart) {
                SaveChangeCounts();
                estimateRestarted_ = true;
            }
        }
        if (restart) return -1;
        // The intervals of one condition do not overlap, so adding their counts counts no key
        // twice.
        total += count;
    }
    // With 1000 keys in the index and 30 in the intervals, the inverted condition is estimated at
    // 970.
    if (ranges.Inverted) total = GetIndexRecordCount() - total;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, 0, INT32_MAX));
}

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

// Moves a whole key to the neighbouring byte string in index order, so nothing can lie between the
// old key and the new one. Going up in an ascending index, 01 FF becomes 02 00; in a descending
// index the same call gives 01 FE. On false the key has wrapped round and is not a valid bound.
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
    // An empty interval matches nothing, so the cleared bitmap is already the answer and must not
    // be inverted.
    if (CompareKeys(start, end, index_.KeySize) > 0) return true;
    std::vector<std::uint8_t> extreme(KeyBufferSize, 0);
    std::vector<std::uint8_t> bound(KeyBufferSize, 0);
    TScratchBitmap part(bitmap.RecordCount());
    bool restart = false;
    // The keys before the start; none when the start is the first possible key.
    std::memcpy(bound.data(), start, static_cast<std::size_t>(index_.KeySize));
    // Bounds are inclusive, so the start itself has to be stepped over; otherwise its records
    // would be collected as outside and lost in the inversion.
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
    // Up to here the bitmap holds the records outside the interval; a restart returns before this
    // point, leaving contents the caller must discard.
    bitmap.Invert();
    return true;
}

}  // namespace vellum

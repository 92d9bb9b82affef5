// Aggregates and groups: the accumulators live in the result record itself. GROUP BY
// aggregates each group during the row walk, in memory up to a bound, and appends the
// finished groups in the order of the result table's grouped sort; the rows of groups
// beyond the bound, and every GROUP BY with a running sum or BLOB columns, go through that
// sort (which hands each record to AccumulateGroup). An aggregate query without GROUP BY is
// one group built during the row walk. Also the sorts of DISTINCT and ORDER BY.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TokenHolder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/GroupTable.h"
#include "engine/sql/ResultRowBatch.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/SortKeyLayout.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/values/FieldTypes.h"
#include "platform/db/values/Bcd.h"

namespace vellum {

namespace {

// The quotient rounded to the nearest integer, halves away from zero (denominator > 0): the
// rounding of a BCD value written at a scale (RoundCurrency, CurrencyToBcd).
std::int64_t DivideHalfAway(std::int64_t numerator, std::int64_t denominator)
{
    std::int64_t q = numerator / denominator;
    const std::int64_t r = numerator % denominator;
    if (2 * (r < 0 ? -r : r) >= denominator) q += numerator < 0 ? -1 : 1;
    return q;
}

// Ten-thousandths per unit of the last place of a scale.
std::int64_t ScaleUnit(int scale)
{
    std::int64_t unit = 1;
    for (int i = std::max(scale, 0); i < 4; ++i) unit *= 10;
    return unit;
}

Currency LoadCurrency(const std::uint8_t* value) { return BcdToCurrency(LoadBcd(value)); }

void StoreCurrency(std::uint8_t* value, Currency c, int scale)
{
    StoreBcd(CurrencyToBcd(std::clamp(scale, 0, 32), c), value);
}

template <typename T>
int Compare(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// -1, 0, 1 by the type; false in known when the type has no order here.
int CompareValues(const TFieldDescriptor& d, const std::uint8_t* a, const std::uint8_t* b, std::uint16_t languageId,
                  std::uint16_t sortId, bool& known)
{
    known = true;
    switch (d.FieldType) {
    case fldInteger:
    case fldDate:
    case fldTime: return Compare(GetI32(a), GetI32(b));
    case fldSmallInt: return Compare(GetI16(a), GetI16(b));
    case fldWord: return Compare(GetU16(a), GetU16(b));
    case fldLargeInt: return Compare(GetI64(a), GetI64(b));
    case fldFloat:
    case fldTimestamp: return Compare(GetF64(a), GetF64(b));
    case fldBcd: return Compare(LoadCurrency(a), LoadCurrency(b));
    case fldBoolean: return Compare(GetU16(a) != 0, GetU16(b) != 0);
    case fldString:
        return CompareLocaleText(languageId, sortId, reinterpret_cast<const char*>(a), false, d.PhysicalSize,
                                 reinterpret_cast<const char*>(b));
    case fldBytes:
    case fldVarBytes: {
        const int c = std::memcmp(a, b, d.PhysicalSize);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: known = false; return 0;
    }
}

std::uint32_t U32(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// One field's value, large enough for every result type (strings and bytes included).
struct TFieldValue {
    static constexpr std::size_t Capacity = 512;
    std::uint8_t Bytes[Capacity];
};

// False when the field is NULL; a field too large for the buffer reads as NULL (the result
// table's own descriptors never are).
bool ReadField(TDataCursor& cursor, const TFieldDescriptor& d, int n, const std::uint8_t* record, TFieldValue& value)
{
    const std::size_t size = std::max<std::size_t>(d.PhysicalSize, 34) + 8;
    if (size > TFieldValue::Capacity) return false;
    std::memset(value.Bytes, 0, size);
    bool blank = true;
    cursor.GetFieldValue(n, record, blank, value.Bytes);
    return !blank;
}

// A field whose value a record holds as written (has-value byte, then the value's bytes):
// the fixed-size numbers and dates; strings, booleans and BCD values are normalised.
bool StoredAsGiven(const TFieldDescriptor& d)
{
    if (d.IsAutoInc() || d.Computed) return false;
    switch (d.FieldType) {
    case fldDate:
    case fldTime:
    case fldSmallInt:
    case fldInteger:
    case fldWord:
    case fldLargeInt:
    case fldFloat:
    case fldTimestamp: return true;
    default: return false;
    }
}

// The record sort's callbacks (caller: the query).
void SortGroupStep(void* caller, TSortGroupMode mode, std::uint8_t* rowA, std::uint8_t* rowB)
{
    static_cast<TDataQuery*>(caller)->AccumulateGroup(mode == TSortGroupMode::Start, rowA, rowB);
}

void SortGroupFinish(void* caller, std::uint8_t* row) { static_cast<TDataQuery*>(caller)->FinishAverages(row); }

bool SortGroupHaving(void* caller, std::uint8_t* row) { return static_cast<TDataQuery*>(caller)->EvaluateHaving(row); }

// The result table's descriptors of the sort keys, each with its direction.
std::vector<TFieldDescriptor> SortFields(TDataCursor& result, const std::vector<TResultSortKey>& keys)
{
    std::vector<TFieldDescriptor> fields;
    for (const TResultSortKey& key : keys) {
        TFieldDescriptor d;
        result.GetTableFieldDescriptor(key.Field, d);
        d.Descending = key.Descending;
        fields.push_back(d);
    }
    return fields;
}

}  // namespace

bool AccumulateAggregate(std::uint8_t kind, const TFieldDescriptor& d, bool groupIsNull, std::uint8_t* group,
                         const std::uint8_t* value, std::uint16_t languageId, std::uint16_t sortId)
{
    const std::uint8_t type = d.FieldType;
    switch (kind) {
    case akSum:
    case akRunSum:
    case akAvg: {
        if (kind == akAvg && type != fldDate && type != fldTime && type != fldBcd && type != fldFloat &&
            type != fldTimestamp)
            return false;
        switch (type) {
        case fldDate:
        case fldTime:
        case fldInteger:
            PutU32(group, (groupIsNull ? 0u : U32(GetI32(group))) + U32(GetI32(value)));
            return true;
        case fldSmallInt:
        case fldWord:
            PutU16(group, static_cast<std::uint16_t>((groupIsNull ? 0u : GetU16(group)) + GetU16(value)));
            return true;
        case fldLargeInt:
            PutU64(group, (groupIsNull ? 0u : GetU64(group)) + GetU64(value));
            return true;
        case fldFloat:
        case fldTimestamp:
            PutF64(group, (groupIsNull ? 0.0 : GetF64(group)) + GetF64(value));
            return true;
        case fldBcd:
            StoreCurrency(group, (groupIsNull ? 0 : LoadCurrency(group)) + LoadCurrency(value), d.PhysicalScale);
            return true;
        default:
            return false;
        }
    }
    case akMin:
    case akMax: {
        if (groupIsNull) {
            std::memcpy(group, value, d.PhysicalSize);
            return true;
        }
        bool known = false;
        const int c = CompareValues(d, value, group, languageId, sortId, known);
        if (!known || (kind == akMin ? c >= 0 : c <= 0)) return false;
        std::memcpy(group, value, d.PhysicalSize);
        return true;
    }
    case akCount:
        PutU32(group, (groupIsNull ? 0u : U32(GetI32(group))) + 1u);
        return true;
    default:
        return false;
    }
}

void TDataQuery::AccumulateGroup(bool first, std::uint8_t* source, std::uint8_t* group)
{
    TDataCursor& result = *ResultCursor;
    TFieldValue sourceValue;
    TFieldValue groupValue;
    for (const auto& field : ResultFields) {
        const TResultField& f = *field;
        if (f.AggregateKind == akNone) continue;
        const TFieldDescriptor* d = result.CursorField(f.ResultNumber);
        if (d == nullptr) continue;
        const bool accumulate = !first || (!FirstGroup && f.AggregateKind == akRunSum);
        bool sourceHas = false;
        bool groupHas = false;
        if (accumulate && StoredAsGiven(*d)) {
            // The value's own bytes, accumulated in the group record.
            const std::uint8_t* from = source + d->Offset;
            std::uint8_t* into = group + d->Offset;
            sourceHas = from[0] != 0;
            groupHas = into[0] != 0;
            if (sourceHas && AccumulateAggregate(f.AggregateKind, *d, !groupHas, into + 1, from + 1, LanguageId, SortId))
                into[0] = 1;
        } else {
            sourceHas = ReadField(result, *d, f.ResultNumber, source, sourceValue);
            groupHas = ReadField(result, *d, f.ResultNumber, group, groupValue);
            if (accumulate) {
                // A running sum goes on across groups.
                if (sourceHas && AccumulateAggregate(f.AggregateKind, *d, !groupHas, groupValue.Bytes,
                                                     sourceValue.Bytes, LanguageId, SortId))
                    result.PutFieldValue(f.ResultNumber, group, false, true, groupValue.Bytes);
            } else if (f.AggregateKind == akCount && !groupHas) {
                std::uint8_t zero[8] = {};
                result.PutFieldValue(f.ResultNumber, group, false, true, zero);
            }
        }
        if (f.AggregateKind == akAvg && (first ? groupHas : sourceHas) && f.AverageCounterField != 0) {
            const TFieldDescriptor* c = result.CursorField(f.AverageCounterField);
            if (c == nullptr) continue;
            TFieldValue counter;
            const bool counted = ReadField(result, *c, f.AverageCounterField, group, counter);
            PutU32(counter.Bytes, (counted ? U32(GetI32(counter.Bytes)) : 0u) + 1u);
            result.PutFieldValue(f.AverageCounterField, group, false, true, counter.Bytes);
        }
    }
    FirstGroup = false;
}

void TDataQuery::FinishAverages(std::uint8_t* group)
{
    TDataCursor& result = *ResultCursor;
    TFieldValue value;
    TFieldValue counter;
    for (const auto& field : ResultFields) {
        const TResultField& f = *field;
        if (f.AggregateKind != akAvg || f.AverageCounterField == 0) continue;
        const TFieldDescriptor* d = result.CursorField(f.ResultNumber);
        const TFieldDescriptor* c = result.CursorField(f.AverageCounterField);
        if (d == nullptr || c == nullptr) continue;
        const bool has = ReadField(result, *d, f.ResultNumber, group, value);
        const std::int32_t count =
            ReadField(result, *c, f.AverageCounterField, group, counter) ? GetI32(counter.Bytes) : 0;
        if (count <= 0 || !has) std::fill(std::begin(value.Bytes), std::end(value.Bytes), std::uint8_t{0});
        switch (d->FieldType) {
        case fldDate:
        case fldTime:
            PutI32(value.Bytes, count > 0 && has ? GetI32(value.Bytes) / count : 0);
            break;
        case fldBcd: {
            // The quotient rounded once, at the column's scale.
            const std::int64_t unit = ScaleUnit(d->PhysicalScale);
            const Currency average =
                count > 0 && has ? DivideHalfAway(LoadCurrency(value.Bytes), count * unit) * unit : 0;
            StoreCurrency(value.Bytes, average, d->PhysicalScale);
            break;
        }
        case fldFloat:
        case fldTimestamp:
            PutF64(value.Bytes, count > 0 && has ? GetF64(value.Bytes) / count : 0.0);
            break;
        default:
            break;
        }
        result.PutFieldValue(f.ResultNumber, group, false, true, value.Bytes);
    }
}

bool TDataQuery::EvaluateHaving(std::uint8_t* group)
{
    if (HavingExpression == nullptr) return true;
    TokenHolder r(EvaluateExpression(HavingExpression, group, this, LanguageId, SortId, &FetchResultColumnValue));
    return r->IsNull == 0 && BooleanValue(r.get()) != 0;
}

void TDataQuery::ExecuteWholeTableGroup()
{
    TDataCursor& result = *ResultCursor;
    // Every field of the group starts NULL: over no rows every column stays NULL.
    std::vector<std::uint8_t> group(result.GetRecordBufferSize(), 0);
    TSourceTable& first = *FirstSourceTable();
    if (CountStarOnly) {
        std::uint8_t count[8] = {};
        PutI32(count, first.Cursor->GetRecordCount());
        result.InitRecordBuffer(group.data());
        result.PutFieldValue(ResultFields.front()->ResultNumber, group.data(), false, true, count);
        if (MaxRowCount != 0) result.AppendRecord(group.data(), false);
        FinishProgress(0);
        return;
    }
    std::vector<std::uint8_t> row(result.GetRecordBufferSize(), 0);
    bool counted = false;
    FirstGroup = true;
    const int lastPercent = WalkResultRows(row.data(), [&](std::uint8_t*) {
        if (!counted) {
            AccumulateGroup(true, row.data(), row.data());
            group = row;
            counted = true;
        } else {
            AccumulateGroup(false, row.data(), group.data());
        }
        return true;
    });
    if (HasAverage && counted) FinishAverages(group.data());
    if (MaxRowCount != 0) result.AppendRecord(group.data(), false);
    FinishProgress(lastPercent);
}

bool TDataQuery::GroupsDuringWalk() const
{
    // A running sum follows the order of the groups and a BLOB value is stored with its
    // row: both take the grouped sort, as DISTINCT over groups does its own.
    if (!HasGroupBy || WholeTableGroup || Distinct || HasBlobResult || GroupMemoryBytes == 0 ||
        ResultCursor->IsRemote())
        return false;
    return std::none_of(ResultFields.begin(), ResultFields.end(),
                        [](const auto& f) { return f->AggregateKind == akRunSum; });
}

int TDataQuery::WalkGroups(std::int32_t limit)
{
    TDataCursor& result = *ResultCursor;
    std::vector<TResultSortKey> keys;
    for (const auto& g : GroupByFields) keys.push_back({g->ColumnNumber, false});
    const std::vector<TFieldDescriptor> fields = SortFields(result, keys);
    // The grouped sort's keys: the same groups, in the same order.
    TSortKeyLayout layout;
    layout.Assign(fields.data(), static_cast<std::uint16_t>(fields.size()), false, result.GetLocaleId(),
                  result.GetSortOrderId());
    const std::size_t recordSize = result.GetRecordSize();
    const std::size_t rowSize = std::max<std::size_t>(result.GetRecordBufferSize(), recordSize);
    TGroupTable groups(layout, rowSize, GroupMemoryBytes);
    std::vector<std::uint8_t> row(rowSize, 0);
    std::vector<std::uint8_t> key(layout.KeySize(), 0);
    // Rows of groups that found no room in memory go to the result table.
    TResultRowBatch batch(result, TargetTableName.empty());
    bool spilled = false;
    int lastPercent = 0;
    try {
        lastPercent = WalkResultRows(row.data(), [&](std::uint8_t*) {
            layout.Build(row.data(), recordSize, key.data());
            if (std::uint8_t* group = groups.Find(key.data())) {
                AccumulateGroup(false, row.data(), group);
            } else if (groups.HasRoom()) {
                AccumulateGroup(true, row.data(), row.data());
                groups.Add(key.data(), row.data());
            } else {
                batch.Add(row.data());
                spilled = true;
            }
            return true;
        });
    } catch (...) {
        batch.FlushQuietly();
        throw;
    }
    batch.Flush();
    auto finished = [this](std::uint8_t* group) {
        if (HasAverage) FinishAverages(group);
        return !HasHaving || EvaluateHaving(group);
    };
    if (!spilled) {
        std::int32_t appended = 0;
        for (std::uint8_t* group : groups.InKeyOrder()) {
            if (limit >= 0 && appended >= limit) break;
            if (!finished(group)) continue;
            batch.Add(group);
            ++appended;
        }
        batch.Finish();
        return lastPercent;
    }
    // The spilled rows become their groups; the groups held in memory (other keys) join them
    // and one sort by the keys puts every group in its place and takes the limit.
    batch.Finish();
    SortResult(keys, -1, false, false, true);
    for (std::uint8_t* group : groups.InKeyOrder())
        if (finished(group)) batch.Add(group);
    batch.Flush();
    SortResult(keys, limit, false, false, false);
    return lastPercent;
}

void TDataQuery::SortResult(const std::vector<TResultSortKey>& keys, std::int32_t limit, bool distinct,
                            bool caseInsensitive, bool grouped)
{
    TDataCursor& result = *ResultCursor;
    const std::vector<TFieldDescriptor> fields = SortFields(result, keys);
    if (grouped) FirstGroup = true;
    result.SortRecords(fields.data(), static_cast<std::uint16_t>(fields.size()), limit,
                       grouped && HasHaving ? &SortGroupHaving : nullptr,
                       grouped && HasAverage ? &SortGroupFinish : nullptr, grouped ? &SortGroupStep : nullptr, this,
                       distinct, caseInsensitive);
}

void TDataQuery::ApplyOrderBy()
{
    // A union head takes the TOP written after its chain.
    const std::int32_t limit = ResultLimit(HasUnion ? UnionTopCount : TopCount);
    if (HasOrderBy && !OrderEqualsSort && !OrderFromIndex) {
        std::vector<TResultSortKey> keys;
        for (const auto& item : OrderByFields) keys.push_back({item->ColumnNumber, item->Descending});
        SortResult(keys, limit, false, OrderByNoCase, false);
    } else if (HasUnion && limit >= 0 && ResultCursor->GetRecordCount() > limit) {
        // The merged rows as they are, cut to the limit.
        SortResult({}, limit, false, false, false);
    }
}

}  // namespace vellum

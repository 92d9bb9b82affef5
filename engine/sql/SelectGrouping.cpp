// Aggregates and groups: the accumulators live in the result record itself. GROUP BY runs as
// a grouped record sort of the result table (the sort hands each record to AccumulateGroup),
// an aggregate query without GROUP BY as one group built during the row walk. Also the sorts
// of DISTINCT and ORDER BY.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TokenHolder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/base/LittleEndian.h"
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

bool ReadField(TDataCursor& cursor, int n, const std::uint8_t* record, std::vector<std::uint8_t>& value)
{
    const TFieldDescriptor* d = cursor.CursorField(n);
    value.assign(std::max<std::size_t>(d != nullptr ? d->PhysicalSize : 0, 34) + 8, 0);
    bool blank = true;
    cursor.GetFieldValue(n, record, blank, value.data());
    return !blank;
}

// The record sort's callbacks (caller: the query).
void SortGroupStep(void* caller, TSortGroupMode mode, std::uint8_t* rowA, std::uint8_t* rowB)
{
    static_cast<TDataQuery*>(caller)->AccumulateGroup(mode == TSortGroupMode::Start, rowA, rowB);
}

void SortGroupFinish(void* caller, std::uint8_t* row) { static_cast<TDataQuery*>(caller)->FinishAverages(row); }

bool SortGroupHaving(void* caller, std::uint8_t* row) { return static_cast<TDataQuery*>(caller)->EvaluateHaving(row); }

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
    std::vector<std::uint8_t> sourceValue;
    std::vector<std::uint8_t> groupValue;
    for (const auto& field : ResultFields) {
        const TResultField& f = *field;
        if (f.AggregateKind == akNone) continue;
        const TFieldDescriptor* d = result.CursorField(f.ResultNumber);
        if (d == nullptr) continue;
        const bool sourceHas = ReadField(result, f.ResultNumber, source, sourceValue);
        const bool groupHas = ReadField(result, f.ResultNumber, group, groupValue);
        if (!first || (!FirstGroup && f.AggregateKind == akRunSum)) {
            // A running sum goes on across groups.
            if (sourceHas && AccumulateAggregate(f.AggregateKind, *d, !groupHas, groupValue.data(), sourceValue.data(),
                                                 LanguageId, SortId))
                result.PutFieldValue(f.ResultNumber, group, false, true, groupValue.data());
        } else if (f.AggregateKind == akCount && !groupHas) {
            std::uint8_t zero[8] = {};
            result.PutFieldValue(f.ResultNumber, group, false, true, zero);
        }
        if (f.AggregateKind == akAvg && (first ? groupHas : sourceHas) && f.AverageCounterField != 0) {
            std::vector<std::uint8_t> counter;
            const bool counted = ReadField(result, f.AverageCounterField, group, counter);
            PutU32(counter.data(), (counted ? U32(GetI32(counter.data())) : 0u) + 1u);
            result.PutFieldValue(f.AverageCounterField, group, false, true, counter.data());
        }
    }
    FirstGroup = false;
}

void TDataQuery::FinishAverages(std::uint8_t* group)
{
    TDataCursor& result = *ResultCursor;
    std::vector<std::uint8_t> value;
    std::vector<std::uint8_t> counter;
    for (const auto& field : ResultFields) {
        const TResultField& f = *field;
        if (f.AggregateKind != akAvg || f.AverageCounterField == 0) continue;
        const TFieldDescriptor* d = result.CursorField(f.ResultNumber);
        if (d == nullptr) continue;
        const bool has = ReadField(result, f.ResultNumber, group, value);
        const std::int32_t count = ReadField(result, f.AverageCounterField, group, counter) ? GetI32(counter.data()) : 0;
        if (count <= 0 || !has) std::fill(value.begin(), value.end(), std::uint8_t{0});
        switch (d->FieldType) {
        case fldDate:
        case fldTime:
            PutI32(value.data(), count > 0 && has ? GetI32(value.data()) / count : 0);
            break;
        case fldBcd: {
            // The quotient rounded once, at the column's scale.
            const std::int64_t unit = ScaleUnit(d->PhysicalScale);
            const Currency average =
                count > 0 && has ? DivideHalfAway(LoadCurrency(value.data()), count * unit) * unit : 0;
            StoreCurrency(value.data(), average, d->PhysicalScale);
            break;
        }
        case fldFloat:
        case fldTimestamp:
            PutF64(value.data(), count > 0 && has ? GetF64(value.data()) / count : 0.0);
            break;
        default:
            break;
        }
        result.PutFieldValue(f.ResultNumber, group, false, true, value.data());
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
    const int lastPercent = WalkResultRows(row.data(), [&] {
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

void TDataQuery::SortResult(const std::vector<TResultSortKey>& keys, std::int32_t limit, bool distinct,
                            bool caseInsensitive, bool grouped)
{
    TDataCursor& result = *ResultCursor;
    std::vector<TFieldDescriptor> fields;
    for (const TResultSortKey& key : keys) {
        TFieldDescriptor d;
        result.GetTableFieldDescriptor(key.Field, d);
        d.Descending = key.Descending;
        fields.push_back(d);
    }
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

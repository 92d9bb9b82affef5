// One result row from the current source rows: plain columns copied (BLOBs whole), the
// values an aggregate takes in widened to its result type, calculated columns evaluated;
// and the value callbacks that read source and result columns for expressions.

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
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

// Strings of a result take at most this many characters.
constexpr std::size_t MaxResultTextLength = 250;

// Whether a source value goes into the result as it is stored: a value of the same type and
// size that the result's write keeps byte for byte (no text, BLOB, boolean or BCD rule).
bool CopiesAsStored(const TFieldDescriptor& source, const TFieldDescriptor& result)
{
    if (source.FieldType != result.FieldType || source.PhysicalSize != result.PhysicalSize) return false;
    // Auto-increment and computed columns go through PutFieldValue instead.
    if (source.IsAutoInc() || result.IsAutoInc() || result.Computed) return false;
    switch (source.FieldType) {
    case fldString:
    case fldBlob:
    case fldBoolean:
    case fldBcd:
        return false;
    default:
        return true;
    }
}

// A stored value (its NULL flag byte, then size bytes) copied as it is; a NULL one as zeros.
// The usual sizes copy in line.
void CopyStoredValue(std::uint8_t* to, const std::uint8_t* from, std::size_t size)
{
    const bool present = from[0] != 0;
    // Any non-zero flag is stored as 1.
    to[0] = present ? 1 : 0;
    if (!present) {
        // The row buffer may still hold an earlier row's value, so the bytes behind a NULL are
        // cleared too.
        std::memset(to + 1, 0, size);
        return;
    }
    switch (size) {
    case 2:
        std::memcpy(to + 1, from + 1, 2);
        break;
    case 4:
        std::memcpy(to + 1, from + 1, 4);
        break;
    case 8:
        std::memcpy(to + 1, from + 1, 8);
        break;
    default:
        std::memcpy(to + 1, from + 1, size);
        break;
    }
}

// A value buffer for one field of that size (large enough for every fixed type).
std::vector<std::uint8_t> ValueBuffer(std::size_t physicalSize)
{
    // A 4-byte field gets 34 + 8 = 42 bytes and a 100-byte one 108. The minimum also leaves room
    // for ConvertAggregateInput to widen a small value in place.
    return std::vector<std::uint8_t>(std::max<std::size_t>(physicalSize, 34) + 8, 0);
}

// A zeroed value buffer like ValueBuffer's, on the stack unless the size needs more.
class TValueSpace {
public:
    explicit TValueSpace(std::size_t physicalSize) : size_(std::max<std::size_t>(physicalSize, 34) + 8)
    {
        // A physical size of 312 needs 320 bytes and just fits the stack array; 313 goes to the
        // heap.
        if (size_ > sizeof stack_) heap_.assign(size_, 0);
        else std::memset(stack_, 0, size_);
    }
    // An empty heap_ is the sign that the stack array is in use.
    std::uint8_t* Data() { return heap_.empty() ? stack_ : heap_.data(); }

private:
    std::size_t size_;
    std::uint8_t stack_[320];
    std::vector<std::uint8_t> heap_;
};

void RaiseBlobCode(EngineCode code, const TDataCursor& cursor, const ShortString& field)
{
    RaiseFieldError(code, cursor.GetDatabaseName().View(), cursor.GetTableName().View(), field.View());
}

// Writes the bytes as the whole value of the row's BLOB field (a buffer released by the post).
void WriteResultBlob(TDataCursor& result, std::uint8_t* row, const TResultField& f, const std::uint8_t* bytes,
                     std::uint32_t count)
{
    std::uint32_t size = 0;
    EngineCode code = result.OpenBlob(f.ResultNumber, row, false, false, size, true, 2);
    // An empty value is opened but not written. A failed open skips the write, and its code is the
    // one raised.
    if (code == 0 && count > 0) code = result.WriteBlob(f.ResultNumber, row, false, count, bytes, 0);
    if (code != 0) RaiseBlobCode(code, result, f.ResultName);
}

}  // namespace

// Widens a value in place from the source type to the type the aggregate adds up in, so the buffer
// needs at least 8 bytes whatever the source size. Types not named in a case stay as they are.
void ConvertAggregateInput(std::uint8_t kind, std::uint8_t sourceType, std::uint8_t* value)
{
    switch (kind) {
    case akSum:
    case akRunSum:
        // Each source type is read with its own sign: a word of 65535 stays 65535, where a signed
        // read would give -1. Two-byte values grow to 32 bits and integers to 64, which leaves the
        // sum room to grow.
        if (sourceType == fldSmallInt) PutI32(value, GetI16(value));
        else if (sourceType == fldWord) PutI32(value, GetU16(value));
        else if (sourceType == fldInteger) PutI64(value, GetI32(value));
        break;
    case akAvg: {
        double v = 0;
        if (sourceType == fldSmallInt) v = GetI16(value);
        else if (sourceType == fldWord) v = GetU16(value);
        else if (sourceType == fldInteger) v = GetI32(value);
        else if (sourceType == fldLargeInt) v = static_cast<double>(GetI64(value));
        else break;
        PutF64(value, v);
        break;
    }
    case akCount:
        // Each row that gets here stands for one, whatever its value. FillResultRow and
        // ComputeCalculatedColumns store NULLs before converting, so a NULL is not counted.
        PutI32(value, 1);
        break;
    default:
        break;
    }
}

// Works out once per result what FillResultRow would otherwise look up for each row. The steps
// keep pointers to the result fields, source tables and descriptors, so the plan must be made
// again when any of these are replaced.
void TDataQuery::PlanResultFill()
{
    ResultFillSteps.clear();
    ResultFillTable = nullptr;
    TDataCursor& result = *ResultCursor;
    for (const auto& field : ResultFields) {
        const TResultField& f = *field;
        // Left to ComputeCalculatedColumns.
        if (f.IsExpression) continue;
        TResultFillStep step;
        step.Field = &f;
        auto* table = static_cast<TSourceTable*>(f.SourceTable);
        step.Source = table != nullptr && table->Cursor ? table->Cursor->CursorField(f.SourceFieldNumber) : nullptr;
        // Result stays null for aggregates and COUNT(*), which bars them from the plain copy:
        // their values have to pass through ConvertAggregateInput.
        if (step.Source != nullptr && !f.CountStar && f.AggregateKind == akNone)
            step.Result = result.CursorField(f.ResultNumber);
        step.Copies = step.Result != nullptr && f.ResultType != fldBlob && CopiesAsStored(*step.Source, *step.Result);
        if (step.Copies) {
            step.Table = table;
            step.From = step.Source->Offset;
            step.To = step.Result->Offset;
            step.Size = step.Result->PhysicalSize;
        }
        // A step that cannot copy is kept too; FillResultRow takes the long way for it.
        ResultFillSteps.push_back(step);
    }
    // With every step a plain copy from one table, a row needs a single test for a current record.
    // Three integers of one table qualify; one string or BLOB column among them does not. The
    // empty test guards the calls of front().
    if (!ResultFillSteps.empty() && std::all_of(ResultFillSteps.begin(), ResultFillSteps.end(), [&](const auto& s) {
            return s.Copies && s.Table == ResultFillSteps.front().Table;
        }))
        ResultFillTable = ResultFillSteps.front().Table;
}

// Fills the columns that are not expressions, by the fastest way the plan allows: the whole row
// from one table, a single stored copy, or a read and write through the cursors.
void TDataQuery::FillResultRow(std::uint8_t* row)
{
    // A table without a current row, as in an outer join without a match, falls through to the
    // loop, which stores NULLs.
    if (ResultFillTable != nullptr && !ResultFillTable->EndOfTable && ResultFillTable->RecordBuffer() != nullptr) {
        const std::uint8_t* source = ResultFillTable->RecordBuffer();
        for (const TResultFillStep& step : ResultFillSteps) CopyStoredValue(row + step.To, source + step.From, step.Size);
        return;
    }
    TDataCursor& result = *ResultCursor;
    for (const TResultFillStep& step : ResultFillSteps) {
        if (step.Copies && !step.Table->EndOfTable && step.Table->RecordBuffer() != nullptr) {
            CopyStoredValue(row + step.To, step.Table->RecordBuffer() + step.From, step.Size);
            continue;
        }
        const TResultField& f = *step.Field;
        auto* table = static_cast<TSourceTable*>(f.SourceTable);
        const TFieldDescriptor* d = step.Source;
        // COUNT(*) needs no source value, so it goes on even without a row or descriptor.
        const bool noRow = table == nullptr || table->EndOfTable || table->RecordBuffer() == nullptr || d == nullptr;
        if (noRow && !f.CountStar) {
            result.PutFieldValue(f.ResultNumber, row, false, true, nullptr);
            continue;
        }
        if (f.ResultType == fldBlob) {
            std::uint8_t* source = table->RecordBuffer();
            if (source[d->Offset] == 0) continue;
            TDataCursor& cursor = *table->Cursor;
            std::uint32_t size = 0;
            if (cursor.OpenBlob(f.SourceFieldNumber, source, false, false, size, false, 1) != 0)
                RaiseBlobCode(VELLUM_MEMOCORRUPT, cursor, d->FieldName);
            std::vector<std::uint8_t> bytes(size);
            std::uint32_t read = 0;
            const EngineCode code =
                size > 0 ? cursor.ReadBlob(f.SourceFieldNumber, source, false, read, size, bytes.data(), 0) : 0;
            // Closed before the result is checked, so that raising an error does not leave the
            // source BLOB open.
            cursor.CloseBlob(f.SourceFieldNumber, source, false, false);
            // A read that reports success but brings fewer bytes than the BLOB's size counts as
            // corrupt as well.
            if (code != 0 || read != size) RaiseBlobCode(VELLUM_MEMOCORRUPT, cursor, d->FieldName);
            WriteResultBlob(result, row, f, bytes.data(), size);
            continue;
        }
        // The descriptor can be null only for COUNT(*) here; size 0 then gives the smallest
        // buffer.
        TValueSpace space(d != nullptr ? d->PhysicalSize : 0);
        std::uint8_t* value = space.Data();
        bool blank = false;
        if (!noRow) table->Cursor->GetFieldValue(f.SourceFieldNumber, table->RecordBuffer(), blank, value);
        // COUNT(*) counts rows, so a NULL in the source field must not drop this one.
        if (f.CountStar) blank = false;
        if (blank) {
            result.PutFieldValue(f.ResultNumber, row, false, true, nullptr);
            continue;
        }
        ConvertAggregateInput(f.AggregateKind, f.SourceType, value);
        result.PutFieldValue(f.ResultNumber, row, false, true, value);
    }
}

// Evaluates the expression columns against the current source rows and stores each value in the
// row, while FillResultRow handles the others.
void TDataQuery::ComputeCalculatedColumns(std::uint8_t* row)
{
    TDataCursor& result = *ResultCursor;
    for (const auto& field : ResultFields) {
        const TResultField& f = *field;
        if (!f.IsExpression || f.Expression == nullptr) continue;
        // For an aggregate only its argument is evaluated per row, such as a * b in SUM(a * b);
        // the row carries the input, not the total.
        const TExpToken* expression = f.AggregateKind != akNone ? f.Expression->GetArgument(0) : f.Expression;
        if (expression == nullptr) continue;
        // The holder keeps the evaluated token until the end of the pass, and bytes below points
        // into it.
        TokenHolder v(EvaluateExpression(expression, nullptr, this, LanguageId, SortId, &FetchSourceColumnValue));
        if (v->IsNull != 0) {
            result.PutFieldValue(f.ResultNumber, row, false, true, nullptr);
            continue;
        }
        const std::uint8_t* bytes = v->Value();
        // A negative size or a missing value counts as no bytes.
        const std::size_t available = bytes != nullptr ? static_cast<std::size_t>(std::max(v->DataSize, 0)) : 0;
        const bool text = v->DataType == fldString || (v->DataType == fldBlob && v->SubType == fldstMemo);
        if (f.ResultType == fldBlob) {
            // Text goes in without its terminating zero.
            std::size_t count = std::min<std::size_t>(available, static_cast<std::size_t>(v->ValueCapacity()));
            if (text) count = strnlen(reinterpret_cast<const char*>(bytes), count);
            WriteResultBlob(result, row, f, bytes, static_cast<std::uint32_t>(count));
            continue;
        }
        const TFieldDescriptor* d = result.CursorField(f.ResultNumber);
        std::vector<std::uint8_t> value = ValueBuffer(d != nullptr ? d->PhysicalSize : 0);
        // One byte is held back for the terminating zero: a 42-byte buffer takes at most 41.
        std::size_t count = std::min({available, static_cast<std::size_t>(v->ValueCapacity()), value.size() - 1});
        if (v->DataType == fldString) {
            // Stops at the first zero or at the length limit, whichever comes first: 300
            // characters in a large enough buffer end as 250.
            count = std::min(strnlen(reinterpret_cast<const char*>(bytes), count), MaxResultTextLength);
            std::memcpy(value.data(), bytes, count);
            value[count] = 0;
        } else {
            std::memcpy(value.data(), bytes, std::min(count, MaxResultTextLength));
        }
        ConvertAggregateInput(f.AggregateKind, f.SourceType, value.data());
        result.PutFieldValue(f.ResultNumber, row, false, true, value.data());
    }
}

void TDataQuery::FetchSourceColumnValue(TEvaluationServices* context, const std::uint8_t* record, TExpToken* column)
{
    SourceColumnValue(context, record, column);
}

// Reads a column from a result row instead of the source rows. A context that is not a query, a
// missing cursor or a missing record gives NULL rather than an error.
void TDataQuery::FetchResultColumnValue(TEvaluationServices* context, const std::uint8_t* record, TExpToken* column)
{
    auto* query = dynamic_cast<TDataQuery*>(context);
    TDataCursor* cursor = query != nullptr ? query->ResultCursor : nullptr;
    // For INSERT ... SELECT the rows belong to the inner query's result, so its cursor describes
    // the record.
    if (query != nullptr && query->Kind == skInsert && query->InsertSelectQuery != nullptr)
        cursor = query->InsertSelectQuery->ResultCursor;
    if (cursor == nullptr || record == nullptr) {
        SetValueSize(column, 1);
        SetNullValue(column);
        return;
    }
    // RecordColumnValue takes a writable buffer, hence the cast.
    RecordColumnValue(*cursor, const_cast<std::uint8_t*>(record), column);
}

}  // namespace vellum

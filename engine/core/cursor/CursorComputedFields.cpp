// Computed fields of a cursor's field list (the calculated columns of a live SQL result):
// each one's expression evaluated over the record buffer, the value stored behind the
// table's record.

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/TokenHolder.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/ValueConversion.h"

namespace vellum {

namespace {

// A converted value needs 251 bytes; a BCD record 34.
constexpr std::size_t ComputedValueBufferSize = 256;

}  // namespace

void TDataCursor::ComputedColumnValue(TEvaluationServices* context, const std::uint8_t* record, TExpToken* column)
{
    TDataCursor& cursor = static_cast<TComputeEvaluation*>(context)->Cursor();
    // The column's table object belongs to the services its tree was bound with.
    void* const tableObject = column->TableObject;
    FilterColumnValue(&cursor.evaluation_, record, column);
    if (cursor.computeEvaluation_.Binding() != nullptr) column->TableObject = tableObject;
}

void TDataCursor::StoreComputedValue(const TFieldDescriptor& d, std::uint8_t* recordBuffer, const TExpToken& value)
{
    if (value.IsNull != 0 || d.FieldType == fldBlob || value.Value() == nullptr) {
        WriteField(d, recordBuffer, false, nullptr);
        return;
    }
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(ComputedValueBufferSize, d.PhysicalSize + 1u), 0);
    const std::size_t available = static_cast<std::size_t>(std::max(value.DataSize, 0));
    const std::size_t size = std::min({available, static_cast<std::size_t>(value.ValueCapacity()), bytes.size() - 1});
    std::memcpy(bytes.data(), value.Value(), size);
    if (value.DataType == fldString) bytes[size] = 0;
    if (value.DataType != d.FieldType &&
        !ConvertFieldValue(value.DataType, static_cast<int>(size), bytes.data(), d.PhysicalScale, d.PhysicalSize,
                           d.FieldType)) {
        WriteField(d, recordBuffer, false, nullptr);
        return;
    }
    WriteField(d, recordBuffer, false, bytes.data());
}

void TDataCursor::ComputeFields(std::uint8_t* recordBuffer)
{
    if (!hasComputed_ || recordBuffer == nullptr || computing_) return;
    computing_ = true;
    try {
        for (const TFieldDescriptor& d : fields_) {
            if (!d.Computed || d.Expression == nullptr) continue;
            const TokenHolder value(EvaluateExpression(d.Expression, recordBuffer, &computeEvaluation_, localeId_,
                                                       sortOrderId_, &TDataCursor::ComputedColumnValue));
            StoreComputedValue(d, recordBuffer, *value.get());
        }
    } catch (...) {
        computing_ = false;
        throw;
    }
    computing_ = false;
}

}  // namespace vellum

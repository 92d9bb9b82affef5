// Execution of the statements that are not SELECT: the dispatch by kind, the evaluation of
// the values of a data change and the storing of one value into a target field.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/ValueConversion.h"

namespace vellum {

// The cursor is cleared before anything runs, so the caller finds a null result also when a
// statement fails with an error. A kind without a case does nothing.
void TDataQuery::ExecuteNonSelect(TDataCursor*& resultCursor)
{
    resultCursor = nullptr;
    switch (Kind) {
    case skInsert:
        if (InsertSelect)
            ExecuteInsertSelect();
        else
            ExecuteInsertValues();
        break;
    case skUpdate:
        ExecuteUpdate();
        break;
    case skDelete:
        ExecuteDelete();
        break;
    case skCreateTable:
        ExecuteCreateTable();
        break;
    case skCreateIndex:
        ExecuteCreateIndex();
        break;
    case skAlterTable:
        ExecuteAlterTable();
        break;
    case skDropTable:
        ExecuteDropTable();
        break;
    case skDropIndex:
        ExecuteDropIndex();
        break;
    case skStartTransaction:
    case skRollback:
    case skCommit:
        ExecuteTransactionStatement();
        break;
    default:
        break;
    }
}

// Evaluates without a record or a column callback, so it suits values that refer to no column. The
// two methods below differ from it just in those two arguments.
TExpToken* TDataQuery::EvaluateValue(const TExpToken* value)
{
    return EvaluateExpression(value, nullptr, this, LanguageId, SortId, nullptr);
}

// Column values are fetched by FetchResultColumnValue, with the given record handed to the
// evaluator.
TExpToken* TDataQuery::EvaluateOnRecord(const TExpToken* value, const std::uint8_t* record)
{
    return EvaluateExpression(value, record, this, LanguageId, SortId, &FetchResultColumnValue);
}

// No record is passed; column values come from FetchSourceColumnValue instead.
TExpToken* TDataQuery::EvaluateOnSources(const TExpToken* value)
{
    return EvaluateExpression(value, nullptr, this, LanguageId, SortId, &FetchSourceColumnValue);
}

// Puts one evaluated value into the record through the target's cursor, in one of three ways:
// blob, NULL or converted copy. The source serves only to name the value in the error message.
void TDataQuery::StoreTargetValue(const TUpdateField& target, const TUpdateValue& source, const TExpToken* value,
                                  std::uint8_t* record, bool inUpdate)
{
    // The pointer is cast unchecked, so SourceTable must be set and point to a TSourceTable with a
    // cursor.
    TDataCursor& cursor = *static_cast<TSourceTable*>(target.SourceTable)->Cursor;
    const int n = target.SourceFieldNumber;
    if (target.SourceType == fldBlob) {
        const bool empty = value->IsNull != 0;
        // A NULL stores NULL, but an UPDATE first empties the stored value.
        if (empty && !inUpdate) {
            cursor.PutFieldValue(n, record, false, false, nullptr);
            return;
        }
        std::uint32_t size = 0;
        cursor.CheckBlobResult(cursor.OpenBlob(n, record, false, false, size, true, 2), target.ColumnName.View());
        // Emptied before the write, so that the end of a longer old value cannot remain behind a
        // shorter new one.
        if (inUpdate) cursor.CheckBlobResult(cursor.TruncateBlob(n, record, false, 0), target.ColumnName.View());
        // A NULL in an UPDATE is complete once the blob is emptied.
        if (empty) return;
        std::int32_t length = std::max<std::int32_t>(value->DataSize, 0);
        // Texts go without their terminating zero.
        const bool text = value->DataType == fldString || (value->DataType == fldBlob && value->SubType == fldstMemo);
        // The text is cut at its first zero byte, but only if its last byte is zero: the four
        // bytes a, b, 0, 0 give length 2, while a text of three bytes without a final zero keeps
        // all three. The search is bounded by the length.
        if (text && length > 0 && value->Value()[length - 1] == 0) length = static_cast<std::int32_t>(
                                                                       strnlen(reinterpret_cast<const char*>(value->Value()),
                                                                               static_cast<std::size_t>(length)));
        cursor.CheckBlobResult(
            cursor.WriteBlob(n, record, false, static_cast<std::uint32_t>(length), value->Value(), 0),
            target.ColumnName.View());
        return;
    }
    if (value->IsNull != 0) {
        cursor.PutFieldValue(n, record, false, false, nullptr);
        return;
    }
    // The conversion works in place and may need more room than the source value, so it runs on a
    // zero-filled buffer of full size and leaves the evaluated node untouched.
    std::array<std::uint8_t, ValueBufferSize> buffer{};
    // A negative size counts as 0, and a value longer than the buffer is cut to fit.
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int32_t>(value->DataSize, 0)),
                                                   buffer.size());
    if (size > 0) std::memcpy(buffer.data(), value->Value(), size);
    // A copied text keeps its terminating zero.
    if (value->DataType == fldString) buffer.back() = 0;
    // Equal types skip the conversion, so the target's scale and size are not applied to them
    // here. When a conversion fails, the error is raised before the field is written.
    if (value->DataType != target.SourceType &&
        !ConvertFieldValue(value->DataType, static_cast<int>(size), buffer.data(), target.SourceScale,
                           target.SourceSize, target.SourceType))
        RaiseParseError("Type mismatch between column " + target.ColumnName.Str() + " and constant value " +
                        source.ValueText.Str() + (inUpdate ? " in UPDATE statement" : " in INSERT statement"));
    cursor.PutFieldValue(n, record, false, false, buffer.data());
}

}  // namespace vellum

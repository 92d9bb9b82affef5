// IN (SELECT ...): the sub-select's result cursor filtered to the rows whose column equals the
// operand's current value; the IN test then asks for the filtered record count.

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ColumnCoercion.h"
#include "engine/expr/ExpToken.h"
#include "engine/sql/DataQuery.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

std::int64_t TDataQuery::EvaluateSubQuery(TDataQuery* query, TExpToken* comparison)
{
    if (query == nullptr || query->ResultCursor == nullptr || comparison == nullptr || comparison->Left == nullptr ||
        comparison->Right == nullptr)
        return 0;
    TDataCursor& cursor = *query->ResultCursor;
    const TExpToken& select = *comparison->Right;
    // The sub-select's column on the left, the operand's value in the column's type on the right.
    TExpToken* column = AllocExpToken();
    column->Kind = ekColumn;
    column->Name = select.Name;
    column->Text = select.Text;
    column->FieldNo = select.FieldNo;
    column->DataType = select.DataType;
    column->SubType = select.SubType;
    column->DataSize = select.DataSize;
    column->Scale = select.Scale;
    TExpToken* tree = AllocExpToken();
    tree->Kind = ekBinary;
    tree->Code = comparison->Code;
    tree->Text = "=";
    tree->DataType = fldBoolean;
    tree->DataSize = 2;
    tree->Left = column;
    column->Parent = tree;
    try {
        tree->Right = CoerceConstantToColumn(column, comparison->Left, this, LanguageId, SortId, &FetchSourceColumnValue);
        tree->Right->Parent = tree;
        if (query->SubSelectFilter == nullptr) {
            TFilter* filter = cursor.AddFilter(nullptr, nullptr, false, false, true, false, false, nullptr, true, tree);
            query->SubSelectFilter = filter;
            cursor.ActivateFilter(filter);
        } else {
            cursor.ReplaceFilterExpression(tree, query->SubSelectFilter);
        }
    } catch (...) {
        if (query->SubSelectFilter == nullptr || query->SubSelectFilter->Expression != tree) FreeExpTokenTree(tree);
        throw;
    }
    return cursor.GetRecordCount();
}

}  // namespace vellum

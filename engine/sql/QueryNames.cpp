// The query's name look-ups: source tables by correlation name, source columns, result
// columns and aggregate columns, and the binding callbacks the expression checker calls for
// source expressions, HAVING, sub-selects and LASTAUTOINC().

#include <string>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/values/FieldDescriptor.h"

namespace vellum {

namespace {

// Resolves names written in a query to source tables, source columns or result columns. The Find
// functions search the query's lists in order, return the first match and leave the expression
// tokens alone; BindColumn and the Resolve functions use such a search and write the field number
// and type into the token. Field numbers start at 1, and 0 means no field, so a table returned
// with number 0 stands for all its columns. The tables for LASTAUTOINC() are kept in a list of
// their own, which the name searches do not visit.
bool IsAllColumns(std::string_view name) { return name.empty() || name == "*"; }

void TakeFieldType(TExpToken* column, const TFieldDescriptor& d)
{
    column->DataType = d.FieldType;
    column->SubType = d.SubType;
    column->DataSize = d.PhysicalSize;
    column->Scale = d.PhysicalScale;
}

}  // namespace

TSourceTable* TDataQuery::FindSourceTable(std::string_view correlationName) const
{
    // An empty name means the first table in FROM order, or null when the query has no source
    // tables.
    if (correlationName.empty()) return SourceTables.empty() ? nullptr : SourceTables.front().get();
    for (const auto& table : SourceTables)
        if (SameTextNoCase(table->CorrelationName.View(), correlationName)) return table.get();
    return nullptr;
}

bool TDataQuery::BindColumn(TExpToken* column)
{
    TSourceTable* table = nullptr;
    // A written qualifier wins over a table bound earlier. Without either, the first table in FROM
    // order that has the column is taken. The qualifier is then rewritten to the table's
    // correlation name, so a second call finds the same table.
    if (!column->Qualifier.empty()) {
        table = FindSourceTable(column->Qualifier.View());
    } else if (column->TableObject != nullptr) {
        table = static_cast<TSourceTable*>(column->TableObject);
    } else {
        for (const auto& candidate : SourceTables)
            if (candidate->FieldIndexByName(column->Name.View()) > 0) {
                table = candidate.get();
                break;
            }
    }
    if (table == nullptr) return false;
    column->TableObject = table;
    column->Qualifier = table->CorrelationName;
    const int n = table->FieldIndexByName(column->Name.View());
    // Field numbers of the table's list (a live result's cursor shows its own layout).
    if (n > 0) {
        const TFieldDescriptor* d = table->Cursor->GetTable()->GetFieldDescriptor(static_cast<std::uint16_t>(n));
        column->FieldNo = static_cast<std::uint16_t>(n);
        column->DataType = d->FieldType;
        column->SubType = d->SubType;
        column->DataSize = d->PhysicalSize;
        column->Scale = d->PhysicalScale;
    } else if (table->Cursor && table->Cursor->IsOpen()) {
        // Only an open cursor makes an unknown column a failure. While the table is not open the
        // call still succeeds: the token has its table and qualifier, but its field number and
        // type stay as they were.
        return false;
    }
    return true;
}

TSourceTable* TDataQuery::FindSourceColumn(std::string_view tableName, std::string_view columnName,
                                           int& fieldNumber) const
{
    fieldNumber = 0;
    if (!tableName.empty()) {
        TSourceTable* table = FindSourceTable(tableName);
        // With all columns asked for, the table comes back with fieldNumber 0. Callers that need
        // one real column must therefore test the number as well as the pointer.
        if (table == nullptr || IsAllColumns(columnName)) return table;
        fieldNumber = table->FieldIndexByName(columnName);
        return fieldNumber > 0 ? table : nullptr;
    }
    if (IsAllColumns(columnName)) return SourceTables.empty() ? nullptr : SourceTables.front().get();
    // The first table in FROM order that has the column; no ambiguity check.
    for (const auto& table : SourceTables) {
        fieldNumber = table->FieldIndexByName(columnName);
        if (fieldNumber > 0) return table.get();
    }
    // The last failed look-up has written to fieldNumber, so it is set to 0 again for the caller.
    fieldNumber = 0;
    return nullptr;
}

// With a table name, a field matches by column and table name together. Without one, the result
// name matches too, and that match also finds aggregates when includeAggregates is false. For
// SUM(Amount) AS Total, the name Total is found either way, Amount only with includeAggregates
// true.
TResultField* TDataQuery::FindResultColumn(bool includeAggregates, std::string_view columnName,
                                           std::string_view tableName, int& resultNumber) const
{
    resultNumber = 0;
    for (std::size_t i = 0; i < ResultFields.size(); ++i) {
        TResultField* f = ResultFields[i].get();
        const bool byColumn = (includeAggregates || f->AggregateKind == akNone) &&
                              SameTextNoCase(f->ColumnName.View(), columnName);
        const bool found = !tableName.empty()
                               ? byColumn && SameTextNoCase(f->TableName.View(), tableName)
                               : byColumn || SameTextNoCase(f->ResultName.View(), columnName);
        if (found) {
            // Before result numbers are assigned, the place in the select list serves instead: the
            // third field, at index 2, gives 3.
            resultNumber = f->ResultNumber != 0 ? f->ResultNumber : static_cast<int>(i + 1);
            return f;
        }
    }
    return nullptr;
}

namespace {

// Trees equal as written: kinds, codes, names and constants; a qualifier counts only when
// both sides have one (binding data are not compared).
bool SameAsWritten(const TExpToken* a, const TExpToken* b, int depth)
{
    if (a == nullptr || b == nullptr) return a == b;
    // Beyond 1000 levels the trees count as different, which bounds the recursion.
    if (depth > 1000 || a->Kind != b->Kind || a->Code != b->Code) return false;
    if (a->Kind == ekColumn) {
        if (!SameTextNoCase(a->Name.View(), b->Name.View())) return false;
        // A missing qualifier matches any other: t.Amount equals Amount, but a.Amount and b.Amount
        // differ.
        if (!a->Qualifier.empty() && !b->Qualifier.empty() && !SameTextNoCase(a->Qualifier.View(), b->Qualifier.View()))
            return false;
        return true;
    }
    if (a->Kind == ekConstant && (a->Text != b->Text || a->IsParameter != b->IsParameter)) return false;
    if (a->Arguments.size() != b->Arguments.size()) return false;
    if (!SameAsWritten(a->Left, b->Left, depth + 1) || !SameAsWritten(a->Right, b->Right, depth + 1)) return false;
    for (std::size_t i = 0; i < a->Arguments.size(); ++i)
        if (!SameAsWritten(a->Arguments[i], b->Arguments[i], depth + 1)) return false;
    return true;
}

}  // namespace

// Finds the select-list aggregate written like the given expression. Kinds, names and arguments
// are compared, not text, so letter case in column names makes no difference.
TResultField* TDataQuery::FindAggregateColumn(const TExpToken* expression) const
{
    for (const auto& f : ResultFields)
        if (f->AggregateKind != akNone && SameAsWritten(f->Expression, expression, 0)) return f.get();
    return nullptr;
}

bool TDataQuery::ResolveSourceColumn(TEvaluationServices* context, TExpToken* column)
{
    auto* query = dynamic_cast<TDataQuery*>(context);
    if (query == nullptr) return false;
    int n = 0;
    TSourceTable* table = query->FindSourceColumn(column->Qualifier.View(), column->Name.View(), n);
    // The test for n also refuses a name such as "*", for which FindSourceColumn returns a table
    // but no field.
    if (table == nullptr || n <= 0 || !table->Cursor || table->Cursor->GetTable() == nullptr) return false;
    const TFieldDescriptor* d = table->Cursor->GetTable()->GetFieldDescriptor(static_cast<std::uint16_t>(n));
    if (d == nullptr) return false;
    column->TableObject = table;
    column->FieldNo = static_cast<std::uint16_t>(n);
    column->Qualifier = table->CorrelationName;
    TakeFieldType(column, *d);
    return true;
}

bool TDataQuery::ResolveResultColumn(TEvaluationServices* context, TExpToken* column)
{
    auto* query = dynamic_cast<TDataQuery*>(context);
    if (query == nullptr) return false;
    int n = 0;
    const TResultField* f = query->FindResultColumn(true, column->Name.View(), column->Qualifier.View(), n);
    if (f == nullptr) return false;
    column->FieldNo = static_cast<std::uint16_t>(n);
    // The field number is now a position in the result, so a source table left in the token would
    // be misleading.
    column->TableObject = nullptr;
    column->DataType = f->ResultType;
    column->SubType = f->ResultSubtype;
    column->DataSize = f->ResultSize;
    column->Scale = f->ResultScale;
    return true;
}

int TDataQuery::SubSelectColumnCount(TDataQuery* query)
{
    return query != nullptr ? static_cast<int>(query->ResultFields.size()) : 0;
}

// Binds a node to the single column of a sub-select; any other column count fails. A live query
// has its field looked up in the source table, so the node gets the source field number and type.
// Otherwise it gets the result number and type.
bool TDataQuery::BindSubSelectColumn(TDataQuery* query, TExpToken* node)
{
    if (query == nullptr || query->ResultFields.size() != 1) return false;
    const TResultField& f = *query->ResultFields.front();
    if (query->Live) {
        int n = 0;
        TSourceTable* table = query->FindSourceColumn({}, f.ColumnName.View(), n);
        if (table == nullptr || n <= 0 || !table->Cursor || table->Cursor->GetTable() == nullptr) return false;
        const TFieldDescriptor* d = table->Cursor->GetTable()->GetFieldDescriptor(static_cast<std::uint16_t>(n));
        if (d == nullptr) return false;
        node->FieldNo = static_cast<std::uint16_t>(n);
        TakeFieldType(node, *d);
        return true;
    }
    node->FieldNo = f.ResultNumber;
    node->Qualifier = f.TableName;
    node->DataType = f.ResultType;
    node->SubType = f.ResultSubtype;
    node->DataSize = f.ResultSize;
    node->Scale = f.ResultScale;
    return true;
}

// The returned pointer is the handle that GetLastAutoIncValue takes. It stays valid when the list
// grows, because the vector moves the unique pointers and not the tables.
void* TDataQuery::AddAutoIncSourceTable(std::string_view tableName)
{
    auto table = std::make_unique<TSourceTable>(this);
    table->SetTableName(tableName);
    AutoIncTables.push_back(std::move(table));
    return AutoIncTables.back().get();
}

// The handle is compared with the tables in the list before anything is read through it. An
// unknown handle or a cursor that is not open gives 0.
std::int32_t TDataQuery::GetLastAutoIncValue(void* tableObject)
{
    for (const auto& table : AutoIncTables)
        if (table.get() == tableObject && table->Cursor && table->Cursor->IsOpen())
            return table->Cursor->GetLastAutoIncValue();
    return 0;
}

}  // namespace vellum

// Query preparation: what each statement kind does before it runs, the binding and typing
// of the select list with the result column names, ORDER BY, GROUP BY, DISTINCT and HAVING,
// and the target columns and values of INSERT and UPDATE. Every check raises 11949 with the
// message the user sees.

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionChecker.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TypeRules.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/JoinStep.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/ValueText.h"

namespace vellum {

namespace {

// Checked against the select list once its stars are expanded, and again against the ORDER BY,
// GROUP BY and DISTINCT lists.
constexpr std::size_t MaxResultColumns = 1024;
constexpr std::size_t MaxResultNameLength = 30;
// A string result holds 250 characters and the terminating zero.
constexpr std::uint16_t MaxStringResultSize = 251;
// One less than the string limit because a bytes value has no terminating zero.
// CheckResultColumnTypes relies on that gap of one to detect an oversized bytes column.
constexpr std::uint16_t MaxBytesResultSize = 250;

// Prefix goes in front of a column name, as in "Sum Of Price". WithoutColumn is the whole name
// when the argument is an expression with no single column to name.
struct TAggregateNames {
    std::string_view Prefix;
    std::string_view WithoutColumn;
};

// Indexed directly by the aggregate kind, so the rows must stay in the order of the ak constants.
// A new kind needs its row at the matching place.
constexpr TAggregateNames kAggregateNames[] = {
    {"", "Expression"},
    {"Sum Of ", "Sum Of Expr"},
    {"Running Sum Of ", "Running Sum Of Expr"},
    {"Min Of ", "Min Of Expr"},
    {"Max Of ", "Max Of Expr"},
    {"Average Of ", "Average Of Expr"},
    {"Count Of ", "Count Of Expr"},
};

// Keeps the tail of the text, so Last("abcdef", 4) gives "cdef". Text of n characters or fewer
// comes back whole.
std::string Last(std::string_view text, std::size_t n)
{
    return std::string(text.size() > n ? text.substr(text.size() - n) : text);
}

// Holds just until BindSelectList replaces the "*" by the name of the table's first field. Code
// that runs after that has to test the CountStar flag instead.
bool IsCountStar(const TResultField& f)
{
    return f.AggregateKind == akCount && f.ColumnName == std::string_view("*");
}

bool IsBytesType(std::uint8_t type) { return type == fldBytes || type == fldVarBytes; }

// A column reference to a field of a source table.
TExpToken* ColumnReference(TSourceTable& table, int fieldNumber, const TFieldDescriptor& d)
{
    // The token is newly allocated and belongs to the caller, who stores it in the result field or
    // update field that it describes.
    TExpToken* column = AllocExpToken();
    column->Kind = ekColumn;
    column->Name = d.FieldName;
    column->Text = d.FieldName.Str();
    column->Qualifier = table.CorrelationName;
    // With the table and field number set, the token counts as bound, and BindSelectList skips the
    // expression check for it.
    column->TableObject = &table;
    column->FieldNo = static_cast<std::uint16_t>(fieldNumber);
    column->DataType = d.FieldType;
    column->SubType = d.SubType;
    column->DataSize = d.PhysicalSize;
    column->Scale = d.PhysicalScale;
    return column;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Prepare by statement kind

void TDataQuery::Prepare()
{
    // Table and index statements open nothing here; they just settle where their target lives. A
    // kind not listed needs no preparation.
    switch (Kind) {
    case skSelect:
        PrepareSelect();
        break;
    case skInsert:
        PrepareInsert();
        break;
    case skUpdate:
        PrepareUpdate();
        break;
    case skDelete:
        PrepareDelete();
        break;
    case skCreateTable:
    case skAlterTable:
    case skDropTable:
    case skCreateIndex:
    case skDropIndex:
        ChooseResultLocation(TargetTableName.View(), TargetInMemory);
        break;
    default:
        break;
    }
}

// Sources must be open before the select list is bound, because star expansion and type checks
// read the fields of their cursors. After binding, the query goes one of two ways: a live result
// hands out the source table's own cursor, while a canned result gets a join plan, resolved
// clauses and a new result table.
void TDataQuery::PrepareSelect()
{
    if (Distinct && HasGroupBy) Distinct = false;
    OpenSourceTables();
    BindSelectList();
    OpenAutoIncTables();
    if (!HasGroupBy) {
        if (HasHaving) RaiseParseError("A GROUP BY clause must exist in order to use the HAVING clause");
        // Looks for a select list that yields one row over the whole table. SELECT SUM(Price), 5
        // has an aggregate and no column outside it, so it becomes a whole-table group. SELECT
        // SUM(Price), Name does not, because Name sets others to false.
        bool aggregate = false;
        bool others = true;
        for (const auto& f : ResultFields) {
            if (f->AggregateKind != akNone)
                aggregate = true;
            else if (!f->IsExpression || ContainsColumn(f->Expression))
                others = false;
        }
        if (aggregate && others) WholeTableGroup = HasGroupBy = true;
    }
    // Has to come after BindSelectList, which sets CountStar. The flag speaks of the shape of the
    // query alone: one table, and COUNT(*) as the single column.
    CountStarOnly = SourceTables.size() == 1 && ResultFields.size() == 1 && ResultFields[0]->CountStar;
    // The live branch takes its order from the index found here, since it returns before the ORDER
    // BY items are resolved. The canned branch searches again once they have their column numbers.
    if (RequestLive) FindOrderIndex();
    if (CanBeLive()) {
        Live = LiveCursor = true;
        ExtractJoinConditions();
        SortSourceTables();
        TSourceTable& source = *SourceTables.front();
        // A subselect or union member feeds another query, so its table is neither marked as the
        // result nor given an extra user.
        if (!IsSubSelect && !IsUnionMember) {
            source.Cursor->SetResultTable(true);
            source.Cursor->GetTable()->IncUserCount();
        }
        SetLiveFieldLayout();
        // A source opens without a position; the live result starts where a table's open leaves it.
        source.Cursor->SetToBegin();
        source.Cursor->SelectIndex(OrderByIndexed ? OrderByIndex : 0);
        // The result borrows the source's cursor through a raw pointer. The source table keeps
        // ownership and must outlive any use of ResultCursor.
        ResultCursor = source.Cursor.get();
        return;
    }
    Live = LiveCursor = false;
    BuildJoinPlan();
    CheckJoinTargets();
    if (HasOrderBy) ResolveOrderBy();
    // A canned result of one table in the order of one of its indexes walks that index.
    if (HasOrderBy) FindOrderIndex();
    if (OrderByIndexed) {
        // The walk positions anew when the statement runs.
        SourceTables.front()->Cursor->SelectIndexWithoutPosition(OrderByIndex);
        OrderFromIndex = SortFollowsIndex();
    }
    // A whole-table group has no GROUP BY items to resolve, so it falls through to the DISTINCT
    // check.
    if (HasGroupBy && !WholeTableGroup)
        ResolveGroupBy();
    else if (Distinct)
        CheckDistinct();
    // A result of one row at most goes to memory even if the statement did not ask for it. The
    // location is settled before the statement notice, which passes Directory on, and before the
    // table is created there.
    MemoryResult = ResultHoldsOneRowAtMost();
    ChooseResultLocation(TargetTableName.View(), TargetInMemory || MemoryResult);
    NotifyStatement(Directory);
    CreateResultTable();
}

void TDataQuery::PrepareInsert()
{
    OpenSourceTables();
    AllocateSourceBuffers();
    NotifyStatement(FirstSourceTable() != nullptr ? FirstSourceTable()->Directory : nullptr);
    // The values must be in place before BindTargetColumns, which compares their number with the
    // number of target columns. CheckTargetValues follows because it reads the target types that
    // the binding fills in.
    if (InsertSelect) TakeInsertSelectValues();
    BindTargetColumns(true);
    CheckTargetValues();
    OpenAutoIncTables();
}

void TDataQuery::PrepareUpdate()
{
    OpenSourceTables();
    OpenAutoIncTables();
    BuildJoinPlan();
    NotifyStatement(FirstSourceTable() != nullptr ? FirstSourceTable()->Directory : nullptr);
    CheckJoinTargets();
    // A star is refused as a target here, whereas INSERT accepts it and expands it to the visible
    // columns.
    BindTargetColumns(false);
    CheckTargetValues();
}

void TDataQuery::PrepareDelete()
{
    OpenSourceTables();
    OpenAutoIncTables();
    BuildJoinPlan();
    NotifyStatement(FirstSourceTable() != nullptr ? FirstSourceTable()->Directory : nullptr);
    CheckJoinTargets();
}

void TDataQuery::OpenSourceTables()
{
    std::uint16_t level = 0;
    for (auto& table : SourceTables) {
        // Levels start at 1 and follow the present order of the list.
        table->Level = ++level;
        // A table that is already open keeps its cursor, so preparing again does not open it
        // twice.
        if (!table->Cursor || !table->Cursor->IsOpen()) table->Open(this, nullptr, RequestLive);
    }
    TSourceTable* first = FirstSourceTable();
    if (first == nullptr || !first->Cursor || first->Cursor->GetTable() == nullptr) return;
    // The first source supplies the language and, below, the sort order, each one just when the
    // statement did not name it. With no usable first table both keep their current values.
    if (!LanguageGiven) LanguageId = first->Cursor->GetTable()->GetLocaleId();
    if (!SortGiven) SortId = first->Cursor->GetTable()->GetSortOrderId();
}

void TDataQuery::OpenAutoIncTables()
{
    // The position is kept between calls, so a later call opens only the tables added since the
    // last one. Unlike the sources, these are not opened with the live request.
    for (; autoIncOpened_ < AutoIncTables.size(); ++autoIncOpened_) {
        TSourceTable& table = *AutoIncTables[autoIncOpened_];
        if (!table.Cursor || !table.Cursor->IsOpen()) table.Open(this, nullptr, false);
    }
}

// ---------------------------------------------------------------------------------------
// The select list

std::string TDataQuery::MakeResultColumnName(std::string_view columnName, std::string_view alias,
                                             const TResultField* field, std::uint8_t aggregateKind) const
{
    // A kind beyond the table uses the akNone row. An alias wins over everything, then the prefix
    // with the column name, then the fixed text: a sum over Price becomes "Sum Of Price", a sum
    // over an expression "Sum Of Expr", and a plain expression "Expression".
    const std::uint8_t kind = aggregateKind < std::size(kAggregateNames) ? aggregateKind : std::uint8_t{akNone};
    std::string base;
    if (!alias.empty())
        base = Last(alias, MaxResultNameLength);
    else if (!columnName.empty())
        base = std::string(kAggregateNames[kind].Prefix) + std::string(columnName);
    else
        base = std::string(kAggregateNames[kind].WithoutColumn);
    // Only the columns named before this one count; a pass that changes the name starts over.
    std::string name = base;
    // The counter is not reset between passes, so each clash tries a new suffix and the loop ends.
    // With earlier columns ID_1 and ID, a third ID first becomes ID_1 by clashing with the second.
    // The next pass finds that name taken by the first and makes it ID_2, and the pass after that
    // is clean.
    int counter = 0;
    for (bool clash = true; clash;) {
        clash = false;
        for (const auto& other : ResultFields) {
            // Stopping at the field itself keeps it from clashing with its own old name. A null
            // field is compared with the whole list.
            if (other.get() == field) break;
            if (!SameTextNoCase(other->ResultName.View(), name)) continue;
            const std::string suffix = "_" + std::to_string(++counter);
            // The suffix is added to the base and not to the previous attempt, so names do not
            // grow into ID_1_2. A base of 30 characters with "_1" keeps its last 28, which leaves
            // the total at 30.
            const std::string kept =
                base.size() + suffix.size() > MaxResultNameLength ? Last(base, MaxResultNameLength - suffix.size()) : base;
            name = kept + suffix;
            clash = true;
        }
    }
    return name;
}

// The caller must have removed the star item already. The new columns go in at index, and index
// moves past them, so the caller's loop does not visit them again and the next table's columns
// land behind them.
void TDataQuery::ExpandStar(std::size_t& index, TSourceTable* table)
{
    std::vector<std::unique_ptr<TResultField>> columns;
    const int count = table->Cursor ? table->Cursor->GetCursorFieldCount() : 0;
    for (int n = 1; n <= count; ++n) {
        const TFieldDescriptor* d = table->Cursor->CursorField(n);
        // Hidden fields are left out but still counted, so SourceFieldNumber can have gaps: with
        // field 2 hidden, the columns carry 1, 3 and so on.
        if (d == nullptr || d->Hidden) continue;
        auto f = std::make_unique<TResultField>(this);
        f->SourceTable = table;
        f->TableName = table->CorrelationName;
        f->ColumnName = d->FieldName;
        f->SourceFieldNumber = static_cast<std::uint16_t>(n);
        f->Expression = ColumnReference(*table, n, *d);
        f->ExpressionText = d->FieldName;
        columns.push_back(std::move(f));
    }
    const auto at = ResultFields.begin() + static_cast<std::ptrdiff_t>(index);
    ResultFields.insert(at, std::make_move_iterator(columns.begin()), std::make_move_iterator(columns.end()));
    index += columns.size();
}

// Fills two sets of type data. The Source members describe what is read and the Result members
// what is delivered; they differ for an aggregate, where the source is the argument of the call.
void TDataQuery::CheckResultColumnTypes(TResultField& f)
{
    const TExpToken* e = f.Expression;
    const TExpToken* source = e;
    if (f.AggregateKind != akNone && e != nullptr && e->GetArgument(0) != nullptr) source = e->GetArgument(0);
    if (e == nullptr || source == nullptr) return;
    f.SourceType = source->DataType;
    f.SourceSubtype = source->SubType;
    // The clamp comes before the cast to 16 bits, so a negative size becomes 0 and a very long one
    // becomes 251 instead of wrapping around.
    f.SourceSize = static_cast<std::uint16_t>(std::clamp<std::int32_t>(source->DataSize, 0, MaxStringResultSize));
    f.SourceScale = source->Scale;
    f.ResultType = e->DataType;
    f.ResultSubtype = e->SubType;
    f.ResultSize = static_cast<std::uint16_t>(std::clamp<std::int32_t>(e->DataSize, 0, MaxStringResultSize));
    f.ResultScale = e->Scale;
    // The result column does not keep the auto-increment subtype; SourceSubtype still records it.
    if (f.ResultSubtype == fldstAutoInc) f.ResultSubtype = 0;
    // Tests the source type, so an aggregate over a BLOB argument counts as well, whatever type it
    // returns.
    if (f.SourceType == fldBlob) {
        HasBlobResult = true;
        if (f.IsExpression) HasCalculatedBlob = true;
    }
    if (f.ResultType == fldString) {
        // A size of 0 or 1 leaves no room for a character beside the terminating zero, so the
        // length is taken as unknown and the full size is used.
        if (f.ResultSize <= 1) f.ResultSize = MaxStringResultSize;
    } else if (IsBytesType(f.ResultType)) {
        // After the clamp, 251 stands for 251 or anything larger, and both are over the limit of
        // 250 for bytes.
        if (f.ResultSize == MaxStringResultSize)
            RaiseParseError("Column expression '" + f.ExpressionText.Str() + "'" +
                            " exceeds the maximum allowable field size");
        if (f.ResultSize == 0) f.ResultSize = MaxBytesResultSize;
    } else if (e->Kind == ekConstant && e->DataType == 0 && e->IsParameter == 0) {
        // Reached by an untyped constant that is not a parameter, such as a bare NULL. A parameter
        // is let through even if it has no type yet.
        RaiseParseError("Column expression cannot be a NULL constant, use the CAST() function to specify a data type");
    }
}

// Works in stages that depend on each other. Stars are expanded first so that later steps see real
// columns. The next loop binds and types the expressions and finds those that are really single
// columns, and the naming pass needs that to choose between a column name and a generic one. The
// GROUP BY and UNION rules are tested last, on the finished list.
void TDataQuery::BindSelectList()
{
    // Stars, in list order; the tables of a bare star in the order they were written.
    for (std::size_t i = 0; i < ResultFields.size();) {
        TResultField& f = *ResultFields[i];
        if (!(f.ColumnName == std::string_view("*")) || f.AggregateKind != akNone) {
            ++i;
            continue;
        }
        if (!f.DefaultName)
            RaiseParseError("Invalid use of column correlation name '" + f.ResultName.Str() + "'" + " for " + "'" +
                            "*" + "'" + " specified in source columns");
        std::vector<TSourceTable*> tables;
        if (!f.TableName.empty()) {
            int n = 0;
            TSourceTable* table = FindSourceColumn(f.TableName.View(), "*", n);
            if (table == nullptr)
                RaiseParseError("Invalid column name '" + std::string("*") + "'" + " or table correlation name " +
                                "'" + f.TableName.Str() + "'" + " specified in source columns");
            tables.push_back(table);
        } else {
            for (const auto& t : SourceTables) tables.push_back(t.get());
            std::stable_sort(tables.begin(), tables.end(),
                             [](const TSourceTable* a, const TSourceTable* b) { return a->Ordinal < b->Ordinal; });
        }
        // The reference f is dead after this erase, which is why its table name was looked up
        // first. Index i now marks the place where the star stood, and each ExpandStar call moves
        // it on.
        ResultFields.erase(ResultFields.begin() + static_cast<std::ptrdiff_t>(i));
        for (TSourceTable* table : tables) ExpandStar(i, table);
    }
    // Counted after expansion, so a star over two tables with 600 visible columns each fails with
    // 1200.
    if (ResultFields.size() > MaxResultColumns)
        RaiseParseError("Maximum number of columns (" + std::to_string(MaxResultColumns) + ") in result set exceeded");
    for (auto& field : ResultFields) {
        TResultField& f = *field;
        if (f.Expression == nullptr) continue;
        if (f.Expression->TableObject == nullptr || f.Expression->Kind != ekColumn)
            CheckExpression(VELLUM_SQLPARSE, {}, {}, false, false, &TDataQuery::ResolveSourceColumn, this, nullptr,
                            f.Expression, "source columns");
        // An expression that turns out to be one column, or an aggregate over one column, is
        // treated as that column from here on. This gives SUM(Price) the name "Sum Of Price" and
        // not "Sum Of Expr". The star of COUNT(*) is kept out because it names no field.
        const TExpToken* single = f.AggregateKind != akNone ? f.Expression->GetArgument(0) : f.Expression;
        if (f.IsExpression && single != nullptr && single->Kind == ekColumn && single->Name != std::string_view("*")) {
            f.IsExpression = false;
            f.TableName = single->Qualifier;
            f.SourceFieldNumber = single->FieldNo;
            f.ColumnName = single->Name;
        }
        CheckResultColumnTypes(f);
    }
    // Second pass: tables, field numbers and result names.
    for (std::size_t i = 0; i < ResultFields.size(); ++i) {
        TResultField& f = *ResultFields[i];
        // Result numbers start at 1, as in ORDER BY 1; zero means unresolved in the ORDER BY and
        // GROUP BY items.
        f.ResultNumber = static_cast<std::uint16_t>(i + 1);
        // A default name is not treated as an alias, so the name is built afresh from the column.
        const std::string alias = !f.DefaultName ? f.ResultName.Str() : std::string();
        if (IsCountStar(f)) {
            f.CountStar = true;
            int n = 0;
            auto* table = FindSourceColumn(f.TableName.View(), "*", n);
            if (table != nullptr) {
                f.SourceTable = table;
                f.TableName = table->CorrelationName;
                // COUNT(*) is tied to the table's first field so that it has a real source column.
                // ColumnName is overwritten here, so the literal "*" is passed on below and the
                // result is still called "Count Of *".
                f.SourceFieldNumber = 1;
                if (const TFieldDescriptor* d = table->Cursor ? table->Cursor->CursorField(1) : nullptr)
                    f.ColumnName = d->FieldName;
            }
            f.ResultName = MakeResultColumnName("*", alias, &f, f.AggregateKind);
            continue;
        }
        int n = 0;
        // An expression has no column to find. The search with "*" just attaches it to a table,
        // and the number returned in n is not stored.
        TSourceTable* table = f.IsExpression ? FindSourceColumn(f.TableName.View(), "*", n)
                                             : FindSourceColumn(f.TableName.View(), f.ColumnName.View(), n);
        if (table == nullptr)
            RaiseParseError("Invalid column name '" + f.ColumnName.Str() + "'" + " or table correlation name " + "'" +
                            f.TableName.Str() + "'" + " specified in source columns");
        f.SourceTable = table;
        f.TableName = table->CorrelationName;
        if (!f.IsExpression) f.SourceFieldNumber = static_cast<std::uint16_t>(n);
        const std::string column = f.IsExpression ? std::string() : f.ColumnName.Str();
        // A plain column without an alias passes its own name as the alias, because the alias path
        // is the one that cuts a name to its last 30 characters.
        const std::string written = alias.empty() && !f.IsExpression && f.AggregateKind == akNone ? column : alias;
        f.ResultName = MakeResultColumnName(column, written, &f, f.AggregateKind);
    }
    // Aggregates beside columns need a GROUP BY.
    bool aggregate = false;
    bool plain = false;
    for (const auto& f : ResultFields) {
        if (f->AggregateKind != akNone)
            aggregate = true;
        else if (!f->IsExpression || ContainsColumn(f->Expression))
            plain = true;
    }
    // The rule applies to the master query, and to a union member if the master has no GROUP BY
    // either. A subselect that is not the master is exempt, and so is a query without a statement.
    const TDataQuery* master = Statement != nullptr ? Statement->MasterQuery : nullptr;
    if (aggregate && plain && !HasGroupBy &&
        (master == this || (!IsSubSelect && master != nullptr && !master->HasGroupBy)))
        RaiseParseError("Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    // A union member must match this query column by column.
    if (HasUnion && NextUnionQuery != nullptr) {
        // Reads the expanded list and result types of the next query, so that query has to be
        // bound before this one. Just the count and the main types must agree: strings of 10 and
        // 50 characters match.
        const TDataQuery& next = *NextUnionQuery;
        const std::string kind = UnionAll ? "UNION ALL" : "UNION";
        if (next.ResultFields.size() != ResultFields.size())
            RaiseParseError("The number of columns  in the " + kind + " query must match the " +
                            " number of columns in the master query");
        for (std::size_t i = 0; i < ResultFields.size(); ++i)
            if (next.ResultFields[i]->ResultType != ResultFields[i]->ResultType)
                RaiseParseError("Type mismatch between column expression '" + next.ResultFields[i]->ExpressionText.Str() +
                                "'" + " in the " + kind + " query and " + "column expression " + "'" +
                                ResultFields[i]->ExpressionText.Str() + "'" + " in the master query");
    }
}

// ---------------------------------------------------------------------------------------
// ORDER BY, GROUP BY, DISTINCT and HAVING

void TDataQuery::ResolveItems(bool orderBy)
{
    // Turns each item into a 1-based result column number. An item that already has a number,
    // whether written that way or resolved by an earlier prepare, is only checked for range and
    // BLOB type; the others are looked up by name.
    const std::string clause = orderBy ? "ORDER BY" : "GROUP BY";
    const std::size_t count = orderBy ? OrderByFields.size() : GroupByFields.size();
    if (count > MaxResultColumns)
        RaiseParseError("Maximum number of columns (" + std::to_string(MaxResultColumns) + ") in " + clause +
                        " clause " + "exceeded");
    for (std::size_t i = 0; i < count; ++i) {
        // These references point into the item itself, so the assignment to number at the end of
        // the loop stores the result for later steps.
        ShortString& columnName = orderBy ? OrderByFields[i]->ColumnName : GroupByFields[i]->ColumnName;
        const ShortString& tableName = orderBy ? OrderByFields[i]->TableName : GroupByFields[i]->TableName;
        std::uint16_t& number = orderBy ? OrderByFields[i]->ColumnNumber : GroupByFields[i]->ColumnNumber;
        const TResultField* f = nullptr;
        if (number != 0) {
            if (number > ResultFields.size())
                RaiseParseError("Invalid column number '" + std::to_string(number) + "'" + " specified in " + clause +
                                " clause");
            f = ResultFields[number - 1u].get();
            if (f->ResultType == fldBlob) {
                if (orderBy)
                    RaiseParseError("Invalid column number '" + std::to_string(number) + "'" + " specified in " +
                                    clause + " clause");
                RaiseParseError("Invalid BLOB column '" + f->ResultName.Str() + "'" + " specified in " + clause +
                                " clause");
            }
            continue;
        }
        int n = 0;
        f = FindResultColumn(false, columnName.View(), tableName.View(), n);
        if (f == nullptr)
            RaiseParseError("Invalid column name '" + columnName.Str() + "'" + " or table correlation name " + "'" +
                            tableName.Str() + "'" + " specified in " + clause + " clause");
        if (f->ResultType == fldBlob)
            RaiseParseError("Invalid BLOB column '" + columnName.Str() + "'" + " specified in " + clause + " clause");
        number = static_cast<std::uint16_t>(n);
    }
}

void TDataQuery::ResolveOrderBy() { ResolveItems(true); }

void TDataQuery::ResolveGroupBy() { ResolveItems(false); }

void TDataQuery::CheckDistinct()
{
    if (ResultFields.size() > MaxResultColumns)
        RaiseParseError("Maximum number of columns (" + std::to_string(MaxResultColumns) + ") in DISTINCT clause " +
                        "exceeded");
    // DISTINCT compares whole rows, so a single BLOB column anywhere in the list rules it out.
    for (const auto& f : ResultFields)
        if (f->ResultType == fldBlob)
            RaiseParseError("Invalid BLOB column '" + f->ResultName.Str() + "'" + " specified in DISTINCT clause");
}

// Needs a bound select list, since it copies result numbers, names and types from it. Without a
// HAVING clause it does nothing.
void TDataQuery::BindHavingAggregates()
{
    if (!HasHaving || HavingExpression == nullptr) return;
    // Each aggregate call becomes a reference to the result column of the same call, so what
    // the check binds below is the result's value.
    std::vector<TExpToken*> pending{HavingExpression};
    // Walks the tree with an explicit stack instead of recursion. Missing children are pushed too
    // and dropped by the null test.
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (node->Kind == ekFunction && IsAggregateCode(node->Code)) {
            // HAVING can use just those aggregates that are also selected: HAVING SUM(Price) > 100
            // fails unless SUM(Price) is a result column.
            const TResultField* f = FindAggregateColumn(node);
            if (f == nullptr) RaiseParseError("Expression in HAVING clause not found in source columns");
            // The node holds its arguments by raw pointer, so they are freed before the list is
            // cleared; clearing alone would leak them.
            for (TExpToken*& argument : node->Arguments) FreeExpTokenTree(argument);
            node->Arguments.clear();
            // The node is rewritten in place, so its parent's pointer stays valid and the
            // surrounding expression needs no change.
            node->Kind = ekColumn;
            node->Code = 0;
            node->Name = f->ResultName;
            node->Text = f->ResultName.Str();
            node->Qualifier.Clear();
            // No source table is set, because FieldNo now counts result columns and not the fields
            // of a table.
            node->TableObject = nullptr;
            node->FieldNo = f->ResultNumber;
            node->DataType = f->ResultType;
            node->SubType = f->ResultSubtype;
            node->DataSize = f->ResultSize;
            node->Scale = f->ResultScale;
            continue;
        }
        pending.push_back(node->Left);
        pending.push_back(node->Right);
        for (TExpToken* argument : node->Arguments) pending.push_back(argument);
    }
    CheckExpression(VELLUM_SQLPARSE, {}, {}, false, true, &TDataQuery::ResolveResultColumn, this, nullptr,
                    HavingExpression, "HAVING clause");
    // The type is known only after the check above has bound the whole expression, so this test
    // cannot move ahead of it.
    if (HavingExpression->DataType != fldBoolean) RaiseParseError("HAVING clause must be a boolean expression");
}

// ---------------------------------------------------------------------------------------
// Targets and values of INSERT and UPDATE

void TDataQuery::BindTargetColumns(bool starAllowed)
{
    // The code after each call uses the pointer that was just found null, so RaiseParseError must
    // not return.
    auto invalid = [this](const TUpdateField& f) {
        RaiseParseError("Invalid column name '" + f.ColumnName.Str() + "'" + " or table correlation name " + "'" +
                        f.TableName.Str() + "'" + " specified in table columns");
    };
    for (std::size_t i = 0; i < UpdateFields.size();) {
        TUpdateField& f = *UpdateFields[i];
        int n = 0;
        // A star stands for the visible columns of the table in field order, each one bound on the
        // spot. The single item is replaced by them, and i moves past them because they need no
        // further lookup.
        if (f.ColumnName == std::string_view("*")) {
            TSourceTable* table = starAllowed ? FindSourceColumn(f.TableName.View(), "*", n) : nullptr;
            if (table == nullptr) invalid(f);
            std::vector<std::unique_ptr<TUpdateField>> columns;
            const int count = table->Cursor ? table->Cursor->GetCursorFieldCount() : 0;
            for (int k = 1; k <= count; ++k) {
                const TFieldDescriptor* d = table->Cursor->CursorField(k);
                if (d == nullptr || d->Hidden) continue;
                auto c = std::make_unique<TUpdateField>(this);
                c->ColumnName = d->FieldName;
                c->ColumnText = d->FieldName;
                c->TableName = table->CorrelationName;
                c->Column = ColumnReference(*table, k, *d);
                c->SourceTable = table;
                c->SourceFieldNumber = static_cast<std::uint16_t>(k);
                c->SourceType = d->FieldType;
                c->SourceSubtype = d->SubType;
                c->SourceSize = d->PhysicalSize;
                c->SourceScale = d->PhysicalScale;
                columns.push_back(std::move(c));
            }
            UpdateFields.erase(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i));
            UpdateFields.insert(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i),
                                std::make_move_iterator(columns.begin()), std::make_move_iterator(columns.end()));
            i += columns.size();
            continue;
        }
        TSourceTable* table = FindSourceColumn(f.TableName.View(), f.ColumnName.View(), n);
        // A table alone is not enough: n must name a real field, otherwise the column is reported
        // as invalid.
        const TFieldDescriptor* d = table != nullptr && n > 0 ? table->Cursor->CursorField(n) : nullptr;
        if (d == nullptr) invalid(f);
        f.SourceTable = table;
        f.SourceFieldNumber = static_cast<std::uint16_t>(n);
        // The name takes the spelling of the table definition, whatever case the statement used.
        f.ColumnName = d->FieldName;
        f.SourceType = d->FieldType;
        f.SourceSubtype = d->SubType;
        f.SourceSize = d->PhysicalSize;
        f.SourceScale = d->PhysicalScale;
        // The parsed column token is bound to the same table and field, so it agrees with the
        // update field.
        if (f.Column != nullptr) {
            f.Column->TableObject = table;
            f.Column->FieldNo = static_cast<std::uint16_t>(n);
        }
        ++i;
    }
    // Compared after star expansion, so a star over five visible columns asks for five values.
    if (UpdateFields.size() != UpdateValues.size())
        RaiseParseError("The number of values must match the number of table columns");
    for (const auto& f : UpdateFields)
        if (f->SourceType == fldBlob) HasBlobResult = true;
}

void TDataQuery::TakeInsertSelectValues()
{
    if (InsertSelectQuery == nullptr) return;
    const TDataQuery& select = *InsertSelectQuery;
    // Clearing first keeps a second prepare from adding the same values again.
    UpdateValues.clear();
    for (const auto& f : select.ResultFields) {
        auto value = std::make_unique<TUpdateValue>(this);
        value->ValueText = f->ExpressionText;
        // The select must be prepared by now, since this depends on its outcome. A live select has
        // no result table, so the values are worked out from the source row by a private copy of
        // the expression. A canned select has its values ready, and a reference to the result
        // column by number is enough.
        if (select.Live) {
            value->Value = CopyExpTokenTree(f->Expression);
        } else {
            TExpToken* column = AllocExpToken();
            column->Kind = ekColumn;
            column->FieldNo = f->ResultNumber;
            column->Name = f->ResultName;
            column->Text = f->ResultName.Str();
            column->Qualifier = f->TableName;
            column->DataType = f->ResultType;
            column->SubType = f->ResultSubtype;
            column->DataSize = f->ResultSize;
            column->Scale = f->ResultScale;
            value->Value = column;
        }
        UpdateValues.push_back(std::move(value));
    }
}

// Needs the target types from BindTargetColumns. It binds each value expression, then converts or
// refuses constants whose type differs from the target column.
void TDataQuery::CheckTargetValues()
{
    const std::size_t count = std::min(UpdateFields.size(), UpdateValues.size());
    for (std::size_t i = 0; i < count; ++i) {
        TUpdateField& target = *UpdateFields[i];
        TUpdateValue& v = *UpdateValues[i];
        if (v.Value == nullptr) continue;
        // UPDATE values may refer to source columns, so they get the column resolver. INSERT
        // values get none. Values taken from a select already carry the types of its result and
        // are not checked again.
        if (Kind == skUpdate)
            CheckExpression(VELLUM_SQLPARSE, {}, {}, false, false, &TDataQuery::ResolveSourceColumn, this, nullptr,
                            v.Value, "update values");
        else if (!InsertSelect)
            CheckExpression(VELLUM_SQLPARSE, {}, {}, false, false, nullptr, this, nullptr, v.Value, "insert values");
        TExpToken* value = v.Value;
        // Only a typed literal of another type goes on. For a parameter, a null or a computed
        // expression the constant's type says nothing yet, or nothing needs converting.
        if (value->Kind != ekConstant || value->IsParameter != 0 || value->IsNull != 0 || value->DataType == 0 ||
            value->DataType == target.SourceType)
            continue;
        if (value->DataType == fldString && IsDateLikeType(target.SourceType)) {
            const std::string text(TextValue(value));
            bool converted = false;
            std::uint8_t bytes[8] = {};
            // A date or time is stored as a 4-byte integer and a timestamp as an 8-byte double, so
            // the size changes in the last branch alone.
            std::int32_t size = 4;
            if (target.SourceType == fldDate) {
                std::int32_t date = 0;
                converted = TryStrToAnsiDate(text, date);
                PutI32(bytes, date);
            } else if (target.SourceType == fldTime) {
                std::int32_t time = 0;
                converted = TryStrToAnsiTime(text, time);
                PutI32(bytes, time);
            } else {
                double stamp = 0;
                converted = TryStrToAnsiDateTime(text, stamp);
                std::memcpy(bytes, &stamp, sizeof stamp);
                size = 8;
            }
            if (!converted)
                RaiseParseError("Date, time, or timestamp expression expected, instead found '" + v.ValueText.Str() +
                                "'" + " in update values");
            // The size is set before the bytes are copied, so that the token's buffer fits them.
            // The constant then takes on the target's type, and a later prepare skips it in the
            // type test above.
            value->SetDataSize(size);
            std::memcpy(value->Value(), bytes, static_cast<std::size_t>(size));
            value->DataType = target.SourceType;
            value->SubType = target.SourceSubtype;
            value->DataSize = target.SourceSize;
            value->Scale = target.SourceScale;
            continue;
        }
        // Other types need only be comparable with the column. The constant keeps its own type
        // here and is not converted.
        if (!OperandTypesCompatible(opEqual, target.SourceType, target.SourceSubtype, value->SubType, value->DataType))
            RaiseParseError("Type mismatch between " + std::string("column") + " " + "'" + target.ColumnName.Str() +
                            "'" + " and " + "constant" + " " + "'" + v.ValueText.Str() + "'" + " in update values");
    }
}

}  // namespace vellum

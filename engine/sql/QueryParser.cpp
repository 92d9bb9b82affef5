// The SQL parser for queries and data changes: the dispatch on the first keyword, the
// common token rules, SELECT with all its clauses, INSERT, UPDATE and DELETE. It reads the
// tokens of the statement's expression parser and calls that parser for every expression;
// it refuses at the first token that does not fit (11949, the message as the text item).

#include <algorithm>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/JoinStep.h"
#include "engine/sql/ParserSupport.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/StringHelpers.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/LanguageDrivers.h"

namespace vellum {

using namespace sqlparse;

namespace {

// Turns the tokens of one SQL statement into the members of a TDataQuery by recursive descent.
// Parse chooses the statement kind and calls its method, which calls the clause methods in the
// order the grammar allows. The method of an optional clause returns at once when its keyword is
// not the current token; otherwise it leaves the parser on the token after the clause. Nested
// selects and union members are further TDataQuery objects on the same Statement and parser, so
// each goes on where the one before stopped. These lists hold words that must not be taken as a
// table's correlation name.
const std::vector<std::string_view> kSelectStops = {"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP",
                                                    "HAVING", "TOP", "RANGE", "WITH", "ENCRYPTED", "LANGUAGE",
                                                    "NOJOINOPTIMIZE", "UNION", "FULL"};
// Added to kSelectStops only for the select of an INSERT, where these words open clauses of the
// INSERT itself.
const std::vector<std::string_view> kInsertSelectStops = {"NOAUTOINC", "COMMIT"};
const std::vector<std::string_view> kUpdateFromStops = {"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "NOAUTOINC",
                                                        "COMMIT", "NOJOINOPTIMIZE", "FULL"};
const std::vector<std::string_view> kDeleteStops = {"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT",
                                                    "NOJOINOPTIMIZE", "FULL"};
// Without ON in this list, "JOIN Items ON ..." would take ON as the correlation name of Items.
const std::vector<std::string_view> kJoinStops = {"ON", "FULL"};

}  // namespace

// ---------------------------------------------------------------------------------------
// Common rules

TExpressionParser& TDataQuery::Parser() const { return *Statement->Parser; }

// Callers count on this not returning: ParseSelectColumn, for instance, uses the tree right after
// its null check. The message is cut to MaxText characters.
void TDataQuery::RaiseParseError(std::string_view message) const
{
    RaiseEngineError(VELLUM_SQLPARSE, {}, {}, {}, {}, {}, {}, message.substr(0, MaxText));
}

// Quotes the current token, so it has to be called before the parser moves on. A caller passing
// "TABLE keyword expected" with VIEW as the current token gets "TABLE keyword expected, instead
// found 'VIEW'".
void TDataQuery::RaiseExpected(std::string_view what) const
{
    std::string text(what);
    text += ", instead found '";
    text += Parser().TokenText();
    text += "'";
    RaiseParseError(text);
}

bool TDataQuery::IsKeyword(std::string_view word) const { return Parser().IsKeyword(word); }

bool TDataQuery::IsAnyKeyword(std::initializer_list<std::string_view> words) const
{
    return std::any_of(words.begin(), words.end(), [this](std::string_view w) { return IsKeyword(w); });
}

void TDataQuery::TakeKeyword(std::string_view word, std::string_view what)
{
    if (!IsKeyword(word)) RaiseExpected(what);
    Parser().NextToken();
}

// Callers cast the result to a narrower type, so bound must not exceed that type's maximum. With
// UINT16_MAX, 65535 is returned and 65536 raises the error.
std::uint64_t TDataQuery::TakeInteger(std::uint64_t bound, std::string_view what)
{
    std::uint64_t value = 0;
    // A number beyond the member's range is refused, never cut to fit.
    if (Parser().TokenKind() != ltInteger || !IntegerFits(Parser().TokenText(), bound, value)) RaiseExpected(what);
    Parser().NextToken();
    return value;
}

// Takes the text of whatever token is current; testing that it is a name is left to the caller.
// The text is copied before NextToken replaces the token.
std::string TDataQuery::TakeName()
{
    std::string name = Parser().TokenText();
    Parser().NextToken();
    return name;
}

// Shared entry to the expression parser. The level sets how much is read: the default reads a
// whole expression, while plPrimary stops before any operator. Flags are passed through and state
// which constructs the clause admits. The caller stores the returned tree and tests it for null.
TExpToken* TDataQuery::ParseElement(int level, unsigned flags, std::string_view context, std::string* text)
{
    TExpressionParser& parser = Parser();
    TContextScope scope(parser, context);
    // The mark has to be set before parsing, because GetMarkedText below returns the source text
    // from this point on.
    parser.MarkTokenStart();
    TExpToken* tree = nullptr;
    switch (level) {
    case plPrimary: tree = parser.ParsePrimary(flags); break;
    case plUnary: tree = parser.ParseUnary(flags); break;
    case plAdditive: tree = parser.ParseAdditive(flags); break;
    default: tree = parser.ParseExpression(flags); break;
    }
    if (text != nullptr) *text = Cut(parser.GetMarkedText());
    return tree;
}

// Reads an optional MEMORY keyword and then a name with at most one prefix before a backslash,
// returned joined as prefix\name. inMemory is only ever set to true here, so the caller has to
// start it at false.
std::string TDataQuery::ParseTableReference(bool& inMemory, std::string_view message)
{
    TExpressionParser& parser = Parser();
    if (IsKeyword("MEMORY")) {
        inMemory = true;
        parser.NextToken();
    }
    if (!parser.IsNameToken()) RaiseExpected(message);
    std::string name = TakeName();
    if (parser.IsSymbol('\\')) {
        parser.NextToken();
        if (!parser.IsNameToken()) RaiseExpected(message);
        name += "\\";
        name += TakeName();
    }
    return Cut(std::move(name));
}

// The returned pointer stays good while more tables are added, since the list holds unique
// pointers. ParseJoins relies on that when it gives a table to a TJoinExpression.
TSourceTable* TDataQuery::AddSourceTable()
{
    SourceTables.push_back(std::make_unique<TSourceTable>(this));
    return SourceTables.back().get();
}

// After AS any name is accepted, even one from the stop lists. Without AS, a stop word is left in
// place for the next clause: in "Orders WHERE" the table gets no new name, in "Orders o WHERE" it
// is named o. When nothing is written, the table keeps the correlation name it had.
void TDataQuery::ParseCorrelationName(TSourceTable* table, std::initializer_list<std::string_view> stopList,
                                      const std::vector<std::string_view>* extraStops)
{
    TExpressionParser& parser = Parser();
    if (IsKeyword("AS")) {
        parser.NextToken();
        if (!parser.IsNameToken()) RaiseExpected("Symbol or string expected after AS keyword");
        table->SetCorrelationName(TakeName());
        return;
    }
    if (!parser.IsNameToken()) return;
    if (IsAnyKeyword(stopList)) return;
    if (extraStops != nullptr)
        for (std::string_view word : *extraStops)
            if (IsKeyword(word)) return;
    table->SetCorrelationName(TakeName());
}

// The table is already in SourceTables, so it is skipped by its address. Case is ignored: o and O
// clash.
void TDataQuery::CheckDuplicateCorrelationName(const TSourceTable* table) const
{
    for (const auto& other : SourceTables)
        if (other.get() != table && SameTextNoCase(other->CorrelationName.View(), table->CorrelationName.View()))
            RaiseParseError("Duplicate table correlation name '" + table->CorrelationName.Str() + "'" +
                            " found in source tables");
}

// ---------------------------------------------------------------------------------------
// Dispatch

void TDataQuery::Parse(bool isSubSelect, bool isUnionMember, TDataQuery* priorUnionQuery)
{
    // Leaves before Reset, so a query that has been executed keeps what was parsed earlier.
    if (Executed) return;
    Reset();
    IsSubSelect = isSubSelect;
    IsUnionMember = isUnionMember;
    PriorUnionQuery = priorUnionQuery;
    TExpressionParser& parser = Parser();
    // Only a SELECT may start with a parenthesis. ParseSelect reads Parenthesised later to demand
    // the closing one and to decide whether a union member may have its own TOP.
    if (parser.IsSymbol('(')) {
        parser.NextToken();
        Parenthesised = true;
        if (!IsKeyword("SELECT")) RaiseExpected("SELECT keyword expected");
    }
    if (IsKeyword("SELECT")) {
        Kind = skSelect;
    } else if (IsKeyword("INSERT")) {
        Kind = skInsert;
    } else if (IsKeyword("UPDATE")) {
        Kind = skUpdate;
    } else if (IsKeyword("DELETE")) {
        Kind = skDelete;
    } else if (IsKeyword("CREATE")) {
        // For two-word statements the second keyword is tested but not consumed, so
        // ParseCreateIndex, for example, starts on UNIQUE or INDEX. The one-word kinds leave the
        // parser on their first keyword, which ParseSelect and the other methods shown here step
        // over themselves.
        parser.NextToken();
        if (IsKeyword("TABLE"))
            Kind = skCreateTable;
        else if (IsAnyKeyword({"INDEX", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"}))
            Kind = skCreateIndex;
        else
            RaiseExpected("TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected");
    } else if (IsKeyword("ALTER")) {
        parser.NextToken();
        if (!IsKeyword("TABLE")) RaiseExpected("TABLE keyword expected");
        Kind = skAlterTable;
    } else if (IsKeyword("DROP")) {
        parser.NextToken();
        if (IsKeyword("TABLE"))
            Kind = skDropTable;
        else if (IsKeyword("INDEX"))
            Kind = skDropIndex;
        else
            RaiseExpected("TABLE or INDEX keyword expected");
    } else if (IsKeyword("START")) {
        parser.NextToken();
        if (!IsKeyword("TRANSACTION")) RaiseExpected("TRANSACTION keyword expected");
        Kind = skStartTransaction;
    } else if (IsKeyword("ROLLBACK")) {
        Kind = skRollback;
    } else if (IsKeyword("COMMIT")) {
        Kind = skCommit;
    } else {
        RaiseExpected("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected");
    }
    switch (Kind) {
    case skSelect: ParseSelect(); break;
    case skInsert: ParseInsert(); break;
    case skUpdate: ParseUpdate(); break;
    case skDelete: ParseDelete(); break;
    case skCreateTable: ParseCreateTable(); break;
    case skAlterTable: ParseAlterTable(); break;
    case skDropTable: ParseDropTable(); break;
    case skCreateIndex: ParseCreateIndex(); break;
    case skDropIndex: ParseDropIndex(); break;
    case skStartTransaction: ParseStartTransaction(); break;
    case skRollback: ParseRollback(); break;
    case skCommit: ParseCommit(); break;
    default: break;
    }
}

void TDataQuery::ParseEndOfStatement()
{
    // A semicolon ends the statement, and what follows it is not looked at here. Without one, the
    // text must end.
    TExpressionParser& parser = Parser();
    if (parser.IsSymbol(';')) {
        parser.NextToken();
        return;
    }
    if (parser.TokenKind() != ltEnd)
        RaiseExpected("End of " + std::string(StatementKindName(Kind)) + " statement expected");
}

// ---------------------------------------------------------------------------------------
// SELECT

void TDataQuery::ParseSelect()
{
    TExpressionParser& parser = Parser();
    parser.NextToken();
    // ALL is the default and leaves no trace in the query.
    if (IsKeyword("ALL")) parser.NextToken();
    if (IsKeyword("DISTINCT")) {
        Distinct = true;
        parser.NextToken();
    }
    for (;;) {
        ResultFields.push_back(std::make_unique<TResultField>(this));
        TResultField* field = ResultFields.back().get();
        ParseSelectColumn(field);
        bool aliased = false;
        // Without AS, the words INTO and FROM are kept as the start of the next clause. An alias
        // overrides the name ParseSelectColumn set, and of an alias written as a.b only b is kept.
        if (IsKeyword("AS")) {
            parser.NextToken();
            if (!parser.IsNameToken()) RaiseExpected("Symbol or string expected after AS keyword");
            field->ResultName = TakeName();
            aliased = true;
        } else if (parser.IsNameToken() && !IsKeyword("INTO") && !IsKeyword("FROM")) {
            field->ResultName = TakeName();
            aliased = true;
        }
        if (aliased) {
            field->DefaultName = false;
            if (parser.IsSymbol('.')) {
                parser.NextToken();
                if (!parser.IsNameToken()) RaiseExpected("Symbol or string expected after table correlation name");
                field->ResultName = TakeName();
            }
        }
        if (!parser.IsSymbol(',')) break;
        parser.NextToken();
    }
    if (ResultFields.size() == 1 && ResultFields.front()->ColumnName == "*") SelectStar = true;
    ParseInto();
    if (!IsKeyword("FROM")) RaiseExpected("FROM keyword expected");
    parser.NextToken();
    std::vector<std::string_view> stops = kSelectStops;
    // The select of an INSERT ... SELECT is recognised through the master query, whose Kind and
    // InsertSelect are set before this select is parsed.
    const TDataQuery* master = Statement->MasterQuery;
    if (IsSubSelect && master != nullptr && master->Kind == skInsert && master->InsertSelect)
        stops.insert(stops.end(), kInsertSelectStops.begin(), kInsertSelectStops.end());
    ParseSourceTables(stops);
    ParseWhere();
    ParseGroupBy();
    ParseHaving();
    if (!IsUnionMember) ParseOrderBy();
    // A union member keeps a TOP of its own only inside its parentheses; a TOP after the
    // last member belongs to the head of the chain.
    if (!IsUnionMember || Parenthesised) ParseTop(TopCount);
    ParseWithLocks();
    ParseLanguage();
    ParseEncrypted();
    ParseNoJoinOptimize();
    // The closing parenthesis comes before UNION, so "(SELECT ... TOP 5) UNION ..." gives the
    // limit to this select alone.
    if (Parenthesised) {
        if (!parser.IsSymbol(')')) RaiseExpected("Right parentheses expected after SELECT statement");
        parser.NextToken();
    }
    ParseUnion();
    // Members return without reading ORDER BY, so the head of the chain reads it once they are
    // done. In "SELECT a FROM t UNION SELECT a FROM u ORDER BY a TOP 5" the head gets the ORDER BY
    // and a UnionTopCount of 5. A sub-select leaves the end test to the statement around it.
    if (HasUnion && !IsUnionMember) {
        ParseOrderBy();
        ParseTop(UnionTopCount);
        if (!IsSubSelect) ParseEndOfStatement();
    } else if (!HasUnion && !IsUnionMember && !IsSubSelect) {
        ParseEndOfStatement();
    }
}

// Sorts a column into one of three cases. Amount is a plain column, which also gives the default
// result name. SUM(Amount) sets the aggregate kind and the column name but no text. SUM(Price * 2)
// and Price * 2 are expressions that keep their source text. An aggregate inside a larger
// expression, such as SUM(Price) + 1, is refused.
void TDataQuery::ParseSelectColumn(TResultField* field)
{
    std::string text;
    field->Expression = ParseElement(plExpression, pfAggregates | pfAllColumns | pfPredicates,
                                     "source column expression", &text);
    TExpToken* e = field->Expression;
    if (e == nullptr) RaiseParseError("Source column expression is empty");
    if (e->Kind == ekColumn) {
        field->IsExpression = false;
        field->ExpressionText = text;
        field->TableName = e->Qualifier;
        field->ColumnName = e->Name;
        if (field->ResultName.empty() && !(e->Name == "*")) field->ResultName = e->Name;
        return;
    }
    if (e->Kind == ekFunction && IsAggregateCode(e->Code)) {
        switch (e->Code) {
        case fnSum: field->AggregateKind = akSum; break;
        case fnRunSum: field->AggregateKind = akRunSum; break;
        case fnCount: field->AggregateKind = akCount; break;
        case fnMin: field->AggregateKind = akMin; break;
        case fnMax: field->AggregateKind = akMax; break;
        default:
            field->AggregateKind = akAvg;
            HasAverage = true;
            break;
        }
        const TExpToken* argument = e->GetArgument(0);
        // An aggregate without an argument keeps its kind and has no column name or text.
        if (argument == nullptr) return;
        // The argument is tested, not the whole tree, because the tree's root is itself an
        // aggregate.
        if (ContainsAggregate(argument)) RaiseParseError("Aggregate functions cannot be nested");
        if (argument->Kind == ekColumn) {
            field->IsExpression = false;
            field->TableName = argument->Qualifier;
            field->ColumnName = argument->Name;
            field->ResultName.Clear();
        } else {
            field->IsExpression = true;
            field->ExpressionText = text;
            HasExpressionColumns = true;
        }
        return;
    }
    if (ContainsAggregate(e)) RaiseParseError("Aggregate functions cannot be used within expressions");
    field->IsExpression = true;
    field->ExpressionText = text;
    HasExpressionColumns = true;
}

void TDataQuery::ParseInto()
{
    TExpressionParser& parser = Parser();
    if (!IsKeyword("INTO")) return;
    // Union members, sub-selects and the select of an INSERT are separate queries from the master,
    // so an INTO in them is refused.
    if (this != Statement->MasterQuery) RaiseParseError("The INTO clause can only be used with the master query");
    parser.NextToken();
    if (IsKeyword("MEMORY")) {
        parser.NextToken();
        TargetInMemory = true;
        // After MEMORY the name may be left out, which leaves TargetTableName as it was. Without
        // MEMORY a name is required, and it may have a prefix before a backslash.
        if (parser.IsNameToken()) TargetTableName = TakeName();
        return;
    }
    constexpr std::string_view message = "Result table name expected in INTO clause";
    if (!parser.IsNameToken()) RaiseExpected(message);
    std::string name = TakeName();
    if (parser.IsSymbol('\\')) {
        parser.NextToken();
        if (!parser.IsNameToken()) RaiseExpected(message);
        name += "\\";
        name += TakeName();
    }
    TargetTableName = Cut(std::move(name));
}

// One table of a FROM list with its opening parentheses, correlation name and joins.
void TDataQuery::ParseSourceTable(int& ordinal, int& openParentheses, const std::vector<std::string_view>& stopList)
{
    TExpressionParser& parser = Parser();
    TSourceTable* table = AddSourceTable();
    // The count is carried into ParseJoins, which lowers it after each ON condition. In "((a JOIN
    // b ON ...) JOIN c ON ...)" it goes from 2 to 1 after b and to 0 after c.
    while (parser.IsSymbol('(')) {
        ++openParentheses;
        parser.NextToken();
    }
    bool inMemory = false;
    const std::string name = ParseTableReference(inMemory, "Table name expected after FROM keyword");
    table->InMemory = inMemory;
    // The ordinal is passed by reference through the joins, so tables are numbered as written,
    // whether a comma or a JOIN brings them in: "a JOIN b ON ..., c" gives 1, 2, 3.
    table->Ordinal = static_cast<std::uint16_t>(ordinal++);
    table->SetTableName(name);
    ParseCorrelationName(table, {}, &stopList);
    CheckDuplicateCorrelationName(table);
    ParseJoins(ordinal, openParentheses);
}

void TDataQuery::ParseSourceTables(const std::vector<std::string_view>& stopList)
{
    TExpressionParser& parser = Parser();
    int ordinal = 1;
    int openParentheses = 0;
    for (;;) {
        ParseSourceTable(ordinal, openParentheses, stopList);
        if (!parser.IsSymbol(',')) break;
        // A comma counts as a join too, though it adds no entry to JoinExpressions.
        HasJoins = true;
        parser.NextToken();
    }
}

void TDataQuery::ParseJoins(int& ordinal, int& openParentheses)
{
    TExpressionParser& parser = Parser();
    constexpr std::string_view fullMessage = "Full outer joins are currently not supported in SQL SELECT statements";
    // FULL is not one of the loop's keywords, so it is tested here and again after the loop. It is
    // also in the stop lists, so that it arrives here instead of becoming a correlation name.
    if (IsKeyword("FULL")) RaiseParseError(fullMessage);
    if (!IsAnyKeyword({"JOIN", "INNER", "LEFT", "RIGHT"})) return;
    while (IsAnyKeyword({"JOIN", "INNER", "LEFT", "RIGHT"})) {
        // A bare JOIN is an inner join.
        std::uint8_t kind = jkInner;
        if (IsKeyword("INNER")) {
            parser.NextToken();
            if (!IsKeyword("JOIN")) RaiseExpected("JOIN keyword expected after INNER keyword");
        } else if (IsKeyword("LEFT") || IsKeyword("RIGHT")) {
            const bool left = IsKeyword("LEFT");
            kind = left ? jkLeftOuter : jkRightOuter;
            parser.NextToken();
            if (IsKeyword("OUTER")) parser.NextToken();
            if (!IsKeyword("JOIN"))
                RaiseExpected(left ? "JOIN keyword expected after LEFT or OUTER keyword"
                                   : "JOIN keyword expected after RIGHT or OUTER keyword");
        }
        HasJoins = true;
        parser.NextToken();
        TSourceTable* table = AddSourceTable();
        bool inMemory = false;
        const std::string name = ParseTableReference(inMemory, "Table name expected after JOIN keyword");
        table->InMemory = inMemory;
        table->Ordinal = static_cast<std::uint16_t>(ordinal++);
        table->SetTableName(name);
        ParseCorrelationName(table, {}, &kJoinStops);
        CheckDuplicateCorrelationName(table);
        if (!IsKeyword("ON")) RaiseExpected("ON keyword expected in JOIN clause");
        parser.NextToken();
        // The flags admit parameters and predicates but not pfSubSelects, which the WHERE clause
        // does pass.
        TExpToken* condition = ParseElement(plExpression, pfPredicates | pfParameters, "JOIN clause", nullptr);
        if (condition == nullptr) RaiseParseError("JOIN clause is empty");
        JoinExpressions.push_back(std::make_unique<TJoinExpression>(this, table, condition, kind));
        // Stops at zero, so a further ")" is left in place; it may be the one that closes a
        // parenthesised SELECT.
        while (openParentheses > 0 && parser.IsSymbol(')')) {
            parser.NextToken();
            --openParentheses;
        }
    }
    if (IsKeyword("FULL")) RaiseParseError(fullMessage);
    if (openParentheses != 0) RaiseParseError("Mismatched join parentheses");
}

void TDataQuery::ParseWhere()
{
    if (!IsKeyword("WHERE")) return;
    HasWhere = true;
    Parser().NextToken();
    WhereExpression =
        ParseElement(plExpression, pfPredicates | pfParameters | pfSubSelects, "WHERE clause", nullptr);
    if (WhereExpression == nullptr) RaiseParseError("WHERE clause is empty");
}

// Fills either the names or the number. For o.Total the first name is stored as the column and
// moved to tableName once the dot is seen, giving table o and column Total. For 3 only
// columnNumber is set; a name leaves it untouched.
void TDataQuery::ParseOrderOrGroupItem(ShortString& columnName, ShortString& tableName, std::uint16_t& columnNumber,
                                       std::string_view message)
{
    TExpressionParser& parser = Parser();
    if (parser.IsNameToken()) {
        columnName = TakeName();
        if (parser.IsSymbol('.')) {
            parser.NextToken();
            tableName = columnName;
            columnName = TakeName();
        }
    } else if (parser.TokenKind() == ltInteger) {
        columnNumber = static_cast<std::uint16_t>(TakeInteger(UINT16_MAX, message));
    } else {
        RaiseExpected(message);
    }
}

// Items are kept in the order written. Whether a name or number matches a select-list column is
// not tested at this point.
void TDataQuery::ParseGroupBy()
{
    TExpressionParser& parser = Parser();
    if (!IsKeyword("GROUP")) return;
    parser.NextToken();
    TakeKeyword("BY", "BY keyword expected after GROUP keyword");
    HasGroupBy = true;
    for (;;) {
        GroupByFields.push_back(std::make_unique<TGroupByField>(this));
        TGroupByField* item = GroupByFields.back().get();
        ParseOrderOrGroupItem(item->ColumnName, item->TableName, item->ColumnNumber,
                              "Column name or column number expected in GROUP BY clause");
        if (!parser.IsSymbol(',')) break;
        parser.NextToken();
    }
}

// Aggregates are admitted here, unlike in WHERE. The clause does not depend on a preceding GROUP
// BY at this stage.
void TDataQuery::ParseHaving()
{
    if (!IsKeyword("HAVING")) return;
    Parser().NextToken();
    HasHaving = true;
    HavingExpression = ParseElement(plExpression, pfAggregates, "HAVING clause", nullptr);
    if (HavingExpression == nullptr) RaiseParseError("HAVING clause is empty");
}

// The direction belongs to one item, while NOCASE is read once after the last item and covers the
// list. "ORDER BY a DESC, b NOCASE" sorts a descending and b ascending, both with OrderByNoCase
// set. For a union head, ParseSelect calls this a second time after the members.
void TDataQuery::ParseOrderBy()
{
    TExpressionParser& parser = Parser();
    if (!IsKeyword("ORDER")) return;
    parser.NextToken();
    TakeKeyword("BY", "BY keyword expected after ORDER keyword");
    HasOrderBy = true;
    for (;;) {
        OrderByFields.push_back(std::make_unique<TOrderByField>(this));
        TOrderByField* item = OrderByFields.back().get();
        ParseOrderOrGroupItem(item->ColumnName, item->TableName, item->ColumnNumber,
                              "Column name or column number expected in ORDER BY clause");
        if (IsKeyword("ASC") || IsKeyword("ASCENDING")) {
            parser.NextToken();
        } else if (IsKeyword("DESC") || IsKeyword("DESCENDING")) {
            item->Descending = true;
            parser.NextToken();
        }
        if (!parser.IsSymbol(',')) break;
        parser.NextToken();
    }
    if (IsKeyword("NOCASE")) {
        OrderByNoCase = true;
        parser.NextToken();
    }
}

// The caller chooses the member to fill, TopCount or UnionTopCount, which stays unchanged when TOP
// is absent. The bound keeps the cast from overflowing.
void TDataQuery::ParseTop(std::int32_t& count)
{
    TExpressionParser& parser = Parser();
    if (!IsKeyword("TOP")) return;
    parser.NextToken();
    count = static_cast<std::int32_t>(TakeInteger(INT32_MAX, "Integer value expected after TOP keyword"));
}

void TDataQuery::ParseWithLocks()
{
    if (!IsKeyword("WITH")) return;
    Parser().NextToken();
    TakeKeyword("LOCKS", "LOCKS keyword expected after WITH keyword");
    WithLocks = true;
}

void TDataQuery::ParseLanguage()
{
    TExpressionParser& parser = Parser();
    if (!IsKeyword("LANGUAGE")) return;
    parser.NextToken();
    std::string name = parser.TokenText();
    // The name is tested before it is converted, so LanguageIdByName sees only known names.
    if (!IsLanguageName(name))
        RaiseParseError("Invalid language constant '" + name + "'" + " specified after LANGUAGE keyword");
    LanguageId = LanguageIdByName(name);
    LanguageGiven = true;
    parser.NextToken();
    if (!IsKeyword("SORT")) return;
    parser.NextToken();
    name = parser.TokenText();
    // Sort orders are looked up within a language, so LanguageId must already be set. SORT is
    // therefore read only as a part of LANGUAGE.
    if (!IsSortOrderName(LanguageId, name))
        RaiseParseError("Invalid sort constant '" + name + "'" + " specified after SORT keyword");
    SortId = SortOrderIdByName(LanguageId, name);
    SortGiven = true;
    parser.NextToken();
}

void TDataQuery::ParseEncrypted()
{
    TExpressionParser& parser = Parser();
    if (!IsKeyword("ENCRYPTED")) return;
    parser.NextToken();
    // A quoted text here is most likely the password with WITH left out: it never reaches the
    // message.
    if (!IsKeyword("WITH") && (parser.TokenKind() == ltSingleQuoted || parser.TokenKind() == ltDoubleQuoted))
        RaiseParseError("WITH keyword expected after ENCRYPTED keyword, instead found '***'");
    // The quoted case has to be handled before this call, whose error message repeats the current
    // token.
    TakeKeyword("WITH", "WITH keyword expected after ENCRYPTED keyword");
    Password = Cut(parser.TokenText());
    // An empty text leaves Encrypted false, while EncryptedGiven still records that the clause was
    // written.
    Encrypted = !Password.empty();
    EncryptedGiven = true;
    parser.NextToken();
}

void TDataQuery::ParseNoJoinOptimize()
{
    if (!IsKeyword("NOJOINOPTIMIZE")) return;
    NoJoinOptimize = true;
    Parser().NextToken();
}

void TDataQuery::ParseUnion()
{
    TExpressionParser& parser = Parser();
    if (!IsKeyword("UNION")) return;
    // An ORDER BY read before UNION would sort one member only. The one for the whole chain comes
    // after the last member.
    if (HasOrderBy) RaiseParseError("You cannot use an ORDER BY clause within a UNIONed query");
    HasUnion = true;
    RequestLive = true;
    auto* next = new TDataQuery(Statement);
    Statement->AddQuery(next);
    NextUnionQuery = next;
    parser.NextToken();
    // Stored on the query to the left of UNION. In "A UNION ALL B UNION C", A has UnionAll true
    // and B has it false.
    UnionAll = IsKeyword("ALL");
    if (UnionAll) parser.NextToken();
    // The member parses any further UNION itself, so the whole rest of the chain has been read
    // when this returns.
    next->Parse(false, true, this);
    // Set after Parse, because Parse begins with a Reset.
    next->RequestLive = true;
}

// ---------------------------------------------------------------------------------------
// INSERT, UPDATE, DELETE

void TDataQuery::ParseUpdateColumn(bool primary)
{
    UpdateFields.push_back(std::make_unique<TUpdateField>(this));
    TUpdateField* field = UpdateFields.back().get();
    std::string text;
    // In UPDATE the column is read as a primary, which leaves the "=" for ParseUpdate. A whole
    // expression could take "Total = 5" as a comparison.
    field->Column = ParseElement(primary ? plPrimary : plExpression, 0, "table column", &text);
    if (field->Column == nullptr) RaiseParseError("Table column name is empty");
    // Has to come before the names are copied below: a column written as the string 'Total' has
    // its name only after this conversion.
    ConstantToColumn(field->Column);
    field->ColumnText = text;
    field->TableName = field->Column->Qualifier;
    field->ColumnName = field->Column->Name;
}

// Parameters are admitted in a value, but no aggregates or sub-selects. Values are stored in the
// order written; in UPDATE, where the calls alternate, the value at an index belongs to the column
// at that index.
void TDataQuery::ParseUpdateValue()
{
    UpdateValues.push_back(std::make_unique<TUpdateValue>(this));
    TUpdateValue* value = UpdateValues.back().get();
    std::string text;
    value->Value = ParseElement(plExpression, pfParameters, "value expression", &text);
    if (value->Value == nullptr) RaiseParseError("Value expression is empty");
    value->ValueText = text;
}

void TDataQuery::ParseInsert()
{
    TExpressionParser& parser = Parser();
    RequestLive = true;
    parser.NextToken();
    TakeKeyword("INTO", "INTO keyword expected");
    if (!parser.IsNameToken()) RaiseExpected("Table name expected after INTO clause");
    TSourceTable* target = AddSourceTable();
    bool inMemory = false;
    const std::string name = ParseTableReference(inMemory, "Table name expected after INTO keyword");
    target->InMemory = inMemory;
    target->Ordinal = 1;
    target->SetTableName(name);
    // VALUES and SELECT start the next part, so they are not taken as a correlation name.
    if (parser.IsNameToken() && !IsKeyword("VALUES") && !IsKeyword("SELECT")) target->SetCorrelationName(TakeName());
    // A single "*" entry stands for every column of the target when no column list is written.
    auto allColumns = [this] {
        UpdateFields.push_back(std::make_unique<TUpdateField>(this));
        UpdateFields.back()->ColumnName = "*";
    };
    bool openBeforeSelect = false;
    if (parser.IsSymbol('(')) {
        parser.NextToken();
        // The parenthesis opens either a column list, as in "t (a, b) VALUES", or the select
        // itself. It is already consumed here, so the select does not see it and will not look for
        // its partner.
        if (IsKeyword("SELECT")) {
            allColumns();
            openBeforeSelect = true;
        } else {
            for (;;) {
                ParseUpdateColumn(false);
                if (!parser.IsSymbol(',')) break;
                parser.NextToken();
            }
            if (!parser.IsSymbol(')')) RaiseExpected("Right parentheses expected after list of table columns");
            parser.NextToken();
        }
    } else {
        allColumns();
    }
    if (IsKeyword("VALUES")) {
        parser.NextToken();
        if (!parser.IsSymbol('(')) RaiseExpected("Left parentheses expected after VALUES keyword");
        parser.NextToken();
        for (;;) {
            ParseUpdateValue();
            if (!parser.IsSymbol(',')) break;
            parser.NextToken();
        }
        if (!parser.IsSymbol(')')) RaiseExpected("Right parentheses expected after list of values");
        parser.NextToken();
    } else {
        if (!IsKeyword("SELECT")) RaiseExpected("VALUES or SELECT  keyword expected");
        // Must be set before the select is parsed. ParseSelect reads it through the master query
        // so that in "INSERT INTO t SELECT a FROM u COMMIT FLUSH" the word COMMIT is not taken as
        // a name for u.
        InsertSelect = true;
        auto* select = new TDataQuery(Statement);
        Statement->AddQuery(select);
        InsertSelectQuery = select;
        // Parsed as a sub-select, so it does not demand the end of the statement; NOAUTOINC and
        // COMMIT can still follow.
        select->Parse(true, false, nullptr);
        select->RequestLive = true;
        // INSERT INTO t (SELECT ...): the "(" taken before SELECT closes after it.
        if (openBeforeSelect && parser.IsSymbol(')')) parser.NextToken();
    }
    ParseNoAutoInc();
    ParseCommitOptions();
    ParseEndOfStatement();
}

void TDataQuery::ParseUpdate()
{
    TExpressionParser& parser = Parser();
    RequestLive = true;
    parser.NextToken();
    constexpr std::string_view tableMessage = "Table name expected";
    if (!parser.IsNameToken()) RaiseExpected(tableMessage);
    TSourceTable* target = AddSourceTable();
    bool inMemory = false;
    const std::string name = ParseTableReference(inMemory, tableMessage);
    target->InMemory = inMemory;
    target->Ordinal = 1;
    target->SetTableName(name);
    // SET is the only stop word needed, since nothing else may follow the target table.
    ParseCorrelationName(target, {"SET"}, nullptr);
    TakeKeyword("SET", "SET keyword expected");
    for (;;) {
        ParseUpdateColumn(true);
        if (!parser.IsSymbol('=')) RaiseExpected("Assignment (=) operator expected after column name");
        parser.NextToken();
        ParseUpdateValue();
        if (!parser.IsSymbol(',')) break;
        parser.NextToken();
    }
    if (IsKeyword("FROM")) {
        parser.NextToken();
        // The target already has ordinal 1.
        int ordinal = 2;
        int openParentheses = 0;
        while (parser.IsSymbol('(')) {
            ++openParentheses;
            parser.NextToken();
        }
        // The first table of the list is the target itself, written again.
        bool firstInMemory = false;
        const std::string firstName = ParseTableReference(firstInMemory, "Table name expected after FROM keyword");
        // A temporary table used for the comparison alone. It is not added to SourceTables, so the
        // target is not listed twice.
        TSourceTable written(this);
        written.InMemory = firstInMemory;
        written.SetTableName(firstName);
        // Cleared so that a name found afterwards is known to have been written in the FROM
        // clause.
        written.CorrelationName.Clear();
        ParseCorrelationName(&written, {}, &kUpdateFromStops);
        // An in-memory target may be repeated without MEMORY, and the database names are then not
        // compared. The reverse is refused: "UPDATE t ... FROM MEMORY t" raises the error. A
        // correlation name may be left out here, but one that is written must match the target's.
        const bool sameFolder = (target->InMemory && !firstInMemory) ||
                                SameNameNoCase(written.DatabaseName.View(), target->DatabaseName.View());
        if ((firstInMemory && !target->InMemory) || !SameTextNoCase(written.TableName.View(), target->TableName.View()) ||
            !sameFolder ||
            (!written.CorrelationName.empty() &&
             !SameTextNoCase(written.CorrelationName.View(), target->CorrelationName.View())))
            RaiseParseError("The first source table specified in FROM clause must match the table being updated "
                            "in the UPDATE statement");
        // These joins belong to the target. Tables after a comma are read below and bring their
        // own joins.
        ParseJoins(ordinal, openParentheses);
        while (parser.IsSymbol(',')) {
            HasJoins = true;
            parser.NextToken();
            ParseSourceTable(ordinal, openParentheses, kUpdateFromStops);
        }
    }
    ParseWhere();
    // The trailing clauses are accepted in this order only. With NOJOINOPTIMIZE before COMMIT,
    // COMMIT is still unread at ParseEndOfStatement and raises the error.
    ParseNoAutoInc();
    ParseCommitOptions();
    ParseNoJoinOptimize();
    ParseEndOfStatement();
}

// Uses the same table list as SELECT, joins and commas included, so the table written first has
// ordinal 1. There is no NOAUTOINC clause here.
void TDataQuery::ParseDelete()
{
    RequestLive = true;
    Parser().NextToken();
    TakeKeyword("FROM", "FROM keyword expected");
    ParseSourceTables(kDeleteStops);
    ParseWhere();
    ParseCommitOptions();
    ParseNoJoinOptimize();
    ParseEndOfStatement();
}

void TDataQuery::ParseNoAutoInc()
{
    if (!IsKeyword("NOAUTOINC")) return;
    NoAutoInc = true;
    Parser().NextToken();
}

// "COMMIT INTERVAL 100 FLUSH" sets the interval to 100 and the flush flag. "COMMIT FLUSH" sets the
// flag alone and leaves CommitIntervalGiven as it was. A bare COMMIT is refused, and FLUSH cannot
// come before INTERVAL.
void TDataQuery::ParseCommitOptions()
{
    TExpressionParser& parser = Parser();
    if (!IsKeyword("COMMIT")) return;
    parser.NextToken();
    if (IsKeyword("INTERVAL")) {
        parser.NextToken();
        CommitInterval =
            static_cast<std::int32_t>(TakeInteger(INT32_MAX, "Integer value expected after INTERVAL keyword"));
        CommitIntervalGiven = true;
        if (IsKeyword("FLUSH")) {
            CommitFlush = true;
            parser.NextToken();
        }
    } else if (IsKeyword("FLUSH")) {
        CommitFlush = true;
        parser.NextToken();
    } else {
        RaiseExpected("INTERVAL and/or FLUSH keywords expected after COMMIT keyword");
    }
}

}  // namespace vellum

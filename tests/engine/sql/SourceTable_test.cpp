// Source tables and join steps: naming, opening real tables in a temporary folder, the
// nested loops against a brute-force model, the distribution of JOIN ... ON conditions and
// the filter tree a join step builds from the outer row.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpressionChecker.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TokenHolder.h"
#include "engine/storage/base/CharSet.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/values/ValueText.h"
#include "tests/engine/sql/SqlTestSupport.h"
#include "tests/engine/storage/tables/DataFileTestSupport.h"

namespace sqltest {
namespace {

using test::LayOutFields;
using test::MakeField;

// ---------------------------------------------------------------------------------------
// Names

TEST(SourceTable, SetTableNameSplitsNameAndFolder)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    // The database expected for a name written without a folder.
    const std::string folder = env.Directory->GetPath().Str();
    struct TName {
        const char* Written;
        bool InMemory;
        const char* Table;
        std::string Database;
    };
    // A .dat ending is dropped whatever its case, but another extension belongs to the name:
    // Orders.Dat gives Orders, Orders.txt stays whole. Backslashes come out as slashes, and a
    // table in memory has Memory as its database.
    const TName cases[] = {
        {"C:/Data/Orders.dat", false, "Orders", "C:/Data"},
        {"C:\\Data\\Orders.dat", false, "Orders", "C:/Data"},
        {"Orders", false, "Orders", folder},
        {"Orders.Dat", false, "Orders", folder},
        {"Orders.txt", false, "Orders.txt", folder},
        {"Orders.dat", true, "Orders", "Memory"},
        {"/srv/agency/Policy.DAT", false, "Policy", "/srv/agency"},
    };
    for (const TName& c : cases) {
        SCOPED_TRACE(c.Written);
        TSourceTable table(statement.MasterQuery);
        // Set before the name, since SetTableName is the call that settles the database.
        table.InMemory = c.InMemory;
        table.SetTableName(c.Written);
        EXPECT_EQ(table.TableName, c.Table);
        EXPECT_EQ(table.DatabaseName.Str(), c.Database);
        EXPECT_EQ(table.CorrelationName, c.Table);
    }
    // A quoted path in a statement goes the same way; an alias keeps its own name.
    statement.Parse("SELECT * FROM 'C:\\Data\\Orders.dat' o, MEMORY Rates");
    const TDataQuery& q = *statement.MasterQuery;
    EXPECT_EQ(q.SourceTables[0]->TableName, "Orders");
    EXPECT_EQ(q.SourceTables[0]->DatabaseName, "C:/Data");
    EXPECT_EQ(q.SourceTables[0]->CorrelationName, "o");
    EXPECT_EQ(q.SourceTables[1]->DatabaseName, "Memory");
}

// ---------------------------------------------------------------------------------------
// Real tables

// Tables of two integer columns K and V (both may be NULL), in the folder of the session.
struct TJoinEnv : TSqlEnv {
    using TRow = std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>>;

    // Creates the table through the directory, closes it and then appends the rows through a
    // cursor of its own. The ASSERT needs a void function and leaves just this one: after a
    // failure the calling test goes on.
    void Create(const std::string& name, const std::vector<TRow>& rows)
    {
        std::vector<TFieldDescriptor> fields{MakeField(1, "K", fldInteger), MakeField(2, "V", fldInteger)};
        // Gives the fields their offsets, which the writes into the raw record below depend on.
        LayOutFields(fields);
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        ASSERT_EQ(Directory->CreateTable(name, false, false, 0, 0, fields.data(), 2, 0, ShortString("t"),
                                         ShortString(""), false, 1, 0, indexes.data(), 0),
                  0);
        TDataTable* table = Directory->FindTable(name, false);
        // The table object is flushed and closed before the cursor opens the same table by name.
        table->FlushBuffers(false, true, true, false, false);
        Directory->CloseTable(table, false, false, false);
        TDataCursor cursor(Directory);
        cursor.SetTableName(name);
        cursor.Open();
        for (const TRow& row : rows) {
            // All zero, so each field starts as NULL until put sets its marker.
            std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize(), 0);
            // A field is one marker byte at its offset, then the value: for 10 the byte at Offset
            // becomes 1 and the next four hold the integer. Without a value both stay zero.
            auto put = [&](const TFieldDescriptor& d, const std::optional<std::int32_t>& v) {
                if (!v) return;
                buffer[d.Offset] = 1;
                PutI32(&buffer[d.Offset + 1u], *v);
            };
            put(fields[0], row.first);
            put(fields[1], row.second);
            cursor.AppendRecord(buffer.data(), false);
        }
        cursor.Close(false);
    }
};

// A field as text, with "-" both for a NULL and for a table that has no current row. The two can
// be told apart in a joined row because every table here fills V: a real row with a NULL key reads
// "-,40", a missing one "-,-".
std::string Value(const TSourceTable& table, int field)
{
    if (table.EndOfTable) return "-";
    bool blank = false;
    std::uint8_t value[8] = {};
    table.Cursor->GetFieldValue(field, table.RecordBuffer(), blank, value);
    return blank ? "-" : std::to_string(GetI32(value));
}

// A condition parsed and bound to the query's tables.
TExpToken* Condition(TDataQuery& query, const std::string& text)
{
    // The parser reads the first token on request, so NextToken has to come before
    // ParseExpression. CheckExpression then ties the column names to the query's source tables,
    // which is why the callers open the tables first. The tree goes to the caller, who hands it to
    // a table, a step or a join.
    TExpressionParser parser;
    parser.ErrorCode = VELLUM_SQLPARSE;
    parser.ContextName = "JOIN clause";
    parser.SetText(text);
    parser.NextToken();
    TExpToken* tree = parser.ParseExpression(pfPredicates);
    try {
        CheckExpression(VELLUM_SQLPARSE, {}, {}, false, true, &TDataQuery::ResolveSourceColumn, &query, nullptr, tree,
                        "JOIN clause");
    } catch (...) {
        // On a failed check nobody else holds the tree yet, so it is freed before the error goes
        // on.
        FreeExpTokenTree(tree);
        throw;
    }
    return tree;
}

// Opens every source table of the prepared text.
TDataQuery& OpenQuery(TQueryStatement& statement, const std::string& text)
{
    // Parses and opens but does not prepare or execute: a JOIN in the text brings no join steps
    // into the walk by itself, so each test adds its own. The query belongs to the statement,
    // which must outlive the returned reference.
    statement.Parse(text);
    TDataQuery& query = *statement.MasterQuery;
    for (auto& table : query.SourceTables) table->Open(&query, nullptr, false);
    return query;
}

// Every joined row from the driving table: "K,V" of each table in order, "-" for no row.
std::vector<std::string> Walk(TDataQuery& query)
{
    std::vector<std::string> rows;
    TSourceTable& root = *query.SourceTables.front();
    // FirstJoined places all tables on the first joined row and AdvanceJoined moves to the next
    // one. Just the driving table is called; it moves the others through its join steps.
    for (bool more = root.FirstJoined(jkNone); more; more = root.AdvanceJoined()) {
        std::string row;
        for (auto& table : query.SourceTables) row += (row.empty() ? "" : " ") + Value(*table, 1) + "," + Value(*table, 2);
        rows.push_back(row);
        // Ends a walk that would not stop by itself: at 1001 rows the result no longer fits the
        // model and the comparison fails. A test that expects more rows needs its own loop.
        if (rows.size() > 1000) break;
    }
    // The order of the nested loops is not part of what is compared; the models are sorted in the
    // same way.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Equality as the expression language has it: NULL = NULL holds.
bool Same(const std::optional<std::int32_t>& a, const std::optional<std::int32_t>& b) { return a == b; }

// Writes a model row in the form that Value gives for a real one, so both sides compare as
// strings.
std::string Text(const TJoinEnv::TRow& r)
{
    auto one = [](const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    return one(r.first) + "," + one(r.second);
}

// Key 3 stands twice on both sides, which gives four pairs; key 2 gives one. Key 1 has no partner
// in kB, key 4 none in kA, and both sides have a NULL key to show how NULL = NULL is treated.
const std::vector<TJoinEnv::TRow> kA = {{1, 10}, {2, 20}, {3, 30}, {3, 31}, {std::nullopt, 40}};
const std::vector<TJoinEnv::TRow> kB = {{2, 200}, {3, 300}, {3, 301}, {4, 400}, {std::nullopt, 500}};

TEST(NestedLoops, InnerStepGivesExactlyTheMatchingPairs)
{
    TJoinEnv env;
    env.Create("a", kA);
    env.Create("b", kB);
    TQueryStatement statement(env.Directory);
    TDataQuery& query = OpenQuery(statement, "SELECT * FROM a JOIN b ON a.K = b.K");
    TSourceTable& a = *query.SourceTables[0];
    TSourceTable& b = *query.SourceTables[1];
    // Tables of the statement's folder share its directory: one shared table per file.
    EXPECT_EQ(a.Directory, env.Directory);
    EXPECT_EQ(b.Directory, env.Directory);
    EXPECT_EQ(env.Session->DirectoryCount(), 1u);
    // The condition goes to the inner table's row condition, and the step itself gets none.
    // Without IS NOT NULL the two NULL keys would meet, as NULL = NULL holds here, and give a
    // sixth pair.
    b.AddRowCondition(Condition(query, "b.K = a.K AND a.K IS NOT NULL"));
    a.AddJoinStep(jkInner, nullptr, &b);
    std::vector<std::string> expected;
    for (const auto& ra : kA)
        for (const auto& rb : kB)
            if (ra.first && Same(ra.first, rb.first)) expected.push_back(Text(ra) + " " + Text(rb));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Walk(query), expected);
    // One pair for key 2 and 2 * 2 for key 3. The fixed number guards against a model that is
    // wrong in the same way as the walk.
    EXPECT_EQ(expected.size(), 5u);
}

TEST(NestedLoops, LeftStepWithoutMatchGivesTheOuterRowOnceWithNulls)
{
    TJoinEnv env;
    env.Create("a", kA);
    env.Create("b", kB);
    TQueryStatement statement(env.Directory);
    TDataQuery& query = OpenQuery(statement, "SELECT * FROM a LEFT JOIN b ON a.K = b.K");
    TSourceTable& a = *query.SourceTables[0];
    TSourceTable& b = *query.SourceTables[1];
    // IS NOT NULL makes the outer row with the NULL key an unmatched one, next to key 1.
    b.AddRowCondition(Condition(query, "b.K = a.K AND a.K IS NOT NULL"));
    a.AddJoinStep(jkLeftOuter, nullptr, &b);
    std::vector<std::string> expected;
    for (const auto& ra : kA) {
        bool matched = false;
        for (const auto& rb : kB)
            if (ra.first && Same(ra.first, rb.first)) {
                expected.push_back(Text(ra) + " " + Text(rb));
                matched = true;
            }
        // Added once for each outer row without a partner: "1,10 -,-" and "-,40 -,-". With the
        // five pairs the result has seven rows.
        if (!matched) expected.push_back(Text(ra) + " -,-");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Walk(query), expected);
}

TEST(NestedLoops, SiblingStepsGiveEveryCombination)
{
    TJoinEnv env;
    const std::vector<TJoinEnv::TRow> small = {{1, 1}, {2, 2}};
    const std::vector<TJoinEnv::TRow> three = {{7, 7}, {8, 8}, {9, 9}};
    env.Create("a", small);
    env.Create("b", three);
    env.Create("c", small);
    TQueryStatement statement(env.Directory);
    TDataQuery& query = OpenQuery(statement, "SELECT * FROM a, b, c");
    TSourceTable& a = *query.SourceTables[0];
    // Both steps hang from a and have no condition, so the last table has to start over for each
    // row of the one before: 2 * 3 * 2 = 12 rows.
    a.AddJoinStep(jkInner, nullptr, query.SourceTables[1].get());
    a.AddJoinStep(jkInner, nullptr, query.SourceTables[2].get());
    std::vector<std::string> expected;
    for (const auto& ra : small)
        for (const auto& rb : three)
            for (const auto& rc : small) expected.push_back(Text(ra) + " " + Text(rb) + " " + Text(rc));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Walk(query), expected);
}

TEST(NestedLoops, SubtreeBelowUnmatchedLeftStepShowsNoRow)
{
    // a LEFT JOIN (b JOIN c): c holds NULL keys, which must not meet the empty row of b.
    TJoinEnv env;
    // Key 1 finds no b, key 2 finds a row in b and in c, and key 5 finds a b but no c. The last
    // one tells an unmatched subtree from an unmatched table.
    const std::vector<TJoinEnv::TRow> ra = {{1, 10}, {2, 20}, {5, 50}};
    const std::vector<TJoinEnv::TRow> rb = {{2, 200}, {5, 500}};
    const std::vector<TJoinEnv::TRow> rc = {{std::nullopt, 1}, {std::nullopt, 2}, {2, 3}};
    env.Create("a", ra);
    env.Create("b", rb);
    env.Create("c", rc);
    TQueryStatement statement(env.Directory);
    TDataQuery& query = OpenQuery(statement, "SELECT * FROM a LEFT JOIN b ON a.K = b.K JOIN c ON c.K = b.K");
    TSourceTable& a = *query.SourceTables[0];
    TSourceTable& b = *query.SourceTables[1];
    TSourceTable& c = *query.SourceTables[2];
    b.AddRowCondition(Condition(query, "b.K = a.K"));
    // Without IS NOT NULL on purpose of the case: were c still walked when b has no row, its two
    // NULL keys would equal the NULL read from b.
    c.AddRowCondition(Condition(query, "c.K = b.K"));
    a.AddJoinStep(jkLeftOuter, nullptr, &b);
    // The step hangs from b and not from a, which makes the inner join part of what the left step
    // may miss.
    b.AddJoinStep(jkInner, nullptr, &c);
    std::vector<std::string> expected;
    for (const auto& x : ra) {
        bool matched = false;
        for (const auto& y : rb)
            for (const auto& z : rc)
                if (Same(x.first, y.first) && Same(z.first, y.first)) {
                    expected.push_back(Text(x) + " " + Text(y) + " " + Text(z));
                    matched = true;
                }
        // A row of a counts as matched only when b and c both have a row. For key 5 the b row
        // found on the way is therefore shown as "-,-" too, not as 5,500.
        if (!matched) expected.push_back(Text(x) + " -,- -,-");
    }
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> rows = Walk(query);
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(rows.size(), 3u);
}

TEST(NestedLoops, SetLevelsFollowsTheJoinTree)
{
    TJoinEnv env;
    TQueryStatement statement(env.Directory);
    // The tables are neither created nor opened; levels and steps need the parsed query alone.
    statement.Parse("SELECT * FROM a, b, c, d");
    TDataQuery& q = *statement.MasterQuery;
    TSourceTable& a = *q.SourceTables[0];
    a.AddJoinStep(jkInner, nullptr, q.SourceTables[1].get());
    // A step without a kind: d stays at level 0, while b is one below a and c one below b.
    a.AddJoinStep(jkNone, nullptr, q.SourceTables[3].get());
    q.SourceTables[1]->AddJoinStep(jkLeftOuter, nullptr, q.SourceTables[2].get());
    a.SetLevels();
    EXPECT_EQ(q.SourceTables[1]->Level, 1);
    EXPECT_EQ(q.SourceTables[2]->Level, 2);
    EXPECT_EQ(q.SourceTables[3]->Level, 0);
    // HasJoin compares the kind as well as the table, so the same table under another kind is not
    // found.
    EXPECT_TRUE(a.HasJoin(jkInner, q.SourceTables[1].get()));
    EXPECT_FALSE(a.HasJoin(jkLeftOuter, q.SourceTables[1].get()));
    // A condition for a table already joined without a kind goes to that step.
    TExpToken* condition = AllocExpToken();
    condition->Kind = ekConstant;
    // The existing step of d takes the new kind and no third step appears. The token is handed
    // over with the call; the test does not free it.
    a.AddJoinStep(jkLeftOuter, condition, q.SourceTables[3].get());
    EXPECT_EQ(a.Joins.size(), 2u);
    EXPECT_EQ(a.Joins[1]->JoinKind, jkLeftOuter);
}

// ---------------------------------------------------------------------------------------
// Distribution of JOIN ... ON conditions

TEST(JoinConditions, EachNodeShapeLandsWhereItIsEvaluated)
{
    // One ON condition with a join kind, and the three places its parts may end in, as prefix
    // text: the step's condition, the inner table's row condition and the query's WHERE. "nil"
    // stands for an empty place.
    struct TShape {
        const char* On;
        std::uint8_t Kind;
        const char* Join;
        const char* Row;
        const char* Where;
    };
    // An equality between a column of each table stays with the step. A part over one table goes
    // to WHERE for an inner join, but stays with the step for a left one, where WHERE would drop
    // outer rows that must appear with NULLs. Other parts that mix both tables go to the row
    // condition for either kind. Splitting stops at AND: an OR or a NOT moves whole. A constant on
    // the left changes sides, so 1 < b.x becomes (> b.x 1).
    const TShape shapes[] = {
        {"a.k = b.k", jkInner, "(= a.k b.k)", "nil", "nil"},
        {"a.k = b.k AND b.x = 1", jkInner, "(= a.k b.k)", "nil", "(= b.x 1)"},
        {"a.k = b.k AND b.x = 1", jkLeftOuter, "(AND (= a.k b.k) (= b.x 1))", "nil", "nil"},
        {"a.k = b.k AND 1 = b.x", jkInner, "(= a.k b.k)", "nil", "(= b.x 1)"},
        {"a.k = b.k AND 1 < b.x", jkLeftOuter, "(AND (= a.k b.k) (> b.x 1))", "nil", "nil"},
        {"a.k = b.k AND a.x + b.y = 3", jkInner, "(= a.k b.k)", "(= (+ a.x b.y) 3)", "nil"},
        {"a.k = b.k AND a.x + b.y = 3", jkLeftOuter, "(= a.k b.k)", "(= (+ a.x b.y) 3)", "nil"},
        {"a.k = b.k AND NOT (a.x + b.y = 3)", jkLeftOuter, "(= a.k b.k)", "(NOT (= (+ a.x b.y) 3))", "nil"},
        {"a.k = b.k AND NOT (a.x + b.y = 3)", jkInner, "(= a.k b.k)", "(NOT (= (+ a.x b.y) 3))", "nil"},
        {"a.k = b.k AND NOT (b.x = 1 AND b.y = 2)", jkInner, "(= a.k b.k)", "nil", "(NOT (AND (= b.x 1) (= b.y 2)))"},
        {"a.k = b.k AND NOT (b.x = 1)", jkLeftOuter, "(AND (= a.k b.k) (NOT (= b.x 1)))", "nil", "nil"},
        {"a.k = b.k AND (b.x = 1 OR b.y = 2)", jkInner, "(= a.k b.k)", "nil", "(OR (= b.x 1) (= b.y 2))"},
        {"a.k = b.k AND (b.x = 1 OR b.y = 2)", jkLeftOuter, "(AND (= a.k b.k) (OR (= b.x 1) (= b.y 2)))", "nil", "nil"},
        {"a.k = b.k AND (a.x = 1 OR b.y = 2)", jkLeftOuter, "(= a.k b.k)", "(OR (= a.x 1) (= b.y 2))", "nil"},
        {"a.k = b.k OR a.x = b.y", jkInner, "nil", "(OR (= a.k b.k) (= a.x b.y))", "nil"},
        {"a.k = b.k AND UPPER(b.n) = 'X'", jkInner, "(= a.k b.k)", "nil", "(= UPPER(b.n) 'X')"},
        {"a.k = b.k AND UPPER(b.n) = 'X'", jkLeftOuter, "(AND (= a.k b.k) (= UPPER(b.n) 'X'))", "nil", "nil"},
        {"a.k = b.k AND b.n LIKE 'x%'", jkInner, "(= a.k b.k)", "nil", "LIKE(b.n,'x%')"},
        {"a.k = b.k AND b.n LIKE a.n", jkLeftOuter, "(= a.k b.k)", "LIKE(b.n,a.n)", "nil"},
        {"a.k = b.k AND b.x = 1 AND a.y = 2 AND a.z = b.z", jkInner, "(AND (= a.k b.k) (= a.z b.z))", "nil",
         "(AND (= b.x 1) (= a.y 2))"},
        {"b.x = 1 AND b.y = 2", jkInner, "nil", "nil", "(AND (= b.x 1) (= b.y 2))"},
    };
    for (const TShape& s : shapes) {
        SCOPED_TRACE(s.On);
        TSqlEnv env;
        TQueryStatement statement(env.Directory);
        // The text says JOIN for every shape; the kind that counts is the one given to
        // AddJoinStep.
        statement.Parse(std::string("SELECT * FROM a JOIN b ON ") + s.On);
        TDataQuery& q = *statement.MasterQuery;
        TSourceTable& a = *q.SourceTables[0];
        TSourceTable& b = *q.SourceTables[1];
        // A copy, because the parsed condition stays with the query's JoinExpressions while the
        // split takes the step's tree apart.
        a.AddJoinStep(s.Kind, CopyExpTokenTree(q.JoinExpressions[0]->Condition), &b);
        a.DistributeJoinConditions();
        EXPECT_EQ(Tree(a.Joins[0]->Condition), s.Join);
        EXPECT_EQ(Tree(b.RowCondition), s.Row);
        EXPECT_EQ(Tree(q.WhereExpression), s.Where);
        // A second split finds nothing more to move.
        a.DistributeJoinConditions();
        EXPECT_EQ(Tree(a.Joins[0]->Condition), s.Join);
        EXPECT_EQ(Tree(b.RowCondition), s.Row);
        EXPECT_EQ(Tree(q.WhereExpression), s.Where);
    }
}

TEST(JoinConditions, ReferencesAndMirroring)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    statement.Parse("SELECT * FROM a, b, c WHERE a.k < b.k AND NOT (c.x >= a.x)");
    TDataQuery& q = *statement.MasterQuery;
    TSourceTable& a = *q.SourceTables[0];
    TSourceTable& b = *q.SourceTables[1];
    TSourceTable& c = *q.SourceTables[2];
    ShortString name;
    EXPECT_TRUE(q.SpansSeveralTables(q.WhereExpression, name));
    // Left->Left is the single column a.k of the first comparison. It spans one table, and the
    // call then also reports that table's name.
    EXPECT_FALSE(q.SpansSeveralTables(q.WhereExpression->Left->Left, name));
    EXPECT_EQ(name, "a");
    EXPECT_TRUE(q.HasJoinComparison(q.WhereExpression));
    // The step to b gets the whole condition, including the part about c, so that it refers to a
    // table joined by a later step.
    a.AddJoinStep(jkInner, CopyExpTokenTree(q.WhereExpression), &b);
    a.AddJoinStep(jkInner, nullptr, &c);
    TJoin& join = *a.Joins[0];
    EXPECT_TRUE(join.ReferencesTable(&c));
    EXPECT_TRUE(join.ReferencesTable(&b));
    // The condition names c, and c's step is the second one added.
    EXPECT_EQ(a.LastJoinReferencedBy(join), 2);
    join.MirrorComparisons();
    // Mirroring swaps the sides and turns the operator: a.k < b.k becomes b.k > a.k, c.x >= a.x
    // becomes a.x <= c.x. The meaning stays the same, so the NOT around the second one is kept as
    // it is.
    EXPECT_EQ(Tree(join.Condition), "(AND (> b.k a.k) (NOT (<= a.x c.x)))");
}

// ---------------------------------------------------------------------------------------
// The filter of a join step

TEST(JoinFilter, OuterValueIsConvertedToTheInnerColumnsType)
{
    TSqlEnv env;
    std::vector<TFieldDescriptor> outer{MakeField(1, "X", fldInteger), MakeField(2, "D", fldDate)};
    std::vector<TFieldDescriptor> inner{MakeField(1, "Y", fldFloat), MakeField(2, "E", fldTimestamp)};
    // Both layouts must be done before the records are put together by hand, since the bytes go to
    // the fields' offsets.
    LayOutFields(outer);
    LayOutFields(inner);
    auto create = [&](const char* name, std::vector<TFieldDescriptor>& fields,
                      const std::vector<std::vector<std::uint8_t>>& records) {
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        ASSERT_EQ(env.Directory->CreateTable(name, false, false, 0, 0, fields.data(), 2, 0, ShortString("t"),
                                             ShortString(""), false, 1, 0, indexes.data(), 0),
                  0);
        TDataTable* table = env.Directory->FindTable(name, false);
        table->FlushBuffers(false, true, true, false, false);
        env.Directory->CloseTable(table, false, false, false);
        TDataCursor cursor(env.Directory);
        cursor.SetTableName(name);
        cursor.Open();
        for (const auto& bytes : records) {
            std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize(), 0);
            // The records are built in 64 bytes and cut to the table's real record size.
            std::memcpy(buffer.data(), bytes.data(), std::min(bytes.size(), buffer.size()));
            cursor.AppendRecord(buffer.data(), false);
        }
        cursor.Close(false);
    };
    // The single outer row: X = 5 and D = 2024-03-01, each with its marker byte before a 32-bit
    // number.
    std::vector<std::uint8_t> a(64, 0);
    a[outer[0].Offset] = 1;
    PutI32(&a[outer[0].Offset + 1u], 5);
    a[outer[1].Offset] = 1;
    PutI32(&a[outer[1].Offset + 1u], StrToAnsiDate("2024-03-01"));
    auto innerRow = [&](double y, const char* date) {
        std::vector<std::uint8_t> b(64, 0);
        b[inner[0].Offset] = 1;
        // Y and E both take a double after the marker, so integer and date values from the outer
        // row cannot be compared with them byte for byte.
        std::memcpy(&b[inner[0].Offset + 1u], &y, sizeof y);
        b[inner[1].Offset] = 1;
        const double stamp = StrToAnsiDateTime(date);
        std::memcpy(&b[inner[1].Offset + 1u], &stamp, sizeof stamp);
        return b;
    };
    create("a", outer, {a});
    // The first row equals the outer one in both columns, with midnight as the time of the date;
    // the second is greater in both. An equality thus picks the first row and an ordering the
    // second.
    create("b", inner, {innerRow(5.0, "2024-03-01 00:00"), innerRow(6.0, "2024-03-01 12:00")});

    TQueryStatement statement(env.Directory);
    TDataQuery& query = OpenQuery(statement, "SELECT * FROM a JOIN b ON a.X = b.Y");
    TSourceTable& ta = *query.SourceTables[0];
    TSourceTable& tb = *query.SourceTables[1];
    // Places a on its row first: the filter is built from the values the outer table holds at that
    // moment.
    ta.First();
    ASSERT_FALSE(ta.EndOfTable);
    struct TFilterCase {
        const char* On;
        std::uint8_t ConstantType;
        bool FirstRow;
        bool SecondRow;
    };
    // Each pair of columns comes once with the outer column on the left and once on the right. In
    // both the constant must have the inner column's type: the integer 5 becomes the float 5.0.
    const TFilterCase cases[] = {
        {"a.X = b.Y", fldFloat, true, false},
        {"b.Y > a.X", fldFloat, false, true},
        {"a.D = b.E", fldTimestamp, true, false},
        {"b.E > a.D", fldTimestamp, false, true},
    };
    for (const TFilterCase& c : cases) {
        SCOPED_TRACE(c.On);
        // Made directly and not through AddJoinStep, so the filter is examined without a walk and
        // the tables get no steps.
        TJoin join(&ta, &tb, Condition(query, c.On), jkInner);
        TExpToken* filter = join.BuildFilterExpression(join.Condition);
        ASSERT_NE(filter, nullptr);
        // The inner column stands on the left, the outer value on the right as a constant.
        ASSERT_NE(filter->Left, nullptr);
        ASSERT_NE(filter->Right, nullptr);
        EXPECT_EQ(filter->Left->Kind, ekColumn);
        EXPECT_EQ(filter->Left->TableObject, &tb);
        EXPECT_EQ(filter->Right->Kind, ekConstant);
        EXPECT_EQ(filter->Right->DataType, c.ConstantType);
        if (c.ConstantType == fldFloat) {
            EXPECT_EQ(FloatValue(filter->Right), 5.0);
        }
        std::vector<bool> matches;
        tb.First();
        while (!tb.EndOfTable) {
            // The filter is evaluated for each inner row with that row's buffer, while a stays
            // where it is.
            TokenHolder result(EvaluateExpression(filter, tb.RecordBuffer(), &query, 0, 0, &SourceColumnValue));
            matches.push_back(BooleanValue(result.get()) != 0);
            tb.Next();
        }
        EXPECT_EQ(matches, (std::vector<bool>{c.FirstRow, c.SecondRow}));
        // The filter is a tree of its own, apart from the join's condition, and has to be freed by
        // the caller in each round.
        FreeExpTokenTree(filter);
    }
}


// ---------------------------------------------------------------------------------------
// Join conditions through the inner cursor's filter

// K and V as in TJoinEnv, then the memo M; the secondary index "ByK" on K when indexed. A
// row's memo is left empty when its text is.
void CreateTable(TSqlEnv& env, const std::string& name, const std::vector<TJoinEnv::TRow>& rows, bool indexed,
                 const std::vector<std::string>& memos = {})
{
    std::vector<TFieldDescriptor> fields{MakeField(1, "K", fldInteger), MakeField(2, "V", fldInteger),
                                         MakeField(3, "M", fldBlob, 0, fldstMemo)};
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    if (indexed) {
        // ByK goes into slot 1 and slot 0 is left at its defaults, although the count passed to
        // CreateTable below is 1.
        indexes[1].Name = "ByK";
        indexes[1].FieldNumbers[0] = 1;
    }
    TDataCursor cursor(env.Directory);
    cursor.SetTableName(name);
    // The cursor is exclusive while it creates the table and shared again before it opens it for
    // the rows.
    cursor.SetExclusive(true);
    cursor.CreateTable(0, 0, 1, 0, false, ShortString(""), ShortString("t"), 512, 3, fields.data(), indexed ? 1 : 0,
                       indexes.data(), true, nullptr, TCharSet(), TCharSet(), false);
    cursor.SetExclusive(false);
    cursor.Open();
    // The offsets come from the open cursor, because the local descriptors are not laid out here.
    const TFieldDescriptor& k = *cursor.CursorField(1);
    const TFieldDescriptor& v = *cursor.CursorField(2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize(), 0);
        auto put = [&](const TFieldDescriptor& d, const std::optional<std::int32_t>& value) {
            if (!value) return;
            buffer[d.Offset] = 1;
            PutI32(&buffer[d.Offset + 1u], *value);
        };
        put(k, rows[i].first);
        put(v, rows[i].second);
        // The list of memos may be shorter than the rows. An empty text opens no BLOB, so that
        // row's M remains NULL.
        if (i < memos.size() && !memos[i].empty()) {
            std::uint32_t size = 0;
            ASSERT_EQ(cursor.OpenBlob(3, buffer.data(), false, false, size, true, 2), 0);
            ASSERT_EQ(cursor.WriteBlob(3, buffer.data(), false, static_cast<std::uint32_t>(memos[i].size()),
                                       reinterpret_cast<const std::uint8_t*>(memos[i].data()), 0),
                      0);
        }
        cursor.AppendRecord(buffer.data(), false);
    }
    cursor.Close(false);
}

using TRowPredicate = bool (*)(const TJoinEnv::TRow& outer, const TJoinEnv::TRow& inner);

// The rows of a JOIN b with the condition, as the nested loops must give them.
std::vector<std::string> JoinModel(const std::vector<TJoinEnv::TRow>& outer, const std::vector<TJoinEnv::TRow>& inner,
                                   std::uint8_t kind, TRowPredicate matches)
{
    std::vector<std::string> rows;
    for (const auto& ra : outer) {
        bool matched = false;
        for (const auto& rb : inner)
            if (matches(ra, rb)) {
                rows.push_back(Text(ra) + " " + Text(rb));
                matched = true;
            }
        // An outer row without a match is kept for a left join and dropped for an inner one.
        if (!matched && kind == jkLeftOuter) rows.push_back(Text(ra) + " -,-");
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Comparisons with a NULL operand hold for =, as the expression language has it, and never
// for an ordering.
bool Less(const std::optional<std::int32_t>& a, const std::optional<std::int32_t>& b) { return a && b && *a < *b; }

TEST(JoinFilter, JoinConditionLimitsTheInnerRowsThroughTheFilter)
{
    struct TCase {
        const char* On;
        std::uint8_t Kind;
        TRowPredicate Matches;
        // Through the index every outer row walks keys; an ordering against a NULL outer key
        // is no key range and takes the filter.
        bool WalksAlways;
    };
    // Each ON text has its meaning repeated as a predicate for the model. With b.V >= 301, key 3
    // keeps just 3,301, and the NULL keys still pair up through 500. In the case with a.V * 12 the
    // outer row 2,20 has a limit of 240, below the 300 of the first greater key, so it comes out
    // with "-,-".
    const TCase cases[] = {
        {"a.K = b.K", jkInner, [](const TJoinEnv::TRow& a, const TJoinEnv::TRow& b) { return Same(a.first, b.first); },
         true},
        {"b.K = a.K", jkLeftOuter,
         [](const TJoinEnv::TRow& a, const TJoinEnv::TRow& b) { return Same(a.first, b.first); }, true},
        {"a.K < b.K", jkInner, [](const TJoinEnv::TRow& a, const TJoinEnv::TRow& b) { return Less(a.first, b.first); },
         false},
        {"b.K > a.K AND b.V < a.V * 12", jkLeftOuter,
         [](const TJoinEnv::TRow& a, const TJoinEnv::TRow& b) {
             return Less(a.first, b.first) && a.second && Less(b.second, *a.second * 12);
         },
         false},
        {"a.K = b.K AND b.V >= 301", jkLeftOuter,
         [](const TJoinEnv::TRow& a, const TJoinEnv::TRow& b) {
             return Same(a.first, b.first) && b.second && *b.second >= 301;
         },
         true},
        // A predicate over the outer table alone is its current row's value, never the inner's.
        {"a.K = b.K AND a.V BETWEEN 25 AND 35", jkLeftOuter,
         [](const TJoinEnv::TRow& a, const TJoinEnv::TRow& b) {
             return Same(a.first, b.first) && a.second && *a.second >= 25 && *a.second <= 35;
         },
         true},
    };
    // The model knows nothing of the index, so both ways of reading b must give the same rows.
    for (const bool indexed : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.On) + (indexed ? " with the index on b.K" : " without an index"));
            TSqlEnv env;
            CreateTable(env, "a", kA, false);
            CreateTable(env, "b", kB, indexed);
            TQueryStatement statement(env.Directory);
            TDataQuery& query = OpenQuery(statement, "SELECT * FROM a, b");
            TSourceTable& a = *query.SourceTables[0];
            TSourceTable& b = *query.SourceTables[1];
            // Unlike in the NestedLoops tests, the condition belongs to the step, which turns it
            // into a key range or a filter for each outer row.
            a.AddJoinStep(c.Kind, Condition(query, c.On), &b);
            EXPECT_EQ(Walk(query), JoinModel(kA, kB, c.Kind, c.Matches));
            // Through the index on b.K the inner table walks the key range of each outer row;
            // otherwise one filter on the inner cursor, its expression replaced for each.
            EXPECT_EQ(b.Cursor->FilterCount(), indexed && c.WalksAlways ? 0 : 1);
            EXPECT_EQ(a.Cursor->FilterCount(), 0);
            // After the walk the filter is still on the inner cursor; DropFilter takes it off and
            // clears the step's pointer.
            a.Joins[0]->DropFilter();
            EXPECT_EQ(b.Cursor->FilterCount(), 0);
            EXPECT_EQ(a.Joins[0]->Filter, nullptr);
        }
    }
}

TEST(JoinFilter, ChainOfStepsFiltersEachInnerTableByItsOuterRow)
{
    // a JOIN b ON a.K = b.K LEFT JOIN c ON b.V = c.K * 100: c's filter follows b's row.
    const std::vector<TJoinEnv::TRow> rc = {{2, 1}, {3, 2}, {3, 3}, {4, 4}, {std::nullopt, 5}};
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "scanned");
        TSqlEnv env;
        CreateTable(env, "a", kA, false);
        CreateTable(env, "b", kB, indexed);
        CreateTable(env, "c", rc, indexed);
        TQueryStatement statement(env.Directory);
        TDataQuery& query = OpenQuery(statement, "SELECT * FROM a, b, c");
        TSourceTable& a = *query.SourceTables[0];
        TSourceTable& b = *query.SourceTables[1];
        TSourceTable& c = *query.SourceTables[2];
        a.AddJoinStep(jkInner, Condition(query, "a.K = b.K"), &b);
        // Hangs from b, so the value to look for changes with each row of b, also while a stays on
        // the same one.
        b.AddJoinStep(jkLeftOuter, Condition(query, "b.V = c.K * 100"), &c);
        std::vector<std::string> expected;
        for (const auto& x : kA)
            for (const auto& y : kB) {
                if (!Same(x.first, y.first)) continue;
                bool matched = false;
                for (const auto& z : rc)
                    if (y.second && z.first && *z.first * 100 == *y.second) {
                        expected.push_back(Text(x) + " " + Text(y) + " " + Text(z));
                        matched = true;
                    }
                if (!matched) expected.push_back(Text(x) + " " + Text(y) + " -,-");
            }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Walk(query), expected);
    }
}

TEST(JoinFilter, KeyWalksOverManyLeavesFindEveryDuplicate)
{
    // b: keys 0..1999 three times each (runs of duplicates across leaf ends) but those divisible
    // by 7 (gaps between leaves); a: keys -2..2002 in order, reversed and interleaved.
    std::vector<TJoinEnv::TRow> rb;
    // The keys divisible by 7 number 286, which leaves 1714 keys and 5142 rows. V holds i, so the
    // three rows of a key differ and a lost or repeated one shows up.
    for (std::int32_t i = 0; i < 6000; ++i)
        if ((i % 2000) % 7 != 0) rb.push_back({i % 2000, i});
    std::vector<std::int32_t> keys;
    // Starts below the smallest key of b and ends above the greatest, so searches off both ends
    // are included.
    for (std::int32_t k = -2; k <= 2002; ++k) keys.push_back(k);
    std::vector<std::int32_t> reversed(keys.rbegin(), keys.rend());
    std::vector<std::int32_t> interleaved;
    // There are 2005 keys, and 211 shares no factor with 2005, so each key is taken exactly once:
    // first -2, then 209, then 420. Neighbouring searches land far apart.
    for (std::size_t i = 0; i < keys.size(); ++i) interleaved.push_back(keys[(i * 211) % keys.size()]);
    for (const auto& order : {keys, reversed, interleaved}) {
        TSqlEnv env;
        std::vector<TJoinEnv::TRow> ra;
        for (const std::int32_t k : order) ra.push_back({k, k * 10});
        CreateTable(env, "a", ra, false);
        CreateTable(env, "b", rb, true);
        TQueryStatement statement(env.Directory);
        TDataQuery& query = OpenQuery(statement, "SELECT * FROM a, b");
        TSourceTable& a = *query.SourceTables[0];
        TSourceTable& b = *query.SourceTables[1];
        a.AddJoinStep(jkInner, Condition(query, "a.K = b.K"), &b);
        std::vector<std::string> rows;
        // Not Walk, which stops after 1001 rows; this join gives 5142.
        for (bool more = a.FirstJoined(jkNone); more; more = a.AdvanceJoined())
            rows.push_back(Value(a, 1) + "," + Value(a, 2) + " " + Value(b, 1) + "," + Value(b, 2));
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, JoinModel(ra, rb, jkInner, [](const TJoinEnv::TRow& x, const TJoinEnv::TRow& y) {
                      return Same(x.first, y.first);
                  }));
        // No filter was needed, so the rows came from key ranges in the index for every order of
        // the outer keys.
        EXPECT_EQ(b.Cursor->FilterCount(), 0);
    }
}

TEST(JoinFilter, MemoValuesAreReadInRowConditions)
{
    TSqlEnv env;
    CreateTable(env, "a", {{1, 1}}, false);
    // Row 2 gets no memo and is the one that IS NULL has to find.
    CreateTable(env, "b", {{1, 10}, {2, 20}, {3, 30}, {4, 40}}, false, {"red", "", "green and red", "blue"});
    TQueryStatement statement(env.Directory);
    TDataQuery& query = OpenQuery(statement, "SELECT * FROM a, b");
    TSourceTable& a = *query.SourceTables[0];
    TSourceTable& b = *query.SourceTables[1];
    struct TCase {
        const char* Condition;
        std::vector<std::string> Rows;
    };
    const std::vector<TCase> cases = {
        {"b.M = 'red'", {"1,1 1,10"}},
        {"b.M LIKE '%red'", {"1,1 1,10", "1,1 3,30"}},
        {"b.M IS NULL", {"1,1 2,20"}},
        {"UPPER(b.M) = 'BLUE'", {"1,1 4,40"}},
    };
    // One step without a condition serves all cases; what changes is b's row condition.
    a.AddJoinStep(jkInner, nullptr, &b);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Condition);
        // The tree of the case before is freed and the pointer cleared, so that each condition is
        // tried alone and the freed tree is not reached again.
        FreeExpTokenTree(b.RowCondition);
        b.RowCondition = nullptr;
        b.AddRowCondition(Condition(query, c.Condition));
        EXPECT_EQ(Walk(query), c.Rows);
        // Every memo read was closed again.
        EXPECT_EQ(b.Cursor->GetOpenBlobCount(), 0u);
    }
}

}  // namespace
}  // namespace sqltest

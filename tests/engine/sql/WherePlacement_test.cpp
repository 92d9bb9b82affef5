// The WHERE clause spread over the source tables: which conditions become filters and which
// per-row conditions, the join regressions against a nested-loop model, and rows that never
// depend on indexes, the join order or the result being live.

#include <map>
#include <string>
#include <vector>

#include "tests/engine/sql/SelectTestSupport.h"

namespace sqltest {
namespace {

// Active filters of each source table and the WHERE residual after the two passes.
std::string Placement(TDataQuery& q)
{
    q.RunPrelude();
    q.ApplyWhere(1);
    q.ApplyWhere(2);
    std::string out;
    for (const auto& table : q.SourceTables) {
        int filters = 0;
        for (int i = 0; i < table->Cursor->FilterCount(); ++i)
            if (table->Cursor->FilterAt(i)->Active) ++filters;
        out += table->CorrelationName.Str() + ":" + std::to_string(filters) + " ";
    }
    return out + "residual=" + Tree(q.WhereResidual);
}

struct TPlacementEnv : TSelectEnv {
    TPlacementEnv()
    {
        // a.x is indexed, a.y is not; b.y is indexed.
        Table("a", {"x:i", "y:i"}, {{"1", "1"}, {"2", "2"}, {"3", "1"}, {"4", "2"}, {"5", "3"}}, {{1}});
        Table("b", {"y:i", "z:i"}, {{"1", "10"}, {"2", "20"}, {"9", "90"}}, {{1}});
    }
};

TEST(WherePlacement, FiltersResidualsAndErrors)
{
    struct TCase {
        const char* Text;
        const char* Placement;
    };
    const TCase cases[] = {
        // One table: index-served conditions filter, the rest are tested per row.
        {"SELECT * FROM a WHERE x = 2", "a:1 residual=nil"},
        {"SELECT * FROM a WHERE y = 2", "a:0 residual=(= a.y 2)"},
        {"SELECT * FROM a WHERE x = 2 AND y = 2", "a:1 residual=nil"},
        // A condition without columns goes to the first table.
        {"SELECT * FROM a WHERE 1 = 1", "a:0 residual=(= 1 1)"},
        {"SELECT * FROM a JOIN b ON a.y = b.y WHERE 1 = 2", "a:1 b:0 residual=nil"},
        {"SELECT * FROM a WHERE TRUE", "a:0 residual=TRUE"},
        // With joins every table's own condition filters its cursor.
        {"SELECT * FROM a JOIN b ON a.y = b.y WHERE a.y = 2 AND b.z = 20", "a:1 b:1 residual=nil"},
        // Below a LEFT step the conditions hold per row, after the join.
        {"SELECT * FROM a LEFT JOIN b ON a.y = b.y WHERE b.z = 20", "a:0 b:0 residual=(= b.z 20)"},
        {"SELECT * FROM a LEFT JOIN b ON a.y = b.y WHERE b.y IS NULL", "a:0 b:0 residual=(= b.y NULL)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TPlacementEnv env;
        TQueryStatement statement(env.Directory);
        statement.Prepare(c.Text);
        std::string placement = Placement(*statement.MasterQuery);
        // Residual texts name their columns by qualifier only when written so.
        EXPECT_EQ(placement, c.Placement);
    }
}

TEST(WherePlacement, UndefinedCorrelationNameAndFilterErrors)
{
    TPlacementEnv env;
    TQueryStatement statement(env.Directory);
    statement.Prepare("SELECT * FROM a WHERE a.x = 1");
    TDataQuery& q = *statement.MasterQuery;
    q.RunPrelude();
    // A condition that names another table than the FROM list's.
    q.WhereExpression->Left->Qualifier = "zz";
    try {
        q.ApplyWhere(2);
        FAIL() << "no error";
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(e.ErrorCode, VELLUM_SQLPARSE);
        EXPECT_EQ(e.ErrorContext[CtxText].Str(),
                  "Table correlation name 'zz' referenced in WHERE clause is not defined in the FROM clause");
    }
}

TEST(WherePlacement, BareBooleanConstantsRestrictTheRows)
{
    TPlacementEnv env;
    const std::pair<const char*, std::size_t> cases[] = {
        {"SELECT x FROM a WHERE FALSE", 0},
        {"SELECT x FROM a WHERE TRUE", 5},
        {"SELECT x FROM a WHERE NOT TRUE", 0},
        {"SELECT x FROM a WHERE x = 1 OR TRUE", 5},
        {"SELECT x FROM a WHERE x = 1 AND FALSE", 0},
        {"SELECT a.x FROM a JOIN b ON a.y = b.y WHERE FALSE", 0},
        {"SELECT a.x FROM a JOIN b ON a.y = b.y WHERE TRUE", 4},
    };
    for (const auto& [text, count] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(env.Run(text).size(), count);
        EXPECT_EQ(env.Run(text, true).size(), count);
    }
}

// A parameter compared with an indexed column is answered by the index on every execution,
// each with its own values: the source cursor holds the filter and no row is tested per row.
TEST(WherePlacement, ParametersAreServedByTheIndexOnEveryExecution)
{
    struct TCase {
        const char* Text;
        std::vector<std::vector<int>> Values;  // one list of parameter values per execution
        std::vector<std::vector<std::string>> Rows;
    };
    const TCase cases[] = {
        {"SELECT y FROM a WHERE x = ?", {{2}, {5}, {9}}, {{"2"}, {"3"}, {}}},
        {"SELECT y FROM a WHERE x BETWEEN ? AND ?", {{1, 2}, {4, 5}}, {{"1", "2"}, {"2", "3"}}},
        {"SELECT y FROM a WHERE x IN (?, ?)", {{1, 3}, {4, 9}}, {{"1", "1"}, {"2"}}},
        {"SELECT y FROM a WHERE x = ? AND y = ?", {{3, 1}, {3, 2}}, {{"1"}, {}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TPlacementEnv env;
        TQueryStatement statement(env.Directory);
        statement.Prepare(c.Text);
        for (std::size_t run = 0; run < c.Values.size(); ++run) {
            SCOPED_TRACE(run);
            const std::vector<int>& values = c.Values[run];
            std::vector<TFieldDescriptor> d;
            std::vector<std::uint8_t> record(values.size() * 5, 0);
            for (std::size_t i = 0; i < values.size(); ++i) {
                d.push_back(testsupport::MakeField(static_cast<std::uint16_t>(i + 1), "p", fldInteger));
                d.back().Offset = static_cast<std::uint16_t>(i * 5);
                record[i * 5] = 1;
                PutI32(record.data() + i * 5 + 1, values[i]);
            }
            TDataCursor* result = nullptr;
            statement.Execute(result, static_cast<int>(values.size()), false, record.data(), d.data());
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(Sorted(CursorRows(*result)), c.Rows[run]);
            TDataQuery& q = *statement.MasterQuery;
            TFilter* filter = q.SourceTables.front()->Cursor->FilterCount() > 0
                                  ? q.SourceTables.front()->Cursor->FilterAt(0)
                                  : nullptr;
            ASSERT_NE(filter, nullptr);
            EXPECT_TRUE(filter->Active);
            EXPECT_GT(filter->OptimizeLevel, 0);
            if (std::string(c.Text).find(" AND y") == std::string::npos) {
                EXPECT_EQ(Tree(q.WhereResidual), "nil");
            }
        }
    }
    // DELETE finds its rows the same way.
    TPlacementEnv env;
    TQueryStatement statement(env.Directory);
    statement.Prepare("DELETE FROM a WHERE x = ?");
    TFieldDescriptor d = testsupport::MakeField(1, "p", fldInteger);
    d.Offset = 0;
    for (const auto& [value, affected] : std::vector<std::pair<int, int>>{{2, 1}, {4, 1}, {2, 0}}) {
        SCOPED_TRACE(value);
        std::uint8_t record[5] = {1};
        PutI32(record + 1, value);
        TDataCursor* result = nullptr;
        statement.Execute(result, 1, false, record, &d);
        EXPECT_EQ(statement.RowsAffected, affected);
        TDataQuery& q = *statement.MasterQuery;
        ASSERT_GT(q.SourceTables.front()->Cursor->FilterCount(), 0);
        EXPECT_GT(q.SourceTables.front()->Cursor->FilterAt(0)->OptimizeLevel, 0);
        EXPECT_EQ(Tree(q.WhereResidual), "nil");
    }
    EXPECT_EQ(Sorted(env.Run("SELECT x FROM a")), (std::vector<std::string>{"1", "3", "5"}));
}

// AND-ed comparisons on the first field of the index the ORDER BY walks become the source
// cursor's range: the rows equal those of the same table without indexes (sorted there), in
// the order of the ORDER BY, and no filter bitmap is built for them.
TEST(WherePlacement, AndedComparisonsOnTheOrderIndexBecomeItsRange)
{
    const TTextRows rows = {{"3", "1", "cc", "1.5"},  {"1", "2", "aa", "0.25"},    {"NULL", "3", "NULL", "2"},
                            {"4", "1", "dd", "NULL"}, {"2", "2", "bb", "4.5"},     {"3", "3", "cc", "3"},
                            {"5", "1", "ee", "2.5"},  {"NULL", "2", "bb", "-1"},   {"2", "1", "b", "4.75"},
                            {"6", "2", "NULL", "2"},  {"4", "3", "d", "1.5"}};
    struct TCase {
        const char* Text;
        int Filters;        // active filters of the source cursor afterwards
        bool Residual;      // a condition left to test per row
    };
    const TCase cases[] = {
        {"SELECT k, v FROM r WHERE k >= 2 AND k < 5 ORDER BY k", 0, false},
        {"SELECT k, v FROM r WHERE 2 <= k AND 5 > k ORDER BY k", 0, false},
        {"SELECT k, v FROM r WHERE k > 2 AND k <= 4 AND v = 1 ORDER BY k", 0, true},
        {"SELECT k, v FROM r WHERE k BETWEEN 2 AND 4 AND k < 4 ORDER BY k", 0, false},
        {"SELECT k, v FROM r WHERE k = 3 ORDER BY k", 0, false},
        {"SELECT k, v FROM r WHERE k >= 5 AND k < 2 ORDER BY k", 0, false},
        {"SELECT k, v FROM r WHERE k < 3 ORDER BY k", 0, false},
        {"SELECT k, v FROM r WHERE k >= 2 AND k < 5 AND k <> 3 ORDER BY k", 1, false},
        {"SELECT k, v FROM r WHERE k >= 2 ORDER BY k TOP 3", 0, false},
        {"SELECT k, v FROM r WHERE k >= 2 AND k < 5 ORDER BY k DESC", -1, false},
        {"SELECT s, v FROM r WHERE s >= 'b' AND s < 'd' ORDER BY s", 0, false},
        {"SELECT s, v FROM r WHERE s < 'c' ORDER BY s", -1, false},
        {"SELECT s, v FROM r WHERE s > 'b' ORDER BY s, v", 0, false},
        {"SELECT a, k FROM r WHERE a >= 1.5 AND a < 4.5 ORDER BY a", 0, false},
        {"SELECT a, k FROM r WHERE a > 1 AND a <= 3 ORDER BY a", 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TSelectEnv plain;
        plain.Table("r", {"k:i", "v:i", "s:c8", "a:f"}, rows);
        const std::vector<std::string> expected = plain.Run(c.Text);
        TSelectEnv indexed;
        indexed.Table("r", {"k:i", "v:i", "s:c8", "a:f"}, rows, {{1}, {3, 2}, {4}});
        TQueryStatement statement(indexed.Directory);
        statement.Prepare(c.Text);
        for (int run = 0; run < 2; ++run) {
            TDataCursor* result = nullptr;
            statement.Execute(result, 0, false, nullptr, nullptr);
            ASSERT_NE(result, nullptr);
            // The same rows; rows of equal ORDER BY keys (the first column) may come in
            // another order.
            const std::vector<std::string> got = CursorRows(*result);
            EXPECT_EQ(Sorted(got), Sorted(expected));
            auto firstColumn = [](const std::vector<std::string>& list) {
                std::vector<std::string> keys;
                for (const std::string& row : list) keys.push_back(row.substr(0, row.find('|')));
                return keys;
            };
            EXPECT_EQ(firstColumn(got), firstColumn(expected));
        }
        TDataCursor& source = *statement.MasterQuery->SourceTables.front()->Cursor;
        if (c.Filters < 0) continue;  // not one key range: placed as before
        EXPECT_TRUE(source.RangeActive());
        int filters = 0;
        for (int i = 0; i < source.FilterCount(); ++i)
            if (source.FilterAt(i)->Active) ++filters;
        EXPECT_EQ(filters, c.Filters);
        EXPECT_EQ(statement.MasterQuery->WhereResidual != nullptr, c.Residual);
    }
}

// A prepared range whose next values are not one interval of keys (a NULL string passes as
// the empty one, beside the keys above it): the range of the execution before goes, and the
// rows below it are found.
TEST(WherePlacement, ARangeTheNextExecutionCannotTakeGoes)
{
    const TTextRows rows = {{"1", "cc"}, {"2", "aa"}, {"3", "NULL"}, {"4", "dd"}, {"5", "bb"}};
    TSelectEnv env;
    env.Table("r", {"k:i", "s:c8"}, rows, {{2}});
    TQueryStatement statement(env.Directory);
    statement.Prepare("SELECT k, s FROM r WHERE s >= ? ORDER BY s");
    TFieldDescriptor d = testsupport::MakeField(1, "p", fldString, 8);
    d.Offset = 0;
    const std::vector<std::pair<std::string, bool>> values = {{"c", true}, {"", false}, {"b", true}};
    for (const auto& [value, ranged] : values) {
        SCOPED_TRACE(value);
        std::vector<std::uint8_t> record(d.PhysicalSize + 1u, 0);
        record[0] = 1;
        std::copy(value.begin(), value.end(), record.begin() + 1);
        TDataCursor* result = nullptr;
        statement.Execute(result, 1, false, record.data(), &d);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(Sorted(CursorRows(*result)),
                  Sorted(env.Run("SELECT k, s FROM r WHERE s >= '" + value + "' ORDER BY s")));
        EXPECT_EQ(statement.MasterQuery->SourceTables.front()->Cursor->RangeActive(), ranged);
    }
}

// Without an ORDER BY, an equality on the field of a unique one-field index becomes that
// index's range (at most one row); other conditions stay filters or per-row tests, and an
// execution that cannot take the range walks the table in record-number order again.
TEST(WherePlacement, EqualityOnAUniqueKeyBecomesItsRange)
{
    const TTextRows rows = {{"3", "1", "cc"}, {"1", "2", "aa"}, {"4", "1", "dd"}, {"2", "2", "bb"}, {"5", "1", "ee"}};
    struct TCase {
        const char* Text;
        bool Range;     // the source cursor holds a key range afterwards
        bool Residual;  // a condition left to test per row
    };
    const TCase cases[] = {
        {"SELECT k, v FROM u WHERE k = 3", true, false},
        {"SELECT k, v FROM u WHERE 4 = k", true, false},
        {"SELECT k, v FROM u WHERE k = 3 AND v = 2", true, true},
        {"SELECT k, v FROM u WHERE k = 3 AND k > 1", true, false},
        {"SELECT k, v FROM u WHERE k = 9", true, false},
        {"SELECT k, s FROM u WHERE s = 'dd'", true, false},
        {"SELECT k, v FROM u WHERE v = 1", false, true},
        {"SELECT k, v FROM u WHERE k > 2", false, false},
        {"SELECT k, v FROM u WHERE k = 3 OR k = 4", false, false},
    };
    const char* create = "CREATE TABLE u (k INTEGER, v INTEGER, s CHAR(8), PRIMARY KEY (k))";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TSelectEnv plain;
        plain.Table("u", {"k:i", "v:i", "s:c8"}, rows);
        TSelectEnv indexed;
        indexed.Run(create);
        indexed.Run("CREATE UNIQUE INDEX us ON u (s)");
        indexed.Append("u", rows);
        TQueryStatement statement(indexed.Directory);
        statement.Prepare(c.Text);
        for (int run = 0; run < 2; ++run) {
            TDataCursor* result = nullptr;
            statement.Execute(result, 0, false, nullptr, nullptr);
            ASSERT_NE(result, nullptr);
            // Record order, as the filters give it.
            EXPECT_EQ(CursorRows(*result), plain.Run(c.Text));
        }
        TDataCursor& source = *statement.MasterQuery->SourceTables.front()->Cursor;
        EXPECT_EQ(source.RangeActive(), c.Range);
        if (!c.Range) {
            EXPECT_EQ(source.GetCurrentIndex(), RecordNumberOrder);
        }
        EXPECT_EQ(statement.MasterQuery->WhereResidual != nullptr, c.Residual);
    }
    // A parameter: each execution its own row; a NULL takes no range and walks in record order.
    TSelectEnv env;
    env.Run(create);
    env.Append("u", rows);
    TQueryStatement point(env.Directory);
    point.Prepare("SELECT k, v FROM u WHERE k = ?");
    TFieldDescriptor d = testsupport::MakeField(1, "p", fldInteger);
    d.Offset = 0;
    const std::vector<std::pair<int, std::vector<std::string>>> runs = {
        {4, {"4|1"}}, {1, {"1|2"}}, {-1, {}}, {2, {"2|2"}}, {7, {}}};
    for (const auto& [value, expected] : runs) {
        SCOPED_TRACE(value);
        std::uint8_t record[5] = {static_cast<std::uint8_t>(value < 0 ? 0 : 1)};
        PutI32(record + 1, value);
        TDataCursor* result = nullptr;
        point.Execute(result, 1, false, record, &d);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(CursorRows(*result), expected);
        TDataCursor& source = *point.MasterQuery->SourceTables.front()->Cursor;
        EXPECT_EQ(source.RangeActive(), value >= 0);
        if (value < 0) {
            EXPECT_EQ(source.GetCurrentIndex(), RecordNumberOrder);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Join regressions against a model

struct TJoinEnv : TSelectEnv {
    TJoinEnv()
    {
        Table("h", {"k:i", "x:i"}, {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"NULL", "4"}, {"5", "5"}});
        Table("g", {"k:i", "m:i"}, {{"1", "10"}, {"2", "20"}, {"2", "21"}, {"NULL", "30"}, {"5", "NULL"}});
        Table("p", {"m:i", "x:i"}, {{"10", "5"}, {"20", "5"}, {"21", "6"}, {"30", "5"}, {"NULL", "7"}});
    }
};

TEST(JoinRegressions, RowsOfTheModel)
{
    struct TCase {
        const char* Text;
        std::vector<std::string> Rows;
    };
    const TCase cases[] = {
        // No row with an empty p survives a WHERE on p (NULL keys are equal in this dialect).
        {"SELECT h.k, g.m, p.x FROM h LEFT JOIN g ON h.k = g.k JOIN p ON g.m = p.m WHERE p.x = 5",
         {"1|10|5", "2|20|5", "NULL|30|5"}},
        {"SELECT h.k, g.m, p.x FROM h LEFT JOIN g ON h.k = g.k JOIN p ON g.m = p.m WHERE p.x = 7", {"5|NULL|7"}},
        // The subtree below an unmatched LEFT step shows no row: its NULL keys meet nothing.
        {"SELECT h.x, g.m, p.x FROM h LEFT JOIN g ON h.k = g.k LEFT JOIN p ON g.m = p.m",
         {"1|10|5", "2|20|5", "2|21|6", "3|NULL|NULL", "4|30|5", "5|NULL|7"}},
        // The anti-join.
        {"SELECT h.x FROM h LEFT JOIN g ON h.k = g.k WHERE g.k IS NULL", {"3", "4"}},
        // NOT over a join comparison is tested per row whole.
        {"SELECT h.x, g.m FROM h, g WHERE NOT (h.k = g.k) AND h.x = 1 AND g.m <= 20", {"1|20"}},
        // OR over two tables in WHERE and in an ON condition.
        {"SELECT h.x, g.m FROM h, g WHERE (h.k = g.k OR g.m = 30) AND h.x <= 2",
         {"1|10", "1|30", "2|20", "2|21", "2|30"}},
        {"SELECT h.x, g.m FROM h LEFT JOIN g ON h.k = g.k AND (g.m = 20 OR h.x = 1) WHERE h.x <= 3",
         {"1|10", "2|20", "3|NULL"}},
        {"SELECT h.x, g.m FROM h LEFT JOIN g ON h.k = g.k AND NOT (g.m = 20) WHERE h.x <= 3",
         {"1|10", "2|21", "3|NULL"}},
        {"SELECT h.x, g.m FROM h JOIN g ON h.k = g.k AND NOT (g.m = 20 OR h.x = 1)", {"2|21", "4|30", "5|NULL"}},
        // A one-table part of an inner step's ON below a LEFT step stays in that step: where it
        // fails the LEFT step shows no row, the outer row stays.
        {"SELECT h.x, g.m, p.x FROM h LEFT JOIN g ON h.k = g.k JOIN p ON g.m = p.m AND p.x = 6",
         {"1|NULL|NULL", "2|21|6", "3|NULL|NULL", "4|NULL|NULL", "5|NULL|NULL"}},
        {"SELECT h.x, g.m, p.x FROM h LEFT JOIN g ON h.k = g.k JOIN p ON g.m = p.m AND g.m = 21",
         {"1|NULL|NULL", "2|21|6", "3|NULL|NULL", "4|NULL|NULL", "5|NULL|NULL"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TJoinEnv env;
        EXPECT_EQ(Sorted(env.Run(c.Text)), Sorted(c.Rows));
        // The join order chosen or not, the rows stay.
        EXPECT_EQ(Sorted(env.Run(std::string(c.Text) + " NOJOINOPTIMIZE")), Sorted(c.Rows));
    }
}

// The same statements with and without indexes, live and canned, give the same rows;
// parameters of a later execution give that execution's rows.
TEST(JoinRegressions, RowsDoNotDependOnIndexesOrLiveResults)
{
    const char* const texts[] = {
        "SELECT k, x FROM h WHERE k >= 2 AND x <> 3",
        "SELECT k, x FROM h WHERE k = 2 OR x = 4",
        "SELECT k, x FROM h WHERE NOT (k = 2) AND x > 1",
        "SELECT k, x FROM h WHERE k IN (1, 5) OR k IS NULL",
        "SELECT k, x FROM h WHERE x BETWEEN 2 AND 4",
        "SELECT h.k, g.m FROM h JOIN g ON h.k = g.k WHERE g.m > 10",
        "SELECT h.k, g.m FROM h LEFT JOIN g ON h.k = g.k WHERE h.x < 5",
        "SELECT h.k, g.m, p.x FROM h JOIN g ON h.k = g.k JOIN p ON g.m = p.m WHERE p.x = 5 AND h.x > 1",
        "SELECT h.k FROM h WHERE h.k IN (SELECT k FROM g WHERE m >= 20)",
        "SELECT h.k FROM h WHERE h.k NOT IN (SELECT k FROM g)",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TJoinEnv plain;
        const std::vector<std::string> expected = Sorted(plain.Run(text));
        EXPECT_EQ(Sorted(plain.Run(text, true)), expected);
        EXPECT_EQ(Sorted(plain.Run(std::string(text) + " NOJOINOPTIMIZE")), expected);
        TSelectEnv indexed;
        indexed.Table("h", {"k:i", "x:i"}, {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"NULL", "4"}, {"5", "5"}}, {{1}, {2}});
        indexed.Table("g", {"k:i", "m:i"}, {{"1", "10"}, {"2", "20"}, {"2", "21"}, {"NULL", "30"}, {"5", "NULL"}},
                      {{1}, {2}});
        indexed.Table("p", {"m:i", "x:i"}, {{"10", "5"}, {"20", "5"}, {"21", "6"}, {"30", "5"}, {"NULL", "7"}}, {{1}});
        EXPECT_EQ(Sorted(indexed.Run(text)), expected);
        EXPECT_EQ(Sorted(indexed.Run(text, true)), expected);
    }
}

}  // namespace
}  // namespace sqltest

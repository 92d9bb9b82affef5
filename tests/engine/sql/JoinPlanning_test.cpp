// Join planning over real tables: the plan (owner, inner, kind, condition) built for FROM
// lists, JOIN clauses and WHERE comparisons, RIGHT joins turned round, the choice of the
// driving table, the errors of plans that cannot be built, and rows that never depend on the
// plan (against a brute-force model).

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TokenHolder.h"
#include "engine/storage/base/LittleEndian.h"
#include "tests/engine/sql/SqlTestSupport.h"

namespace sqltest {
namespace {

using TRows = std::vector<std::vector<std::int32_t>>;

// Test environment that can fill tables with integer rows through the storage cursor, so that a
// test controls both the values and the record counts the planner sees.
struct TPlanEnv : TSqlEnv {
    // A table of integer columns with its rows.
    void Table(const std::string& name, const std::vector<std::string>& columns, const TRows& rows)
    {
        CreateIntegerTable(Directory, name, columns);
        TDataCursor cursor(Directory);
        cursor.SetTableName(name);
        cursor.Open();
        for (const auto& row : rows) {
            // A fresh zeroed buffer for each row means a column the row leaves out keeps a flag
            // byte of 0, and nothing carries over from the row before.
            std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize(), 0);
            for (std::size_t i = 0; i < row.size(); ++i) {
                // CursorField counts fields from 1 while the row vector counts from 0, hence the i
                // + 1. A row must not have more values than the table has columns.
                const TFieldDescriptor& d = *cursor.CursorField(static_cast<int>(i + 1));
                // A field takes five bytes in the record: a flag at Offset that marks it as
                // filled, then the 32-bit value from Offset + 1. Without the flag the value
                // written next would read back as blank.
                buffer[d.Offset] = 1;
                PutI32(&buffer[d.Offset + 1u], row[i]);
            }
            cursor.AppendRecord(buffer.data(), false);
        }
        cursor.Close(false);
        Data[name] = rows;
    }
    std::map<std::string, TRows> Data;
};

// Builds n rows whose columns all hold i % 4, so values repeat from the fifth row on: Count(6, 2)
// gives {0,0} {1,1} {2,2} {3,3} {0,0} {1,1}. The tests that use it care about the record count and
// the number of records a filter keeps.
TRows Count(int n, int columns)
{
    TRows rows;
    for (int i = 0; i < n; ++i) rows.push_back(std::vector<std::int32_t>(static_cast<std::size_t>(columns), i % 4));
    return rows;
}

// "owner>inner kind condition" of every step in source order.
std::string Plan(const TDataQuery& q)
{
    // The number after the names is the join kind: 0 for a step without a condition, 1 for an
    // inner join, 2 for a left outer join. Steps hang on their outer table, so the text follows
    // SourceTables first and each table's Joins second; "nil" stands for a step with no condition.
    std::string out;
    for (const auto& table : q.SourceTables)
        for (const auto& join : table->Joins)
            out += (out.empty() ? "" : "; ") + join->Outer->CorrelationName.Str() + ">" +
                   join->Inner->CorrelationName.Str() + " " + std::to_string(join->JoinKind) + " " +
                   Tree(join->Condition);
    return out;
}

// The correlation names run together with no separator, which stays readable because the planning
// tests use one-letter names. The first letter is the table that drives the nested loops.
std::string Order(const TDataQuery& q)
{
    std::string out;
    for (const auto& table : q.SourceTables) out += table->CorrelationName.Str();
    return out;
}

// Every joined row the nested loops give, each table's values under its name, sorted.
std::vector<std::string> Rows(TDataQuery& q)
{
    // The join conditions are checked and split before the first record is fetched, and after any
    // reordering, since both calls work on the plan as it stands then.
    q.CheckJoinConditions();
    q.SplitJoinConditions();
    std::vector<std::string> rows;
    // The front table is the root of the plan. ReorderJoins can put another table there, so it is
    // looked up here and not assumed to be the first one written in FROM.
    TSourceTable& root = *q.SourceTables.front();
    for (bool more = root.FirstJoined(jkNone); more; more = root.AdvanceJoined()) {
        // What the plan could not attach to a step is tested once per joined row. A null result
        // drops the row just as false does, as SQL asks of a WHERE condition.
        if (q.JoinResidual != nullptr) {
            TokenHolder value(EvaluateExpression(q.JoinResidual, nullptr, &q, 0, 0, &SourceColumnValue));
            if (value->IsNull != 0 || BooleanValue(value.get()) == 0) continue;
        }
        // Keying by correlation name puts the tables in alphabetical order, so a joined row reads
        // the same whether a or b drove the loops.
        std::map<std::string, std::string> byName;
        for (const auto& table : q.SourceTables) {
            std::string values;
            for (int n = 1; n <= table->Cursor->GetCursorFieldCount(); ++n) {
                // The field starts out blank, and a table at its end is not read at all. An inner
                // table without a match under a LEFT step therefore prints "-" for each column
                // instead of stale record values.
                bool blank = true;
                std::uint8_t value[8] = {};
                if (!table->EndOfTable) table->Cursor->GetFieldValue(n, table->RecordBuffer(), blank, value);
                values += (blank ? std::string("-") : std::to_string(GetI32(value))) + ",";
            }
            byName[table->CorrelationName.Str()] = values;
        }
        std::string row;
        for (const auto& [name, values] : byName) row += name + ":" + values + " ";
        rows.push_back(row);
        // Stops a walk that does not end. The largest product the tests build here is 5 * 4 * 3 =
        // 60 rows, so a list this long cannot equal the expected one and the comparison reports
        // it.
        if (rows.size() > 5000) break;
    }
    // Different plans deliver the same rows in different orders. Sorting removes the order but
    // keeps duplicates, so a row given twice instead of once still shows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Spells a model row exactly as Rows spells a table's part of a joined row: Text("a", {1, 1})
// gives "a:1,1, " with the trailing space. Callers must join the parts in alphabetical order of
// the names to match.
std::string Text(const std::string& name, const std::vector<std::int32_t>& row)
{
    std::string values;
    for (std::int32_t v : row) values += std::to_string(v) + ",";
    return name + ":" + values + " ";
}

// Checks the plan as Prepare leaves it. The record counts fall from a to c (4, 3, 2), yet the
// order stays as written, so Prepare alone does not choose a driver by size; only the RIGHT join
// changes the order.
TEST(JoinPlan, PlansOfTwoAndThreeTables)
{
    struct TCase {
        const char* Text;
        const char* Plan;
        const char* Order;
        // The part of the WHERE that no step took over, "nil" when the steps cover all of it.
        const char* Residual;
    };
    // A comparison is turned so that the outer table stands on the left: b.y = a.x becomes (= a.x
    // b.y). In the three-table ring, c.z = a.x finds a and b already placed when c is reached, so
    // it is added with AND to the step b>c. Comparisons under NOT or OR, or with both tables in
    // one operand against a constant, make no step and stay in the residual.
    const TCase cases[] = {
        {"SELECT * FROM a, b WHERE a.x = b.y", "a>b 1 (= a.x b.y)", "ab", "nil"},
        {"SELECT * FROM a, b WHERE b.y = a.x", "a>b 1 (= a.x b.y)", "ab", "nil"},
        {"SELECT * FROM a, b WHERE a.x = b.y NOJOINOPTIMIZE", "a>b 1 (= a.x b.y)", "ab", "nil"},
        {"SELECT * FROM a RIGHT JOIN b ON a.x = b.y", "b>a 2 (= b.y a.x)", "ba", "nil"},
        {"SELECT * FROM a, b, c WHERE a.x = b.y AND b.y = c.z AND c.z = a.x",
         "a>b 1 (= a.x b.y); b>c 1 (AND (= b.y c.z) (= a.x c.z))", "abc", "nil"},
        {"SELECT * FROM a, b WHERE NOT (a.x = b.y)", "a>b 0 nil", "ab", "(NOT (= a.x b.y))"},
        {"SELECT * FROM a, b WHERE a.x + b.y = 3", "a>b 0 nil", "ab", "(= (+ a.x b.y) 3)"},
        {"SELECT * FROM a LEFT JOIN b ON a.x = b.y WHERE a.k = b.y", "a>b 2 (= a.x b.y)", "ab", "(= a.k b.y)"},
        {"SELECT * FROM a, b WHERE a.x = b.y OR a.k = 1", "a>b 0 nil", "ab", "(OR (= a.x b.y) (= a.k 1))"},
        {"SELECT * FROM a JOIN b ON a.x = b.y JOIN c ON b.y = c.z", "a>b 1 (= a.x b.y); b>c 1 (= b.y c.z)", "abc",
         "nil"},
        {"SELECT * FROM a JOIN b ON a.x = b.y JOIN c ON a.k = c.z", "a>b 1 (= a.x b.y); a>c 1 (= a.k c.z)", "abc",
         "nil"},
        {"SELECT * FROM a, c, b WHERE a.x = b.y", "a>c 0 nil; a>b 1 (= a.x b.y)", "acb", "nil"},
        // A WHERE comparison naming a table below a LEFT step is tested per row, never a step.
        {"SELECT * FROM a LEFT JOIN b ON a.x = b.y JOIN c ON b.y = c.z WHERE b.y = c.z",
         "a>b 2 (= a.x b.y); b>c 1 (= b.y c.z)", "abc", "(= b.y c.z)"},
        {"SELECT * FROM a LEFT JOIN b ON a.x = b.y, c WHERE a.k = c.z AND c.z < b.y",
         "a>b 2 (= a.x b.y); a>c 1 (= a.k c.z)", "abc", "(< c.z b.y)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TPlanEnv env;
        env.Table("a", {"x", "k"}, Count(4, 2));
        env.Table("b", {"y"}, Count(3, 1));
        env.Table("c", {"z"}, Count(2, 1));
        TQueryStatement statement(env.Directory);
        statement.Prepare(c.Text);
        const TDataQuery& q = *statement.MasterQuery;
        EXPECT_EQ(Plan(q), c.Plan);
        EXPECT_EQ(Order(q), c.Order);
        EXPECT_EQ(Tree(q.JoinResidual), c.Residual);
    }
}

// The choice of driver follows the records left after filtering, not the size of the table, and
// NOJOINOPTIMIZE switches the choice off.
TEST(JoinPlan, SmallerTableDrivesUnlessJoinOptimizationIsOff)
{
    TPlanEnv env;
    env.Table("a", {"x", "k"}, Count(6, 2));
    env.Table("b", {"y"}, Count(9, 1));
    {
        TQueryStatement statement(env.Directory);
        statement.Prepare("SELECT * FROM a, b WHERE a.x = b.y");
        TDataQuery& q = *statement.MasterQuery;
        // Unfiltered, a has 6 records and b has 9, so a already is the smaller table and keeps
        // driving.
        EXPECT_FALSE(q.ShouldReorderJoins());
        // Filters of the WHERE leave b with fewer records than a: b drives.
        TSourceTable& b = *q.SourceTables[1];
        // Of the values 0 1 2 3 0 1 2 3 0 in b, y = 1 keeps two, fewer than the 6 records of a.
        // The filter counts only once it is activated.
        TFilter* filter = b.Cursor->AddFilter(nullptr, "y = 1", false, false, true, false, false, nullptr, true, nullptr);
        b.Cursor->ActivateFilter(filter);
        EXPECT_TRUE(q.ShouldReorderJoins());
        q.ReorderJoins();
        EXPECT_EQ(Plan(q), "b>a 1 (= b.y a.x)");
        EXPECT_EQ(Order(q), "ba");
    }
    // The same filter leaves b with 2 records against 6 again, so the keyword is the one thing
    // that can make the answer differ from the first statement.
    TQueryStatement off(env.Directory);
    off.Prepare("SELECT * FROM a, b WHERE a.x = b.y NOJOINOPTIMIZE");
    TDataQuery& q = *off.MasterQuery;
    TSourceTable& b = *q.SourceTables[1];
    b.Cursor->ActivateFilter(b.Cursor->AddFilter(nullptr, "y = 1", false, false, true, false, false, nullptr, true,
                                                 nullptr));
    EXPECT_FALSE(q.ShouldReorderJoins());
}

// Table t has one record and the others have eight, which makes t the tempting driver. Both plans
// must still stay as they are.
TEST(JoinPlan, NoReorderingThatWouldChangeTheRows)
{
    struct TCase {
        const char* Text;
        const char* Plan;
    };
    // Driving from t in the first plan would turn the LEFT step h>g round, and a left join is not
    // symmetric. In the second, the step p>t also compares h.z, so turned round it would need a
    // row of h before h is reached.
    const TCase cases[] = {
        // t is reached through a step below a LEFT step.
        {"SELECT * FROM h LEFT JOIN g ON h.k = g.k JOIN p ON g.m = p.m JOIN t ON p.n = t.n",
         "h>g 2 (= h.k g.k); g>p 1 (= g.m p.m); p>t 1 (= p.n t.n)"},
        // The WHERE comparison joins its step to a third table.
        {"SELECT * FROM h JOIN p ON h.k = p.k JOIN t ON p.m = t.m WHERE h.z = t.w",
         "h>p 1 (= h.k p.k); p>t 1 (AND (= p.m t.m) (= h.z t.w))"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TPlanEnv env;
        env.Table("h", {"k", "z"}, Count(8, 2));
        env.Table("g", {"k", "m"}, Count(8, 2));
        env.Table("p", {"k", "m", "n"}, Count(8, 3));
        env.Table("t", {"n", "m", "w"}, Count(1, 3));
        TQueryStatement statement(env.Directory);
        statement.Prepare(c.Text);
        TDataQuery& q = *statement.MasterQuery;
        EXPECT_EQ(Plan(q), c.Plan);
        EXPECT_FALSE(q.ShouldReorderJoins());
        // Called although ShouldReorderJoins said no: the refusal has to hold inside ReorderJoins
        // too, not just in the question asked beforehand.
        q.ReorderJoins();
        EXPECT_EQ(Plan(q), c.Plan);
    }
}

// The tables are empty, so each error comes from the shape of the plan and not from any record.
TEST(JoinPlan, PlansThatCannotBeBuiltAreRefused)
{
    TPlanEnv env;
    env.Table("a", {"x", "k"}, {});
    env.Table("b", {"y"}, {});
    env.Table("c", {"z"}, {});
    // In the first text b is already the inner table of a, and the RIGHT join turned round would
    // make it the inner table of c as well. The third has two tables in one operand against a
    // column of another table; against a constant, as in a.x + b.y = 3, the same sum is accepted
    // as a residual. The last condition names no column at all, so it cannot tie b to a.
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT * FROM a JOIN b ON a.x = b.y RIGHT JOIN c ON b.y = c.z",
         "Internal join error - table correlation name \"b\" is target of multiple join conditions in WHERE or JOIN "
         "clause"},
        {"UPDATE a SET x = 1 FROM a RIGHT JOIN b ON a.x = b.y",
         "Internal join error - table correlation name \"b\" cannot be the target of a RIGHT OUTER JOIN"},
        {"SELECT * FROM a, b, c WHERE a.x + b.y = c.z",
         "The join condition cannot contain multiple table correlation names in either the left or right operand in "
         "WHERE or JOIN clause"},
        {"SELECT * FROM a JOIN b ON 1 = 1",
         "Internal join error - JOIN clause expression for table \"b\" is invalid"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        TQueryStatement statement(env.Directory);
        // Stays empty when Prepare does not throw, so a text that is accepted by mistake fails the
        // comparison below.
        std::string got;
        try {
            statement.Prepare(text);
        } catch (const EVellumEngineError& e) {
            got = e.ErrorContext[CtxText].Str();
        }
        EXPECT_EQ(got, message);
    }
}

TEST(JoinPlan, RowsDoNotDependOnThePlan)
{
    // Chosen for duplicates and misses: x = 2 occurs twice in a and twice in b, giving 4 pairs, x
    // = 3 gives one more, and 1, 5 and b's 4 find no partner. So a.x = b.y must return 5 rows.
    const TRows ra = {{1, 1}, {2, 2}, {2, 3}, {3, 1}, {5, 2}};
    const TRows rb = {{2}, {2}, {3}, {4}};
    const TRows rc = {{1}, {3}, {3}};
    struct TCase {
        const char* Text;
        // The condition of the text written again in C++, as the model's judge of one combination.
        // Two-table cases are handed an empty c, so their function must not read c[0].
        bool (*Matches)(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b,
                        const std::vector<std::int32_t>& c);
        bool ThreeTables;
        bool Reroots = true;  // a smaller table can drive this plan
    };
    const TCase cases[] = {
        {"SELECT * FROM a, b WHERE a.x = b.y", [](const auto& a, const auto& b, const auto&) { return a[0] == b[0]; },
         false},
        {"SELECT * FROM a JOIN b ON a.x = b.y", [](const auto& a, const auto& b, const auto&) { return a[0] == b[0]; },
         false},
        {"SELECT * FROM a, b WHERE a.x < b.y", [](const auto& a, const auto& b, const auto&) { return a[0] < b[0]; },
         false},
        {"SELECT * FROM a, b WHERE NOT (a.x = b.y)",
         [](const auto& a, const auto& b, const auto&) { return a[0] != b[0]; }, false, false},
        {"SELECT * FROM a, b, c WHERE a.x = b.y AND a.k = c.z",
         [](const auto& a, const auto& b, const auto& c) { return a[0] == b[0] && a[1] == c[0]; }, true},
        {"SELECT * FROM a JOIN b ON a.x = b.y JOIN c ON b.y = c.z",
         [](const auto& a, const auto& b, const auto& c) { return a[0] == b[0] && b[0] == c[0]; }, true},
        {"SELECT * FROM a, b, c WHERE b.y = c.z AND a.x = b.y AND a.k < c.z",
         [](const auto& a, const auto& b, const auto& c) { return b[0] == c[0] && a[0] == b[0] && a[1] < c[0]; },
         true, false},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> expected;
        // The model tries each combination with no plan at all, which makes its result independent
        // of the code under test. Text parts are joined as a, b, c to match the sorted names in
        // Rows.
        for (const auto& x : ra)
            for (const auto& y : rb) {
                if (!c.ThreeTables) {
                    if (c.Matches(x, y, {})) expected.push_back(Text("a", x) + Text("b", y));
                    continue;
                }
                for (const auto& z : rc)
                    if (c.Matches(x, y, z)) expected.push_back(Text("a", x) + Text("b", y) + Text("c", z));
            }
        std::sort(expected.begin(), expected.end());
        // Each text runs as prepared and again after ReorderJoins, in a fresh environment so the
        // first run leaves no cursor position or plan behind.
        for (const bool reorder : {false, true}) {
            SCOPED_TRACE(std::string(c.Text) + (reorder ? " re-rooted" : " as prepared"));
            TPlanEnv env;
            env.Table("a", {"x", "k"}, ra);
            env.Table("b", {"y"}, rb);
            env.Table("c", {"z"}, rc);
            TQueryStatement statement(env.Directory);
            statement.Prepare(c.Text);
            TDataQuery& q = *statement.MasterQuery;
            if (reorder) {
                // c, then b, has fewer records than a: a re-rooted plan drives from one of them.
                q.ReorderJoins();
                // Also guards the test itself: if a plan meant to be re-rooted kept a in front,
                // the second run would merely repeat the first. A mismatch prints the plan.
                EXPECT_EQ(q.SourceTables.front()->CorrelationName.Str() != "a", c.Reroots) << Plan(q);
            }
            EXPECT_EQ(Rows(q), expected);
        }
    }
}

}  // namespace
}  // namespace sqltest

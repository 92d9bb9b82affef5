// Aggregates and groups over real tables: NULLs, running sums across groups, the whole-table
// group with and without rows, the COUNT(*) fast path, HAVING, the widened sums, BCD values
// rounded to a column's scale by one rule wherever they are stored (averages included), and
// MIN and MAX over strings, booleans and bytes.

#include <string>
#include <vector>

#include "tests/engine/sql/SelectTestSupport.h"

namespace sqltest {
namespace {

struct TGroupEnv : TSelectEnv {
    TGroupEnv()
    {
        Table("t", {"g:i", "v:i", "s:s", "n:n", "c:c20", "b:b"},
              {
                  {"1", "1", "30000", "0.25", "beta", "true"},
                  {"1", "2", "30000", "0.10", "Alpha", "false"},
                  {"2", "3", "NULL", "0.35", "alpha", "NULL"},
                  {"3", "NULL", "1", "NULL", "NULL", "true"},
                  {"3", "-5", "2", "NULL", "gamma", "true"},
                  {"3", "-2", "3", "NULL", "NULL", "NULL"},
                  {"4", "NULL", "NULL", "NULL", "NULL", "NULL"},
              });
        Table("e", {"x:i", "y:i"}, {});
    }
};

TEST(SelectGrouping, AggregatesWithNulls)
{
    struct TCase {
        const char* Text;
        std::vector<std::string> Rows;
    };
    const TCase cases[] = {
        // A running sum goes on across groups.
        {"SELECT g, RUNSUM(v) FROM t WHERE g <= 2 GROUP BY g", {"1|3", "2|6"}},
        {"SELECT g, MAX(v), MIN(v) FROM t WHERE g = 3 GROUP BY g", {"3|-2|-5"}},
        // AVG over only NULLs is 0; COUNT over only NULLs 0.
        {"SELECT g, AVG(v), COUNT(v), SUM(v) FROM t WHERE g = 4 GROUP BY g", {"4|0|0|NULL"}},
        {"SELECT g, AVG(v), COUNT(v), COUNT(*) FROM t GROUP BY g",
         {"1|1.5|2|2", "2|3|1|1", "3|-3.5|2|3", "4|0|0|1"}},
        // A smallint sum goes beyond 32767.
        {"SELECT SUM(s) FROM t", {"60006"}},
        {"SELECT g, SUM(s) FROM t GROUP BY g", {"1|60000", "2|NULL", "3|6", "4|NULL"}},
        // BCD averages rounded half away from zero at the column's scale: 0.175 -> 0.18,
        // 0.225 -> 0.23.
        {"SELECT AVG(n) FROM t WHERE g = 1", {"0.18"}},
        {"SELECT AVG(n) FROM t WHERE g <= 2 AND n > 0.1", {"0.30"}},
        {"SELECT AVG(n) FROM t WHERE n <= 0.35 AND n >= 0.10 AND g <> 1 OR n = 0.10", {"0.23"}},
        // HAVING over selected aggregates.
        {"SELECT g, COUNT(v) FROM t GROUP BY g HAVING COUNT(v) > 1", {"1|2", "3|2"}},
        {"SELECT g, SUM(v) FROM t GROUP BY g HAVING SUM(v) < 0 OR SUM(v) = 3", {"1|3", "2|3", "3|-7"}},
        // A whole-table group over no rows: one row, every column NULL; COUNT(*) alone 0.
        {"SELECT COUNT(x) FROM e", {"NULL"}},
        {"SELECT COUNT(*) FROM e", {"0"}},
        {"SELECT COUNT(*), SUM(x) FROM e", {"NULL|NULL"}},
        {"SELECT AVG(x), MIN(x) FROM e", {"NULL|NULL"}},
        {"SELECT COUNT(*) FROM t WHERE g = 3", {"3"}},
        {"SELECT COUNT(*) FROM t WHERE v IS NULL", {"2"}},
        {"SELECT SUM(v), 2 + 3 FROM t", {"-1|5"}},
        // MIN and MAX over strings (case-sensitive), booleans (false first); NULLs skipped.
        {"SELECT g, MIN(c), MAX(c) FROM t GROUP BY g", {"1|Alpha|beta", "2|alpha|alpha", "3|gamma|gamma", "4|NULL|NULL"}},
        {"SELECT MIN(c), MAX(c), MIN(b), MAX(b) FROM t", {"Alpha|gamma|false|true"}},
        {"SELECT g, MAX(c) FROM t GROUP BY g HAVING MAX(c) > 'alpha'", {"1|beta", "3|gamma"}},
        // Aggregates of expressions.
        {"SELECT g, SUM(v * 2) FROM t WHERE g < 3 GROUP BY g", {"1|6", "2|6"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TGroupEnv env;
        try {
            EXPECT_EQ(env.Run(c.Text), c.Rows);
        } catch (const EVellumEngineError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST(SelectGrouping, BcdValuesTakeTheColumnsScaleByOneRuleWhereverTheyAreStored)
{
    TSelectEnv env;
    env.Run("CREATE TABLE x (k INTEGER, w DECIMAL(10,4), n DECIMAL(10,2))");
    env.Run("INSERT INTO x VALUES (1, 0.125, 0.125)");
    env.Run("INSERT INTO x VALUES (2, -0.125, -0.125)");
    env.Run("INSERT INTO x VALUES (3, 0.135, 0.135)");
    env.Run("INSERT INTO x VALUES (4, 0.1249, 0.1249)");
    const std::vector<std::string> rows{"1|0.1250|0.13", "2|-0.1250|-0.13", "3|0.1350|0.14", "4|0.1249|0.12"};
    EXPECT_EQ(env.Run("SELECT k, w, n FROM x ORDER BY k"), rows);
    // A value of a wider scale stored into the narrower column.
    env.Run("UPDATE x SET n = NULL");
    env.Run("UPDATE x SET n = w");
    EXPECT_EQ(env.Run("SELECT k, w, n FROM x ORDER BY k"), rows);
    env.Run("CREATE TABLE y (k INTEGER, n DECIMAL(10,2))");
    env.Run("INSERT INTO y SELECT k, w FROM x");
    EXPECT_EQ(env.Run("SELECT k, n FROM y ORDER BY k"),
              (std::vector<std::string>{"1|0.13", "2|-0.13", "3|0.14", "4|0.12"}));
    // Averages and sums at the column's scale, the quotient rounded once.
    env.Run("CREATE TABLE a (g INTEGER, n DECIMAL(10,2))");
    for (const char* row : {"1, 0.13", "1, 0.12", "2, -0.13", "2, -0.12", "3, 0.13", "3, 0.14", "4, 0.01", "4, 0.02",
                            "4, 0.02", "5, 0.02", "5, 0.03"})
        env.Run(std::string("INSERT INTO a VALUES (") + row + ")");
    EXPECT_EQ(env.Run("SELECT g, AVG(n), SUM(n) FROM a GROUP BY g"),
              (std::vector<std::string>{"1|0.13|0.25", "2|-0.13|-0.25", "3|0.14|0.27", "4|0.02|0.05", "5|0.03|0.05"}));
    EXPECT_EQ(env.Run("SELECT AVG(n) FROM a WHERE g = 5"), (std::vector<std::string>{"0.03"}));
}

TEST(SelectGrouping, CountStarAloneIsTheFilteredRecordCount)
{
    TGroupEnv env;
    TQueryStatement statement(env.Directory);
    statement.Prepare("SELECT COUNT(*) FROM t WHERE g >= 3");
    EXPECT_TRUE(statement.MasterQuery->CountStarOnly);
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, false, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(CursorRows(*result), std::vector<std::string>{"4"});
    // The rows were not walked: the count came from the filtered cursor.
    EXPECT_EQ(statement.RowsAffected, 1);
}

// A GROUP BY aggregates its groups in memory during the walk; beyond the memory given to it
// the rows of further groups take the result table's grouped sort and join the groups held
// in memory. Every budget gives the rows, in the order, of the grouped sort alone (budget 0).
TEST(SelectGrouping, GroupsHeldInMemoryOrSortedGiveTheSameRowsInTheSameOrder)
{
    TSelectEnv env;
    TTextRows rows;
    const char* names[] = {"beta", "Alpha", "alpha", "NULL", "gamma", "Beta"};
    for (int i = 0; i < 60; ++i) {
        const int g = (i * 7) % 13 - 6;
        rows.push_back({i % 11 == 0 ? "NULL" : std::to_string(g), std::to_string((i * 31) % 17 - 8),
                        names[i % 6], std::to_string(i % 3) + "." + std::to_string(i % 4 * 25),
                        i % 5 == 0 ? "NULL" : std::to_string(i % 4)});
    }
    env.Table("t", {"g:i", "v:i", "c:c20", "n:n", "h:s"}, rows);
    struct TCase {
        const char* Text;
        std::int32_t MaxRows;
    };
    const TCase cases[] = {
        {"SELECT g, COUNT(*), SUM(v), MIN(v), MAX(v) FROM t GROUP BY g", -1},
        {"SELECT c, g, COUNT(v), AVG(n), SUM(n) FROM t GROUP BY c, g", -1},
        {"SELECT h, c, AVG(v), MAX(c) FROM t GROUP BY h, c HAVING AVG(v) > -2", -1},
        {"SELECT g, SUM(v) FROM t GROUP BY g HAVING SUM(v) > 0 TOP 3", -1},
        {"SELECT g, SUM(v) FROM t GROUP BY g ORDER BY g TOP 4", -1},
        {"SELECT g, SUM(v) FROM t GROUP BY g ORDER BY 2 DESC, g", -1},
        {"SELECT c, COUNT(*) FROM t GROUP BY c", 2},
        {"SELECT g, COUNT(*) FROM t GROUP BY g", 0},
        {"SELECT v * 2, COUNT(*) FROM t WHERE g > 0 GROUP BY 1", -1},
        {"SELECT c, MIN(g) FROM t GROUP BY c LANGUAGE 'English (USA)'", -1},
    };
    auto run = [&](const TCase& c, std::size_t budget) {
        TQueryStatement statement(env.Directory);
        statement.SetMaxRowCount(c.MaxRows);
        statement.Prepare(c.Text);
        statement.MasterQuery->GroupMemoryBytes = budget;
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        return result != nullptr ? CursorRows(*result) : std::vector<std::string>{};
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            const std::vector<std::string> sorted = run(c, 0);
            EXPECT_FALSE(c.MaxRows != 0 && sorted.empty());
            for (const std::size_t budget : {std::size_t{1}, std::size_t{300}, std::size_t{1200},
                                             TDataQuery::DefaultGroupMemoryBytes}) {
                SCOPED_TRACE(budget);
                EXPECT_EQ(run(c, budget), sorted);
            }
        } catch (const EVellumEngineError& e) {
            ADD_FAILURE() << e.what();
        }
    }
    // The order itself: NULL first, then ascending; strings of a language by its order.
    EXPECT_EQ(run({"SELECT g, COUNT(*) FROM t WHERE g < -3 OR g IS NULL GROUP BY g", -1}, 1u << 20),
              (std::vector<std::string>{"NULL|6", "-6|4", "-5|5", "-4|5"}));
}

// Groups held in memory by thousands: keys that are neighbouring numbers, numbers that share
// their low bits, pairs whose second field runs, negative ones and strings, met in key order
// and scattered; each answers, row for row, as the grouped sort alone.
TEST(SelectGrouping, ManyGroupsOfNeighbouringKeysInMemoryAnswerAsTheSort)
{
    TSelectEnv env;
    TTextRows rows;
    for (int i = 0; i < 6000; ++i) {
        const int scattered = (i * 7919) % 6000;
        rows.push_back({std::to_string(i % 3000), std::to_string(scattered % 2500 - 1250), std::to_string((i % 400) * 256),
                        std::to_string(i % 37), "k" + std::to_string(scattered % 900), std::to_string(i)});
    }
    env.Table("t", {"a:i", "b:i", "c:i", "d:i", "s:c12", "v:i"}, rows);
    const char* texts[] = {
        "SELECT a, COUNT(*), SUM(v) FROM t GROUP BY a",
        "SELECT b, COUNT(*), MIN(v) FROM t GROUP BY b",
        "SELECT c, COUNT(*), MAX(v) FROM t GROUP BY c",
        "SELECT d, a, COUNT(*) FROM t GROUP BY d, a",
        "SELECT s, COUNT(*), SUM(v) FROM t GROUP BY s",
    };
    auto run = [&](const char* text, std::size_t budget) {
        TQueryStatement statement(env.Directory);
        statement.Prepare(text);
        statement.MasterQuery->GroupMemoryBytes = budget;
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        return result != nullptr ? CursorRows(*result) : std::vector<std::string>{};
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::vector<std::string> sorted = run(text, 0);
        EXPECT_GT(sorted.size(), 350u);
        EXPECT_EQ(run(text, TDataQuery::DefaultGroupMemoryBytes), sorted);
    }
}

// MIN and MAX keep the smaller or larger value by type: strings under the language and sort
// (case-sensitive), booleans false first, bytes bytewise; a NULL group takes the value.
TEST(SelectGrouping, MinAndMaxOverStringsBooleansAndBytes)
{
    struct TCase {
        const char* Column;
        std::vector<std::string> Values;
        const char* Min;
        const char* Max;
    };
    const TCase cases[] = {
        {"c:c20", {"beta", "Alpha", "alpha", "gamma", "Beta"}, "Alpha", "gamma"},
        {"b:b", {"true", "false", "true"}, "false", "true"},
        {"i:i", {"-2", "NULL", "-5", "7"}, "-5", "7"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Column);
        TSelectEnv env;
        TTextRows rows;
        for (const std::string& v : c.Values) rows.push_back({v});
        env.Table("t", {c.Column}, rows);
        TDataCursor cursor(env.Directory);
        cursor.SetTableName("t");
        cursor.Open();
        const TFieldDescriptor& d = *cursor.CursorField(1);
        for (const std::uint8_t kind : {std::uint8_t{akMin}, std::uint8_t{akMax}}) {
            std::vector<std::uint8_t> group(cursor.GetRecordBufferSize(), 0);
            std::vector<std::uint8_t> record(cursor.GetRecordBufferSize(), 0);
            bool groupIsNull = true;
            cursor.SetToBegin();
            while (cursor.GetNextRecord(record.data()) == 0) {
                if (record[d.Offset] == 0) continue;
                if (AccumulateAggregate(kind, d, groupIsNull, group.data() + d.Offset + 1, record.data() + d.Offset + 1,
                                        0, 0))
                    group[d.Offset] = 1;
                groupIsNull = false;
            }
            EXPECT_EQ(FieldText(cursor, 1, group.data()), kind == akMin ? c.Min : c.Max);
        }
    }
}

}  // namespace
}  // namespace sqltest

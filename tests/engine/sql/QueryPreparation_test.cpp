// Query preparation over real tables in a temporary folder: how names bind, what result
// columns are called and typed, the messages of every check, and the size rules.

#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "tests/engine/sql/SqlTestSupport.h"

namespace sqltest {
namespace {

using testsupport::MakeField;

// t (a, b, c integers), u (a, d integers), p (price float, name string 20, notes memo, raw
// bytes 200, day date, title string 200, pic BLOB).
struct TPrepareEnv : TSqlEnv {
    // The fields are passed with number 0 and are known afterwards by their place in the list:
    // price is 1, day is 5. InsertTargetsAndValues expects exactly these numbers, so a new field
    // belongs at the end.
    TPrepareEnv()
    {
        CreateIntegerTable(Directory, "t", {"a", "b", "c"});
        CreateIntegerTable(Directory, "u", {"a", "d"});
        CreateSqlTable(Directory, "p",
                       {MakeField(0, "price", fldFloat), MakeField(0, "name", fldString, 20),
                        MakeField(0, "notes", fldBlob, 0, fldstMemo), MakeField(0, "raw", fldBytes, 200),
                        MakeField(0, "day", fldDate), MakeField(0, "title", fldString, 200),
                        MakeField(0, "pic", fldBlob, 0, 23)});
    }
};

// The message Prepare raises ("" when it prepares).
std::string PrepareMessage(TPrepareEnv& env, const std::string& text)
{
    // A new statement for each call keeps one case's result from leaking into the next; the tables
    // in env are shared.
    TQueryStatement statement(env.Directory);
    // The text goes through the parser check first. A failure there comes back with the prefix
    // "parse: ", so an expected message without that prefix also proves that the text parsed and
    // that the check under test is the one that refused it.
    const TParseError error = PrepareError(statement, text);
    if (error.Code != 0) return "parse: " + error.Text;
    try {
        statement.Prepare(text);
    } catch (const EVellumEngineError& e) {
        // Any other engine error is returned as its number, so a missing table or a failed file
        // operation cannot pass for one of the expected messages.
        if (e.ErrorCode != VELLUM_SQLPARSE) return "code " + std::to_string(e.ErrorCode);
        return e.ErrorContext[CtxText].Str();
    }
    return "";
}

// Joins the names with commas in result order, so a single comparison covers the number of
// columns, their order and their names. A query without result columns gives "".
std::string ResultNames(const TDataQuery& q)
{
    std::string out;
    for (const auto& f : q.ResultFields) out += (out.empty() ? "" : ",") + f->ResultName.Str();
    return out;
}

TEST(QueryPreparation, ResultColumnNames)
{
    TPrepareEnv env;
    // 26 letters and 9 digits make 35 characters. The expected names show a limit of 30 that keeps
    // the end of an alias: substr(5) leaves 30 characters, and for the duplicate substr(7) leaves
    // 28 so that "_1" still fits.
    const std::string alias35 = "abcdefghijklmnopqrstuvwxyz012345678";
    struct TCase {
        std::string Text;
        std::string Names;
    };
    // A repeated name gets _1, then _2, and the first holder keeps the plain name. The comparison
    // ignores case but the spelling stays, so x and X become x and X_1. Default names join the
    // function's label with the column, or with Expr when the argument is more than a plain
    // column.
    const std::vector<TCase> cases = {
        {"SELECT *, * FROM t", "a,b,c,a_1,b_1,c_1"},
        {"SELECT a x, b X FROM t", "x,X_1"},
        {"SELECT SUM(price), COUNT(*), RUNSUM(price + 1) FROM p", "Sum Of price,Count Of *,Running Sum Of Expr"},
        {"SELECT price * 2, name, 1 + 1 FROM p", "Expression,name,Expression_1"},
        {"SELECT MIN(a), MAX(a), AVG(a), COUNT(a), SUM(a + 1) FROM t",
         "Min Of a,Max Of a,Average Of a,Count Of a,Sum Of Expr"},
        {"SELECT a " + alias35 + ", b " + alias35 + " FROM t",
         alias35.substr(5) + "," + alias35.substr(7) + "_1"},
        {"SELECT a, a, a FROM t", "a,a_1,a_2"},
        {"SELECT t.*, u.* FROM t, u", "a,b,c,a_1,d"},
        {"SELECT u.*, t.a FROM t, u", "a,d,a_1"},
        {"SELECT RUNSUM(price) FROM p", "Running Sum Of price"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TQueryStatement statement(env.Directory);
        statement.Prepare(c.Text);
        EXPECT_EQ(ResultNames(*statement.MasterQuery), c.Names);
    }
}

TEST(QueryPreparation, LongDefaultNameIsCutOnlyInTheResultTable)
{
    TPrepareEnv env;
    CreateIntegerTable(env.Directory, "w", {"a_rather_long_column_name_x"});
    TQueryStatement statement(env.Directory);
    statement.Prepare("SELECT RUNSUM(a_rather_long_column_name_x) FROM w");
    const TDataQuery& q = *statement.MasterQuery;
    ASSERT_EQ(q.ResultFields.size(), 1u);
    // The query keeps the full default name of 42 characters, unlike an alias, which is already
    // cut at this point.
    EXPECT_EQ(q.ResultFields[0]->ResultName.Str(), "Running Sum Of a_rather_long_column_name_x");
    ASSERT_NE(q.ResultCursor, nullptr);
    // Prepare alone has to leave the result table open; nothing is executed in this test.
    ASSERT_TRUE(q.ResultCursor->IsOpen());
    // The table's field name holds 30 characters and is cut at the end: "Running Sum Of " takes
    // 15, which leaves 15 for "a_rather_long_c". CursorField counts from 1, while ResultFields
    // counts from 0.
    EXPECT_EQ(q.ResultCursor->CursorField(1)->FieldName.Str(), "Running Sum Of a_rather_long_c");
}

TEST(QueryPreparation, NamesBindToTheirSourceTables)
{
    TPrepareEnv env;
    struct TCase {
        const char* Text;
        const char* Table;  // of the first result column
        int Field;
    };
    // Field is the 1-based position in the source table, so d, the second field of u, is 2. Where
    // the FROM clause gives a correlation name, that name is expected in place of the table's own:
    // y.a reports y, not u.
    const TCase cases[] = {
        {"SELECT u.a FROM t, u", "u", 1},
        {"SELECT a FROM t, u", "t", 1},   // in both: the first in FROM order
        {"SELECT a FROM u, t", "u", 1},
        {"SELECT d FROM t, u", "u", 2},
        {"SELECT y.a FROM t x, u y", "y", 1},
        {"SELECT X.c FROM t x", "x", 3},  // correlation names ignore case
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TQueryStatement statement(env.Directory);
        statement.Prepare(c.Text);
        const TResultField& f = *statement.MasterQuery->ResultFields[0];
        EXPECT_EQ(f.TableName.Str(), c.Table);
        EXPECT_EQ(f.SourceFieldNumber, c.Field);
        // SourceTable has to be cast before its correlation name can be read. A table without an
        // alias is expected to carry its own name there, which is why one Table column serves both
        // checks.
        EXPECT_EQ(static_cast<TSourceTable*>(f.SourceTable)->CorrelationName.Str(), c.Table);
    }
}

TEST(QueryPreparation, ChecksRaiseTheirMessages)
{
    TPrepareEnv env;
    struct TCase {
        const char* Text;
        const char* Message;
    };
    // Texts are compared character by character, including the double spaces in the UNION message.
    // An empty message means that the statement must prepare: SUM(a) beside 2 + 3 is accepted
    // because the constant needs no grouping, while SUM(a) beside b is refused. A BLOB chosen by
    // position is reported differently by clause: ORDER BY 1 complains about the number, GROUP BY
    // 1 names the column.
    const TCase cases[] = {
        {"SELECT a FROM t HAVING a > 1", "A GROUP BY clause must exist in order to use the HAVING clause"},
        {"SELECT SUM(a), b FROM t", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
        {"SELECT SUM(a), 2 + 3 FROM t", ""},
        {"SELECT a FROM t ORDER BY 2", "Invalid column number '2' specified in ORDER BY clause"},
        {"SELECT notes FROM p ORDER BY 1", "Invalid column number '1' specified in ORDER BY clause"},
        {"SELECT notes FROM p ORDER BY notes", "Invalid BLOB column 'notes' specified in ORDER BY clause"},
        {"SELECT pic FROM p GROUP BY pic", "Invalid BLOB column 'pic' specified in GROUP BY clause"},
        {"SELECT pic FROM p GROUP BY 1", "Invalid BLOB column 'pic' specified in GROUP BY clause"},
        {"SELECT DISTINCT notes FROM p", "Invalid BLOB column 'notes' specified in DISTINCT clause"},
        {"SELECT a FROM t UNION SELECT a, d FROM u",
         "The number of columns  in the UNION query must match the  number of columns in the master query"},
        {"SELECT a FROM t UNION ALL SELECT name FROM p",
         "Type mismatch between column expression 'name' in the UNION ALL query and column expression 'a' in the "
         "master query"},
        {"SELECT CAST(raw AS BYTES(300)) FROM p",
         "Length argument must be an integer greater than 0 and less than or equal to 250 in source columns"},
        {"SELECT NULL FROM t",
         "Column expression cannot be a NULL constant, use the CAST() function to specify a data type"},
        {"INSERT INTO p (day) VALUES ('2009-13-45')",
         "Date, time, or timestamp expression expected, instead found ''2009-13-45'' in update values"},
        {"INSERT INTO t (a, b) VALUES (1)", "The number of values must match the number of table columns"},
        {"INSERT INTO t (a, zz) VALUES (1, 2)",
         "Invalid column name 'zz' or table correlation name '' specified in table columns"},
        {"UPDATE t SET a = 'x'", "Type mismatch between column 'a' and constant ''x'' in update values"},
        {"SELECT zz FROM t", "Invalid column name 'zz' or table correlation name '' specified in source columns"},
        {"SELECT v.* FROM t",
         "Invalid column name '*' or table correlation name 'v' specified in source columns"},
        {"SELECT a FROM t ORDER BY zz",
         "Invalid column name 'zz' or table correlation name '' specified in ORDER BY clause"},
        {"SELECT a FROM t GROUP BY 4", "Invalid column number '4' specified in GROUP BY clause"},
        {"SELECT a, SUM(b) FROM t GROUP BY a HAVING SUM(c) > 1",
         "Expression in HAVING clause not found in source columns"},
        {"SELECT a, SUM(b) FROM t GROUP BY a HAVING SUM(b) > 1", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(PrepareMessage(env, c.Text), c.Message);
    }
}

TEST(QueryPreparation, AliasOnAStarIsRefused)
{
    TPrepareEnv env;
    // The parser refuses most spellings; a star that reaches preparation with an alias is
    // refused there.
    TQueryStatement statement(env.Directory);
    // Parse stops before the star is expanded into columns, so ResultFields[0] is still the star
    // itself and can be given an alias by hand.
    statement.Parse("SELECT * FROM t");
    TDataQuery& q = *statement.MasterQuery;
    q.ResultFields[0]->ResultName = "x";
    // Clearing DefaultName makes the name count as one written in the query; both fields have to
    // change together to imitate an alias.
    q.ResultFields[0]->DefaultName = false;
    try {
        q.Prepare();
        // Without this line a Prepare that raises nothing would let the test pass, since the
        // expectation sits in the handler.
        FAIL() << "prepared";
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(e.ErrorContext[CtxText].Str(),
                  "Invalid use of column correlation name 'x' for '*' specified in source columns");
    }
}

TEST(QueryPreparation, WholeTableGroupAndCountStarOnly)
{
    TPrepareEnv env;
    struct TCase {
        const char* Text;
        bool WholeTableGroup;
        bool CountStarOnly;
    };
    // CountStarOnly asks for COUNT(*) as the sole result column over a single table. A WHERE
    // clause does not end it, but a second column, even a constant, or a second table does.
    const TCase cases[] = {
        {"SELECT COUNT(*) FROM t", true, true},
        {"SELECT COUNT(*) FROM t WHERE a > 1", true, true},
        {"SELECT COUNT(*), 2 + 3 FROM t", true, false},
        {"SELECT COUNT(*) FROM t, u", true, false},
        {"SELECT a FROM t", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TQueryStatement statement(env.Directory);
        // PrepareMessage works on a statement of its own, so a case that fails to prepare shows
        // its message here instead of ending the test with an exception from the Prepare below.
        ASSERT_EQ(PrepareMessage(env, c.Text), "");
        statement.Prepare(c.Text);
        const TDataQuery& q = *statement.MasterQuery;
        EXPECT_EQ(q.WholeTableGroup, c.WholeTableGroup);
        // An aggregate without GROUP BY makes the whole table one group, and HasGroupBy is
        // expected to be set along with it although the text has no such clause.
        EXPECT_EQ(q.HasGroupBy, c.WholeTableGroup);
        EXPECT_EQ(q.CountStarOnly, c.CountStarOnly);
    }
}

TEST(QueryPreparation, ResultTypesAndSizes)
{
    TPrepareEnv env;
    struct TCase {
        const char* Text;
        std::uint8_t Type;
        std::uint16_t Size;
    };
    // A string result takes one byte more than its length, so name with 20 characters gives 21.
    // The length stops at 250: title + title would need 400 and gets 251. The empty constant gets
    // the full 251 too. Bytes carry no extra byte, so raw stays at 200.
    const TCase cases[] = {
        {"SELECT title + title FROM p", fldString, 251},  // 400 characters
        {"SELECT '' FROM p", fldString, 251},
        {"SELECT name FROM p", fldString, 21},
        {"SELECT COUNT(*) FROM p", fldInteger, 4},
        {"SELECT raw FROM p", fldBytes, 200},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TQueryStatement statement(env.Directory);
        statement.Prepare(c.Text);
        const TResultField& f = *statement.MasterQuery->ResultFields[0];
        EXPECT_EQ(f.ResultType, c.Type);
        EXPECT_EQ(f.ResultSize, c.Size);
    }
    // A memo column marks the query as holding BLOB results; calculated only when it is.
    TQueryStatement memo(env.Directory);
    memo.Prepare("SELECT notes FROM p");
    EXPECT_TRUE(memo.MasterQuery->HasBlobResult);
    EXPECT_FALSE(memo.MasterQuery->HasCalculatedBlob);
}

TEST(QueryPreparation, InsertTargetsAndValues)
{
    TPrepareEnv env;
    TQueryStatement statement(env.Directory);
    statement.Prepare("INSERT INTO p (day, price) VALUES ('2009-12-31', 2)");
    const TDataQuery& q = *statement.MasterQuery;
    ASSERT_EQ(q.UpdateFields.size(), 2u);
    // Targets keep the order of the column list, not of the table: day (field 5) comes before
    // price (field 1), and UpdateValues runs parallel to them.
    EXPECT_EQ(q.UpdateFields[0]->SourceFieldNumber, 5);
    EXPECT_EQ(q.UpdateFields[1]->SourceFieldNumber, 1);
    // The date text became a date of the column's type.
    EXPECT_EQ(q.UpdateValues[0]->Value->DataType, fldDate);
    // A star target takes every field of the table.
    TQueryStatement star(env.Directory);
    star.Prepare("INSERT INTO t VALUES (1, 2, 3)");
    EXPECT_EQ(star.MasterQuery->UpdateFields.size(), 3u);
    // INSERT ... SELECT takes one value per result column.
    TQueryStatement select(env.Directory);
    // Values are matched by position, not by name: the second result column b is the value for d,
    // the second field of u.
    select.Prepare("INSERT INTO u SELECT a, b FROM t");
    ASSERT_EQ(select.MasterQuery->UpdateValues.size(), 2u);
    EXPECT_EQ(select.MasterQuery->UpdateValues[1]->ValueText.Str(), "b");
}

}  // namespace
}  // namespace sqltest

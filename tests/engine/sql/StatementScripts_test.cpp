// Scripts of several statements executed through one statement object: the rows they
// report, the cursor they hand back, running twice, and parameters for the first statement.

#include <string>
#include <vector>

#include "tests/engine/sql/DataChangeTestSupport.h"

namespace sqltest {
namespace {

// Runs scripts of several semicolon-separated statements through one TQueryStatement and checks
// what the whole script leaves behind. Each test starts with two empty one-column tables, t and u,
// made in SetUp after the session gets its own private folder. A script is prepared once and then
// executed. The tests read RowsAffected, the cursor passed back through Execute's reference
// argument, and the table contents, which Rows fetches separately from the script.
struct TScriptTest : ::testing::Test {
    TSqlEnv Env;
    testsupport::TempFolder Private;
    void SetUp() override
    {
        Env.Session->SetPrivateDir(Private.Dir());
        RunSql(Env.Directory, "CREATE TABLE t (a INTEGER)");
        RunSql(Env.Directory, "CREATE TABLE u (b INTEGER)");
    }
    std::vector<std::string> Rows(const std::string& table) { return TableRows(Env.Directory, table); }
};

// RowsAffected is a net sum over the script. In the third case the first insert counts 1, the
// second raises it to 2, and the ROLLBACK takes it back to 1, matching the one row kept.
TEST_F(TScriptTest, RowsAddUpAndARollbackTakesItsRowsBack)
{
    struct TCase {
        const char* Text;
        std::int32_t Rows;
        std::size_t Kept;
    };
    const TCase cases[] = {
        {"START TRANSACTION; INSERT INTO t VALUES (1); ROLLBACK", 0, 0},
        {"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", 2, 2},
        {"INSERT INTO t VALUES (1); START TRANSACTION; INSERT INTO t VALUES (2); ROLLBACK", 1, 1},
        // The table reopened inside the transaction sees the transaction's own records.
        {"START TRANSACTION; INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); COMMIT", 2, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // A fresh t for each case, since Kept counts the whole table and rows of an earlier case
        // would add to it.
        RunSql(Env.Directory, "DROP TABLE t");
        RunSql(Env.Directory, "CREATE TABLE t (a INTEGER)");
        TQueryStatement statement(Env.Directory);
        TDataCursor* result = nullptr;
        statement.Prepare(c.Text);
        statement.Execute(result, 0, false, nullptr, nullptr);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(statement.RowsAffected, c.Rows);
        EXPECT_EQ(Rows("t").size(), c.Kept);
        EXPECT_FALSE(Env.Directory->InTransaction());
    }
}

TEST_F(TScriptTest, AScriptExecutedTwiceRunsWholeTwice)
{
    TQueryStatement statement(Env.Directory);
    statement.Prepare("INSERT INTO t VALUES (1); INSERT INTO u VALUES (2); INSERT INTO t VALUES (3)");
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, false, nullptr, nullptr);
    EXPECT_EQ(statement.RowsAffected, 3);
    // No second Prepare: the count starts over at 3 instead of reaching 6, while the tables keep
    // the rows of both runs.
    statement.Execute(result, 0, false, nullptr, nullptr);
    EXPECT_EQ(statement.RowsAffected, 3);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1", "3", "1", "3"}));
    EXPECT_EQ(Rows("u"), (std::vector<std::string>{"2", "2"}));
}

TEST_F(TScriptTest, ParametersReachTheFirstStatementOnly)
{
    TQueryStatement statement(Env.Directory);
    statement.Prepare("INSERT INTO t VALUES (?); INSERT INTO u VALUES (8)");
    TFieldDescriptor d;
    d.FieldNumber = 1;
    d.FieldType = fldInteger;
    d.PhysicalSize = 4;
    // One flag byte, where 1 marks a value that is not NULL, followed by the four bytes of the
    // integer.
    std::uint8_t record[5] = {1};
    PutI32(record + 1, 41);
    TDataCursor* result = nullptr;
    statement.Execute(result, 1, false, record, &d);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"41"}));
    EXPECT_EQ(Rows("u"), (std::vector<std::string>{"8"}));
}

TEST_F(TScriptTest, TheCursorIsTheLastStatementsSelect)
{
    // Two rows in t against one in u, so a record count of 1 already tells which SELECT the cursor
    // belongs to.
    RunSql(Env.Directory, "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO u VALUES (9)");
    TQueryStatement statement(Env.Directory);
    statement.Prepare("SELECT a FROM t; SELECT b FROM u");
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, false, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetRecordCount(), 1);
    std::vector<std::uint8_t> record(result->GetRecordBufferSize());
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(record.data()), 0);
    EXPECT_EQ(FieldText(*result, 1, record.data()), "9");

    // A SELECT followed by a data change hands back no cursor; the SELECT's went with it.
    TQueryStatement second(Env.Directory);
    second.Prepare("SELECT a FROM t; DELETE FROM t WHERE a = 1");
    // A non-null start value, never dereferenced, so the nullptr check below passes only if
    // Execute itself clears the pointer.
    result = reinterpret_cast<TDataCursor*>(&second);
    second.Execute(result, 0, false, nullptr, nullptr);
    EXPECT_EQ(result, nullptr);
    // Two rows from the SELECT plus one deleted.
    EXPECT_EQ(second.RowsAffected, 3);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2"}));
}

}  // namespace
}  // namespace sqltest

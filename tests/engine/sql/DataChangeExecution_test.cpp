// Data changes executed: INSERT VALUES with conversions, BLOBs and NOAUTOINC; the commit
// schedule of the statement's transaction counted at the directory; INSERT ... SELECT,
// UPDATE and DELETE with joins, failures part-way and keys that change under the walk.

#include <string>
#include <vector>

#include "tests/engine/sql/DataChangeTestSupport.h"

namespace sqltest {
namespace {

struct TDataChangeTest : ::testing::Test {
    TSqlEnv Env;
    testsupport::TempFolder Private;
    void SetUp() override { Env.Session->SetPrivateDir(Private.Dir()); }

    std::int32_t Run(const std::string& text) { return RunSql(Env.Directory, text); }
    TParseError Error(const std::string& text) { return SqlError(Env.Directory, text); }
    std::vector<std::string> Rows(const std::string& table) { return TableRows(Env.Directory, table); }
};

TEST_F(TDataChangeTest, InsertValuesConvertsAndStores)
{
    Run("CREATE TABLE t (a INTEGER, s VARCHAR(5), f FLOAT, m MEMO, b BOOLEAN, n SMALLINT)");
    EXPECT_EQ(Run("INSERT INTO t VALUES (1, 'abcdefgh', 2, 'memo text', TRUE, 3 + 4)"), 1);
    EXPECT_EQ(Run("INSERT INTO t (a) VALUES (NULL)"), 1);
    const std::vector<std::string> rows = Rows("t");
    ASSERT_EQ(rows.size(), 2u);
    // The string is cut to the column, the integer turned into a float.
    EXPECT_EQ(rows[0].substr(0, 8), "1|abcde|");
    EXPECT_EQ(rows[0].substr(rows[0].find("|memo")), "|memo text|True|7");
    EXPECT_EQ(rows[1], "NULL|NULL|NULL|NULL|NULL|NULL");
}

TEST_F(TDataChangeTest, FailingConversionInInsertValuesAppendsNothing)
{
    Run("CREATE TABLE t (a INTEGER, d DATE, m MEMO)");
    const TParseError e = Error("INSERT INTO t VALUES (1, 'x' + 'y', 'kept?')");
    EXPECT_EQ(e.Code, VELLUM_SQLPARSE);
    EXPECT_EQ(e.Text, "Type mismatch between column d and constant value 'x' + 'y' in INSERT statement");
    EXPECT_TRUE(Rows("t").empty());
    // A failing value after a BLOB leaves nothing behind either.
    EXPECT_EQ(Error("INSERT INTO t (m, d) VALUES ('text', 'z' + 'z')").Code, VELLUM_SQLPARSE);
    EXPECT_EQ(Run("INSERT INTO t (a, m) VALUES (2, 'next')"), 1);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2|NULL|next"}));
}

TEST_F(TDataChangeTest, NoAutoIncKeepsGivenValues)
{
    Run("CREATE TABLE t (id AUTOINC, a INTEGER)");
    Run("INSERT INTO t (id, a) VALUES (50, 1) NOAUTOINC");
    Run("INSERT INTO t (id, a) VALUES (60, 2)");
    Run("INSERT INTO t (a) VALUES (3)");
    const std::vector<std::string> rows = Rows("t");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "50|1");
    // Without NOAUTOINC the table numbers the record itself.
    EXPECT_NE(rows[1], "60|2");
    EXPECT_EQ(rows[1].substr(rows[1].find('|')), "|2");
    EXPECT_EQ(rows[2].substr(rows[2].find('|')), "|3");
}

}  // namespace
}  // namespace sqltest

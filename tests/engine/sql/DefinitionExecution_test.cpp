// Definitions and transaction statements executed and read back: CREATE TABLE with every
// option through the stored descriptors, IF [NOT] EXISTS, CREATE INDEX, ALTER TABLE column
// and key changes with the data kept, DROP TABLE, DROP INDEX, and the transaction messages.

#include <string>
#include <vector>

#include "tests/engine/sql/DataChangeTestSupport.h"

namespace sqltest {
namespace {

// Runs definition and transaction texts through RunSql, then reopens the table on a new cursor and
// compares its stored descriptors, options and rows with what the text asked for. Run is for texts
// that have to succeed, Error for texts whose refusal is the point, and FieldNames and Open read
// the result back. GoogleTest builds a new fixture for each test, so a test that creates t relies
// on Env starting without that table. SetUp gives the session its own private folder before the
// first statement runs.
struct TDefinitionTest : ::testing::Test {
    TSqlEnv Env;
    testsupport::TempFolder Private;
    void SetUp() override { Env.Session->SetPrivateDir(Private.Dir()); }

    // Nothing is caught here, so an engine error leaves the test body as an exception and
    // GoogleTest reports the test as failed. The row count is dropped.
    void Run(const std::string& text) { RunSql(Env.Directory, text); }
    // The text really runs: code 0 means it succeeded and its changes stay in the directory. Only
    // EVellumEngineError is turned into a result; other exceptions pass through.
    TParseError Error(const std::string& text) { return SqlError(Env.Directory, text); }
    // The table opened on its own cursor (closed by the caller's scope).
    std::unique_ptr<TDataCursor> Open(const std::string& name)
    {
        // The table stays open as long as the returned pointer lives. Tests that go on to change
        // the table hold it in an inner block, so that it is gone before the next statement.
        auto cursor = std::make_unique<TDataCursor>(Env.Directory);
        cursor->SetTableName(name);
        cursor->Open();
        return cursor;
    }
    // Each entry joins the name at a position with the number stored in the descriptor, so "a#2"
    // says that the second field is a and carries number 2. A column that moved without being
    // renumbered would show up as a mismatch.
    std::vector<std::string> FieldNames(const std::string& name)
    {
        auto cursor = Open(name);
        std::vector<std::string> names;
        const TDataTable& table = *cursor->GetTable();
        for (std::uint16_t p = 1; p <= table.GetFieldCount(); ++p)
            names.push_back(table.GetFieldDescriptor(p)->FieldName.Str() + "#" +
                            std::to_string(table.GetFieldDescriptor(p)->FieldNumber));
        return names;
    }
};

TEST_F(TDefinitionTest, CreateTableStoresEveryOption)
{
    // The name has 30 characters and has to come back whole. The text gives the description as 50
    // characters plus "xyz", 53 in all, and only the first 50 are expected to be stored.
    const std::string name30(30, 'n');
    const std::string description50(50, 'd');
    // The table below is encrypted with this password and Open hands none over, so the session has
    // to know it beforehand.
    Env.Session->AddPassword("secret");
    // Commas separate only the columns and the key; the table options follow the key without any.
    // COMPRESS FULL stands before TEXT INDEX and so belongs to the key.
    Run("CREATE TABLE t (a VARCHAR(20) DESCRIPTION '" + description50 + "xyz' NOT NULL DEFAULT 'x' MIN 'a' MAX 'z' "
        "CHARCASE UPPER, \"" + name30 + "\" DECIMAL(10,2) DEFAULT -1.5, m MEMO, "
        "CONSTRAINT pk UNIQUE DESC NOCASE PRIMARY KEY (a, \"" + name30 + "\") COMPRESS FULL "
        "TEXT INDEX (a, m) STOP WORDS 'the of' SPACE CHARS ' -' INCLUDE CHARS '_' "
        "DESCRIPTION 'Orders' BLOB BLOCK SIZE 1024 ENCRYPTED WITH 'secret' USER MINOR VERSION 3 USER MAJOR VERSION 2)");
    auto cursor = Open("t");
    const TDataTable& table = *cursor->GetTable();
    ASSERT_EQ(table.GetFieldCount(), 3);
    const TFieldDescriptor& a = *table.GetFieldDescriptor(1);
    EXPECT_EQ(a.FieldName, "a");
    EXPECT_EQ(a.FieldNumber, 1);
    EXPECT_EQ(a.Description.Str(), description50);
    EXPECT_EQ(a.FieldType, fldString);
    EXPECT_EQ(a.Size, 20);
    EXPECT_TRUE(a.Required);
    EXPECT_EQ(a.CharCase, ccUpper);
    EXPECT_EQ(a.DefaultValue, "x");
    EXPECT_EQ(a.MinValue, "a");
    EXPECT_EQ(a.MaxValue, "z");
    const TFieldDescriptor& b = *table.GetFieldDescriptor(2);
    EXPECT_EQ(b.FieldName.Str(), name30);
    EXPECT_EQ(b.FieldType, fldBcd);
    EXPECT_EQ(b.Decimals, 2);
    // The default is written as a bare number but kept as text, just as given: "-1.5", not padded
    // to the two decimals of the column.
    EXPECT_EQ(b.DefaultValue, "-1.5");
    EXPECT_EQ(table.GetFieldDescriptor(3)->SubType, fldstMemo);

    // FieldNumbers is indexed from 0 but holds field numbers that count from 1, so entries 0 and 1
    // name fields 1 and 2.
    const TIndexDescriptor& primary = table.GetIndexDescriptor(PrimaryIndexSlot);
    EXPECT_TRUE(primary.Unique);
    EXPECT_TRUE(primary.Descending);
    EXPECT_TRUE(primary.CaseInsensitive);
    EXPECT_EQ(primary.Compression, kcBoth);
    ASSERT_EQ(primary.FieldCount, 2);
    EXPECT_EQ(primary.FieldNumbers[0], 1);
    EXPECT_EQ(primary.FieldNumbers[1], 2);
    // Every per-field flag of the key's fields descends; the table keeps none behind them.
    for (int k = 0; k < MaxIndexFields; ++k)
        EXPECT_EQ(primary.FieldDescending[static_cast<std::size_t>(k)], k < 2 ? 1 : 0) << k;
    // Neither the primary key nor the text index counts as a secondary index, although this table
    // has both.
    EXPECT_EQ(table.GetSecondaryIndexCount(), 0);

    // The text index has a slot of its own. It is expected with kcBoth though its clause names no
    // compression, and it takes over none of the key's UNIQUE, DESC and NOCASE. Its fields a and m
    // are numbers 1 and 3.
    const TIndexDescriptor& text = table.GetIndexDescriptor(SysTextSlot);
    EXPECT_EQ(text.Name, "Sys Text");
    EXPECT_EQ(text.Compression, kcBoth);
    EXPECT_FALSE(text.Unique || text.Descending || text.CaseInsensitive);
    ASSERT_EQ(text.FieldCount, 2);
    EXPECT_EQ(text.FieldNumbers[0], 1);
    EXPECT_EQ(text.FieldNumbers[1], 3);
    // 'the of' is one string in the statement and becomes two words, split at the blank.
    const TLanguageStringList& stop = cursor->GetTextIndexStopWords();
    ASSERT_EQ(stop.Count(), 2);
    EXPECT_TRUE(cursor->GetTextIndexSpaceChars().Contains('-'));
    EXPECT_TRUE(cursor->GetTextIndexIncludeChars().Contains('_'));

    EXPECT_EQ(cursor->GetTableDescription(), "Orders");
    EXPECT_EQ(cursor->GetBlobBlockSize(), 1024u);
    EXPECT_TRUE(cursor->IsTableEncrypted());
    EXPECT_EQ(cursor->GetUserMajorVersion(), 2);
    EXPECT_EQ(cursor->GetUserMinorVersion(), 3);
}

TEST_F(TDefinitionTest, CreateTableDefaultsAndExistingTables)
{
    Run("CREATE TABLE t (a INTEGER)");
    {
        auto cursor = Open("t");
        // With no key declared the engine supplies an internal primary index. The other values
        // checked here are those a table gets when the text names no options.
        EXPECT_TRUE(cursor->GetInternalPrimaryIndex());
        EXPECT_EQ(cursor->GetBlobBlockSize(), 512u);
        EXPECT_EQ(cursor->GetUserMajorVersion(), 1);
        EXPECT_EQ(cursor->GetUserMinorVersion(), 0);
        EXPECT_FALSE(cursor->IsTableEncrypted());
    }
    // The row and the column name a both serve as markers: if a later CREATE TABLE replaced the
    // table, the 7 would be gone and the column would be b.
    RunSql(Env.Directory, "INSERT INTO t VALUES (7)");
    // Never replaced: an error without IF NOT EXISTS, nothing with it.
    EXPECT_EQ(Error("CREATE TABLE t (b INTEGER)").Code, VELLUM_TABLEEXISTS);
    Run("CREATE TABLE IF NOT EXISTS t (b INTEGER)");
    EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"a#1"}));
    EXPECT_EQ(TableRows(Env.Directory, "t"), (std::vector<std::string>{"7"}));

    Run("DROP TABLE t");
    EXPECT_FALSE(Env.Directory->TableExists("t", false));
    // A second plain DROP has to fail, while the same statement with IF EXISTS has to pass
    // silently.
    EXPECT_NE(Error("DROP TABLE t").Code, 0);
    Run("DROP TABLE IF EXISTS t");
}

// LAST AUTOINC sets the new table's counter: the next automatic number follows it.
TEST_F(TDefinitionTest, CreateTableSetsTheLastAutoIncValue)
{
    Run("CREATE TABLE t (id AUTOINC, a INTEGER, PRIMARY KEY (id) LAST AUTOINC 41)");
    // The cursor is a temporary that is destroyed at the end of this statement, so it is no longer
    // open when the INSERT runs.
    EXPECT_EQ(Open("t")->GetLastAutoIncValue(), 41);
    Run("INSERT INTO t (a) VALUES (7)");
    // The INSERT gives no id, so the counter supplies it: 41 + 1 = 42.
    EXPECT_EQ(TableRows(Env.Directory, "t"), (std::vector<std::string>{"42|7"}));
    Run("CREATE TABLE u (id AUTOINC, a INTEGER)");
    EXPECT_EQ(Open("u")->GetLastAutoIncValue(), 0);
}

TEST_F(TDefinitionTest, MissingKeyFieldsAreNamed)
{
    struct TCase {
        const char* Text;
        const char* Message;
    };
    // The table u has to exist, or the CREATE INDEX and ALTER TABLE cases would fail on the table
    // before reaching the unknown field.
    Run("CREATE TABLE u (a INTEGER)");
    // A primary key is reported with an empty index name, even when its constraint is called pk.
    // CREATE INDEX reports the name it was given, and column changes use a message of their own.
    const TCase cases[] = {
        {"CREATE TABLE t (a INTEGER, CONSTRAINT pk PRIMARY KEY (b))", "Invalid field name 'b' specified for index ''"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) TEXT INDEX (c))", "Invalid field name 'c' specified for text index"},
        {"CREATE INDEX ix ON u (a, z)", "Invalid field name 'z' specified for index 'ix'"},
        {"ALTER TABLE u ADD PRIMARY KEY (q)", "Invalid field name 'q' specified for index ''"},
        {"ALTER TABLE u REDEFINE q INTEGER", "Column q not found"},
        {"ALTER TABLE u DROP q", "Column q not found"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TParseError e = Error(c.Text);
        EXPECT_EQ(e.Code, VELLUM_SQLPARSE);
        EXPECT_EQ(e.Text, c.Message);
    }
    // Two of the refused texts create t, and neither may leave a table behind.
    EXPECT_FALSE(Env.Directory->TableExists("t", false));
}

TEST_F(TDefinitionTest, CreateAndDropIndex)
{
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
    Run("INSERT INTO t VALUES (1, 'x')");
    // The column is written as B but declared as b, so the lookup has to ignore case.
    Run("CREATE UNIQUE NOCASE INDEX ib ON t (B) COMPRESS DUPBYTE");
    {
        auto cursor = Open("t");
        ASSERT_EQ(cursor->GetSecondaryIndexCount(), 1);
        // Slot 1 holds the first secondary index.
        const TIndexDescriptor& ib = cursor->GetTable()->GetIndexDescriptor(1);
        EXPECT_EQ(ib.Name, "ib");
        EXPECT_TRUE(ib.Unique);
        EXPECT_TRUE(ib.CaseInsensitive);
        EXPECT_EQ(ib.Compression, kcLeading);
        EXPECT_EQ(ib.FieldNumbers[0], 2);
    }
    // The index name alone decides: ib exists on another column, so this does nothing, and the
    // same text without IF NOT EXISTS is an error.
    Run("CREATE INDEX IF NOT EXISTS ib ON t (a)");
    EXPECT_NE(Error("CREATE INDEX ib ON t (a)").Code, 0);
    Run("DROP INDEX t.ib");
    // The failure shows that one DROP removed the index for good, so the CREATE INDEX IF NOT
    // EXISTS above added no second one.
    EXPECT_NE(Error("DROP INDEX t.ib").Code, 0);
    Run("DROP INDEX IF EXISTS t.ib");
    // PRIMARY in place of an index name means the primary key. Once it is dropped the table falls
    // back to an internal primary index.
    Run("DROP INDEX t.PRIMARY");
    {
        auto cursor = Open("t");
        EXPECT_EQ(cursor->GetSecondaryIndexCount(), 0);
        EXPECT_TRUE(cursor->GetInternalPrimaryIndex());
    }
    // A table without a primary key of its own: nothing with IF EXISTS.
    Run("DROP INDEX IF EXISTS t.primary");
    EXPECT_EQ(TableRows(Env.Directory, "t"), (std::vector<std::string>{"1|x"}));
}

TEST_F(TDefinitionTest, AlterTableAddsAtPositionsWithNewNumbers)
{
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c INTEGER)");
    Run("INSERT INTO t VALUES (1, 'one', 10)");
    // AT 1 puts f in front and moves the others up by one, so a goes from number 1 to 2.
    Run("ALTER TABLE t ADD f INTEGER AT 1");
    EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"f#1", "a#2", "b#3", "c#4"}));
    // A position past the end appends: the table has four columns, so AT 99 makes g number 5, and
    // h, given without a position, follows as 6.
    Run("ALTER TABLE t ADD g INTEGER AT 99, ADD h VARCHAR(5) DEFAULT 'hh'");
    EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"f#1", "a#2", "b#3", "c#4", "g#5", "h#6"}));
    // The existing record takes the new columns' defaults.
    EXPECT_EQ(TableRows(Env.Directory, "t"), (std::vector<std::string>{"NULL|1|one|10|NULL|hh"}));
}

TEST_F(TDefinitionTest, AlterTableRedefinesAndDropsWithTheDataKept)
{
    // The values of b are strings that read as integers, because the ALTER below converts that
    // column to INTEGER.
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c SMALLINT DESCRIPTION 'cc')");
    Run("INSERT INTO t VALUES (1, '42', 7)");
    Run("INSERT INTO t VALUES (2, '-5', 8)");
    // The first part renames b and changes its type. The second moves c to the front and gives no
    // type, so c has to keep SMALLINT and its description. With a dropped, c and bnum remain, in
    // that order.
    Run("ALTER TABLE t REDEFINE b bnum INTEGER, REDEFINE c AT 1 NOT NULL, DROP a");
    {
        auto cursor = Open("t");
        const TDataTable& table = *cursor->GetTable();
        ASSERT_EQ(table.GetFieldCount(), 2);
        EXPECT_EQ(table.GetFieldDescriptor(1)->FieldName, "c");
        EXPECT_EQ(table.GetFieldDescriptor(1)->Description, "cc");
        EXPECT_TRUE(table.GetFieldDescriptor(1)->Required);
        EXPECT_EQ(table.GetFieldDescriptor(1)->FieldType, fldSmallInt);
        EXPECT_EQ(table.GetFieldDescriptor(2)->FieldName, "bnum");
        EXPECT_EQ(table.GetFieldDescriptor(2)->FieldType, fldInteger);
    }
    // The row (1, '42', 7) loses its 1 and reads "7|42"; '-5' becomes the integer -5.
    EXPECT_EQ(TableRows(Env.Directory, "t"), (std::vector<std::string>{"7|42", "8|-5"}));
}

TEST_F(TDefinitionTest, AlterTablePrimaryKeyChanges)
{
    Run("CREATE TABLE t (a INTEGER, b INTEGER)");
    // The table has only its internal index at this point, which does not stand in the way of ADD.
    Run("ALTER TABLE t ADD PRIMARY KEY (b)");
    {
        auto cursor = Open("t");
        EXPECT_FALSE(cursor->GetInternalPrimaryIndex());
        EXPECT_EQ(cursor->GetTable()->GetIndexDescriptor(PrimaryIndexSlot).FieldNumbers[0], 2);
    }
    // Now b is a declared key, so a plain ADD is refused and the existing key has to be dropped or
    // redefined.
    const TParseError e = Error("ALTER TABLE t ADD PRIMARY KEY (a)");
    EXPECT_EQ(e.Code, VELLUM_SQLPARSE);
    EXPECT_EQ(e.Text, "Cannot REDEFINE the primary key using the ADD keyword");
    // Dropped first in the same statement, ADD is allowed; REDEFINE always is.
    Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (a)");
    Run("ALTER TABLE t REDEFINE DESC PRIMARY KEY (b, a)");
    auto cursor = Open("t");
    const TIndexDescriptor& primary = cursor->GetTable()->GetIndexDescriptor(PrimaryIndexSlot);
    ASSERT_EQ(primary.FieldCount, 2);
    EXPECT_TRUE(primary.Descending);
    // The key follows the order in its own list, not that of the columns: (b, a) gives fields 2
    // and 1.
    EXPECT_EQ(primary.FieldNumbers[0], 2);
    EXPECT_EQ(primary.FieldNumbers[1], 1);
}

TEST_F(TDefinitionTest, AlterTableKeepsWhatItDoesNotGive)
{
    Run("CREATE TABLE t (a INTEGER, m MEMO TEXT INDEX (m) STOP WORDS 'zz yy' SPACE CHARS '#' "
        "DESCRIPTION 'Kept' BLOB BLOCK SIZE 2048 USER MAJOR VERSION 4)");
    // The statement names none of the table's options, so all the values checked below have to be
    // carried over from the old definition.
    Run("ALTER TABLE t ADD b INTEGER");
    auto cursor = Open("t");
    EXPECT_EQ(cursor->GetTableDescription(), "Kept");
    EXPECT_EQ(cursor->GetBlobBlockSize(), 2048u);
    EXPECT_EQ(cursor->GetUserMajorVersion(), 4);
    EXPECT_EQ(cursor->GetTextIndexStopWords().Count(), 2);
    EXPECT_TRUE(cursor->GetTextIndexSpaceChars().Contains('#'));
    EXPECT_EQ(cursor->GetTable()->GetIndexDescriptor(SysTextSlot).FieldCount, 1);
}

TEST_F(TDefinitionTest, TransactionStatementsAndTheirMessages)
{
    // The messages quote the database name, so the expected texts are built from the name this
    // directory reports.
    const std::string database = Env.Directory->GetDatabaseName().Str();
    const std::string notInProgress = "Transaction not in progress for database '" + database + "'";
    for (const char* text : {"COMMIT", "ROLLBACK", "COMMIT WORK FLUSH"}) {
        SCOPED_TRACE(text);
        const TParseError e = Error(text);
        EXPECT_EQ(e.Code, VELLUM_SQLPARSE);
        EXPECT_EQ(e.Text, notInProgress);
    }
    Run("CREATE TABLE t (a INTEGER)");
    Run("START TRANSACTION");
    EXPECT_TRUE(Env.Directory->InTransaction());
    // The refused second START leaves the first transaction open; the INSERT and ROLLBACK that
    // follow depend on that.
    const TParseError again = Error("START TRANSACTION");
    EXPECT_EQ(again.Code, VELLUM_SQLPARSE);
    EXPECT_EQ(again.Text, "Transaction already in progress for database '" + database + "'");
    Run("INSERT INTO t VALUES (1)");
    Run("ROLLBACK");
    EXPECT_FALSE(Env.Directory->InTransaction());
    // The table was created before START TRANSACTION, so the rollback takes away the row and
    // leaves an empty table that can still be opened.
    EXPECT_TRUE(TableRows(Env.Directory, "t").empty());
    Run("START TRANSACTION");
    Run("INSERT INTO t VALUES (2)");
    Run("COMMIT FLUSH");
    EXPECT_FALSE(Env.Directory->InTransaction());
    // Only the committed 2 is there; the rolled-back 1 does not come back.
    EXPECT_EQ(TableRows(Env.Directory, "t"), (std::vector<std::string>{"2"}));
}

}  // namespace
}  // namespace sqltest

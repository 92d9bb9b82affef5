// Result tables and live results: where a canned result or a definition's table lives, the
// hidden AVG counters, the live-or-canned rule one disqualifier at a time, and the index that
// serves a live ORDER BY.

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/files/StorageFiles.h"
#include "engine/storage/values/WordSplitter.h"
#include "tests/engine/sql/SelectTestSupport.h"

namespace sqltest {
namespace {

using testsupport::MakeField;

TIndexDescriptor Index(const char* name, std::vector<std::uint16_t> fields, bool caseInsensitive = false)
{
    TIndexDescriptor d;
    d.Name = name;
    d.CaseInsensitive = caseInsensitive;
    for (std::size_t i = 0; i < fields.size(); ++i) d.FieldNumbers[i] = fields[i];
    return d;
}

// t (a, b, c), u (a, d), p (notes memo, s string 10), k (x, y, s string 10) with the indexes
// XY (x, y), S (s) and SN (s, case-insensitive).
struct TResultEnv : TSqlEnv {
    TResultEnv()
    {
        CreateIntegerTable(Directory, "t", {"a", "b", "c"});
        CreateIntegerTable(Directory, "u", {"a", "d"});
        CreateSqlTable(Directory, "p", {MakeField(0, "notes", fldBlob, 0, fldstMemo), MakeField(0, "s", fldString, 10)});
        CreateSqlTable(Directory, "k",
                       {MakeField(0, "x", fldInteger), MakeField(0, "y", fldInteger), MakeField(0, "s", fldString, 10)},
                       {Index("XY", {1, 2}), Index("S", {3}), Index("SN", {3}, true)});
        Session->SetPrivateDir(Private.Dir());
    }
    testsupport::TempFolder Private;
    testsupport::TempFolder Other;
};

std::string Folder(const testsupport::TempFolder& folder)
{
    std::string path = folder.Dir();
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

std::string Path(const TDataDirectory* directory)
{
    std::string path = directory->GetPath().Str();
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

TEST(ResultLocation, EachNameGoesToItsPlace)
{
    TResultEnv env;
    const std::string other = Folder(env.Other);
    struct TCase {
        std::string Text;
        std::string Folder;  // "Memory" for the memory database
        std::string Table;   // "" for a temporary name
    };
    const std::vector<TCase> cases = {
        {"SELECT a FROM t", Folder(env.Private), ""},
        {"SELECT a INTO r FROM t", Folder(env.Folder), "r"},
        {"SELECT a INTO '" + other + "/r2.dat' FROM t", other, "r2"},
        {"SELECT a INTO MEMORY r3 FROM t", "Memory", "r3"},
        {"CREATE TABLE x (a INTEGER)", Folder(env.Folder), "x"},
        {"CREATE TABLE '" + other + "/x2' (a INTEGER)", other, "x2"},
        {"CREATE TABLE MEMORY x3 (a INTEGER)", "Memory", "x3"},
        {"DROP TABLE t", Folder(env.Folder), "t"},
        {"CREATE INDEX i ON u (d)", Folder(env.Folder), "u"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TQueryStatement statement(env.Directory);
        statement.Prepare(c.Text);
        const TDataQuery& q = *statement.MasterQuery;
        ASSERT_NE(q.ResultCursor, nullptr);
        ASSERT_NE(q.Directory, nullptr);
        if (c.Folder == "Memory")
            EXPECT_EQ(q.Directory->DatabaseName().Str(), "Memory");
        else
            EXPECT_EQ(Path(q.Directory), c.Folder);
        if (c.Table.empty()) {
            EXPECT_FALSE(q.ResultCursor->GetTableName().empty());
            EXPECT_TRUE(q.ResultCursor->IsTemporaryTable());
        } else {
            EXPECT_EQ(q.ResultCursor->GetTableName().Str(), c.Table);
        }
        if (q.Kind == skSelect) {
            // A canned result is created and opened at prepare.
            EXPECT_TRUE(q.ResultCursor->IsOpen());
            EXPECT_EQ(q.ResultCursor->IsTemporaryTable(), c.Table.empty());
            EXPECT_FALSE(q.Live);
        }
    }
}

TEST(ResultLocation, MemoryWithoutANameIsATemporaryTableThere)
{
    // The parser reads the token after MEMORY as the name; a query without one is set up here.
    TResultEnv env;
    TQueryStatement statement(env.Directory);
    statement.RequestLive = true;
    statement.Parse("SELECT a INTO MEMORY r FROM t");
    TDataQuery& q = *statement.MasterQuery;
    q.TargetTableName.Clear();
    q.Prepare();
    EXPECT_FALSE(q.Live);
    ASSERT_NE(q.ResultCursor, nullptr);
    EXPECT_EQ(q.Directory->DatabaseName().Str(), "Memory");
    EXPECT_TRUE(q.ResultCursor->IsTemporaryTable());
    EXPECT_TRUE(q.ResultCursor->IsInMemory());
    EXPECT_TRUE(q.ResultCursor->IsOpen());
}

TEST(ResultTable, AverageCountersAreHiddenFields)
{
    TResultEnv env;
    {
        TQueryStatement statement(env.Directory);
        statement.Prepare("SELECT AVG(a), c, AVG(b) INTO avgs FROM t GROUP BY c");
        const TDataQuery& q = *statement.MasterQuery;
        EXPECT_EQ(q.HiddenFieldCount, 2);
        EXPECT_EQ(q.ResultFields[0]->AverageCounterField, 4);
        EXPECT_EQ(q.ResultFields[2]->AverageCounterField, 5);
        const TDataTable* table = q.ResultCursor->GetTable();
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->GetFieldCount(), 5);
        EXPECT_EQ(table->GetFieldDescriptor(4)->FieldName.Str(), "Sys__Avg__Count4");
        EXPECT_EQ(table->GetFieldDescriptor(5)->FieldName.Str(), "Sys__Avg__Count5");
        EXPECT_TRUE(table->GetFieldDescriptor(5)->Hidden);
        EXPECT_EQ(table->GetFieldDescriptor(5)->FieldType, fldInteger);
    }
    // Every column of the result, without the counters.
    TQueryStatement all(env.Directory);
    all.Prepare("SELECT * FROM avgs");
    std::string names;
    for (const auto& f : all.MasterQuery->ResultFields) names += (names.empty() ? "" : ",") + f->ResultName.Str();
    EXPECT_EQ(names, "Average Of a,c,Average Of b");
}

TEST(LiveResult, EachDisqualifierAloneMakesTheResultCanned)
{
    TResultEnv env;
    struct TCase {
        const char* Text;
        std::size_t Query;  // which query of the statement
        bool Live;
        std::int32_t RowLimit;
    };
    const TCase cases[] = {
        {"SELECT a, b FROM t", 0, true, -1},
        {"SELECT a INTO r FROM t", 0, false, -1},
        {"SELECT DISTINCT a FROM t", 0, false, -1},
        {"SELECT t.a FROM t, u", 0, false, -1},
        {"SELECT t.a FROM t JOIN u ON t.a = u.a", 0, false, -1},
        {"SELECT c FROM t GROUP BY c", 0, false, -1},
        {"SELECT c FROM t GROUP BY c HAVING c > 1", 0, false, -1},
        {"SELECT COUNT(*) FROM t", 0, false, -1},
        {"SELECT a, b FROM t ORDER BY b", 0, false, -1},
        {"SELECT x FROM k ORDER BY x", 0, true, -1},
        {"SELECT notes + s FROM p", 0, false, -1},
        {"SELECT notes FROM p", 0, true, -1},
        {"SELECT a FROM t TOP 3", 0, false, -1},
        {"SELECT a FROM t", 0, false, 10},
        {"SELECT a FROM t UNION SELECT a FROM u", 0, false, -1},
        {"SELECT a FROM t UNION SELECT a FROM u", 1, true, -1},
        {"SELECT a FROM t WHERE a IN (SELECT d + 1 FROM u)", 1, false, -1},
        {"SELECT a FROM t WHERE a IN (SELECT d FROM u)", 1, true, -1},
        {"DELETE FROM t WHERE a IN (SELECT a FROM t)", 1, false, -1},
        {"DELETE FROM t WHERE a IN (SELECT a FROM u)", 1, true, -1},
        {"INSERT INTO t SELECT * FROM t", 1, false, -1},
        {"INSERT INTO u SELECT a, b FROM t", 1, true, -1},
        {"SELECT a + 1 FROM t", 0, true, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TQueryStatement statement(env.Directory);
        statement.RequestLive = true;
        statement.SetMaxRowCount(c.RowLimit);
        statement.Prepare(c.Text);
        ASSERT_LT(c.Query, statement.Queries.size());
        const TDataQuery& q = *statement.Queries[c.Query];
        EXPECT_EQ(q.Live, c.Live);
        EXPECT_EQ(q.LiveCursor, c.Live);
        if (c.Live && c.Query == 0) {
            // The result is the source cursor itself.
            EXPECT_EQ(q.ResultCursor, q.SourceTables[0]->Cursor.get());
            EXPECT_TRUE(q.ResultCursor->IsResultTable());
        }
    }
}

TEST(LiveResult, OrderByIsServedByAnIndexWithTheSameLeadingFields)
{
    TResultEnv env;
    struct TCase {
        const char* Order;
        bool Indexed;
        int Slot;
    };
    const TCase cases[] = {
        {"x", true, 1},         {"x, y", true, 1},  {"x DESC, y DESC", false, 0}, {"x, y DESC", false, 0},
        {"y", false, 0},        {"s", true, 2},     {"s NOCASE", true, 3},        {"x NOCASE", true, 1},
        {"x, y, s", false, 0},  {"k.x", true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Order);
        TQueryStatement statement(env.Directory);
        statement.RequestLive = true;
        statement.Prepare(std::string("SELECT x, y, s FROM k ORDER BY ") + c.Order);
        const TDataQuery& q = *statement.MasterQuery;
        EXPECT_EQ(q.OrderByIndexed, c.Indexed);
        EXPECT_EQ(q.Live, c.Indexed);
        if (c.Indexed) {
            EXPECT_EQ(q.OrderByIndex, c.Slot);
            EXPECT_EQ(q.ResultCursor->GetCurrentIndex(), c.Slot);
        }
    }
}

TEST(ResultTable, OrderEqualsTheSortOfGroupByOrDistinct)
{
    TResultEnv env;
    const std::pair<const char*, bool> cases[] = {
        {"SELECT c, SUM(a) FROM t GROUP BY c ORDER BY c", true},
        {"SELECT c, SUM(a) FROM t GROUP BY c ORDER BY c DESC", false},
        {"SELECT DISTINCT a, b FROM t ORDER BY a, b", true},
        {"SELECT DISTINCT a, b FROM t ORDER BY b, a", false},
        {"SELECT DISTINCT a, b FROM t ORDER BY a", false},
        {"SELECT a, b FROM t ORDER BY a, b", false},
    };
    for (const auto& [text, equal] : cases) {
        SCOPED_TRACE(text);
        TQueryStatement statement(env.Directory);
        statement.Prepare(text);
        EXPECT_EQ(statement.MasterQuery->OrderEqualsSort, equal);
    }
}

// A canned result that holds one row at most (an equality on the field of a unique one-field
// index, one group over the whole table) is a temporary table of the memory store: nothing is
// written to the private folder, the answers are those of the same query on a disk result,
// and the memory files go with the statement.
TEST(ResultTable, OneRowResultsLiveInMemoryAndLeaveNothingBehind)
{
    const TTextRows rows = {{"3", "1", "cc"}, {"1", "2", "aa"}, {"4", "1", "dd"}, {"2", "2", "bb"}, {"5", "1", "ee"}};
    struct TCase {
        const char* Text;
        bool InMemory;
    };
    const TCase cases[] = {
        {"SELECT k, v FROM u WHERE k = 3", true},
        {"SELECT k, v FROM u WHERE v = 1 AND 4 = k", true},
        {"SELECT k, v FROM u WHERE k = 9", true},
        {"SELECT k, s, v FROM u WHERE s = 'dd' ORDER BY v DESC", true},
        {"SELECT COUNT(*), SUM(v), MAX(s) FROM u", true},
        {"SELECT SUM(v) FROM u WHERE v = 1", true},
        {"SELECT k, v FROM u WHERE v = 1", false},
        {"SELECT k, v FROM u WHERE k = 3 OR k = 4", false},
        {"SELECT k, v FROM u WHERE k >= 3", false},
        {"SELECT v, COUNT(*) FROM u GROUP BY v", false},
        {"SELECT k, v FROM u WHERE k = 3 UNION SELECT k, v FROM u WHERE k = 4", false},
    };
    const char* create = "CREATE TABLE u (k INTEGER, v INTEGER, s CHAR(8), PRIMARY KEY (k))";
    auto memoryFiles = [] {
        std::vector<std::string> names;
        ListStorageFiles(names, ShortString("*"), true, true);
        return names.size();
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TSelectEnv plain;
        plain.Table("u", {"k:i", "v:i", "s:c8"}, rows);
        const std::vector<std::string> expected = plain.Run(c.Text);
        TSelectEnv env;
        testsupport::TempFolder privateFolder;
        env.Session->SetPrivateDir(privateFolder.Dir());
        env.Run(create);
        env.Run("CREATE UNIQUE INDEX us ON u (s)");
        env.Append("u", rows);
        const std::size_t before = memoryFiles();
        {
            TQueryStatement statement(env.Directory);
            statement.Prepare(c.Text);
            for (int run = 0; run < 2; ++run) {
                TDataCursor* result = nullptr;
                statement.Execute(result, 0, false, nullptr, nullptr);
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(result->IsInMemory(), c.InMemory);
                EXPECT_EQ(CursorRows(*result), expected);
            }
            std::vector<std::string> written;
            ListStorageFiles(written, ShortString(privateFolder.Dir() + "*"), false, true);
            EXPECT_EQ(written.empty(), c.InMemory);
        }
        EXPECT_EQ(memoryFiles(), before);
    }
    // A parameter of a prepared point SELECT, NULL included.
    TSelectEnv env;
    env.Run(create);
    env.Append("u", rows);
    const std::size_t before = memoryFiles();
    {
        TQueryStatement point(env.Directory);
        point.Prepare("SELECT k, v FROM u WHERE k = ?");
        TFieldDescriptor d = MakeField(1, "p", fldInteger);
        d.Offset = 0;
        const std::vector<std::pair<int, std::vector<std::string>>> runs = {{4, {"4|1"}}, {-1, {}}, {2, {"2|2"}}};
        for (const auto& [value, expected] : runs) {
            SCOPED_TRACE(value);
            std::uint8_t record[5] = {static_cast<std::uint8_t>(value < 0 ? 0 : 1)};
            PutI32(record + 1, value);
            TDataCursor* result = nullptr;
            point.Execute(result, 1, false, record, &d);
            ASSERT_NE(result, nullptr);
            EXPECT_TRUE(result->IsInMemory());
            EXPECT_EQ(CursorRows(*result), expected);
        }
    }
    EXPECT_EQ(memoryFiles(), before);
    // A result with a BLOB column holds three memory files while it lives, none after.
    env.Run("CREATE TABLE w (k INTEGER, m MEMO, PRIMARY KEY (k))");
    env.Run("INSERT INTO w VALUES (1, 'first memo')");
    env.Run("INSERT INTO w VALUES (2, 'second memo')");
    for (int run = 0; run < 2; ++run) {
        {
            TQueryStatement statement(env.Directory);
            statement.Prepare("SELECT k, m FROM w WHERE k = 2");
            TDataCursor* result = nullptr;
            statement.Execute(result, 0, false, nullptr, nullptr);
            ASSERT_NE(result, nullptr);
            EXPECT_TRUE(result->IsInMemory());
            EXPECT_EQ(result->GetRecordCount(), 1);
            EXPECT_EQ(memoryFiles(), before + 3);
        }
        EXPECT_EQ(memoryFiles(), before);
    }
}

// A canned result of several append batches, or of fewer rows than one, is a whole table,
// on every execution: its records in walk order with the identifiers 1..n, each with its
// "Sys Deleted" key (every other one can be deleted, the count follows), and a later append
// takes the next identifier.
TEST(ResultTable, RowsOfManyBatchesFormAWholeTable)
{
    for (const int count : {9000, 700, 300, 200, 6}) {
        SCOPED_TRACE(count);
        TTextRows rows;
        for (int i = 0; i < count; ++i) rows.push_back({std::to_string(count - i), "r" + std::to_string(i)});
        TSelectEnv env;
        env.Table("n", {"v:i", "c:c20"}, rows);
        std::vector<std::string> whole;
        for (const auto& row : rows) whole.push_back(row[0] + "|" + row[1]);
        TQueryStatement statement(env.Directory);
        statement.Prepare("SELECT v, c FROM n WHERE v > 0");
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            TDataCursor* result = nullptr;
            statement.Execute(result, 0, false, nullptr, nullptr);
            ASSERT_NE(result, nullptr);
            ASSERT_EQ(CursorRows(*result), whole);
            ASSERT_EQ(result->GetRecordCount(), count);
            std::vector<std::uint8_t> record(result->GetRecordBufferSize(), 0);
            for (int n = 1; n <= count; ++n) {
                ASSERT_TRUE(result->SetToRecordNumber(n));
                ASSERT_EQ(result->GetCurrentRecord(record.data(), false), 0);
                ASSERT_EQ(result->GetRecordIdentifier(record.data()), n);
            }
            // From the end: the positions before a deleted record stay as they are.
            std::vector<std::string> left;
            for (int n = 2; n <= count; n += 2) left.push_back(whole[static_cast<std::size_t>(n - 1)]);
            for (int n = count - 1; n >= 1; n -= 2) {
                ASSERT_TRUE(result->SetToRecordNumber(n));
                ASSERT_EQ(result->GetCurrentRecord(record.data(), false), 0);
                result->DeleteRecord(record.data(), false);
            }
            EXPECT_EQ(result->GetRecordCount(), count / 2);
            std::vector<std::uint8_t> added(result->GetRecordBufferSize(), 0);
            result->InitRecordBuffer(added.data());
            std::uint8_t value[4] = {};
            PutI32(value, 9999);
            result->PutFieldValue(1, added.data(), false, true, value);
            result->AppendRecord(added.data(), false);
            EXPECT_EQ(result->GetRecordIdentifier(added.data()), count + 1);
            left.push_back("9999|NULL");
            EXPECT_EQ(CursorRows(*result), left);
        }
    }
}

// Rows are built in the slots of the batch that appends them, slots an earlier batch used:
// a NULL, a shorter text or a calculated value leaves nothing of the row before it, and a
// TOP that ends the walk inside a batch keeps just its rows.
TEST(ResultTable, RowsBuiltInReusedBatchSlotsKeepOnlyTheirOwnValues)
{
    constexpr int Count = 9000;
    TTextRows rows;
    std::vector<std::string> whole;
    for (int i = 1; i <= Count; ++i) {
        const std::string v = i % 3 == 0 ? "NULL" : std::to_string(i * 7);
        const std::string c = i % 5 == 0 ? "NULL" : (i % 2 == 0 ? "t" : "text of row " + std::to_string(i));
        rows.push_back({std::to_string(i), v, c});
        whole.push_back(std::to_string(i) + "|" + v + "|" + c + "|" + (v == "NULL" ? v : std::to_string(i * 7 + 1)));
    }
    TSelectEnv env;
    env.Table("n", {"k:i", "v:i", "c:c20"}, rows);
    EXPECT_EQ(env.Run("SELECT k, v, c, v + 1 FROM n WHERE k > 0"), whole);
    EXPECT_FALSE(env.LastLive);
    for (const int top : {4097, 4096, 300, 1}) {
        SCOPED_TRACE(top);
        EXPECT_EQ(env.Run("SELECT k, v, c, v + 1 FROM n WHERE k > 0 TOP " + std::to_string(top)),
                  std::vector<std::string>(whole.begin(), whole.begin() + top));
    }
}

// A private result's files stay in memory below their bound: while it is read nothing of it
// is on disk in the private folder, though the folder's listing names its files; a result
// past the bound (about 5 MB of records) is written there. Each answers every row and leaves
// nothing behind.
TEST(ResultTable, PrivateResultsStayInMemoryUpToTheirBound)
{
    constexpr int count = 20000;
    TTextRows rows;
    for (int i = 1; i <= count; ++i) rows.push_back({std::to_string(i), "row " + std::to_string(i)});
    TSelectEnv env;
    testsupport::TempFolder privateFolder;
    env.Session->SetPrivateDir(privateFolder.Dir());
    env.Table("n", {"v:i", "c:c250"}, rows);
    auto onDisk = [&] {
        return std::distance(std::filesystem::directory_iterator(privateFolder.Path()),
                             std::filesystem::directory_iterator());
    };
    auto listed = [&] {
        std::vector<std::string> names;
        ListStorageFiles(names, ShortString(privateFolder.Dir() + "*"), false, true);
        return names.size();
    };
    struct TCase {
        const char* Text;
        std::int32_t Rows;
        bool Written;
    };
    const TCase cases[] = {{"SELECT v, c FROM n WHERE v <= 1000", 1000, false}, {"SELECT v, c FROM n", count, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        {
            TQueryStatement statement(env.Directory);
            statement.Prepare(c.Text);
            for (int run = 0; run < 2; ++run) {
                TDataCursor* result = nullptr;
                statement.Execute(result, 0, false, nullptr, nullptr);
                ASSERT_NE(result, nullptr);
                EXPECT_FALSE(result->IsInMemory());
                const std::vector<std::string> answer = CursorRows(*result);
                ASSERT_EQ(answer.size(), static_cast<std::size_t>(c.Rows));
                EXPECT_EQ(answer.back(), std::to_string(c.Rows) + "|row " + std::to_string(c.Rows));
                EXPECT_EQ(onDisk() > 0, c.Written);
                EXPECT_GE(listed(), 2u);
            }
        }
        EXPECT_EQ(onDisk(), 0);
        EXPECT_EQ(listed(), 0u);
    }
}

// A private result in the folder of a directory in a transaction joins the transaction, as
// any table opened there, answers its rows on each run and leaves no file behind, whether the
// transaction is committed or rolled back.
TEST(ResultTable, PrivateResultsInTheTransactionsFolderJoinIt)
{
    TTextRows rows;
    for (int i = 1; i <= 300; ++i) rows.push_back({std::to_string(i), "row " + std::to_string(i)});
    TSelectEnv env;
    env.Session->SetPrivateDir(env.Folder.Dir());
    env.Table("n", {"v:i", "c:c40"}, rows);
    auto listed = [&] {
        std::vector<std::string> names;
        ListStorageFiles(names, ShortString(env.Folder.Dir() + "*"), false, true);
        return names.size();
    };
    const std::size_t before = listed();
    for (const char* end : {"COMMIT", "ROLLBACK"}) {
        SCOPED_TRACE(end);
        env.Run("START TRANSACTION");
        ASSERT_TRUE(env.Directory->InTransaction());
        {
            TQueryStatement statement(env.Directory);
            statement.Prepare("SELECT v, c FROM n WHERE v > 100");
            for (int run = 0; run < 2; ++run) {
                TDataCursor* result = nullptr;
                statement.Execute(result, 0, false, nullptr, nullptr);
                ASSERT_NE(result, nullptr);
                ASSERT_NE(result->GetTable(), nullptr);
                EXPECT_TRUE(result->GetTable()->InTransaction());
                const std::vector<std::string> answer = CursorRows(*result);
                ASSERT_EQ(answer.size(), 200u);
                EXPECT_EQ(answer.front(), "101|row 101");
            }
        }
        env.Run(end);
        EXPECT_FALSE(env.Directory->InTransaction());
        EXPECT_EQ(listed(), before);
        EXPECT_EQ(env.Run("SELECT COUNT(*) FROM n"), std::vector<std::string>{"300"});
    }
}

// Every result answers the default full-text parameters: one row in memory, a result held
// below its bound, one written to the private folder, a named one; and so does a table.
TEST(ResultTable, ResultsAnswerTheDefaultTextParameters)
{
    TTextRows rows;
    for (int i = 1; i <= 20000; ++i) rows.push_back({std::to_string(i), "row " + std::to_string(i)});
    TSelectEnv env;
    testsupport::TempFolder privateFolder;
    env.Session->SetPrivateDir(privateFolder.Dir());
    env.Table("n", {"v:i", "c:c250"}, rows);
    TLanguageStringList words;
    TCharSet space;
    TCharSet include;
    GetDefaultTextIndexParams(words, space, include);
    ASSERT_GT(words.Count(), 0);
    auto expectDefaults = [&](TDataCursor& cursor) {
        const TLanguageStringList& stored = cursor.GetTextIndexStopWords();
        ASSERT_EQ(stored.Count(), words.Count());
        for (int i = 0; i < words.Count(); ++i) EXPECT_EQ(stored.Strings(i), words.Strings(i)) << i;
        EXPECT_TRUE(cursor.GetTextIndexSpaceChars() == space);
        EXPECT_TRUE(cursor.GetTextIndexIncludeChars() == include);
    };
    const char* const texts[] = {
        "SELECT v, c FROM n WHERE v = 7",
        "SELECT v, c FROM n WHERE v <= 1000",
        "SELECT v, c FROM n",
        "SELECT v, c INTO named FROM n WHERE v <= 10",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TQueryStatement statement(env.Directory);
        statement.Prepare(text);
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        ASSERT_NE(result, nullptr);
        expectDefaults(*result);
    }
    TDataCursor table(env.Directory);
    table.SetTableName("n");
    table.Open();
    expectDefaults(table);
}

// Plain columns of every type come into a canned result as the source holds them, NULLs
// and the values at each type's edges included, in each of a batch's rows; a column the
// result stores as another type (SUM of a smallint) is widened.
TEST(ResultTable, ColumnsOfEveryTypeKeepTheirValues)
{
    const TTextRows rows = {
        {"1", "-32768", "65535", "-9223372036854775807", "-1.5", "true", "12.25", "738000", "abc"},
        {"2", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
        {"3", "32767", "0", "9223372036854775807", "1e300", "false", "-0.01", "1", "x y"},
        {"4", "0", "1", "0", "0", "true", "0", "NULL", "z"},
    };
    TSelectEnv env;
    env.Table("typed", {"i:i", "s:s", "w:w", "l:l", "f:f", "b:b", "n:n", "d:d", "c:c10"}, rows);
    std::vector<std::string> whole;
    {
        TDataCursor source(env.Directory);
        source.SetTableName("typed");
        source.Open();
        whole = CursorRows(source);
        source.Close(false);
    }
    ASSERT_EQ(whole.size(), rows.size());
    EXPECT_EQ(env.Run("SELECT i, s, w, l, f, b, n, d, c FROM typed WHERE i > 0"), whole);
    EXPECT_FALSE(env.LastLive);
    EXPECT_EQ(env.Run("SELECT i, s, w, l, f, b, n, d, c FROM typed WHERE i > 0 ORDER BY i DESC"),
              std::vector<std::string>(whole.rbegin(), whole.rend()));
    EXPECT_EQ(env.Run("SELECT SUM(s), MIN(w), MAX(l) FROM typed"),
              (std::vector<std::string>{"-1|0|9223372036854775807"}));
}

// A private result keeps a small record cache of its own however large the session's is:
// its rows are written once and read in order. Reading a result of many cache fills gives
// every row, and the result's cache stays within its bound.
TEST(ResultTable, PrivateResultsKeepASmallRecordCache)
{
    constexpr int count = 6000;
    TTextRows rows;
    for (int i = 1; i <= count; ++i) rows.push_back({std::to_string(i), "row " + std::to_string(i)});
    TSelectEnv env;
    env.Session->DataCacheBytes = 256u << 20;
    env.Session->DataCacheRecordLimit = 4000000;
    env.Table("n", {"v:i", "c:c250"}, rows);
    TQueryStatement statement(env.Directory);
    statement.Prepare("SELECT v, c FROM n WHERE v > 0");
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, false, nullptr, nullptr);
    ASSERT_NE(result, nullptr);
    const std::vector<std::string> answer = CursorRows(*result);
    ASSERT_EQ(answer.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(answer.front(), "1|row 1");
    EXPECT_EQ(answer.back(), std::to_string(count) + "|row " + std::to_string(count));
    TDataFile& file = result->GetTable()->GetDataFile();
    const std::size_t bound = (256u << 10) / result->GetRecordSize();
    EXPECT_LE(file.GetRecordCacheCapacity(), bound + 64);
    EXPECT_LE(file.GetCachedRecordCount(), bound + 64);
    // A table of the session keeps the session's size.
    TDataCursor source(env.Directory);
    source.SetTableName("n");
    source.Open();
    EXPECT_GT(source.GetTable()->GetDataFile().GetRecordCacheCapacity(), static_cast<std::size_t>(count));
    source.Close(false);
}

}  // namespace
}  // namespace sqltest

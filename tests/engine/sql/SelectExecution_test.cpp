// SELECT execution over real tables: TOP and MaxRowCount with and without a sort, DISTINCT,
// ORDER BY, UNION chains, joins through an inner index, IN (SELECT ...), LASTAUTOINC, BLOB and
// memo results, progress and abort, WITH LOCKS against a second session and a second process,
// re-execution after their changes, and the timing.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/base/LockRetry.h"
#include "platform/win/Clock.h"
#include "tests/engine/sql/SelectTestSupport.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/WriteFault.h"

namespace sqltest {
namespace {

// The file of table u with that extension, found without regard to case.
std::string TableFileOf(const TSelectEnv& env, const std::string& extension)
{
    for (const auto& entry : std::filesystem::directory_iterator(env.Folder.Path())) {
        std::string name = entry.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::toupper(ch); });
        if (name == "U" + extension) return entry.path().string();
    }
    return env.Folder.Path() + "/u" + extension;
}
std::string DataFileOf(const TSelectEnv& env) { return TableFileOf(env, ".DAT"); }
std::string IndexFileOf(const TSelectEnv& env) { return TableFileOf(env, ".IDX"); }

struct TNumbersEnv : TSelectEnv {
    TNumbersEnv()
    {
        Table("t", {"v:i", "c:c10"},
              {{"5", "e"}, {"3", "c"}, {"9", "i"}, {"1", "a"}, {"7", "g"}, {"3", "C"}, {"8", "h"}});
        Table("u", {"v:i", "c:c10"}, {{"3", "c"}, {"4", "d"}, {"3", "c"}});
    }
};

TEST(SelectExecution, TopMaxRowCountAndSorts)
{
    struct TCase {
        const char* Text;
        std::int32_t MaxRows;
        std::vector<std::string> Rows;
    };
    const TCase cases[] = {
        {"SELECT v FROM t", -1, {"5", "3", "9", "1", "7", "3", "8"}},
        {"SELECT v FROM t", 0, {}},
        {"SELECT v FROM t", 3, {"5", "3", "9"}},
        {"SELECT v FROM t TOP 2", -1, {"5", "3"}},
        {"SELECT v FROM t TOP 2", 1, {"5"}},
        // With a sort the limit takes the first rows in its order.
        {"SELECT v FROM t ORDER BY v", 3, {"1", "3", "3"}},
        {"SELECT v FROM t ORDER BY v DESC TOP 3", -1, {"9", "8", "7"}},
        {"SELECT v FROM t ORDER BY v DESC TOP 3", 2, {"9", "8"}},
        {"SELECT v FROM t ORDER BY v", 0, {}},
        {"SELECT v, COUNT(*) FROM t GROUP BY v", 3, {"1|1", "3|2", "5|1"}},
        {"SELECT v, COUNT(*) FROM t GROUP BY v ORDER BY v DESC", 3, {"9|1", "8|1", "7|1"}},
        // ORDER BY equal to the GROUP BY sorts once and takes TOP there.
        {"SELECT v, COUNT(*) FROM t GROUP BY v ORDER BY v TOP 2", -1, {"1|1", "3|2"}},
        {"SELECT v, COUNT(*) FROM t GROUP BY v", 0, {}},
        {"SELECT COUNT(*) FROM t", 3, {"7"}},
        {"SELECT COUNT(*) FROM t", 0, {}},
        {"SELECT SUM(v) FROM t", 0, {}},
        {"SELECT DISTINCT v FROM t", -1, {"1", "3", "5", "7", "8", "9"}},
        {"SELECT DISTINCT v FROM t", 2, {"1", "3"}},
        {"SELECT DISTINCT v FROM t ORDER BY v DESC", 2, {"9", "8"}},
        {"SELECT DISTINCT v FROM t ORDER BY v TOP 3", -1, {"1", "3", "5"}},
        {"SELECT c FROM t ORDER BY c NOCASE TOP 4", -1, {"a", "c", "C", "e"}},
        {"SELECT v, c FROM t ORDER BY 2 DESC, 1 TOP 2", -1, {"9|i", "8|h"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + " max " + std::to_string(c.MaxRows));
        TNumbersEnv env;
        EXPECT_EQ(env.Run(c.Text, false, c.MaxRows), c.Rows);
        EXPECT_EQ(env.LastRows, static_cast<std::int32_t>(c.Rows.size()));
    }
}

TEST(SelectExecution, TopWithoutOrderByStopsTheWalk)
{
    TSelectEnv env;
    TTextRows rows;
    for (int i = 0; i < 200; ++i) rows.push_back({std::to_string(i)});
    env.Table("n", {"v:i"}, rows);
    env.Session->SetProgressSteps(100);
    env.Progress = [](int, bool&) {};
    EXPECT_EQ(env.Run("SELECT v FROM n TOP 5").size(), 5u);
    // Reports of 1 % steps up to the sixth record read, then the final 100.
    ASSERT_GE(env.Percents.size(), 2u);
    EXPECT_EQ(env.Percents.back(), 100);
    EXPECT_LE(env.Percents[env.Percents.size() - 2], 3);
    env.Percents.clear();
    EXPECT_EQ(env.Run("SELECT v FROM n ORDER BY v DESC TOP 5"),
              (std::vector<std::string>{"199", "198", "197", "196", "195"}));
    EXPECT_GE(env.Percents[env.Percents.size() - 2], 99);
}

TEST(SelectExecution, AbortKeepsTheRowsCollectedSorted)
{
    TSelectEnv env;
    TTextRows rows;
    for (int i = 0; i < 100; ++i) rows.push_back({std::to_string(100 - i)});
    env.Table("n", {"v:i"}, rows);
    env.Session->SetProgressSteps(100);
    env.Progress = [](int percent, bool& abort) {
        if (percent >= 9) abort = true;
    };
    // The walk ends after the row whose report asked for the abort; the rows are sorted.
    EXPECT_EQ(env.Run("SELECT v FROM n ORDER BY v"),
              (std::vector<std::string>{"92", "93", "94", "95", "96", "97", "98", "99", "100"}));
    EXPECT_EQ(env.Run("SELECT COUNT(*), MIN(v) FROM n WHERE v > 0"), (std::vector<std::string>{"9|92"}));
}

// A write of the result that fails leaves the rows taken before it, in walk order, each
// with its "Sys Deleted" key (deleting one takes that key out); the statement runs whole
// again afterwards. Swept over every write the statement makes to its table files.
TEST(SelectExecution, AFailedResultWriteKeepsTheRowsTakenBefore)
{
    TSelectEnv env;
    TTextRows rows;
    for (int i = 0; i < 1500; ++i) rows.push_back({std::to_string(1500 - i), "r" + std::to_string(i)});
    env.Table("n", {"v:i", "c:c250"}, rows);
    struct TCase {
        const char* Text;
        bool Sorted;
    };
    const TCase cases[] = {{"SELECT v, c FROM n", false}, {"SELECT v, c FROM n ORDER BY v", true}};
    for (const TCase& c : cases) {
        const std::vector<std::string> whole = env.Run(c.Text);
        ASSERT_EQ(whole.size(), rows.size());
        int nth = 1;
        for (;; ++nth) {
            SCOPED_TRACE(std::string(c.Text) + " write " + std::to_string(nth));
            TQueryStatement statement(env.Directory);
            statement.Prepare(c.Text);
            TDataCursor* result = nullptr;
            const int code = testsupport::CodeWithFailingWrite(
                nth, ".DAT", [&] { statement.Execute(result, 0, false, nullptr, nullptr); });
            if (code == 0) {
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(CursorRows(*result), whole);
                break;
            }
            ASSERT_NE(statement.MasterQuery->ResultCursor, nullptr);
            TDataCursor& kept = *statement.MasterQuery->ResultCursor;
            const std::vector<std::string> taken = CursorRows(kept);
            // A write after the last row (the keys, the header) leaves every row.
            ASSERT_LE(taken.size(), whole.size());
            // Unsorted, the rows are the first of the walk; the sort comes after the walk.
            if (!c.Sorted) {
                EXPECT_TRUE(std::equal(taken.begin(), taken.end(), whole.begin()));
            } else {
                for (std::size_t i = 0; i < taken.size(); ++i)
                    EXPECT_EQ(taken[i], rows[i][0] + "|" + rows[i][1]);
            }
            EXPECT_EQ(kept.GetRecordCount(), static_cast<std::int32_t>(taken.size()));
            if (!taken.empty()) {
                kept.SetToBegin();
                std::vector<std::uint8_t> record(kept.GetRecordBufferSize(), 0);
                ASSERT_EQ(kept.GetNextRecord(record.data()), 0);
                kept.DeleteRecord(record.data(), false);
                EXPECT_EQ(kept.GetRecordCount(), static_cast<std::int32_t>(taken.size()) - 1);
            }
            statement.Execute(result, 0, false, nullptr, nullptr);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(CursorRows(*result), whole);
        }
        // The rows go in several writes.
        EXPECT_GE(nth, 4);
    }
}

TEST(SelectExecution, UnionChains)
{
    struct TCase {
        const char* Text;
        std::vector<std::string> Rows;
    };
    const TCase cases[] = {
        {"SELECT v FROM t WHERE v = 3 UNION SELECT v FROM u WHERE v = 3", {"3"}},
        {"SELECT v FROM t WHERE v = 3 UNION ALL SELECT v FROM u WHERE v = 3", {"3", "3", "3", "3"}},
        {"SELECT v, c FROM t WHERE v < 4 UNION SELECT v, c FROM u ORDER BY 1 DESC, 2", {"4|d", "3|C", "3|c", "1|a"}},
        {"SELECT v FROM t UNION SELECT v FROM u ORDER BY v TOP 3", {"1", "3", "4"}},
        // A chain merges from its end: u UNION ALL u first, then the distinct UNION with t.
        {"SELECT v FROM t WHERE v < 4 UNION SELECT v FROM u UNION ALL SELECT v FROM u ORDER BY v", {"1", "3", "4"}},
        {"SELECT v FROM t WHERE v < 4 UNION ALL SELECT v FROM u UNION SELECT v FROM u ORDER BY v",
         {"1", "3", "3", "3", "4"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TNumbersEnv env;
        std::vector<std::string> rows = env.Run(c.Text);
        if (std::string(c.Text).find("ORDER BY") == std::string::npos) rows = Sorted(rows);
        EXPECT_EQ(rows, c.Rows);
        // The row count is the merged result's.
        EXPECT_EQ(env.LastRows, static_cast<std::int32_t>(c.Rows.size()));
    }
    TNumbersEnv env;
    EXPECT_EQ(env.Run("SELECT v FROM t UNION SELECT v FROM u ORDER BY v", false, 2),
              (std::vector<std::string>{"1", "3"}));
}

TEST(SelectExecution, InSubSelectLiveAndCanned)
{
    TNumbersEnv env;
    const std::vector<std::string> expected{"3|C", "3|c"};
    // A plain sub-select is live; DISTINCT and an expression make it canned.
    EXPECT_EQ(Sorted(env.Run("SELECT v, c FROM t WHERE v IN (SELECT v FROM u)")), expected);
    EXPECT_EQ(Sorted(env.Run("SELECT v, c FROM t WHERE v IN (SELECT DISTINCT v FROM u)")), expected);
    EXPECT_EQ(Sorted(env.Run("SELECT v, c FROM t WHERE v IN (SELECT v + 0 FROM u)")), expected);
    EXPECT_EQ(Sorted(env.Run("SELECT v, c FROM t WHERE v IN (SELECT v FROM u)", true)), expected);
    EXPECT_EQ(Sorted(env.Run("SELECT c FROM t WHERE v NOT IN (SELECT v FROM u WHERE c = 'c') AND v < 6")),
              (std::vector<std::string>{"a", "e"}));
    EXPECT_EQ(env.Run("SELECT COUNT(*) FROM t WHERE v IN (SELECT v FROM u)"), (std::vector<std::string>{"2"}));
}

TEST(SelectExecution, CalculatedColumnsOfALiveResultEqualTheCannedOnes)
{
    TNumbersEnv env;
    env.Table("m", {"v:i", "n:m"}, {{"1", "short memo"}, {"2", "NULL"}});
    TFieldDescriptor id = testsupport::MakeField(0, "id", fldInteger, 0, fldstAutoInc);
    CreateSqlTable(env.Directory, "auto", {id, testsupport::MakeField(0, "v", fldInteger)});
    env.Append("auto", {{"NULL", "1"}, {"NULL", "2"}});
    const char* const texts[] = {
        "SELECT v, v * 2, UPPER(c), UPPER('x'), c + '!' FROM t",
        "SELECT v, v IN (1, 3, 5), v BETWEEN 2 AND 5, IF(v > 4, 'big', 'small') FROM t",
        "SELECT v, LASTAUTOINC('auto'), id + 10 FROM auto",
        "SELECT v, CAST(v AS CHAR(3)), SUBSTRING(c FROM 2), v / 2 FROM t WHERE v > 2",
        "SELECT v, LENGTH(n), POS('memo' IN n) FROM m",
        // The last member of a union is live: its calculated column reaches the merged result.
        "SELECT v, c FROM t UNION ALL SELECT v + 100, UPPER(c) FROM u",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const std::vector<std::string> canned = env.Run(text);
        const std::vector<std::string> live = env.Run(text, true);
        EXPECT_EQ(env.LastLive, std::string_view(text).find("UNION") == std::string_view::npos);
        EXPECT_EQ(Sorted(live), Sorted(canned));
    }
}

// The position a live result's cursor has when Execute hands it over: what the current
// record answers there, then the record the next step reaches.
TEST(SelectExecution, ALiveResultStartsWhereItsTableOpenLeftIt)
{
    struct TCase {
        const char* Text;
        const char* Start;
    };
    const TCase cases[] = {
        {"SELECT v FROM t", "8705 bof next 5"},
        {"SELECT v FROM k", "8705 bof next 5"},
        // Switched to the index from the first record the open read.
        {"SELECT v FROM k ORDER BY v", "0 5 next 9"},
        {"SELECT v FROM t WHERE v > 4", "8705 bof next 5"},
        {"SELECT v FROM k WHERE v > 4", "8705 bof next 5"},
        {"SELECT v FROM e", "8709 bof eof next 8706"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TNumbersEnv env;
        env.Table("k", {"v:i", "c:c10"}, {{"5", "e"}, {"3", "c"}, {"9", "i"}, {"1", "a"}}, {{1}});
        env.Table("e", {"v:i"}, {});
        TQueryStatement statement(env.Directory);
        statement.RequestLive = true;
        statement.Prepare(c.Text);
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        ASSERT_TRUE(statement.Live);
        ASSERT_NE(result, nullptr);
        std::vector<std::uint8_t> record(result->GetRecordBufferSize(), 0);
        const EngineCode current = result->GetCurrentRecord(record.data(), false);
        std::string start = std::to_string(current) + (result->AtBof() ? " bof" : "") + (result->AtEof() ? " eof" : "");
        if (current == 0) start += " " + FieldText(*result, 1, record.data());
        const EngineCode next = result->GetNextRecord(record.data());
        start += " next " + (next == 0 ? FieldText(*result, 1, record.data()) : std::to_string(next));
        EXPECT_EQ(start, c.Start);
    }
}

TEST(SelectExecution, ReplaceKeepsTheWholeGrownTextUpToTheStringLimit)
{
    TSelectEnv env;
    env.Table("r", {"k:i", "v:c6"}, {{"1", "banana"}, {"2", std::string(6, 'a')}});
    env.Table("long", {"v:c200"}, {{std::string(200, 'a')}});
    env.Table("w", {"k:i", "v:c250"}, {});
    EXPECT_EQ(env.Run("SELECT REPLACE('a' WITH 'bb' IN v), LENGTH(REPLACE('a' WITH 'bb' IN v)) FROM r"),
              (std::vector<std::string>{"bbbnbbnbb|9", std::string(12, 'b') + "|12"}));
    env.Run("INSERT INTO w SELECT k, REPLACE('a' WITH 'bb' IN v) FROM r");
    EXPECT_EQ(env.Run("SELECT k, v FROM w ORDER BY k"),
              (std::vector<std::string>{"1|bbbnbbnbb", "2|" + std::string(12, 'b')}));
    // Beyond 250 characters a string result is cut there.
    EXPECT_EQ(env.Run("SELECT REPLACE('a' WITH 'bb' IN v) FROM long"),
              (std::vector<std::string>{std::string(250, 'b')}));
}

TEST(SelectExecution, LastAutoIncInTheSelectListAndInWhere)
{
    TSelectEnv env;
    env.Table("a", {"id:i", "v:i"}, {});
    {
        TDataCursor cursor(env.Directory);
        cursor.SetTableName("a");
        cursor.Open();
        cursor.Close(false);
    }
    TFieldDescriptor id = testsupport::MakeField(0, "id", fldInteger, 0, fldstAutoInc);
    CreateSqlTable(env.Directory, "auto", {id, testsupport::MakeField(0, "v", fldInteger)});
    env.Append("auto", {{"NULL", "1"}, {"NULL", "2"}, {"NULL", "3"}});
    EXPECT_EQ(env.Run("SELECT LASTAUTOINC('auto'), v FROM auto WHERE v = 1"), (std::vector<std::string>{"3|1"}));
    try {
        env.Run("SELECT v FROM auto WHERE id = LASTAUTOINC('auto')");
        ADD_FAILURE() << "no error";
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(e.ErrorCode, VELLUM_SQLPARSE);
        EXPECT_EQ(e.ErrorContext[CtxText].Str(), "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    }
}

TEST(SelectExecution, BlobAndMemoResults)
{
    TSelectEnv env;
    const std::string big(70000, 'x');
    env.Table("b", {"k:i", "m:m", "r:B"}, {{"1", "memo one", "raw"}, {"2", big, "NULL"}, {"3", "NULL", "z"}});
    EXPECT_EQ(env.Run("SELECT k, m, r FROM b ORDER BY k DESC"),
              (std::vector<std::string>{"3|NULL|z", "2|" + big + "|NULL", "1|memo one|raw"}));
    EXPECT_EQ(env.Run("SELECT k, m FROM b WHERE m LIKE 'memo%'"), (std::vector<std::string>{"1|memo one"}));
    EXPECT_EQ(env.Run("SELECT k, r FROM b WHERE k = 1 UNION ALL SELECT k, r FROM b WHERE k = 3"),
              (std::vector<std::string>{"1|raw", "3|z"}));
}

TEST(SelectExecution, ExecutionTimeFromTheInjectedClock)
{
    struct TCase {
        std::uint32_t Start;
        std::uint32_t During;
        double Seconds;
    };
    // The clock moves inside the row walk; a clock that did not move or wrapped gives 0.
    const TCase cases[] = {{1000, 2500, 1.5}, {1000, 1000, 0.0}, {0xFFFFFF00u, 0x100u, 0.0}};
    for (const TCase& c : cases) {
        TNumbersEnv env;
        std::uint32_t now = c.Start;
        platform::win::SetTickCountFunction([&now] { return now; });
        env.Progress = [&now, &c](int, bool&) { now = c.During; };
        TQueryStatement statement(env.Directory);
        statement.SetProgressCallback(&env, &TSelectEnv::OnProgress);
        statement.Prepare("SELECT v FROM t");
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        platform::win::RestoreDefaultTickCount();
        EXPECT_DOUBLE_EQ(statement.ExecutionTime, c.Seconds);
        EXPECT_DOUBLE_EQ(statement.MasterQuery->ExecutionTime, c.Seconds);
    }
}

TEST(SelectExecution, ReExecutingWithOtherParameters)
{
    TNumbersEnv env;
    TQueryStatement statement(env.Directory);
    statement.Prepare("SELECT c FROM t WHERE v = ?");
    ASSERT_EQ(statement.ParamCount, 1);
    TFieldDescriptor d = testsupport::MakeField(1, "p", fldInteger);
    d.Offset = 0;
    for (const auto& [value, rows] : std::vector<std::pair<int, std::vector<std::string>>>{
             {3, {"C", "c"}}, {9, {"i"}}, {4, {}}}) {
        std::uint8_t record[8] = {1};
        PutI32(record + 1, value);
        TDataCursor* result = nullptr;
        statement.Execute(result, 1, false, record, &d);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(Sorted(CursorRows(*result)), rows);
    }
}

// A source walks and counts its live records (deleted ones among them in the file), also once
// rows went between a statement's preparation and its execution, live or canned, with a
// filter, a key, or nothing placed on it; a canned result keeps the record order.
TEST(SelectExecution, SourcesInRecordOrderGiveTheirLiveRecords)
{
    struct TCase {
        const char* Text;
        bool Live;
        std::vector<std::string> Rows;
    };
    const std::vector<TCase> cases = {
        {"SELECT k, v FROM u", false, {"5|50", "2|20", "1|10", "7|70", "6|60", "4|40"}},
        // A live result walks the table in its key order.
        {"SELECT k, v FROM u", true, {"1|10", "2|20", "4|40", "5|50", "6|60", "7|70"}},
        {"SELECT COUNT(*) FROM u", false, {"6"}},
        {"SELECT k FROM u WHERE v > 30", false, {"5", "7", "6", "4"}},
        {"SELECT k FROM u WHERE v > 30", true, {"4", "5", "6", "7"}},
        {"SELECT k FROM u WHERE k = 7", false, {"7"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Text) + (c.Live ? " (live)" : ""));
        TSelectEnv env;
        env.Run("CREATE TABLE u (k INTEGER, v INTEGER, PRIMARY KEY (k))");
        for (int k : {5, 2, 8, 1, 7, 3, 6, 4})
            env.Run("INSERT INTO u VALUES (" + std::to_string(k) + ", " + std::to_string(10 * k) + ")");
        env.Run("DELETE FROM u WHERE k = 8 OR k = 3");
        EXPECT_EQ(env.Run(c.Text, c.Live), c.Rows);
        TQueryStatement statement(env.Directory);
        statement.RequestLive = c.Live;
        statement.Prepare(c.Text);
        // Another statement deletes a row between the preparation and the execution.
        env.Run("DELETE FROM u WHERE k = 6");
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        ASSERT_NE(result, nullptr);
        std::vector<std::string> expected = c.Rows;
        if (std::string(c.Text) == "SELECT COUNT(*) FROM u") expected = {"5"};
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const std::string& row) { return row == "6" || row == "6|60"; }),
                       expected.end());
        EXPECT_EQ(CursorRows(*result), expected);
        EXPECT_EQ(result->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
    }
}

// A prepared point SELECT executed again gives the rows another session and another process
// changed in between; its read locks are given back when it returns, and a long walk gives
// them back after its first rows, so another process appends meanwhile.
TEST(SelectExecution, PreparedPointSelectSeesOtherUsersAndLetsThemWrite)
{
    TSelectEnv env;
    env.Run("CREATE TABLE u (k INTEGER, v INTEGER, PRIMARY KEY (k))");
    TTextRows rows;
    for (int k = 1; k <= 200; ++k) rows.push_back({std::to_string(k), std::to_string(k * 10)});
    env.Append("u", rows);
    TDataSession otherSession;
    TDataDirectory* other = otherSession.OpenDataDirectory("Agency", env.Folder.Dir());
    auto otherRuns = [&](const std::string& sql) {
        TQueryStatement statement(other);
        statement.Prepare(sql);
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
    };
    const std::string writer = std::string(QM_TEST_BIN_DIR) + "/sql_SqlWriter_helper " + env.Folder.Path() + " u ";
    TQueryStatement statement(env.Directory);
    statement.Prepare("SELECT k, v FROM u WHERE k = ?");
    TFieldDescriptor d = testsupport::MakeField(1, "p", fldInteger);
    d.Offset = 0;
    auto run = [&](int key) {
        std::uint8_t record[5] = {1};
        PutI32(record + 1, key);
        TDataCursor* result = nullptr;
        statement.Execute(result, 1, false, record, &d);
        return result != nullptr ? CursorRows(*result) : std::vector<std::string>{};
    };
    EXPECT_EQ(run(7), (std::vector<std::string>{"7|70"}));
    // The second process appends k = 500 (v NULL): the statement's locks are gone.
    ASSERT_EQ(0, std::system((writer + "500").c_str()));
    EXPECT_EQ(run(500), (std::vector<std::string>{"500|NULL"}));
    otherRuns("UPDATE u SET v = 71 WHERE k = 7");
    EXPECT_EQ(run(7), (std::vector<std::string>{"7|71"}));
    otherRuns("DELETE FROM u WHERE k = 7");
    EXPECT_EQ(run(7), std::vector<std::string>{});
    otherRuns("INSERT INTO u VALUES (7, 72)");
    EXPECT_EQ(run(7), (std::vector<std::string>{"7|72"}));
    // Half-way through a walk of every row another process appends.
    int exitCode = -1;
    env.Progress = [&](int percent, bool&) {
        if (percent >= 50 && exitCode < 0) exitCode = std::system((writer + "600").c_str());
    };
    env.Run("SELECT k, v FROM u WHERE v >= 0");
    env.Progress = nullptr;
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(env.Run("SELECT k FROM u WHERE k = 600"), (std::vector<std::string>{"600"}));
}

// A statement's source table keeps its caches past the statement's close; whatever another
// process does to the table before the next statement, that statement answers from the files
// as they are then: changed rows, an optimize or a restructure that renames new files in, the
// table dropped and made again the same way (same counters, same sizes), counters that wrap,
// and a header damaged behind the counters.
TEST(SelectExecution, NextStatementSeesOtherProcessChangesAfterKeptCaches)
{
    const std::string helper = std::string(QM_TEST_BIN_DIR) + "/sql_SqlWriter_helper ";
    const int order[] = {5, 2, 8, 1, 7, 3, 6, 4};
    auto rowsFrom = [](int add, bool widened) {
        std::vector<std::string> rows;
        for (int k = 2; k <= 7; ++k)
            rows.push_back(std::to_string(k) + "|" + std::to_string(10 * k + add) + (widened ? "|NULL" : ""));
        return rows;
    };
    struct TCase {
        const char* Name;
        std::function<void(TSelectEnv&, const std::function<void(const std::string&)>&)> Change;
        std::vector<std::string> Rows;  // none with Fails
        bool Fails = false;
        bool WrapCounters = false;
    };
    auto fill = [&](const std::function<void(const std::string&)>& sql, int add) {
        sql("CREATE TABLE u (k INTEGER, v INTEGER, PRIMARY KEY (k))");
        for (int k : order) sql("INSERT INTO u VALUES (" + std::to_string(k) + ", " + std::to_string(10 * k + add) + ")");
    };
    const std::vector<TCase> cases = {
        {"update", [](TSelectEnv&, const auto& sql) { sql("UPDATE u SET v = v + 1"); }, rowsFrom(1, false)},
        {"delete",
         [](TSelectEnv&, const auto& sql) { sql("DELETE FROM u WHERE k > 5"); },
         {"2|20", "3|30", "4|40", "5|50"}},
        {"optimize",
         [&](TSelectEnv& env, const auto&) {
             ASSERT_EQ(0, std::system((helper + env.Folder.Path() + " optimize u").c_str()));
         },
         rowsFrom(0, false)},
        {"restructure", [](TSelectEnv&, const auto& sql) { sql("ALTER TABLE u ADD w INTEGER"); }, rowsFrom(0, true)},
        {"drop and create again",
         [&](TSelectEnv&, const auto& sql) {
             sql("DROP TABLE u");
             fill(sql, 1);
         },
         rowsFrom(1, false)},
        {"files of a table made the same way renamed over its files",
         [&](TSelectEnv& env, const auto& sql) {
             sql("CREATE TABLE w (k INTEGER, v INTEGER, PRIMARY KEY (k))");
             for (int k : order)
                 sql("INSERT INTO w VALUES (" + std::to_string(k) + ", " + std::to_string(10 * k + 1) + ")");
             const std::string w = env.Folder.Path() + "/w";
             ASSERT_EQ(0, std::system(("mv " + w + ".DAT " + DataFileOf(env) + " && mv " + w + ".IDX " +
                                       IndexFileOf(env)).c_str()));
         },
         rowsFrom(1, false)},
        {"counters wrap", [](TSelectEnv&, const auto& sql) { sql("UPDATE u SET v = v + 1"); }, rowsFrom(1, false),
         false, true},
        {"header damaged behind its counter",
         [](TSelectEnv& env, const auto&) {
             std::fstream file(DataFileOf(env), std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(4);
             const std::string junk(60, '\xA5');
             file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         },
         {}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSelectEnv env;
        auto sql = [&](const std::string& text) {
            ASSERT_EQ(0, std::system((helper + env.Folder.Path() + " sql '" + text + "'").c_str())) << text;
        };
        fill(sql, 0);
        if (c.WrapCounters) {
            // Both change counters one step before they wrap.
            for (const std::string& file : {DataFileOf(env), IndexFileOf(env)}) {
                std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
                const char top[4] = {'\xFF', '\xFF', '\xFF', '\xFF'};
                f.write(top, 4);
            }
        }
        // The files' last change lies behind the clock that stamps them.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::string query = "SELECT * FROM u WHERE k >= 2 AND k <= 7 ORDER BY k";
        EXPECT_EQ(env.Run(query), rowsFrom(0, false));
        ASSERT_EQ(env.Directory->KeptTableCount(), 1u);
        c.Change(env, sql);
        if (c.Fails) {
            EXPECT_ANY_THROW(env.Run(query));
        } else {
            EXPECT_EQ(env.Run(query), c.Rows);
        }
    }
}

// Between two statements the source table is closed for every other user although it keeps
// its caches: no byte of its files is locked, another process opens it exclusively, and the
// next statement is refused while it does, as a first open would be.
TEST(SelectExecution, KeptSourceTableHoldsNoLockBetweenStatements)
{
    TSelectEnv env;
    env.Run("CREATE TABLE u (k INTEGER, v INTEGER, PRIMARY KEY (k))");
    env.Append("u", {{"1", "10"}, {"2", "20"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::string query = "SELECT k, v FROM u WHERE k = 2";
    EXPECT_EQ(env.Run(query), (std::vector<std::string>{"2|20"}));
    ASSERT_EQ(env.Directory->KeptTableCount(), 1u);
    testsupport::PeerProcess peer(std::string(QM_TEST_BIN_DIR) + "/core_TablePeer_helper");
    ASSERT_EQ(peer.Ask("retry 1 1"), "ok");
    for (const std::string& file : {DataFileOf(env), IndexFileOf(env)})
        EXPECT_EQ(peer.Ask("probe " + file + " 0 " + std::to_string(std::int64_t(1) << 41)), "free") << file;
    ASSERT_EQ(peer.Ask("open " + env.Folder.Dir() + " u exclusive"), "ok");
    SetLockRetryPolicy(CappedLockRetryPolicy(1, 1));
    EXPECT_ANY_THROW(env.Run(query));
    ASSERT_EQ(peer.Ask("close u"), "ok");
    EXPECT_EQ(env.Run(query), (std::vector<std::string>{"2|20"}));
    RestoreDefaultLockRetryPolicy();
    // The kept table taken up by a cursor carries its share mode again while it is open.
    {
        TDataCursor cursor(env.Directory);
        cursor.SetTableName("u");
        cursor.Open();
        EXPECT_NE(peer.Ask("open " + env.Folder.Dir() + " u exclusive"), "ok");
        cursor.Close(false);
    }
    EXPECT_EQ(peer.Ask("open " + env.Folder.Dir() + " u exclusive"), "ok");
}

// A prepared range over the ORDER BY's index, executed again with the same bounds, gives the
// rows another session and another process changed in between, its lower bound inclusive and
// its upper bound exclusive, in either direction.
TEST(SelectExecution, PreparedRangeSeesOtherUsersChanges)
{
    TSelectEnv env;
    env.Run("CREATE TABLE u (k INTEGER, v INTEGER, PRIMARY KEY (k))");
    env.Run("CREATE INDEX uv ON u (v)");
    TTextRows rows;
    for (int k = 1; k <= 19; k += 2) rows.push_back({std::to_string(k), std::to_string(k * 10)});
    env.Append("u", rows);
    TDataSession otherSession;
    TDataDirectory* other = otherSession.OpenDataDirectory("Agency", env.Folder.Dir());
    auto otherRuns = [&](const std::string& sql) {
        TQueryStatement statement(other);
        statement.Prepare(sql);
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
    };
    const std::string writer = std::string(QM_TEST_BIN_DIR) + "/sql_SqlWriter_helper " + env.Folder.Path() + " u ";
    struct TStep {
        std::function<void()> Change;
        std::vector<std::string> Rows;  // ascending
    };
    const std::vector<TStep> steps = {
        {[] {}, {"5|50", "7|70", "9|90"}},
        {[&] { ASSERT_EQ(0, std::system((writer + "6").c_str())); }, {"5|50", "6|NULL", "7|70", "9|90"}},
        {[&] { otherRuns("DELETE FROM u WHERE k = 7"); }, {"5|50", "6|NULL", "9|90"}},
        {[&] { otherRuns("UPDATE u SET k = 12 WHERE k = 9"); }, {"5|50", "6|NULL"}},
        {[&] { otherRuns("INSERT INTO u VALUES (4, 40)"); }, {"4|40", "5|50", "6|NULL"}},
        {[&] { otherRuns("INSERT INTO u VALUES (10, 100)"); }, {"4|40", "5|50", "6|NULL"}},
        {[&] { otherRuns("DELETE FROM u WHERE k < 10"); }, {}},
    };
    TQueryStatement ascending(env.Directory);
    ascending.Prepare("SELECT k, v FROM u WHERE k >= ? AND k < ? ORDER BY k");
    TQueryStatement descending(env.Directory);
    descending.Prepare("SELECT k, v FROM u WHERE k < ? AND k >= ? ORDER BY k DESC");
    std::vector<TFieldDescriptor> d = {testsupport::MakeField(1, "p", fldInteger),
                                       testsupport::MakeField(2, "q", fldInteger)};
    d[1].Offset = 5;
    auto run = [&](TQueryStatement& statement, int first, int second) {
        std::uint8_t record[10] = {1, 0, 0, 0, 0, 1};
        PutI32(record + 1, first);
        PutI32(record + 6, second);
        TDataCursor* result = nullptr;
        statement.Execute(result, 2, false, record, d.data());
        return result != nullptr ? CursorRows(*result) : std::vector<std::string>{};
    };
    // A prepared point lookup by the key sees the same changes.
    TQueryStatement point(env.Directory);
    point.Prepare("SELECT k, v FROM u WHERE k = ?");
    auto lookup = [&](int key) {
        std::uint8_t record[5] = {1};
        PutI32(record + 1, key);
        TDataCursor* result = nullptr;
        point.Execute(result, 1, false, record, d.data());
        return result != nullptr ? CursorRows(*result) : std::vector<std::string>{};
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].Change();
        EXPECT_EQ(run(ascending, 4, 10), steps[i].Rows);
        std::vector<std::string> reversed(steps[i].Rows.rbegin(), steps[i].Rows.rend());
        EXPECT_EQ(run(descending, 10, 4), reversed);
        EXPECT_TRUE(ascending.MasterQuery->SourceTables.front()->Cursor->RangeActive());
        for (const int key : {5, 6, 7}) {
            std::vector<std::string> expected;
            for (const auto& row : steps[i].Rows)
                if (row.rfind(std::to_string(key) + "|", 0) == 0) expected.push_back(row);
            EXPECT_EQ(lookup(key), expected) << key;
        }
    }
    // Each value's range replaces the one of the execution before, a NULL's too: the rows
    // outside the earlier range are found.
    ASSERT_EQ(0, std::system((writer + "30").c_str()));
    TQueryStatement byValue(env.Directory);
    byValue.Prepare("SELECT k, v FROM u WHERE v = ? ORDER BY v");
    const std::vector<std::pair<int, std::vector<std::string>>> values = {
        {110, {"11|110"}}, {-1, {"30|NULL"}}, {90, {"12|90"}}};
    for (const auto& [value, expected] : values) {
        SCOPED_TRACE(value);
        std::uint8_t one[5] = {static_cast<std::uint8_t>(value < 0 ? 0 : 1)};
        PutI32(one + 1, value);
        TDataCursor* result = nullptr;
        byValue.Execute(result, 1, false, one, d.data());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(CursorRows(*result), expected);
    }
}

// A prepared join executed again sees the rows that another session and another process
// deleted and added in between (the inner table's bitmaps are kept only while the table's
// change counters hold).
TEST(SelectExecution, ReExecutingSeesAnotherUsersChanges)
{
    TSelectEnv env;
    env.Table("a", {"k:i"}, {{"1"}, {"2"}});
    env.Table("b", {"k:i", "v:i"}, {{"1", "10"}, {"2", "20"}, {"1", "11"}, {"2", "21"}, {"1", "12"}}, {{1}});
    TDataSession otherSession;
    TDataDirectory* other = otherSession.OpenDataDirectory("Agency", env.Folder.Dir());
    auto otherRuns = [&](const std::string& sql) {
        TQueryStatement statement(other);
        statement.Prepare(sql);
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
    };
    otherRuns("DELETE FROM b WHERE v = 11");
    TQueryStatement statement(env.Directory);
    statement.Prepare("SELECT a.k, b.v FROM a INNER JOIN b ON a.k = b.k");
    auto run = [&] {
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        return result != nullptr ? Sorted(CursorRows(*result)) : std::vector<std::string>{};
    };
    EXPECT_EQ(run(), (std::vector<std::string>{"1|10", "1|12", "2|20", "2|21"}));
    // The second process appends k = 1, v NULL.
    const std::string command = std::string(QM_TEST_BIN_DIR) + "/sql_SqlWriter_helper " + env.Folder.Path() + " b 1";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    EXPECT_EQ(run(), (std::vector<std::string>{"1|10", "1|12", "1|NULL", "2|20", "2|21"}));
    otherRuns("DELETE FROM b WHERE v = 20");
    EXPECT_EQ(run(), (std::vector<std::string>{"1|10", "1|12", "1|NULL", "2|21"}));
    otherRuns("INSERT INTO b VALUES (2, 22)");
    EXPECT_EQ(run(), (std::vector<std::string>{"1|10", "1|12", "1|NULL", "2|21", "2|22"}));
}

// A join whose inner table has an index on the key walks the key's records for each outer
// row: every shape gives the rows, in their order, that the same join over the same rows
// without indexes gives. The inner rows hold NULL keys, duplicates and records in freed slots
// (record order is not the order of the keys' suffixes); the indexes are a two-field one (its
// equal first parts ordered by the second), a case-insensitive one, and descending ones.
TEST(SelectExecution, JoinThroughAnInnerIndexKeepsTheRowsAndTheirOrder)
{
    TSelectEnv env;
    env.Run("CREATE TABLE o (k INTEGER, s VARCHAR(10))");
    env.Append("o", {{"2", "ab"}, {"NULL", "Ab"}, {"1", "NULL"}, {"3", "AB"}, {"2", "x"}});
    const TTextRows inner = {{"1", "1", "ab", "5"},  {"2", "2", "AB", "1"}, {"3", "NULL", "x", "3"},
                             {"4", "1", "Ab", "2"},  {"5", "2", "ab", "4"}, {"6", "3", "NULL", "9"},
                             {"7", "NULL", "aB", "1"},   {"8", "2", "x", "2"},  {"9", "1", "ab", "7"},
                             {"10", "4", "q", "1"},  {"11", "2", "AB", "3"}, {"12", "1", "x", "6"}};
    for (const char* table : {"n", "i1", "i2"}) {
        env.Run(std::string("CREATE TABLE ") + table + " (id INTEGER, k INTEGER, s VARCHAR(10), v INTEGER)");
        env.Append(table, inner);
        // Freed slots taken again by later rows.
        env.Run(std::string("DELETE FROM ") + table + " WHERE id IN (2, 5, 9)");
        env.Append(table, {{"13", "2", "ab", "8"}, {"14", "1", "AB", "0"}, {"15", "NULL", "ab", "2"}});
    }
    env.Run("CREATE INDEX ikv ON i1 (k, v)");
    env.Run("CREATE NOCASE INDEX is ON i1 (s)");
    env.Run("CREATE DESC INDEX ik ON i2 (k)");
    env.Run("CREATE DESC INDEX is ON i2 (s)");
    const char* shapes[] = {
        "SELECT o.k, X.id FROM o INNER JOIN X ON o.k = X.k",
        "SELECT o.k, X.id FROM o LEFT OUTER JOIN X ON o.k = X.k",
        "SELECT o.k, X.id, X.v FROM o INNER JOIN X ON X.k = o.k AND X.v > 2",
        "SELECT o.k, X.id FROM o LEFT OUTER JOIN X ON o.k = X.k AND X.v <> 1",
        "SELECT o.s, X.id FROM o INNER JOIN X ON o.s = X.s",
        "SELECT o.s, X.id FROM o LEFT OUTER JOIN X ON UPPER(o.s) = UPPER(X.s)",
        "SELECT o.k, X.id FROM o, X WHERE o.k = X.k AND X.v < 4",
        "SELECT o.k, X.id, Y.id FROM o INNER JOIN X ON o.k = X.k LEFT OUTER JOIN n Y ON X.v = Y.v",
    };
    for (const char* shape : shapes) {
        auto text = [&](const std::string& table) {
            std::string t = shape;
            for (std::size_t at = t.find('X'); at != std::string::npos; at = t.find('X', at + table.size()))
                t.replace(at, 1, table);
            return t;
        };
        const std::vector<std::string> expected = env.Run(text("n"));
        EXPECT_FALSE(expected.empty()) << shape;
        EXPECT_EQ(env.Run(text("i1")), expected) << text("i1");
        EXPECT_EQ(env.Run(text("i2")), expected) << text("i2");
    }
}

// An inner table larger than its record cache, several inner rows to a key, read through the
// index's key walk: the outer rows in the inner table's record order and in a scattered one,
// NULL keys and keys without a match, INNER and LEFT OUTER steps, a further condition; each
// answer, its order included, is the one of the same rows without an index, also after
// another session changed and deleted inner rows between two executions.
TEST(SelectExecution, JoinKeyWalksOverAnInnerTableBeyondItsCache)
{
    TSelectEnv env;
    TTextRows inner;
    for (int id = 1; id <= 600; ++id) {
        const std::string k = id % 97 == 0 ? "NULL" : std::to_string(id % 60);
        inner.push_back({std::to_string(id), k, std::to_string(id * 7 % 1000), "p"});
    }
    TTextRows outer;
    for (int k = 0; k < 60; ++k) outer.push_back({std::to_string(k)});
    for (int k = 0; k < 60; ++k) outer.push_back({std::to_string(k * 7 % 60)});
    outer.push_back({"NULL"});
    outer.push_back({"999"});
    env.Table("o", {"k:i"}, outer);
    // About 120 records of this size fill the default cache.
    env.Table("n", {"id:i", "k:i", "v:i", "pad:c120"}, inner);
    env.Table("i", {"id:i", "k:i", "v:i", "pad:c120"}, inner);
    env.Run("CREATE INDEX ik ON i (k)");
    const char* shapes[] = {
        "SELECT o.k, X.id FROM o INNER JOIN X ON o.k = X.k",
        "SELECT o.k, X.id, X.v FROM o LEFT OUTER JOIN X ON o.k = X.k",
        "SELECT o.k, X.id FROM o LEFT OUTER JOIN X ON o.k = X.k AND X.v > 500",
        "SELECT o.k, X.id FROM o INNER JOIN X ON X.k >= o.k AND X.k < o.k + 2 NOJOINOPTIMIZE",
    };
    auto compare = [&] {
        for (const char* shape : shapes) {
            std::string indexed = shape, plain = shape;
            std::replace(indexed.begin(), indexed.end(), 'X', 'i');
            std::replace(plain.begin(), plain.end(), 'X', 'n');
            const std::vector<std::string> expected = env.Run(plain);
            EXPECT_GT(expected.size(), outer.size()) << plain;
            EXPECT_EQ(env.Run(indexed), expected) << indexed;
        }
    };
    compare();
    TDataSession otherSession;
    TDataDirectory* other = otherSession.OpenDataDirectory("Agency", env.Folder.Dir());
    for (const char* change : {"UPDATE X SET k = 7 WHERE id > 560", "DELETE FROM X WHERE id < 120 AND k = 5",
                               "UPDATE X SET v = 999 WHERE k = 20"})
        for (const char* table : {"n", "i"}) {
            std::string text = change;
            text.replace(text.find('X'), 1, table);
            TQueryStatement statement(other);
            statement.Prepare(text);
            TDataCursor* result = nullptr;
            statement.Execute(result, 0, false, nullptr, nullptr);
        }
    compare();
}

// The key walks of ascending outer rows start where the walk before stopped in its leaf: over
// an inner index of many leaves (ascending and descending), outer keys that repeat, skip
// keys, fall between and beyond the inner keys, or come in descending order, every answer,
// its order included, is the one of the same rows without an index; also while a transaction
// holds changed inner records and after it is rolled back.
TEST(SelectExecution, JoinKeyWalksOfOrderedOuterRowsOverManyLeaves)
{
    TSelectEnv env;
    TTextRows inner;
    // Keys 0, 2, 4 .. 398, three records each, in scattered record order.
    for (int id = 1; id <= 600; ++id) inner.push_back({std::to_string(id), std::to_string(id * 7 % 200 * 2)});
    env.Table("n", {"id:i", "k:i"}, inner);
    env.Table("ia", {"id:i", "k:i"}, inner);
    env.Table("ib", {"id:i", "k:i"}, inner);
    env.Run("CREATE INDEX ik ON ia (k)");
    env.Run("CREATE DESC INDEX ik ON ib (k)");
    const std::vector<std::vector<int>> orders = {
        {0, 0, 1, 2, 2, 2, 3, 4, 100, 101, 102, 102, 398, 399, 400, 1000},
        {-5, 6, 8, 10, 12, 14, 16, 18, 20, 200, 202, 204, 206, 250, 251, 252, 396, 398},
        {398, 396, 300, 200, 199, 4, 2, 0, -1},
    };
    for (std::size_t o = 0; o < orders.size(); ++o) {
        TTextRows rows;
        for (int k : orders[o]) rows.push_back({std::to_string(k)});
        env.Table("o" + std::to_string(o), {"k:i"}, rows);
    }
    auto compare = [&] {
        for (std::size_t o = 0; o < orders.size(); ++o)
            for (const char* shape : {"SELECT @.k, X.id FROM @ INNER JOIN X ON @.k = X.k",
                                      "SELECT @.k, X.id FROM @ LEFT OUTER JOIN X ON @.k = X.k",
                                      "SELECT @.k, X.id FROM @ INNER JOIN X ON X.k >= @.k AND X.k <= @.k + 2"}) {
                auto text = [&](const std::string& table) {
                    std::string t = shape;
                    for (std::size_t at = t.find('X'); at != std::string::npos; at = t.find('X', at + 1))
                        t.replace(at, 1, table);
                    for (std::size_t at = t.find('@'); at != std::string::npos; at = t.find('@', at + 1))
                        t.replace(at, 1, "o" + std::to_string(o));
                    return t;
                };
                const std::vector<std::string> expected = env.Run(text("n"));
                EXPECT_GT(expected.size(), orders[o].size() / 2) << text("n");
                EXPECT_EQ(env.Run(text("ia")), expected) << text("ia");
                EXPECT_EQ(env.Run(text("ib")), expected) << text("ib");
            }
    };
    compare();
    // Changed in a transaction, the records the walks find in the cache are the changed ones.
    env.Run("START TRANSACTION");
    for (const char* table : {"n", "ia", "ib"})
        env.Run(std::string("UPDATE ") + table + " SET k = k + 1 WHERE id > 400 AND id < 480");
    compare();
    env.Run("ROLLBACK");
    compare();
}

// The key walks of a join read the inner records that follow a key's record ahead, for the
// next outer rows: an encrypted inner table answers as a plain one, and a prepared join
// executed again after this session changed and deleted inner rows gives the rows as they
// are now, not as read ahead before.
TEST(SelectExecution, JoinKeyWalksReadAheadEncryptedAndChangedInnerRecords)
{
    TSelectEnv env;
    TTextRows inner;
    for (int id = 1; id <= 900; ++id)
        inner.push_back({std::to_string(id), std::to_string(id % 90), std::to_string(id * 7 % 1000), "p"});
    TTextRows outer;
    for (int k = 0; k < 90; ++k) outer.push_back({std::to_string(k)});
    env.Table("o", {"k:i"}, outer);
    env.Table("n", {"id:i", "k:i", "v:i", "pad:c40"}, inner);
    env.Table("i", {"id:i", "k:i", "v:i", "pad:c40"}, inner);
    env.Run("CREATE INDEX ik ON i (k)");
    env.Session->AddPassword("secret");
    env.Run("CREATE TABLE e (id INTEGER, k INTEGER, v INTEGER, pad VARCHAR(40) ENCRYPTED WITH 'secret')");
    env.Append("e", inner);
    env.Run("CREATE INDEX ek ON e (k)");
    const std::string shape = "SELECT o.k, X.id, X.v FROM o INNER JOIN X ON o.k = X.k";
    auto text = [&](char table) {
        std::string t = shape;
        std::replace(t.begin(), t.end(), 'X', table);
        return t;
    };
    std::vector<std::unique_ptr<TQueryStatement>> statements;
    auto execute = [&](TQueryStatement& statement) {
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        return result != nullptr ? CursorRows(*result) : std::vector<std::string>{};
    };
    for (char table : {'i', 'e'}) {
        statements.push_back(std::make_unique<TQueryStatement>(env.Directory));
        statements.back()->Prepare(text(table));
    }
    std::vector<std::string> expected = env.Run(text('n'));
    ASSERT_EQ(expected.size(), 900u);
    for (auto& statement : statements) EXPECT_EQ(execute(*statement), expected);
    for (const char* change : {"UPDATE X SET v = v + 1000 WHERE k < 30", "DELETE FROM X WHERE id BETWEEN 200 AND 260 OR k = 44",
                               "UPDATE X SET k = 5 WHERE id > 850"})
        for (char table : {'n', 'i', 'e'}) {
            std::string t = change;
            t.replace(t.find('X'), 1, 1, table);
            env.Run(t);
        }
    expected = env.Run(text('n'));
    ASSERT_LT(expected.size(), 900u);
    for (auto& statement : statements) EXPECT_EQ(execute(*statement), expected);
}

// The key walks of a join test every part of the condition on the records a key gave, with
// the outer keys in order, against it and scattered, with one key's entries spread over
// several leaves and with unique keys, with and without a progress hook: the indexed table
// answers as the table without indexes, row for row.
TEST(SelectExecution, JoinKeyWalksTestEveryPartOfTheCondition)
{
    TSelectEnv env;
    TTextRows inner;
    for (int id = 1; id <= 3000; ++id)
        inner.push_back({std::to_string(id), std::to_string(id % 40), std::to_string(id), std::to_string(id * 7 % 100)});
    TTextRows outer;
    for (int k = 0; k < 45; ++k) outer.push_back({std::to_string(k), std::to_string(k * 61 + 5)});
    for (int k = 44; k >= 0; --k) outer.push_back({std::to_string(k), std::to_string(k * 61 + 5)});
    for (int k = 0; k < 45; ++k) outer.push_back({std::to_string(k * 17 % 45), std::to_string((k * 1013) % 3100)});
    outer.push_back({"NULL", "NULL"});
    env.Table("o", {"k:i", "u:i"}, outer);
    env.Table("n", {"id:i", "k:i", "u:i", "v:i"}, inner);
    env.Table("i", {"id:i", "k:i", "u:i", "v:i"}, inner);
    env.Run("CREATE INDEX ik ON i (k)");
    env.Run("CREATE UNIQUE INDEX iu ON i (u)");
    const char* shapes[] = {
        "SELECT o.k, X.id FROM o INNER JOIN X ON o.k = X.k",
        "SELECT o.k, X.id FROM o INNER JOIN X ON o.k = X.k AND X.v > o.k",
        "SELECT o.k, X.id FROM o INNER JOIN X ON X.v <> 3 AND o.k = X.k AND X.id > 100",
        "SELECT o.u, X.id, X.v FROM o INNER JOIN X ON X.u = o.u",
        "SELECT o.u, X.id FROM o LEFT OUTER JOIN X ON o.u = X.u AND X.v > 50",
        "SELECT o.k, X.id FROM o LEFT OUTER JOIN X ON o.k = X.k AND X.v > 90 AND X.id < 2000",
        // A condition of the outer row alone is a conjunct of its own, new at each outer row.
        "SELECT o.k, X.id FROM o INNER JOIN X ON o.k = X.k AND o.u > 1500 AND X.v < 60",
        "SELECT o.k, o.u, X.id FROM o LEFT OUTER JOIN X ON o.u < 1200 AND X.k = o.k",
    };
    for (const bool hook : {false, true}) {
        if (hook) {
            env.Progress = [](int, bool&) {};
            env.Session->SetProgressSteps(1);
        }
        for (const char* shape : shapes) {
            std::string indexed = shape, plain = shape;
            std::replace(indexed.begin(), indexed.end(), 'X', 'i');
            std::replace(plain.begin(), plain.end(), 'X', 'n');
            SCOPED_TRACE(indexed + (hook ? " with a hook" : ""));
            const std::vector<std::string> expected = env.Run(plain);
            EXPECT_GT(expected.size(), 100u);
            EXPECT_EQ(env.Run(indexed), expected);
        }
    }
}

// A join step computes the outer values of its condition for each outer row, and a prepared
// statement takes its parameters anew at each execution: with a parameter in the join
// condition, the indexed table answers as the table without indexes for each value, executed
// one after the other.
TEST(SelectExecution, JoinStepsTakeEachOuterRowAndEachExecutionsParameters)
{
    TSelectEnv env;
    TTextRows inner;
    for (int id = 1; id <= 400; ++id)
        inner.push_back(
            {std::to_string(id), id % 53 == 0 ? "NULL" : std::to_string(id % 30), std::to_string(id * 7 % 100)});
    TTextRows outer;
    for (int k = 0; k < 35; ++k) outer.push_back({std::to_string(k * 11 % 35)});
    outer.push_back({"NULL"});
    env.Table("o", {"k:i"}, outer);
    env.Table("n", {"id:i", "k:i", "v:i"}, inner);
    env.Table("i", {"id:i", "k:i", "v:i"}, inner);
    env.Table("d", {"id:i", "k:i", "v:i"}, inner);
    env.Run("CREATE INDEX ik ON i (k)");
    env.Run("CREATE DESC INDEX dk ON d (k)");
    // Each shape with a parameter value, or none, in each execution.
    const std::pair<const char*, std::vector<int>> shapes[] = {
        {"SELECT o.k, X.id FROM o INNER JOIN X ON o.k = X.k AND X.v > ?", {30, 0, 70, 5}},
        {"SELECT o.k, X.id FROM o INNER JOIN X ON X.k = o.k + 1 AND X.v < 30", {}},
        {"SELECT o.k, X.id FROM o INNER JOIN X ON X.k >= o.k AND X.k < o.k + 2 AND X.v > 60 NOJOINOPTIMIZE", {}},
        {"SELECT o.k, X.id, X.v FROM o LEFT OUTER JOIN X ON o.k = X.k AND X.v > 50", {}},
    };
    TFieldDescriptor d = testsupport::MakeField(1, "p", fldInteger);
    d.Offset = 0;
    for (const auto& [shape, values] : shapes) {
        std::string indexed = shape, plain = shape;
        std::replace(indexed.begin(), indexed.end(), 'X', 'i');
        std::replace(plain.begin(), plain.end(), 'X', 'n');
        TQueryStatement withIndex(env.Directory);
        withIndex.Prepare(indexed);
        TQueryStatement without(env.Directory);
        without.Prepare(plain);
        const std::vector<int> runs = values.empty() ? std::vector<int>{-1, -1} : values;
        for (const int value : runs) {
            SCOPED_TRACE(indexed + " with " + std::to_string(value));
            std::uint8_t record[8] = {1};
            PutI32(record + 1, value);
            const int count = value < 0 ? 0 : 1;
            TDataCursor* expected = nullptr;
            without.Execute(expected, count, false, count > 0 ? record : nullptr, count > 0 ? &d : nullptr);
            TDataCursor* result = nullptr;
            withIndex.Execute(result, count, false, count > 0 ? record : nullptr, count > 0 ? &d : nullptr);
            ASSERT_NE(expected, nullptr);
            ASSERT_NE(result, nullptr);
            const std::vector<std::string> rows = CursorRows(*expected);
            EXPECT_FALSE(rows.empty());
            EXPECT_EQ(CursorRows(*result), rows);
        }
    }
    // An INSERT ... SELECT reads its sources without the SELECT's hold of the inner table:
    // each record the keys gave is tested as it is, through an ascending and a descending index,
    // and two-field ones whose second part does not take part in the key ranges.
    env.Table("m", {"id:i", "k:i", "v:i"}, inner);
    env.Table("e", {"id:i", "k:i", "v:i"}, inner);
    env.Run("CREATE INDEX mkv ON m (k, v)");
    env.Run("CREATE DESC INDEX ekv ON e (k, v)");
    for (const char* table : {"n", "i", "d", "m", "e"}) {
        const std::string t = table;
        env.Run("CREATE TABLE r" + t + " (k INTEGER, id INTEGER)");
        env.Run("INSERT INTO r" + t + " SELECT o.k, " + t + ".id FROM o INNER JOIN " + t + " ON o.k = " + t +
                ".k AND " + t + ".v > 20");
        env.Run("INSERT INTO r" + t + " SELECT o.k, " + t + ".id FROM o INNER JOIN " + t + " ON " + t +
                ".k > o.k AND " + t + ".k <= o.k + 1");
    }
    const std::vector<std::string> inserted = env.Run("SELECT k, id FROM rn ORDER BY k, id");
    EXPECT_GT(inserted.size(), 100u);
    EXPECT_EQ(env.Run("SELECT k, id FROM ri ORDER BY k, id"), inserted);
    EXPECT_EQ(env.Run("SELECT k, id FROM rd ORDER BY k, id"), inserted);
    EXPECT_EQ(env.Run("SELECT k, id FROM rm ORDER BY k, id"), inserted);
    EXPECT_EQ(env.Run("SELECT k, id FROM re ORDER BY k, id"), inserted);
}

// A parameter in a JOIN ... ON condition takes each execution's value as the WHERE's do: each
// prepared statement, executed with one value after another, answers row for row as the same
// statement with the values written in, through a table without indexes and through an index.
TEST(SelectExecution, JoinConditionParametersAnswerAsTheirValuesWrittenIn)
{
    TSelectEnv env;
    TTextRows inner;
    for (int id = 1; id <= 120; ++id)
        inner.push_back(
            {std::to_string(id), id % 37 == 0 ? "NULL" : std::to_string(id % 20), std::to_string(id * 7 % 100)});
    TTextRows outer;
    for (int k = 0; k < 15; ++k) outer.push_back({std::to_string(k * 4 % 15)});
    outer.push_back({"NULL"});
    env.Table("o", {"k:i"}, outer);
    env.Table("n", {"id:i", "k:i", "v:i"}, inner);
    env.Table("i", {"id:i", "k:i", "v:i"}, inner);
    env.Run("CREATE INDEX ik ON i (k)");
    struct TCase {
        const char* Shape;
        std::vector<std::vector<int>> Executions;  // the values of the parameters, in order
    };
    const TCase cases[] = {
        // Compared with an inner column.
        {"SELECT o.k, X.id FROM o INNER JOIN X ON X.k = o.k + 1 AND X.v < ?", {{30}, {70}, {0}, {30}}},
        {"SELECT o.k, X.id FROM o INNER JOIN X ON o.k = X.k AND ? <= X.v", {{40}, {90}}},
        {"SELECT o.k, X.id, X.v FROM o LEFT OUTER JOIN X ON o.k = X.k AND X.v > ?", {{50}, {95}, {-1}}},
        // In arithmetic with an outer column, on the side the inner column meets.
        {"SELECT o.k, X.id FROM o INNER JOIN X ON X.k = o.k + ?", {{1}, {0}, {6}, {1}}},
        {"SELECT o.k, X.id FROM o INNER JOIN X ON o.k * ? = X.k AND X.v < 50", {{2}, {1}}},
        {"SELECT o.k, X.id, X.v FROM o LEFT OUTER JOIN X ON X.k = o.k + ?", {{2}, {30}, {-3}}},
        {"SELECT o.k, X.id FROM o LEFT OUTER JOIN X ON X.k >= o.k - ? AND X.k < o.k + ? AND X.v > ?",
         {{1, 2, 60}, {0, 1, 10}, {3, 0, 0}}},
        // An outer column alone compared with a parameter in a LEFT step's condition.
        {"SELECT o.k, X.id FROM o LEFT OUTER JOIN X ON o.k = X.k AND o.k > ?", {{5}, {-1}, {20}}},
        // A RIGHT OUTER step is turned round with its parameters.
        {"SELECT o.k, X.id FROM X RIGHT OUTER JOIN o ON X.k = o.k + ? AND X.v < ?", {{1, 40}, {2, 100}}},
        // A join comparison of the WHERE beside one of the ON condition.
        {"SELECT o.k, X.id FROM o INNER JOIN X ON X.k = o.k + ? WHERE X.v > ?", {{1, 20}, {0, 80}}},
    };
    for (const TCase& c : cases) {
        for (const char* table : {"n", "i"}) {
            std::string shape = c.Shape;
            std::replace(shape.begin(), shape.end(), 'X', table[0]);
            TQueryStatement statement(env.Directory);
            statement.Prepare(shape);
            for (const std::vector<int>& values : c.Executions) {
                std::string written;
                std::size_t next = 0;
                for (const char ch : shape) written += ch == '?' ? std::to_string(values.at(next++)) : std::string(1, ch);
                SCOPED_TRACE(shape + " as " + written);
                std::vector<TFieldDescriptor> d;
                std::vector<std::uint8_t> record(values.size() * 8, 0);
                for (std::size_t p = 0; p < values.size(); ++p) {
                    d.push_back(testsupport::MakeField(static_cast<std::uint16_t>(p + 1), "p", fldInteger));
                    d.back().Offset = static_cast<std::uint16_t>(p * 8);
                    record[p * 8] = 1;
                    PutI32(record.data() + p * 8 + 1, values[p]);
                }
                const std::vector<std::string> expected = env.Run(written);
                TDataCursor* result = nullptr;
                statement.Execute(result, static_cast<int>(values.size()), false, record.data(), d.data());
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(CursorRows(*result), expected);
            }
        }
    }
}

// The key walks of a join hold the inner table's read lock across outer rows, but give it back
// before each progress report and when the statement ends: another process and another
// session write the inner table from the progress hook, the rows after the report see the
// appended row, and after the statement another process writes again.
TEST(SelectExecution, JoinKeyWalksLetOtherUsersWrite)
{
    TSelectEnv env;
    TTextRows outer, inner;
    for (int k = 1; k <= 40; ++k) outer.push_back({std::to_string(k)});
    for (int k = 1; k <= 40; ++k)
        for (int copy = 0; copy < 3; ++copy) inner.push_back({std::to_string(k), std::to_string(copy)});
    env.Table("o", {"k:i"}, outer);
    env.Table("i", {"k:i", "c:i"}, inner);
    env.Run("CREATE INDEX ik ON i (k)");
    env.Session->SetProgressSteps(100);
    const std::string writer = std::string(QM_TEST_BIN_DIR) + "/sql_SqlWriter_helper " + env.Folder.Path() + " i ";
    int processExit = -1;
    EngineCode sessionError = -1;
    env.Progress = [&](int percent, bool&) {
        if (percent != 50 || processExit >= 0) return;
        processExit = std::system((writer + "35").c_str());
        TDataSession otherSession;
        otherSession.SetLockRetryCount(1);
        TDataDirectory* directory = otherSession.OpenDataDirectory("Agency", env.Folder.Dir());
        TDataCursor cursor(directory);
        cursor.SetTableName("i");
        cursor.Open();
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize(), 0);
        cursor.InitRecordBuffer(buffer.data());
        std::uint8_t value[4] = {};
        PutI32(value, 36);
        cursor.PutFieldValue(1, buffer.data(), false, true, value);
        SetLockRetryPolicy(CappedLockRetryPolicy(3, 1));
        try {
            cursor.AppendRecord(buffer.data(), false);
            sessionError = 0;
        } catch (const EVellumEngineError& e) {
            sessionError = e.ErrorCode;
        }
        RestoreDefaultLockRetryPolicy();
    };
    const std::vector<std::string> rows = env.Run("SELECT o.k, i.c FROM o INNER JOIN i ON o.k = i.k");
    env.Progress = nullptr;
    EXPECT_EQ(processExit, 0);
    EXPECT_EQ(sessionError, 0);
    ASSERT_EQ(rows.size(), 122u);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "35|NULL"), 1);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "36|NULL"), 1);
    EXPECT_EQ(0, std::system((writer + "37").c_str()));
    EXPECT_EQ(env.Run("SELECT o.k, i.c FROM o INNER JOIN i ON o.k = i.k WHERE o.k = 37").size(), 4u);
}

TEST(SelectExecution, ScriptsReturnTheLastStatementsCursor)
{
    TNumbersEnv env;
    EXPECT_EQ(env.Run("SELECT v FROM t WHERE v > 7; SELECT c FROM u WHERE v = 4"), (std::vector<std::string>{"d"}));
    EXPECT_TRUE(env.Run("SELECT v FROM t; CREATE TABLE x (a INTEGER)").empty());
    EXPECT_EQ(env.Run("SELECT COUNT(*) FROM x"), (std::vector<std::string>{"0"}));
}

// WITH LOCKS holds read locks on the source tables for the whole execution: a write of
// another session, or of another process, made from the progress hook fails.
TEST(SelectExecution, WithLocksKeepsWritersOut)
{
    TSelectEnv env;
    TTextRows rows;
    for (int i = 0; i < 20; ++i) rows.push_back({std::to_string(i)});
    env.Table("n", {"v:i"}, rows);
    env.Session->SetProgressSteps(100);
    int processExit = -1;
    EngineCode sessionError = 0;
    env.Progress = [&](int percent, bool&) {
        if (percent != 50) return;
        sessionError = 0;
        const std::string command = std::string(QM_TEST_BIN_DIR) + "/sql_SqlWriter_helper " + env.Folder.Path() +
                                    " n 99";
        processExit = std::system(command.c_str());
        TDataSession other;
        other.SetLockRetryCount(1);
        TDataDirectory* directory = other.OpenDataDirectory("Agency", env.Folder.Dir());
        TDataCursor cursor(directory);
        cursor.SetTableName("n");
        cursor.Open();
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize(), 0);
        cursor.InitRecordBuffer(buffer.data());
        // The lock loops try a few times only.
        SetLockRetryPolicy(CappedLockRetryPolicy(3, 1));
        try {
            cursor.AppendRecord(buffer.data(), false);
        } catch (const EVellumEngineError& e) {
            sessionError = e.ErrorCode;
        }
        RestoreDefaultLockRetryPolicy();
    };
    EXPECT_EQ(env.Run("SELECT v FROM n WITH LOCKS").size(), 20u);
    EXPECT_NE(processExit, 0);
    EXPECT_EQ(WEXITSTATUS(processExit), 3);
    EXPECT_EQ(sessionError, VELLUM_LOCKTIMEOUT);
    // Without WITH LOCKS both writes go through.
    env.Run("SELECT v FROM n");
    EXPECT_EQ(processExit, 0);
    EXPECT_EQ(sessionError, 0);
}

}  // namespace
}  // namespace sqltest

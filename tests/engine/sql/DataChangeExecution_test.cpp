// Data changes executed: INSERT VALUES with conversions, BLOBs and NOAUTOINC; the commit
// schedule of the statement's transaction counted at the directory; INSERT ... SELECT,
// UPDATE and DELETE with joins, failures part-way and keys that change under the walk.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/sql/DataChangeTestSupport.h"
#include "tests/support/FaultSweep.h"
#include "tests/support/FileTestSupport.h"
#include "tests/support/PeerProcess.h"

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

// An INSERT ... SELECT reports the percent of each row read once it has grown by the
// session's step since the last report, 100 at the end; a step the hook changes holds from
// that report on, and an abort ends the walk before the row whose report asked for it.
TEST_F(TDataChangeTest, InsertSelectReportsProgressByTheStepOfEachReport)
{
    Run("CREATE TABLE t (a INTEGER)");
    Run("CREATE TABLE u (a INTEGER)");
    for (int i = 1; i <= 7; ++i) Run("INSERT INTO t VALUES (" + std::to_string(i) + ")");
    struct TSeen {
        TSqlEnv* Env = nullptr;
        std::vector<int> Percents;
        int StepsAt = -1;      // the report that changes the session's steps
        std::uint16_t Steps = 0;
        int AbortAt = 101;     // the first percent that asks for an abort
        static void Progress(void* owner, TQueryStatement*, int percent, bool& abort)
        {
            auto& seen = *static_cast<TSeen*>(owner);
            seen.Percents.push_back(percent);
            if (static_cast<int>(seen.Percents.size()) == seen.StepsAt) seen.Env->Session->SetProgressSteps(seen.Steps);
            if (percent >= seen.AbortAt) abort = true;
        }
    };
    struct TCase {
        std::uint16_t Steps;
        int StepsAt;
        std::uint16_t NewSteps;
        int AbortAt;
        std::vector<int> Percents;
        std::int32_t Rows;
    };
    // Row n of 7 is at n * 100 / 7 percent: 14, 28, 42, 57, 71, 85, 100.
    const std::vector<TCase> cases = {
        {100, -1, 0, 101, {14, 28, 42, 57, 71, 85, 100}, 7},
        {5, -1, 0, 101, {28, 57, 85, 100}, 7},
        {3, -1, 0, 101, {42, 85, 100}, 7},
        {1, -1, 0, 101, {100}, 7},
        {200, -1, 0, 101, {14, 28, 42, 57, 71, 85, 100}, 7},
        {3, 1, 100, 101, {42, 57, 71, 85, 100}, 7},
        {100, 2, 2, 101, {14, 28, 85, 100}, 7},
        {100, -1, 0, 40, {14, 28, 42, 100}, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("steps " + std::to_string(c.Steps) + " abort at " + std::to_string(c.AbortAt));
        Run("DELETE FROM u");
        Env.Session->SetProgressSteps(c.Steps);
        TSeen seen;
        seen.Env = &Env;
        seen.StepsAt = c.StepsAt;
        seen.Steps = c.NewSteps;
        seen.AbortAt = c.AbortAt;
        TQueryStatement statement(Env.Directory);
        statement.SetProgressCallback(&seen, &TSeen::Progress);
        statement.Prepare("INSERT INTO u SELECT a FROM t");
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        EXPECT_EQ(seen.Percents, c.Percents);
        EXPECT_EQ(statement.RowsAffected, c.Rows);
        EXPECT_EQ(Rows("u").size(), static_cast<std::size_t>(c.Rows));
    }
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

// Every commit of the directory with the rows the statement had changed by then.
struct TCommitSpy {
    TQueryStatement* Statement = nullptr;
    std::vector<std::pair<std::int32_t, bool>> Commits;  // rows, end flag
    static void Observe(void* owner, bool end)
    {
        auto* spy = static_cast<TCommitSpy*>(owner);
        const std::int32_t rows = spy->Statement != nullptr ? spy->Statement->MasterQuery->RowsAffected : -1;
        spy->Commits.emplace_back(rows, end);
    }
};

struct TCommitScheduleTest : TDataChangeTest {
    TCommitSpy Spy;
    void SetUp() override
    {
        TDataChangeTest::SetUp();
        Env.Directory->SetCommitObserver(&Spy, &TCommitSpy::Observe);
    }
    void TearDown() override { Env.Directory->SetCommitObserver(nullptr, nullptr); }
    // The table with rows records (id 1..rows) appended through a cursor.
    void Fill(const std::string& name, const std::string& columns, std::int32_t rows)
    {
        Run("CREATE TABLE " + name + " (" + columns + ")");
        TDataCursor cursor(Env.Directory);
        cursor.SetTableName(name);
        cursor.Open();
        RecordSize = cursor.GetRecordSize();
        std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
        for (std::int32_t i = 1; i <= rows; ++i) {
            cursor.InitRecordBuffer(record.data());
            std::uint8_t id[4];
            PutI32(id, i);
            cursor.PutFieldValue(1, record.data(), false, false, id);
            cursor.AppendRecord(record.data(), false);
        }
        cursor.Close(false);
    }
    // The commits the text makes, the statement's rows seen at each.
    std::vector<std::pair<std::int32_t, bool>> Commits(const std::string& text)
    {
        Spy.Commits.clear();
        TQueryStatement statement(Env.Directory);
        statement.Prepare(text);
        Spy.Statement = &statement;
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        Spy.Statement = nullptr;
        return Spy.Commits;
    }
    static std::vector<std::pair<std::int32_t, bool>> Every(std::int32_t interval, std::int32_t rows, bool final)
    {
        std::vector<std::pair<std::int32_t, bool>> commits;
        for (std::int32_t n = interval; n <= rows; n += interval) commits.emplace_back(n, false);
        if (final) commits.emplace_back(rows, true);
        return commits;
    }
    // The integer values of field in the order of index ("" the primary) over the table; the
    // cursor must count the records it walked.
    std::vector<std::int32_t> WalkIndex(const char* table, const char* index, int field)
    {
        TDataCursor cursor(Env.Directory);
        cursor.SetTableName(table);
        cursor.Open();
        cursor.SetIndexName(ShortString(index));
        std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
        std::vector<std::int32_t> values;
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) {
            std::uint8_t value[8] = {};
            bool blank = false;
            cursor.GetFieldValue(field, record.data(), blank, value);
            values.push_back(GetI32(value));
        }
        EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(values.size())) << index;
        cursor.Close(false);
        return values;
    }
    std::uint16_t RecordSize = 0;
};

TEST_F(TCommitScheduleTest, OwnTransactionCommitsEveryIntervalAndAtTheEnd)
{
    Fill("t", "id INTEGER, s VARCHAR(84)", 20000);
    ASSERT_EQ(RecordSize, 100);
    // 32768 div 100 rows per interval by default.
    EXPECT_EQ(Commits("UPDATE t SET s = 'x'"), Every(327, 20000, true));
    EXPECT_FALSE(Env.Directory->InTransaction());
}

TEST_F(TCommitScheduleTest, IntervalZeroAndTheApplicationsTransaction)
{
    Fill("t", "id INTEGER, s VARCHAR(84)", 3000);
    // Outside of it, no interval leaves the one commit at the end.
    EXPECT_EQ(Commits("UPDATE t SET s = 'y' COMMIT INTERVAL 0"), (std::vector<std::pair<std::int32_t, bool>>{{3000, true}}));
    Run("START TRANSACTION");
    EXPECT_TRUE(Commits("UPDATE t SET s = 'a'").empty());
    EXPECT_TRUE(Commits("UPDATE t SET s = 'b' COMMIT INTERVAL 0").empty());
    EXPECT_EQ(Commits("UPDATE t SET s = 'c' COMMIT INTERVAL 1000"), Every(1000, 3000, false));
    EXPECT_TRUE(Env.Directory->InTransaction());
    Run("ROLLBACK");
    // The interval commits of the application's transaction stay.
    EXPECT_EQ(Rows("t")[2999], "3000|c");
}

TEST_F(TCommitScheduleTest, ARecordOverTwiceTheCacheCommitsEveryRow)
{
    std::string columns = "id INTEGER";
    for (int i = 0; i < 160; ++i) columns += ", c" + std::to_string(i) + " VARCHAR(249)";
    Fill("big", columns, 5);
    ASSERT_GT(RecordSize, 40000);
    EXPECT_EQ(Commits("DELETE FROM big"), Every(1, 5, true));
    EXPECT_TRUE(Rows("big").empty());
}

TEST_F(TCommitScheduleTest, AFailureKeepsWhatTheLastIntervalCommitKept)
{
    Run("CREATE TABLE t (id INTEGER, a INTEGER, s VARCHAR(10), d DATE)");
    for (int i = 1; i <= 30; ++i)
        Run("INSERT INTO t (id, a, s) VALUES (" + std::to_string(i) + ", 0, '" + (i == 25 ? "bad" : "2020-01-02") + "')");
    const TParseError e = Error("UPDATE t SET a = 1, d = s COMMIT INTERVAL 10");
    EXPECT_EQ(e.Code, VELLUM_SQLPARSE);
    EXPECT_EQ(e.Text, "Type mismatch between column d and constant value s in UPDATE statement");
    EXPECT_FALSE(Env.Directory->InTransaction());
    const std::vector<std::string> rows = Rows("t");
    ASSERT_EQ(rows.size(), 30u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string kept = std::to_string(i + 1) + "|" + (i < 20 ? "1|" : "0|");
        EXPECT_EQ(rows[i].rfind(kept, 0), 0u) << rows[i];
    }
    // The failing row gave back its lock: the table takes the next change.
    EXPECT_EQ(Run("UPDATE t SET a = 2 WHERE id = 25"), 1);
}

// The other process of the lock tests: the table peer with t open, its waits cut short.
struct TTablePeer {
    testsupport::PeerProcess Peer{std::string(QM_TEST_BIN_DIR) + "/core_TablePeer_helper"};
    std::string Folder;
    explicit TTablePeer(const std::string& folder) : Folder(folder)
    {
        EXPECT_EQ(Peer.Ask("open " + folder + " t"), "ok");
        EXPECT_EQ(Peer.Ask("retry 3 1"), "ok");
        EXPECT_EQ(Peer.Ask("retrycount 0"), "ok");
    }
    std::string Read(std::int32_t n) { return Peer.Ask("read t " + std::to_string(n)); }
    // "ok" when the peer could lock record n (and gave it back), else its error.
    std::string Lock(std::int32_t n)
    {
        const std::string reply = Peer.Ask("lockrecord t " + std::to_string(n));
        if (reply == "ok") {
            EXPECT_EQ(Peer.Ask("unlockrecord t " + std::to_string(n)), "ok");
        }
        return reply;
    }
    // Every record of 1..rows is free for the peer.
    void ExpectAllFree(std::int32_t rows)
    {
        EXPECT_EQ(Peer.Ask("probe " + Folder + "/t.DAT " + std::to_string(0xFFFFFFFELL - rows) + " " + std::to_string(rows)), "free");
    }
};

// What the peer finds at each commit of the statement (the observer runs before it).
struct TPeerAtCommits {
    TTablePeer* Peer = nullptr;
    std::vector<std::string> Seen;
    static void Observe(void* owner, bool end)
    {
        auto* self = static_cast<TPeerAtCommits*>(owner);
        self->Seen.push_back(std::string(end ? "end " : "interval ") + self->Peer->Read(5) + ", " + self->Peer->Lock(900));
    }
};

TEST_F(TCommitScheduleTest, TheStatementKeepsTheWriteLockThroughEachIntervalAndFreesEveryRecordAtItsCommit)
{
    Fill("t", "id INTEGER, \"Count\" INTEGER", 1000);
    TTablePeer peer(Env.Folder.Dir());
    TPeerAtCommits atCommits;
    atCommits.Peer = &peer;
    Env.Directory->SetCommitObserver(&atCommits, &TPeerAtCommits::Observe);
    EXPECT_EQ(Run("UPDATE t SET \"Count\" = id COMMIT INTERVAL 400"), 1000);
    // Up to each commit the table's write lock keeps the peer out, readers and lockers.
    const std::string out = "err 10249, err 10249";
    EXPECT_EQ(atCommits.Seen, (std::vector<std::string>{"interval " + out, "interval " + out, "end " + out}));
    EXPECT_EQ(peer.Read(5), "ok 5");
    EXPECT_EQ(peer.Read(1000), "ok 1000");
    peer.ExpectAllFree(1000);
    EXPECT_EQ(peer.Lock(900), "ok");
    // The statement's next change takes the write lock again and gives it back.
    EXPECT_EQ(Run("INSERT INTO t SELECT * FROM t WHERE id <= 300"), 300);
    EXPECT_EQ(peer.Read(1300), "ok 300");
    EXPECT_EQ(peer.Lock(1300), "ok");
}

// The rows an INSERT ... SELECT appends are out of another process's reach until each
// interval commit (the table's write lock), and hold no lock of their own after it.
TEST_F(TCommitScheduleTest, AnInsertSelectsAppendedRowsAreOutOfReachUntilEachCommitAndFreeAfterIt)
{
    Fill("t", "id INTEGER, \"Count\" INTEGER", 1000);
    TTablePeer peer(Env.Folder.Dir());
    struct TAtCommits {
        TTablePeer* Peer = nullptr;
        std::vector<std::string> Seen;
        static void Observe(void* owner, bool end)
        {
            auto* self = static_cast<TAtCommits*>(owner);
            // Record 1001 is the first the statement appends.
            self->Seen.push_back(std::string(end ? "end " : "interval ") + self->Peer->Read(1001) + ", " +
                                 self->Peer->Lock(1001) + ", " + self->Peer->Lock(5));
        }
    } atCommits;
    atCommits.Peer = &peer;
    Env.Directory->SetCommitObserver(&atCommits, &TAtCommits::Observe);
    EXPECT_EQ(Run("INSERT INTO t SELECT id + 1000, id FROM t COMMIT INTERVAL 400"), 1000);
    Env.Directory->SetCommitObserver(nullptr, nullptr);
    const std::string out = "err 10249, err 10249, err 10249";
    EXPECT_EQ(atCommits.Seen, (std::vector<std::string>{"interval " + out, "interval " + out, "end " + out}));
    EXPECT_EQ(peer.Read(1001), "ok 1");
    EXPECT_EQ(peer.Read(2000), "ok 1000");
    peer.ExpectAllFree(2000);
    EXPECT_EQ(peer.Lock(1500), "ok");
}

TEST_F(TCommitScheduleTest, AnOpenTransactionsChangedRowsStayLockedForAnotherProcess)
{
    Fill("t", "id INTEGER, \"Count\" INTEGER", 1000);
    TTablePeer peer(Env.Folder.Dir());
    Run("START TRANSACTION");
    EXPECT_EQ(Run("UPDATE t SET \"Count\" = id WHERE id <= 600"), 600);
    // Past the bound of record locks every record is locked for the peer: the changed ones
    // and the others. It reads the rows as they were.
    EXPECT_EQ(peer.Lock(5), "err 10258");
    EXPECT_EQ(peer.Lock(900), "err 10258");
    EXPECT_EQ(peer.Read(5), "ok 0");
    Run("COMMIT");
    EXPECT_EQ(peer.Read(5), "ok 5");
    peer.ExpectAllFree(1000);

    Run("START TRANSACTION");
    EXPECT_EQ(Run("UPDATE t SET \"Count\" = 7 WHERE id > 900"), 100);
    // Below the bound: the changed records only.
    EXPECT_EQ(peer.Lock(950), "err 10258");
    EXPECT_EQ(peer.Lock(10), "ok");
    EXPECT_EQ(Run("DELETE FROM t WHERE id <= 500"), 500);
    EXPECT_EQ(peer.Lock(10), "err 10258");
    EXPECT_EQ(peer.Lock(700), "err 10258");
    Run("ROLLBACK");
    EXPECT_EQ(peer.Read(950), "ok 0");
    EXPECT_EQ(peer.Read(10), "ok 10");
    peer.ExpectAllFree(1000);
    EXPECT_EQ(Rows("t").size(), 1000u);
}

// A failure at any write, flush or record lock of an UPDATE with interval commits keeps the
// rows of the intervals committed before it and nothing else, and leaves no lock behind.
TEST_F(TCommitScheduleTest, AFailureAnywhereKeepsTheCommittedIntervalsAndLeavesNoLock)
{
    constexpr std::int32_t rows = 700, interval = 300;
    Fill("t", "id INTEGER, \"Count\" INTEGER", rows);
    Env.Session->SetLockWaitTime(1);  // a failed record lock is tried again at once
    TTablePeer peer(Env.Folder.Dir());
    std::vector<std::int32_t> model(rows + 1, 0);
    std::int32_t value = 0;
    auto update = [&] { Run("UPDATE t SET \"Count\" = " + std::to_string(value) + " COMMIT INTERVAL 300"); };
    // Every Count through a fresh cursor, checked against the model and the interval rule.
    // failed: the statement raised; written: by one failed write, flush or truncate, which
    // the final commit writes back too. (A disk that stays full also fails the write-back;
    // the statement's table closes before it has room, and what the commit wrote stays.)
    auto check = [&](const std::string& what, bool failed, bool written = false) {
        TDataCursor cursor(Env.Directory);
        cursor.SetTableName("t");
        cursor.Open();
        std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
        std::int32_t changed = 0;
        for (std::int32_t n = 1; n <= rows; ++n) {
            ASSERT_TRUE(cursor.SetToRecordNumber(n)) << what;
            ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), 0) << what;
            std::uint8_t count[8] = {};
            bool blank = false;
            cursor.GetFieldValue(2, record.data(), blank, count);
            const std::int32_t got = blank ? 0 : GetI32(count);
            if (got == value && changed == n - 1) ++changed;
            else EXPECT_EQ(got, model[n]) << what << ", record " << n;
        }
        cursor.Close(false);
        EXPECT_EQ(changed % interval == 0 || changed == rows, true) << what << ": " << changed;
        if (!failed) {
            EXPECT_EQ(changed, rows) << what;
        }
        if (written) {
            EXPECT_LT(changed, rows) << what;
        }
        for (std::int32_t n = 1; n <= changed; ++n) model[n] = value;
        EXPECT_FALSE(Env.Directory->InTransaction()) << what;
        peer.ExpectAllFree(rows);
    };
    using platform::win::TFileOperation;
    ++value;
    const testsupport::TCallCounts counts = testsupport::CountCalls(update);
    check("counting run", false);
    std::vector<testsupport::TFailurePoint> points = testsupport::SweepPoints(counts, 0);
    // The record locks: the first ones, those around the bound, the last ones.
    int locks = 0;
    {
        platform::win::FileFaultScope faults;
        platform::win::FileFaults::Count({TFileOperation::Lock});
        ++value;
        update();
        locks = platform::win::FileFaults::Calls(TFileOperation::Lock);
    }
    check("counting locks", false);
    for (int n : testsupport::FailurePoints(locks, 60)) points.push_back({TFileOperation::Lock, n, false});
    for (const testsupport::TFailurePoint& point : points) {
        ++value;
        const testsupport::TFailedRun run = testsupport::RunAtFailurePoint(point, update);
        EXPECT_TRUE(run.Other.empty()) << point.Text() << ": " << run.Other;
        check(point.Text() + " code " + std::to_string(run.Code), run.Code != 0,
              run.Code != 0 && point.Call != TFileOperation::Lock && !point.Persistent);
    }
}

// An INSERT ... SELECT in its own transaction, its interval commits and progress reports
// between the rows, leaves the index pages the same statement leaves in the application's
// transaction: keys that go last in the primary index and ByN, and first in ByM.
TEST_F(TCommitScheduleTest, AnInsertSelectInItsOwnTransactionLeavesTheIndexPagesOfTheApplicationsTransaction)
{
    Fill("t", "id INTEGER, \"Count\" INTEGER", 6000);
    struct TReports {
        int Count = 0;
        static void Progress(void* owner, TQueryStatement*, int, bool&) { ++static_cast<TReports*>(owner)->Count; }
    };
    Env.Session->SetProgressSteps(10);
    for (const char* name : {"u", "w"}) {
        const std::string table = name;
        Run("CREATE TABLE " + table + " (id INTEGER, n INTEGER, m INTEGER, PRIMARY KEY (id))");
        Run("CREATE INDEX ByN ON " + table + " (n)");
        Run("CREATE INDEX ByM ON " + table + " (m)");
        const bool own = table == "u";
        if (!own) Run("START TRANSACTION");
        TReports reports;
        TQueryStatement statement(Env.Directory);
        statement.SetProgressCallback(&reports, &TReports::Progress);
        statement.Prepare("INSERT INTO " + table + " SELECT id, id * 2, 6000 - id FROM t COMMIT INTERVAL 700");
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        EXPECT_EQ(statement.RowsAffected, 6000);
        EXPECT_GT(reports.Count, 5);
        if (!own) Run("COMMIT");
        EXPECT_FALSE(Env.Directory->InTransaction());
        for (const char* index : {"", "ByN", "ByM"}) {
            TDataCursor cursor(Env.Directory);
            cursor.SetTableName(table);
            cursor.Open();
            cursor.SetIndexName(ShortString(index));
            std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
            std::int32_t walked = 0;
            cursor.SetToBegin();
            while (cursor.GetNextRecord(record.data()) == 0) ++walked;
            EXPECT_EQ(walked, 6000) << table << index;
            cursor.GoToPosition(4321);
            std::uint8_t value[8] = {};
            bool blank = false;
            EXPECT_EQ(0, cursor.GetCurrentRecord(record.data(), false));
            cursor.GetFieldValue(1, record.data(), blank, value);
            EXPECT_EQ(GetI32(value), std::string(index) == "ByM" ? 6000 - 4321 + 1 : 4321) << table << index;
            cursor.Close(false);
        }
    }
    const auto pages = [&](const std::string& file) {
        std::string path;
        for (const auto& entry : std::filesystem::directory_iterator(Env.Folder.Path())) {
            std::string name = entry.path().filename().string();
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::toupper(ch); });
            if (name == file) path = entry.path().string();
        }
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The header counts the commits; the pages follow it.
        return bytes.size() > 4096 ? std::vector<char>(bytes.begin() + 4096, bytes.end()) : std::vector<char>();
    };
    const std::vector<char> own = pages("U.IDX");
    EXPECT_GT(own.size(), 50000u);
    EXPECT_TRUE(own == pages("W.IDX"));
}

// A failure at any one write, flush or truncate of an INSERT ... SELECT with interval commits,
// its keys appended past the last ones of both indexes, keeps the rows of the intervals
// committed before it and nothing else: each index walks and counts exactly those rows, and
// the target takes the next rows.
TEST_F(TCommitScheduleTest, AFailureAnywhereInAnInsertSelectKeepsTheCommittedIntervalsInEveryIndex)
{
    constexpr std::int32_t rows = 700, interval = 300;
    Fill("t", "id INTEGER, \"Count\" INTEGER", rows);
    const auto create = [&] {
        Run("CREATE TABLE u (id INTEGER, n INTEGER, PRIMARY KEY (id))");
        Run("CREATE INDEX ByN ON u (n)");
    };
    auto insert = [&] { Run("INSERT INTO u SELECT id, id * 3 FROM t COMMIT INTERVAL 300"); };
    auto check = [&](const std::string& what, bool failed) {
        SCOPED_TRACE(what);
        std::int32_t kept = -1;
        for (const char* index : {"", "ByN"}) {
            const std::vector<std::int32_t> ids = WalkIndex("u", index, 1);
            const auto walked = static_cast<std::int32_t>(ids.size());
            for (std::int32_t i = 0; i < walked; ++i) EXPECT_EQ(ids[i], i + 1) << index;
            if (kept < 0) kept = walked;
            EXPECT_EQ(walked, kept) << index;
        }
        EXPECT_TRUE(kept % interval == 0 || kept == rows) << what << ": " << kept;
        if (!failed) {
            EXPECT_EQ(kept, rows) << what;
        }
        EXPECT_FALSE(Env.Directory->InTransaction()) << what;
        EXPECT_EQ(Run("INSERT INTO u VALUES (5000, 1)"), 1) << what;
    };
    create();
    const testsupport::TCallCounts counts = testsupport::CountCalls(insert);
    check("counting run", false);
    for (const testsupport::TFailurePoint& point : testsupport::SweepPoints(counts, 0)) {
        // A disk that stays full leaves the grown files to the repair.
        if (point.Persistent) continue;
        Run("DROP TABLE u");
        create();
        const testsupport::TFailedRun run = testsupport::RunAtFailurePoint(point, insert);
        EXPECT_TRUE(run.Other.empty()) << point.Text() << ": " << run.Other;
        check(point.Text() + " code " + std::to_string(run.Code), run.Code != 0);
    }
}

// INSERT ... SELECT refused half-way (a key the target holds already): in its own
// transaction the rows of the committed intervals stay, in the application's the rows before
// the refused one; the target's key order holds exactly the rows its records hold.
TEST_F(TCommitScheduleTest, AnInsertSelectRefusedHalfWayKeepsWhatItsTransactionKeeps)
{
    struct TCase {
        bool applicationTransaction;
        std::int32_t kept;  // rows of the statement that stay
    };
    Fill("t", "id INTEGER, \"Count\" INTEGER", 1000);
    for (const TCase& c : {TCase{false, 600}, TCase{true, 749}}) {
        SCOPED_TRACE(c.applicationTransaction ? "application's transaction" : "own transaction");
        Run("CREATE TABLE u (id INTEGER, \"Count\" INTEGER, PRIMARY KEY (id))");
        Run("CREATE INDEX ByCount ON u (\"Count\")");
        Run("INSERT INTO u VALUES (750, -1)");
        if (c.applicationTransaction) Run("START TRANSACTION");
        EXPECT_EQ(Error("INSERT INTO u SELECT id, id FROM t COMMIT INTERVAL 300").Code, VELLUM_KEYVIOL);
        if (c.applicationTransaction) Run("COMMIT");
        EXPECT_FALSE(Env.Directory->InTransaction());
        std::vector<std::string> expected;
        for (std::int32_t id = 1; id <= c.kept; ++id) expected.push_back(std::to_string(id) + "|" + std::to_string(id));
        expected.insert(expected.begin(), "750|-1");
        std::vector<std::string> rows = Rows("u");
        EXPECT_EQ(rows, expected);
        // Both indexes walk the same rows.
        for (const char* index : {"", "ByCount"})
            EXPECT_EQ(WalkIndex("u", index, 1).size(), static_cast<std::size_t>(c.kept + 1)) << index;
        // The target takes the next rows.
        EXPECT_EQ(Run("INSERT INTO u SELECT id + 1000, id FROM t WHERE id <= 10"), 10);
        Run("DROP TABLE u");
    }
}

// UPDATE of both keys refused half-way: in its own transaction the committed intervals stay,
// in the application's the rows before the refused one; each index walks exactly the rows
// the records hold.
// Deletes of scattered rows, of whole stretches and of every row, in one commit, in intervals
// and in the application's transaction, with and without an indexed condition: every index
// holds exactly the records left, in its order, and the table verifies sound.
TEST_F(TCommitScheduleTest, DeletedRowsLeaveEveryIndexHoldingExactlyTheRecordsLeft)
{
    constexpr std::int32_t rows = 6000;
    auto rOf = [](std::int32_t id) { return (id * 7919) % 1009; };
    struct TCase {
        std::string Where;
        const char* Interval;
        bool Application;
        std::function<bool(std::int32_t)> Gone;
    };
    const std::vector<TCase> cases = {
        {"WHERE g = 3", " COMMIT INTERVAL 0", false, [](std::int32_t id) { return id % 7 == 3; }},
        {"WHERE g = 3", " COMMIT INTERVAL 97", false, [](std::int32_t id) { return id % 7 == 3; }},
        {"WHERE g <> 0", "", false, [](std::int32_t id) { return id % 7 != 0; }},
        {"WHERE c BETWEEN 1000 AND 3999", " COMMIT INTERVAL 0", false,
         [](std::int32_t id) { return id >= 1000 && id <= 3999; }},
        {"WHERE c > 10", " COMMIT INTERVAL 1000", false, [](std::int32_t id) { return id > 10; }},
        {"", " COMMIT INTERVAL 0", false, [](std::int32_t) { return true; }},
        {"WHERE g = 3", "", true, [](std::int32_t id) { return id % 7 == 3; }},
        {"WHERE r < 300", " COMMIT INTERVAL 0", false, [&](std::int32_t id) { return rOf(id) < 300; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Where + c.Interval + (c.Application ? " in the application's transaction" : ""));
        Run("CREATE TABLE d (id INTEGER, g INTEGER, c INTEGER, r INTEGER, s CHAR(10), PRIMARY KEY (id))");
        {
            TDataCursor cursor(Env.Directory);
            cursor.SetTableName("d");
            cursor.Open();
            std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
            for (std::int32_t id = 1; id <= rows; ++id) {
                cursor.InitRecordBuffer(record.data());
                const std::int32_t values[] = {id, id % 7, id, rOf(id)};
                for (int f = 0; f < 4; ++f) {
                    std::uint8_t value[4];
                    PutI32(value, values[f]);
                    cursor.PutFieldValue(f + 1, record.data(), false, false, value);
                }
                cursor.AppendRecord(record.data(), false);
            }
            cursor.Close(false);
        }
        Run("UPDATE d SET s = CAST(r AS CHAR(10))");
        Run("CREATE INDEX ByR ON d (r)");
        Run("CREATE DESC INDEX ByRDown ON d (r) COMPRESS NONE");
        Run("CREATE INDEX ByS ON d (s) COMPRESS FULL");
        std::vector<std::int32_t> ids, rs;
        for (std::int32_t id = 1; id <= rows; ++id)
            if (!c.Gone(id)) {
                ids.push_back(id);
                rs.push_back(rOf(id));
            }
        if (c.Application) Run("START TRANSACTION");
        EXPECT_EQ(Run("DELETE FROM d " + c.Where + c.Interval), rows - static_cast<std::int32_t>(ids.size()));
        if (c.Application) Run("COMMIT");
        EXPECT_EQ(WalkIndex("d", "", 1), ids);
        std::sort(rs.begin(), rs.end());
        EXPECT_EQ(WalkIndex("d", "ByR", 4), rs);
        const std::vector<std::int32_t> down(rs.rbegin(), rs.rend());
        EXPECT_EQ(WalkIndex("d", "ByRDown", 4), down);
        // A positioning by ordinal descends by the interior counts.
        for (const auto& [index, expected] :
             {std::pair<const char*, const std::vector<std::int32_t>*>{"", &ids}, {"ByR", &rs}, {"ByRDown", &down}}) {
            TDataCursor cursor(Env.Directory);
            cursor.SetTableName("d");
            cursor.Open();
            cursor.SetIndexName(ShortString(index));
            std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
            const auto size = static_cast<std::int32_t>(expected->size());
            for (const std::int32_t n : {1, size / 3, size / 2, size - 1, size}) {
                if (n < 1 || n > size) continue;
                cursor.GoToPosition(n);
                ASSERT_EQ(cursor.GetCurrentRecord(record.data(), false), 0) << index << " " << n;
                std::uint8_t value[8] = {};
                bool blank = false;
                cursor.GetFieldValue(index[0] == 0 ? 1 : 4, record.data(), blank, value);
                EXPECT_EQ(GetI32(value), (*expected)[static_cast<std::size_t>(n - 1)]) << index << " " << n;
            }
            cursor.Close(false);
        }
        const std::vector<std::int32_t> byText = WalkIndex("d", "ByS", 4);
        EXPECT_EQ(byText.size(), ids.size());
        EXPECT_TRUE(std::is_sorted(byText.begin(), byText.end(), [](std::int32_t a, std::int32_t b) {
            return std::to_string(a) < std::to_string(b);
        }));
        {
            TDataCursor verify(Env.Directory);
            verify.SetTableName("d");
            verify.SetExclusive(true);
            EXPECT_TRUE(verify.VerifyRepairTable(true, false, false, false, false));
        }
        // The table takes the next change through every index.
        EXPECT_EQ(Run("DELETE FROM d"), static_cast<std::int32_t>(ids.size()));
        Run("DROP TABLE d");
    }
}

TEST_F(TCommitScheduleTest, AnUpdateOfKeysRefusedHalfWayLeavesIndexesThatMatchTheRecords)
{
    struct TCase {
        bool ApplicationTransaction;
        std::int32_t Kept;  // rows the statement changed that stay
    };
    Fill("t", "id INTEGER, \"Count\" INTEGER", 1000);
    for (const TCase& c : {TCase{false, 600}, TCase{true, 749}}) {
        SCOPED_TRACE(c.ApplicationTransaction ? "application's transaction" : "own transaction");
        Run("CREATE TABLE u (id INTEGER, n INTEGER, PRIMARY KEY (id))");
        Run("CREATE INDEX ByN ON u (n)");
        Run("INSERT INTO u SELECT id, id FROM t");
        // The update of row 750 meets this row's key.
        Run("INSERT INTO u VALUES (2750, -1)");
        if (c.ApplicationTransaction) Run("START TRANSACTION");
        EXPECT_EQ(Error("UPDATE u SET n = n + 5000, id = id + 2000 COMMIT INTERVAL 300").Code,
                  VELLUM_KEYVIOL);
        if (c.ApplicationTransaction) Run("COMMIT");
        EXPECT_FALSE(Env.Directory->InTransaction());
        std::vector<std::string> expected;
        for (std::int32_t id = 1; id <= 1000; ++id)
            expected.push_back(id <= c.Kept ? std::to_string(id + 2000) + "|" + std::to_string(id + 5000)
                                            : std::to_string(id) + "|" + std::to_string(id));
        expected.push_back("2750|-1");
        EXPECT_EQ(Rows("u"), expected);
        for (const char* index : {"", "ByN"}) {
            const std::vector<std::int32_t> values = WalkIndex("u", index, index[0] == 0 ? 1 : 2);
            EXPECT_EQ(values.size(), 1001U) << index;
            EXPECT_TRUE(std::adjacent_find(values.begin(), values.end(), std::greater_equal<>()) == values.end())
                << index;
        }
        // The table takes the next change.
        EXPECT_EQ(Run("DELETE FROM u WHERE id > 2000"), c.Kept + 1);
        Run("DROP TABLE u");
    }
}

// A DELETE whose key changes lie a few index pages apart (its index runs are written with
// the clean pages between them), and one of every tenth record of a stretch (its data runs are
// written with the records between them), whose commit fails at any write of the index or the
// data file: the table's files are as before the statement, and the statement runs whole
// afterwards.
TEST_F(TCommitScheduleTest, ADeleteWhoseCommitFailsAtAnyIndexOrDataWriteLeavesTheFilesAsBefore)
{
    using platform::win::FileFaults;
    using platform::win::TFileOperation;
    constexpr std::int32_t rows = 20000;
    Fill("u", "id INTEGER, n INTEGER, PRIMARY KEY (id)", rows);
    Run("UPDATE u SET n = " + std::to_string(rows) + " - id");
    Run("CREATE INDEX ByN ON u (n)");
    std::string apart, tenth, unserved;
    for (std::int32_t k = 1; k < rows / 1000; ++k)
        apart += (apart.empty() ? "" : " OR ") + std::string("id BETWEEN ") + std::to_string(k * 1000) + " AND " +
                 std::to_string(k * 1000 + 2);
    // A condition no index serves: the keys of its deletes go out in one batch per index.
    for (std::int32_t k = 1; k < rows / 1000; ++k)
        unserved += (unserved.empty() ? "" : " OR ") + std::string("id + 0 BETWEEN ") + std::to_string(k * 1000 + 10) +
                    " AND " + std::to_string(k * 1000 + 12);
    for (std::int32_t k = 100; k < 300; ++k)
        tenth += (tenth.empty() ? "" : " OR ") + std::string("id = ") + std::to_string(k * 10 + 5);
    struct TCase {
        const char* File;
        std::string Where;
        std::int32_t Deleted;
        int MinFailed;
        const char* Gone;
        const char* Kept;
    };
    const std::vector<TCase> cases = {{".IDX", apart, 3 * (rows / 1000 - 1), 3, "1001|18999", "1003|18997"},
                                      {".DAT", tenth, 200, 1, "1005|18995", "1006|18994"},
                                      {".IDX", unserved, 3 * (rows / 1000 - 1), 3, "1010|18990", "1013|18987"}};
    const std::string folder = Env.Folder.Dir();
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 2 && (name[0] == 'u' || name[0] == 'U') && name[1] == '.') files.push_back(entry.path().string());
    }
    ASSERT_GE(files.size(), 2u);
    auto bytes = [&] {
        std::vector<std::string> all;
        for (const std::string& f : files) all.push_back(filetest::ReadBytes(f));
        return all;
    };
    std::int32_t expected = rows;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string text = "DELETE FROM u WHERE " + c.Where + " COMMIT INTERVAL 0";
        const std::vector<std::string> before = bytes();
        bool whole = false;
        int failed = 0;
        for (int nth = 1; nth < 200 && !whole; ++nth) {
            SCOPED_TRACE(nth);
            std::int32_t code = 0;
            {
                platform::win::FileFaultScope faults;
                FileFaults::Arm(TFileOperation::Write, nth, platform::win::ERROR_DISK_FULL, c.File);
                code = Error(text).Code;
            }
            if (code == 0) {
                whole = true;
                break;
            }
            ++failed;
            EXPECT_EQ(code, VELLUM_WRITEERR);
            EXPECT_FALSE(Env.Directory->InTransaction());
            EXPECT_TRUE(bytes() == before);
            ASSERT_EQ(Rows("u").size(), static_cast<std::size_t>(expected));
        }
        EXPECT_TRUE(whole);
        EXPECT_GE(failed, c.MinFailed);
        expected -= c.Deleted;
        const std::vector<std::string> left = Rows("u");
        EXPECT_EQ(left.size(), static_cast<std::size_t>(expected));
        EXPECT_EQ(std::count(left.begin(), left.end(), c.Gone), 0);
        EXPECT_EQ(std::count(left.begin(), left.end(), c.Kept), 1);
    }
}

// A row refused by the record write (a unique key here) is cancelled before the error
// leaves: its lock is free for another user and for the statement's next run.
TEST_F(TDataChangeTest, RowRefusedAtTheWriteLeavesNoRecordLock)
{
    Run("CREATE TABLE t (id INTEGER, a INTEGER, PRIMARY KEY (id))");
    for (int i = 1; i <= 3; ++i) Run("INSERT INTO t VALUES (" + std::to_string(i) + ", 0)");
    TDataSession other;
    other.SetLockRetryCount(1);
    TDataCursor cursor(other.OpenDataDirectory("Agency", Env.Folder.Dir()));
    cursor.SetTableName("t");
    cursor.Open();
    std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
    TQueryStatement statement(Env.Directory);
    statement.Prepare("UPDATE t SET id = 2 WHERE id = 1");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        TDataCursor* result = nullptr;
        EngineCode code = 0;
        try {
            statement.Execute(result, 0, false, nullptr, nullptr);
        } catch (const EVellumEngineError& e) {
            code = e.ErrorCode;
        }
        EXPECT_EQ(code, VELLUM_KEYVIOL);
        ASSERT_TRUE(cursor.SetToRecordNumber(1));
        ASSERT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0);
        EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), true), 0);
        cursor.CancelRecord();
    }
    cursor.Close(false);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|0", "2|0", "3|0"}));
}

TEST_F(TDataChangeTest, JoinedRowsChangeEachTargetOnce)
{
    Run("CREATE TABLE t (id INTEGER, v INTEGER)");
    Run("CREATE TABLE u (id INTEGER, x INTEGER)");
    for (int i = 1; i <= 4; ++i) Run("INSERT INTO t VALUES (" + std::to_string(i) + ", 0)");
    // Two rows of u for 1 and 3, none for 2 and 4.
    for (int id : {1, 1, 3, 3}) Run("INSERT INTO u VALUES (" + std::to_string(id) + ", 7)");
    EXPECT_EQ(Run("UPDATE t SET v = v + u.x FROM t JOIN u ON t.id = u.id"), 2);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|7", "2|0", "3|7", "4|0"}));
    EXPECT_EQ(Run("DELETE FROM t JOIN u ON t.id = u.id"), 2);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"2|0", "4|0"}));
    EXPECT_EQ(Rows("u").size(), 4u);
}

// Comparisons of a column with a constant or another column in the WHERE of UPDATE, DELETE
// and SELECT, over every integral width, floats, dates, times, timestamps, texts filling
// their field and NULLs: each finds the rows of the NULL and ordering rules, and its NOT
// (evaluated through value nodes) finds the others.
TEST_F(TDataChangeTest, ComparisonsOfStoredFieldsFindTheirRowsUnderTheNullRules)
{
    Run("CREATE TABLE t (id AUTOINC, i SMALLINT, w WORD, n INTEGER, g LARGEINT, f FLOAT, d DATE, tm TIME, "
        "ts TIMESTAMP, s VARCHAR(3), k INTEGER)");
    Run("INSERT INTO t (i, w, n, g, f, d, tm, ts, s, k) VALUES (-2, 65535, 3, 5000000000, 1.5, '2024-01-02', "
        "'10:00:00', '2024-01-02 10:00:00', 'abc', 0)");
    Run("INSERT INTO t (i, w, n, g, f, d, tm, ts, s, k) VALUES (7, 1, -1, -5000000000, -0.25, '2023-12-31', "
        "'09:30:00', '2023-12-31 09:30:00', 'ab', 0)");
    Run("INSERT INTO t (k) VALUES (0)");
    Run("INSERT INTO t (i, w, n, g, f, d, tm, ts, s, k) VALUES (0, 300, 3, 0, 2, '2024-01-03', '23:59:59', "
        "'2024-01-03 00:00:00', 'b', 0)");
    struct Case {
        const char* condition;
        std::int32_t rows;
    };
    const Case cases[] = {
        {"i = -2", 1}, {"i < 0", 1}, {"i >= 0", 2}, {"i <> 7", 3},
        {"w > 1000", 1}, {"w <= 300", 2}, {"w = 65535", 1},
        {"n = 3", 2}, {"n > -1", 2}, {"n <> 3", 2}, {"3 = n", 2}, {"n < f", 1},
        {"g > 4000000000", 1}, {"g < 0", 1}, {"g = 0", 1},
        {"f > 1", 2}, {"f < 0", 1}, {"f = 2", 1}, {"f >= 1.5", 2},
        {"d = '2024-01-02'", 1}, {"d > '2023-12-31'", 2}, {"d <= '2024-01-02'", 2},
        {"tm < '10:00:00'", 1}, {"tm >= '10:00:00'", 2},
        {"ts > '2024-01-02 09:00:00'", 2}, {"ts = '2023-12-31 09:30:00'", 1},
        {"s = 'abc'", 1}, {"s > 'ab'", 2}, {"s < 'b'", 3}, {"s <> 'ab'", 3}, {"s = 'ab'", 1},
        {"id = 2", 1}, {"id > 2", 2},
        {"n = 3 AND f > 1.5", 1}, {"i = 7 OR s = 'b'", 2},
    };
    for (const Case& c : cases) {
        const std::string where = c.condition;
        EXPECT_EQ(Run("UPDATE t SET k = k + 1 WHERE " + where), c.rows) << where;
        EXPECT_EQ(Run("UPDATE t SET k = k + 1 WHERE NOT (" + where + ")"), 4 - c.rows) << where;
        TQueryStatement statement(Env.Directory);
        statement.Prepare("SELECT id FROM t WHERE " + where);
        TDataCursor* result = nullptr;
        statement.Execute(result, 0, false, nullptr, nullptr);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->GetRecordCount(), c.rows) << where;
    }
    // Every row was changed once per case: by the condition or by its NOT.
    const std::vector<std::string> rows = Rows("t");
    ASSERT_EQ(rows.size(), 4u);
    for (const std::string& row : rows) EXPECT_EQ(row.substr(row.rfind('|') + 1), "35") << row;
    EXPECT_EQ(Run("DELETE FROM t WHERE w > 1000"), 1);
    EXPECT_EQ(Run("DELETE FROM t WHERE s < 'b'"), 2);
    EXPECT_EQ(Rows("t").size(), 1u);
}

// An UPDATE and a DELETE over a join take each execution's value of a parameter in the ON
// condition.
TEST_F(TDataChangeTest, JoinedChangesTakeEachExecutionsParameters)
{
    Run("CREATE TABLE t (id INTEGER, v INTEGER)");
    Run("CREATE TABLE u (id INTEGER, x INTEGER)");
    for (int i = 1; i <= 4; ++i) Run("INSERT INTO t VALUES (" + std::to_string(i) + ", 0)");
    Run("INSERT INTO u VALUES (1, 7)");
    Run("INSERT INTO u VALUES (3, 9)");
    const TFieldDescriptor d = testsupport::MakeField(1, "p", fldInteger);
    auto execute = [&](TQueryStatement& statement, int value) {
        std::uint8_t record[5] = {1};
        PutI32(record + 1, value);
        TDataCursor* result = nullptr;
        statement.Execute(result, 1, false, record, &d);
        return statement.RowsAffected;
    };
    TQueryStatement update(Env.Directory);
    update.Prepare("UPDATE t SET v = v + u.x FROM t JOIN u ON t.id = u.id AND u.x > ?");
    EXPECT_EQ(execute(update, 8), 1);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|0", "2|0", "3|9", "4|0"}));
    EXPECT_EQ(execute(update, 0), 2);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|7", "2|0", "3|18", "4|0"}));
    TQueryStatement remove(Env.Directory);
    remove.Prepare("DELETE FROM t JOIN u ON t.id = u.id + ?");
    EXPECT_EQ(execute(remove, 3), 1);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|7", "2|0", "3|18"}));
    EXPECT_EQ(execute(remove, 1), 1);
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|7", "3|18"}));
}

TEST_F(TDataChangeTest, KeyChangesAndSelfInsertsSeeEachRowOnce)
{
    Run("CREATE TABLE t (id INTEGER, s VARCHAR(10), PRIMARY KEY (id))");
    Run("CREATE INDEX bys ON t (s)");
    for (int i = 1; i <= 50; ++i) Run("INSERT INTO t VALUES (" + std::to_string(i) + ", 'r')");
    EXPECT_EQ(Run("UPDATE t SET id = id + 1000"), 50);
    const std::vector<std::string> rows = Rows("t");
    ASSERT_EQ(rows.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i)], std::to_string(1001 + i) + "|r");
    EXPECT_EQ(Run("UPDATE t SET s = 'z' WHERE s = 'r'"), 50);
    EXPECT_EQ(Run("INSERT INTO t SELECT id + 5000, s FROM t"), 50);
    EXPECT_EQ(Rows("t").size(), 100u);
    Run("CREATE TABLE w (a INTEGER, m MEMO)");
    Run("INSERT INTO w VALUES (1, 'one')");
    Run("INSERT INTO w VALUES (2, NULL)");
    EXPECT_EQ(Run("INSERT INTO w SELECT * FROM w"), 2);
    EXPECT_EQ(Run("INSERT INTO w SELECT * FROM w"), 4);
    EXPECT_EQ(Rows("w"), (std::vector<std::string>{"1|one", "2|NULL", "1|one", "2|NULL", "1|one", "2|NULL", "1|one", "2|NULL"}));
    EXPECT_EQ(Run("UPDATE w SET m = NULL WHERE a = 1"), 4);
    EXPECT_EQ(Run("DELETE FROM w WHERE m IS NULL"), 8);
    // A live select with a WHERE copies its values, memos too.
    Run("INSERT INTO w VALUES (3, 'three')");
    Run("INSERT INTO w VALUES (4, 'four')");
    EXPECT_EQ(Run("INSERT INTO w SELECT * FROM w WHERE a = 3"), 1);
    EXPECT_EQ(Rows("w"), (std::vector<std::string>{"3|three", "4|four", "3|three"}));
}

TEST_F(TDataChangeTest, InsertSelectStoresEachValueAsTheTargetFieldTakesIt)
{
    Run("CREATE TABLE src (id AUTOINC, a INTEGER, f FLOAT, n SMALLINT, d DATE, s VARCHAR(8), b BOOLEAN, "
        "c DECIMAL(10,2))");
    Run("INSERT INTO src (a, f, n, d, s, b, c) VALUES (7, 2.5, 3, '2020-01-02', 'ab', TRUE, 1.25)");
    Run("INSERT INTO src (a) VALUES (NULL)");
    Run("INSERT INTO src (a, f, n) VALUES (-4, -0.5, -2)");
    // Floats, dates and BCD values as the rows show them: their stored bytes.
    const std::string kF2_5 = "0000000000000440", kFMinus0_5 = "000000000000e0bf", kF7 = "0000000000001c40",
                      kFMinus4 = "00000000000010c0",
                      kBcd1_25 = "20020000000000000000000000000000012500000000000000000000000000000000";
    struct TCase {
        const char* Target;  // columns of the target table
        const char* Insert;  // the statement, into "u"
        std::vector<std::string> Rows;
    };
    const std::vector<TCase> cases = {
        // Same type and size: the stored values go across, blanks stay blank.
        {"a INTEGER, f FLOAT, n SMALLINT, d DATE, s VARCHAR(8), b BOOLEAN, c DECIMAL(10,2)",
         "INSERT INTO u SELECT a, f, n, d, s, b, c FROM src",
         {"7|" + kF2_5 + "|3|737426|ab|True|" + kBcd1_25, "NULL|NULL|NULL|NULL|NULL|NULL|NULL",
          "-4|" + kFMinus0_5 + "|-2|NULL|NULL|NULL|NULL"}},
        // Other types: converted.
        {"a FLOAT, f INTEGER, n INTEGER, s VARCHAR(1) CHARCASE UPPER", "INSERT INTO u SELECT a, f, n, s FROM src",
         {kF7 + "|2|3|A", "NULL|NULL|NULL|NULL", kFMinus4 + "|0|-2|NULL"}},
        // Fields left out take their defaults; a blank source value stays blank.
        {"a INTEGER DEFAULT 5, k INTEGER DEFAULT 9", "INSERT INTO u (a) SELECT a FROM src", {"7|9", "NULL|9", "-4|9"}},
        // An auto-increment source and target: the target numbers its records itself.
        {"id AUTOINC, a INTEGER", "INSERT INTO u (id, a) SELECT id + 10, a FROM src WHERE a IS NOT NULL",
         {"1|7", "2|-4"}},
        {"id AUTOINC, a INTEGER", "INSERT INTO u (id, a) SELECT id, a FROM src NOAUTOINC", {"1|7", "2|NULL", "3|-4"}},
        {"x INTEGER, a INTEGER", "INSERT INTO u SELECT id, a FROM src", {"1|7", "2|NULL", "3|-4"}},
        // A canned result (ordered) and value expressions beside copied columns.
        {"a INTEGER, n SMALLINT, g INTEGER", "INSERT INTO u SELECT a, n, a * 2 FROM src WHERE a IS NOT NULL ORDER BY a",
         {"-4|-2|-8", "7|3|14"}},
        // Columns swapped between fields of the same type.
        {"n SMALLINT, a INTEGER, b INTEGER", "INSERT INTO u (b, a, n) SELECT a, id, n FROM src",
         {"3|1|7", "NULL|2|NULL", "-2|3|-4"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Insert);
        Run(std::string("CREATE TABLE u (") + c.Target + ")");
        EXPECT_EQ(Run(c.Insert), static_cast<std::int32_t>(c.Rows.size()));
        EXPECT_EQ(Rows("u"), c.Rows);
        Run("DROP TABLE u");
    }
}

TEST_F(TDataChangeTest, InsertSelectRefusesABlankForARequiredFieldAndKeepsTheRowsBefore)
{
    Run("CREATE TABLE t (a INTEGER, b INTEGER)");
    Run("INSERT INTO t VALUES (1, 10)");
    Run("INSERT INTO t VALUES (2, NULL)");
    Run("CREATE TABLE u (a INTEGER, b INTEGER NOT NULL MIN 0 MAX 50)");
    EXPECT_EQ(Error("INSERT INTO u SELECT a, b FROM t COMMIT INTERVAL 1").Code, VELLUM_REQDERR);
    EXPECT_EQ(Rows("u"), (std::vector<std::string>{"1|10"}));
    Run("INSERT INTO t VALUES (3, 60)");
    EXPECT_NE(Error("INSERT INTO u SELECT a, b FROM t WHERE a = 3").Code, 0);
    EXPECT_EQ(Rows("u"), (std::vector<std::string>{"1|10"}));
}

}  // namespace
}  // namespace sqltest

// SQL execution side by side with SQLite, on the same rows and the same indexes (SQLite on a
// file database in the same folder):
//  - point SELECT by key, prepared once, queries per second, and with a new text each time;
//  - range SELECT of 1,000 rows with ORDER BY on an index, by the key and by AND-ed
//    comparisons on an indexed float column;
//  - GROUP BY over every row into 10 groups and into rows / 2 groups;
//  - a join of rows / 10 x rows on an indexed key;
//  - INSERT ... SELECT of every row;
//  - UPDATE and DELETE of 10 % of the rows (with the engine's commits).
// Prints the time of each side and the ratio engine / SQLite (above 1: the engine is slower),
// and the ratio of their processor times, then the wall-time ratios once more in one table.
//   sql_execute_sqlite_bench [rows] [generous|default] [case]   (default 1,000,000 rows;
//   "generous": 256 MB data and index caches on both sides instead of the defaults; a case
//   text runs only the cases whose name holds it, several texts separated by "|")

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/session/DataSession.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "tests/engine/sql/SqliteDifferential.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace sqldiff;
using Clock = std::chrono::steady_clock;

// The processor time of this process (user and system), in seconds.
double ProcessorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The wall time of the work; its processor time goes to cpu.
double Seconds(const std::function<void()>& work, double& cpu)
{
    const double cpuStart = ProcessorSeconds();
    const auto start = Clock::now();
    work();
    cpu = ProcessorSeconds() - cpuStart;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct TGlobals {
    TGlobals()
    {
        InitializeExpressionGlobals();
        InitializeLibraryGlobals();
    }
    ~TGlobals()
    {
        FinalizeLibraryGlobals();
        FinalizeExpressionGlobals();
    }
    TGlobals(const TGlobals&) = delete;
    TGlobals& operator=(const TGlobals&) = delete;
};

// big: id (primary), g10 = id % 10, g2 = id % (rows / 2), ref = id % (rows / 10) + 1 (indexed),
// val, amount. small: id (primary), val. copy: big's columns and primary index, empty.
TTable BigTable(const std::string& name)
{
    TTable t;
    t.Name = name;
    t.Columns = {{"id", kInteger, 0},  {"g10", kInteger, 0}, {"g2", kInteger, 0},
                 {"ref", kInteger, 0}, {"val", kInteger, 0}, {"amount", kFloat, 0}};
    t.HasPrimary = true;
    t.Primary.Columns = {0};
    t.Primary.FieldDescending = {false};
    t.Primary.Unique = true;
    return t;
}

TTable SmallTable()
{
    TTable t;
    t.Name = "small";
    t.Columns = {{"id", kInteger, 0}, {"val", kInteger, 0}};
    t.HasPrimary = true;
    t.Primary.Columns = {0};
    t.Primary.FieldDescending = {false};
    t.Primary.Unique = true;
    return t;
}

std::vector<std::int64_t> BigRow(std::int64_t id, std::int64_t rows)
{
    return {id, id % 10, id % std::max<std::int64_t>(1, rows / 2), id % std::max<std::int64_t>(1, rows / 10) + 1,
            (id * 7919) % 100003, id};
}

// Appends the rows through a cursor in one transaction (the load is not measured).
void EngineAppend(TDataDirectory* directory, const TTable& t, std::int64_t count,
                  const std::function<std::vector<std::int64_t>(std::int64_t)>& row)
{
    std::vector<TFieldDescriptor> fields = EngineFields(t);
    TDataCursor cursor(directory);
    cursor.SetTableName(t.Name);
    cursor.Open();
    std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
    directory->StartTransaction(false);
    for (std::int64_t id = 1; id <= count; ++id) {
        std::fill(buffer.begin(), buffer.end(), 0);
        const std::vector<std::int64_t> values = row(id);
        for (std::size_t c = 0; c < fields.size(); ++c) {
            std::uint8_t* p = buffer.data() + fields[c].Offset;
            p[0] = 1;
            if (fields[c].FieldType == fldFloat) PutF64(p + 1, static_cast<double>(values[c]) * 0.25);
            else PutI32(p + 1, static_cast<std::int32_t>(values[c]));
        }
        cursor.AppendRecord(buffer.data(), false);
    }
    directory->CommitTransaction(true, false, false);
}

void SqliteAppend(TSqliteSide& lite, const TTable& t, std::int64_t count,
                  const std::function<std::vector<std::int64_t>(std::int64_t)>& row)
{
    std::string sql = "INSERT INTO " + t.Name + " VALUES (";
    for (std::size_t c = 0; c < t.Columns.size(); ++c) sql += c ? ", ?" : "?";
    sql += ")";
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(lite.Db(), sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) std::exit(1);
    lite.Exec("BEGIN");
    for (std::int64_t id = 1; id <= count; ++id) {
        const std::vector<std::int64_t> values = row(id);
        for (std::size_t c = 0; c < t.Columns.size(); ++c) {
            if (t.Columns[c].Kind == kFloat) sqlite3_bind_double(insert, static_cast<int>(c + 1), static_cast<double>(values[c]) * 0.25);
            else sqlite3_bind_int64(insert, static_cast<int>(c + 1), values[c]);
        }
        if (sqlite3_step(insert) != SQLITE_DONE) std::exit(1);
        sqlite3_reset(insert);
    }
    lite.Exec("COMMIT");
    sqlite3_finalize(insert);
}

void SqliteCreate(TSqliteSide& lite, const TTable& t)
{
    std::string sql = "CREATE TABLE " + t.Name + " (";
    for (std::size_t c = 0; c < t.Columns.size(); ++c)
        sql += (c ? ", " : "") + t.Columns[c].Name + (t.Columns[c].Kind == kFloat ? " REAL" : " INTEGER") +
               (c == 0 ? " PRIMARY KEY" : "");
    lite.Exec(sql + ")");
}

// Steps a statement to its end; answers the rows it gave.
std::int64_t SqliteRun(sqlite3_stmt* s)
{
    std::int64_t rows = 0;
    int step = 0;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) ++rows;
    if (step != SQLITE_DONE) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(sqlite3_db_handle(s)));
        std::exit(1);
    }
    sqlite3_reset(s);
    return rows;
}

sqlite3_stmt* SqlitePrepare(TSqliteSide& lite, const std::string& sql)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(lite.Db(), sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s in %s\n", sqlite3_errmsg(lite.Db()), sql.c_str());
        std::exit(1);
    }
    return s;
}

// One engine statement, prepared and executed; answers the result's rows or the rows affected.
std::int64_t EngineRun(TDataDirectory* directory, const std::string& sql)
{
    TQueryStatement statement(directory);
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, 0, false, nullptr, nullptr);
    return cursor != nullptr ? cursor->GetRecordCount() : statement.RowsAffected;
}

// The ratio of every case, in the order they ran, for the closing table.
std::vector<std::pair<std::string, double>>& Ratios()
{
    static std::vector<std::pair<std::string, double>> ratios;
    return ratios;
}

// Wall times and their ratio, then the processor times' ratio.
void Line(const char* what, double engine, double lite, double engineCpu, double liteCpu, const std::string& note = "")
{
    const double ratio = lite > 0 ? engine / lite : 0.0;
    const double cpuRatio = liteCpu > 0 ? engineCpu / liteCpu : 0.0;
    std::printf("%-44s %10.4f s %10.4f s %8.2f %8.2f  %s\n", what, engine, lite, ratio, cpuRatio, note.c_str());
    Ratios().emplace_back(what, ratio);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::int64_t rows = argc > 1 ? std::max<std::int64_t>(100, std::atoll(argv[1])) : 1000000;
    const bool generous = argc > 2 && std::strcmp(argv[2], "generous") == 0;
    const std::string only = argc > 3 ? argv[3] : "";
    // Texts separated by "|": a case runs when its name holds one of them.
    auto runs = [&](const char* what) {
        if (only.empty()) return true;
        for (std::size_t start = 0; start <= only.size();) {
            const std::size_t end = std::min(only.find('|', start), only.size());
            if (end > start && std::string(what).find(only.substr(start, end - start)) != std::string::npos) return true;
            start = end + 1;
        }
        return false;
    };
    const std::int64_t smallRows = rows / 10;
    TGlobals globals;
    testsupport::TempFolder folder;
    TEngineSide engine(folder.Path());
    TSqliteSide lite(folder.Path() + "/peer.sqlite");
    lite.Exec("PRAGMA journal_mode = DELETE");
    lite.Exec("PRAGMA synchronous = OFF");
    if (generous) {
        TDataSession& session = *engine.Directory()->GetSession();
        session.DataCacheBytes = 256u << 20;
        session.DataCacheRecordLimit = 4000000;
        session.IndexCacheBytes = 256u << 20;
        lite.Exec("PRAGMA cache_size = -262144");
    }
    std::printf("caches: %s\n", generous ? "generous (256 MB data and index caches, SQLite cache_size 256 MB)"
                                         : "default settings");
    std::printf("rows %lld, small table %lld rows\n", static_cast<long long>(rows), static_cast<long long>(smallRows));
    std::printf("durability: engine commits write their buffers to the files without fsync (no COMMIT FLUSH);\n"
                "            SQLite on a file, rollback journal, synchronous=OFF (no fsync either)\n");

    TTable big = BigTable("big"), copy = BigTable("copy"), small = SmallTable();
    // ref is indexed on both sides.
    TIndex refIndex;
    refIndex.Name = "ref";
    refIndex.Columns = {3};
    refIndex.FieldDescending = {false};
    big.Secondary.push_back(refIndex);
    // amount (id / 4) is indexed on both sides too.
    TIndex amountIndex;
    amountIndex.Name = "amount";
    amountIndex.Columns = {5};
    amountIndex.FieldDescending = {false};
    big.Secondary.push_back(amountIndex);
    for (const TTable* t : {&big, &copy, &small}) {
        engine.Create(*t);
        SqliteCreate(lite, *t);
    }
    lite.Exec("CREATE INDEX big_ref ON big(ref)");
    lite.Exec("CREATE INDEX big_amount ON big(amount)");
    auto bigRow = [&](std::int64_t id) { return BigRow(id, rows); };
    auto smallRow = [](std::int64_t id) { return std::vector<std::int64_t>{id, id * 3}; };
    double engineCpu = 0, liteCpu = 0;
    const double engineLoad = Seconds([&] {
        EngineAppend(engine.Directory(), big, rows, bigRow);
        EngineAppend(engine.Directory(), small, smallRows, smallRow);
    }, engineCpu);
    const double liteLoad = Seconds([&] {
        SqliteAppend(lite, big, rows, bigRow);
        SqliteAppend(lite, small, smallRows, smallRow);
    }, liteCpu);
    std::printf("%-44s %12s %12s %8s %8s\n", "", "engine", "SQLite", "ratio", "cpu");
    Line("load (cursor appends / prepared INSERTs)", engineLoad, liteLoad, engineCpu, liteCpu);

    // Point SELECT by key, prepared once, a parameter per execution.
    if (runs("point SELECT by key (20,000 queries)")) {
        const int queries = 20000;
        TQueryStatement statement(engine.Directory());
        statement.Prepare("SELECT id, val FROM big WHERE id = ?");
        TFieldDescriptor param;
        param.FieldType = fldInteger;
        param.PhysicalSize = 4;
        param.Offset = 0;
        std::uint8_t record[5] = {1, 0, 0, 0, 0};
        std::int64_t found = 0;
        const double e = Seconds([&] {
            for (int q = 0; q < queries; ++q) {
                PutI32(record + 1, static_cast<std::int32_t>((q * 7919LL) % rows + 1));
                TDataCursor* cursor = nullptr;
                statement.Execute(cursor, 1, false, record, &param);
                found += cursor != nullptr ? cursor->GetRecordCount() : 0;
            }
        }, engineCpu);
        sqlite3_stmt* s = SqlitePrepare(lite, "SELECT id, val FROM big WHERE id = ?");
        std::int64_t liteFound = 0;
        const double l = Seconds([&] {
            for (int q = 0; q < queries; ++q) {
                sqlite3_bind_int64(s, 1, (q * 7919LL) % rows + 1);
                liteFound += SqliteRun(s);
            }
        }, liteCpu);
        sqlite3_finalize(s);
        char note[96];
        std::snprintf(note, sizeof note, "%.0f / %.0f queries/s, %lld / %lld rows", queries / e, queries / l,
                      static_cast<long long>(found), static_cast<long long>(liteFound));
        Line("point SELECT by key (20,000 queries)", e, l, engineCpu, liteCpu, note);
    }

    // Point SELECT by key, a new text for each query (prepared and run once).
    if (runs("point SELECT by key, new text (5,000)")) {
        const int queries = 5000;
        std::int64_t found = 0, liteFound = 0;
        const double e = Seconds([&] {
            for (int q = 0; q < queries; ++q)
                found += EngineRun(engine.Directory(),
                                   "SELECT id, val FROM big WHERE id = " + std::to_string((q * 7919LL) % rows + 1));
        }, engineCpu);
        const double l = Seconds([&] {
            for (int q = 0; q < queries; ++q) {
                sqlite3_stmt* s = SqlitePrepare(
                    lite, "SELECT id, val FROM big WHERE id = " + std::to_string((q * 7919LL) % rows + 1));
                liteFound += SqliteRun(s);
                sqlite3_finalize(s);
            }
        }, liteCpu);
        char note[96];
        std::snprintf(note, sizeof note, "%.0f / %.0f queries/s, %lld / %lld rows", queries / e, queries / l,
                      static_cast<long long>(found), static_cast<long long>(liteFound));
        Line("point SELECT by key, new text (5,000)", e, l, engineCpu, liteCpu, note);
    }

    // An engine failure is reported on the case's line; the run goes on with the next case.
    auto both = [&](const char* what, const std::string& engineSql, const std::string& liteSql, int repeat) {
        if (!runs(what)) return;
        std::int64_t engineRows = 0, liteRows = 0;
        std::string failure;
        const double e = Seconds([&] {
                             try {
                                 for (int i = 0; i < repeat; ++i) engineRows = EngineRun(engine.Directory(), engineSql);
                             } catch (const EVellumEngineError& error) {
                                 failure = error.what();
                             }
                         }, engineCpu) /
                         repeat;
        // Each side prepares the text and runs it, every repetition.
        const double l = Seconds([&] {
                             for (int i = 0; i < repeat; ++i) {
                                 sqlite3_stmt* s = SqlitePrepare(lite, liteSql);
                                 liteRows = SqliteRun(s);
                                 if (liteRows == 0) liteRows = sqlite3_changes(lite.Db());
                                 sqlite3_finalize(s);
                             }
                         }, liteCpu) /
                         repeat;
        if (!failure.empty()) {
            std::printf("%-44s %12s %10.4f s %8s  engine failed: %s\n", what, "-", l, "-", failure.c_str());
            return;
        }
        Line(what, e, l, engineCpu, liteCpu, std::to_string(engineRows) + " / " + std::to_string(liteRows) + " rows");
    };
    const std::string low = std::to_string(rows / 3), high = std::to_string(rows / 3 + 999);
    both("range SELECT of 1,000 rows, ORDER BY index",
         "SELECT id, val FROM big WHERE id BETWEEN " + low + " AND " + high + " ORDER BY id",
         "SELECT id, val FROM big WHERE id BETWEEN " + low + " AND " + high + " ORDER BY id", 20);
    // amount = id / 4: 1,000 rows between x and x + 250.
    const std::string x = std::to_string(rows / 8), x250 = std::to_string(rows / 8 + 250);
    both("range of 1,000 rows by AND-ed amount bounds",
         "SELECT id, amount FROM big WHERE amount >= " + x + " AND amount < " + x250 + " ORDER BY amount",
         "SELECT id, amount FROM big WHERE amount >= " + x + " AND amount < " + x250 + " ORDER BY amount", 20);
    both("GROUP BY into 10 groups", "SELECT g10, COUNT(*), SUM(val) FROM big GROUP BY g10",
         "SELECT g10, COUNT(*), SUM(val) FROM big GROUP BY g10", 1);
    both("GROUP BY into rows / 2 groups", "SELECT g2, COUNT(*), SUM(val) FROM big GROUP BY g2",
         "SELECT g2, COUNT(*), SUM(val) FROM big GROUP BY g2", 1);
    both("join small x big on an indexed key",
         "SELECT small.id, big.val FROM small INNER JOIN big ON small.id = big.ref",
         "SELECT small.id, big.val FROM small INNER JOIN big ON small.id = big.ref", 1);
    both("INSERT ... SELECT of every row", "INSERT INTO copy SELECT * FROM big", "INSERT INTO copy SELECT * FROM big", 1);

    // The engine's commits, counted by the directory's observer.
    int commits = 0;
    engine.Directory()->SetCommitObserver(&commits, [](void* owner, bool) { ++*static_cast<int*>(owner); });
    both("UPDATE of 10 % of the rows", "UPDATE big SET val = val + 1 WHERE g10 = 3",
         "UPDATE big SET val = val + 1 WHERE g10 = 3", 1);
    if (runs("UPDATE of 10 % of the rows")) std::printf("%-44s engine %d commits, SQLite 1\n", "", commits);
    commits = 0;
    both("DELETE of 10 % of the rows", "DELETE FROM big WHERE g10 = 7", "DELETE FROM big WHERE g10 = 7", 1);
    if (runs("DELETE of 10 % of the rows")) std::printf("%-44s engine %d commits, SQLite 1\n", "", commits);
    engine.Directory()->SetCommitObserver(nullptr, nullptr);

    std::printf("\n%-44s %8s\n", "ratios engine / SQLite", "ratio");
    for (const auto& [what, ratio] : Ratios()) std::printf("%-44s %8.2f\n", what.c_str(), ratio);
    return 0;
}

// SQL preparation side by side with SQLite, on the same schema in the same folder:
//  - prepare of a four-table join with a WHERE of ten conditions and of a 500-column select
//    list (engine: TQueryStatement::Prepare; SQLite: sqlite3_prepare_v2 + finalize);
//  - time to the first row over a table of n records. SELECT execution is not built in the
//    engine, so its side is the preparation that decides the result: for a live result the
//    prepare that opens the cursor over the table, plus the read of its first record; for a
//    canned result (ORDER BY an unindexed column) the prepare that creates the empty result
//    table, which is not filled. SQLite's side is prepare + the first sqlite3_step (for the
//    ORDER BY, the step sorts every record).
// Prints the mean time per call of each side and the ratio engine / SQLite.
//   sql_prepare_sqlite_bench [records]   (default 1,000,000; about 80 s, mostly filling both tables)

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;
using Clock = std::chrono::steady_clock;

// Mean seconds per call over at least three calls and about a quarter second.
double PerCall(const std::function<void()>& work)
{
    // Both limits must be met: a call of one second runs three times, while one of 10 microseconds
    // repeats for about 0.25 s, some 25,000 times. The clock is read after every call, so that
    // small cost is part of the mean.
    int calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        work();
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (calls < 3 || elapsed < 0.25);
    return elapsed / calls;
}

void Exec(sqlite3* db, const std::string& sql)
{
    // A failed statement ends the process with exit code 1, so callers check nothing.
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", message != nullptr ? message : "?");
        std::exit(1);
    }
}

// Ties the expression globals to a scope. Copying is deleted because a second object would
// finalize them twice.
struct TExpressionGlobalsScope {
    TExpressionGlobalsScope() { InitializeExpressionGlobals(); }
    ~TExpressionGlobalsScope() { FinalizeExpressionGlobals(); }
    TExpressionGlobalsScope(const TExpressionGlobalsScope&) = delete;
    TExpressionGlobalsScope& operator=(const TExpressionGlobalsScope&) = delete;
};

// ColumnList(3) gives "c1, c2, c3", the names CreateIntegerTable and RunSqlite give their columns.
std::string ColumnList(int columns)
{
    std::string text;
    for (int i = 1; i <= columns; ++i) text += (i > 1 ? ", c" : "c") + std::to_string(i);
    return text;
}

// These texts go unchanged to both sides, so the table and column names must match in both
// schemas.
const std::string JoinText =
    "SELECT a.c1, b.c2, c.c3, d.c4 FROM a, b, c, d "
    "WHERE a.c1 = b.c1 AND b.c2 = c.c2 AND c.c3 = d.c3 AND a.c4 > 5 AND b.c5 < 100 "
    "AND c.c6 <> 7 AND d.c7 >= 1 AND a.c8 + b.c8 = 3 AND c.c9 IS NOT NULL AND d.c10 <= 9";
const std::string WideText = "SELECT " + ColumnList(500) + " FROM wide";
const std::string LiveText = "SELECT ID, Key, Name, Rate FROM records";
// Name has no index on either side, so this order cannot be read from one.
const std::string CannedText = "SELECT Key, Name FROM records ORDER BY Name";

std::string NameOf(std::int32_t key) { return "Name " + std::to_string((key * 7919) % 1000003); }

void CreateIntegerTable(TCursorEnv& env, const std::string& name, int columns)
{
    std::vector<TFieldDescriptor> fields;
    for (int i = 1; i <= columns; ++i)
        fields.push_back(MakeField(static_cast<std::uint16_t>(i), ("c" + std::to_string(i)).c_str(), fldInteger));
    // The fields are laid out once the list is complete and before the table is created from it.
    LayOutFields(fields);
    env.CreateTable(name, fields, nullptr, {});
}

// Fills the table with the same Key, Name and Rate values that RunSqlite inserts, so both sides
// read equal data. ID is declared auto-increment and is not set here.
void CreateRecords(TCursorEnv& env, std::size_t records)
{
    std::vector<TFieldDescriptor> fields{
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc), MakeField(2, "Key", fldInteger),
        MakeField(3, "Name", fldString, 30),             MakeField(4, "Rate", fldFloat),
    };
    LayOutFields(fields);
    env.CreateTable("records", fields, nullptr, {});
    auto cursor = env.OpenCursor("records", true);
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    // One transaction spans all the appends.
    env.Directory->StartTransaction(false);
    for (std::size_t i = 1; i <= records; ++i) {
        const auto key = static_cast<std::int32_t>(i);
        // The image is made as large as the cursor's record buffer, so the copy below fills the
        // buffer completely and leaves nothing of the previous record.
        TRecordImage image(fields, buffer.size());
        image.SetInteger(2, key).SetString(3, NameOf(key));
        std::memcpy(buffer.data(), image.Data(), buffer.size());
        // Rate is written by hand after the copy, which would otherwise overwrite it. Index 3 is
        // zero-based and means field number 4; the byte at its offset is set to 1 and the double
        // starts one byte later. Key 10 stores 2.5.
        buffer[fields[3].Offset] = 1;
        PutF64(buffer.data() + fields[3].Offset + 1, key * 0.25);
        cursor->AppendRecord(buffer.data(), false);
    }
    env.Directory->CommitTransaction(true, false, false);
}

// Mean seconds per call for each case; main converts them to microseconds when printing.
struct TTimes {
    double Join = 0, Wide = 0, Live = 0, Canned = 0;
};

TTimes RunEngine(TCursorEnv& env)
{
    TTimes t;
    // The statement is destroyed on return, so its cleanup is timed too, and a caller learns only
    // whether the result was live.
    auto prepare = [&](const std::string& text, bool live) {
        TQueryStatement statement(env.Directory);
        statement.RequestLive = live;
        statement.Prepare(text);
        return statement.LiveCursor;
    };
    t.Join = PerCall([&] { prepare(JoinText, false); });
    t.Wide = PerCall([&] { prepare(WideText, false); });
    // Both texts ask for a live result, but only the first may get one. Otherwise the Live and
    // Canned rows would measure something other than their labels say, so the run stops with exit
    // code 2.
    if (!prepare(LiveText, true) || prepare(CannedText, true)) {
        std::fprintf(stderr, "engine: unexpected live / canned choice\n");
        std::exit(2);
    }
    // Does not use the lambda above, because the statement must still exist while its result
    // cursor is read. The buffer allocation falls within the timed call.
    t.Live = PerCall([&] {
        TQueryStatement statement(env.Directory);
        statement.RequestLive = true;
        statement.Prepare(LiveText);
        TDataCursor& cursor = *statement.MasterQuery->ResultCursor;
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
        cursor.SetToBegin();
        if (cursor.GetNextRecord(buffer.data()) != 0) std::exit(3);
    });
    t.Canned = PerCall([&] { prepare(CannedText, true); });
    return t;
}

TTimes RunSqlite(const std::string& folder, std::size_t records)
{
    sqlite3* db = nullptr;
    if (sqlite3_open((folder + "/prepare.sqlite").c_str(), &db) != SQLITE_OK) std::exit(1);
    // This affects the writes that fill the tables; the timed calls only prepare and read.
    Exec(db, "PRAGMA synchronous=OFF");
    std::string tenColumns;
    for (int i = 1; i <= 10; ++i) tenColumns += (i > 1 ? ", c" : "c") + std::to_string(i) + " INTEGER";
    for (const char* name : {"a", "b", "c", "d"}) Exec(db, std::string("CREATE TABLE ") + name + "(" + tenColumns + ")");
    std::string wideColumns;
    for (int i = 1; i <= 500; ++i) wideColumns += (i > 1 ? ", c" : "c") + std::to_string(i) + " INTEGER";
    Exec(db, "CREATE TABLE wide(" + wideColumns + ")");
    // An INTEGER PRIMARY KEY is SQLite's row id, so the INSERT below can omit ID and SQLite
    // assigns it.
    Exec(db, "CREATE TABLE records(ID INTEGER PRIMARY KEY, Key INTEGER, Name TEXT, Rate REAL)");
    // Without an explicit transaction every INSERT would commit on its own.
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO records(Key, Name, Rate) VALUES(?, ?, ?)", -1, &insert, nullptr) !=
        SQLITE_OK)
        std::exit(1);
    for (std::size_t i = 1; i <= records; ++i) {
        const auto key = static_cast<std::int32_t>(i);
        const std::string name = NameOf(key);
        sqlite3_bind_int(insert, 1, key);
        // SQLITE_TRANSIENT makes SQLite copy the text, since name is destroyed at the end of each
        // pass while the binding outlasts the reset.
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, key * 0.25);
        if (sqlite3_step(insert) != SQLITE_DONE) std::exit(1);
        // The statement must be reset before new values can be bound for the next row.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
    auto prepare = [&](const std::string& text, bool step) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &s, nullptr) != SQLITE_OK) std::exit(1);
        // Stepping needs a first row, so an empty records table ends the run here with exit code
        // 3.
        if (step && sqlite3_step(s) != SQLITE_ROW) std::exit(3);
        sqlite3_finalize(s);
    };
    TTimes t;
    t.Join = PerCall([&] { prepare(JoinText, false); });
    t.Wide = PerCall([&] { prepare(WideText, false); });
    t.Live = PerCall([&] { prepare(LiveText, true); });
    t.Canned = PerCall([&] { prepare(CannedText, true); });
    // Every statement has been finalized by now, which sqlite3_close needs in order to close the
    // connection.
    sqlite3_close(db);
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t records = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 1000000;
    // Declared before env, so the globals are finalized only after env is destroyed.
    TExpressionGlobalsScope expressionGlobals;
    TCursorEnv env;
    env.Session->SetPrivateDir(env.Folder.Dir());
    for (const char* name : {"a", "b", "c", "d"}) CreateIntegerTable(env, name, 10);
    CreateIntegerTable(env, "wide", 500);
    CreateRecords(env, records);
    // The sides run one after the other, never at the same time, and the SQLite file goes into the
    // same folder as the engine's tables.
    const TTimes engine = RunEngine(env);
    const TTimes lite = RunSqlite(env.Folder.Path(), records);
    struct TLine {
        const char* What;
        const char* EngineSide;
        const char* SqliteSide;
        double Engine, Sqlite;
    };
    const TLine lines[] = {
        {"join prepare", "Prepare", "prepare_v2", engine.Join, lite.Join},
        {"500-col prepare", "Prepare", "prepare_v2", engine.Wide, lite.Wide},
        {"live first row", "Prepare (cursor opened) + first read", "prepare + first step", engine.Live, lite.Live},
        {"canned first row", "Prepare (empty result table made)", "prepare + first step (sorts)", engine.Canned,
         lite.Canned},
    };
    std::printf("records: %zu\n", records);
    std::printf("%-17s %12s %12s %8s   %s | %s\n", "case", "engine us", "sqlite us", "ratio", "engine measures",
                "sqlite measures");
    // Seconds times 1e6 give microseconds: 0.00002 s prints as 20.0. A ratio below 1 means the
    // engine was faster; a zero SQLite time prints 0 instead of dividing.
    for (const TLine& l : lines)
        std::printf("%-17s %12.1f %12.1f %8.3g   %s | %s\n", l.What, l.Engine * 1e6, l.Sqlite * 1e6,
                    l.Sqlite > 0 ? l.Engine / l.Sqlite : 0.0, l.EngineSide, l.SqliteSide);
    return 0;
}

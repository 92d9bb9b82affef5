// Record operations side by side with SQLite, on the same record shape in the same folder:
// appends of a 60-byte record with a unique integer key and two secondary indexes (a string
// and a float), random point lookups, a full scan, modifies and deletes. Both sides run
// without forced flushes: the engine on an exclusive table (changed pages and records are
// written when the cache evicts them and at close, with no OS flush), its appends inside a
// directory transaction (the commit writes them, with no OS flush), SQLite in one transaction
// per phase (reads included) with synchronous=OFF (its journal is written, never synced).
// Then commits of many modified records: the table reopened shared, n records modified in
// one transaction (the engine's directory transaction, SQLite's BEGIN / COMMIT), for n a
// thousandth, a hundredth and a tenth of the records; the time of the commit alone, the heap
// held by the open transaction (mallinfo2, the larger of before and after the commit) and the
// peak resident growth over the transaction and its commit (VmHWM, reset before it).
// Prints the time of each side and the ratio engine / SQLite per operation.
//   record_ops_bench [records]   (default 1,000,000; modifies and deletes a tenth of it)

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", message != nullptr ? message : "?");
        std::exit(1);
    }
}

std::string NameOf(std::int32_t key) { return "Name " + std::to_string((key * 7919) % 1000003); }

std::int64_t HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// The process's resident peak in bytes (VmHWM), or -1.
std::int64_t PeakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}

std::int64_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}

// Lowers VmHWM to the current resident size; false when the kernel refuses.
bool ResetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// One transaction of modified records: the commit's time, the heap the transaction held,
// the resident peak growth (-1 when it cannot be measured).
struct TCommit {
    std::size_t Records = 0;
    double Seconds = 0;
    std::int64_t Heap = 0, Peak = -1;
};

// Runs the transaction (start, then commit) with its measures.
TCommit MeasureCommit(std::size_t records, const std::function<void()>& change, const std::function<void()>& commit)
{
    TCommit c;
    c.Records = records;
    const std::int64_t heapBefore = HeapBytes();
    const bool reset = ResetPeakResident();
    const std::int64_t residentBefore = ResidentBytes();
    change();
    const std::int64_t heapHeld = HeapBytes();
    c.Seconds = Seconds(commit);
    c.Heap = std::max(heapHeld, HeapBytes()) - heapBefore;
    if (reset && residentBefore >= 0) c.Peak = PeakResidentBytes() - residentBefore;
    return c;
}

struct TTimes {
    double Append = 0, Lookup = 0, Scan = 0, Modify = 0, Delete = 0;
    std::vector<TCommit> Commits;
};

TTimes RunEngine(TCursorEnv& env, const std::vector<std::int32_t>& keys, const std::vector<std::int32_t>& probes,
                 std::size_t changes, const std::vector<std::size_t>& commitSizes)
{
    std::vector<TFieldDescriptor> fields{
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc), MakeField(2, "Key", fldInteger),
        MakeField(3, "Name", fldString, 30),             MakeField(4, "Rate", fldFloat),
    };
    LayOutFields(fields);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    env.CreateTable("RECORDS", fields, &primary,
                    {MakeIndex(fields, "ByName", {{3}}, false), MakeIndex(fields, "ByRate", {{4}}, false)});
    env.Session->DataCacheBytes = 64u << 20;
    env.Session->DataCacheRecordLimit = 1u << 20;
    env.Session->IndexCacheBytes = 64u << 20;
    auto cursor = env.OpenCursor("RECORDS", true);
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    auto fill = [&](std::int32_t key, double rate) {
        TRecordImage image(fields, buffer.size());
        image.SetInteger(2, key).SetString(3, NameOf(key));
        std::memcpy(buffer.data(), image.Data(), buffer.size());
        buffer[fields[3].Offset] = 1;
        PutF64(buffer.data() + fields[3].Offset + 1, rate);
    };
    TTimes t;
    t.Append = Seconds([&] {
        env.Directory->StartTransaction(false);
        for (std::int32_t key : keys) {
            fill(key, key * 0.25);
            cursor->AppendRecord(buffer.data(), false);
        }
        env.Directory->CommitTransaction(true, false, false);
    });
    std::uint8_t keyBuffer[KeyBufferSize] = {};
    t.Lookup = Seconds([&] {
        for (std::int32_t key : probes) {
            fill(key, 0);
            cursor->BuildIndexKey(buffer.data(), keyBuffer);
            if (!cursor->FindKey(true, keyBuffer, buffer.data(), 0, false, 1)) std::exit(2);
        }
    });
    std::int64_t seen = 0;
    t.Scan = Seconds([&] {
        cursor->SetToBegin();
        while (cursor->GetNextRecord(buffer.data()) == 0) ++seen;
    });
    if (seen != static_cast<std::int64_t>(keys.size())) std::exit(3);
    t.Modify = Seconds([&] {
        for (std::size_t i = 0; i < changes; ++i) {
            fill(probes[i], 0);
            cursor->BuildIndexKey(buffer.data(), keyBuffer);
            if (!cursor->FindKey(true, keyBuffer, buffer.data(), 0, false, 1)) std::exit(2);
            PutF64(buffer.data() + fields[3].Offset + 1, -1.0 * static_cast<double>(i));
            cursor->ModifyRecord(buffer.data(), true, false);
        }
    });
    t.Delete = Seconds([&] {
        for (std::size_t i = 0; i < changes; ++i) {
            fill(keys[i], 0);
            cursor->BuildIndexKey(buffer.data(), keyBuffer);
            if (!cursor->FindKey(true, keyBuffer, buffer.data(), 0, false, 1)) std::exit(2);
            cursor->DeleteRecord(buffer.data(), false);
        }
    });
    cursor->Close(false);
    cursor = env.OpenCursor("RECORDS", false);
    std::size_t next = changes;  // the records after the deleted ones, each modified once
    for (std::size_t n : commitSizes) {
        t.Commits.push_back(MeasureCommit(
            n,
            [&] {
                env.Directory->StartTransaction(false);
                for (std::size_t i = 0; i < n; ++i, ++next) {
                    fill(keys[next], 0);
                    cursor->BuildIndexKey(buffer.data(), keyBuffer);
                    if (!cursor->FindKey(true, keyBuffer, buffer.data(), 0, false, 1)) std::exit(2);
                    PutF64(buffer.data() + fields[3].Offset + 1, 2.0 * static_cast<double>(next));
                    cursor->ModifyRecord(buffer.data(), true, false);
                }
            },
            [&] { env.Directory->CommitTransaction(true, false, false); }));
    }
    cursor->Close(false);
    return t;
}

TTimes RunSqlite(const std::string& folder, const std::vector<std::int32_t>& keys,
                 const std::vector<std::int32_t>& probes, std::size_t changes,
                 const std::vector<std::size_t>& commitSizes)
{
    sqlite3* db = nullptr;
    if (sqlite3_open((folder + "/records.sqlite").c_str(), &db) != SQLITE_OK) std::exit(1);
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "PRAGMA cache_size=-65536");
    Exec(db, "CREATE TABLE records(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER UNIQUE NOT NULL, "
             "name TEXT, rate REAL)");
    Exec(db, "CREATE INDEX by_name ON records(name)");
    Exec(db, "CREATE INDEX by_rate ON records(rate)");
    auto prepare = [&](const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::exit(1);
        return s;
    };
    sqlite3_stmt* insert = prepare("INSERT INTO records(key, name, rate) VALUES(?, ?, ?)");
    sqlite3_stmt* select = prepare("SELECT id, key, name, rate FROM records WHERE key = ?");
    sqlite3_stmt* scan = prepare("SELECT id, key, name, rate FROM records ORDER BY key");
    sqlite3_stmt* update = prepare("UPDATE records SET rate = ? WHERE key = ?");
    sqlite3_stmt* remove = prepare("DELETE FROM records WHERE key = ?");
    TTimes t;
    t.Append = Seconds([&] {
        Exec(db, "BEGIN");
        for (std::int32_t key : keys) {
            const std::string name = NameOf(key);
            sqlite3_bind_int(insert, 1, key);
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 3, key * 0.25);
            if (sqlite3_step(insert) != SQLITE_DONE) std::exit(1);
            sqlite3_reset(insert);
        }
        Exec(db, "COMMIT");
    });
    // Reads in one transaction too: no lock exchange per statement, as on the exclusive table.
    t.Lookup = Seconds([&] {
        Exec(db, "BEGIN");
        for (std::int32_t key : probes) {
            sqlite3_bind_int(select, 1, key);
            if (sqlite3_step(select) != SQLITE_ROW) std::exit(2);
            sqlite3_reset(select);
        }
        Exec(db, "COMMIT");
    });
    std::int64_t seen = 0;
    t.Scan = Seconds([&] {
        Exec(db, "BEGIN");
        while (sqlite3_step(scan) == SQLITE_ROW) ++seen;
        sqlite3_reset(scan);
        Exec(db, "COMMIT");
    });
    if (seen != static_cast<std::int64_t>(keys.size())) std::exit(3);
    t.Modify = Seconds([&] {
        Exec(db, "BEGIN");
        for (std::size_t i = 0; i < changes; ++i) {
            sqlite3_bind_double(update, 1, -1.0 * static_cast<double>(i));
            sqlite3_bind_int(update, 2, probes[i]);
            if (sqlite3_step(update) != SQLITE_DONE) std::exit(1);
            sqlite3_reset(update);
        }
        Exec(db, "COMMIT");
    });
    t.Delete = Seconds([&] {
        Exec(db, "BEGIN");
        for (std::size_t i = 0; i < changes; ++i) {
            sqlite3_bind_int(remove, 1, keys[i]);
            if (sqlite3_step(remove) != SQLITE_DONE) std::exit(1);
            sqlite3_reset(remove);
        }
        Exec(db, "COMMIT");
    });
    std::size_t next = changes;
    for (std::size_t n : commitSizes) {
        t.Commits.push_back(MeasureCommit(
            n,
            [&] {
                Exec(db, "BEGIN");
                for (std::size_t i = 0; i < n; ++i, ++next) {
                    sqlite3_bind_double(update, 1, 2.0 * static_cast<double>(next));
                    sqlite3_bind_int(update, 2, keys[next]);
                    if (sqlite3_step(update) != SQLITE_DONE) std::exit(1);
                    sqlite3_reset(update);
                }
            },
            [&] { Exec(db, "COMMIT"); }));
    }
    for (sqlite3_stmt* s : {insert, select, scan, update, remove}) sqlite3_finalize(s);
    sqlite3_close(db);
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t records = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 1000000;
    const std::size_t changes = records / 10;
    std::vector<std::int32_t> keys(records);
    for (std::size_t i = 0; i < records; ++i) keys[i] = static_cast<std::int32_t>(i + 1);
    std::mt19937 random(2026);
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<std::int32_t> probes(keys);
    std::shuffle(probes.begin(), probes.end(), random);
    const std::vector<std::size_t> commitSizes{records / 1000, records / 100, records / 10};
    TCursorEnv env;
    const TTimes engine = RunEngine(env, keys, probes, changes, commitSizes);
    const TTimes lite = RunSqlite(env.Folder.Path(), keys, probes, changes, commitSizes);
    struct TLine {
        const char* What;
        std::size_t Count;
        double Engine, Sqlite;
    };
    const TLine lines[] = {
        {"append", records, engine.Append, lite.Append},  {"point lookup", records, engine.Lookup, lite.Lookup},
        {"full scan", records, engine.Scan, lite.Scan},    {"modify", changes, engine.Modify, lite.Modify},
        {"delete", changes, engine.Delete, lite.Delete},
    };
    std::printf("%-14s %10s %12s %12s %8s\n", "operation", "count", "engine s", "sqlite s", "ratio");
    for (const TLine& l : lines)
        std::printf("%-14s %10zu %12.3f %12.3f %8.2f\n", l.What, l.Count, l.Engine, l.Sqlite,
                    l.Sqlite > 0 ? l.Engine / l.Sqlite : 0.0);
    auto megabytes = [](std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); };
    std::printf("\ncommit of n modified records in one transaction (heap held and resident peak growth, MiB)\n");
    std::printf("%10s %10s %10s %8s %10s %10s %10s %10s\n", "n", "engine s", "sqlite s", "ratio", "eng heap",
                "lite heap", "eng peak", "lite peak");
    for (std::size_t i = 0; i < commitSizes.size(); ++i) {
        const TCommit& e = engine.Commits[i];
        const TCommit& q = lite.Commits[i];
        std::printf("%10zu %10.4f %10.4f %8.2f %10.2f %10.2f %10.2f %10.2f\n", e.Records, e.Seconds, q.Seconds,
                    q.Seconds > 0 ? e.Seconds / q.Seconds : 0.0, megabytes(e.Heap), megabytes(q.Heap),
                    e.Peak < 0 ? -1.0 : megabytes(e.Peak), q.Peak < 0 ? -1.0 : megabytes(q.Peak));
    }
    return 0;
}

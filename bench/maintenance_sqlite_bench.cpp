// Table maintenance side by side with SQLite, on the same records in the same folder, stored
// in key order on both sides: an integer key, an indexed text, a float, an indexed integer
// and four more small fields. The append of the records with the key and both secondary
// indexes in one transaction on both sides; verification, repair and repair with a forced
// index rebuild of the sound table (records per second, resident peak growth, bytes written,
// files changed) against a sequential read of its files and SQLite's PRAGMA integrity_check
// and REINDEX; random point lookups by key with the record and a full scan in key order;
// optimize against VACUUM, a new secondary index against CREATE INDEX, a new field against
// ALTER TABLE ADD COLUMN + VACUUM, qmrepair's Compact (an optimize per named index, three of
// them) against VACUUM + REINDEX; last the repair of the table without its index file against
// the sequential read. Prints both times, engine / SQLite and the processor times. The
// session's caches are the defaults unless "generous" is given (64 MB of records and of index
// pages). --only takes a comma list of the parts to run after the append: check (verify,
// repair, forced rebuild), lookups (with the scan), optimize, add-index, add-field, compact,
// lost-index.
// "cold" adds the lost-index repair and a read of the same files each started with the page
// cache dropped (where this process may drop it).
//   maintenance_sqlite_bench [--records N] [--only PARTS] [generous] [cold]   (default 100,000; a bare N works too)

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/table/DataTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;
using Clock = std::chrono::steady_clock;

// The process's processor time of the last Seconds (user + system): on a loaded machine the
// steadier figure.
double lastCpuSeconds = 0;

double CpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Seconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    const double cpu = CpuNow();
    work();
    lastCpuSeconds = CpuNow() - cpu;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of both sides, wall and processor time of the engine's run and of SQLite's.
struct TPair {
    double Engine = 0, EngineCpu = 0, Sqlite = 0, SqliteCpu = 0;
};

template <class E, class S>
TPair Both(E&& engine, S&& sqlite)
{
    TPair p;
    p.Engine = Seconds(engine);
    p.EngineCpu = lastCpuSeconds;
    p.Sqlite = Seconds(sqlite);
    p.SqliteCpu = lastCpuSeconds;
    return p;
}

void Check(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
}

void Exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", message != nullptr ? message : "?");
        std::exit(1);
    }
}

std::string NameOf(std::int32_t key) { return "Name " + std::to_string((std::int64_t{key} * 7919) % 1000003); }
std::int32_t NumberOf(std::int32_t key) { return static_cast<std::int32_t>((std::int64_t{key} * 104729) % 99991); }

std::string CodeOf(std::int32_t key) { return "C" + std::to_string(key % 977); }
std::string NoteOf(std::int32_t key) { return "note " + std::to_string((std::int64_t{key} * 31) % 100000); }
double AmountOf(std::int32_t key) { return static_cast<double>((std::int64_t{key} * 2654435761LL) % 1000000) / 100.0; }

// A value of /proc/self/status (kB) or /proc/self/io (bytes), or -1.
std::int64_t ProcValue(const char* file, const char* name)
{
    std::ifstream in(file);
    std::string line;
    const std::size_t length = std::strlen(name);
    while (std::getline(in, line))
        if (line.compare(0, length, name) == 0) return std::atoll(line.c_str() + length);
    return -1;
}

bool ResetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

struct TFileState {
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;
};

// The files of the folder but the SQLite database, by name.
std::map<std::string, TFileState> EngineFiles(const std::string& folder)
{
    std::map<std::string, TFileState> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.rfind("sqlite", 0) == 0) continue;
        struct stat s {};
        if (stat(entry.path().c_str(), &s) != 0) continue;
        files[name] = {static_cast<std::int64_t>(s.st_size),
                       static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec};
    }
    return files;
}

// One maintenance run: time, resident peak growth, bytes written, files it changed.
struct TRun {
    double Seconds = 0;
    double Cpu = 0;
    std::int64_t PeakKb = -1, WrittenBytes = -1;
    std::string Changed;
};

TRun Measure(const std::string& folder, const std::function<void()>& work)
{
    TRun r;
    const auto before = EngineFiles(folder);
    const bool reset = ResetPeakResident();
    const std::int64_t resident = ProcValue("/proc/self/status", "VmRSS:");
    const std::int64_t written = ProcValue("/proc/self/io", "wchar:");
    r.Seconds = Seconds(work);
    r.Cpu = lastCpuSeconds;
    if (reset && resident >= 0) r.PeakKb = std::max<std::int64_t>(0, ProcValue("/proc/self/status", "VmHWM:") - resident);
    if (written >= 0) r.WrittenBytes = ProcValue("/proc/self/io", "wchar:") - written;
    for (const auto& [name, state] : EngineFiles(folder)) {
        const auto old = before.find(name);
        if (old != before.end() && old->second.Size == state.Size && old->second.ModifiedNs == state.ModifiedNs) continue;
        r.Changed += (r.Changed.empty() ? "" : ", ") + name + " (" +
                     (old == before.end() ? std::string("new") : std::to_string(old->second.Size)) + " -> " +
                     std::to_string(state.Size) + " bytes)";
    }
    if (r.Changed.empty()) r.Changed = "none";
    return r;
}

// Reads the engine's files sequentially with read(2): bytes read and seconds.
std::pair<std::int64_t, double> ReadFiles(const std::string& folder)
{
    std::vector<char> buffer(1 << 20);
    std::int64_t total = 0;
    const double s = Seconds([&] {
        for (const auto& [name, state] : EngineFiles(folder)) {
            const int fd = ::open((folder + "/" + name).c_str(), O_RDONLY);
            Check(fd >= 0, "open for reading");
            ssize_t n = 0;
            while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += n;
            ::close(fd);
        }
    });
    return {total, s};
}

// Writes the page cache out and drops it (needs the right to write drop_caches): false when
// it could not.
bool DropPageCache()
{
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (fd < 0) return false;
    const bool dropped = ::write(fd, "3", 1) == 1;
    ::close(fd);
    return dropped;
}

std::unique_ptr<TDataCursor> MaintenanceCursor(TCursorEnv& env)
{
    auto cursor = std::make_unique<TDataCursor>(env.Directory);
    cursor->SetTableName("RECORDS");
    cursor->SetExclusive(true);
    return cursor;
}

// Key (unique integer), Name (text, indexed), Amount (float), Number (integer, indexed), then
// Code, Region, Status and Note.
std::vector<TFieldDescriptor> RecordFields()
{
    std::vector<TFieldDescriptor> fields{
        MakeField(1, "Key", fldInteger),     MakeField(2, "Name", fldString, 30),
        MakeField(3, "Amount", fldFloat),    MakeField(4, "Number", fldInteger),
        MakeField(5, "Code", fldString, 8),  MakeField(6, "Region", fldInteger),
        MakeField(7, "Status", fldInteger),  MakeField(8, "Note", fldString, 16),
    };
    LayOutFields(fields);
    return fields;
}

// The records of keys 1..records in key order, in one directory transaction.
void FillEngine(TCursorEnv& env, std::int32_t records)
{
    const std::vector<TFieldDescriptor> fields = RecordFields();
    const TIndexDescriptor primary = MakeIndex(fields, "", {{1}}, true);
    env.CreateTable("RECORDS", fields, &primary,
                    {MakeIndex(fields, "ByName", {{2}}, false), MakeIndex(fields, "ByNumber", {{4}}, false)});
    auto cursor = env.OpenCursor("RECORDS", true);
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    const TFieldDescriptor& amount = fields[2];
    env.Directory->StartTransaction(false);
    for (std::int32_t key = 1; key <= records; ++key) {
        TRecordImage image(fields, buffer.size());
        image.SetInteger(1, key).SetString(2, NameOf(key)).SetInteger(4, NumberOf(key)).SetString(5, CodeOf(key));
        image.SetInteger(6, key % 50).SetInteger(7, key % 3).SetString(8, NoteOf(key));
        std::memcpy(buffer.data(), image.Data(), buffer.size());
        buffer[amount.Offset] = 1;
        PutF64(buffer.data() + amount.Offset + 1, AmountOf(key));
        cursor->AppendRecord(buffer.data(), false);
    }
    env.Directory->CommitTransaction(true, false, false);
    cursor->Close(false);
}

void FillSqlite(sqlite3* db, std::int32_t records)
{
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "CREATE TABLE records(key INTEGER PRIMARY KEY, name TEXT, amount REAL, number INTEGER, code TEXT, "
             "region INTEGER, status INTEGER, note TEXT)");
    Exec(db, "CREATE INDEX by_name ON records(name)");
    Exec(db, "CREATE INDEX by_number ON records(number)");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (std::int32_t key = 1; key <= records; ++key) {
        const std::string name = NameOf(key);
        const std::string code = CodeOf(key);
        const std::string note = NoteOf(key);
        sqlite3_bind_int(insert, 1, key);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, AmountOf(key));
        sqlite3_bind_int(insert, 4, NumberOf(key));
        sqlite3_bind_text(insert, 5, code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 6, key % 50);
        sqlite3_bind_int(insert, 7, key % 3);
        sqlite3_bind_text(insert, 8, note.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
}

int IntegrityRow(void* ok, int, char** values, char**)
{
    *static_cast<bool*>(ok) = values[0] != nullptr && std::strcmp(values[0], "ok") == 0;
    return 0;
}

void PrintRun(const char* what, std::int32_t records, const TRun& r)
{
    std::printf("%-26s %9.3f s (processor %.3f s) %12.0f rec/s  peak +%7.1f MB  written %9.1f MB  changed: %s\n",
                what, r.Seconds, r.Cpu, records / r.Seconds, r.PeakKb / 1024.0, r.WrittenBytes / 1048576.0,
                r.Changed.c_str());
}

// Every ratio printed, with the issue table's figure for the same work where it has one.
struct TSummaryRow {
    std::string What;
    double Ratio;
    double CpuRatio;  // 0 when not measured
    const char* Before;
};
std::vector<TSummaryRow> summary;

const char* FigureBefore(const char* what)
{
    static const std::pair<const char*, const char*> figures[] = {
        {"optimize / VACUUM", "40.7"},          {"forced rebuild / REINDEX", "14.2"},
        {"add index / CREATE INDEX", "5.75"},   {"point lookups + record", "3.33"},
        {"verify / integrity_check", "0.27"},   {"full scan in key order", "0.63"},
        {"append, one transaction", "0.70"},
    };
    for (const auto& [name, figure] : figures)
        if (std::strcmp(name, what) == 0) return figure;
    return "-";
}

void PrintPair(const char* what, const TPair& p)
{
    summary.push_back({what, p.Engine / p.Sqlite, p.EngineCpu / p.SqliteCpu, FigureBefore(what)});
    std::printf("%-26s engine %9.3f s   sqlite %9.3f s   engine/sqlite %6.2f   (processor time %.3f / %.3f s: %.2f)\n",
                what, p.Engine, p.Sqlite, p.Engine / p.Sqlite, p.EngineCpu, p.SqliteCpu, p.EngineCpu / p.SqliteCpu);
}

// The parts --only named (empty: all of them).
std::string onlyParts;

bool Wanted(const char* part)
{
    if (onlyParts.empty()) return true;
    const std::string list = "," + onlyParts + ",";
    return list.find("," + std::string(part) + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::int32_t records = 100000;
    bool generous = false;
    bool cold = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "generous") == 0) generous = true;
        else if (std::strcmp(argv[i], "cold") == 0) cold = true;
        else if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) records = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) onlyParts = argv[++i];
        else records = std::atoi(argv[i]);
    }
    Check(records > 0, "a positive record count");
    TCursorEnv env;
    if (generous) {
        env.Session->DataCacheBytes = 64u << 20;
        env.Session->DataCacheRecordLimit = 1u << 20;
        env.Session->IndexCacheBytes = 64u << 20;
    }
    const std::string folder = env.Folder.Path();
    const double fillEngine = Seconds([&] { FillEngine(env, records); });
    const double fillEngineCpu = lastCpuSeconds;
    sqlite3* db = nullptr;
    Check(sqlite3_open((folder + "/sqlite.db").c_str(), &db) == SQLITE_OK, "sqlite open");
    const double fillSqlite = Seconds([&] { FillSqlite(db, records); });
    std::printf("%d records in key order, %s caches\n", records, generous ? "generous" : "default");
    PrintPair("append, one transaction", TPair{fillEngine, fillEngineCpu, fillSqlite, lastCpuSeconds});

    const auto [bytes, readSeconds] = ReadFiles(folder);
    std::printf("%-26s %9.3f s %12.1f MB/s (%.1f MB, page cache warm)\n", "sequential read of files", readSeconds,
                bytes / 1048576.0 / readSeconds, bytes / 1048576.0);
    if (Wanted("check")) {
        bool sound = false;
        const TRun verify = Measure(folder, [&] { sound = MaintenanceCursor(env)->VerifyRepairTable(true, false, false, false, false); });
        Check(sound, "verification found the table sound");
        const TRun repair = Measure(folder, [&] { sound = MaintenanceCursor(env)->VerifyRepairTable(false, false, false, false, false); });
        Check(sound, "repair found the table sound");
        const TRun rebuild = Measure(folder, [&] { MaintenanceCursor(env)->VerifyRepairTable(false, false, false, false, true); });
        PrintRun("verify", records, verify);
        PrintRun("repair", records, repair);
        PrintRun("repair, forced rebuild", records, rebuild);
        bool integrity = false;
        const double integritySeconds = Seconds([&] {
            Check(sqlite3_exec(db, "PRAGMA integrity_check", IntegrityRow, &integrity, nullptr) == SQLITE_OK, "integrity");
        });
        const double integrityCpu = lastCpuSeconds;
        Check(integrity, "sqlite integrity ok");
        const double reindexSeconds = Seconds([&] { Exec(db, "REINDEX"); });
        const double reindexCpu = lastCpuSeconds;
        PrintPair("verify / integrity_check", TPair{verify.Seconds, verify.Cpu, integritySeconds, integrityCpu});
        PrintPair("repair / integrity_check", TPair{repair.Seconds, repair.Cpu, integritySeconds, integrityCpu});
        PrintPair("forced rebuild / REINDEX", TPair{rebuild.Seconds, rebuild.Cpu, reindexSeconds, reindexCpu});
        std::printf("%-26s verify %.1fx  repair %.1fx  rebuild %.1fx the time of the file read\n", "against the file read",
                    verify.Seconds / readSeconds, repair.Seconds / readSeconds, rebuild.Seconds / readSeconds);
    }

    // Random point lookups by key with the record, and a full scan in key order.
    if (Wanted("lookups")) {
        std::vector<std::int32_t> probes(static_cast<std::size_t>(records));
        for (std::int32_t i = 0; i < records; ++i) probes[static_cast<std::size_t>(i)] = i + 1;
        std::mt19937 random(48);
        std::shuffle(probes.begin(), probes.end(), random);
        auto cursor = env.OpenCursor("RECORDS", false);
        const std::vector<TFieldDescriptor> fields = RecordFields();
        std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
        std::vector<std::uint8_t> out(cursor->GetRecordBufferSize());
        std::int64_t found = 0;
        const double lookups = Seconds([&] {
            for (std::int32_t key : probes) {
                TRecordImage image(fields, buffer.size());
                image.SetInteger(1, key);
                std::memcpy(buffer.data(), image.Data(), buffer.size());
                if (cursor->FindKey(false, buffer.data(), out.data(), 0, false, 1)) ++found;
            }
        });
        const double lookupsCpu = lastCpuSeconds;
        Check(found == records, "every key found");
        std::int64_t scanned = 0;
        const double scan = Seconds([&] {
            cursor->SetToBegin();
            while (cursor->GetNextRecord(out.data()) == 0) ++scanned;
        });
        const double scanCpu = lastCpuSeconds;
        Check(scanned == records, "scan saw every record");
        cursor->Close(false);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM records WHERE key = ?", -1, &select, nullptr);
        std::int64_t sqliteFound = 0;
        const double sqliteLookups = Seconds([&] {
            for (std::int32_t key : probes) {
                sqlite3_bind_int(select, 1, key);
                if (sqlite3_step(select) == SQLITE_ROW) {
                    sqliteFound += sqlite3_column_bytes(select, 7) > 0;
                }
                sqlite3_reset(select);
            }
        });
        const double sqliteLookupsCpu = lastCpuSeconds;
        sqlite3_finalize(select);
        Check(sqliteFound == records, "sqlite found every key");
        sqlite3_prepare_v2(db, "SELECT * FROM records ORDER BY key", -1, &select, nullptr);
        std::int64_t sqliteScanned = 0;
        const double sqliteScan = Seconds([&] {
            while (sqlite3_step(select) == SQLITE_ROW) sqliteScanned += sqlite3_column_bytes(select, 7) > 0;
        });
        const double sqliteScanCpu = lastCpuSeconds;
        sqlite3_finalize(select);
        PrintPair("point lookups + record", TPair{lookups, lookupsCpu, sqliteLookups, sqliteLookupsCpu});
        PrintPair("full scan in key order", TPair{scan, scanCpu, sqliteScan, sqliteScanCpu});
    }

    if (Wanted("optimize"))
        PrintPair("optimize / VACUUM", Both([&] { MaintenanceCursor(env)->OptimizeTable(ShortString(""), true, false); },
                                            [&] { Exec(db, "VACUUM"); }));

    if (Wanted("add-index")) {
        auto cursor = env.OpenCursor("RECORDS", true);
        const std::vector<TFieldDescriptor> fields = RecordFields();
        TIndexDescriptor added = MakeIndex(fields, "ByNumberName", {{4}, {2}}, false);
        const TPair add = Both([&] { cursor->AddSecondaryIndex(added, false); },
                               [&] { Exec(db, "CREATE INDEX by_number_name ON records(number, name)"); });
        cursor->Close(false);
        PrintPair("add index / CREATE INDEX", add);
    }

    // A new integer field at the end; every other definition as it is.
    if (Wanted("add-field")) {
        auto cursor = MaintenanceCursor(env);
        cursor->Open();
        TDataTable& table = *cursor->GetTable();
        std::vector<TFieldDescriptor> fields;
        for (int p = 1; p <= table.GetFieldCount(); ++p) fields.push_back(*table.GetFieldDescriptor(static_cast<std::uint16_t>(p)));
        TFieldDescriptor extra = MakeField(static_cast<std::uint16_t>(fields.size() + 100), "Extra", fldInteger);
        fields.push_back(extra);
        const int secondaryCount = table.GetSecondaryIndexCount();
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        for (int slot = 0; slot <= secondaryCount; ++slot) indexes[static_cast<std::size_t>(slot)] = table.GetIndexDescriptor(slot);
        indexes[SysTextSlot] = table.GetIndexDescriptor(SysTextSlot);
        const ShortString description = cursor->GetTableDescription();
        const std::uint16_t major = cursor->GetUserMajorVersion();
        const std::uint16_t minor = cursor->GetUserMinorVersion();
        const auto blockSize = static_cast<std::uint16_t>(cursor->GetBlobBlockSize());
        cursor->Close(false);
        const TPair change = Both([&] {
            cursor->RestructureTable(0, 0, major, minor, false, ShortString(""), description, blockSize,
                                     static_cast<int>(fields.size()), fields.data(), secondaryCount, indexes.data(),
                                     true, -1, nullptr, TCharSet(), TCharSet(), true, false, false);
        }, [&] {
            Exec(db, "ALTER TABLE records ADD COLUMN extra INTEGER");
            Exec(db, "VACUUM");
        });
        PrintPair("add field / ALTER + VACUUM", change);
    }

    // qmrepair's Compact: one optimize per named index (the third made by add-index).
    if (Wanted("compact") && Wanted("add-index")) {
        const TPair compact = Both(
            [&] {
                for (const char* name : {"ByName", "ByNumber", "ByNumberName"})
                    MaintenanceCursor(env)->OptimizeTable(ShortString(name), true, false);
            },
            [&] {
                Exec(db, "VACUUM");
                Exec(db, "REINDEX");
            });
        PrintPair("Compact / VACUUM+REINDEX", compact);
    }
    // Last, as the index definitions go with the file: the repair of the table whose index
    // file is lost, against the read of its files.
    double lostReadRatio = 0;
    if (Wanted("lost-index")) {
        std::filesystem::remove(folder + "/RECORDS.IDX");
        const TRun lost = Measure(folder, [&] {
            try {
                MaintenanceCursor(env)->VerifyRepairTable(false, false, false, false, false);
            } catch (const EVellumEngineError& e) {
                std::printf("repair without index file: error %d\n", e.ErrorCode);
            }
        });
        PrintRun("repair, index file lost", records, lost);
        std::printf("%-26s %9.1f MB/s of the files (%.2fx the sequential read's speed)\n", "  read speed",
                    bytes / 1048576.0 / lost.Seconds, readSeconds / lost.Seconds);
        lostReadRatio = lost.Seconds / readSeconds;
        // From the disk: the files as they are without the index file, read with an empty
        // page cache, against the repair started with an empty page cache.
        if (cold) {
            std::filesystem::remove(folder + "/RECORDS.IDX");
            if (!DropPageCache()) {
                std::printf("cold: the page cache cannot be dropped here\n");
            } else {
                const auto [coldBytes, coldRead] = ReadFiles(folder);
                DropPageCache();
                const TRun coldLost = Measure(folder, [&] {
                    MaintenanceCursor(env)->VerifyRepairTable(false, false, false, false, false);
                });
                std::printf("%-26s %9.3f s %12.1f MB/s (%.1f MB, page cache dropped)\n", "cold read of files",
                            coldRead, coldBytes / 1048576.0 / coldRead, coldBytes / 1048576.0);
                std::printf("%-26s %9.3f s %12.1f MB/s of the same files (%.2fx the cold read's speed)\n",
                            "cold lost-index repair", coldLost.Seconds, coldBytes / 1048576.0 / coldLost.Seconds,
                            coldRead / coldLost.Seconds);
            }
        }
    }

    std::printf("\n%-26s %14s %14s %14s\n", "engine / sqlite", "wall", "processor", "issue's table");
    for (const TSummaryRow& row : summary)
        std::printf("%-26s %14.2f %14.2f %14s\n", row.What.c_str(), row.Ratio, row.CpuRatio, row.Before);
    if (Wanted("lost-index"))
        std::printf("%-26s %14.2f %14s %14s\n", "lost-index repair / read", lostReadRatio, "-", "-");
    sqlite3_close(db);
    return 0;
}

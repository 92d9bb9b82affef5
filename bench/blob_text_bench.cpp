// BLOB values and the full-text index through the cursor, beside SQLite where it has the same
// work. BLOBs: values of 1 KB, 64 KB and 4 MB appended with their records (the engine on an
// exclusive table, with "transaction" inside one directory transaction; SQLite in one
// transaction with synchronous=OFF), then every value read back whole; MB/s of each side and
// the ratio engine time / SQLite time. Text index: memo records of about 1 KB of words appended
// to a table whose memo is text-indexed (words/s of the build), then a two-word search
// answered from the index (TextSearchToBitmap) against a scan that reads every memo and
// searches it (TextSearch); both must find the same records. Last every value is rewritten
// whole in a shuffled record order (inside one directory transaction with "transaction").
//   blob_text_bench [MB per BLOB size] [memo records] [transaction]   (defaults 16, 10,000)

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/core/maintenance/MaintenanceTestSupport.h"

namespace {

using namespace maintenancetest;
using Clock = std::chrono::steady_clock;
using TBytes = std::vector<std::uint8_t>;

// Times the same BLOB work on the engine and on SQLite, then a text search with and without its
// index. For each value size, main runs EngineBlobs and SqliteBlobs, which take their bytes from
// Pattern with the same seeds and rewrite in the same shuffled order, so the ratios compare equal
// work. Each phase runs as a lambda under Seconds, which returns wall time. Results go through
// Check, which ends the process at the first failure. The memo part then fills one table from
// MemoText and runs one query both ways.
double Seconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Many callers pass the engine or SQLite call itself as the condition, so removing a Check removes
// the work along with the test.
void Check(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
}

// For statements whose rows are not needed, as no callback is passed. The question mark covers an
// error for which SQLite supplies no message text.
void Exec(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", message != nullptr ? message : "?");
        std::exit(1);
    }
}

// Repeatable filler: the same size and seed always give the same bytes. The generator relies on
// unsigned 32-bit wrap-around, and the byte is taken from bits 16 to 23 because the low bits of
// such a generator repeat after short cycles. Seed 0 starts at x = 1, the first step gives
// 1103527590, and the first byte is 198.
TBytes Pattern(std::size_t size, std::uint32_t seed)
{
    TBytes bytes(size);
    std::uint32_t x = seed + 1;
    for (std::uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// Seconds per phase, not speeds; main divides the megabytes by them.
struct TBlobTimes {
    double Write = 0, Read = 0, Rewrite = 0;
};

// ID, Data (BLOB).
TDefinition BlobDefinition(bool memo)
{
    TDefinition d;
    d.Fields = {MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
                MakeField(2, "Data", fldBlob, 0, memo ? fldstMemo : std::uint8_t{0})};
    d.AllowInternalPrimaryIndex = true;
    return d;
}

// Runs write, read and rewrite in that order on one table, each phase depending on the records
// left by the one before. One record buffer serves all three, so a BLOB has to be finished with
// before the next record is loaded into it.
TBlobTimes EngineBlobs(TCursorEnv& env, const std::string& name, std::size_t size, std::size_t count,
                       bool inTransaction)
{
    TDefinition d = BlobDefinition(false);
    auto creator = MaintenanceCursor(env, name);
    CreateWith(*creator, d);
    auto cursor = env.OpenCursor(name, true);
    TBytes buffer(cursor->GetRecordBufferSize());
    TBlobTimes t;
    t.Write = Seconds([&] {
        if (inTransaction) env.Directory->StartTransaction(false);
        for (std::size_t i = 0; i < count; ++i) {
            const TBytes value = Pattern(size, static_cast<std::uint32_t>(i));
            // Starts a new record in the reused buffer, so that nothing of the previous record is
            // carried into this one.
            cursor->InitRecordBuffer(buffer.data());
            std::uint32_t n = 0;
            Check(cursor->OpenBlob(2, buffer.data(), false, false, n, true, 2) == 0, "open");
            Check(cursor->WriteBlob(2, buffer.data(), false, static_cast<std::uint32_t>(size), value.data(), 0) == 0,
                  "write");
            // The BLOB is still open at this point: the record goes to AppendRecord straight after
            // the write, while the read loop below closes each BLOB itself.
            cursor->AppendRecord(buffer.data(), false);
        }
        // The commit is inside the timed span, so the cost of making the batch permanent counts as
        // write time.
        if (inTransaction) env.Directory->CommitTransaction(true, false, false);
    });
    TBytes value(size);
    std::size_t seen = 0;
    t.Read = Seconds([&] {
        cursor->SetToBegin();
        while (cursor->GetNextRecord(buffer.data()) == 0) {
            std::uint32_t n = 0;
            // The open reports the stored length in n, which must match what was written before
            // the value is read into a buffer of exactly that size.
            Check(cursor->OpenBlob(2, buffer.data(), false, false, n, true, 1) == 0 && n == size, "open");
            std::uint32_t read = 0;
            Check(cursor->ReadBlob(2, buffer.data(), false, read, n, value.data(), 0) == 0, "read");
            Check(cursor->CloseBlob(2, buffer.data(), false, false) == 0, "close");
            ++seen;
        }
    });
    // The read loop ends on any nonzero result, so the count is what tells a full scan from one
    // that stopped early.
    Check(seen == count, "count");
    std::vector<std::int32_t> order(count);
    // Record numbers start at 1. The fixed shuffle seed gives SqliteBlobs the same order for the
    // same count.
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::int32_t>(i + 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(48));
    t.Rewrite = Seconds([&] {
        if (inTransaction) env.Directory->StartTransaction(false);
        for (std::int32_t n : order) {
            // Record n was first written with seed n - 1, so seed n + 7 gives it different bytes:
            // record 1 goes from seed 0 to seed 8.
            const TBytes fresh = Pattern(size, static_cast<std::uint32_t>(n) + 7);
            Check(cursor->SetToRecordNumber(n) && cursor->GetCurrentRecord(buffer.data(), true) == 0, "position");
            std::uint32_t old = 0;
            Check(cursor->OpenBlob(2, buffer.data(), false, false, old, true, 2) == 0, "open");
            // The new value is as long as the old one, so writing from offset 0 replaces it whole
            // and no truncation is needed.
            Check(cursor->WriteBlob(2, buffer.data(), false, static_cast<std::uint32_t>(size), fresh.data(), 0) == 0,
                  "rewrite");
            cursor->ModifyRecord(buffer.data(), true, false);
        }
        if (inTransaction) env.Directory->CommitTransaction(true, false, false);
    });
    cursor->Close(false);
    return t;
}

// Mirrors EngineBlobs phase by phase. The size is part of the file name, so each size gets a
// database of its own. Statements are prepared outside the timed spans and reused for every row.
TBlobTimes SqliteBlobs(const std::string& folder, std::size_t size, std::size_t count)
{
    sqlite3* db = nullptr;
    const std::string file = folder + "/blobs" + std::to_string(size) + ".sqlite";
    Check(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "sqlite open");
    Exec(db, "PRAGMA synchronous=OFF");
    Exec(db, "CREATE TABLE blobs(id INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* scan = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO blobs(data) VALUES(?)", -1, &insert, nullptr) == SQLITE_OK, "prep");
    Check(sqlite3_prepare_v2(db, "SELECT data FROM blobs ORDER BY id", -1, &scan, nullptr) == SQLITE_OK, "prep");
    TBlobTimes t;
    t.Write = Seconds([&] {
        Exec(db, "BEGIN");
        for (std::size_t i = 0; i < count; ++i) {
            const TBytes value = Pattern(size, static_cast<std::uint32_t>(i));
            // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the binding does
            // not depend on the life of value, which ends with this turn of the loop.
            sqlite3_bind_blob(insert, 1, value.data(), static_cast<int>(size), SQLITE_TRANSIENT);
            Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(insert);
        }
        Exec(db, "COMMIT");
    });
    TBytes value(size);
    std::size_t seen = 0;
    t.Read = Seconds([&] {
        Exec(db, "BEGIN");
        while (sqlite3_step(scan) == SQLITE_ROW) {
            const void* data = sqlite3_column_blob(scan, 0);
            Check(static_cast<std::size_t>(sqlite3_column_bytes(scan, 0)) == size, "size");
            // The column pointer is valid only until the next step or reset. The copy also makes
            // SQLite deliver each value into a caller's buffer, as ReadBlob does.
            std::memcpy(value.data(), data, size);
            ++seen;
        }
        sqlite3_reset(scan);
        Exec(db, "COMMIT");
    });
    Check(seen == count, "count");
    sqlite3_stmt* update = nullptr;
    Check(sqlite3_prepare_v2(db, "UPDATE blobs SET data = ? WHERE id = ?", -1, &update, nullptr) == SQLITE_OK, "prep");
    std::vector<std::int32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::int32_t>(i + 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(48));
    t.Rewrite = Seconds([&] {
        Exec(db, "BEGIN");
        for (std::int32_t n : order) {
            const TBytes fresh = Pattern(size, static_cast<std::uint32_t>(n) + 7);
            // The ids run from 1 to count, because AUTOINCREMENT starts at 1 in a new table, so n
            // names the same row here as the record number does in the engine.
            sqlite3_bind_blob(update, 1, fresh.data(), static_cast<int>(size), SQLITE_TRANSIENT);
            sqlite3_bind_int(update, 2, n);
            Check(sqlite3_step(update) == SQLITE_DONE, "update");
            sqlite3_reset(update);
        }
        Exec(db, "COMMIT");
    });
    // Statements are finalized first, since sqlite3_close refuses to close a connection that still
    // has some.
    sqlite3_finalize(update);
    sqlite3_finalize(insert);
    sqlite3_finalize(scan);
    sqlite3_close(db);
    return t;
}

// About 1 KB of words from a vocabulary of 5000 (word i appears about as often as 1/i).
std::string MemoText(std::mt19937& random, const std::vector<std::string>& vocabulary, std::size_t& words)
{
    // Adds whole words until 1024 characters are reached, so the text can run slightly over. The
    // caller's word count is increased, not reset, and the vocabulary must not be empty.
    std::string text;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    while (text.size() < 1024) {
        // Raising the vocabulary size to a random power from 0 to 1 favours low indexes: with 5000
        // words, 0.5 gives 70.7, cut to 70, and so index 69. The std::min in the lookup keeps the
        // index inside the vocabulary.
        const auto i = static_cast<std::size_t>(std::pow(static_cast<double>(vocabulary.size()), u(random))) - 1;
        if (!text.empty()) text += ' ';
        text += vocabulary[std::min(i, vocabulary.size() - 1)];
        ++words;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 16;
    const std::size_t memos = argc > 2 ? static_cast<std::size_t>(std::atol(argv[2])) : 10000;
    // Arguments are positional, so both numbers must be given before the word transaction, which
    // has to match exactly.
    const bool inTransaction = argc > 3 && std::strcmp(argv[3], "transaction") == 0;
    TCursorEnv env;

    std::printf("%-8s %8s %12s %12s %8s %12s %12s %8s %12s %12s %8s\n", "BLOB", "count", "eng wr MB/s", "lite wr MB/s",
                "ratio", "eng rd MB/s", "lite rd MB/s", "ratio", "eng rw MB/s", "lite rw MB/s", "ratio");
    for (std::size_t size : {std::size_t{1} << 10, std::size_t{64} << 10, std::size_t{4} << 20}) {
        // At 16 MB this gives 16384, 256 and 4 values. The floor of 2 matters when the budget is
        // below the value size: 1 MB of 4 MB values would otherwise give 0.
        const std::size_t count = std::max<std::size_t>(2, (megabytes << 20) / size);
        const TBlobTimes e = EngineBlobs(env, "BLOBS" + std::to_string(size), size, count, inTransaction);
        const TBlobTimes q = SqliteBlobs(env.Folder.Path(), size, count);
        const double mb = static_cast<double>(size * count) / (1024.0 * 1024.0);
        // The ratios are engine time over SQLite time, so a figure below 1 means the engine was
        // faster.
        std::printf("%-8zu %8zu %12.1f %12.1f %8.2f %12.1f %12.1f %8.2f %12.1f %12.1f %8.2f\n", size, count,
                    mb / e.Write, mb / q.Write, e.Write / q.Write, mb / e.Read, mb / q.Read, e.Read / q.Read,
                    mb / e.Rewrite, mb / q.Rewrite, e.Rewrite / q.Rewrite);
    }

    // The text index: build, then a two-word search from the index and by a scan.
    TDefinition d = BlobDefinition(true);
    // Puts field 2, the memo, into the text index slot before the table is created, so the appends
    // below build the index as they go.
    d.Indexes[SysTextSlot].FieldNumbers[0] = 2;
    auto creator = MaintenanceCursor(env, "MEMOS");
    CreateWith(*creator, d);
    auto cursor = env.OpenCursor("MEMOS", true);
    std::vector<std::string> vocabulary;
    // The words are distinct by construction: w3x, w10x, w17x and so on.
    for (int i = 0; i < 5000; ++i) vocabulary.push_back("w" + std::to_string(i * 7 + 3) + "x");
    std::mt19937 random(2026);
    std::size_t words = 0;
    TBytes buffer(cursor->GetRecordBufferSize());
    const double build = Seconds([&] {
        // The build runs in one transaction whatever the command line says.
        env.Directory->StartTransaction(false);
        for (std::size_t i = 0; i < memos; ++i) {
            const std::string text = MemoText(random, vocabulary, words);
            cursor->InitRecordBuffer(buffer.data());
            std::uint32_t n = 0;
            Check(cursor->OpenBlob(2, buffer.data(), false, false, n, true, 2) == 0, "open");
            Check(cursor->WriteBlob(2, buffer.data(), false, static_cast<std::uint32_t>(text.size()),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), 0) == 0,
                  "write");
            cursor->AppendRecord(buffer.data(), false);
        }
        env.Directory->CommitTransaction(true, false, false);
    });
    // Gives "w283x w2103x"; the same string goes to the index search and to the scan.
    const std::string query = vocabulary[40] + " " + vocabulary[300];
    TRecordsBitmap bitmap;
    const double indexed = Seconds([&] {
        bitmap.SetSize(cursor->GetPhysicalRecordCount());
        // The search is handed a bitmap with each record set as a candidate, and the bits still
        // set afterwards are counted as the matches.
        bitmap.SetAll();
        cursor->TextSearchToBitmap(2, query.data(), static_cast<std::int32_t>(query.size()), bitmap);
    });
    std::size_t scanned = 0;
    std::string text;
    const double scan = Seconds([&] {
        cursor->SetToBegin();
        while (cursor->GetNextRecord(buffer.data()) == 0) {
            std::uint32_t n = 0;
            Check(cursor->OpenBlob(2, buffer.data(), false, false, n, true, 1) == 0, "open");
            // Sized to the memo just opened, so TextSearch sees this value alone and no tail of a
            // longer one before it.
            text.resize(n);
            std::uint32_t read = 0;
            Check(cursor->ReadBlob(2, buffer.data(), false, read, n, reinterpret_cast<std::uint8_t*>(text.data()), 0) ==
                      0,
                  "read");
            Check(cursor->CloseBlob(2, buffer.data(), false, false) == 0, "close");
            if (cursor->TextSearch(query.data(), static_cast<std::int32_t>(query.size()), text.data(),
                                   static_cast<std::int32_t>(n)))
                ++scanned;
        }
    });
    // The timings are printed only if both ways found the same number of records.
    Check(static_cast<std::size_t>(bitmap.CountSet()) == scanned, "index and scan agree");
    std::printf("\ntext index: %zu memos, %zu words in %.3f s: %.0f words/s\n", memos, words, build,
                static_cast<double>(words) / build);
    std::printf("two-word search '%s': %zu records; index %.4f s, scan %.4f s, ratio %.4f\n", query.c_str(), scanned,
                indexed, scan, indexed / scan);
    cursor->Close(false);
    return 0;
}

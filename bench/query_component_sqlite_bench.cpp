// ExecSQL of the query component side by side with SQLite, on the same table of n records
// (Number the primary key): a point SELECT and a single-row DELETE, 10,000 times each, on a
// prepared query with one parameter (SQLite: one prepared statement, bind, step, reset) and
// with a new text each time (SQLite: sqlite3_exec of the text). Every call of both sides
// changes or reads exactly one row; the engine's select reads its one row's Name.
// Prints the mean time per call of each side and the ratio engine / SQLite.
//   query_component_sqlite_bench [records]   (default 20,000; at least 20,000)
// Engine: a shared table, no forced flush. SQLite: synchronous=OFF, one transaction per
// statement.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/query/VellumQuery.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "platform/db/fields/Field.h"
#include "tests/support/CursorTableFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace cursortest;
using Clock = std::chrono::steady_clock;

// Calls in each of the four measurements. The two DELETE phases use up 2 * kCalls different rows,
// which is why main never loads fewer records than that.
constexpr int kCalls = 10000;

// Times a whole phase with one pair of clock reads. The std::function is called once per phase, so
// its cost does not enter the per-call figures; main divides by kCalls when it prints.
double SecondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ends the process with status 1 on any SQL error, so callers go on without checking a result.
void Exec(sqlite3* db, const std::string& sql, sqlite3_callback callback = nullptr, void* data = nullptr)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), callback, data, &message) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", message != nullptr ? message : "?");
        std::exit(1);
    }
}

// Both sides store this same text, so their totals of name bytes can be compared at the end; 7
// gives "Form 7", 6 bytes.
std::string NameOf(std::int32_t n) { return "Form " + std::to_string(n); }

// Leaves the field layout in the caller's vector, because every TRecordImage needs it to place its
// values.
void FillEngine(TVellumDatabase& database, std::int32_t records, std::vector<TFieldDescriptor>& fields)
{
    fields = PolicyFields(16);
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    // Only the primary slot gets a key, on field 3, which the load loop fills with n; the other
    // slots stay as default descriptors.
    indexes[PrimaryIndexSlot] = MakeIndex(fields, "", {{3}}, true);
    TDataDirectory& directory = *database.Handle();
    directory.CreateTable("POLICY", false, false, 0, 0, fields.data(), static_cast<std::uint16_t>(fields.size()), 0,
                          ShortString("Bench"), ShortString(), false, 1, 0, indexes.data(), 0);
    TDataTable* created = directory.FindTable("POLICY", false);
    created->FlushBuffers(false, true, true, false, false);
    directory.CloseTable(created, false, false, false);

    TDataCursor cursor(&directory);
    cursor.SetTableName("POLICY");
    cursor.Open();
    std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize(), 0);
    // The whole load is one transaction and lies outside every timed phase.
    directory.StartTransaction(false);
    for (std::int32_t n = 1; n <= records; ++n) {
        // A new image for each row keeps values of the row before out of it. It is made with the
        // buffer's size, so the copy below fills the buffer exactly.
        TRecordImage image(fields, buffer.size());
        image.SetString(2, NameOf(n)).SetInteger(3, n).SetString(4, "B");
        std::memcpy(buffer.data(), image.Data(), buffer.size());
        cursor.AppendRecord(buffer.data(), false);
    }
    directory.CommitTransaction(true, false, false);
    cursor.Close(false);
}

void FillSqlite(sqlite3* db, std::int32_t records)
{
    Exec(db, "PRAGMA synchronous=OFF");
    // INTEGER PRIMARY KEY makes number the rowid itself, so SQLite finds a row in the table's own
    // tree without a second index.
    Exec(db, "CREATE TABLE policy (id INTEGER, name TEXT, number INTEGER PRIMARY KEY, code TEXT)");
    // Without BEGIN each INSERT would commit on its own. Only the load is grouped this way; the
    // timed statements later run in autocommit.
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO policy VALUES (?, ?, ?, 'B')", -1, &insert, nullptr);
    for (std::int32_t n = 1; n <= records; ++n) {
        const std::string name = NameOf(n);
        sqlite3_bind_int(insert, 1, n);
        // SQLITE_TRANSIENT makes SQLite copy the text, since name dies at the end of the round
        // while the binding outlives it.
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, n);
        sqlite3_step(insert);
        // A stepped statement must be reset before its parameters can be bound again.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "COMMIT");
}

// Engine and Sqlite hold the seconds of a whole phase, not of one call.
struct TRow {
    const char* Name;
    double Engine;
    double Sqlite;
};

}  // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, so such an argument, like 5000, is raised to
    // 20,000.
    const std::int32_t records = std::max(argc > 1 ? std::atoi(argv[1]) : 20000, 2 * kCalls);
    // Locals are destroyed in reverse order: root goes before the components scope, and the folder
    // outlasts both.
    testsupport::TempFolder folder;
    vellum::TComponentsScope components;
    auto root = std::make_unique<platform::db::TComponent>(nullptr);
    DefaultSession()->SetActive(true);
    auto* database = platform::db::CreateComponent<TVellumDatabase>(root.get());
    database->SetDatabaseName("Bench");
    database->SetDirectory(folder.Path());
    database->Connect();
    std::vector<TFieldDescriptor> fields;
    FillEngine(*database, records, fields);

    sqlite3* db = nullptr;
    if (sqlite3_open((folder.Path() + "/query.sqlite").c_str(), &db) != SQLITE_OK) return 1;
    FillSqlite(db, records);

    auto* query = platform::db::CreateComponent<TVellumQuery>(root.get());
    query->SetDatabaseName("Bench");
    // The bytes read are summed on both sides, which proves equal work and keeps the results in
    // use.
    std::size_t engineChars = 0, sqliteChars = 0;
    std::vector<TRow> rows;

    // Point SELECT, prepared.
    query->SQL().SetText("SELECT Name FROM POLICY WHERE Number = :N");
    // Prepared outside the timed lambda, as the SQLite statement is, so parsing is not part of
    // this figure.
    query->Prepare();
    const double engineSelectPrepared = SecondsOf([&] {
        for (int i = 0; i < kCalls; ++i) {
            // Strides through the table instead of reading neighbours, and stays within 1 ..
            // records so that a row is found: with 20,000 records, i = 0, 1, 2, 3 read 1, 7920,
            // 15839, 3758.
            query->ParamByName("N").AsInteger(1 + (i * 7919) % records);
            query->ExecSQL();
            engineChars += query->FieldByName("Name").AsString().size();
            query->Close();
        }
    });
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM policy WHERE number = ?", -1, &select, nullptr);
    const double sqliteSelectPrepared = SecondsOf([&] {
        for (int i = 0; i < kCalls; ++i) {
            sqlite3_bind_int(select, 1, 1 + (i * 7919) % records);
            // One step is enough, as the key is unique; the reset then ends the read before the
            // next bind.
            if (sqlite3_step(select) == SQLITE_ROW)
                sqliteChars += static_cast<std::size_t>(sqlite3_column_bytes(select, 0));
            sqlite3_reset(select);
        }
    });
    sqlite3_finalize(select);
    rows.push_back({"point SELECT, prepared", engineSelectPrepared, sqliteSelectPrepared});

    // Point SELECT, a new text each time.
    const double engineSelectText = SecondsOf([&] {
        for (int i = 0; i < kCalls; ++i) {
            // Building the text is timed on both sides, together with the work of handling a new
            // statement.
            query->SQL().SetText("SELECT Name FROM POLICY WHERE Number = " + std::to_string(1 + (i * 7919) % records));
            query->ExecSQL();
            engineChars += query->FieldByName("Name").AsString().size();
            query->Close();
        }
    });
    // sqlite3_exec calls this once per row, with data pointing at sqliteChars. A NULL column
    // arrives as a null pointer, and a result other than 0 would abort the query.
    auto countChars = [](void* data, int, char** values, char**) {
        if (values[0] != nullptr) *static_cast<std::size_t*>(data) += std::strlen(values[0]);
        return 0;
    };
    const double sqliteSelectText = SecondsOf([&] {
        for (int i = 0; i < kCalls; ++i)
            Exec(db, "SELECT name FROM policy WHERE number = " + std::to_string(1 + (i * 7919) % records), countChars,
                 &sqliteChars);
    });
    rows.push_back({"point SELECT, new text", engineSelectText, sqliteSelectText});

    // Single-row DELETE, prepared: numbers 1 .. 10,000.
    std::int64_t engineDeleted = 0;
    // The deletes come after all selects, because those need every number from 1 to records to be
    // present.
    query->SQL().SetText("DELETE FROM POLICY WHERE Number = :N");
    query->Prepare();
    const double engineDeletePrepared = SecondsOf([&] {
        for (int i = 1; i <= kCalls; ++i) {
            query->ParamByName("N").AsInteger(i);
            query->ExecSQL();
            // Summed per call, so a delete that misses its row shows up in the final check.
            engineDeleted += query->RowsAffected();
        }
    });
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM policy WHERE number = ?", -1, &remove, nullptr);
    const double sqliteDeletePrepared = SecondsOf([&] {
        for (int i = 1; i <= kCalls; ++i) {
            sqlite3_bind_int(remove, 1, i);
            // No BEGIN is open, so each step commits its own transaction.
            sqlite3_step(remove);
            sqlite3_reset(remove);
        }
    });
    sqlite3_finalize(remove);
    rows.push_back({"single-row DELETE, prepared", engineDeletePrepared, sqliteDeletePrepared});

    // Single-row DELETE, a new text each time: numbers 10,001 .. 20,000.
    const double engineDeleteText = SecondsOf([&] {
        // Starts right after the last number the prepared phase removed, so each delete still has
        // a row to find.
        for (int i = kCalls + 1; i <= 2 * kCalls; ++i) {
            query->SQL().SetText("DELETE FROM POLICY WHERE Number = " + std::to_string(i));
            query->ExecSQL();
            engineDeleted += query->RowsAffected();
        }
    });
    const double sqliteDeleteText = SecondsOf([&] {
        for (int i = kCalls + 1; i <= 2 * kCalls; ++i) Exec(db, "DELETE FROM policy WHERE number = " + std::to_string(i));
    });
    rows.push_back({"single-row DELETE, new text", engineDeleteText, sqliteDeleteText});
    // The total also counts the inserted rows, so they are taken off: 40,000 changes with 20,000
    // records leave 20,000 deletes. It has to be read before the connection closes.
    const int sqliteDeleted = sqlite3_total_changes(db) - records;
    sqlite3_close(db);

    std::printf("%d calls each over %d records\n", kCalls, records);
    std::printf("%-30s %14s %14s %8s\n", "", "engine us/call", "SQLite us/call", "ratio");
    // A phase of 0.05 s prints as 5.00 us per call; a ratio above 1 means the engine took longer.
    for (const TRow& row : rows)
        std::printf("%-30s %14.2f %14.2f %8.2f\n", row.Name, row.Engine / kCalls * 1e6, row.Sqlite / kCalls * 1e6,
                    row.Engine / row.Sqlite);
    std::printf("rows deleted: engine %lld, SQLite %d; name bytes read: engine %zu, SQLite %zu\n",
                static_cast<long long>(engineDeleted), sqliteDeleted, engineChars, sqliteChars);
    // Checked after printing, so the figures are still there to look at when the exit status is 1.
    if (engineDeleted != 2 * kCalls || engineChars != sqliteChars) {
        std::fprintf(stderr, "the two sides did not do the same work\n");
        return 1;
    }
    return 0;
}

// The table component's searches and maintenance against the same calls made directly on a
// TDataCursor in the same run, over a table of 1,000,000 records (Number primary, ByName
// secondary): Locate through the dataset's own index, through the lookup cursor (cached) and
// through the temporary filter (a field without an index: a scan); FindKey point lookups;
// ApplyRange and RecordCount of a 1,000-key range; repair and optimize of a folder of 50
// small tables. Counters: nanoseconds per call; the component's ratio to the cursor is the
// quotient of the paired rows.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/components/table/VellumTable.h"
#include "engine/core/session/DataDirectory.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;
using platform::db::Variant;

// Pairs calls on the table component with calls on a cursor over the same data, so the quotient of
// two rows gives the component's overhead. BenchFolder is the shared fixture: its first use
// creates and fills the large table and the small ones, and later benchmarks reuse them. Lookups
// draw their keys from Probe, whose range matches the numbers stored, so they search for values
// that exist. Table components come from MakeTable closed, cursors from OpenCursor already open.
constexpr std::int32_t kRecords = 1000000;
constexpr int kSmallTables = 50;

std::string NameOf(std::int32_t n)
{
    char text[16];
    // Zero padding makes text order equal number order: 42 gives "H0000042" and 1,000,000 still
    // fits the seven digits.
    std::snprintf(text, sizeof text, "H%07d", n);
    return text;
}

class BenchFolder {
public:
    static BenchFolder& Get()
    {
        // Built by the first caller, which takes as long as filling the tables; the benchmarks
        // therefore call Get() before their timed loops.
        static BenchFolder folder;
        return folder;
    }

    TVellumTable* MakeTable(const std::string& name, const std::string& index = "")
    {
        // Created under root_, which owns it. The search benchmarks just close their table and
        // leave it there; the repair loop deletes its own.
        auto* table = platform::db::CreateComponent<TVellumTable>(root_.get());
        table->SetDatabaseName("Bench");
        table->SetTableName(name);
        table->SetIndexName(index);
        return table;
    }
    std::unique_ptr<TDataCursor> OpenCursor(const std::string& name)
    {
        auto cursor = std::make_unique<TDataCursor>(database_->Handle());
        cursor->SetTableName(name);
        cursor->Open();
        return cursor;
    }
    TDataDirectory* Directory() const { return database_->Handle(); }
    const std::vector<TFieldDescriptor>& Fields() const { return fields_; }

private:
    BenchFolder()
    {
        // The session has to be active and the database connected before Create and Fill, which
        // work through the database's directory handle.
        DefaultSession()->SetActive(true);
        database_ = platform::db::CreateComponent<TVellumDatabase>(root_.get());
        database_->SetDatabaseName("Bench");
        database_->SetDirectory(folder_.Path());
        database_->Connect();
        fields_ = PolicyFields(16);
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        // Field 3 is the number and field 2 the name. Field 4, the code, gets no index, so a
        // search on it has to scan.
        indexes[PrimaryIndexSlot] = MakeIndex(fields_, "", {{3}}, true);
        indexes[1] = MakeIndex(fields_, "ByName", {{2}}, false);
        Create("POLICY", indexes, 1);
        Fill();
        for (int t = 0; t < kSmallTables; ++t) {
            Create("T" + std::to_string(t), indexes, 1);
            std::unique_ptr<TDataCursor> writer = OpenCursor("T" + std::to_string(t));
            std::vector<std::uint8_t> buffer(writer->GetRecordBufferSize(), 0);
            for (int k = 1; k <= 200; ++k) {
                TRecordImage image(fields_, writer->GetRecordBufferSize());
                image.SetString(2, NameOf(k)).SetInteger(3, k).SetString(4, "B");
                std::memcpy(buffer.data(), image.Data(), buffer.size());
                // The small tables go through the ordinary append, 200 records each; only the
                // large one is filled by the low-level path in Fill.
                writer->AppendRecord(buffer.data(), false);
            }
            writer->Close(false);
        }
    }

    void Create(const std::string& name, std::vector<TIndexDescriptor>& indexes, int secondaries)
    {
        TDataDirectory& directory = *database_->Handle();
        directory.CreateTable(name, false, false, 0, 0, fields_.data(), static_cast<std::uint16_t>(fields_.size()), 0,
                              ShortString("Bench"), ShortString(), false, 1, 0, indexes.data(), secondaries);
        TDataTable* created = directory.FindTable(name, false);
        // The new table is flushed and closed here, so later users, among them Fill with its
        // exclusive open, start from a closed table.
        created->FlushBuffers(false, true, true, false, false);
        directory.CloseTable(created, false, false, false);
    }

    void Fill()
    {
        TDataCursor cursor(database_->Handle());
        cursor.SetTableName("POLICY");
        cursor.SetExclusive(true);
        cursor.Open();
        TDataTable& table = *cursor.GetTable();
        std::vector<std::int32_t> numbers(kRecords);
        std::iota(numbers.begin(), numbers.end(), 1);
        std::mt19937 random(42);
        // Each number from 1 to 1,000,000 occurs once but in random order, so neighbouring keys
        // lie in scattered records. The fixed seed repeats the same layout in each run.
        std::shuffle(numbers.begin(), numbers.end(), random);
        std::uint8_t key[KeyBufferSize];
        for (std::int32_t i = 0; i < kRecords; ++i) {
            const std::int32_t number = numbers[static_cast<std::size_t>(i)];
            TRecordImage image(fields_, table.GetRecordSize());
            // Numbers 7, 1007, 2007 and so on up to 999,007 get "X", which makes 1,000 records;
            // the others get "B".
            image.SetString(2, NameOf(number)).SetInteger(3, number).SetString(4, number % 1000 == 7 ? "X" : "B");
            TRecord* record = nullptr;
            while (!cursor.AllocRecord(record)) {
            }
            record->AssignFields(image.Data());
            record->SetAutoIncValue(table.NextAutoIncValue());
            record->SetRecordState(RecordActive);
            const std::int32_t n = static_cast<std::int32_t>(record->GetRecordNumber());
            // A copy taken while the record is pinned, with the auto-increment value already in
            // it; the keys below are built from it after the unpin.
            std::vector<std::uint8_t> buffer(record->GetBuffer(), record->GetBuffer() + table.GetRecordSize());
            cursor.UnpinRecord(record);
            // Slot 1 is ByName. A slot left out here would have no entry for the record, and
            // searches through that index would miss it.
            for (int slot : {0, 1, SysDeletedSlot}) {
                cursor.SetCurrentIndex(static_cast<std::uint8_t>(slot));
                cursor.BuildIndexKey(buffer.data(), key);
                cursor.InsertKey(key, n);
            }
            cursor.SetCurrentIndex(0);
            table.IncRecordCount();
            if (i % 50000 == 0) table.FlushBuffers(false, false, false, false, false);
        }
        table.MarkHeadersChanged(true, true, false);
        cursor.Close(false);
    }

    // Members are destroyed in reverse order: root_ goes first with the tables and the database it
    // owns, then the folder with their files, and the component scope last. The constructor body
    // also needs that scope to exist before it asks for the default session.
    TComponentsScope components_;
    testsupport::TempFolder folder_;
    std::unique_ptr<platform::db::TComponent> root_ = std::make_unique<platform::db::TComponent>(nullptr);
    TVellumDatabase* database_ = nullptr;
    std::vector<TFieldDescriptor> fields_;
};

// The remainder is 0..999,999, so the result is 1..1,000,000 and matches a stored number.
std::int32_t Probe(std::mt19937& random) { return static_cast<std::int32_t>(random() % kRecords) + 1; }

void BM_LocateOwnIndex(benchmark::State& state)
{
    TVellumTable* table = BenchFolder::Get().MakeTable("POLICY");
    table->Open();
    std::mt19937 random(7);
    // The same seed is used for the other random lookups, so the paired benchmarks start on the
    // same sequence of numbers.
    for (auto _ : state) benchmark::DoNotOptimize(table->Locate("Number", Variant(Probe(random)), {}));
    table->Close();
}
BENCHMARK(BM_LocateOwnIndex);

void BM_LocateLookupCursor(benchmark::State& state)
{
    TVellumTable* table = BenchFolder::Get().MakeTable("POLICY");
    table->Open();
    std::mt19937 random(7);
    // Name is not the key of the index the table is opened on. Formatting the name is part of the
    // measured time.
    for (auto _ : state) benchmark::DoNotOptimize(table->Locate("Name", Variant(NameOf(Probe(random))), {}));
    table->Close();
}
BENCHMARK(BM_LocateLookupCursor);

void BM_LocateFilterScan(benchmark::State& state)
{
    TVellumTable* table = BenchFolder::Get().MakeTable("POLICY");
    table->Open();
    for (auto _ : state) benchmark::DoNotOptimize(table->Locate("Code", Variant("X"), {}));
    table->Close();
}
BENCHMARK(BM_LocateFilterScan)->Unit(benchmark::kMillisecond);

void BM_CursorFindKey(benchmark::State& state)
{
    std::unique_ptr<TDataCursor> cursor = BenchFolder::Get().OpenCursor("POLICY");
    const auto& fields = BenchFolder::Get().Fields();
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize(), 0);
    std::mt19937 random(7);
    for (auto _ : state) {
        // Building the key image is timed on purpose of comparison: the component's FindKey also
        // starts from a plain value and has to turn it into a key.
        TRecordImage image(fields, cursor->GetRecordBufferSize());
        image.SetInteger(3, Probe(random));
        std::memcpy(buffer.data(), image.Data(), buffer.size());
        benchmark::DoNotOptimize(cursor->FindKey(false, buffer.data(), buffer.data(), 0, false, 1));
    }
    cursor->Close(false);
}
BENCHMARK(BM_CursorFindKey);

void BM_ComponentFindKey(benchmark::State& state)
{
    TVellumTable* table = BenchFolder::Get().MakeTable("POLICY");
    table->Open();
    std::mt19937 random(7);
    for (auto _ : state) benchmark::DoNotOptimize(table->FindKey({Variant(Probe(random))}));
    table->Close();
}
BENCHMARK(BM_ComponentFindKey);

void BM_ApplyRangeAndCount(benchmark::State& state)
{
    TVellumTable* table = BenchFolder::Get().MakeTable("POLICY");
    table->Open();
    std::mt19937 random(7);
    for (auto _ : state) {
        // The remainder keeps the whole range inside the table: start is 1..999,000, so start +
        // 999 is at most 999,999 and the range holds exactly 1,000 numbers. A probe of 1,000,000
        // gives start 1001 and the range 1001..2000.
        const std::int32_t start = Probe(random) % (kRecords - 1000) + 1;
        table->SetRange({Variant(start)}, {Variant(start + 999)});
        benchmark::DoNotOptimize(table->RecordCount());
    }
    table->Close();
}
BENCHMARK(BM_ApplyRangeAndCount);

void BM_ComponentRepairAndOptimizeFolder(benchmark::State& state)
{
    BenchFolder& folder = BenchFolder::Get();
    for (auto _ : state)
        for (int t = 0; t < kSmallTables; ++t) {
            TVellumTable* table = folder.MakeTable("T" + std::to_string(t));
            benchmark::DoNotOptimize(table->RepairTable(false));
            table->OptimizeTable("ByName", true);
            // Deleted in each round, otherwise the components would pile up under root_. Creating
            // and deleting them is part of the measured time.
            delete table;
        }
}
BENCHMARK(BM_ComponentRepairAndOptimizeFolder)->Unit(benchmark::kMillisecond);

void BM_CursorRepairAndOptimizeFolder(benchmark::State& state)
{
    BenchFolder& folder = BenchFolder::Get();
    for (auto _ : state)
        for (int t = 0; t < kSmallTables; ++t) {
            // The counterpart of the component loop over the same 50 tables. The cursor is not
            // opened here: it gets the name and the exclusive mode, and the repair and optimize
            // calls work from those.
            TDataCursor cursor(folder.Directory());
            cursor.SetTableName("T" + std::to_string(t));
            cursor.SetExclusive(true);
            benchmark::DoNotOptimize(cursor.VerifyRepairTable(false, false, false, false, false));
            cursor.OptimizeTable(ShortString("ByName"), true, false);
        }
}
BENCHMARK(BM_CursorRepairAndOptimizeFolder)->Unit(benchmark::kMillisecond);

}  // namespace

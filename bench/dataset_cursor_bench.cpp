// A dataset over a table of 1,000,000 records scrolled through the framework's buffer ring,
// against the same walk straight through TDataCursor in the same run: Next to the end and
// Prior back with 1 buffer and with 30 (a grid), MoveBy(30) pages with 30 buffers, and RecNo
// jumps to 1,000 random places. Counters: nanoseconds per record of both, their ratio and
// the engine record reads per record of the dataset. Also datasets opened and closed per
// second over a folder of 50 tables (the repair loop).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/dataset/VellumDBDataSet.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/session/DataDirectory.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/links/DataLink.h"
#include "platform/db/links/DataSource.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kRecords = 1000000;
constexpr int kSmallTables = 50;

// A dataset on one table of its database that counts its record reads.
class TBenchDataSet : public TVellumDBDataSet {
public:
    // TableName must be set before Open, because CreateCursor reads it when the dataset asks for
    // its cursor; MakeDataSet does so.
    explicit TBenchDataSet(platform::db::TComponent* owner) : TVellumDBDataSet(owner) {}
    // Closes while the object is still a TBenchDataSet: once the base destructor runs, virtual
    // calls no longer reach the overrides below.
    ~TBenchDataSet() override { platform::db::GuardedCall([this] { Close(); }); }

    std::string TableName;
    // Grows over the dataset's whole life; the benchmarks set it to 0 before the stretch they
    // measure.
    std::int64_t Reads = 0;

protected:
    // The cursor opens on the same directory that BenchFolder::Directory hands to the plain cursor
    // walks, so both sides read the same table. The caller owns the result.
    std::unique_ptr<TDataCursor> CreateCursor() override
    {
        auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
        cursor->SetTableName(TableName);
        cursor->Open();
        return cursor;
    }
    // Counts the call before passing it on, so a fetch that finds no record, as at either end of
    // the table, is counted too and reads_per_record can come out slightly above 1.
    platform::db::TGetResult GetRecord(platform::db::TRecordBuffer buffer, platform::db::TGetMode mode,
                                       bool doCheck) override
    {
        ++Reads;
        return TVellumDBDataSet::GetRecord(buffer, mode, doCheck);
    }
};

// The components, a database on a folder with POLICY (1,000,000 records) and 50 small tables.
class BenchFolder {
public:
    static BenchFolder& Get()
    {
        // Built by the first benchmark that asks, ahead of its timed loop, and then shared, so the
        // million records are written once per process.
        static BenchFolder folder;
        return folder;
    }

    // Returns a closed dataset, tied to the database by the name "Bench". The benchmarks delete it
    // themselves when they are done.
    TBenchDataSet* MakeDataSet(const std::string& table)
    {
        auto* dataSet = platform::db::CreateComponent<TBenchDataSet>(root_.get());
        dataSet->SetDatabaseName("Bench");
        dataSet->TableName = table;
        return dataSet;
    }
    TDataDirectory* Directory() const { return database_->Handle(); }

private:
    BenchFolder()
    {
        DefaultSession()->SetActive(true);
        database_ = platform::db::CreateComponent<TVellumDatabase>(root_.get());
        database_->SetDatabaseName("Bench");
        database_->SetDirectory(folder_.Path());
        database_->Connect();
        // The directory is taken only after Connect, and everything below creates its tables
        // through it.
        TDataDirectory* directory = database_->Handle();
        // Must be filled before CreatePolicy, which describes its table and builds its record
        // images from these fields; the small tables reuse them.
        fields_ = PolicyFields(16);
        CreatePolicy(*directory);
        // The small tables get no records, so BM_OpenCloseFiftyTables measures the opening and
        // closing rather than any reading.
        for (int t = 0; t < kSmallTables; ++t) {
            std::vector<TIndexDescriptor> indexes(IndexSlotCount);
            indexes[PrimaryIndexSlot] = MakeIndex(fields_, "", {{3}}, true);
            directory->CreateTable("T" + std::to_string(t), false, false, 0, 0, fields_.data(),
                                   static_cast<std::uint16_t>(fields_.size()), 0, ShortString("Bench"), ShortString(),
                                   false, 1, 0, indexes.data(), 0);
            TDataTable* created = directory->FindTable("T" + std::to_string(t), false);
            created->FlushBuffers(false, true, true, false, false);
            directory->CloseTable(created, false, false, false);
        }
    }

    // Fills the table below the dataset layer, which is much of the work of an insert done by
    // hand: the record, its autoinc value and state, its index keys and the record count. Leaving
    // out one of them would make the table disagree with itself.
    void CreatePolicy(TDataDirectory& directory)
    {
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        indexes[PrimaryIndexSlot] = MakeIndex(fields_, "", {{3}}, true);
        directory.CreateTable("POLICY", false, false, 0, 0, fields_.data(), static_cast<std::uint16_t>(fields_.size()),
                              0, ShortString("Bench"), ShortString(), false, 1, 0, indexes.data(), 0);
        TDataTable* created = directory.FindTable("POLICY", false);
        created->FlushBuffers(false, true, true, false, false);
        directory.CloseTable(created, false, false, false);

        TDataCursor cursor(&directory);
        cursor.SetTableName("POLICY");
        // Exclusive for the fill only; the cursor is closed at the end, before the datasets and
        // CursorWalk open POLICY without asking for exclusive use.
        cursor.SetExclusive(true);
        cursor.Open();
        TDataTable& table = *cursor.GetTable();
        // Every number from 1 to 1,000,000 occurs once, so the primary key on field 3 has no
        // duplicates. The shuffle makes key order differ from the order in which the records are
        // written, and the fixed seed repeats the same shuffle on each run.
        std::vector<std::int32_t> numbers(kRecords);
        std::iota(numbers.begin(), numbers.end(), 1);
        std::mt19937 random(42);
        std::shuffle(numbers.begin(), numbers.end(), random);
        std::uint8_t key[KeyBufferSize];
        for (std::int32_t i = 0; i < kRecords; ++i) {
            TRecordImage image(fields_, table.GetRecordSize());
            image.SetString(2, "Holder").SetInteger(3, numbers[static_cast<std::size_t>(i)]).SetString(4, "B");
            TRecord* record = nullptr;
            // AllocRecord is asked again until it reports success; only then is the record used.
            while (!cursor.AllocRecord(record)) {
            }
            record->AssignFields(image.Data());
            record->SetAutoIncValue(table.NextAutoIncValue());
            record->SetRecordState(RecordActive);
            // The number and the bytes are copied out while the record is still pinned; after
            // UnpinRecord the pointer is not touched again, and the keys are built from the copy.
            const std::int32_t n = static_cast<std::int32_t>(record->GetRecordNumber());
            std::vector<std::uint8_t> buffer(record->GetBuffer(), record->GetBuffer() + table.GetRecordSize());
            cursor.UnpinRecord(record);
            for (int slot : {0, SysDeletedSlot}) {
                // Selects the index first, because BuildIndexKey and InsertKey work on the current
                // one. Each record gets a key in both slots.
                cursor.SetCurrentIndex(static_cast<std::uint8_t>(slot));
                cursor.BuildIndexKey(buffer.data(), key);
                cursor.InsertKey(key, n);
            }
            cursor.SetCurrentIndex(0);
            table.IncRecordCount();
            // Flushes at i = 0, 50,000 and so on up to 950,000, 20 times in all, so changes don't
            // pile up over the whole fill. The last 49,999 records are left to the steps after the
            // loop.
            if (i % 50000 == 0) table.FlushBuffers(false, false, false, false, false);
        }
        table.MarkHeadersChanged(true, true, false);
        cursor.Close(false);
    }

    // The order of these members matters: they are destroyed in reverse, so root_, the owner given
    // to the database and the datasets, goes before the folder with the files, and the components
    // scope goes last.
    TComponentsScope components_;
    testsupport::TempFolder folder_;
    std::unique_ptr<platform::db::TComponent> root_ = std::make_unique<platform::db::TComponent>(nullptr);
    TVellumDatabase* database_ = nullptr;
    std::vector<TFieldDescriptor> fields_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Next to the end and Prior back straight through the cursor; seconds.
double CursorWalk(TDataDirectory* directory)
{
    TDataCursor cursor(directory);
    cursor.SetTableName("POLICY");
    cursor.Open();
    std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
    // The clock starts after the open, so only the walk counts. The first loop runs until a read
    // returns non-zero at the end, and the second sets out from there without repositioning.
    const Clock::time_point start = Clock::now();
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
    }
    while (cursor.GetPriorRecord(buffer.data()) == 0) {
    }
    return Seconds(Clock::now() - start);
}

// Both times are totals that must cover the same number of records. With 4,000,000 records, 8 s
// for the dataset and 2 s for the cursor give 2000 ns and 500 ns per record, a ratio of 4.
void Report(benchmark::State& state, double dataSetSeconds, double cursorSeconds, std::int64_t records,
            std::int64_t reads)
{
    const double perRecord = dataSetSeconds * 1e9 / static_cast<double>(records);
    const double cursorPerRecord = cursorSeconds * 1e9 / static_cast<double>(records);
    state.counters["dataset_ns_per_record"] = perRecord;
    state.counters["cursor_ns_per_record"] = cursorPerRecord;
    state.counters["ratio"] = perRecord / cursorPerRecord;
    state.counters["reads_per_record"] = static_cast<double>(reads) / static_cast<double>(records);
}

// Argument: buffers (1, or 30 as a grid shows).
void BM_NextToEndPriorBack(benchmark::State& state)
{
    BenchFolder& bench = BenchFolder::Get();
    TBenchDataSet* dataSet = bench.MakeDataSet("POLICY");
    platform::db::TDataSource source(nullptr);
    platform::db::TDataLink link;
    source.SetDataSet(dataSet);
    link.SetDataSource(&source);
    link.SetBufferCount(static_cast<int>(state.range(0)));
    dataSet->Open();
    double dataSetSeconds = 0, cursorSeconds = 0;
    std::int64_t records = 0, reads = 0;
    for (auto _ : state) {
        dataSet->Reads = 0;
        const Clock::time_point start = Clock::now();
        dataSet->First();
        while (!dataSet->Eof()) dataSet->Next();
        while (!dataSet->Bof()) dataSet->Prior();
        dataSetSeconds += Seconds(Clock::now() - start);
        reads += dataSet->Reads;
        // The cursor walk is kept out of the benchmark's own time; it reaches the counters through
        // cursorSeconds. Walking in every iteration gives both totals the same number of passes.
        state.PauseTiming();
        cursorSeconds += CursorWalk(bench.Directory());
        state.ResumeTiming();
        // There and back, matching the two directions of CursorWalk.
        records += 2 * kRecords;
    }
    Report(state, dataSetSeconds, cursorSeconds, records, reads);
    // The link lets go of the source before the dataset is deleted.
    link.SetDataSource(nullptr);
    delete dataSet;
}
BENCHMARK(BM_NextToEndPriorBack)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(2);

// MoveBy(30) pages to the end with 30 buffers.
void BM_PagesOf30(benchmark::State& state)
{
    BenchFolder& bench = BenchFolder::Get();
    TBenchDataSet* dataSet = bench.MakeDataSet("POLICY");
    platform::db::TDataSource source(nullptr);
    platform::db::TDataLink link;
    source.SetDataSet(dataSet);
    link.SetDataSource(&source);
    link.SetBufferCount(30);
    dataSet->Open();
    double dataSetSeconds = 0, cursorSeconds = 0;
    std::int64_t records = 0, reads = 0;
    for (auto _ : state) {
        // Unlike in the walk above, First comes before the reset and the clock, so filling the
        // first 30 buffers is in neither the reads nor the seconds.
        dataSet->First();
        dataSet->Reads = 0;
        const Clock::time_point start = Clock::now();
        while (!dataSet->Eof()) dataSet->MoveBy(30);
        dataSetSeconds += Seconds(Clock::now() - start);
        reads += dataSet->Reads;
        state.PauseTiming();
        // CursorWalk goes both ways and the pages only forward, so half its time is taken, which
        // treats the two directions as equally costly.
        cursorSeconds += CursorWalk(bench.Directory()) / 2;
        state.ResumeTiming();
        records += kRecords;
    }
    Report(state, dataSetSeconds, cursorSeconds, records, reads);
    link.SetDataSource(nullptr);
    delete dataSet;
}
BENCHMARK(BM_PagesOf30)->Unit(benchmark::kMillisecond)->Iterations(2);

// RecNo jumps to 1,000 random places against SetToRecordNumber and a read.
void BM_RecNoJumps(benchmark::State& state)
{
    BenchFolder& bench = BenchFolder::Get();
    TBenchDataSet* dataSet = bench.MakeDataSet("POLICY");
    dataSet->Open();
    std::mt19937 random(7);
    std::vector<int> places(1000);
    // The remainder is 0 to 999,999, so adding 1 gives record numbers from 1 to 1,000,000. The
    // fixed seed gives the same places on each run; a place may occur twice.
    for (int& p : places) p = static_cast<int>(random() % kRecords) + 1;
    TDataCursor cursor(bench.Directory());
    cursor.SetTableName("POLICY");
    cursor.Open();
    std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
    double dataSetSeconds = 0, cursorSeconds = 0;
    std::int64_t jumps = 0, reads = 0;
    for (auto _ : state) {
        dataSet->Reads = 0;
        Clock::time_point start = Clock::now();
        // No link is attached here, so the dataset jumps without a grid's buffers to fill.
        for (int p : places) dataSet->SetRecNo(p);
        dataSetSeconds += Seconds(Clock::now() - start);
        reads += dataSet->Reads;
        state.PauseTiming();
        start = Clock::now();
        for (int p : places) {
            cursor.SetToRecordNumber(p);
            benchmark::DoNotOptimize(cursor.GetCurrentRecord(buffer.data(), false));
        }
        cursorSeconds += Seconds(Clock::now() - start);
        state.ResumeTiming();
        // A jump stands in for a record here, so the per-record counters of this benchmark are per
        // jump.
        jumps += static_cast<std::int64_t>(places.size());
    }
    Report(state, dataSetSeconds, cursorSeconds, jumps, reads);
    delete dataSet;
}
BENCHMARK(BM_RecNoJumps)->Unit(benchmark::kMillisecond);

// Datasets opened and closed over a folder of 50 tables.
void BM_OpenCloseFiftyTables(benchmark::State& state)
{
    BenchFolder& bench = BenchFolder::Get();
    std::vector<TBenchDataSet*> dataSets;
    // Created ahead of the loop, so creation isn't timed. Inside it each dataset is closed before
    // the next one opens.
    for (int t = 0; t < kSmallTables; ++t) dataSets.push_back(bench.MakeDataSet("T" + std::to_string(t)));
    for (auto _ : state) {
        for (TBenchDataSet* dataSet : dataSets) {
            dataSet->Open();
            dataSet->Close();
        }
    }
    // One iteration handles 50 datasets: 10 iterations in 2 s of measured time would show 250 per
    // second.
    state.counters["datasets_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSmallTables, benchmark::Counter::kIsRate);
    for (TBenchDataSet* dataSet : dataSets) delete dataSet;
}
BENCHMARK(BM_OpenCloseFiftyTables)->Unit(benchmark::kMillisecond);

}  // namespace

// A 16 MB BLOB written and read through the dataset's BLOB stream in 4 KB and 64 KB pieces,
// against WriteBlob / ReadBlob straight on the cursor in the same run. Counters: MB/s of
// both, their ratio and the engine BLOB calls per MB of the stream.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/dataset/VellumDBDataSet.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/session/DataDirectory.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/base/Stream.h"
#include "platform/db/fields/FieldClasses.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;
using Clock = std::chrono::steady_clock;

// Measures what the dataset's stream layer costs on top of the engine cursor beneath it.
// BenchFolder builds one table holding a single 16 MB memo at first use and keeps it for the whole
// run. Each pass of BM_BlobStream moves the value through a stream, then CursorPass moves a value
// of the same size on the dataset's own cursor, and the two times are summed apart. TBenchDataSet
// counts the BLOB calls on their way from the dataset to the cursor. Piece sizes must divide 16 MB
// evenly, because the loops move a whole piece at each step.
constexpr std::size_t kValueSize = 16 * 1024 * 1024;
// Must stay equal to the number MakeField gives the Memo field in BenchFolder.
constexpr int kMemoField = 2;
constexpr double kMB = 1024.0 * 1024.0;

// A dataset on NOTES that counts the BLOB reads and writes it hands the cursor.
class TBenchDataSet : public TVellumDBDataSet {
public:
    explicit TBenchDataSet(platform::db::TComponent* owner) : TVellumDBDataSet(owner) {}
    // Close runs here because virtual calls made from the base destructor would no longer reach
    // this class's overrides.
    ~TBenchDataSet() override { platform::db::GuardedCall([this] { Close(); }); }

    // Zeroed at the start of each pass, so after the loop it holds the calls of the last pass
    // alone.
    std::int64_t Calls = 0;

protected:
    std::unique_ptr<TDataCursor> CreateCursor() override
    {
        auto cursor = std::make_unique<TDataCursor>(Database()->Handle());
        cursor->SetTableName("NOTES");
        cursor->Open();
        cursor->SelectIndex(RecordNumberOrder);
        return cursor;
    }
    // Counts before forwarding, so a call that fails is counted too. CursorPass goes to the cursor
    // directly and adds nothing here.
    EngineCode ReadFieldBlob(int fieldNo, std::uint8_t* record, std::uint32_t offset, std::uint32_t count,
                             std::uint8_t* destination, std::uint32_t& countRead) override
    {
        ++Calls;
        return TVellumDBDataSet::ReadFieldBlob(fieldNo, record, offset, count, destination, countRead);
    }
    EngineCode WriteFieldBlob(int fieldNo, std::uint8_t* record, std::uint32_t offset, std::uint32_t count,
                              const std::uint8_t* source) override
    {
        ++Calls;
        return TVellumDBDataSet::WriteFieldBlob(fieldNo, record, offset, count, source);
    }
};

class BenchFolder {
public:
    // The local static is built at the first call, which BM_BlobStream makes before its timed
    // loop, so the set-up is not measured.
    static BenchFolder& Get()
    {
        static BenchFolder folder;
        return folder;
    }
    TBenchDataSet* DataSet() const { return dataSet_; }
    TDataDirectory* Directory() const { return database_->Handle(); }

private:
    BenchFolder()
    {
        DefaultSession()->SetActive(true);
        database_ = platform::db::CreateComponent<TVellumDatabase>(root_.get());
        database_->SetDatabaseName("Bench");
        database_->SetDirectory(folder_.Path());
        database_->Connect();
        std::vector<TFieldDescriptor> fields{MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
                                             MakeField(2, "Memo", fldBlob, 0, fldstMemo)};
        LayOutFields(fields);
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        TDataDirectory* directory = database_->Handle();
        directory->CreateTable("NOTES", false, false, 0, 0, fields.data(), 2, 0, ShortString("Bench"), ShortString(),
                               false, 1, 0, indexes.data(), 0);
        // The new table is flushed and closed here, before the dataset opens it through its own
        // cursor.
        TDataTable* created = directory->FindTable("NOTES", false);
        created->FlushBuffers(false, true, true, false, false);
        directory->CloseTable(created, false, false, false);
        dataSet_ = platform::db::CreateComponent<TBenchDataSet>(root_.get());
        dataSet_->SetDatabaseName("Bench");
        dataSet_->Open();
        dataSet_->Append();
        dataSet_->FieldByName("Memo").SetAsString(std::string(kValueSize, 'v'));
        dataSet_->Post();
    }

    // Members are destroyed from the last to the first: the root component goes before the folder
    // holding the table files, and the components scope goes last. Keep this order.
    TComponentsScope components_;
    testsupport::TempFolder folder_;
    std::unique_ptr<platform::db::TComponent> root_ = std::make_unique<platform::db::TComponent>(nullptr);
    TVellumDatabase* database_ = nullptr;
    TBenchDataSet* dataSet_ = nullptr;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The value in pieces straight through the dataset's cursor on a record buffer of its own;
// seconds.
double CursorPass(TBenchDataSet& dataSet, std::uint8_t* record, bool write, std::size_t piece,
                  std::vector<std::uint8_t>& bytes)
{
    TDataCursor& cursor = *dataSet.Handle();
    std::uint32_t size = 0;
    // Timed with the open (the load of the value) and the close, as the stream is.
    const Clock::time_point start = Clock::now();
    // The last argument is 2 where the value will be written and 1 where it is only read.
    cursor.OpenBlob(kMemoField, record, false, false, size, true, write ? 2 : 1);
    // With the old value cut to length 0, each write lands at the current end: offset 0, then
    // 4096, then 8192 for 4 KB pieces.
    if (write) cursor.TruncateBlob(kMemoField, record, false, 0);
    for (std::size_t at = 0; at < kValueSize; at += piece) {
        std::uint32_t read = 0;
        if (write)
            cursor.WriteBlob(kMemoField, record, false, static_cast<std::uint32_t>(piece), bytes.data(),
                             static_cast<std::uint32_t>(at));
        else
            cursor.ReadBlob(kMemoField, record, false, read, static_cast<std::uint32_t>(piece), bytes.data(),
                            static_cast<std::uint32_t>(at));
    }
    cursor.CloseBlob(kMemoField, record, false, false);
    return Seconds(Clock::now() - start);
}

// Arguments: piece size, 1 to write (in an edit that is cancelled), 0 to read.
void BM_BlobStream(benchmark::State& state)
{
    TBenchDataSet& dataSet = *BenchFolder::Get().DataSet();
    const auto piece = static_cast<std::size_t>(state.range(0));
    const bool write = state.range(1) != 0;
    auto& memo = static_cast<platform::db::TBlobField&>(dataSet.FieldByName("Memo"));
    std::vector<std::uint8_t> bytes(piece, 'w');
    double streamSeconds = 0, cursorSeconds = 0;
    std::int64_t passes = 0;
    dataSet.First();
    for (auto _ : state) {
        dataSet.Calls = 0;
        // Edit and the later Cancel stay outside the timed span; only the stream's own work is
        // measured.
        if (write) dataSet.Edit();
        const Clock::time_point start = Clock::now();
        {
            // The inner block destroys the stream before the clock is read, so work done in its
            // destructor counts as stream time.
            auto stream = dataSet.CreateBlobStream(memo, write ? platform::db::bmWrite : platform::db::bmRead);
            for (std::size_t at = 0; at < kValueSize; at += piece) {
                if (write)
                    stream->Write(bytes.data(), static_cast<std::int64_t>(piece));
                else
                    stream->Read(bytes.data(), static_cast<std::int64_t>(piece));
            }
        }
        streamSeconds += Seconds(Clock::now() - start);
        // The edit is dropped without a Post, so the w bytes are not posted over the stored v
        // value.
        if (write) dataSet.Cancel();
        // A fresh buffer keeps the cursor's pass off the dataset's own record buffer. The table
        // has one record, so the first GetNextRecord after SetToBegin lands on it.
        std::vector<std::uint8_t> record(static_cast<std::size_t>(dataSet.Handle()->GetRecordBufferSize()));
        dataSet.Handle()->SetToBegin();
        dataSet.Handle()->GetNextRecord(record.data());
        cursorSeconds += CursorPass(dataSet, record.data(), write, piece, bytes);
        ++passes;
    }
    const double mb = static_cast<double>(kValueSize) * static_cast<double>(passes) / kMB;
    state.counters["stream_MB_per_s"] = mb / streamSeconds;
    state.counters["cursor_MB_per_s"] = mb / cursorSeconds;
    // Cursor time over stream time equals stream speed over cursor speed: 1.0 means the stream
    // costs nothing extra, 0.5 that it takes twice as long.
    state.counters["ratio"] = cursorSeconds / streamSeconds;
    // One engine call per piece would give 256 per MB for 4 KB pieces and 16 for 64 KB pieces; a
    // lower figure means that pieces were gathered into larger calls.
    state.counters["calls_per_MB"] = static_cast<double>(dataSet.Calls) / (static_cast<double>(kValueSize) / kMB);
}
BENCHMARK(BM_BlobStream)
    ->ArgNames({"piece", "write"})
    ->Args({4096, 0})
    ->Args({65536, 0})
    ->Args({4096, 1})
    ->Args({65536, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

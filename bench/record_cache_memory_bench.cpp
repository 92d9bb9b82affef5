// Memory of the record cache: heap bytes per cached record of 60 bytes while a cache that
// may not write (the table holds its transaction lock) grows with every new record.
// Counters: bytes_per_record (all heap the cache took, divided by the records) and
// overhead_per_record (the same less the record's own 60 bytes).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "tests/engine/storage/tables/DataFileTestSupport.h"

using namespace vellum;
using namespace vellum::test;

namespace {

constexpr std::size_t RecordBytes = 60;

// ID (auto-increment), Name (string 30), Amount (float), Count (integer), Code (bytes 4):
// record size 9 + 32 + 9 + 5 + 5 = 60.
std::vector<TFieldDescriptor> SixtyByteFields()
{
    std::vector<TFieldDescriptor> fields{
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc), MakeField(2, "Name", fldString, 30),
        MakeField(3, "Amount", fldFloat),                MakeField(4, "Count", fldInteger),
        MakeField(5, "Code", fldBytes, 4),
    };
    LayOutFields(fields);
    return fields;
}

std::size_t HeapBytes()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_CachedRecordBytes(benchmark::State& state)
{
    const auto records = static_cast<std::uint32_t>(state.range(0));
    TEngineGlobalsScope globals;
    TTempFolder folder;
    const std::string path = folder.File("GROW.DAT");
    CreateTableFile(path, SixtyByteFields(), 0);
    double bytesPerRecord = 0;
    for (auto _ : state) {
        TTableUnderTest t(path);
        t.Table.TransactionLock = true;
        t.File->Open();
        if (t.File->GetRecordSize() != RecordBytes) state.SkipWithError("record size is not 60");
        TTestCursor cursor(*t.File);
        std::vector<std::uint8_t> image(RecordBytes, 0);
        const std::size_t before = HeapBytes();
        for (std::uint32_t n = 1; n <= records; ++n) {
            TRecord* record = nullptr;
            t.File->AllocRecord(&cursor, record);
            image[41] = 1;
            image[42] = static_cast<std::uint8_t>(n);
            record->SetAutoIncValue(t.File->NextAutoIncValue());
            record->AssignFields(image.data());
            t.File->UnpinRecord(record);
        }
        bytesPerRecord = static_cast<double>(HeapBytes() - before) / records;
        benchmark::DoNotOptimize(t.File->GetCachedRecordCount());
        t.File->DropCachedRecords();
        t.File->Close();
    }
    state.counters["bytes_per_record"] = bytesPerRecord;
    state.counters["overhead_per_record"] = bytesPerRecord - static_cast<double>(RecordBytes);
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_CachedRecordBytes)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

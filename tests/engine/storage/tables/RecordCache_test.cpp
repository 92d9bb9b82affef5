/*
 * Checks the record cache of a data file by what it does to the file: how many reads and writes it
 * makes, how large the writes are and which bytes end up stored. A counting subclass sits between
 * the cache and the file layer, and TCountedTable bundles it with a table and a cursor and zeroes
 * the counts after opening. Touch fetches a record, may change its count and unpins it, so a test
 * can fill the cache with clean, dirty or pinned records. StoredRecord reads the file itself,
 * which shows whether a change is still in the cache alone.
 */
#include "engine/storage/tables/DataFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine/storage/tables/DataFileTestSupport.h"
#include "tests/support/WriteFault.h"

using namespace vellum;
using namespace vellum::test;

namespace {

// A data file whose reads and writes are counted on their way to the file layer.
class TCountingDataFile : public TDataFile {
public:
    using TDataFile::TDataFile;

    int Reads = 0;
    int Writes = 0;
    std::vector<std::int32_t> WriteSizes;

    std::int32_t Read(void* buffer, std::int32_t count, bool allowShort) override
    {
        // Counted before the call, so an attempt that raises an error is counted as well.
        ++Reads;
        return TDataFile::Read(buffer, count, allowShort);
    }
    void Write(const void* buffer, std::int32_t count) override
    {
        ++Writes;
        // The sizes are kept in call order, which lets a test check how records were joined into
        // runs and in which order the runs went out.
        WriteSizes.push_back(count);
        TDataFile::Write(buffer, count);
    }
    void ResetCounts()
    {
        Reads = 0;
        Writes = 0;
        WriteSizes.clear();
    }
};

// The members are destroyed from the last to the first, so the cursor goes before the file it was
// made on, and the file before the table it points to.
struct TCountedTable {
    TTestTable Table;
    std::unique_ptr<TCountingDataFile> File;
    std::unique_ptr<TTestCursor> Cursor;

    // Sharing mode and cache size are set before Open. The counts are cleared afterwards, so a
    // test sees no reads made by opening the file. The cache size divided by the record size gives
    // the capacity: 16384 / 45 = 364 records.
    TCountedTable(const std::string& path, bool exclusive, std::uint32_t cacheBytes = 16384)
    {
        File = std::make_unique<TCountingDataFile>(&Table);
        Table.File = File.get();
        Table.Exclusive = exclusive;
        Table.DataCacheBytes = cacheBytes;
        File->SetFileName(ShortString(path));
        File->SetExclusive(exclusive);
        File->Open();
        File->ResetCounts();
        Cursor = std::make_unique<TTestCursor>(*File);
    }
};

// Record size 1024: ID, Count (integer at 9), four bytes fields of 250 and one of 5.
std::vector<TFieldDescriptor> WideFields()
{
    // A field takes one flag byte more than its data. Count fills 9..13, the four wide fields take
    // 4 x 251 = 1004 bytes up to 1018, and Tail adds 6, which makes exactly 1024. The tests rely
    // on this for whole numbers of records per cache size.
    std::vector<TFieldDescriptor> fields{
        MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
        MakeField(2, "Count", fldInteger),
    };
    for (std::uint16_t i = 0; i < 4; ++i)
        fields.push_back(MakeField(static_cast<std::uint16_t>(3 + i), ("P" + std::to_string(i)).c_str(), fldBytes, 250));
    fields.push_back(MakeField(7, "Tail", fldBytes, 5));
    LayOutFields(fields);
    return fields;
}

std::int32_t CountAt(const TRecord& record, std::size_t offset)
{
    // Skips the flag byte in front of the value. The top byte is widened to unsigned before the
    // shift, so a negative count does not overflow a signed int.
    const std::uint8_t* p = record.GetBuffer() + offset + 1;
    return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

// Builds a full image and hands it over with AssignFields, which leaves the record dirty. Writing
// straight into the buffer changes the bytes without marking the record, and some tests use just
// that difference.
void SetCountAt(TRecord& record, std::size_t offset, std::int32_t value)
{
    std::vector<std::uint8_t> image(record.GetBuffer(), record.GetBuffer() + record.GetRecordSize());
    // A flag of 1 marks the field as holding a value.
    image[offset] = 1;
    WriteLE(image, offset + 1, 4, static_cast<std::uint32_t>(value));
    record.AssignFields(image.data());
}

class RecordCacheTest : public ::testing::Test {
protected:
    // Fetches record n (no read-ahead), optionally changes its count, and unpins it.
    static TRecord* Touch(TCountedTable& t, std::uint32_t n, std::size_t countOffset = 0, std::int32_t value = 0)
    {
        TRecord* record = nullptr;
        // The last two flags choose index order and read-ahead. Both are off here, so a miss
        // brings in this one record and the cached count can be predicted.
        EXPECT_TRUE(t.File->GetRecord(t.Cursor.get(), n, record, TReadDirection::Forward, false, false));
        // The offset decides whether the record is changed, so a value of 0 with an offset given
        // is still a change.
        if (countOffset != 0) SetCountAt(*record, countOffset, value);
        t.File->UnpinRecord(record);
        return record;
    }

    // Reads from disk, so a change that is still in the cache does not show. Records count from 1
    // and follow the 127-byte header and 768 bytes per field: with four fields and 45-byte
    // records, record 200 starts at 3199 + 199 x 45 = 12154.
    std::vector<std::uint8_t> StoredRecord(const std::string& path, std::size_t fields, std::size_t size,
                                           std::uint32_t n)
    {
        std::vector<std::uint8_t> bytes = ReadFileBytes(path);
        std::size_t at = 127 + 768 * fields + (n - 1) * size;
        return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    }

    TEngineGlobalsScope globals_;
    TTempFolder folder_;
};

constexpr std::size_t CustomerCount = 40;  // offset of the customer layout's Count field
constexpr std::size_t WideCount = 9;

}  // namespace

// Record images read past the cache are the records a fetch answers, scrambled or not:
// the cached records as the cache holds them, changed ones too, the rest as stored with
// their own numbers; the cache keeps what it held.
TEST_F(RecordCacheTest, RecordImagesAreWhatAFetchAnswers)
{
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        std::string path = folder_.File(encrypted ? "IMAGESE.DAT" : "IMAGES.DAT");
        CreateTableFile(path, CustomerFields(), 300, encrypted);
        TCountedTable t(path, true);
        // These five changes reach the file in the flush below. Record 7 is then changed once
        // more, so its cached image differs from the stored one.
        for (std::uint32_t n = 5; n <= 9; ++n) Touch(t, n, CustomerCount, static_cast<std::int32_t>(5000 + n));
        Touch(t, 200);
        TRecord* freed = nullptr;
        ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 120, freed, TReadDirection::Forward, false, false));
        // The record must still be pinned when it is freed. It puts a deleted record among the
        // images, and that one has to match a fetch as well.
        t.File->FreeRecord(freed);
        t.File->UnpinRecord(freed);
        t.File->FlushRecords();
        Touch(t, 7, CustomerCount, 7777);
        const std::size_t size = t.File->GetRecordSize();
        // The three ranges cover the whole file, a short stretch around the changed record 7, and
        // the tail 150..300.
        for (const auto& [first, count] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 300}, {6, 3}, {150, 151}}) {
            const std::size_t cached = t.File->GetCachedRecordCount();
            std::vector<std::uint8_t> images(count * size);
            // The images are read before the fetches below, because those fill the cache and would
            // hide a wrong image of an uncached record.
            ASSERT_EQ(t.File->ReadRecordImages(first, count, images.data()), count);
            EXPECT_EQ(t.File->GetCachedRecordCount(), cached);
            std::vector<std::vector<std::uint8_t>> fetched;
            for (std::uint32_t i = 0; i < count; ++i) {
                const TRecord* record = Touch(t, first + i);
                fetched.emplace_back(record->GetBuffer(), record->GetBuffer() + size);
            }
            for (std::uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(std::vector<std::uint8_t>(images.begin() + i * size, images.begin() + (i + 1) * size), fetched[i])
                    << first + i;
            // Dropping throws away the cached change to record 7 without writing it, so it is made
            // again. The next range then starts with that one dirty record in the cache.
            t.File->DropCachedRecords();
            Touch(t, 7, CustomerCount, 7777);
        }
        t.File->Close();
    }
}

TEST_F(RecordCacheTest, SequentialScanReadsWholeRuns)
{
    std::string path = folder_.File("SCAN.DAT");
    CreateTableFile(path, CustomerFields(), 1000);
    TCountedTable t(path, false);
    t.Table.StrictChangeDetection = true;  // no header read for change detection on a miss
    // Read-ahead covers 8192 bytes, which is 182 records of 45 bytes; the cache holds 364, or two
    // such runs.
    ASSERT_EQ(t.File->GetReadAheadCount(), 8192u / 45);
    ASSERT_EQ(t.File->GetRecordCacheCapacity(), 16384u / 45);

    for (std::uint32_t n = 1; n <= 1000; ++n) {
        TRecord* record = nullptr;
        ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), n, record, TReadDirection::Forward, false, true));
        ASSERT_EQ(record->GetRecordNumber(), n);
        ASSERT_EQ(CountAt(*record, CustomerCount), static_cast<std::int32_t>(n));
        t.File->UnpinRecord(record);
    }
    // A miss happens at records 1, 183, 365, 547, 729 and 911, so 1000 records take 6 reads: (1000
    // + 181) / 182 rounded down.
    EXPECT_EQ(t.File->Reads, (1000 + 181) / 182);
    EXPECT_EQ(t.File->Writes, 0);
    EXPECT_LE(t.File->GetCachedRecordCount(), t.File->GetRecordCacheCapacity());

    // Repeated access hits the cache.
    t.File->ResetCounts();
    // Both records came with the last run, which began at 911.
    Touch(t, 1000);
    Touch(t, 999);
    EXPECT_EQ(t.File->Reads, 0);
}

TEST_F(RecordCacheTest, ReadAheadDirections)
{
    std::string path = folder_.File("DIRS.DAT");
    CreateTableFile(path, CustomerFields(), 50);
    TCountedTable t(path, false);
    TRecord* record = nullptr;

    // Physical order reads ahead forwards only.
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 50, record, TReadDirection::Backward, false, true));
    t.File->UnpinRecord(record);
    // Record 50 was wanted backwards in physical order, so it came alone in spite of the
    // read-ahead flag.
    EXPECT_EQ(t.File->GetCachedRecordCount(), 1u);
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 45, record, TReadDirection::Forward, false, true));
    t.File->UnpinRecord(record);
    EXPECT_EQ(t.File->GetCachedRecordCount(), 6u);  // 45..49 read, 50 already there

    // Index order takes the cursor's count of consecutive records, in its direction.
    t.Cursor->Sequential = 5;
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 20, record, TReadDirection::Backward, true, true));
    EXPECT_EQ(record->GetRecordNumber(), 20u);
    t.File->UnpinRecord(record);
    // Five more records, 16 to 20, joined the six from before.
    EXPECT_EQ(t.File->GetCachedRecordCount(), 11u);
    t.File->ResetCounts();
    // Zero reads for these five shows that the run went down from 20 and not up.
    for (std::uint32_t n = 16; n <= 20; ++n) Touch(t, n);
    EXPECT_EQ(t.File->Reads, 0);
    t.Cursor->Sequential = 3;
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 2, record, TReadDirection::Backward, true, true));
    t.File->UnpinRecord(record);
    EXPECT_EQ(t.File->GetCachedRecordCount(), 13u);  // 1 and 2: the run stops at record 1
}

TEST_F(RecordCacheTest, RunReadKeepsDirtyAndPinnedRecords)
{
    std::string path = folder_.File("KEEP.DAT");
    CreateTableFile(path, CustomerFields(), 20);
    TCountedTable t(path, false);
    TRecord* dirty = Touch(t, 5, CustomerCount, 555);
    TRecord* pinned = nullptr;
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 6, pinned, TReadDirection::Forward, false, false));
    // This is the low byte of the count. The buffer is changed directly, so the pin has to protect
    // the record here, not a dirty mark.
    pinned->GetBuffer()[CustomerCount + 1] = 66;  // changed in place, still pinned
    TRecord* clean = Touch(t, 7);
    clean->GetBuffer()[CustomerCount + 1] = 77;  // a stale copy: clean and unpinned

    TRecord* record = nullptr;
    // The file is shorter than one read-ahead run, so this read covers all 20 records, with 5, 6
    // and 7 among them.
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 1, record, TReadDirection::Forward, false, true));
    t.File->UnpinRecord(record);
    EXPECT_EQ(CountAt(*dirty, CustomerCount), 555);
    EXPECT_TRUE(dirty->IsDirty());
    EXPECT_EQ(pinned->GetBuffer()[CustomerCount + 1], 66);
    // The clean, unpinned copy was replaced by the file's bytes, while the dirty and the pinned
    // record kept theirs. The pointer still works because the cached record was refilled in place.
    EXPECT_EQ(CountAt(*clean, CustomerCount), 7);
    t.File->UnpinRecord(pinned);
}

TEST_F(RecordCacheTest, FlushWhileARunLoadsSkipsThatRun)
{
    std::string path = folder_.File("SKIP.DAT");
    CreateTableFile(path, WideFields(), 20);
    TCountedTable t(path, false, 4096);
    ASSERT_EQ(t.File->GetRecordCacheCapacity(), 4u);
    ASSERT_EQ(t.File->GetReadAheadCount(), 8u);
    // Four dirty records fill the cache. Record 3 lies in the run that starts at 1; the others lie
    // beyond it.
    for (std::uint32_t n : {3u, 10u, 11u, 12u}) Touch(t, n, WideCount, static_cast<std::int32_t>(100 + n));
    t.File->ResetCounts();

    TRecord* record = nullptr;
    // The run needs places, but no clean record is there to give one up, so dirty records have to
    // be flushed while the run is being loaded.
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 1, record, TReadDirection::Forward, false, true));
    t.File->UnpinRecord(record);

    // Only the records outside the run (10..12) were written, in one write.
    EXPECT_EQ(t.File->Writes, 1);
    EXPECT_EQ(t.File->WriteSizes, std::vector<std::int32_t>{3 * 1024});
    EXPECT_EQ(ReadLE(StoredRecord(path, 7, 1024, 11), WideCount + 1, 4), 111u);
    // Record 3 still has its old count in the file. It belongs to the run being read, so it was
    // neither written nor replaced by the bytes read.
    EXPECT_EQ(ReadLE(StoredRecord(path, 7, 1024, 3), WideCount + 1, 4), 3u);
    TRecord* three = Touch(t, 3);
    EXPECT_TRUE(three->IsDirty());
    EXPECT_EQ(CountAt(*three, WideCount), 103);

    t.File->ResetCounts();
    EXPECT_TRUE(t.File->FlushRecords());
    // The skipped change is not lost: the next flush writes this single record.
    EXPECT_EQ(t.File->WriteSizes, std::vector<std::int32_t>{1024});
    EXPECT_EQ(ReadLE(StoredRecord(path, 7, 1024, 3), WideCount + 1, 4), 103u);
}

TEST_F(RecordCacheTest, DirtyAndPinnedRecordsAreNeverEvicted)
{
    std::string path = folder_.File("EVICT.DAT");
    CreateTableFile(path, WideFields(), 20);
    TCountedTable t(path, false, 4096);
    TRecord* pinned = nullptr;
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 1, pinned, TReadDirection::Forward, false, false));
    Touch(t, 2, WideCount, 222);
    // With record 1 pinned and record 2 dirty, these 18 records take turns in the two places that
    // are left.
    for (std::uint32_t n = 3; n <= 20; ++n) Touch(t, n);
    EXPECT_EQ(t.File->GetCachedRecordCount(), 4u);
    EXPECT_EQ(t.File->Writes, 0);

    t.File->ResetCounts();
    TRecord* two = Touch(t, 2);
    EXPECT_EQ(CountAt(*two, WideCount), 222);
    EXPECT_TRUE(two->IsDirty());
    // Record 1 gets a second pin for a moment and loses it again; the pin taken at the start stays
    // until the end of the test.
    Touch(t, 1);
    EXPECT_EQ(t.File->Reads, 0);
    t.File->UnpinRecord(pinned);
}

TEST_F(RecordCacheTest, FullCacheOfDirtyRecordsFlushesOrGrowsInATransaction)
{
    std::string path = folder_.File("GROW.DAT");
    CreateTableFile(path, WideFields(), 20);
    for (bool transaction : {false, true}) {
        TCountedTable t(path, false, 4096);
        t.Table.TransactionLock = transaction;
        // Writing 0 counts as a change, so all four places are dirty and the next miss finds none
        // to reuse.
        for (std::uint32_t n = 1; n <= 4; ++n) Touch(t, n, WideCount, 0);
        t.File->ResetCounts();
        Touch(t, 9);
        if (transaction) {
            EXPECT_EQ(t.File->Writes, 0);
            // During a transaction the changes must not reach the file, so the cache grows by 64
            // places instead of flushing.
            EXPECT_EQ(t.File->GetRecordCacheCapacity(), 4u + 64);
            EXPECT_EQ(t.File->GetCachedRecordCount(), 5u);
        } else {
            // Outside a transaction the four neighbouring records go out in one write. They are
            // clean then, and one of them makes room for record 9.
            EXPECT_EQ(t.File->WriteSizes, std::vector<std::int32_t>{4 * 1024});
            EXPECT_EQ(t.File->GetRecordCacheCapacity(), 4u);
            EXPECT_EQ(t.File->GetCachedRecordCount(), 4u);
        }
        // Throws away the changes still held in the cache, so nothing from the transaction is
        // written afterwards.
        t.File->DropCachedRecords();
    }
}

// Dirty records at most 4096 bytes apart share a write; the records between keep the bytes
// the file holds, a pinned dirty record among them too, until it is written itself.
TEST_F(RecordCacheTest, FlushWritesNearbyRecordsInOneRun)
{
    std::string path = folder_.File("RUNS.DAT");
    CreateTableFile(path, CustomerFields(), 300);
    TCountedTable t(path, false);
    // The records are changed out of order, but the flush works in file order. 1 to 10 lie close
    // together, while between 10 and 200 there are 189 x 45 = 8505 bytes, more than a run bridges.
    for (std::uint32_t n : {8u, 1u, 2u, 3u, 7u, 10u, 200u}) Touch(t, n, CustomerCount, static_cast<std::int32_t>(n * 10));
    TRecord* pinned = nullptr;
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 5, pinned, TReadDirection::Forward, false, false));
    // Record 5 is dirty but pinned, and it lies inside the first run. Its stored bytes have to go
    // out with the run, not the changed ones.
    SetCountAt(*pinned, CustomerCount, 50);
    TRecord* far = nullptr;
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 250, far, TReadDirection::Forward, false, false));
    SetCountAt(*far, CustomerCount, 2500);
    t.File->ResetCounts();

    EXPECT_TRUE(t.File->FlushRecords());
    // The first run spans ten records, although six of them were changed and ready to be written.
    EXPECT_EQ(t.File->WriteSizes, (std::vector<std::int32_t>{10 * 45, 45}));
    EXPECT_TRUE(t.Table.Modified);
    for (std::uint32_t n = 1; n <= 10; ++n) {
        const bool changed = n <= 3 || n == 7 || n == 8 || n == 10;
        // 4, 5, 6 and 9 were only passed over, so they still hold their original counts, the
        // pinned record 5 among them.
        EXPECT_EQ(ReadLE(StoredRecord(path, 4, 45, n), CustomerCount + 1, 4), changed ? n * 10 : n) << n;
    }
    EXPECT_EQ(ReadLE(StoredRecord(path, 4, 45, 200), CustomerCount + 1, 4), 2000u);
    EXPECT_EQ(ReadLE(StoredRecord(path, 4, 45, 250), CustomerCount + 1, 4), 250u);
    // What is still dirty is pinned, so there is nothing to write and the flush reports false.
    EXPECT_FALSE(t.File->FlushRecords());

    t.File->UnpinRecord(pinned);
    t.File->UnpinRecord(far);
    t.File->ResetCounts();
    EXPECT_TRUE(t.File->FlushRecords());
    // Unpinned, both records can be written. They lie more than 4096 bytes apart, so each takes a
    // write of its own.
    EXPECT_EQ(t.File->WriteSizes, (std::vector<std::int32_t>{45, 45}));
    EXPECT_EQ(ReadLE(StoredRecord(path, 4, 45, 5), CustomerCount + 1, 4), 50u);
    EXPECT_EQ(ReadLE(StoredRecord(path, 4, 45, 250), CustomerCount + 1, 4), 2500u);
}

// The records a run passes over are written back as stored, scrambled or not, and the
// records behind the file's end a run passes over are zeros, as a write beyond the end
// leaves them; whatever an earlier run left in the write buffer stays out of the file.
TEST_F(RecordCacheTest, RecordsARunPassesOverKeepTheirStoredBytes)
{
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        std::string path = folder_.File("GAPS.DAT");
        CreateTableFile(path, CustomerFields(), 300, encrypted);
        // Indexed by record number; place 0 stays unused and 301 to 303 are filled in as records
        // are added.
        std::vector<std::int32_t> model(304);
        for (std::uint32_t n = 1; n <= 300; ++n) model[n] = static_cast<std::int32_t>(n);
        {
            TCountedTable t(path, true);
            for (std::uint32_t n = 1; n <= 300; ++n) {
                model[n] = static_cast<std::int32_t>(7000 + n);
                Touch(t, n, CustomerCount, model[n]);
            }
            // This flush of all 300 records leaves their images behind in the write buffer, which
            // is what the next run must not let through.
            t.File->FlushRecords();
            // Changes 3, 10, 17 and so on up to 297. The six records between two changes take 270
            // bytes, so a single run spans them all.
            for (std::uint32_t n = 3; n <= 300; n += 7) {
                model[n] = static_cast<std::int32_t>(9000 + n);
                Touch(t, n, CustomerCount, model[n]);
            }
            // 301 pinned while 302 and 303 are written: 301 is zeros in the file until it is written.
            TRecord* pinned = nullptr;
            // New records are numbered on from 300, so this one is 301. It stays pinned and the
            // flush has to pass over it.
            ASSERT_TRUE(t.File->AllocRecord(t.Cursor.get(), pinned));
            SetCountAt(*pinned, CustomerCount, 3010);
            for (std::uint32_t n = 302; n <= 303; ++n) {
                TRecord* added = nullptr;
                ASSERT_TRUE(t.File->AllocRecord(t.Cursor.get(), added));
                SetCountAt(*added, CustomerCount, static_cast<std::int32_t>(n * 10));
                t.File->UnpinRecord(added);
                model[n] = static_cast<std::int32_t>(n * 10);
            }
            t.File->ResetCounts();
            t.File->FlushRecords();
            // One write reaches from record 3 to record 303, with the unchanged records and the
            // pinned 301 in between.
            EXPECT_EQ(t.File->Writes, 1);
            const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
            // Record 301 starts 300 records behind the header and the four field descriptions:
            // 3199 + 13500 = 16699.
            const std::size_t at301 = 127 + 768 * 4 + 300 * 45;
            ASSERT_GE(bytes.size(), at301 + 3 * 45);
            // The gap must be plain zeros in the encrypted file too, so the bytes are compared as
            // stored, without going through a record.
            EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(at301),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at301 + 45),
                                    [](std::uint8_t b) { return b == 0; }));
            t.File->UnpinRecord(pinned);
            model[301] = 3010;
            // The pin is gone, so record 301 can now take its place between its neighbours before
            // the file is closed.
            FlushAll(*t.File);
            t.File->Close();
        }
        TCountedTable t(path, false);
        ASSERT_EQ(t.File->GetPhysicalRecordCount(), 303u);
        // A fresh cache reads back what is stored, so a record spoiled by a run that passed over
        // it would show its wrong count here.
        for (std::uint32_t n = 1; n <= 303; ++n) EXPECT_EQ(CountOf(*Touch(t, n)), model[n]) << n;
    }
}

TEST_F(RecordCacheTest, AppendBeyondTheLimitsTouchesNothing)
{
    const struct {
        const char* what;
        std::vector<TFieldDescriptor> fields;
        std::uint32_t lastAllowed;
    } cases[] = {
        {"record count", {MakeField(1, "ID", fldInteger, 0, fldstAutoInc)}, 200000000},
        {"file size", WideFields(), 3906244},  // 5503 + n x 1024 <= 4,000,000,000
    };
    for (const auto& c : cases) {
        std::string path = folder_.File("FULL.DAT");
        std::vector<TFieldDescriptor> fields = c.fields;
        LayOutFields(fields);
        CreateTableFile(path, fields, 0);
        std::vector<std::uint8_t> bytes = ReadFileBytes(path);
        // Changing the record count in the header makes the file look nearly full without storing
        // the records.
        WriteLE(bytes, 13, 4, c.lastAllowed);
        WriteFileBytes(path, bytes);

        TCountedTable t(path, true);
        TRecord* record = nullptr;
        // Asking for the number right after the last record appends it in the cache. The bytes are
        // not in the file, and nothing is read for them, as the zero counts below show.
        ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), c.lastAllowed, record, TReadDirection::Forward, false, true))
            << c.what;
        t.File->UnpinRecord(record);
        EXPECT_EQ(CodeOf([&] {
                      t.File->GetRecord(t.Cursor.get(), c.lastAllowed + 1, record, TReadDirection::Forward, false,
                                        true);
                  }),
                  VELLUM_TABLEFULL)
            << c.what;
        // Neither the last allowed append nor the refused one may reach the file.
        EXPECT_EQ(t.File->Reads + t.File->Writes, 0) << c.what;
        // The refused append must not have moved the record count.
        EXPECT_EQ(t.File->GetPhysicalRecordCount(), c.lastAllowed) << c.what;
        // Discards the appended record, so it is not written to a file that holds none of the
        // records before it.
        t.File->DropCachedRecords();
    }
}

TEST_F(RecordCacheTest, ShortReadsAreAcceptedOnlyForOwnChanges)
{
    std::string path = folder_.File("SHORT.DAT");
    // The stored records are 1 to 5; whatever lies beyond them exists in memory alone.
    CreateTableFile(path, CustomerFields(), 5);
    const struct {
        bool exclusive;
        bool transactionLock;
        bool modified;
        bool accepted;
    } cases[] = {
        {false, false, false, false}, {false, false, true, false}, {true, false, false, false},
        {true, false, true, true},    {false, true, false, false}, {false, true, true, true},
        {true, true, true, true},
    };
    for (const auto& c : cases) {
        TCountedTable t(path, c.exclusive);
        // Two records appended in the cache only, then dropped: the file holds five.
        TRecord* record = nullptr;
        // 6 and 7 each come right after the last record, so the fetch appends them and the record
        // count rises to 7.
        for (std::uint32_t n : {6u, 7u}) {
            ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), n, record, TReadDirection::Forward, false, false));
            t.File->UnpinRecord(record);
        }
        t.File->DropCachedRecords();
        // Set after the appends, so that the case alone decides both flags.
        t.Table.TransactionLock = c.transactionLock;
        t.Table.Modified = c.modified;

        std::string what = std::to_string(c.exclusive) + std::to_string(c.transactionLock) + std::to_string(c.modified);
        EngineCode code = CodeOf([&] {
            // Read-ahead from record 4 asks for 4 to 7, but the file ends after 5.
            ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 4, record, TReadDirection::Forward, false, true));
            EXPECT_EQ(CountAt(*record, CustomerCount), 4);
            t.File->UnpinRecord(record);
        });
        EXPECT_EQ(code, c.accepted ? VELLUM_NONE : VELLUM_READERR) << what;
        // Only the records actually read are cached.
        EXPECT_EQ(t.File->GetCachedRecordCount(), c.accepted ? 2u : 0u) << what;
        if (c.accepted) {
            // Accepting a short read covers the read-ahead part only. If the wanted record itself
            // lies behind the end, the fetch fails.
            EXPECT_EQ(CodeOf([&] {
                          t.File->GetRecord(t.Cursor.get(), 7, record, TReadDirection::Forward, false, false);
                      }),
                      VELLUM_FILECORRUPT)
                << what;
        }
    }
}

TEST_F(RecordCacheTest, MissAfterAForeignHeaderChangeRestarts)
{
    std::string path = folder_.File("FOREIGN.DAT");
    CreateTableFile(path, CustomerFields(), 10);
    TCountedTable a(path, false);
    for (std::uint32_t n = 1; n <= 3; ++n) Touch(a, n);
    // In a shared table a miss takes a lock through the cursor, once for each of the three
    // records.
    EXPECT_EQ(a.Cursor->LockCalls, 3);
    Touch(a, 2);
    EXPECT_EQ(a.Cursor->LockCalls, 3);  // a hit takes no lock

    {
        // A second handle on the same file plays the other user. It changes the header while the
        // first one still has three records cached.
        TTableUnderTest b(path);
        b.File->Open();
        b.File->SetLastAutoIncValue(99);
        ASSERT_TRUE(b.File->WriteHeader(false));
    }
    TRecord* record = nullptr;
    // False here means that the cached data was out of date and the caller has to start again. The
    // cache is emptied and the new header is taken over, so the same call succeeds the second
    // time.
    EXPECT_FALSE(a.File->GetRecord(a.Cursor.get(), 4, record, TReadDirection::Forward, false, true));
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(a.File->GetCachedRecordCount(), 0u);
    // The value written by the other handle shows that the header was read again.
    EXPECT_EQ(a.File->GetLastAutoIncValue(), 99);
    EXPECT_TRUE(a.File->GetRecord(a.Cursor.get(), 4, record, TReadDirection::Forward, false, true));
    a.File->UnpinRecord(record);

    // With strict change detection the cursor already holds its lock.
    a.Table.StrictChangeDetection = true;
    a.File->DropCachedRecords();
    int calls = a.Cursor->LockCalls;
    Touch(a, 10);
    // Record 10 is a miss after the drop, so an unchanged count shows that no further lock was
    // taken.
    EXPECT_EQ(a.Cursor->LockCalls, calls);
}

TEST_F(RecordCacheTest, DeletedPlacesAreReusedThroughTheChain)
{
    std::string path = folder_.File("CHAIN.DAT");
    CreateTableFile(path, CustomerFields(), 6);
    TCountedTable t(path, true);
    // Frees a record by number. The pin is held across FreeRecord and given back afterwards.
    auto free = [&](std::uint32_t n) {
        TRecord* record = nullptr;
        ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), n, record, TReadDirection::Forward, false, false));
        t.File->FreeRecord(record);
        EXPECT_EQ(record->GetRecordState(), RecordDeleted);
        t.File->UnpinRecord(record);
    };
    auto alloc = [&]() {
        TRecord* record = nullptr;
        EXPECT_TRUE(t.File->AllocRecord(t.Cursor.get(), record));
        record->SetRecordState(RecordActive);
        t.File->UnpinRecord(record);
        return record->GetRecordNumber();
    };
    free(3);
    free(5);
    // The place freed last is the head of the chain, so it is used first: 5, then 3. With the
    // chain empty, the next record is appended as 7 behind the original six.
    EXPECT_EQ(t.File->GetInsertRecordNumber(), 5u);
    EXPECT_EQ(alloc(), 5u);
    EXPECT_EQ(alloc(), 3u);
    EXPECT_EQ(alloc(), 7u);
    EXPECT_EQ(t.File->GetInsertRecordNumber(), 8u);

    // Under the internal primary index deleted places stay unused.
    t.Table.InternalPrimaryIndex = true;
    free(2);
    free(4);
    // 2 and 4 are free, yet the numbers go on at the end, so record numbers keep ascending in the
    // order of the inserts.
    EXPECT_EQ(alloc(), 8u);
    EXPECT_EQ(alloc(), 9u);
    EXPECT_EQ(t.File->GetPhysicalRecordCount(), 9u);
}

TEST_F(RecordCacheTest, DamagedChainHeadIsRefused)
{
    std::string path = folder_.File("BADCHAIN.DAT");
    CreateTableFile(path, CustomerFields(), 4);
    const std::vector<std::uint8_t> good = ReadFileBytes(path);
    // With four records stored, 2 is an active record, 5 is one past the end, 99 is far beyond it,
    // and the last value is negative when read as signed.
    for (std::uint32_t head : {2u, 5u, 99u, 0xFFFFFFFFu}) {
        std::vector<std::uint8_t> bytes = good;
        // Each pass patches a fresh copy of the intact file, so the damage from one pass does not
        // carry over to the next.
        WriteLE(bytes, 9, 4, head);
        WriteFileBytes(path, bytes);
        TCountedTable t(path, true);
        TRecord* record = nullptr;
        EXPECT_EQ(CodeOf([&] { t.File->AllocRecord(t.Cursor.get(), record); }), VELLUM_FILECORRUPT) << head;
        // The refused call must hand out no record, add none, and leave record 2 as it was:
        // active, unpinned and clean.
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(t.File->GetPhysicalRecordCount(), 4u) << head;
        TRecord* two = Touch(t, 2);
        EXPECT_EQ(two->GetRecordState(), RecordActive);
        EXPECT_EQ(two->GetPinCount(), 0);
        EXPECT_FALSE(two->IsDirty());
    }
}

TEST_F(RecordCacheTest, RecordZeroAndMissingRecordsAreCorrupt)
{
    std::string path = folder_.File("ZERO.DAT");
    CreateTableFile(path, CustomerFields(), 3);
    TCountedTable t(path, false);
    TRecord* record = nullptr;
    // Records count from 1, so number 0 is refused as corrupt.
    EXPECT_EQ(CodeOf([&] { t.File->GetRecord(t.Cursor.get(), 0, record, TReadDirection::Forward, false, true); }),
              VELLUM_FILECORRUPT);
    // The file holds three records, so 9 is not the next number either and cannot be an append. It
    // ends in a read error, a different code from that for record 0.
    EXPECT_EQ(CodeOf([&] { t.File->GetRecord(t.Cursor.get(), 9, record, TReadDirection::Forward, false, true); }),
              VELLUM_READERR);
}

// A transaction's changed records stay cached while a long scan runs through the rest of the
// cache: the clean places are reused, the cache does not grow, nothing is written or read twice.
TEST_F(RecordCacheTest, LongScanInATransactionKeepsTheChangedRecords)
{
    std::string path = folder_.File("SCAN.DAT");
    CreateTableFile(path, WideFields(), 200);
    // The cache holds exactly 16 records of 1024 bytes: twelve changed ones and four clean ones.
    TCountedTable t(path, false, 16 * 1024);
    t.Table.TransactionLock = true;
    for (std::uint32_t n = 1; n <= 12; ++n) Touch(t, n, WideCount, static_cast<std::int32_t>(n * 10));
    for (std::uint32_t n = 13; n <= 16; ++n) Touch(t, n);
    ASSERT_EQ(t.File->GetCachedRecordCount(), 16u);
    t.File->ResetCounts();
    // 184 records pass through the four clean places, so each is gone again before the next pass
    // comes back to it.
    for (std::uint32_t n = 17; n <= 200; ++n) Touch(t, n);
    // Each clean record is read again on every pass, the same reads each time.
    const int firstPass = t.File->Reads;
    // At least one read per record; comparing whole passes below avoids fixing how many more there
    // are.
    EXPECT_GE(firstPass, 184);
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t n = 17; n <= 200; ++n) Touch(t, n);
    EXPECT_EQ(t.File->Reads, 3 * firstPass);
    EXPECT_EQ(t.File->Writes, 0);
    EXPECT_EQ(t.File->GetCachedRecordCount(), 16u);
    // As long as a clean place can be reused, the cache has no reason to grow, even in a
    // transaction.
    EXPECT_EQ(t.File->GetRecordCacheCapacity(), 16u);
    t.File->ResetCounts();
    for (std::uint32_t n = 1; n <= 12; ++n) {
        TRecord* record = Touch(t, n);
        EXPECT_TRUE(record->IsDirty());
        EXPECT_EQ(CountAt(*record, WideCount), static_cast<std::int32_t>(n * 10));
    }
    // The twelve changed records were answered from the cache, so the long scan pushed none of
    // them out.
    EXPECT_EQ(t.File->Reads, 0);
    // The transaction ends before the flush, so the changes are written and the drop then finds
    // nothing unsaved.
    t.Table.TransactionLock = false;
    t.File->FlushRecords();
    t.File->DropCachedRecords();
}

TEST_F(RecordCacheTest, TrimAndDropReturnRecordsToThePool)
{
    std::string path = folder_.File("TRIM.DAT");
    CreateTableFile(path, CustomerFields(), 300);
    TCountedTable t(path, false);
    for (std::uint32_t n = 1; n <= 300; ++n) Touch(t, n);
    // The trim has to keep two records: 7, which is dirty, and 8, which is pinned below.
    Touch(t, 7, CustomerCount, 70);
    TRecord* pinned = nullptr;
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 8, pinned, TReadDirection::Forward, false, false));
    ASSERT_EQ(t.File->GetCachedRecordCount(), 300u);

    // Room for ten records now. The trim has to give back 290 of the 300, and can do so with clean
    // records alone, without a write.
    t.Table.DataCacheBytes = 45 * 10;
    t.File->ResetCounts();
    t.File->TrimRecordCache();
    EXPECT_EQ(t.File->GetCachedRecordCount(), 10u);
    EXPECT_EQ(t.File->GetRecordCacheCapacity(), 10u);
    EXPECT_EQ(t.File->Writes, 0);
    t.File->ResetCounts();
    Touch(t, 7);
    Touch(t, 8);
    // Both protected records are still there, as neither needed a read.
    EXPECT_EQ(t.File->Reads, 0);
    t.File->UnpinRecord(pinned);

    t.File->DropCachedRecords();
    EXPECT_EQ(t.File->GetCachedRecordCount(), 0u);
    // Popping takes ownership of a pooled object, which must come back unpinned and with this
    // table's record size. It is pushed back at the end so that the pool has it again.
    std::unique_ptr<TRecord> pooled = t.File->PopRecordObject();
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(pooled->GetRecordSize(), 45u);
    EXPECT_EQ(pooled->GetPinCount(), 0);
    t.File->PushRecordObject(std::move(pooled));
}

// A maintenance pass over an exclusive table widens the cache: in record order it reads
// long runs; in an index's order, with the whole file cached, each aligned run once,
// whatever the order; a changed record keeps its change; the trim gives the sizes back.
TEST_F(RecordCacheTest, WidenedCacheReadsEveryRunOnceInAnyOrder)
{
    std::string path = folder_.File("WIDE.DAT");
    CreateTableFile(path, CustomerFields(), 1000);
    struct TCase {
        bool AnyOrder;
        bool IndexOrder;
        bool Shuffled;
        // The number of reads expected, or -1 where the exact number is not fixed and a lower
        // bound is checked.
        int Reads;
    };
    for (const TCase& c : {TCase{false, false, false, 3}, TCase{true, true, true, 3}, TCase{true, true, false, 3},
                           TCase{false, true, true, -1}}) {
        SCOPED_TRACE(std::to_string(c.AnyOrder) + std::to_string(c.IndexOrder) + std::to_string(c.Shuffled));
        TCountedTable t(path, true);
        // With strict change detection a miss reads no header, so the count below is of record
        // runs alone.
        t.Table.StrictChangeDetection = true;
        Touch(t, 500, CustomerCount, 5000);  // a changed record, not yet written
        t.File->ResetCounts();
        // The arguments are the cache bytes, the run bytes and whether any order is to be served.
        // For any order the cache gets the whole file and one run more: 63000 / 45 = 1400 records.
        t.File->WidenRecordCache(c.AnyOrder ? 1000 * 45 + 18000 : 9000, 18000, c.AnyOrder);
        EXPECT_EQ(t.File->GetReadAheadCount(), 400u);
        // 9000 bytes would hold just 200 records, fewer than one run of 400, so the capacity is
        // raised to two runs, 800.
        EXPECT_EQ(t.File->GetRecordCacheCapacity(), c.AnyOrder ? 1400u : 800u);
        std::vector<std::uint32_t> order;
        // 337 has no common factor with 1000, so the formula yields each number from 1 to 1000
        // exactly once: 338, 675, 12 and so on.
        for (std::uint32_t n = 1; n <= 1000; ++n) order.push_back(c.Shuffled ? (n * 337) % 1000 + 1 : n);
        for (std::uint32_t n : order) {
            TRecord* record = nullptr;
            ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), n, record, TReadDirection::Forward, c.IndexOrder, true));
            ASSERT_EQ(record->GetRecordNumber(), n);
            // Record 500 is in the cache with its change when its run is read, and the run must
            // not replace it.
            ASSERT_EQ(CountAt(*record, CustomerCount), n == 500 ? 5000 : static_cast<std::int32_t>(n));
            t.File->UnpinRecord(record);
        }
        // Without anyOrder an index's order reads what the cursor counts as consecutive.
        if (c.Reads >= 0) EXPECT_EQ(t.File->Reads, c.Reads);
        else EXPECT_GT(t.File->Reads, 900);
        EXPECT_EQ(t.File->Writes, 0);
        t.File->TrimRecordCache();
        EXPECT_EQ(t.File->GetReadAheadCount(), 8192u / 45);
        // The capacity falls back to 364 unless more records than that are still cached.
        EXPECT_EQ(t.File->GetRecordCacheCapacity(), std::max<std::size_t>(t.File->GetCachedRecordCount(), 16384u / 45));
        EXPECT_TRUE(Touch(t, 500)->IsDirty());
        // The change to record 500 is dropped unwritten, so the next case starts from the same
        // file.
        t.File->DropCachedRecords();
    }
}

TEST_F(RecordCacheTest, ReadAheadPastTheEndKeepsAppendedRecords)
{
    std::string path = folder_.File("APPENDED.DAT");
    CreateTableFile(path, CustomerFields(), 5);
    TCountedTable t(path, true);
    // An exclusive, modified table may read short, which this test needs because the file ends
    // before the appended record.
    t.Table.Modified = true;
    TRecord* record = nullptr;
    ASSERT_TRUE(t.File->AllocRecord(t.Cursor.get(), record));
    EXPECT_EQ(record->GetRecordNumber(), 6u);
    SetCountAt(*record, CustomerCount, 66);
    t.File->UnpinRecord(record);
    t.File->ResetCounts();

    // The run goes from 3 to 6. The file supplies 3 to 5, and 6 exists in the cache alone.
    ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), 3, record, TReadDirection::Forward, false, true));
    t.File->UnpinRecord(record);
    EXPECT_EQ(t.File->Reads, 2);  // the header for change detection, then records 3..6 in one read
    // 3, 4 and 5 from the file and the appended 6, which was neither dropped nor overwritten.
    EXPECT_EQ(t.File->GetCachedRecordCount(), 4u);
    TRecord* six = Touch(t, 6);
    EXPECT_EQ(CountAt(*six, CustomerCount), 66);
    EXPECT_TRUE(six->IsDirty());
}

// A record write that fails during the flush leaves the records dirty: the error reaches
// the caller and the next flush writes every change, whichever run failed.
TEST_F(RecordCacheTest, AFailedFlushKeepsEveryRecordForTheNextFlush)
{
    // The failing write is moved over the three runs, so the error comes before, between and after
    // runs that were written.
    for (int failingWrite : {1, 2, 3}) {
        SCOPED_TRACE(failingWrite);
        std::string path = folder_.File("FAULT.DAT");
        CreateTableFile(path, CustomerFields(), 300);
        // Index 0 is unused, so the value pushed for the appended record lands at index 301.
        std::vector<std::int32_t> model(301);
        for (std::uint32_t n = 1; n <= 300; ++n) model[n] = static_cast<std::int32_t>(n);
        {
            TCountedTable t(path, true);
            // Three runs, each more than 4096 bytes from the next: records 5..6, record 150
            // and the appended record 301.
            for (std::uint32_t n : {5u, 6u, 150u}) {
                model[n] = static_cast<std::int32_t>(1000 + n);
                Touch(t, n, CustomerCount, model[n]);
            }
            TRecord* added = nullptr;
            ASSERT_TRUE(t.File->AllocRecord(t.Cursor.get(), added));
            SetCountAt(*added, CustomerCount, 4141);
            t.File->UnpinRecord(added);
            model.push_back(4141);
            EXPECT_EQ(VELLUM_WRITEERR,
                      testsupport::CodeWithFailingWrite(failingWrite, "FAULT.DAT", [&] { t.File->FlushRecords(); }));
            // The second flush meets no fault and has to write whatever the failed one left,
            // including runs it never reached.
            FlushAll(*t.File);
            t.File->Close();
        }
        TCountedTable t(path, false);
        ASSERT_EQ(t.File->GetPhysicalRecordCount(), 301u);
        // Reading through a new cache proves that each change is in the file and that the records
        // between are unharmed.
        for (std::uint32_t n = 1; n <= 301; ++n) EXPECT_EQ(CountOf(*Touch(t, n)), model[n]) << n;
    }
}

// A next-free link deeper in the deleted chain is checked before it becomes the head: a
// link outside the records, to an active record or to the record itself raises 8962 on
// the insert that reaches it, and nothing changes.
TEST_F(RecordCacheTest, DamagedLinkInTheDeletedChainIsRefusedBeforeItBecomesTheHead)
{
    struct Case {
        const char* Name;
        std::uint32_t Link;
    };
    const Case cases[] = {
        {"beyond the records", 0x55555555u}, {"negative", 0xFFFFFFFEu}, {"active record", 5u}, {"itself", 2u},
    };
    std::string path = folder_.File("DEEPCHAIN.DAT");
    CreateTableFile(path, CustomerFields(), 8);
    {
        TCountedTable t(path, true);
        // Each freed record links to the one freed before it, so the head is 6 and record 2, freed
        // first, ends the chain with 0.
        for (std::uint32_t n : {2u, 4u, 6u}) {
            TRecord* record = nullptr;
            ASSERT_TRUE(t.File->GetRecord(t.Cursor.get(), n, record, TReadDirection::Forward, false, false));
            t.File->FreeRecord(record);
            t.File->UnpinRecord(record);
        }
        FlushAll(*t.File);
        ASSERT_EQ(t.File->Header().FirstFreeRecord, 6);
    }
    const std::vector<std::uint8_t> good = ReadFileBytes(path);
    // A deleted record keeps its next-free link at RecordNumberOffset; record 2 starts 45 bytes
    // behind the first.
    const std::size_t linkOfTwo = 127 + 768 * 4 + 45 + RecordNumberOffset;
    ASSERT_EQ(ReadLE(good, linkOfTwo, 4), 0u);  // chain 6 -> 4 -> 2 -> end
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::uint8_t> bytes = good;
        WriteLE(bytes, linkOfTwo, 4, c.Link);
        WriteFileBytes(path, bytes);
        TCountedTable t(path, true);
        auto insert = [&] {
            TRecord* record = nullptr;
            EXPECT_TRUE(t.File->AllocRecord(t.Cursor.get(), record));
            record->SetRecordState(RecordActive);
            t.File->UnpinRecord(record);
            return record->GetRecordNumber();
        };
        // 6 and 4 are still taken without trouble, since their links lead to deleted records.
        // Afterwards the head is record 2, whose link was changed.
        EXPECT_EQ(insert(), 6u);
        EXPECT_EQ(insert(), 4u);
        // Stores the two inserts and gives a base to compare with, so any later difference comes
        // from the refused insert.
        FlushAll(*t.File);
        const std::vector<std::uint8_t> before = ReadFileBytes(path);

        TRecord* record = nullptr;
        // Taking record 2 would make its link the new head. The link is tested first, so the head
        // stays 2 and the header is not marked as changed.
        EXPECT_EQ(CodeOf([&] { t.File->AllocRecord(t.Cursor.get(), record); }), VELLUM_FILECORRUPT);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(t.File->Header().FirstFreeRecord, 2);
        EXPECT_FALSE(t.File->Header().HeaderChangedFlag);
        TRecord* two = Touch(t, 2);
        EXPECT_EQ(two->GetPinCount(), 0);
        EXPECT_FALSE(two->IsDirty());
        FlushAll(*t.File);
        // A further flush finds nothing to write, so the file is the same byte for byte as before
        // the refused insert.
        EXPECT_EQ(ReadFileBytes(path), before);
    }
}

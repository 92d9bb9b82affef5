// The record sort: the in-memory path and the merge path through run files give the same
// files; order, DISTINCT, grouping, filter and limit; run files never stay behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/values/Collation.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/files/StorageFiles.h"
#include "tests/support/FileTestSupport.h"

using namespace vellum;

namespace {

// Sorts small generated tables through TDataFile::SortRecords and checks that sorting cached
// records and merging run files store the same bytes. FakeTable answers the data file's questions
// about its table; dropping the cache and lowering RecordLimit once the rows are written is what
// sends a sort down the merge path. The fixture's Sort encodes rows into record images, builds a
// fresh table, sorts it and returns the raw bytes, decoded rows and header values. The grouping
// callbacks reuse Qty as a counter, so grouped results carry counts there. Tests that need another
// layout, a refused write or memory files build their own table.
class FakeTable : public TTableServices {
public:
    ShortString GetTableName() const override { return "Result"; }
    ShortString GetDatabaseName() const override { return "Work"; }
    bool IsRemoteSession() const override { return false; }
    bool GetForceBufferFlush() const override { return false; }
    bool GetStrictChangeDetection() const override { return false; }
    std::uint8_t GetLockRetryCount() const override { return 15; }
    std::uint16_t GetLockWaitTime() const override { return 100; }
    std::uint32_t GetDataCacheBytes() const override { return 1 << 20; }
    std::uint32_t GetDataCacheRecordLimit() const override { return RecordLimit; }
    std::uint32_t GetIndexCacheBytes() const override { return 16384; }
    std::uint32_t GetBlobCacheBytes() const override { return 32768; }
    std::uint32_t GetBlobCacheBlockLimit() const override { return 8192; }
    ShortString GetPrivateDir() const override { return PrivateDir; }
    bool IsExclusive() const override { return true; }
    bool IsInMemory() const override { return InMemory; }
    bool IsTemporary() const override { return false; }
    bool InTransaction() const override { return false; }
    bool HoldsTransactionLock() const override { return false; }
    bool IsModified() const override { return Modified; }
    void SetModified() override { Modified = true; }
    bool IsEncrypted() const override { return Data != nullptr && Data->IsEncrypted(); }
    bool UsesInternalPrimaryIndex() const override { return true; }
    void SetActiveRecordCount(std::int32_t count) override { ActiveCount = count; }
    // Data is dereferenced unchecked, so a test points it at its TDataFile before calling into
    // that file; IsEncrypted accepts null.
    TDataFile& GetDataFile() override { return *Data; }
    std::size_t ReadReplyItem(void*, std::size_t) override { return 0; }

    // High enough to hold the rows of any one test while its table is built. Lowered afterwards,
    // it sets the run length: 40 rows at 3 a run make 14 runs.
    std::uint32_t RecordLimit = 8192;
    std::string PrivateDir;
    bool InMemory = false;
    bool Modified = false;
    // No real count is -1, so a sort that never reports its count differs from one that reports 0.
    std::int32_t ActiveCount = -1;
    TDataFile* Data = nullptr;
};

// Fields: Name string(10) at 9, Qty integer at 21, Price float at 26, Seq integer at 35.
constexpr std::uint16_t NameAt = 9, QtyAt = 21, PriceAt = 26, SeqAt = 35;
// Seq starts at 35 and takes a has-value byte plus 4 data bytes, which ends the record at 40. Sort
// checks this against the size that TDataFile computes.
constexpr std::uint16_t RecordSize = 40;

// A field occupies one has-value byte plus its physical size: Name takes 1 + 11 bytes from 9, so
// Qty starts at 21. The order must match the 1-based positions in SortCase, because Sort picks its
// keys from this list by position.
std::vector<TFieldDescriptor> Fields()
{
    auto field = [](std::uint16_t number, const char* name, FieldType type, std::uint8_t size, std::uint8_t physical,
                    std::uint16_t offset) {
        TFieldDescriptor d;
        d.FieldNumber = number;
        d.FieldName = name;
        d.FieldType = type;
        d.Size = size;
        d.PhysicalSize = physical;
        d.Offset = offset;
        return d;
    };
    return {field(1, "Name", fldString, 10, 11, NameAt), field(2, "Qty", fldInteger, 0, 4, QtyAt),
            field(3, "Price", fldFloat, 0, 8, PriceAt), field(4, "Seq", fldInteger, 0, 4, SeqAt)};
}

// An empty optional is a NULL field. Id and Number are filled by Decode only; Encode does not
// write them.
struct Row {
    std::optional<std::string> Name;
    std::optional<std::int32_t> Qty;
    std::optional<double> Price;
    std::int32_t Seq = 0;
    std::int32_t Id = 0;
    std::int32_t Number = 0;
};

// Copies byte by byte because the integers lie at odd places in the image, such as Qty's data at
// 22, where a direct 32-bit read would be misaligned.
std::int32_t GetI32(const std::uint8_t* p)
{
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void PutI32(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, 4); }

// Leaves the 9 bytes before the first field alone. Clearing the field area first turns an absent
// value into a zero has-value byte over zero data, so equal rows give equal bytes. Names are cut
// at 10 bytes, which keeps the eleventh zero.
void Encode(const Row& row, std::uint8_t* image)
{
    std::memset(image + NameAt, 0, RecordSize - NameAt);
    if (row.Name) {
        image[NameAt] = 1;
        std::memcpy(image + NameAt + 1, row.Name->data(), std::min<std::size_t>(row.Name->size(), 10));
    }
    if (row.Qty) {
        image[QtyAt] = 1;
        PutI32(image + QtyAt + 1, *row.Qty);
    }
    if (row.Price) {
        image[PriceAt] = 1;
        std::memcpy(image + PriceAt + 1, &*row.Price, 8);
    }
    image[SeqAt] = 1;
    PutI32(image + SeqAt + 1, row.Seq);
}

// Also reads what stands before the fields: the record number at +1 and the identifier at +5. The
// name ends at its first zero byte or after 10 bytes. Seq is taken without a look at its has-value
// byte, since Encode sets that byte for every row.
Row Decode(const std::uint8_t* image)
{
    Row row;
    if (image[NameAt]) row.Name = std::string(reinterpret_cast<const char*>(image + NameAt + 1), strnlen(reinterpret_cast<const char*>(image + NameAt + 1), 10));
    if (image[QtyAt]) row.Qty = GetI32(image + QtyAt + 1);
    if (image[PriceAt]) {
        double v;
        std::memcpy(&v, image + PriceAt + 1, 8);
        row.Price = v;
    }
    row.Seq = GetI32(image + SeqAt + 1);
    row.Number = GetI32(image + 1);
    row.Id = GetI32(image + 5);
    return row;
}

// The rows depend on the index alone, so both sort paths can be given identical input. Seq is the
// insertion position counted from 1, which lets tests see how ties were ordered.
std::vector<Row> SampleRows(int count)
{
    const char* names[] = {"pear", "Apple", "apple", "fig", "Banana", nullptr, "cherry", "banana", "APPLE", "fig"};
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        Row r;
        // 7 and 10 share no factor, so any ten consecutive rows use each entry once. 40 rows hold
        // four of each spelling but eight of "fig", which is listed twice. The first six names are
        // pear, banana, Banana, Apple, APPLE and NULL.
        const char* name = names[(i * 7) % 10];
        if (name) r.Name = name;
        // Values range from -5 to 5, so integer keys also have to order negative numbers. Rows 4,
        // 10, 16 and so on are NULL; i = 1 gives 37 % 11 - 5 = -1.
        if (i % 6 != 4) r.Qty = (i * 37) % 11 - 5;
        // Steps of 1.25 from -3.0 up to 7.0 are exact in binary, so SameRow can compare prices
        // with ==.
        if (i % 5 != 2) r.Price = ((i * 13) % 9) * 1.25 - 3.0;
        r.Seq = i + 1;
        rows.push_back(r);
    }
    return rows;
}

// Appends the rows as new records, each with the next auto-increment value.
void AppendRows(TDataFile& data, const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        TRecord* record = nullptr;
        ASSERT_TRUE(data.AllocRecord(nullptr, record));
        std::vector<std::uint8_t> image(RecordSize);
        Encode(row, image.data());
        record->AssignFields(image.data());
        record->SetAutoIncValue(data.NextAutoIncValue());
        data.UnpinRecord(record);
    }
}

// Grouping callbacks that count the records of each group into its Qty.
struct GroupCounter {
    int Finishes = 0;
    // Smallest group size that CountFilter lets through.
    std::int32_t MinCount = 0;
};
// The running count lives in b: Start writes 1 over whatever Qty the record had, and later calls
// add 1, so four "cherry" records give 1, 2, 3, 4. The has-value byte is set as well, because the
// record's own Qty may have been NULL.
void CountStep(void*, TSortGroupMode mode, std::uint8_t* a, std::uint8_t* b)
{
    (void)a;
    b[QtyAt] = 1;
    PutI32(b + QtyAt + 1, mode == TSortGroupMode::Start ? 1 : GetI32(b + QtyAt + 1) + 1);
}
void CountFinish(void* caller, std::uint8_t*) { ++static_cast<GroupCounter*>(caller)->Finishes; }
// Reads Qty as a group count, which holds only for rows that CountStep has been over; Sort
// therefore switches the filter on for grouped cases alone.
bool CountFilter(void* caller, std::uint8_t* row)
{
    return GetI32(row + QtyAt + 1) >= static_cast<GroupCounter*>(caller)->MinCount;
}

// Cases are written as positional braces, so the member order is part of every test's meaning:
// {"g", keys, -1, false, true, true} is no limit, not distinct, case-insensitive, grouped. A Limit
// of -1 keeps all rows while 0 keeps none.
struct SortCase {
    const char* Name;
    std::vector<std::pair<std::uint16_t, bool>> Keys;  // field position, descending
    std::int32_t Limit = -1;
    bool Distinct = false;
    bool CaseInsensitive = false;
    bool Group = false;
    std::int32_t MinCount = 0;  // row filter with grouping
};

// Records serves the byte comparison between the two paths, and Rows holds the same records
// decoded in physical order. ActiveCount is the number the sort reported to the table, not one
// read from the file.
struct SortResult {
    std::string Records;  // the record bytes as stored
    std::vector<Row> Rows;
    std::int32_t NextRecord = 0;
    std::int32_t ActiveCount = 0;
    std::int32_t FirstFree = 0;
    int Finishes = 0;
};

class RecordSortTest : public ::testing::Test {
protected:
    // Builds the table, optionally deletes every fifth record, sorts it on the chosen path.
    SortResult Sort(const std::vector<Row>& rows, const SortCase& sortCase, bool mergePath, std::uint16_t language = 0,
                    bool encrypted = false, bool deleteSome = false, std::uint32_t runSize = 3)
    {
        FakeTable table;
        table.PrivateDir = folder_.Path() + "/";
        TDataFile data(&table);
        table.Data = &data;
        data.SetFileName(folder_ / "RESULT.DAT");
        const auto fields = Fields();
        data.CreateHeader(language, 0, 0, 0, encrypted, "", "", 0, static_cast<std::uint16_t>(fields.size()),
                          fields.data());
        EXPECT_EQ(data.GetRecordSize(), RecordSize);
        AppendRows(data, rows);
        if (deleteSome) {
            // Frees records 1, 6, 11 and so on: 8 of 40, leaving 32 to sort and a free list that
            // the sort has to clear.
            for (std::uint32_t n = 1; n <= rows.size(); n += 5) {
                TRecord* record = nullptr;
                EXPECT_TRUE(data.GetRecord(nullptr, n, record, TReadDirection::Forward, false, false));
                data.FreeRecord(record);
                data.UnpinRecord(record);
            }
        }
        data.FlushRecords();
        data.WriteFieldDescriptors();
        data.WriteHeader(true);
        // The rows were flushed just above, so they can be dropped from the cache and read again
        // from the file. The limit is lowered only now, so building the table is the same on both
        // paths.
        if (mergePath) {
            data.DropCachedRecords();
            table.RecordLimit = runSize;
        }

        std::vector<TFieldDescriptor> keys;
        for (auto [position, descending] : sortCase.Keys) {
            // The descriptor is copied before Descending is set, so the table's own field list
            // stays ascending.
            keys.push_back(fields[position - 1]);
            keys.back().Descending = descending;
        }
        GroupCounter counter;
        counter.MinCount = sortCase.MinCount;
        // Each callback is followed by the flag that turns it on. The filter needs a MinCount
        // above 0 as well as grouping, and counter reaches the callbacks as their caller pointer.
        data.SortRecords(keys.data(), static_cast<std::uint16_t>(keys.size()), sortCase.Limit, CountFilter,
                         sortCase.Group && sortCase.MinCount > 0, CountFinish, sortCase.Group, CountStep, sortCase.Group, &counter,
                         sortCase.Distinct, sortCase.CaseInsensitive);
        // With nothing left in the cache, the rows read back below come from the sorted file and
        // not from copies made before the sort.
        EXPECT_EQ(data.GetCachedRecordCount(), 0u);
        data.FlushRecords();
        data.WriteHeader(true);

        SortResult result;
        result.NextRecord = data.Header().NextRecordNumber;
        result.FirstFree = data.Header().FirstFreeRecord;
        result.ActiveCount = table.ActiveCount;
        result.Finishes = counter.Finishes;
        const std::uint32_t count = data.GetPhysicalRecordCount();
        // The file must end right behind its last record, so a sort that drops rows through
        // DISTINCT, grouping or a limit also has to shorten the file.
        EXPECT_EQ(data.GetFileSize(), static_cast<std::int64_t>(data.RecordOffset(count + 1)));
        for (std::uint32_t n = 1; n <= count; ++n) {
            TRecord* record = nullptr;
            EXPECT_TRUE(data.GetRecord(nullptr, n, record, TReadDirection::Forward, false, true));
            result.Rows.push_back(Decode(record->GetBuffer()));
            data.UnpinRecord(record);
        }
        data.Close();
        const std::string bytes = filetest::ReadBytes(folder_ / "RESULT.DAT");
        // The comparison starts at the first record. Header values are compared one by one through
        // NextRecord and FirstFree instead.
        result.Records = bytes.substr(static_cast<std::size_t>(data.RecordsStart()));
        EXPECT_EQ(RunFiles(), 0u);
        return result;
    }

    // Looks at the test folder itself, not at subfolders, which suffices because Sort makes that
    // folder the private directory.
    std::size_t RunFiles() const
    {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
            if (entry.path().extension() == ".TMP") ++n;
        return n;
    }

    // Declared before the folder, so the globals are set up first and torn down last.
    filetest::EngineGlobals globals_;
    filetest::TempFolder folder_;
};

// Id and Number are left out because the sort renumbers both. Two NULLs count as equal, and Seq
// tells apart rows that are otherwise alike.
bool SameRow(const Row& a, const Row& b)
{
    return a.Name == b.Name && a.Qty == b.Qty && a.Price == b.Price && a.Seq == b.Seq;
}

TEST_F(RecordSortTest, BothPathsGiveTheSameFiles)
{
    const std::vector<Row> rows = SampleRows(40);
    const SortCase cases[] = {
        {"name", {{1, false}}},
        {"qty descending, name", {{2, true}, {1, false}}},
        {"price with NULLs", {{3, false}}},
        {"price descending, qty", {{3, true}, {2, false}}},
        {"name case-insensitive", {{1, false}}, -1, false, true},
        {"name descending case-insensitive", {{1, true}}, -1, false, true},
        {"distinct name", {{1, false}}, -1, true},
        {"distinct name case-insensitive", {{1, false}}, -1, true, true},
        {"group by name", {{1, false}}, -1, false, false, true},
        {"group by name having count >= 4", {{1, false}}, -1, false, false, true, 4},
        {"limit 3", {{2, false}}, 3},
        {"distinct limit 2", {{1, true}}, 2, true},
        {"group limit 2", {{1, false}}, 2, false, false, true},
        {"group having count >= 5 limit 1", {{1, false}}, 1, false, false, true, 5},
        {"limit beyond the rows", {{1, false}}, 100},
    };
    for (const SortCase& sortCase : cases) {
        // The sample rows freed in the second round are exactly the "pear" and NULL names (i = 0,
        // 5, 10, ...). "fig" keeps its 8 records, so even the case that asks for groups of 5 still
        // returns a row.
        for (bool deleteSome : {false, true}) {
            SCOPED_TRACE(std::string(sortCase.Name) + (deleteSome ? " with deleted records" : ""));
            const SortResult memory = Sort(rows, sortCase, false, 0, false, deleteSome);
            const SortResult merged = Sort(rows, sortCase, true, 0, false, deleteSome);
            EXPECT_EQ(memory.Records, merged.Records);
            EXPECT_EQ(memory.NextRecord, merged.NextRecord);
            EXPECT_EQ(memory.ActiveCount, static_cast<std::int32_t>(memory.Rows.size()));
            EXPECT_EQ(merged.ActiveCount, memory.ActiveCount);
            EXPECT_EQ(memory.Finishes, merged.Finishes);
            EXPECT_EQ(memory.FirstFree, 0);
            EXPECT_EQ(merged.FirstFree, 0);
            ASSERT_FALSE(memory.Rows.empty());
            for (std::size_t i = 0; i < memory.Rows.size(); ++i) {
                // Record number and identifier both restart at 1 in sorted order, whatever the
                // records carried before.
                EXPECT_EQ(memory.Rows[i].Number, static_cast<std::int32_t>(i + 1));
                EXPECT_EQ(memory.Rows[i].Id, static_cast<std::int32_t>(i + 1));
            }
        }
    }
}

TEST_F(RecordSortTest, OrderFollowsTheKeysAndKeepsInsertionOrderForEqualKeys)
{
    std::vector<Row> rows = SampleRows(40);
    for (bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge" : "memory");
        const SortResult r = Sort(rows, {"qty descending, name", {{2, true}, {1, false}}}, merge);
        std::vector<Row> expected = rows;
        // stable_sort supplies the tie rule: rows with Seq 5 and 35 are both "APPLE" with a NULL
        // Qty, so 5 has to stay in front of 35. An empty optional compares below any value, which
        // yields the NULL positions noted beside the two comparisons.
        std::stable_sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) {
            if (a.Qty != b.Qty) return a.Qty > b.Qty;  // descending: NULL last
            return a.Name < b.Name;                    // ascending: NULL first, bytes
        });
        ASSERT_EQ(r.Rows.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(SameRow(r.Rows[i], expected[i])) << i;
    }
}

// The auto-increment field is the record identifier at +5 and has no has-value byte: its
// keys order identifiers whose low bytes are zero (256, 65536, ...) like any other.
TEST_F(RecordSortTest, AutoIncrementKeysOrderIdentifiersAcross256And65536)
{
    std::vector<std::int32_t> ids;
    for (std::int32_t id = 1; id <= 300; ++id) ids.push_back(id);
    for (std::int32_t id = 65530; id <= 65540; ++id) ids.push_back(id);
    // 16777216 has three zero low bytes, and 2147483647 is the largest signed 32-bit value. The
    // list now holds 300 + 11 + 2 = 313 identifiers in ascending order, which the expected result
    // relies on.
    for (std::int32_t id : {16777216, 2147483647}) ids.push_back(id);
    // Inserted out of order, so that the sort has to move every record.
    std::vector<std::int32_t> inserted = ids;
    // Swapping only exchanges entries, so no identifier is lost or doubled.
    for (std::size_t i = 0; i < inserted.size(); ++i) std::swap(inserted[i], inserted[(i * 131 + 17) % inserted.size()]);

    TFieldDescriptor id;
    id.FieldNumber = 1;
    id.FieldName = "ID";
    id.FieldType = fldInteger;
    id.SubType = fldstAutoInc;
    id.PhysicalSize = 4;
    id.Offset = AutoIncFieldOffset;
    // The sort replaces identifiers with the new positions, so each original value is also stored
    // in an ordinary integer field, and that copy is what the test checks.
    TFieldDescriptor copy = id;
    copy.FieldNumber = 2;
    copy.FieldName = "Copy";
    copy.SubType = 0;
    copy.Offset = 9;
    const TFieldDescriptor fields[] = {id, copy};

    for (bool merge : {false, true}) {
        for (bool descending : {false, true}) {
            SCOPED_TRACE(std::string(merge ? "merge" : "memory") + (descending ? " descending" : ""));
            FakeTable table;
            table.PrivateDir = folder_.Path() + "/";
            TDataFile data(&table);
            table.Data = &data;
            data.SetFileName(folder_ / "AUTOINC.DAT");
            data.CreateHeader(0, 0, 0, 0, false, "", "", 0, 2, fields);
            // 9 bytes before the fields, then a has-value byte and 4 data bytes for Copy. The
            // identifier adds nothing, as it lies within the first 9.
            ASSERT_EQ(data.GetRecordSize(), 14u);
            for (std::int32_t value : inserted) {
                TRecord* record = nullptr;
                ASSERT_TRUE(data.AllocRecord(nullptr, record));
                std::vector<std::uint8_t> image(14, 0);
                image[9] = 1;
                PutI32(image.data() + 10, value);
                record->AssignFields(image.data());
                record->SetAutoIncValue(value);
                data.UnpinRecord(record);
            }
            data.FlushRecords();
            if (merge) {
                data.DropCachedRecords();
                // 313 records at 16 a run make 20 runs.
                table.RecordLimit = 16;
            }
            TFieldDescriptor key = id;
            key.Descending = descending;
            data.SortRecords(&key, 1, -1, nullptr, false, nullptr, false, nullptr, false, nullptr, false, false);

            std::vector<std::int32_t> expected = ids;
            if (descending) std::reverse(expected.begin(), expected.end());
            ASSERT_EQ(data.GetPhysicalRecordCount(), expected.size());
            for (std::uint32_t n = 1; n <= expected.size(); ++n) {
                TRecord* record = nullptr;
                ASSERT_TRUE(data.GetRecord(nullptr, n, record, TReadDirection::Forward, false, true));
                EXPECT_EQ(GetI32(record->GetBuffer() + 10), expected[n - 1]) << n;
                data.UnpinRecord(record);
            }
            data.Close();
        }
    }
}

TEST_F(RecordSortTest, CaseInsensitiveDistinctAndGroupsFoldEqualNames)
{
    const std::vector<Row> rows = SampleRows(40);
    for (bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge" : "memory");
        // Folding case leaves six names out of nine spellings and NULL. The surviving spelling
        // shows which record was kept: "banana" was inserted before "Banana", so the lower-case
        // one stays.
        const SortResult distinct = Sort(rows, {"d", {{1, false}}, -1, true, true}, merge);
        std::vector<std::string> names;
        for (const Row& row : distinct.Rows) names.push_back(row.Name.value_or("<null>"));
        // First of each run in insertion order: "Apple" precedes "apple" and "APPLE".
        EXPECT_EQ(names, (std::vector<std::string>{"<null>", "Apple", "banana", "cherry", "fig", "pear"}));

        const SortResult groups = Sort(rows, {"g", {{1, false}}, -1, false, true, true}, merge);
        ASSERT_EQ(groups.Rows.size(), 6u);
        std::int32_t total = 0;
        for (const Row& row : groups.Rows) total += row.Qty.value_or(0);
        // Every input record must be counted once and once only, also where a group is spread over
        // several runs: 4 + 12 + 8 + 4 + 8 + 4 = 40.
        EXPECT_EQ(total, 40);
        EXPECT_EQ(groups.Rows[1].Qty, 12);  // Apple, apple, APPLE: 4 each
        EXPECT_EQ(groups.Finishes, 6);
    }
}

TEST_F(RecordSortTest, LimitsAndFiltersOnGroups)
{
    const std::vector<Row> rows = SampleRows(40);
    for (bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge" : "memory");
        // Groups by exact name: <null> 4, APPLE 4, Apple 4, Banana 4, apple 4, banana 4, cherry 4, fig 8, pear 4.
        const SortResult limited = Sort(rows, {"g", {{1, false}}, 2, false, false, true}, merge);
        ASSERT_EQ(limited.Rows.size(), 2u);
        EXPECT_EQ(limited.Rows[0].Qty, 4);
        EXPECT_EQ(limited.Rows[1].Qty, 4);  // a finished group, not a partial one
        EXPECT_EQ(limited.Finishes, 2);

        // The limit counts groups that passed the filter. Seven groups of 4 sort before "fig" and
        // are rejected; had they used up the limit of 1, the result would be empty.
        const SortResult having = Sort(rows, {"g", {{1, false}}, 1, false, false, true, 5}, merge);
        ASSERT_EQ(having.Rows.size(), 1u);
        EXPECT_EQ(having.Rows[0].Name, "fig");
        EXPECT_EQ(having.Rows[0].Qty, 8);

        // No group reaches 100, so the table ends up empty and its next record number returns to
        // 1.
        const SortResult none = Sort(rows, {"g", {{1, false}}, -1, false, false, true, 100}, merge);
        EXPECT_TRUE(none.Rows.empty());
        EXPECT_EQ(none.NextRecord, 1);
        EXPECT_EQ(none.ActiveCount, 0);

        const SortResult three = Sort(rows, {"l", {{4, true}}, 3}, merge);
        ASSERT_EQ(three.Rows.size(), 3u);
        EXPECT_EQ(three.Rows[0].Seq, 40);
        EXPECT_EQ(three.NextRecord, 4);

        // A limit of 0 is a real limit and yields no rows, unlike -1.
        const SortResult zero = Sort(rows, {"l", {{4, false}}, 0}, merge);
        EXPECT_TRUE(zero.Rows.empty());
    }
}

TEST_F(RecordSortTest, EdgeTables)
{
    for (bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge" : "memory");
        const SortResult empty = Sort({}, {"e", {{1, false}}}, merge);
        EXPECT_TRUE(empty.Rows.empty());
        EXPECT_EQ(empty.NextRecord, 1);

        // Seven rows alike in every field. In runs of 3 they fall into three runs, so the merge
        // has to drop duplicates between runs as well as within one.
        std::vector<Row> same(7);
        for (int i = 0; i < 7; ++i) {
            same[i].Name = "x";
            same[i].Qty = 1;
            same[i].Seq = 5;
        }
        const SortResult one = Sort(same, {"d", {{1, false}, {2, false}, {4, false}}, -1, true}, merge);
        ASSERT_EQ(one.Rows.size(), 1u);
        EXPECT_EQ(one.Rows[0].Number, 1);
        EXPECT_EQ(one.NextRecord, 2);
    }
}

TEST_F(RecordSortTest, ManyRunsAndEncryptedTablesMergeAlike)
{
    const std::vector<Row> rows = SampleRows(150);
    const SortCase sortCase{"price, seq descending", {{3, false}, {4, true}}};
    const SortResult memory = Sort(rows, sortCase, false, 0, true);
    const SortResult merged = Sort(rows, sortCase, true, 0, true, false, 2);  // 75 runs: merged in two passes
    EXPECT_EQ(memory.Records, merged.Records);
    ASSERT_EQ(merged.Rows.size(), 150u);
    // Stored scrambled: the plain name bytes do not appear.
    EXPECT_EQ(memory.Records.find("cherry"), std::string::npos);
}

TEST_F(RecordSortTest, DescendingKeysOfALocaleComeOutDescending)
{
    const std::vector<Row> rows = SampleRows(40);
    const std::uint16_t english = 0x0409;
    for (bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merge" : "memory");
        const SortResult r = Sort(rows, {"name descending, qty descending", {{1, true}, {2, true}}}, merge, english);
        ASSERT_EQ(r.Rows.size(), 40u);
        // Neighbours are checked with the engine's own locale comparison instead of against a
        // fixed list, so the test does not depend on how the locale ranks upper and lower case.
        for (std::size_t i = 1; i < r.Rows.size(); ++i) {
            const Row& a = r.Rows[i - 1];
            const Row& b = r.Rows[i];
            // Fails only when a NULL name is followed by a real one. Pairs with a NULL on either
            // side are then skipped, as there is no text to compare.
            ASSERT_TRUE(a.Name || !b.Name) << i;  // NULL names last
            if (!a.Name || !b.Name) continue;
            const int c = CompareLocaleText(english, 0, a.Name->c_str(), false, 0, b.Name->c_str());
            EXPECT_GE(c, 0) << *a.Name << " before " << *b.Name;
            if (c == 0) {
                // The second key counts only between equal names: a NULL Qty may follow anything,
                // but a value may not follow a NULL or a smaller value.
                EXPECT_TRUE(!b.Qty || (a.Qty && *a.Qty >= *b.Qty)) << i;
            }
        }
        // Runs the opposite path, so each round also compares the bytes of both.
        const SortResult other = Sort(rows, {"n", {{1, true}, {2, true}}}, !merge, english);
        EXPECT_EQ(r.Records, other.Records);
    }
}

TEST_F(RecordSortTest, RunFilesGoAlsoWhenTheSortFails)
{
    FakeTable table;
    table.PrivateDir = folder_.Path() + "/";
    {
        // The inner scope destroys this data file before the permissions change. The table's Data
        // pointer is stale from then on, until the reopened file is assigned to it below.
        TDataFile data(&table);
        table.Data = &data;
        data.SetFileName(folder_ / "RESULT.DAT");
        const auto fields = Fields();
        data.CreateHeader(0, 0, 0, 0, false, "", "", 0, 4, fields.data());
        AppendRows(data, SampleRows(30));
        data.FlushRecords();
        data.WriteFieldDescriptors();
        data.WriteHeader(true);
        data.Close();
    }
    // A data file that can only be read: the runs are written, the output is refused.
    std::filesystem::permissions(folder_ / "RESULT.DAT", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    TDataFile data(&table);
    table.Data = &data;
    data.SetFileName(folder_ / "RESULT.DAT");
    data.Open();
    // If the file were still writable the sort would succeed, and the check on cleaning up after
    // an error would prove nothing.
    ASSERT_TRUE(data.ReadOnly());
    // 30 rows at 4 a run make 8 runs that have to be gone after the error.
    table.RecordLimit = 4;
    TFieldDescriptor key = Fields()[0];
    EXPECT_EQ(filetest::RaisedCode([&] {
                  data.SortRecords(&key, 1, -1, nullptr, false, nullptr, false, nullptr, false, nullptr, false, false);
              }),
              VELLUM_WRITEERR);
    // The error leaves SortRecords before the merge is complete, so the run files must be removed
    // on that way out too.
    EXPECT_EQ(RunFiles(), 0u);
    data.Close();
}

TEST_F(RecordSortTest, InMemoryTablesRunInMemoryFiles)
{
    FakeTable table;
    table.InMemory = true;
    table.PrivateDir = "SORTWORK/";
    TDataFile data(&table);
    table.Data = &data;
    data.SetInMemory(true);
    data.SetFileName("MEMRESULT.DAT");
    const auto fields = Fields();
    data.CreateHeader(0, 0, 0, 0, false, "", "", 0, 4, fields.data());
    AppendRows(data, SampleRows(20));
    data.FlushRecords();
    data.DropCachedRecords();
    // Set after the rows are flushed and dropped from the cache: 20 rows at 3 a run make 7 runs.
    table.RecordLimit = 3;
    TFieldDescriptor key = Fields()[3];
    key.Descending = true;
    data.SortRecords(&key, 1, -1, nullptr, false, nullptr, false, nullptr, false, nullptr, false, false);
    std::vector<std::string> left;
    // RunFiles sees only the disk, so leftover runs in memory are looked for through the storage
    // layer's own listing.
    ListStorageFiles(left, "*.TMP", true, true);
    EXPECT_TRUE(left.empty());
    TRecord* record = nullptr;
    ASSERT_TRUE(data.GetRecord(nullptr, 1, record, TReadDirection::Forward, false, false));
    // Seq runs from 1 to 20 and the key is descending, so the last row inserted must come first.
    EXPECT_EQ(Decode(record->GetBuffer()).Seq, 20);
    data.UnpinRecord(record);
    EXPECT_EQ(RunFiles(), 0u);
}

}  // namespace

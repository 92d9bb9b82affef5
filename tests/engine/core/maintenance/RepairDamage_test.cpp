// The verify-and-repair run over the damage catalogue: for each damage a verification on a
// copy (its lines, result false, the files byte-identical), a repair (its lines, result
// false, the mended values), and a second verification that finds the table sound.

#include <gtest/gtest.h>

#include <functional>

#include "tests/engine/core/maintenance/VerifyRepairFixture.h"

namespace {

using namespace verifytest;

// Byte places of the fixture table's stored records, pages and blocks.
struct TLayout {
    std::size_t RecordSize = 0;
    std::size_t RecordsStart = 0;
    std::vector<TFieldDescriptor> Fields;

    std::size_t Record(std::int32_t n) const { return RecordsStart + static_cast<std::size_t>(n - 1) * RecordSize; }
    std::size_t Field(std::int32_t n, std::uint16_t field) const { return Record(n) + Fields[field - 1u].Offset; }
};

TLayout LayoutOf(const TVerifyTable& t)
{
    TLayout l;
    std::vector<std::uint8_t> bytes = vellum::test::ReadFileBytes(t.DataPath());
    TDataHeader header;
    header.Decode(bytes.data());
    l.RecordSize = header.RecordSize;
    l.RecordsStart = DataHeaderSize + FieldDescriptorSize * static_cast<std::size_t>(header.FieldCount);
    l.Fields = t.Fields;
    return l;
}

std::size_t PageAt(std::int32_t n) { return static_cast<std::size_t>(n) * IndexPageSize; }

std::string Rec(const char* text, int n) { return std::string(text) + " for physical record # " + std::to_string(n); }

const std::string DoNotMatch = "Indexes do not match record data and are invalid";
const std::string StartingToFix = DoNotMatch + ", starting to fix indexes";
const std::string IndexesFixed = "Invalid indexes fixed";

struct TDamageCase {
    const char* Name;
    std::function<void(TVerifyTable&, const TLayout&)> Damage;
    Lines Verify;  // between the start and end lines
    Lines Repair;
    // What the repaired table must hold (none: nothing beyond the second verification).
    std::function<void(TVerifyTable&)> Check = nullptr;
    bool ReassignOwners = false;
    bool RepairResult = false;
};

std::vector<TDamageCase> DamageCases()
{
    using surgeon::EditBytes;
    const std::string fixed = ", error fixed";
    return {
        {"identifier 0",
         [](TVerifyTable& t, const TLayout& l) {
             EditBytes(t.DataPath(), [&](auto& b) { PutI32(&b[l.Record(4) + RecordIdOffset], 0); });
         },
         {"Logical record ID for physical record # 4 is invalid", DoNotMatch},
         {"Logical record ID for physical record # 4 is invalid, error fixed", StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             const auto r = t.Records();
             EXPECT_EQ(r[3].Id, 6);
             EXPECT_EQ(r[3].Name, "Customer 4");
         }},
        {"duplicate identifier",
         [](TVerifyTable& t, const TLayout& l) {
             EditBytes(t.DataPath(), [&](auto& b) { PutI32(&b[l.Record(5) + RecordIdOffset], 1); });
         },
         {"Logical record ID for physical record # 5 is invalid", DoNotMatch},
         {"Logical record ID for physical record # 5 is invalid, error fixed", StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             const auto r = t.Records();
             EXPECT_EQ(r[0].Id, 1);
             EXPECT_EQ(r[4].Id, 6);
         }},
        {"identifier 0 while the counter stands at the largest value",
         [](TVerifyTable& t, const TLayout& l) {
             EditBytes(t.DataPath(), [&](auto& b) {
                 PutI32(&b[l.Record(4) + RecordIdOffset], 0);
                 PutI32(&b[l.Record(5) + RecordIdOffset], 2147483647);
             });
             surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.LastAutoIncValue = 2147483647; });
         },
         {"Logical record ID for physical record # 4 is invalid", DoNotMatch,
          "Invalid next available record ID (auto-increment)"},
         {"Logical record ID for physical record # 4 is invalid, error fixed", StartingToFix, IndexesFixed,
          "Invalid next available record ID (auto-increment), error fixed"},
         [](TVerifyTable& t) {
             const auto r = t.Records();
             // After the largest value comes 1; the first value no record carries is 4.
             EXPECT_EQ(r[3].Id, 4);
             EXPECT_EQ(r[4].Id, 2147483647);
             TDataHeader header;
             header.Decode(vellum::test::ReadFileBytes(t.DataPath()).data());
             EXPECT_EQ(header.LastAutoIncValue, 2147483647);
         }},
        {"indexed field rewritten",
         [](TVerifyTable& t, const TLayout& l) {
             EditBytes(t.DataPath(), [&](auto& b) { b[l.Field(1, NameField) + 10] = '9'; });
         },
         {DoNotMatch},
         {StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             EXPECT_EQ(t.NamesInIndexOrder("ByName"),
                       (std::vector<std::string>{"Customer 2", "Customer 4", "Customer 5", "Customer 9"}));
         }},
        {"deleted record flipped to active",
         [](TVerifyTable& t, const TLayout& l) {
             EditBytes(t.DataPath(), [&](auto& b) { b[l.Record(3) + RecordStateOffset] = RecordActive; });
         },
         {DoNotMatch},
         {StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             EXPECT_EQ(t.NamesInIndexOrder("ByName").size(), 5u);
         }},
        {"active record flipped to deleted",
         [](TVerifyTable& t, const TLayout& l) {
             EditBytes(t.DataPath(), [&](auto& b) { b[l.Record(1) + RecordStateOffset] = RecordDeleted; });
         },
         {DoNotMatch},
         {StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             EXPECT_EQ(t.NamesInIndexOrder("ByCount"),
                       (std::vector<std::string>{"Customer 2", "Customer 4", "Customer 5"}));
             TDataHeader header;
             header.Decode(vellum::test::ReadFileBytes(t.DataPath()).data());
             EXPECT_EQ(header.FirstFreeRecord, 3);
             EXPECT_EQ(t.Records()[2].FirstBlock, 0);
         }},
        {"active count of the index header",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.RecordCount = 7; });
         },
         {DoNotMatch},
         {StartingToFix, IndexesFixed},
         [](TVerifyTable& t) { EXPECT_EQ(IndexHeaderOf(t).RecordCount, 4); }},
        {"self-pointing interior page",
         [](TVerifyTable& t, const TLayout&) {
             const TIndexDescriptor d = IndexHeaderOf(t).Descriptors[2];
             EditBytes(t.IndexPath(), [&](auto& b) {
                 std::uint8_t* page = &b[PageAt(d.RootPage)];
                 page[0] = ptRootInterior;
                 PutU16(page + 1, 1);
                 PutI32(page + IndexPageHeaderSize + d.KeySize, d.RootPage);
                 PutI32(page + IndexPageHeaderSize + d.KeySize + 4, 4);
             });
         },
         {DoNotMatch},
         {StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             EXPECT_EQ(t.NamesInIndexOrder("ByCount"),
                       (std::vector<std::string>{"Customer 2", "Customer 4", "Customer 1", "Customer 5"}));
         }},
        {"leaf entry beyond the records",
         [](TVerifyTable& t, const TLayout&) {
             const TIndexDescriptor d = IndexHeaderOf(t).Descriptors[PrimaryIndexSlot];
             EditBytes(t.IndexPath(), [&](auto& b) { PutI32(&b[PageAt(d.RootPage) + IndexPageHeaderSize + d.KeySize], 99); });
         },
         {DoNotMatch},
         {StartingToFix, IndexesFixed}},
        {"duplicate value under a unique index",
         [](TVerifyTable& t, const TLayout& l) {
             EditBytes(t.DataPath(), [&](auto& b) { b[l.Field(4, NameField) + 10] = '2'; });
         },
         {DoNotMatch},
         {StartingToFix, "Error rebuilding index keys for physical record # 4, error fixed but physical record deleted",
          IndexesFixed},
         [](TVerifyTable& t) {
             const auto r = t.Records();
             EXPECT_EQ(r[3].State, RecordDeleted);
             EXPECT_TRUE(r[3].NotesBlank);
             EXPECT_EQ(r[3].FirstBlock, 0);
             EXPECT_EQ(t.NamesInIndexOrder("ByName"),
                       (std::vector<std::string>{"Customer 1", "Customer 2", "Customer 5"}));
             EXPECT_EQ(IndexHeaderOf(t).RecordCount, 3);
         }},
        {"first block beyond the BLOB file",
         [](TVerifyTable& t, const TLayout& l) {
             EditBytes(t.DataPath(), [&](auto& b) { PutI32(&b[l.Field(2, NotesField) + 1], 999); });
         },
         {Rec("Invalid BLOB offset into BLOB file", 2)},
         {Rec("Invalid BLOB offset into BLOB file", 2) + fixed},
         [](TVerifyTable& t) {
             const auto r = t.Records();
             EXPECT_TRUE(r[1].NotesBlank);
             EXPECT_EQ(r[1].FirstBlock, 0);
             EXPECT_EQ(r[1].Name, "Customer 2");
         }},
        {"blank flag with a block",
         [](TVerifyTable& t, const TLayout& l) {
             EditBytes(t.DataPath(), [&](auto& b) { b[l.Field(4, NotesField)] = 0; });
         },
         {Rec("Invalid BLOB offset into BLOB file", 4)},
         {Rec("Invalid BLOB offset into BLOB file", 4) + fixed},
         [](TVerifyTable& t) { EXPECT_EQ(t.Records()[3].FirstBlock, 0); }},
        {"deleted record with a block",
         [](TVerifyTable& t, const TLayout& l) {
             EditBytes(t.DataPath(), [&](auto& b) { PutI32(&b[l.Field(3, NotesField) + 1], 1); });
         },
         {Rec("Invalid BLOB offset into BLOB file", 3)},
         {Rec("Invalid BLOB offset into BLOB file", 3) + fixed},
         [](TVerifyTable& t) { EXPECT_EQ(t.Records()[2].FirstBlock, 0); }},
        {"first block owned by another value",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditBlock(t.BlobPath(), t.Memos[4].first, [](TBlock& b) { b.SetOwner(777); });
         },
         {Rec("Invalid BLOB offset in BLOB file", 4)},
         {Rec("Invalid BLOB offset in BLOB file", 4) + fixed},
         [](TVerifyTable& t) { EXPECT_TRUE(t.Records()[3].NotesBlank); }},
        {"first block owned by another value, owners reassigned",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditBlock(t.BlobPath(), t.Memos[4].first, [](TBlock& b) { b.SetOwner(777); });
         },
         {Rec("Invalid BLOB offset in BLOB file", 4)},
         {Rec("Invalid BLOB offset in BLOB file", 4) + fixed},
         [](TVerifyTable& t) {
             EXPECT_EQ(surgeon::ReadBlock(t.BlobPath(), t.Memos[4].first).GetOwner(), t.Memos[4].second);
             EXPECT_EQ(t.Memo(4), t.FixtureMemo(4));
         },
         true},
        {"later block owned by another value, owners reassigned",
         [](TVerifyTable& t, const TLayout&) {
             const std::int32_t second = surgeon::ReadBlock(t.BlobPath(), t.Memos[2].first).GetNextBlock();
             surgeon::EditBlock(t.BlobPath(), second, [](TBlock& b) { b.SetOwner(777); });
         },
         {Rec("Invalid intra-block pointer in BLOB file", 2), Rec("BLOB size mismatch in BLOB file", 2)},
         {Rec("Invalid intra-block pointer in BLOB file", 2) + fixed},
         [](TVerifyTable& t) { EXPECT_EQ(t.Memo(2), t.FixtureMemo(2)); },
         true},
        {"total size not above 0",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditBlock(t.BlobPath(), t.Memos[4].first, [](TBlock& b) { b.SetBlobSize(0); });
         },
         {Rec("BLOB size mismatch in BLOB file", 4)},
         {Rec("BLOB size mismatch in BLOB file", 4) + fixed},
         [](TVerifyTable& t) { EXPECT_TRUE(t.Records()[3].NotesBlank); }},
        {"total size 10 too large",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditBlock(t.BlobPath(), t.Memos[2].first, [](TBlock& b) { b.SetBlobSize(b.GetBlobSize() + 10); });
         },
         {Rec("BLOB size mismatch in BLOB file", 2)},
         {Rec("BLOB size mismatch in BLOB file", 2) + fixed},
         [](TVerifyTable& t) {
             EXPECT_EQ(surgeon::ReadBlock(t.BlobPath(), t.Memos[2].first).GetBlobSize(),
                       static_cast<std::int32_t>(FixtureRecords[1].MemoSize));
             EXPECT_FALSE(t.Records()[1].NotesBlank);
         }},
        {"chain pointing at its own block",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditBlock(t.BlobPath(), t.Memos[2].first, [&](TBlock& b) { b.SetNextBlock(t.Memos[2].first); });
         },
         {Rec("Recursive intra-block pointer in BLOB file", 2), Rec("BLOB size mismatch in BLOB file", 2)},
         {Rec("Recursive intra-block pointer in BLOB file", 2) + fixed, Rec("BLOB size mismatch in BLOB file", 2) + fixed},
         [](TVerifyTable& t) {
             const TBlock first = surgeon::ReadBlock(t.BlobPath(), t.Memos[2].first);
             EXPECT_EQ(first.GetNextBlock(), 0);
             EXPECT_EQ(first.GetBlobSize(), static_cast<std::int32_t>(FixtureDataBytes));
         }},
        {"last block claiming 65535 bytes",
         [](TVerifyTable& t, const TLayout&) { surgeon::PutUsedBytes(t.BlobPath(), t.Memos[4].first, 65535); },
         {Rec("Invalid block size in BLOB file", 4)},
         {Rec("Invalid block size in BLOB file", 4) + fixed}},
        {"auto-increment below the identifiers",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.LastAutoIncValue = 2; });
         },
         {"Invalid next available record ID (auto-increment)"},
         {"Invalid next available record ID (auto-increment), error fixed"},
         [](TVerifyTable& t) {
             TDataHeader header;
             header.Decode(vellum::test::ReadFileBytes(t.DataPath()).data());
             EXPECT_EQ(header.LastAutoIncValue, 5);
         }},
        // Header damage an ordinary open refuses: the repair open takes it, the check mends it.
        {"secondary index count 200",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.SecondaryCount = 200; });
         },
         {"Invalid secondary index count in header", DoNotMatch},
         {"Invalid secondary index count in header" + fixed, StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             EXPECT_EQ(IndexHeaderOf(t).SecondaryCount, 2);
             EXPECT_EQ(t.NamesInIndexOrder("ByName"),
                       (std::vector<std::string>{"Customer 1", "Customer 2", "Customer 4", "Customer 5"}));
         }},
        {"record size 0",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.RecordSize = 0; });
         },
         {"Invalid physical record length in table header"},
         {"Invalid physical record length in table header" + fixed},
         [](TVerifyTable& t) {
             const auto r = t.Records();
             ASSERT_EQ(r.size(), 5u);
             EXPECT_EQ(r[1].Name, "Customer 2");
             EXPECT_EQ(r[1].FirstBlock, t.Memos[2].first);
             EXPECT_EQ(t.NamesInIndexOrder("ByCount"),
                       (std::vector<std::string>{"Customer 2", "Customer 4", "Customer 1", "Customer 5"}));
         }},
        {"data file version 4",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.Version = 4; });
         },
         {"Invalid table version in table header"},
         {"Invalid table version in table header" + fixed},
         [](TVerifyTable& t) { EXPECT_EQ(t.Records().size(), 5u); }},
        {"index file version 4",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.Version = 4; });
         },
         {"Invalid index version in header", DoNotMatch},
         {"Invalid index version in header" + fixed, StartingToFix, IndexesFixed},
         [](TVerifyTable& t) { EXPECT_EQ(IndexHeaderOf(t).Version, IndexFileVersion); }},
        {"BLOB file version 4",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditBlobHeader(t.BlobPath(), [](TBlobHeader& h) { h.Version = 4; });
         },
         {"Invalid BLOB version in header"},
         {"Invalid BLOB version in header" + fixed},
         [](TVerifyTable& t) {
             EXPECT_EQ(t.Memo(2), t.FixtureMemo(2));
             EXPECT_EQ(t.Memo(4), t.FixtureMemo(4));
         }},
        {"next block number 0",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditBlobHeader(t.BlobPath(), [](TBlobHeader& h) { h.NextBlock = 0; });
         },
         {"Physical BLOB block count not correct", Rec("Invalid BLOB offset into BLOB file", 2),
          Rec("Invalid BLOB offset into BLOB file", 4)},
         {"Physical BLOB block count not correct" + fixed},
         [](TVerifyTable& t) {
             EXPECT_EQ(t.Memo(2), t.FixtureMemo(2));
             EXPECT_EQ(t.Memo(4), t.FixtureMemo(4));
         }},
        {"key compression 9",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.Descriptors[1].Compression = 9; });
         },
         {"Invalid key compression for index ByName", DoNotMatch},
         {"Invalid key compression for index ByName" + fixed, StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             EXPECT_EQ(t.NamesInIndexOrder("ByName"),
                       (std::vector<std::string>{"Customer 1", "Customer 2", "Customer 4", "Customer 5"}));
         }},
        {"next page number 0",
         [](TVerifyTable& t, const TLayout&) {
             surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.NextPage = 0; });
         },
         // Every page pointer (the memo words give the text index a root too) lies beyond a count
         // of no pages; verification cannot read the
         // text-index parameters either.
         {"Invalid next page number in header", "Invalid root page pointer for index ",
          "Invalid root page pointer for index ByName", "Invalid root page pointer for index ByCount",
          "Invalid root page pointer for index Sys Text", "Invalid data root page pointer for index Sys Text",
          "Invalid or corrupt text indexing parameters in index",
          DoNotMatch},
         {"Invalid next page number in header" + fixed, "Invalid root page pointer for index " + fixed,
          "Invalid root page pointer for index ByName" + fixed, "Invalid root page pointer for index ByCount" + fixed,
          "Invalid root page pointer for index Sys Text" + fixed,
          "Invalid data root page pointer for index Sys Text" + fixed, StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             EXPECT_EQ(t.NamesInIndexOrder("ByCount"),
                       (std::vector<std::string>{"Customer 2", "Customer 4", "Customer 1", "Customer 5"}));
         }},
        {"half a record at the end",
         [](TVerifyTable& t, const TLayout& l) { surgeon::Append(t.DataPath(), l.RecordSize / 2); },
         {"Physical records not aligned on even record size boundaries"},
         {"Physical records not aligned on even record size boundaries, error fixed"},
         [](TVerifyTable& t) { EXPECT_EQ(t.Records().size(), 5u); }},
    };
}

class RepairDamage : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RepairDamage, VerifyReportsRepairMendsSecondVerifyIsClean)
{
    const TDamageCase c = DamageCases()[GetParam()];
    SCOPED_TRACE(c.Name);
    TVerifyTable t;
    t.Create();
    c.Damage(t, LayoutOf(t));

    const auto damaged = t.Snapshot();
    const TRunLog verify = t.Run(true);
    Lines expected{TVerifyTable::Start(true)};
    expected.insert(expected.end(), c.Verify.begin(), c.Verify.end());
    expected.push_back(TVerifyTable::End(true));
    EXPECT_EQ(verify.Log, expected);
    EXPECT_FALSE(verify.Result);
    EXPECT_TRUE(t.Snapshot() == damaged) << "verification wrote";

    const TRunLog repair = t.Run(false, c.ReassignOwners);
    expected = {TVerifyTable::Start(false)};
    expected.insert(expected.end(), c.Repair.begin(), c.Repair.end());
    expected.push_back(TVerifyTable::End(false));
    EXPECT_EQ(repair.Log, expected);
    EXPECT_EQ(repair.Result, c.RepairResult);

    const TRunLog again = t.Run(true);
    EXPECT_TRUE(again.Result);
    EXPECT_EQ(again.Log, (Lines{TVerifyTable::Start(true), TVerifyTable::End(true)}));
    if (c.Check) c.Check(t);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, RepairDamage, ::testing::Range<std::size_t>(0, DamageCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = DamageCases()[info.param].Name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The header damage that only a repair open takes: an ordinary open refuses it as before.
TEST(RepairOpen, OrdinaryOpenStillRefusesDamagedHeaders)
{
    struct TCase {
        const char* Name;
        std::function<void(TVerifyTable&)> Damage;
        EngineCode Code;
    };
    const TCase cases[] = {
        {"secondary count 200",
         [](TVerifyTable& t) { surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.SecondaryCount = 200; }); },
         VELLUM_HEADERCORRUPT},
        {"record size 0",
         [](TVerifyTable& t) { surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.RecordSize = 0; }); },
         VELLUM_HEADERCORRUPT},
        {"data version 4",
         [](TVerifyTable& t) { surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.Version = 4; }); },
         VELLUM_OLDVERSION},
        {"index version 4",
         [](TVerifyTable& t) { surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.Version = 4; }); },
         VELLUM_OLDVERSION},
        {"BLOB version 4",
         [](TVerifyTable& t) { surgeon::EditBlobHeader(t.BlobPath(), [](TBlobHeader& h) { h.Version = 4; }); },
         VELLUM_OLDVERSION},
        {"next block number 0",
         [](TVerifyTable& t) { surgeon::EditBlobHeader(t.BlobPath(), [](TBlobHeader& h) { h.NextBlock = 0; }); },
         VELLUM_HEADERCORRUPT},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVerifyTable t;
        t.Create();
        c.Damage(t);
        try {
            t.Env.OpenCursor(TableName, true);
            ADD_FAILURE() << "opened";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.Code);
        }
        // The maintenance open of the run does not stay behind for the next open.
        EXPECT_FALSE(t.Run(true).Result);
        try {
            t.Env.OpenCursor(TableName, true);
            ADD_FAILURE() << "opened after verification";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.Code);
        }
    }
}

// A data header block size the BLOB file does not bear out (0 means 512; the file has
// 64-byte blocks): the file's count and size prove another size, so nothing is cut or
// recounted and no chain is checked; the findings cannot be fixed and every block stays.
TEST(RepairBlobBlockSize, ASizeTheFileDisprovesCutsNothing)
{
    const std::string aligned = "BLOB blocks not aligned on even block size boundaries";
    const std::string count = "Physical BLOB block count not correct";
    const std::string cannot(RepairCannotBeFixed);
    struct TCase {
        std::uint32_t BlockSize;
        Lines Verify;
        Lines Repair;
    };
    const TCase cases[] = {
        {0, {aligned, count}, {aligned + cannot, count + cannot}},
        {128, {count}, {count + cannot}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.BlockSize);
        TVerifyTable t;
        t.Create();
        const auto records = t.Records();
        const std::vector<std::uint8_t> blob = vellum::test::ReadFileBytes(t.BlobPath());
        surgeon::EditDataHeader(t.DataPath(), [&](TDataHeader& h) { h.BlobBlockSize = c.BlockSize; });
        const auto damaged = t.Snapshot();

        auto lines = [](const TRunLog& run) { return Lines(run.Log.begin() + 1, run.Log.end() - 1); };
        const TRunLog verify = t.Run(true);
        EXPECT_FALSE(verify.Result);
        EXPECT_EQ(lines(verify), c.Verify);
        EXPECT_TRUE(t.Snapshot() == damaged) << "verification wrote";

        for (int run = 0; run < 2; ++run) {
            const TRunLog repair = t.Run(false);
            EXPECT_FALSE(repair.Result);
            EXPECT_EQ(lines(repair), c.Repair);
        }
        const std::vector<std::uint8_t> after = vellum::test::ReadFileBytes(t.BlobPath());
        ASSERT_EQ(after.size(), blob.size());
        EXPECT_TRUE(std::equal(blob.begin() + BlobHeaderSize, blob.end(), after.begin() + BlobHeaderSize));
        EXPECT_EQ(t.Records(), records);

        // With the block size put back, every memo reads as it was written.
        surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.BlobBlockSize = FixtureBlockSize; });
        EXPECT_EQ(t.Memo(2), t.FixtureMemo(2));
        EXPECT_EQ(t.Memo(4), t.FixtureMemo(4));
        EXPECT_TRUE(t.Run(true).Result);
    }
}

// Values that size, divide or steer: each run ends with its result or an engine error,
// verification writes nothing, and a second repair finds only what cannot be fixed.
TEST(RepairUnsafeValues, EndWithoutCrashOrHang)
{
    struct TCase {
        const char* Name;
        std::function<void(TVerifyTable&)> Damage;
    };
    const TCase cases[] = {
        {"secondary count 200",
         [](TVerifyTable& t) { surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.SecondaryCount = 200; }); }},
        {"record size 0",
         [](TVerifyTable& t) { surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.RecordSize = 0; }); }},
        {"BLOB block size 0",
         [](TVerifyTable& t) { surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.BlobBlockSize = 0; }); }},
        {"BLOB block size 32",
         [](TVerifyTable& t) { surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.BlobBlockSize = 32; }); }},
        {"record count far beyond the file",
         [](TVerifyTable& t) {
             surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.NextRecordNumber = 100000000; });
         }},
        {"block count far beyond the file",
         [](TVerifyTable& t) { surgeon::EditBlobHeader(t.BlobPath(), [](TBlobHeader& h) { h.NextBlock = 2000000000; }); }},
    };
    const std::string cannot = std::string(RepairCannotBeFixed);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVerifyTable t;
        t.Create();
        c.Damage(t);
        const auto damaged = t.Snapshot();
        auto attempt = [&](bool verifyOnly) -> TRunLog {
            try {
                return t.Run(verifyOnly);
            } catch (const EVellumEngineError&) {
                return {};
            }
        };
        attempt(true);
        EXPECT_TRUE(t.Snapshot() == damaged) << "verification wrote";
        attempt(false);
        const TRunLog again = attempt(false);
        for (std::size_t i = 1; i + 1 < again.Log.size(); ++i)
            EXPECT_TRUE(again.Log[i].ends_with(cannot)) << again.Log[i];
    }
}

}  // namespace

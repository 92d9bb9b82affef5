// The verify-and-repair run over the damage catalogue: for each damage a verification on a
// copy (its lines, result false, the files byte-identical), a repair (its lines, result
// false, the mended values), and a second verification that finds the table sound.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/engine/core/maintenance/VerifyRepairFixture.h"

namespace {

using namespace verifytest;

// Byte places of the fixture table's stored records, pages and blocks.
struct TLayout {
    // The distance from one stored record to the next. It is read from the header on disk, so a
    // layout taken after the record size was damaged would place every record wrongly.
    std::size_t RecordSize = 0;
    std::size_t RecordsStart = 0;
    // Copied from the fixture's own definition rather than decoded from the file. Offsets in it
    // count from the start of a record, which is why Field adds them to Record.
    std::vector<TFieldDescriptor> Fields;

    // Records are numbered from 1 and stored back to back, so record 1 starts at RecordsStart and
    // record 4 lies 3 * RecordSize further on. A number of 0 would give a place before the first
    // record, inside the header or descriptors.
    std::size_t Record(std::int32_t n) const { return RecordsStart + static_cast<std::size_t>(n - 1) * RecordSize; }
    // Field numbers start at 1 as well, hence the minus 1 into the vector. The place returned is
    // that of the field's flag byte and the value starts one byte later, so callers add 1 to reach
    // a memo's block number and 10 to reach the digit of "Customer 1".
    std::size_t Field(std::int32_t n, std::uint16_t field) const { return Record(n) + Fields[field - 1u].Offset; }
};

// Works out the places from the data file as it stands at the call: the header gives the record
// size and the number of field descriptors, and the records begin behind those. Call it while the
// header is still sound, because nothing here checks the decoded values.
TLayout LayoutOf(const TVerifyTable& t)
{
    TLayout l;
    std::vector<std::uint8_t> bytes = vellum::test::ReadFileBytes(t.DataPath());
    TDataHeader header;
    header.Decode(bytes.data());
    l.RecordSize = header.RecordSize;
    // The descriptors follow the fixed header directly, one for each field, so the start of the
    // records moves with the field count.
    l.RecordsStart = DataHeaderSize + FieldDescriptorSize * static_cast<std::size_t>(header.FieldCount);
    l.Fields = t.Fields;
    return l;
}

// Pages are counted from the very start of the index file, so page n lies at n * IndexPageSize
// with no base to add. Records differ: they are counted from 1 and begin behind a header.
std::size_t PageAt(std::int32_t n) { return static_cast<std::size_t>(n) * IndexPageSize; }

// Builds the part of a log line that names a record. The repair's suffix goes behind the number,
// so callers append ", error fixed" to the result and not to the text they pass in.
std::string Rec(const char* text, int n) { return std::string(text) + " for physical record # " + std::to_string(n); }

// The verification's single line for index damage of whatever sort. The repair extends the same
// text in StartingToFix, so the two runs log different lines for one finding. StartingToFix reads
// this string while it is initialised, so this definition has to stay above it.
const std::string DoNotMatch = "Indexes do not match record data and are invalid";
const std::string StartingToFix = DoNotMatch + ", starting to fix indexes";
const std::string IndexesFixed = "Invalid indexes fixed";

// One entry of the catalogue: how to damage a fresh table, the exact lines both runs must log, and
// what the mended table must hold. The lines are compared as whole ordered lists, so a missing,
// additional or swapped line fails the case.
struct TDamageCase {
    // Shown in failure traces and also turned into the test's name, where every character other
    // than a letter or digit becomes an underscore. Two names that differ just in punctuation
    // would therefore collide, and the test framework refuses duplicate names.
    const char* Name;
    // Receives the layout measured before the damage, so it can still find records after it has
    // changed the header.
    std::function<void(TVerifyTable&, const TLayout&)> Damage;
    Lines Verify;  // between the start and end lines
    Lines Repair;
    // What the repaired table must hold (none: nothing beyond the second verification).
    std::function<void(TVerifyTable&)> Check = nullptr;
    // Passed to the repair run. When true, a block that carries a foreign owner is given the
    // record's own identifier and the value is kept; when false, the value is dropped.
    bool ReassignOwners = false;
    // A repair that found something answers false even if it mended all of it, so the cases below
    // leave this at false. It is the second verification that must answer true.
    bool RepairResult = false;
};

// Builds the whole list anew at each call, and the test picks its entry by position. Fixture
// records 1, 2, 4 and 5 are active and record 3 is deleted; records 2 and 4 carry memos. Record n
// starts out with identifier n and the name "Customer n".
std::vector<TDamageCase> DamageCases()
{
    using surgeon::EditBytes;
    const std::string fixed = ", error fixed";
    return {
        {"identifier 0",
         [](TVerifyTable& t, const TLayout& l) {
             // Identifier 0 counts as no identifier. The key for the old one is still in the
             // index, so the verification reports the record and the index mismatch together.
             EditBytes(t.DataPath(), [&](auto& b) { PutI32(&b[l.Record(4) + RecordIdOffset], 0); });
         },
         {"Logical record ID for physical record # 4 is invalid", DoNotMatch},
         {"Logical record ID for physical record # 4 is invalid, error fixed", StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             const auto r = t.Records();
             // The vector counts from 0, so r[3] is physical record 4. Identifiers up to 5 have
             // been given out, so the replacement is 6 and not the 4 that was lost.
             EXPECT_EQ(r[3].Id, 6);
             EXPECT_EQ(r[3].Name, "Customer 4");
         }},
        {"duplicate identifier",
         [](TVerifyTable& t, const TLayout& l) {
             // Records 1 and 5 now both carry identifier 1. The earlier one in physical order
             // keeps it and the later one gets a new number.
             EditBytes(t.DataPath(), [&](auto& b) { PutI32(&b[l.Record(5) + RecordIdOffset], 1); });
         },
         {"Logical record ID for physical record # 5 is invalid", DoNotMatch},
         {"Logical record ID for physical record # 5 is invalid, error fixed", StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             const auto r = t.Records();
             EXPECT_EQ(r[0].Id, 1);
             // The highest identifier left among the records is 4, yet the new one is 6: numbering
             // goes on from the table's counter, so the lost 5 is not handed out a second time.
             EXPECT_EQ(r[4].Id, 6);
         }},
        {"identifier 0 while the counter stands at the largest value",
         [](TVerifyTable& t, const TLayout& l) {
             EditBytes(t.DataPath(), [&](auto& b) {
                 PutI32(&b[l.Record(4) + RecordIdOffset], 0);
                 // Record 5 takes the largest 32-bit value so that a counter at that value is
                 // borne out by a record. Counting on from there would overflow, and the search
                 // for a new identifier has to wrap round.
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
             // Byte 0 of the field is its flag, so the ten letters of "Customer 1" fill bytes 1 to
             // 10 and byte 10 is the digit. The record becomes "Customer 9" while the index still
             // holds the old key.
             EditBytes(t.DataPath(), [&](auto& b) { b[l.Field(1, NameField) + 10] = '9'; });
         },
         {DoNotMatch},
         {StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             // The record's bytes are taken as the truth and the index follows them, so the
             // renamed record moves from first place to last. Restoring the old name would be the
             // wrong mend.
             EXPECT_EQ(t.NamesInIndexOrder("ByName"),
                       (std::vector<std::string>{"Customer 2", "Customer 4", "Customer 5", "Customer 9"}));
         }},
        {"deleted record flipped to active",
         [](TVerifyTable& t, const TLayout& l) {
             // Record 3 becomes active without having a key in the ordinary indexes. The repair
             // keeps it as a fifth active record instead of turning it back to deleted.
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
             // Records 1 and 3 are both deleted now, and the chain of free records has to begin at
             // 3. A deleted record holds a link in place of its own number, so a wrong head would
             // lose free records or hand out one that is in use.
             EXPECT_EQ(header.FirstFreeRecord, 3);
             EXPECT_EQ(t.Records()[2].FirstBlock, 0);
         }},
        {"active count of the index header",
         [](TVerifyTable& t, const TLayout&) {
             // The table has 4 active records. A wrong count in the index header is logged as
             // index damage, with no line of its own, and is put right by the same rebuild.
             surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.RecordCount = 7; });
         },
         {DoNotMatch},
         {StartingToFix, IndexesFixed},
         [](TVerifyTable& t) { EXPECT_EQ(IndexHeaderOf(t).RecordCount, 4); }},
        {"self-pointing interior page",
         [](TVerifyTable& t, const TLayout&) {
             // Slot 2 is the "ByCount" index, whose order the check below reads back.
             const TIndexDescriptor d = IndexHeaderOf(t).Descriptors[2];
             EditBytes(t.IndexPath(), [&](auto& b) {
                 std::uint8_t* page = &b[PageAt(d.RootPage)];
                 // Turns the root into an interior page with one entry that leads back to the same
                 // page. The entry is a key, a 4-byte page number and another 4-byte value; the
                 // key bytes are left as they were. A walk that follows child pages without noting
                 // where it has been would not end.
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
             // In a leaf the record number stands right behind the key. 99 lies beyond the table's
             // 5 records, so a reader that trusted the entry would read past the end of the data
             // file.
             EditBytes(t.IndexPath(), [&](auto& b) { PutI32(&b[PageAt(d.RootPage) + IndexPageHeaderSize + d.KeySize], 99); });
         },
         {DoNotMatch},
         {StartingToFix, IndexesFixed}},
        {"duplicate value under a unique index",
         [](TVerifyTable& t, const TLayout& l) {
             // Record 4 becomes a second "Customer 2" under the unique index. The verification can
             // say just that index and records differ; the clash itself shows when the rebuild
             // tries to enter both keys, which is why the line naming record 4 is found in the
             // repair alone.
             EditBytes(t.DataPath(), [&](auto& b) { b[l.Field(4, NameField) + 10] = '2'; });
         },
         {DoNotMatch},
         {StartingToFix, "Error rebuilding index keys for physical record # 4, error fixed but physical record deleted",
          IndexesFixed},
         [](TVerifyTable& t) {
             const auto r = t.Records();
             // Of two records with the same unique key the later one is deleted. Its memo
             // reference is cleared with it, because a deleted record that still names a block is
             // a finding in its own right, and the active count falls from 4 to 3.
             EXPECT_EQ(r[3].State, RecordDeleted);
             EXPECT_TRUE(r[3].NotesBlank);
             EXPECT_EQ(r[3].FirstBlock, 0);
             EXPECT_EQ(t.NamesInIndexOrder("ByName"),
                       (std::vector<std::string>{"Customer 1", "Customer 2", "Customer 5"}));
             EXPECT_EQ(IndexHeaderOf(t).RecordCount, 3);
         }},
        // A value the repair drops or cuts back takes its old words out of the text index.
        {"first block beyond the BLOB file",
         [](TVerifyTable& t, const TLayout& l) {
             // The block number follows the field's flag byte. The wording "offset into BLOB file"
             // marks a bad reference in the record itself, whereas "offset in BLOB file" marks a
             // block that exists but does not belong to the value.
             EditBytes(t.DataPath(), [&](auto& b) { PutI32(&b[l.Field(2, NotesField) + 1], 999); });
         },
         {Rec("Invalid BLOB offset into BLOB file", 2)},
         {Rec("Invalid BLOB offset into BLOB file", 2) + fixed, StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             const auto r = t.Records();
             EXPECT_TRUE(r[1].NotesBlank);
             EXPECT_EQ(r[1].FirstBlock, 0);
             EXPECT_EQ(r[1].Name, "Customer 2");
         }},
        {"blank flag with a block",
         [](TVerifyTable& t, const TLayout& l) {
             // Flag 0 says the memo is blank while the block number behind it is still set. The
             // flag wins: the number is cleared, and the memo's words leave the text index.
             EditBytes(t.DataPath(), [&](auto& b) { b[l.Field(4, NotesField)] = 0; });
         },
         {Rec("Invalid BLOB offset into BLOB file", 4)},
         {Rec("Invalid BLOB offset into BLOB file", 4) + fixed, StartingToFix, IndexesFixed},
         [](TVerifyTable& t) { EXPECT_EQ(t.Records()[3].FirstBlock, 0); }},
        {"deleted record with a block",
         [](TVerifyTable& t, const TLayout& l) {
             // Deleted record 3 is given block 1. No index lines follow the mend, since a deleted
             // record has no words in the text index that would have to go.
             EditBytes(t.DataPath(), [&](auto& b) { PutI32(&b[l.Field(3, NotesField) + 1], 1); });
         },
         {Rec("Invalid BLOB offset into BLOB file", 3)},
         {Rec("Invalid BLOB offset into BLOB file", 3) + fixed},
         [](TVerifyTable& t) { EXPECT_EQ(t.Records()[2].FirstBlock, 0); }},
        {"first block owned by another value",
         [](TVerifyTable& t, const TLayout&) {
             // The pair in Memos holds the number of the memo's first block and the owner
             // identifier that belongs in it. With the owner changed to 777 the block no longer
             // proves to be this record's, and without reassigning the memo becomes blank.
             surgeon::EditBlock(t.BlobPath(), t.Memos[4].first, [](TBlock& b) { b.SetOwner(777); });
         },
         {Rec("Invalid BLOB offset in BLOB file", 4)},
         {Rec("Invalid BLOB offset in BLOB file", 4) + fixed, StartingToFix, IndexesFixed},
         [](TVerifyTable& t) { EXPECT_TRUE(t.Records()[3].NotesBlank); }},
        {"first block owned by another value, owners reassigned",
         [](TVerifyTable& t, const TLayout&) {
             // The same damage as in the case above, but the repair may rewrite the owner. No
             // index lines are expected, because the memo keeps its text and so its words stay as
             // indexed.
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
             // The memo of record 2 runs over more than one block, so the owner can be damaged
             // behind the first. The verification stops following the chain there and also finds
             // fewer bytes than the total size says; the repair mends the owner first, the chain
             // is whole again, and no size line follows.
             const std::int32_t second = surgeon::ReadBlock(t.BlobPath(), t.Memos[2].first).GetNextBlock();
             surgeon::EditBlock(t.BlobPath(), second, [](TBlock& b) { b.SetOwner(777); });
         },
         {Rec("Invalid intra-block pointer in BLOB file", 2), Rec("BLOB size mismatch in BLOB file", 2)},
         {Rec("Invalid intra-block pointer in BLOB file", 2) + fixed},
         [](TVerifyTable& t) { EXPECT_EQ(t.Memo(2), t.FixtureMemo(2)); },
         true},
        {"total size not above 0",
         [](TVerifyTable& t, const TLayout&) {
             // A total size that is not above 0 leaves no value to keep, so the memo is dropped
             // even though its block is sound. Compare the next case, where the size is wrong but
             // the bytes can be counted.
             surgeon::EditBlock(t.BlobPath(), t.Memos[4].first, [](TBlock& b) { b.SetBlobSize(0); });
         },
         {Rec("BLOB size mismatch in BLOB file", 4)},
         {Rec("BLOB size mismatch in BLOB file", 4) + fixed, StartingToFix, IndexesFixed},
         [](TVerifyTable& t) { EXPECT_TRUE(t.Records()[3].NotesBlank); }},
        {"total size 10 too large",
         [](TVerifyTable& t, const TLayout&) {
             // The chain itself is intact, so the repair counts the bytes its blocks hold and
             // writes that as the total. The text does not change, hence no rebuild.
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
             // The first block leads back to itself, so the rest of the memo can no longer be
             // reached. The repair ends the chain here and cuts the total size to what is left.
             surgeon::EditBlock(t.BlobPath(), t.Memos[2].first, [&](TBlock& b) { b.SetNextBlock(t.Memos[2].first); });
         },
         {Rec("Recursive intra-block pointer in BLOB file", 2), Rec("BLOB size mismatch in BLOB file", 2)},
         {Rec("Recursive intra-block pointer in BLOB file", 2) + fixed, Rec("BLOB size mismatch in BLOB file", 2) + fixed,
          StartingToFix, IndexesFixed},
         [](TVerifyTable& t) {
             const TBlock first = surgeon::ReadBlock(t.BlobPath(), t.Memos[2].first);
             EXPECT_EQ(first.GetNextBlock(), 0);
             // One block is all that remains, and it was full because the memo went on behind it,
             // so the size becomes the data capacity of a single block. The words in the lost part
             // are the reason for the rebuild.
             EXPECT_EQ(first.GetBlobSize(), static_cast<std::int32_t>(FixtureDataBytes));
         }},
        {"last block claiming 65535 bytes",
         [](TVerifyTable& t, const TLayout&) { surgeon::PutUsedBytes(t.BlobPath(), t.Memos[4].first, 65535); },
         {Rec("Invalid block size in BLOB file", 4)},
         {Rec("Invalid block size in BLOB file", 4) + fixed, StartingToFix, IndexesFixed}},
        {"auto-increment below the identifiers",
         [](TVerifyTable& t, const TLayout&) {
             // The highest identifier in the table is 5. A counter at 2 would hand out 3 next,
             // which a record already carries.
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
             // The count steers how many index descriptors a reader goes through. The repair has
             // to find the real number, 2, from something other than this field, and both
             // secondary indexes must still be there afterwards.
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
             // Record 2 is the telling one: a wrong record length would still leave record 1 in
             // its place but would shift all that follow. Its name and its block number together
             // show that the old length is back.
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
             // With a count of no blocks, the references of records 2 and 4 both lie beyond the
             // file's stated end, so the verification reports them. The repair puts the count
             // right before it looks at the records, and the two references are then good and
             // cause no lines.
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
             // Slot 1 is "ByName". The line names the index, and the index is rebuilt after the
             // header value is mended, because its pages cannot be read under an unknown
             // compression.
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
             // The first root page line ends behind "index " because the primary index in slot 0
             // carries no name. The repair has no line about the text parameters, so its list is
             // one finding shorter than the verification's.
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

// The parameter is a position in DamageCases, so each damage runs as a test of its own on a new
// table.
class RepairDamage : public ::testing::TestWithParam<std::size_t> {};

// Runs one catalogue entry through verification, repair and second verification on the same table,
// and makes the entry's own check last. That order matters, since the checks read through indexes
// and memos that would fail on a table still damaged.
TEST_P(RepairDamage, VerifyReportsRepairMendsSecondVerifyIsClean)
{
    // Taken by value, because DamageCases returns a temporary vector and a reference into it would
    // dangle after this statement.
    const TDamageCase c = DamageCases()[GetParam()];
    SCOPED_TRACE(c.Name);
    TVerifyTable t;
    t.Create();
    // The layout is an argument and is therefore measured before the damage runs. Cases that set
    // the record size to 0 would otherwise be handed useless places.
    c.Damage(t, LayoutOf(t));

    // Taken after the damage, so the later comparison shows what the verification wrote and not
    // what the case did.
    const auto damaged = t.Snapshot();
    const TRunLog verify = t.Run(true);
    Lines expected{TVerifyTable::Start(true)};
    expected.insert(expected.end(), c.Verify.begin(), c.Verify.end());
    expected.push_back(TVerifyTable::End(true));
    EXPECT_EQ(verify.Log, expected);
    EXPECT_FALSE(verify.Result);
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not the bytes of
    // whole files.
    EXPECT_TRUE(t.Snapshot() == damaged) << "verification wrote";

    const TRunLog repair = t.Run(false, c.ReassignOwners);
    expected = {TVerifyTable::Start(false)};
    expected.insert(expected.end(), c.Repair.begin(), c.Repair.end());
    expected.push_back(TVerifyTable::End(false));
    EXPECT_EQ(repair.Log, expected);
    EXPECT_EQ(repair.Result, c.RepairResult);

    const TRunLog again = t.Run(true);
    EXPECT_TRUE(again.Result);
    // A sound table logs the start and end lines and nothing between them. This catches a repair
    // that mends one thing and leaves a new finding behind.
    EXPECT_EQ(again.Log, (Lines{TVerifyTable::Start(true), TVerifyTable::End(true)}));
    // An entry that gives no check holds an empty function, and calling that would throw.
    if (c.Check) c.Check(t);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, RepairDamage, ::testing::Range<std::size_t>(0, DamageCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Test names may hold letters, digits and underscores, so "record
                             // size 0" becomes "record_size_0". The cast to unsigned char is
                             // needed because isalnum has undefined behaviour for negative values.
                             std::string name = DamageCases()[info.param].Name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The header damage that only a repair open takes: an ordinary open refuses it as before.
TEST(RepairOpen, OrdinaryOpenStillRefusesDamagedHeaders)
{
    // Pairs a header damage with the error the ordinary open must give. A foreign version number
    // is told apart from a value that cannot be right: the first gives VELLUM_OLDVERSION, the
    // second VELLUM_HEADERCORRUPT.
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
            // Reaching the next line means the open took the damaged header, which is a failure.
            // An exception of another type is not caught here and also fails the test.
            t.Env.OpenCursor(TableName, true);
            ADD_FAILURE() << "opened";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.Code);
        }
        // The maintenance open of the run does not stay behind for the next open.
        EXPECT_FALSE(t.Run(true).Result);
        // The verification in between opened the same table with the tolerant open and changed
        // nothing on disk. If that open were kept for reuse, this one could succeed on it, so the
        // same code has to come back.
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
    // The two sizes fail differently. Under 512-byte blocks the file does not divide evenly and
    // the count is wrong too; under 128 it divides evenly, so the count alone gives the size away.
    const TCase cases[] = {
        {0, {aligned, count}, {aligned + cannot, count + cannot}},
        {128, {count}, {count + cannot}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.BlockSize);
        TVerifyTable t;
        t.Create();
        // Records and blocks are read before the damage, because they are what the repairs below
        // must leave as it was.
        const auto records = t.Records();
        const std::vector<std::uint8_t> blob = vellum::test::ReadFileBytes(t.BlobPath());
        surgeon::EditDataHeader(t.DataPath(), [&](TDataHeader& h) { h.BlobBlockSize = c.BlockSize; });
        const auto damaged = t.Snapshot();

        // Drops the start and end lines. It needs a log of at least two lines, as the iterators
        // would otherwise cross.
        auto lines = [](const TRunLog& run) { return Lines(run.Log.begin() + 1, run.Log.end() - 1); };
        const TRunLog verify = t.Run(true);
        EXPECT_FALSE(verify.Result);
        EXPECT_EQ(lines(verify), c.Verify);
        EXPECT_TRUE(t.Snapshot() == damaged) << "verification wrote";

        // The findings stay, so a second repair has to report exactly the same lines. A first run
        // that had quietly cut or recounted something would show up as a difference.
        for (int run = 0; run < 2; ++run) {
            const TRunLog repair = t.Run(false);
            EXPECT_FALSE(repair.Result);
            EXPECT_EQ(lines(repair), c.Repair);
        }
        const std::vector<std::uint8_t> after = vellum::test::ReadFileBytes(t.BlobPath());
        // The sizes have to match before the next line, since std::equal reads as many bytes from
        // the second file as the first one has.
        ASSERT_EQ(after.size(), blob.size());
        // The file's header is left out of the comparison; what has to stay byte for byte is the
        // blocks behind it.
        EXPECT_TRUE(std::equal(blob.begin() + BlobHeaderSize, blob.end(), after.begin() + BlobHeaderSize));
        EXPECT_EQ(t.Records(), records);

        // With the block size put back, every memo reads as it was written.
        surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.BlobBlockSize = FixtureBlockSize; });
        EXPECT_EQ(t.Memo(2), t.FixtureMemo(2));
        EXPECT_EQ(t.Memo(4), t.FixtureMemo(4));
        // With the one damaged value restored the table verifies as sound, so the two repairs did
        // no harm elsewhere.
        EXPECT_TRUE(t.Run(true).Result);
    }
}

// Values that size, divide or steer: each run ends with its result or an engine error,
// verification writes nothing, and a second repair finds only what cannot be fixed.
TEST(RepairUnsafeValues, EndWithoutCrashOrHang)
{
    // No expected lines are given here, because some of these values may end a run with an engine
    // error. What is tested is that the run ends and what it leaves behind.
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
             // A loop or an allocation sized by this count would go far beyond the few records the
             // file holds.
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
        // An engine error is an allowed ending and gives an empty log. Anything else thrown leaves
        // the lambda and fails the test.
        auto attempt = [&](bool verifyOnly) -> TRunLog {
            try {
                return t.Run(verifyOnly);
            } catch (const EVellumEngineError&) {
                return {};
            }
        };
        attempt(true);
        EXPECT_TRUE(t.Snapshot() == damaged) << "verification wrote";
        // The first repair's log is not looked at, since it may mix mended findings with others.
        // The second repair is the one to judge: a finding that was mended must not come back.
        attempt(false);
        const TRunLog again = attempt(false);
        // Goes over the lines between start and end. Writing the bound as i + 1 < size keeps it
        // right for the empty log of a failed run, where size() - 1 would wrap round to a huge
        // number.
        for (std::size_t i = 1; i + 1 < again.Log.size(); ++i)
            EXPECT_TRUE(again.Log[i].ends_with(cannot)) << again.Log[i];
    }
}

}  // namespace

// ---- damage after which one repair must leave a table every open reads ----------------

namespace {

using namespace verifytest;

const std::string FirstCheckLine = "Indexes do not match record data and are invalid";

// A table of 60 records: memos on every third, records 7 and 60 deleted.
void CreateSixty(TVerifyTable& t)
{
    // The first function gives the memo length and the second says which records are deleted.
    // Lengths are 3n bytes, so record 3 has 9 bytes and record 30 has 90, which needs more than
    // one 64-byte block. With records 7 and 60 deleted, 58 stay active.
    t.CreateMany(60, [](std::int32_t n) -> std::size_t { return n % 3 == 0 ? static_cast<std::size_t>(n) * 3 : 0; },
                 [](std::int32_t n) { return n == 7 || n == 60; });
}

bool HasLine(const TRunLog& run, const std::string& line)
{
    // The whole line must match, so a finding with ", error fixed" behind it does not count as the
    // bare finding, nor the other way round.
    return std::find(run.Log.begin(), run.Log.end(), line) != run.Log.end();
}

bool HasLineStarting(const TRunLog& run, const std::string& text)
{
    // Matches the beginning of a line, for messages whose end varies.
    return std::any_of(run.Log.begin(), run.Log.end(), [&](const std::string& l) { return l.starts_with(text); });
}

// Verify, repair, verify: the repair ends with its result, the second verification is
// clean and every record reads in every order.
void ExpectOneRepairConverges(TVerifyTable& t)
{
    // The table must already be damaged in a way the verification reports: a damage it misses
    // fails at the first result below. Callers still check for themselves how many records remain.
    const auto damaged = t.Snapshot();
    const TRunLog verify = t.Run(true);
    EXPECT_FALSE(verify.Result);
    // A verification that trips over an exception logs it as an unexpected error. Its result would
    // be false as well, so the result alone would not tell a finding from a failure.
    EXPECT_FALSE(HasLineStarting(verify, "Unexpected error")) << ::testing::PrintToString(verify.Log);
    EXPECT_TRUE(t.Snapshot() == damaged) << "verification wrote";
    const TRunLog repair = t.Run(false);
    EXPECT_FALSE(repair.Result) << ::testing::PrintToString(repair.Log);
    const TRunLog again = t.Run(true);
    EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
    EXPECT_EQ(again.Log.size(), 2u) << ::testing::PrintToString(again.Log);
    // An empty string means that no read failed. It is asked for separately from the verification,
    // so that the ordinary way of reading has to agree that the table is whole.
    EXPECT_EQ(t.ReadEverything(), "");
}

}  // namespace

// A torn first page of the data file (header and descriptors zeroed), or a field count of
// 0: the layout cannot be known, so the run stops before the index header and the record
// pass, and the repair writes nothing.
TEST(RepairConverges, UntrustedFieldCountStopsWithoutWriting)
{
    struct TCase {
        const char* Name;
        std::function<void(TVerifyTable&)> Damage;
    };
    const TCase cases[] = {
        {"first page zeroed",
         [](TVerifyTable& t) {
             // Clears the first IndexPageSize bytes of the data file. fill_n does not look at the
             // vector's end, so the table has to be large enough to have that many; the 61 records
             // below see to it.
             surgeon::EditBytes(t.DataPath(), [](auto& b) { std::fill_n(b.begin(), IndexPageSize, 0); });
         }},
        {"field count 0",
         [](TVerifyTable& t) { surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.FieldCount = 0; }); }},
    };
    const std::string finding = "Invalid field count in table header";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVerifyTable t;
        t.CreateMany(61, [](std::int32_t n) -> std::size_t { return n % 4 == 0 ? 30 : 0; },
                     [](std::int32_t n) { return n == 5; });
        c.Damage(t);
        const auto damaged = t.Snapshot();
        // One verification and two repairs, each compared with the same snapshot. The second
        // repair shows that the first left nothing behind that would change the answer.
        for (bool verifyOnly : {true, false, false}) {
            const TRunLog run = t.Run(verifyOnly);
            EXPECT_FALSE(run.Result);
            EXPECT_EQ(run.Log, (Lines{TVerifyTable::Start(verifyOnly),
                                      verifyOnly ? finding : finding + std::string(RepairCannotBeFixed),
                                      TVerifyTable::End(verifyOnly)}));
            EXPECT_TRUE(t.Snapshot() == damaged) << (verifyOnly ? "verification wrote" : "repair wrote");
        }
    }
}

// The end of the index file cut: inside the last page, or a whole page (the header names
// pages beyond the file). Index damage: the repair rebuilds, and the file is whole pages.
TEST(RepairConverges, IndexFileEndCutIsRebuilt)
{
    // 33 bytes leave a torn last page; a full page leaves whole pages, but fewer than the header
    // counts.
    for (const std::size_t cut : {std::size_t{33}, std::size_t{IndexPageSize}}) {
        SCOPED_TRACE(cut);
        TVerifyTable t;
        CreateSixty(t);
        surgeon::Cut(t.IndexPath(), cut);
        ExpectOneRepairConverges(t);
        EXPECT_EQ(vellum::test::ReadFileBytes(t.IndexPath()).size() % IndexPageSize, 0u);
        // 60 records less the two deleted ones.
        EXPECT_EQ(t.NamesInIndexOrder("ByName").size(), 58u);
    }
}

// The end of the data file cut where the last record is deleted: a key beyond the records
// the file holds is index damage in every index, "Sys Deleted" included, and the records
// that are whole read without error.
TEST(RepairConverges, DataFileEndCutBehindADeletedRecordIsRebuilt)
{
    // Cuts one record, or one and a half. The first takes deleted record 60 alone; the second also
    // tears record 59, which is active and is lost with it.
    for (const double records : {1.0, 1.5}) {
        SCOPED_TRACE(records);
        TVerifyTable t;
        CreateSixty(t);
        TDataHeader header;
        header.Decode(vellum::test::ReadFileBytes(t.DataPath()).data());
        surgeon::Cut(t.DataPath(), static_cast<std::size_t>(records * header.RecordSize));
        ExpectOneRepairConverges(t);
        // With 1.5 records cut, 58 whole records remain, and 57 of them are active because record
        // 7 is deleted. With 1.0 cut it is 59 records and 58 active.
        EXPECT_EQ(t.Records().size(), records > 1.0 ? 58u : 59u);
        EXPECT_EQ(t.NamesInIndexOrder("ByCount").size(), records > 1.0 ? 57u : 58u);
    }
}

// An index file shorter than its header is taken as missing: made anew, and the record
// identifiers' keys rebuilt.
TEST(RepairConverges, IndexFileShorterThanItsHeaderIsRebuilt)
{
    // An empty file and one that ends inside the header.
    for (const std::size_t keep : {std::size_t{0}, std::size_t{1000}}) {
        SCOPED_TRACE(keep);
        TVerifyTable t;
        CreateSixty(t);
        surgeon::EditBytes(t.IndexPath(), [&](auto& b) { b.resize(keep); });
        TRunLog repair;
        // The assertion wraps the assignment so that an exception ends the test with a message,
        // and the log stays in scope for the lines below.
        ASSERT_NO_THROW(repair = t.Run(false));
        EXPECT_FALSE(repair.Result);
        const TRunLog again = t.Run(true);
        EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
        EXPECT_EQ(t.ReadEverything(), "");
        // The index definitions went with the header; every record stays.
        EXPECT_EQ(t.Records().size(), 60u);
    }
}

// A lost index file of a table without a text index: the record pass gathers the rebuild's
// keys. Whatever the records' identifiers, every record stays, a bad identifier is replaced
// by one above all the others, deleted records stay deleted, and the repaired table is clean.
TEST(RepairConverges, LostIndexFileOfATableWithoutTextIndexIsRebuiltFromThePass)
{
    // Says which record gets which identifier. The last case damages a deleted record, whose
    // identifier must be unique as well and is replaced in the same way.
    struct TCase {
        const char* Name;
        std::int32_t Record;      // whose identifier is damaged (0: none)
        std::int32_t Identifier;  // written there
    };
    for (const TCase c : {TCase{"sound", 0, 0}, TCase{"identifier 0", 4, 0}, TCase{"duplicate identifier", 5, 1},
                          TCase{"deleted record's duplicate", 60, 2}}) {
        SCOPED_TRACE(c.Name);
        TVerifyTable t;
        // Clearing the first field entry leaves the table without a text index. It has to happen
        // before the table is created, since the definition is what the files are made from.
        t.Definition.Indexes[SysTextSlot].FieldNumbers[0] = 0;
        CreateSixty(t);
        if (c.Record != 0) {
            const TLayout l = LayoutOf(t);
            surgeon::EditBytes(t.DataPath(),
                               [&](auto& b) { PutI32(&b[l.Record(c.Record) + RecordIdOffset], c.Identifier); });
        }
        // Read after the identifier was damaged but before the index file goes, so states and
        // names can be compared one by one with the repaired table.
        const auto before = t.Records();
        ASSERT_TRUE(std::filesystem::remove(t.IndexPath()));
        const TRunLog repair = t.Run(false);
        EXPECT_FALSE(repair.Result);
        Lines expected{TVerifyTable::Start(false)};
        if (c.Record != 0)
            expected.push_back("Logical record ID for physical record # " + std::to_string(c.Record) +
                               " is invalid, error fixed");
        // With the index file gone there is no further finding about it: the log holds the
        // identifier line, if there is one, and then the rebuild.
        for (const std::string& line : {StartingToFix, IndexesFixed, TVerifyTable::End(false)})
            expected.push_back(line);
        EXPECT_EQ(repair.Log, expected);
        const TRunLog again = t.Run(true);
        EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
        EXPECT_EQ(t.ReadEverything(), "");
        const auto after = t.Records();
        ASSERT_EQ(after.size(), before.size());
        std::int32_t highest = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].State, before[i].State) << i;
            EXPECT_EQ(after[i].Name, before[i].Name) << i;
            // Collects the highest identifier among the other records, deleted ones included. The
            // damaged record is left out, because it would otherwise be compared with itself.
            if (static_cast<std::int32_t>(i) + 1 != c.Record) highest = std::max(highest, after[i].Id);
        }
        if (c.Record != 0) {
            EXPECT_GT(after[static_cast<std::size_t>(c.Record) - 1].Id, highest);
        }
    }
}

// A BLOB file shorter than its header: the repair makes its header anew and every reference
// into it becomes NULL with its line; the records keep everything else.
TEST(RepairConverges, BlobFileShorterThanItsHeaderIsMadeAnew)
{
    // An empty file and one that breaks off after 28 bytes, inside the header.
    for (const std::size_t keep : {std::size_t{0}, std::size_t{28}}) {
        SCOPED_TRACE(keep);
        TVerifyTable t;
        CreateSixty(t);
        const auto before = t.Records();
        surgeon::EditBytes(t.BlobPath(), [&](auto& b) { b.resize(keep); });
        const auto damaged = t.Snapshot();
        TRunLog verify;
        ASSERT_NO_THROW(verify = t.Run(true));
        EXPECT_FALSE(verify.Result);
        EXPECT_TRUE(t.Snapshot() == damaged) << "verification wrote";
        TRunLog repair;
        ASSERT_NO_THROW(repair = t.Run(false));
        EXPECT_FALSE(repair.Result);
        for (std::size_t i = 0; i < before.size(); ++i) {
            // Records without a memo have no reference to lose and get no line. The vector counts
            // from 0 and the log from 1, hence i + 1 in the expected text.
            if (before[i].FirstBlock == 0) continue;
            EXPECT_TRUE(HasLine(repair, Rec("Invalid BLOB offset into BLOB file", static_cast<int>(i + 1)) + ", error fixed"))
                << i + 1;
        }
        const TRunLog again = t.Run(true);
        EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
        EXPECT_EQ(t.ReadEverything(), "");
        // Nothing but the new header remains, since no reference into the old blocks could be
        // kept.
        EXPECT_EQ(vellum::test::ReadFileBytes(t.BlobPath()).size(), BlobHeaderSize);
        const auto after = t.Records();
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].Name, before[i].Name);
            EXPECT_TRUE(after[i].NotesBlank);
            EXPECT_EQ(after[i].FirstBlock, 0);
        }
    }
}

// Every check the ordinary open makes on a header is a finding of the verification, and one
// repair leaves a header the open accepts: for each damage the open refuses, verification
// reports it, and after the repair the open, the second verification and every read agree.
TEST(RepairConverges, OpenAndVerificationAgreeOnEveryHeaderValue)
{
    struct TCase {
        const char* Name;
        std::function<void(TVerifyTable&)> Damage;
        // Creates the table without a defined primary index, so that the damage meets an internal
        // one. The field entries allowed in slot 0 differ for such an index.
        bool InternalPrimary = false;
    };
    // Wraps an edit of the index header as a damage. The edit is captured by value because the
    // returned function is called long after this one has ended.
    auto index = [](std::function<void(TIndexHeader&)> edit) {
        return [edit](TVerifyTable& t) { surgeon::EditIndexHeader(t.IndexPath(), edit); };
    };
    auto nameLength = [](int slot, std::uint8_t length) {
        return [slot, length](TVerifyTable& t) {
            surgeon::EditBytes(t.IndexPath(), [&](auto& b) {
                // Writes the length byte in front of the stored name directly. Setting Name
                // through the header would store a length that fits the text, and the damage could
                // not be made.
                b.at(IndexHeaderDescriptorsOffset + IndexDescriptorSize * static_cast<std::size_t>(slot)) = length;
            });
        };
    };
    const TCase cases[] = {
        {"slot 0 name length 31", nameLength(PrimaryIndexSlot, 31)},
        {"slot 0 name length 200", nameLength(PrimaryIndexSlot, 200)},
        {"secondary name length 31", nameLength(1, 31)},
        {"text index name length 40", nameLength(SysTextSlot, 40)},
        {"slot 0 named", index([](TIndexHeader& h) { h.Descriptors[PrimaryIndexSlot].Name = "Primary"; })},
        {"secondary name starting with a digit", index([](TIndexHeader& h) { h.Descriptors[2].Name = "9Count"; })},
        {"two secondaries of one name", index([](TIndexHeader& h) { h.Descriptors[2].Name = "BYNAME"; })},
        {"field entries with a gap", index([](TIndexHeader& h) { h.Descriptors[2].FieldNumbers[2] = 2; })},
        {"field count 17", index([](TIndexHeader& h) { h.Descriptors[2].FieldCount = 17; })},
        {"key size 3", index([](TIndexHeader& h) { h.Descriptors[1].KeySize = 3; })},
        {"root page beyond", index([](TIndexHeader& h) { h.Descriptors[1].RootPage = 9999; })},
        {"text index free page beyond", index([](TIndexHeader& h) { h.Descriptors[SysTextSlot].FreePage = 9999; })},
        {"text index on a number", index([](TIndexHeader& h) { h.Descriptors[SysTextSlot].FieldNumbers[0] = CountField; })},
        {"internal primary with entries 0, 1",
         index([](TIndexHeader& h) { h.Descriptors[PrimaryIndexSlot].FieldNumbers[1] = 1; }), true},
        {"internal primary with entries 0, 3, 0",
         index([](TIndexHeader& h) {
             h.Descriptors[PrimaryIndexSlot].FieldNumbers[1] = CountField;
             h.Descriptors[PrimaryIndexSlot].FieldCount = 1;
         }),
         true},
        {"locale id 4660",
         [](TVerifyTable& t) { surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.LocaleId = 0x1234; }); }},
        {"sort id 77 under locale 0x0409",
         [](TVerifyTable& t) {
             surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) {
                 h.LocaleId = 0x0409;
                 h.SortOrderId = 77;
             });
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVerifyTable t;
        if (c.InternalPrimary) {
            // An empty descriptor together with this flag makes the engine supply the primary
            // index itself. Both must be set before CreateMany.
            t.Definition.Indexes[PrimaryIndexSlot] = TIndexDescriptor();
            t.Definition.AllowInternalPrimaryIndex = true;
        }
        t.CreateMany(40, [](std::int32_t n) -> std::size_t { return n % 3 == 0 ? 20 : 0; },
                     [](std::int32_t n) { return n == 4; });
        c.Damage(t);
        bool refused = false;
        try {
            // Should the open succeed, the cursor is closed again so that it does not hold the
            // table during the rest of the round.
            t.Env.OpenCursor(TableName, true)->Close(false);
        } catch (const EVellumEngineError&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << "the damage is one the open takes";
        // A value the open accepts says nothing about agreement, so the round ends after the
        // failure above and the later checks do not add misleading ones.
        if (!refused) continue;
        const TRunLog verify = t.Run(true);
        EXPECT_FALSE(verify.Result);
        const TRunLog repair = t.Run(false);
        EXPECT_FALSE(repair.Result);
        // Read directly after the repair and before the next verification, so it is the repair
        // alone that must have made the header acceptable to an ordinary open.
        EXPECT_EQ(t.ReadEverything(), "") << ::testing::PrintToString(repair.Log);
        const TRunLog again = t.Run(true);
        EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
        EXPECT_EQ(again.Log.size(), 2u);
    }
}

// A BLOB field count of 0 in the data header: the BLOB file is opened and checked all the
// same, so the rebuild in the same run gives the text index every memo word.
TEST(RepairConverges, BlobFieldCountZeroKeepsTheBlobFile)
{
    TVerifyTable t;
    CreateSixty(t);
    std::map<std::int32_t, std::string> memos;
    // The texts are read back while the table is sound, because the loop at the end compares
    // against them after the repair.
    for (const auto& [n, memo] : t.Memos) memos[n] = t.Memo(n);
    surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.BlobFieldCount = 0; });
    // The true count is 58. The wrong one is index damage and forces a rebuild in this very run,
    // and so puts the text index at risk if the memos were passed over.
    surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.RecordCount = 3; });
    ExpectOneRepairConverges(t);
    for (const auto& [n, memo] : memos) EXPECT_EQ(t.Memo(n), memo) << n;
}

// A BLOB field count of 0 beside a damaged chain: the verification checks the chains all
// the same and reports what the repair then mends.
TEST(RepairConverges, BlobFieldCountZeroStillChecksTheChains)
{
    TVerifyTable t;
    CreateSixty(t);
    // Record 30 has a 90-byte memo. The test relies on it, and at() below would throw if the way
    // the table is filled were changed.
    ASSERT_TRUE(t.Memos.contains(30));
    // Block 99999 lies far beyond the file, so the chain breaks behind its first block.
    surgeon::EditBlock(t.BlobPath(), t.Memos.at(30).first, [](TBlock& b) { b.SetNextBlock(99999); });
    surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.BlobFieldCount = 0; });
    const std::string finding = Rec("Invalid intra-block pointer in BLOB file", 30);
    const TRunLog verify = t.Run(true);
    EXPECT_TRUE(HasLine(verify, finding)) << ::testing::PrintToString(verify.Log);
    const TRunLog repair = t.Run(false);
    EXPECT_TRUE(HasLine(repair, finding + ", error fixed")) << ::testing::PrintToString(repair.Log);
    const TRunLog again = t.Run(true);
    EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
    EXPECT_EQ(t.ReadEverything(), "");
}

// The BLOB identifier counter left at 0 by a writer that was killed before its close: the
// repair raises it to the highest identifier a value carries.
TEST(RepairConverges, BlobIdentifierCounterIsRaisedToTheHighestInUse)
{
    TVerifyTable t;
    CreateSixty(t);
    // The deleted records' values went with them.
    std::int32_t highest = 0;
    for (const TRecordView& r : t.Records())
        if (r.State == RecordActive && r.FirstBlock != 0) highest = std::max(highest, r.BlobId);
    // With no memo in use the highest identifier would be 0, equal to the damaged value, and the
    // test would prove nothing.
    ASSERT_GT(highest, 0);
    surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.NextBlobId = 0; });
    const std::string finding = "Invalid next available BLOB ID in table header";
    const TRunLog verify = t.Run(true);
    EXPECT_FALSE(verify.Result);
    EXPECT_TRUE(HasLine(verify, finding)) << ::testing::PrintToString(verify.Log);
    const TRunLog repair = t.Run(false);
    EXPECT_TRUE(HasLine(repair, finding + ", error fixed")) << ::testing::PrintToString(repair.Log);
    TDataHeader header;
    header.Decode(vellum::test::ReadFileBytes(t.DataPath()).data());
    // The counter ends equal to the highest identifier in use and not one above it, although the
    // log line speaks of the next available one.
    EXPECT_EQ(header.NextBlobId, highest);
    EXPECT_TRUE(t.Run(true).Result);
}

// Records that became active with a stale record number in their stored bytes: a deleted
// record whose state byte turned 0 (still holding its free link), or a zeroed record. After
// one repair every active record stores its own number.
TEST(RepairConverges, ActiveRecordsStoreTheirOwnNumber)
{
    struct TCase {
        const char* Name;
        std::vector<std::int32_t> Records;
        // True clears the whole record; false sets its state byte to active and leaves the other
        // bytes alone.
        bool Zeroed;
    };
    const TCase cases[] = {
        {"deleted records made active", {7, 60}, false},
        {"a zeroed record", {12}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVerifyTable t;
        CreateSixty(t);
        TDataHeader header;
        header.Decode(vellum::test::ReadFileBytes(t.DataPath()).data());
        const std::size_t start = DataHeaderSize + FieldDescriptorSize * header.FieldCount;
        // Record numbers start at 1, so record 1 lies at the start itself.
        auto at = [&](std::int32_t n) { return start + static_cast<std::size_t>(n - 1) * header.RecordSize; };
        surgeon::EditBytes(t.DataPath(), [&](auto& b) {
            for (const std::int32_t n : c.Records) {
                // A state byte of 0 means active, so a cleared record counts as an active one
                // whose number and identifier are both 0.
                if (c.Zeroed) std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at(n)), header.RecordSize, 0);
                else b.at(at(n) + RecordStateOffset) = RecordActive;
            }
        });
        // The chain's later record links to the earlier one: a stale number to mend.
        if (!c.Zeroed) {
            // Makes sure the damage is real: record 60 must hold the link to another free record
            // where an active record keeps its own number. Were it 60 already, the check at the
            // end would pass without any mending.
            ASSERT_NE(GetI32(vellum::test::ReadFileBytes(t.DataPath()).data() + at(60) + RecordNumberOffset), 60);
        }
        ExpectOneRepairConverges(t);
        const auto bytes = vellum::test::ReadFileBytes(t.DataPath());
        for (std::int32_t n = 1; n <= 60; ++n)
            if (bytes.at(at(n) + RecordStateOffset) == RecordActive) {
                // Read from the raw bytes, because what counts is the number stored in the record
                // and not the position it was found at.
                EXPECT_EQ(GetI32(bytes.data() + at(n) + RecordNumberOffset), n) << "record " << n;
            }
    }
}

namespace {

using namespace verifytest;

// Two unique indexes, repaired with and without a forced rebuild: of each pair the earlier
// record in physical order stays; a record dropped for one duplicate holds none of its keys,
// so a later record that shares only its other unique key stays too.
TEST(RepairUniqueKeys, ADroppedRecordHoldsNoneOfItsKeys)
{
    // The keys are entered both when the findings cause the rebuild and when the caller forces it,
    // and both ways must drop the same records.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        TVerifyTable t;
        // Has to be set before the table is created. "ByName" is unique already, so there are now
        // two keys on which a record can clash.
        t.Definition.Secondary(2).Unique = true;  // "ByCount"
        t.CreateMany(6, [](std::int32_t) -> std::size_t { return 0; }, [](std::int32_t) { return false; });
        const TLayout l = LayoutOf(t);
        // The flag byte plus the value, so a copied field carries its flag with it.
        const std::size_t count = l.Fields[CountField - 1u].PhysicalSize + 1u;
        surgeon::EditBytes(t.DataPath(), [&](auto& b) {
            // Record 2 shares its name with 1 and its count with 3; record 5 shares its count with
            // 1. Record 2 falls to record 1 by name. Record 3 clashes with the dropped record 2
            // alone and stays. Record 5 falls to record 1 by count, which leaves 1, 3, 4 and 6.
            b[l.Field(2, NameField) + 10] = '1';  // "Customer 1" twice
            std::memcpy(&b[l.Field(3, CountField)], &b[l.Field(2, CountField)], count);
            std::memcpy(&b[l.Field(5, CountField)], &b[l.Field(1, CountField)], count);
        });
        const TRunLog run = t.Run(false, false, force);
        EXPECT_FALSE(run.Result);
        const std::string dropped = "Error rebuilding index keys for physical record # ";
        const std::string tail = ", error fixed but physical record deleted";
        Lines drops;
        for (const std::string& line : run.Log)
            if (line.starts_with(dropped)) drops.push_back(line);
        EXPECT_EQ(drops, (Lines{dropped + "2" + tail, dropped + "5" + tail})) << ::testing::PrintToString(run.Log);
        const auto r = t.Records();
        ASSERT_EQ(r.size(), 6u);
        for (std::size_t i = 0; i < r.size(); ++i)
            EXPECT_EQ(r[i].State, i == 1 || i == 4 ? RecordDeleted : RecordActive) << i;
        EXPECT_EQ(t.NamesInIndexOrder("ByName"),
                  (std::vector<std::string>{"Customer 1", "Customer 3", "Customer 4", "Customer 6"}));
        EXPECT_EQ(t.NamesInIndexOrder("ByCount").size(), 4u);
        const TRunLog again = t.Run(true);
        EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
    }
}

// More keys than the sort holds in memory: every key its own run file, more runs than one
// merge opens. Duplicates of the unique "ByName" are dropped as in memory, the earlier
// record kept, and the tree reads in key order.
TEST(RepairUniqueKeys, KeysBeyondTheMemoryBoundGoThroughRunFiles)
{
    constexpr std::int32_t Count = 150;
    struct TCase {
        // Handed to the table as its memory bound for building indexes. At 0 the keys are sorted
        // in memory; at 1 no two keys fit together, so each goes to a run file.
        std::size_t Bytes;
        bool Force;
    };
    // Filled by the first round and compared in the second, so the case with 0 bytes and no force
    // has to come first in the list.
    Lines reference;
    for (const TCase c : {TCase{0, false}, TCase{1, false}, TCase{0, true}, TCase{1, true}}) {
        SCOPED_TRACE(::testing::Message() << "bytes " << c.Bytes << " force " << c.Force);
        TVerifyTable t;
        t.CreateMany(Count, [](std::int32_t) -> std::size_t { return 0; }, [](std::int32_t n) { return n == 40; });
        const TLayout l = LayoutOf(t);
        // "Customer 12" and "Customer 13" become "Customer 1", "Customer 25" "Customer 2".
        surgeon::EditBytes(t.DataPath(), [&](auto& b) {
            for (const std::int32_t n : {12, 13, 25}) b[l.Field(n, NameField) + 11] = 0;
        });
        // Must be set before the run that rebuilds, which is the one that sorts.
        t.IndexBuildBytes = c.Bytes;
        const TRunLog run = t.Run(false, false, c.Force);
        EXPECT_FALSE(run.Result);
        const std::string tail = ", error fixed but physical record deleted";
        Lines drops;
        for (const std::string& line : run.Log)
            if (line.ends_with(tail)) drops.push_back(line);
        const std::string dropped = "Error rebuilding index keys for physical record # ";
        // The drops are logged in the order 12, 13, 25, which is the records' physical order,
        // whichever way the keys were sorted. Records 1 and 2 come earlier and keep their names.
        EXPECT_EQ(drops, (Lines{dropped + "12" + tail, dropped + "13" + tail, dropped + "25" + tail}));
        if (!c.Force) {
            // The unforced runs must log the same lines in memory and through files. The forced
            // runs are left out of this comparison.
            if (c.Bytes == 0) reference = run.Log;
            else EXPECT_EQ(run.Log, reference);
        }
        const auto r = t.Records();
        ASSERT_EQ(r.size(), static_cast<std::size_t>(Count));
        std::vector<std::string> kept;
        for (std::int32_t n = 1; n <= Count; ++n) {
            // Three records go as duplicates and record 40 was deleted from the start, which
            // leaves 146.
            const bool gone = n == 12 || n == 13 || n == 25 || n == 40;
            EXPECT_EQ(r[static_cast<std::size_t>(n - 1)].State, gone ? RecordDeleted : RecordActive) << n;
            if (!gone) kept.push_back("Customer " + std::to_string(n));
        }
        // Names sort as text, so "Customer 10" comes before "Customer 2". The expected list has to
        // be sorted the same way as the index.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(t.NamesInIndexOrder("ByName"), kept);
        EXPECT_EQ(t.NamesInIndexOrder("ByCount").size(), kept.size());
        const TRunLog again = t.Run(true);
        EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
    }
}

// Damage only a walk of the interior pages sees: a separator unlike the first key of the
// page it leads to, every leaf intact and in order.
TEST(RepairTreeShape, ASeparatorUnlikeItsPagesFirstKeyIsFound)
{
    TVerifyTable t;
    // Enough records that the tree needs more than one leaf and the root becomes an interior page.
    t.CreateMany(3000, [](std::int32_t) -> std::size_t { return 0; }, [](std::int32_t) { return false; });
    const TIndexDescriptor d = IndexHeaderOf(t).Descriptors[2];
    surgeon::EditBytes(t.IndexPath(), [&](auto& b) {
        std::uint8_t* page = &b[PageAt(d.RootPage)];
        ASSERT_EQ(page[0], ptRootInterior);
        // The second entry is the one changed, so there must be two.
        ASSERT_GE(GetU16(page + 1), 2);
        // An entry is the key and 8 more bytes. Skipping the page header, one whole entry and
        // KeySize - 1 bytes reaches the last byte of the second key: with a key of 10 bytes that
        // is 18 + 9 = 27 bytes behind the header. Flipping its lowest bit makes the separator
        // differ as little as possible.
        page[IndexPageHeaderSize + d.KeySize + 8 + d.KeySize - 1] ^= 1;
    });
    const TRunLog verify = t.Run(true);
    EXPECT_FALSE(verify.Result);
    // Since every leaf is intact, a check that reads the leaves in order alone would report
    // nothing here.
    EXPECT_EQ(verify.Log, (Lines{TVerifyTable::Start(true), DoNotMatch, TVerifyTable::End(true)}));
    const TRunLog repair = t.Run(false);
    EXPECT_FALSE(repair.Result);
    EXPECT_EQ(repair.Log, (Lines{TVerifyTable::Start(false), StartingToFix, IndexesFixed, TVerifyTable::End(false)}));
    EXPECT_EQ(t.NamesInIndexOrder("ByCount").size(), 3000u);
    EXPECT_TRUE(t.Run(true).Result);
}

// The key check groups an index's entries by record in spans of records: over more records
// than one span, in an index whose order is not the records', a sound table stays sound and
// one rewritten key is found.
TEST(RepairKeyCheck, KeysOfManyRecordsInAnotherOrderAreMatchedToTheirRecords)
{
    constexpr std::int32_t Count = 66000;
    TVerifyTable t;
    // Every thousandth record is deleted, 66 in all, so the check also meets gaps among the
    // records. Names sort as text, which sets the order of "ByName" far apart from the physical
    // one.
    t.CreateMany(Count, [](std::int32_t) -> std::size_t { return 0; }, [](std::int32_t n) { return n % 1000 == 0; });
    EXPECT_TRUE(t.Run(true).Result);
    const TLayout l = LayoutOf(t);
    // Record 65999 is the last active one, since 66000 is divisible by 1000 and so deleted. It
    // lies behind the first span, and its name now begins with K while the index still holds the
    // old key.
    surgeon::EditBytes(t.DataPath(), [&](auto& b) { b[l.Field(Count - 1, NameField) + 1] = 'K'; });
    const TRunLog verify = t.Run(true);
    EXPECT_FALSE(verify.Result);
    EXPECT_EQ(verify.Log, (Lines{TVerifyTable::Start(true), DoNotMatch, TVerifyTable::End(true)}));
}

}  // namespace

// The BLOB header check and the chain check of one BLOB value: every kind of header, link,
// size and owner damage with the lines of both modes, the chain cut where it goes wrong,
// and a value that cannot be kept handed back as lost.
//
// The fixture's memo of record 2 is blocks 1, 2, 3 (46 + 46 + 28 bytes), that of record 4
// block 4 (30 bytes).

#include <gtest/gtest.h>

#include "tests/engine/storage/tables/RepairTestSupport.h"

namespace vellum::repairtest {
namespace {

constexpr std::int32_t BlockCount = 4;
// Records are numbered from 1 but the array from 0, so index 1 is record 2. Its size is 46 + 46 +
// 28 = 120 bytes.
const std::size_t LongMemo = FixtureRecords[1].MemoSize;


// The expected lines are compared as whole texts, so this wording must match the engine's message
// exactly.
std::string OfRecord(const std::string& text, int n) { return text + " for physical record # " + std::to_string(n); }

std::function<void(TRepairTable&)> Block(std::int32_t n, std::function<void(TBlock&)> edit)
{
    // The edit is captured by value because it runs later, when the repair case applies its damage
    // to its own table.
    return [n, edit](TRepairTable& t) { surgeon::EditBlock(t.BlobPath(), n, edit); };
}

std::function<void(TRepairTable&)> Header(std::function<void(TBlobHeader&)> edit)
{
    return [edit](TRepairTable& t) { surgeon::EditBlobHeader(t.BlobPath(), edit); };
}

// Gives the record's first block after the repair. 0 means the record has no value any more, while
// -1 means it was not among the memos at all, so Lost cannot pass for a missing record.
std::int32_t FirstOf(const TMemoRefs& memos, std::uint32_t record)
{
    for (const auto& [r, first] : memos)
        if (r == record) return first;
    return -1;
}

// The stored chain from block n: the used bytes of each block, and the total size.
std::vector<std::uint16_t> ChainFrom(TRepairTable& t, std::int32_t n, std::int32_t& total)
{
    std::vector<std::uint16_t> used;
    // The total is read before the loop tests n, so n must name a real block; 0 and -1 from
    // FirstOf do not.
    total = surgeon::ReadBlock(t.BlobPath(), n).GetBlobSize();
    // A chain without a loop has at most BlockCount blocks. Stopping after one more ends the walk
    // on a cyclic chain and still leaves a result too long to match.
    while (n != 0 && used.size() <= static_cast<std::size_t>(BlockCount)) {
        TBlock block = surgeon::ReadBlock(t.BlobPath(), n);
        used.push_back(block.GetBytesUsed());
        n = block.GetNextBlock();
    }
    return used;
}

// The repaired chain of record 2 holds these blocks and this total.
std::function<void(TRepairTable&, const TMemoRefs&)> LongChain(std::vector<std::uint16_t> used, std::int32_t size)
{
    return [used, size](TRepairTable& t, const TMemoRefs& memos) {
        std::int32_t total = 0;
        // ChainFrom also fills total, so this comparison has to come before the one on the size.
        // The chain's start is looked up in the memos, not assumed to be block 1.
        EXPECT_EQ(used, ChainFrom(t, FirstOf(memos, 2), total));
        EXPECT_EQ(size, total);
    };
}

std::function<void(TRepairTable&, const TMemoRefs&)> Lost(std::uint32_t record)
{
    // A value that cannot be kept leaves its record in the list with reference 0.
    return [record](TRepairTable&, const TMemoRefs& memos) { EXPECT_EQ(0, FirstOf(memos, record)); };
}

using BlobChainRepairTest = TRepairTest;

TEST_F(BlobChainRepairTest, BlobHeaderFollowsTheFile)
{
    const std::string aligned = "BLOB blocks not aligned on even block size boundaries";
    const std::string count = "Physical BLOB block count not correct";
    const std::string free = "Invalid free BLOB block pointer in header";
    // Checks the count in the open file and the length on disk together, so a corrected header
    // over a wrong file length still fails.
    auto blocks = [](std::int32_t n) {
        return [n](TRepairTable& t, const TMemoRefs&) {
            EXPECT_EQ(n, t.Blob->GetBlockCount());
            EXPECT_EQ(BlobHeaderSize + n * FixtureBlockSize, ReadFileBytes(t.BlobPath()).size());
        };
    };
    // Each case gives the damage, the lines of a check that only reports, the lines of a repair,
    // and a test of the result. The file's length decides the count: with NextBlock raised by 2
    // the header claims 6 blocks, the file holds 4, and 4 wins. An incomplete block at the end is
    // dropped.
    const TRepairCase cases[] = {
        {"partial block at the end", [](TRepairTable& t) { surgeon::Append(t.BlobPath(), FixtureBlockSize - 1); },
         {aligned}, {Fixed(aligned)}, blocks(BlockCount)},
        {"count too large", Header([](TBlobHeader& h) { h.NextBlock += 2; }), {count}, {Fixed(count)},
         blocks(BlockCount)},
        {"free head negative", Header([](TBlobHeader& h) { h.FirstFreeBlock = -3; }), {free}, {Fixed(free)},
         blocks(BlockCount)},
        {"free head beyond the blocks", Header([](TBlobHeader& h) { h.FirstFreeBlock = BlockCount + 1; }), {free},
         {Fixed(free)}, blocks(BlockCount)},
        // The file lost record 4's block: the count follows, and the reference is caught.
        {"file cut by a block", [](TRepairTable& t) { surgeon::Cut(t.BlobPath(), FixtureBlockSize); },
         {count, OfRecord("Invalid BLOB offset into BLOB file", 4)},
         {Fixed(count), Fixed(OfRecord("Invalid BLOB offset into BLOB file", 4))},
         [](TRepairTable& t, const TMemoRefs& memos) {
             // Record 4's only block was cut off, so 3 blocks remain and its reference must become
             // 0.
             EXPECT_EQ(BlockCount - 1, t.Blob->GetBlockCount());
             EXPECT_EQ(0, FirstOf(memos, 4));
         }},
    };
    for (const TRepairCase& c : cases) RunRepairCase(c);
}

TEST_F(BlobChainRepairTest, EveryChainDamageIsCutWhereItGoesWrong)
{
    const std::string owner = OfRecord("Invalid BLOB offset in BLOB file", 2);
    const std::string size = OfRecord("BLOB size mismatch in BLOB file", 2);
    const std::string blockSize = OfRecord("Invalid block size in BLOB file", 2);
    const std::string pointer = OfRecord("Invalid intra-block pointer in BLOB file", 2);
    const std::string recursive = OfRecord("Recursive intra-block pointer in BLOB file", 2);
    const std::uint16_t full = FixtureDataBytes;
    // The two full blocks hold 92 of the 120 bytes, which leaves 28 for the last.
    const auto last = static_cast<std::uint16_t>(LongMemo - 2 * FixtureDataBytes);

    // The chain keeps what comes before the damage, and the total becomes the sum of the used
    // bytes kept. A middle block with 40 bytes stays but ends the chain, giving 46 + 40 = 86. A
    // block claiming 65535 bytes is left out, giving 46 + 46 = 92. A short last block is no block
    // error: 46 + 46 + 20 = 112 gives the size line alone. If the first block has a wrong owner, a
    // total of 0 or an impossible used count, nothing can be kept and the value is lost.
    const TRepairCase cases[] = {
        {"first block of another value", Block(1, [](TBlock& b) { b.SetOwner(999); }), {owner}, {Fixed(owner)},
         Lost(2)},
        {"total size 0", Block(1, [](TBlock& b) { b.SetBlobSize(0); }), {size}, {Fixed(size)}, Lost(2)},
        {"middle block short",
         Block(2, [](TBlock& b) { b.WriteData(0, FixtureDataBytes - 6, std::vector<std::uint8_t>(b.GetData(), b.GetData() + FixtureDataBytes).data()); }), {blockSize, size},
         {Fixed(blockSize), Fixed(size)}, LongChain({full, full - 6}, 2 * full - 6)},
        {"last block claims 65535 bytes",
         [](TRepairTable& t) { surgeon::PutUsedBytes(t.BlobPath(), 3, 65535); },
         {blockSize, size}, {Fixed(blockSize), Fixed(size)}, LongChain({full, full}, 2 * full)},
        {"last block short of the total", Block(3, [](TBlock& b) { b.WriteData(0, 20, std::vector<std::uint8_t>(b.GetData(), b.GetData() + 20).data()); }), {size},
         {Fixed(size)}, LongChain({full, full, 20}, 2 * full + 20)},
        {"total size 10 too large", Block(1, [](TBlock& b) { b.SetBlobSize(b.GetBlobSize() + 10); }), {size},
         {Fixed(size)}, LongChain({full, full, last}, static_cast<std::int32_t>(LongMemo))},
        {"link beyond the file", Block(1, [](TBlock& b) { b.SetNextBlock(99); }), {pointer, size},
         {Fixed(pointer), Fixed(size)}, LongChain({full}, full)},
        {"link to itself", Block(2, [](TBlock& b) { b.SetNextBlock(2); }), {recursive, size},
         {Fixed(recursive), Fixed(size)}, LongChain({full, full}, 2 * full)},
        {"link back to the first block", Block(2, [](TBlock& b) { b.SetNextBlock(1); }), {recursive, size},
         {Fixed(recursive), Fixed(size)}, LongChain({full, full}, 2 * full)},
        {"next block of another value", Block(2, [](TBlock& b) { b.SetOwner(102); }), {pointer, size},
         {Fixed(pointer), Fixed(size)}, LongChain({full}, full)},
        {"previous links (silent)", Block(3, [](TBlock& b) { b.SetPrevBlock(7); }), {}, {},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(2, surgeon::ReadBlock(t.BlobPath(), 3).GetPrevBlock()); }},
        // A link past the end of a complete value would append stale bytes.
        {"stale link after the value", Block(4, [](TBlock& b) { b.SetNextBlock(2); }),
         {OfRecord("Invalid intra-block pointer in BLOB file", 4)},
         {Fixed(OfRecord("Invalid intra-block pointer in BLOB file", 4))},
         [](TRepairTable& t, const TMemoRefs&) { EXPECT_EQ(0, surgeon::ReadBlock(t.BlobPath(), 4).GetNextBlock()); }},
        {"single block claims 65535 bytes",
         [](TRepairTable& t) { surgeon::PutUsedBytes(t.BlobPath(), 4, 65535); },
         {OfRecord("Invalid block size in BLOB file", 4)}, {Fixed(OfRecord("Invalid block size in BLOB file", 4))},
         Lost(4)},
    };
    for (const TRepairCase& c : cases) RunRepairCase(c);

    // With owners reassigned, a block of another identifier takes the value's: the chain
    // stays whole, and the change is reported like every fix.
    const std::string first = OfRecord("Invalid BLOB offset in BLOB file", 2);
    // Both damages also appear in the table above, where a foreign owner cut the chain to 46 bytes
    // or lost the value. Here all 120 bytes must survive, so no size line is expected.
    const TRepairCase reassignedCases[] = {
        {"owner of a later block reassigned", Block(2, [](TBlock& b) { b.SetOwner(555); }), {pointer}, {Fixed(pointer)},
         [](TRepairTable& t, const TMemoRefs& memos) {
             // The block must now carry the identifier stored in record 2, not just any consistent
             // owner.
             EXPECT_EQ(FixtureRecords[1].BlobId, surgeon::ReadBlock(t.BlobPath(), 2).GetOwner());
             LongChain({full, full, last}, static_cast<std::int32_t>(LongMemo))(t, memos);
         }},
        {"owner of the first block reassigned", Block(1, [](TBlock& b) { b.SetOwner(555); }), {first}, {Fixed(first)},
         [](TRepairTable& t, const TMemoRefs& memos) {
             EXPECT_EQ(FixtureRecords[1].BlobId, surgeon::ReadBlock(t.BlobPath(), 1).GetOwner());
             LongChain({full, full, last}, static_cast<std::int32_t>(LongMemo))(t, memos);
         }},
    };
    // The loop takes a copy because the table is const and the flag is set on each case.
    for (TRepairCase c : reassignedCases) {
        c.ReassignOwners = true;
        RunRepairCase(c);
    }
}

TEST_F(BlobChainRepairTest, AStaleBlockCountNeverReadsPastTheFile)
{
    test::TTempFolder folder;
    TRepairTable t(folder);
    t.Create();
    // The header now claims 999 blocks while the file still holds 4. Links up to 999 therefore
    // look valid to a check that trusts the header.
    surgeon::EditBlobHeader(t.BlobPath(), [](TBlobHeader& h) { h.NextBlock = 1000; });
    // Block 500 lies inside the claimed count but past the end of the file.
    surgeon::EditBlock(t.BlobPath(), 4, [](TBlock& b) { b.SetNextBlock(500); });
    t.Open();
    TRecordingCursor cursor;
    std::int32_t first = t.FirstBlocks[4];
    // The chain check is called directly, without a header check before it that would bring the
    // count back to 4. It has to find the end of the file by itself.
    EXPECT_FALSE(t.Blob->RepairRecordBlobs(cursor, true, false, 4, FixtureRecords[3].BlobId, first));
    EXPECT_EQ(Lines{OfRecord("Invalid intra-block pointer in BLOB file", 4)}, cursor.Lines);
    // A first block past the file gets another message than a bad link inside a chain. 600 is
    // again below the claimed count.
    std::int32_t beyond = 600;
    // The cursor collects lines over several calls, so the earlier one must go before the next
    // comparison.
    cursor.Lines.clear();
    EXPECT_FALSE(t.Blob->RepairRecordBlobs(cursor, true, false, 4, FixtureRecords[3].BlobId, beyond));
    EXPECT_EQ(Lines{OfRecord("Invalid BLOB offset into BLOB file", 4)}, cursor.Lines);
    // This call only reports, so the caller's reference must keep its value.
    EXPECT_EQ(600, beyond);
    t.Close();
}

TEST_F(BlobChainRepairTest, ABlockSizeBelow64SkipsTheBlobChecks)
{
    const std::string line = "Invalid BLOB block size in table header";
    // The wrong size is put into the data file's header; the BLOB file itself stays intact. It
    // cannot be repaired, so the repair's line ends differently from the Fixed ones. That no other
    // line is expected shows that the chains were not walked with a wrong block size.
    TRepairCase small{"block size 32",
                      [](TRepairTable& t) {
                          surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.BlobBlockSize = 32; });
                      },
                      {line}, {line + ", error cannot be fixed"}, {}, false};
    RunRepairCase(small);
}

}  // namespace
}  // namespace vellum::repairtest

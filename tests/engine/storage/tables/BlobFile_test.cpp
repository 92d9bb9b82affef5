// The BLOB file: block layout of stored values, the free chain, the scrambled block image,
// header checks, the block cache and the ".BLB" locks.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/tables/BlobBuffer.h"
#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/DataFile.h"
#include "engine/storage/base/LockRetry.h"
#include "tests/engine/storage/tables/BlobTestSupport.h"
#include "tests/support/FileTestSupport.h"
#include "tests/support/WriteFault.h"

using namespace vellum;

namespace {

using blobtest::FakeTable;

// A cursor whose next cache miss reports that another user changed the table.
class ChangingCursor : public TCursorServices {
public:
    explicit ChangingCursor(TBlobFile& file) : file_(file) {}
    bool LockReadDetectChanges() override
    {
        ++Misses;
        if (!ChangeOnNextMiss && Misses != ChangeOnMiss) return false;
        ChangeOnNextMiss = false;
        file_.DropCachedBlocks();
        return true;
    }
    std::uint32_t CountSequentialRecords(std::uint32_t, TReadDirection) override { return 1; }
    int GetIndexSlot() const override { return 0; }

    bool ChangeOnNextMiss = false;
    int ChangeOnMiss = 0;  // the miss (counted from 1) that reports a change
    int Misses = 0;

private:
    TBlobFile& file_;
};

struct RawBlock {
    std::int32_t Prev, Next;
    std::uint16_t Used;
    std::int32_t Owner, Size;
};

std::int32_t Int32At(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
    return static_cast<std::int32_t>(v);
}

class BlobFileTest : public ::testing::Test {
protected:
    void Create(std::uint32_t blockSize = 512)
    {
        file_ = std::make_unique<TBlobFile>(&table_);
        file_->SetFileName(Path());
        file_->SetBlockSize(blockSize);
        file_->CreateFile();
    }
    std::string Path() const { return folder_ / "PARTS.BLB"; }
    void Flush()
    {
        file_->FlushBlocks();
        file_->WriteHeader(false);
    }
    void Reopen()
    {
        Flush();
        file_->Close();
        file_->Open();
    }
    std::int32_t Store(std::size_t size, std::int32_t id, std::int32_t first = 0, std::int32_t oldId = 0)
    {
        TBlobBuffer buffer(nullptr, file_.get(), 1, 1, oldId, first);
        buffer.SetSize(size);
        for (std::size_t i = 0; i < size; ++i) buffer.GetData()[i] = static_cast<std::uint8_t>(i * 7 + id);
        buffer.SetBlobId(id);
        buffer.Store();
        EXPECT_FALSE(buffer.IsModified());
        EXPECT_EQ(buffer.GetStoredBlobId(), id);
        return buffer.GetFirstBlock();
    }
    std::vector<std::uint8_t> Load(std::int32_t first, std::int32_t id, TCursorServices* cursor = nullptr)
    {
        TBlobBuffer buffer(cursor, file_.get(), 1, 1, id, first);
        buffer.Load();
        return std::vector<std::uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize());
    }
    static std::vector<std::uint8_t> Expected(std::size_t size, std::int32_t id)
    {
        std::vector<std::uint8_t> v(size);
        for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + id);
        return v;
    }
    RawBlock Raw(const std::string& bytes, std::int32_t n, std::size_t blockSize = 512)
    {
        const std::size_t at = 512 + static_cast<std::size_t>(n - 1) * blockSize;
        return RawBlock{Int32At(bytes, at), Int32At(bytes, at + 4),
                        static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(at + 8)) |
                                                   (static_cast<std::uint8_t>(bytes.at(at + 9)) << 8)),
                        Int32At(bytes, at + 10), Int32At(bytes, at + 14)};
    }

    filetest::EngineGlobals globals_;
    filetest::TempFolder folder_;
    FakeTable table_;
    std::unique_ptr<TBlobFile> file_;
};

TEST_F(BlobFileTest, ValueSizesGiveBlockCountsUsedBytesAndTotalInFirstBlockOnly)
{
    struct Case {
        std::size_t Size;
        std::int32_t Blocks;
        std::vector<std::uint16_t> Used;
    };
    const Case cases[] = {
        {0, 0, {}}, {494, 1, {494}}, {495, 2, {494, 1}}, {988, 2, {494, 494}}, {989, 3, {494, 494, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        Create();
        const std::int32_t first = Store(c.Size, 5);
        EXPECT_EQ(file_->GetBlockCount(), c.Blocks);
        Flush();
        file_->Close();
        const std::string bytes = filetest::ReadBytes(Path());
        ASSERT_EQ(bytes.size(), 512u + 512u * static_cast<std::size_t>(c.Blocks));
        EXPECT_EQ(Int32At(bytes, 13), c.Blocks + 1);  // next block number
        if (c.Blocks == 0) {
            EXPECT_EQ(first, 0);
            continue;
        }
        EXPECT_EQ(first, 1);
        for (std::int32_t n = 1; n <= c.Blocks; ++n) {
            const RawBlock b = Raw(bytes, n);
            EXPECT_EQ(b.Prev, n - 1);
            EXPECT_EQ(b.Next, n < c.Blocks ? n + 1 : 0);
            EXPECT_EQ(b.Used, c.Used[static_cast<std::size_t>(n - 1)]);
            EXPECT_EQ(b.Owner, 5);
            EXPECT_EQ(b.Size, n == 1 ? static_cast<std::int32_t>(c.Size) : 0);
        }
        file_->Open();
        EXPECT_EQ(Load(first, 5), Expected(c.Size, 5));
        file_->Close();
    }
}

TEST_F(BlobFileTest, ShrinkingFreesTrailingBlocksWhichTheNextValueReuses)
{
    Create();
    const std::int32_t first = Store(3 * 494, 1);
    ASSERT_EQ(file_->GetBlockCount(), 3);
    const std::int32_t again = Store(100, 2, first, 1);
    EXPECT_EQ(again, first);  // rewritten in place
    EXPECT_EQ(file_->GetBlockCount(), 3);
    // Block 3 was freed after block 2, so it heads the free chain and links to 2.
    EXPECT_EQ(file_->GetHeader().FirstFreeBlock, 3);
    Reopen();
    const std::string bytes = filetest::ReadBytes(Path());
    EXPECT_EQ(Raw(bytes, 1).Next, 0);
    EXPECT_EQ(Raw(bytes, 1).Size, 100);
    EXPECT_EQ(Raw(bytes, 3).Next, 2);
    EXPECT_EQ(Raw(bytes, 2).Next, 0);
    EXPECT_EQ(Load(again, 2), Expected(100, 2));

    const std::int32_t other = Store(2 * 494, 3);
    EXPECT_EQ(other, 3);
    EXPECT_EQ(file_->GetBlockCount(), 3);  // no new block
    EXPECT_EQ(file_->GetFreeBlockNumber(), 4);
    Reopen();
    EXPECT_EQ(Load(other, 3), Expected(2 * 494, 3));
    EXPECT_EQ(Load(again, 2), Expected(100, 2));
}

TEST_F(BlobFileTest, GrowingKeepsTheOldChainAndAppendsBlocks)
{
    Create();
    const std::int32_t a = Store(600, 1);
    const std::int32_t b = Store(10, 2);
    const std::int32_t a2 = Store(1500, 3, a, 1);
    EXPECT_EQ(a2, a);
    EXPECT_EQ(file_->GetBlockCount(), 5);
    Reopen();
    EXPECT_EQ(Load(a2, 3), Expected(1500, 3));
    EXPECT_EQ(Load(b, 2), Expected(10, 2));
}

TEST_F(BlobFileTest, EncryptedBlockScramblesHeaderAndDataSeparately)
{
    table_.Encrypted = true;
    Create(24);  // 6 data bytes per block
    TBlock block(file_.get(), 24);
    block.SetNextBlock(2);
    block.SetOwner(7);
    block.SetBlobSize(3);
    block.WriteData(0, 3, reinterpret_cast<const std::uint8_t*>("abc"));
    std::uint8_t image[24];
    block.SaveToBuffer(image);
    const std::uint8_t golden[24] = {0x9B, 0x93, 0x93, 0x93, 0x91, 0x9B, 0x9B, 0x9B, 0x98, 0x83, 0x84, 0x83,
                                     0x83, 0x9B, 0x98, 0x9B, 0x9B, 0x93, 0xFA, 0xF1, 0xF0, 0x93, 0x93, 0x9B};
    EXPECT_EQ(0, std::memcmp(image, golden, sizeof golden));
    EXPECT_FALSE(block.IsDirty());

    TBlock copy(file_.get(), 24);
    copy.LoadFromBuffer(image);
    EXPECT_EQ(copy.GetNextBlock(), 2);
    EXPECT_EQ(copy.GetOwner(), 7);
    EXPECT_EQ(copy.GetBlobSize(), 3);
    EXPECT_EQ(copy.GetBytesUsed(), 3);
    std::uint8_t out[6] = {};
    EXPECT_EQ(copy.ReadData(0, 6, out), 3u);
    EXPECT_EQ(0, std::memcmp(out, "abc", 3));

    // A whole encrypted file reads back.
    const std::int32_t first = Store(40, 9);
    Reopen();
    EXPECT_EQ(Load(first, 9), Expected(40, 9));
    EXPECT_EQ(file_->GetBlockCount(), 7);
}

TEST_F(BlobFileTest, BlockDataAccessChecksOffsetAndCount)
{
    Create();
    TBlock block(file_.get(), 512);
    std::vector<std::uint8_t> bytes(494, 1);
    block.WriteData(0, 494, bytes.data());
    EXPECT_EQ(block.GetBytesUsed(), 494);
    EXPECT_EQ(filetest::RaisedCode([&] { block.WriteData(400, 95, bytes.data()); }), VELLUM_INVALIDBLOBLEN);
    EXPECT_EQ(filetest::RaisedCode([&] { block.ReadData(494, 1, bytes.data()); }), VELLUM_INVALIDBLOBLEN);
    EXPECT_EQ(filetest::RaisedCode([&] { block.ReadData(0, 495, bytes.data()); }), VELLUM_INVALIDBLOBLEN);
    block.WriteData(10, 5, bytes.data());
    EXPECT_EQ(block.GetBytesUsed(), 15);
    EXPECT_EQ(block.ReadData(10, 100, bytes.data()), 5u);
}

TEST_F(BlobFileTest, HeaderIsCheckedAtOpenAndByCheckHeader)
{
    Create();
    Store(2000, 1);
    Flush();
    file_->Close();
    const std::string good = filetest::ReadBytes(Path());

    // Block size too small for a block header and a data byte.
    file_->SetBlockSize(18);
    EXPECT_EQ(filetest::RaisedCode([&] { file_->Open(); }), VELLUM_HEADERCORRUPT);
    EXPECT_FALSE(file_->IsOpen());
    file_->SetBlockSize(512);

    struct Case {
        std::size_t Offset;
        std::int32_t Value;
        EngineCode OpenCode;
        EngineCode CheckCode;
    };
    const Case cases[] = {
        {8, 4, VELLUM_OLDVERSION, 0},     // version byte
        {9, 6, 0, VELLUM_HEADERCORRUPT},  // free head beyond the 5 blocks
        {9, -1, 0, VELLUM_HEADERCORRUPT},
        {13, 0, VELLUM_HEADERCORRUPT, 0},  // next block number below 1
        {9, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Offset);
        std::string bytes = good;
        if (c.Offset == 8) bytes[8] = static_cast<char>(c.Value);
        else
            for (int i = 0; i < 4; ++i) bytes[c.Offset + i] = static_cast<char>(static_cast<std::uint32_t>(c.Value) >> (8 * i));
        filetest::WriteBytes(Path(), bytes);
        EXPECT_EQ(filetest::RaisedCode([&] { file_->Open(); }), c.OpenCode);
        if (c.OpenCode == 0) {
            EXPECT_EQ(filetest::RaisedCode([&] { file_->CheckHeader(); }), c.CheckCode);
            file_->Close();
        }
    }
}

TEST_F(BlobFileTest, ErrorsCarryTheTableAndDatabaseNames)
{
    Create();
    try {
        TBlock* block = nullptr;
        file_->GetBlock(nullptr, 0, 1, false, block);
        FAIL() << "block 0 must raise";
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(e.ErrorCode, VELLUM_MEMOCORRUPT);
        EXPECT_EQ(e.ErrorContext[CtxTable].View(), "Parts");
        EXPECT_EQ(e.ErrorContext[CtxDatabase].View(), "Shop");
    }
}

TEST_F(BlobFileTest, SmallCacheEvictsAndWritesBackInRuns)
{
    table_.BlobCacheBytes = 4 * 512;
    Create();
    EXPECT_EQ(file_->GetCacheCapacity(), 4u);
    const std::int32_t a = Store(20 * 494 + 3, 1);
    const std::int32_t b = Store(7 * 494, 2);
    // Writing needed more blocks than the cache holds: the older ones went to the file.
    EXPECT_LE(file_->GetCachedBlockCount(), 4u);
    Reopen();
    EXPECT_EQ(Load(a, 1), Expected(20 * 494 + 3, 1));
    EXPECT_EQ(Load(b, 2), Expected(7 * 494, 2));
    EXPECT_LE(file_->GetCachedBlockCount(), 4u);

    // Pinned blocks cannot be evicted: the cache grows instead.
    std::vector<TBlock*> pinned;
    for (std::int32_t n = 1; n <= 6; ++n) {
        TBlock* block = nullptr;
        ASSERT_TRUE(file_->GetBlock(nullptr, n, 1, false, block));
        pinned.push_back(block);
    }
    EXPECT_EQ(file_->GetCachedBlockCount(), 6u);
    EXPECT_GE(file_->GetCacheCapacity(), 6u);
    for (TBlock* block : pinned) file_->UnpinBlock(block);
    file_->TrimBlockCache();
    EXPECT_EQ(file_->GetCachedBlockCount(), 4u);
    EXPECT_EQ(file_->GetCacheCapacity(), 4u);
}

// Under a transaction lock no block is written before the commit: a cache full of changed
// blocks grows by at least an eighth of what it holds, so that a long transaction's takes do
// not search the whole cache again every few blocks; the changes are all kept.
TEST_F(BlobFileTest, ACacheFullOfATransactionsBlocksGrowsByAnEighth)
{
    table_.BlobCacheBytes = 4 * 512;
    Create();
    table_.TransactionLock = true;
    std::vector<std::size_t> capacities{file_->GetCacheCapacity()};
    std::vector<std::int32_t> firsts;
    for (std::int32_t id = 1; id <= 300; ++id) {
        firsts.push_back(Store(8 * 494, id));
        if (file_->GetCacheCapacity() != capacities.back()) capacities.push_back(file_->GetCacheCapacity());
    }
    EXPECT_EQ(file_->GetCachedBlockCount(), 2400u);
    for (std::size_t i = 1; i < capacities.size(); ++i)
        EXPECT_GE(capacities[i], capacities[i - 1] + capacities[i - 1] / 8 - 1) << "growth " << i;
    EXPECT_LT(capacities.size(), 50u);
    // After the commit's flush the trim takes the cache back to its size at once.
    table_.TransactionLock = false;
    file_->FlushBlocks();
    file_->TrimBlockCache();
    EXPECT_EQ(file_->GetCachedBlockCount(), 4u);
    EXPECT_EQ(file_->GetCacheCapacity(), 4u);
    Reopen();
    for (std::int32_t id = 1; id <= 300; id += 37) EXPECT_EQ(Load(firsts[id - 1], id), Expected(8 * 494, id));
}

// Under a transaction lock the takes pass the changed blocks and evict the clean ones read
// between them; a change taken back in the middle and the ones kept all come out right after
// the commit's flush, whose blocks the cache may take again.
TEST_F(BlobFileTest, ATransactionsChangedBlocksOutlastTheReadsBetweenThemAndATakeBack)
{
    table_.BlobCacheBytes = 4 * 512;
    Create();
    std::vector<std::int32_t> old;
    for (std::int32_t id = 1; id <= 20; ++id) old.push_back(Store(3 * 494, id));
    Reopen();
    table_.TransactionLock = true;
    std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>> kept;  // first block: id, size
    const std::int32_t before = file_->GetBlockCount();
    for (std::int32_t round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        // Clean blocks read between the changes.
        for (std::int32_t id = 1; id <= 20; id += 3)
            EXPECT_EQ(Load(old[static_cast<std::size_t>(id - 1)], id), Expected(3 * 494, id));
        const std::int32_t id = 100 + round;
        const std::size_t size = 2 * 494 + static_cast<std::size_t>(round);
        if (round % 5 == 0) {
            // The blocks it added go to the free chain, changed too.
            file_->BeginChange();
            Store(size, id);
            file_->TakeBackChange();
            file_->EndChange();
        } else {
            kept[Store(size, id)] = {id, static_cast<std::int32_t>(size)};
        }
        // Every block the transaction changed is still cached.
        EXPECT_GE(file_->GetCachedBlockCount(), static_cast<std::size_t>(file_->GetBlockCount() - before));
    }
    table_.TransactionLock = false;
    file_->FlushBlocks();
    // Written back, the changed blocks are evicted as the reads need room.
    for (std::int32_t id = 1; id <= 20; ++id) EXPECT_EQ(Load(old[static_cast<std::size_t>(id - 1)], id), Expected(3 * 494, id));
    file_->TrimBlockCache();
    EXPECT_EQ(file_->GetCachedBlockCount(), 4u);
    Reopen();
    for (const auto& [first, value] : kept)
        EXPECT_EQ(Load(first, value.first), Expected(static_cast<std::size_t>(value.second), value.first));
    for (std::int32_t id = 1; id <= 20; ++id) EXPECT_EQ(Load(old[static_cast<std::size_t>(id - 1)], id), Expected(3 * 494, id));
}

// A block write that fails during the flush leaves the blocks dirty: the error reaches the
// caller and the next flush writes every change, whichever run failed.
TEST_F(BlobFileTest, AFailedFlushKeepsEveryBlockForTheNextFlush)
{
    for (int failingWrite : {1, 2}) {
        SCOPED_TRACE(failingWrite);
        Create();
        std::int32_t a = Store(3 * 494, 1);
        const std::int32_t b = Store(2 * 494, 2);
        Flush();
        // Two runs: value 1 rewritten in place (blocks 1..3), a new value after value 2.
        a = Store(3 * 494, 11, a, 1);
        const std::int32_t c = Store(494 + 10, 3);
        EXPECT_EQ(VELLUM_WRITEERR, testsupport::CodeWithFailingWrite(failingWrite, "PARTS.BLB", [&] { file_->FlushBlocks(); }));
        Reopen();
        EXPECT_EQ(Load(a, 11), Expected(3 * 494, 11));
        EXPECT_EQ(Load(b, 2), Expected(2 * 494, 2));
        EXPECT_EQ(Load(c, 3), Expected(494 + 10, 3));
        file_.reset();
    }
}

// A transaction's long run of changed blocks goes to the file in several bounded writes, not
// through one image of them all; whichever of those writes fails, the error reaches the
// caller, and the next flush writes every block the failed one left.
TEST_F(BlobFileTest, ALongRunOfChangedBlocksIsWrittenInPiecesAndSurvivesAFailedPiece)
{
    int failures = 0;
    for (int failingWrite = 1;; ++failingWrite) {
        SCOPED_TRACE(failingWrite);
        Create();
        table_.TransactionLock = true;
        std::vector<std::int32_t> firsts;
        for (std::int32_t id = 1; id <= 12; ++id) firsts.push_back(Store(100 * 494 + static_cast<std::size_t>(id), id));
        table_.TransactionLock = false;
        const int code =
            testsupport::CodeWithFailingWrite(failingWrite, "PARTS.BLB", [&] { file_->FlushBlocks(); });
        Reopen();
        for (std::int32_t id = 1; id <= 12; ++id)
            EXPECT_EQ(Load(firsts[static_cast<std::size_t>(id - 1)], id), Expected(100 * 494 + static_cast<std::size_t>(id), id));
        file_.reset();
        if (code == 0) break;
        EXPECT_EQ(code, VELLUM_WRITEERR);
        ++failures;
        ASSERT_LT(failingWrite, 100);
    }
    // 1,200 consecutive blocks (600 KB): more than two writes.
    EXPECT_GE(failures, 3);
}

TEST_F(BlobFileTest, ReadAheadIsBoundedByTheWishAndTheFile)
{
    Create();
    Store(30 * 494, 1);
    Reopen();
    EXPECT_EQ(file_->GetReadAheadCount(), 32);
    TBlock* block = nullptr;
    ASSERT_TRUE(file_->GetBlock(nullptr, 2, 3, true, block));
    file_->UnpinBlock(block);
    EXPECT_EQ(file_->GetCachedBlockCount(), 3u);  // blocks 2, 3, 4
    ASSERT_TRUE(file_->GetBlock(nullptr, 28, 100, true, block));
    file_->UnpinBlock(block);
    EXPECT_EQ(file_->GetCachedBlockCount(), 6u);  // and 28..30: never beyond the last block
    ASSERT_TRUE(file_->GetBlock(nullptr, 10, 100, false, block));
    file_->UnpinBlock(block);
    EXPECT_EQ(file_->GetCachedBlockCount(), 7u);
}

TEST_F(BlobFileTest, BlocksBeyondTheFileAndTheSizeLimitAreRefused)
{
    Create();
    Store(494, 1);
    TBlock* block = nullptr;
    EXPECT_EQ(filetest::RaisedCode([&] { file_->GetBlock(nullptr, 3, 1, false, block); }), VELLUM_MEMOCORRUPT);
    EXPECT_EQ(filetest::RaisedCode([&] { file_->GetBlock(nullptr, -2, 1, false, block); }), VELLUM_MEMOCORRUPT);

    // A free chain that leads outside the file.
    file_->SetFreeBlockNumber(1);
    ASSERT_TRUE(file_->GetBlock(nullptr, 1, 1, false, block));
    block->SetNextBlock(9);
    file_->UnpinBlock(block);
    EXPECT_EQ(filetest::RaisedCode([&] { file_->AllocBlock(nullptr); }), VELLUM_MEMOCORRUPT);
}

TEST_F(BlobFileTest, AppendBeyondFourGigabytesIsTableFull)
{
    // With 65535-byte blocks, 512 + n x 65535 <= 4,000,000,000 allows blocks up to 61036.
    Create(65535);
    Flush();
    file_->Close();
    std::string bytes = filetest::ReadBytes(Path());
    const std::int32_t next = 61036;
    for (int i = 0; i < 4; ++i) bytes[13 + i] = static_cast<char>(static_cast<std::uint32_t>(next) >> (8 * i));
    filetest::WriteBytes(Path(), bytes);
    file_->Open();
    TBlock* block = file_->AllocBlock(nullptr);
    EXPECT_EQ(block->GetBlockNumber(), 61036);
    file_->UnpinBlock(block);
    EXPECT_EQ(filetest::RaisedCode([&] { file_->AllocBlock(nullptr); }), VELLUM_TABLEFULL);
    EXPECT_EQ(file_->GetBlockCount(), 61036);
    file_->DropCachedBlocks();
}

TEST_F(BlobFileTest, ARestartReportedByTheCursorReloadsTheValue)
{
    Create();
    const std::int32_t first = Store(5 * 494, 4);
    Reopen();
    ChangingCursor cursor(*file_);
    cursor.ChangeOnNextMiss = true;
    EXPECT_EQ(Load(first, 4, &cursor), Expected(5 * 494, 4));
    EXPECT_GE(cursor.Misses, 2);
}

TEST_F(BlobFileTest, RestartsStartTheOperationOver)
{
    table_.BlobCacheBytes = 2 * 512;  // two cached blocks: a chain is fetched piecemeal
    Create();
    const std::int32_t first = Store(6 * 494, 1);
    Reopen();
    // A load restarts whole at whichever fetch reports the change.
    for (int miss = 1; miss <= 4; ++miss) {
        SCOPED_TRACE(miss);
        file_->DropCachedBlocks();
        ChangingCursor cursor(*file_);
        cursor.ChangeOnMiss = miss;
        EXPECT_EQ(Load(first, 1, &cursor), Expected(6 * 494, 1));
        EXPECT_GT(cursor.Misses, miss);
    }
    // Stores and frees run under the write lock, where only their first fetch can see a
    // change: nothing has been written yet then.
    file_->DropCachedBlocks();
    ChangingCursor cursor(*file_);
    cursor.ChangeOnMiss = 1;
    TBlobBuffer buffer(&cursor, file_.get(), 1, 1, 1, first);
    buffer.SetSize(4 * 494);
    for (std::size_t i = 0; i < buffer.GetSize(); ++i) buffer.GetData()[i] = static_cast<std::uint8_t>(i * 7 + 2);
    buffer.SetBlobId(2);
    buffer.Store();
    Reopen();
    EXPECT_EQ(Load(first, 2), Expected(4 * 494, 2));
    EXPECT_EQ(file_->GetHeader().FirstFreeBlock, 6);

    file_->DropCachedBlocks();
    cursor.Misses = 0;
    cursor.ChangeOnMiss = 1;
    std::int32_t chain = first;
    EXPECT_FALSE(file_->FreeBlob(&cursor, chain, false, 1, 2));
    EXPECT_EQ(chain, first);
    EXPECT_TRUE(file_->FreeBlob(&cursor, chain, false, 1, 2));
    EXPECT_EQ(chain, 0);
    Reopen();
    EXPECT_EQ(file_->GetHeader().FirstFreeBlock, 4);
}

TEST_F(BlobFileTest, EmptyTruncatesAfterTheHeader)
{
    Create();
    Store(2000, 1);
    Flush();
    file_->Empty();
    EXPECT_EQ(file_->GetBlockCount(), 0);
    EXPECT_EQ(file_->GetFreeBlockNumber(), 1);
    EXPECT_EQ(file_->GetCachedBlockCount(), 0u);
    Flush();
    file_->Close();
    EXPECT_EQ(filetest::ReadBytes(Path()).size(), 512u);
}

TEST_F(BlobFileTest, HeaderChangesOfAnotherOpenAreDetected)
{
    Create();
    Reopen();  // shared now
    TBlobFile other(&table_);
    other.SetFileName(Path());
    other.Open();
    EXPECT_FALSE(other.HeaderChanged());
    Store(600, 1);
    Flush();
    EXPECT_TRUE(other.HeaderChanged());
    EXPECT_EQ(other.GetBlockCount(), 2);
    EXPECT_EQ(other.GetChangeCount(), file_->GetChangeCount());
    // The image read in is unchanged here: writing it back is not due.
    EXPECT_EQ(other.GetHeader().HeaderChanged, 0);
    EXPECT_FALSE(other.WriteHeader(false));
    EXPECT_FALSE(file_->HeaderChanged());
    other.Close();
}

TEST_F(BlobFileTest, ADamagedHeaderSeenAsAChangeIsRefusedOnUse)
{
    Create();
    Store(600, 1);
    Reopen();
    TBlobFile other(&table_);
    other.SetFileName(Path());
    other.Open();
    Flush();
    file_->Close();
    std::string bytes = filetest::ReadBytes(Path());
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(0x11);                 // another change counter
    for (int i = 0; i < 4; ++i) bytes[13 + i] = static_cast<char>(i == 3 ? 0x80 : 0);  // next block -2^31
    filetest::WriteBytes(Path(), bytes);
    ASSERT_TRUE(other.HeaderChanged());
    EXPECT_LT(other.GetBlockCount(), 0);
    EXPECT_EQ(filetest::RaisedCode([&] { other.CheckHeader(); }), VELLUM_HEADERCORRUPT);
    TBlock* block = nullptr;
    other.DropCachedBlocks();
    EXPECT_EQ(filetest::RaisedCode([&] { other.GetBlock(nullptr, 1, 1, true, block); }), VELLUM_MEMOCORRUPT);
    EXPECT_EQ(filetest::RaisedCode([&] { other.AllocBlock(nullptr); }), VELLUM_MEMOCORRUPT);
    std::int32_t first = 1;
    EXPECT_EQ(filetest::RaisedCode([&] { other.FreeBlob(nullptr, first, false, 1, 1); }), VELLUM_MEMOCORRUPT);
    other.Close();
}

TEST_F(BlobFileTest, LocksExcludeAnotherUser)
{
    SetLockRetryPolicy(CappedLockRetryPolicy(3, 1));
    Create();
    Flush();
    file_->Close();
    file_->Open();
    filetest::PeerProcess peer(filetest::PeerProgram());
    const std::string opened = peer.Ask("open " + Path() + " shared");
    ASSERT_EQ(opened.rfind("ok ", 0), 0u) << opened;
    const std::string slot = opened.substr(3);

    // Another user's writer range keeps out readers and writers.
    ASSERT_EQ(peer.Ask("lock " + slot + " 4294901759 65536"), "ok");
    std::int32_t readSlot = 0;
    EXPECT_FALSE(file_->LockRead(readSlot));
    EXPECT_EQ(readSlot, 0);
    EXPECT_FALSE(file_->LockWrite());
    ASSERT_EQ(peer.Ask("unlock " + slot + " 4294901759 65536"), "ok");

    // Our reader slot keeps out the other's writer; our writer covers every slot.
    ASSERT_TRUE(file_->LockRead(readSlot));
    EXPECT_GE(readSlot, 1);
    EXPECT_LE(readSlot, 65535);
    EXPECT_EQ(peer.Ask("lock " + slot + " 4294901759 65536"), "refused");
    EXPECT_TRUE(file_->UnlockRead(readSlot));
    ASSERT_TRUE(file_->LockWrite());
    EXPECT_EQ(peer.Ask("lock " + slot + " 4294967294 1"), "refused");
    EXPECT_TRUE(file_->UnlockWrite());
    EXPECT_EQ(peer.Ask("lock " + slot + " 4294967294 1"), "ok");
    RestoreDefaultLockRetryPolicy();
}

}  // namespace

// BLOB values through their buffers: loading and storing chains, and what a damaged
// chain raises.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/tables/BlobBuffer.h"
#include "engine/storage/tables/BlobFile.h"
#include "engine/storage/tables/DataFile.h"
#include "tests/engine/storage/tables/BlobTestSupport.h"
#include "tests/support/FileTestSupport.h"

using namespace vellum;

namespace {

using blobtest::FakeTable;

// Writes the value lowest byte first, over bytes that must already exist. The cast to unsigned
// keeps the shifts well defined for negative values: -3 becomes FD FF FF FF.
void PutInt32At(std::string& bytes, std::size_t at, std::int32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// Reads back what PutInt32At writes, starting from the highest byte. A position past the end
// throws through at() instead of reading stray memory.
std::int32_t Int32At(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
    return static_cast<std::int32_t>(v);
}

// Offsets inside block n of a 512-byte-block file.
std::size_t BlockAt(std::int32_t n) { return 512 + static_cast<std::size_t>(n - 1) * 512; }
constexpr std::size_t NextLink = 4;
constexpr std::size_t UsedBytes = 8;
constexpr std::size_t Owner = 10;
constexpr std::size_t TotalSize = 14;

// Builds one good file on disk and leaves it closed, so that a test can damage the bytes first and
// then open the file itself.
class BlobBufferTest : public ::testing::Test {
public:
    // Value A (id 1) in blocks 1..3, value B (id 2) in block 4.
    void SetUp() override
    {
        file_ = std::make_unique<TBlobFile>(&table_);
        file_->SetFileName(Path());
        file_->CreateFile();
        ASSERT_EQ(Store(0, 0, 1, 3 * 494), 1);
        ASSERT_EQ(Store(0, 0, 2, 300), 4);
        Close();
    }
    std::string Path() const { return folder_ / "NOTES.BLB"; }
    void Close()
    {
        // Changed blocks and the header go out before the close, so that ReadBytes afterwards sees
        // the complete file.
        file_->FlushBlocks();
        file_->WriteHeader(false);
        file_->Close();
    }
    // Call this while file_ is closed: the next Open then reads the changed header and blocks from
    // disk.
    void Damage(const std::function<void(std::string&)>& change)
    {
        std::string bytes = filetest::ReadBytes(Path());
        change(bytes);
        filetest::WriteBytes(Path(), bytes);
    }
    std::int32_t Store(std::int32_t first, std::int32_t oldId, std::int32_t newId, std::size_t size)
    {
        // The buffer starts from the old value's identifier and first block, which tell the store
        // whose chain it may reuse or free; 0 and 0 mean there is no old value. The new identifier
        // is set just before storing. Byte i holds (i + newId) modulo 256, the pattern Load
        // checks.
        TBlobBuffer buffer(nullptr, file_.get(), 1, 1, oldId, first);
        buffer.SetSize(size);
        for (std::size_t i = 0; i < size; ++i) buffer.GetData()[i] = static_cast<std::uint8_t>(i + newId);
        buffer.SetBlobId(newId);
        buffer.Store();
        return buffer.GetFirstBlock();
    }
    std::size_t Load(std::int32_t first, std::int32_t id)
    {
        // The bytes are compared with the pattern for id, so id must be the one the value was
        // stored under.
        TBlobBuffer buffer(nullptr, file_.get(), 1, 1, id, first);
        buffer.Load();
        for (std::size_t i = 0; i < buffer.GetSize(); ++i)
            if (buffer.GetData()[i] != static_cast<std::uint8_t>(i + id)) ADD_FAILURE() << "byte " << i;
        return buffer.GetSize();
    }

    // Members are destroyed in reverse order: file_ goes before the table_ it points to, and the
    // engine globals go last.
    filetest::EngineGlobals globals_;
    filetest::TempFolder folder_;
    FakeTable table_;
    std::unique_ptr<TBlobFile> file_;
};

TEST_F(BlobBufferTest, LoadsWholeValues)
{
    file_->Open();
    EXPECT_EQ(Load(1, 1), 3u * 494u);
    EXPECT_EQ(Load(4, 2), 300u);
    // First block 0 stands for an empty value, so nothing is read and the identifier does not
    // matter.
    EXPECT_EQ(Load(0, 7), 0u);
}

TEST_F(BlobBufferTest, DamagedChainsRaiseTheirCodes)
{
    struct Case {
        const char* Name;
        std::function<void(std::string&)> Change;
        std::function<void(BlobBufferTest&)> Action;
        EngineCode Code;
    };
    auto load = [](std::int32_t first, std::int32_t id) {
        return [=](BlobBufferTest& t) { t.Load(first, id); };
    };
    auto storeOverA = [](std::size_t size) { return [=](BlobBufferTest& t) { t.Store(1, 1, 9, size); }; };
    auto freeA = [](BlobBufferTest& t) {
        // FreeBlob takes the first block by reference and may change it, so each run needs its own
        // variable.
        std::int32_t first = 1;
        t.file_->FreeBlob(nullptr, first, false, 1, 1);
    };
    // A store of no bytes has to free the old chain itself, which reaches the damaged link by
    // another path than freeA.
    auto emptyA = [](BlobBufferTest& t) { t.Store(1, 1, 9, 0); };
    // A block with a foreign owner gives VELLUM_KEYORRECDELETED on a load, but VELLUM_MEMOCORRUPT
    // on a store or free. The link from block 1 to 4 is tried twice: 2 * 494 bytes need a second
    // block and would overwrite value B, while 10 bytes need one block and would free B's. In the
    // short chain the blocks hold 494 + 100 + 494 = 1088 bytes of the promised 1482.
    const Case cases[] = {
        {"cycle on load", [](std::string& b) { PutInt32At(b, BlockAt(2) + NextLink, 1); }, load(1, 1),
         VELLUM_MEMOCORRUPT},
        {"cycle on free", [](std::string& b) { PutInt32At(b, BlockAt(3) + NextLink, 2); }, freeA,
         VELLUM_MEMOCORRUPT},
        {"cycle when emptied", [](std::string& b) { PutInt32At(b, BlockAt(3) + NextLink, 1); }, emptyA,
         VELLUM_MEMOCORRUPT},
        {"cycle on store", [](std::string& b) { PutInt32At(b, BlockAt(2) + NextLink, 1); }, storeOverA(4 * 494),
         VELLUM_MEMOCORRUPT},
        {"first block of another value", [](std::string&) {}, load(1, 2), VELLUM_KEYORRECDELETED},
        {"foreign owner on load", [](std::string& b) { PutInt32At(b, BlockAt(2) + Owner, 2); }, load(1, 1),
         VELLUM_KEYORRECDELETED},
        {"crossed link reused on store", [](std::string& b) { PutInt32At(b, BlockAt(1) + NextLink, 4); },
         storeOverA(2 * 494), VELLUM_MEMOCORRUPT},
        {"crossed link freed on store", [](std::string& b) { PutInt32At(b, BlockAt(1) + NextLink, 4); },
         storeOverA(10), VELLUM_MEMOCORRUPT},
        {"foreign owner on free", [](std::string& b) { PutInt32At(b, BlockAt(3) + Owner, 2); }, freeA,
         VELLUM_MEMOCORRUPT},
        {"next link beyond the file", [](std::string& b) { PutInt32At(b, BlockAt(1) + NextLink, 99); }, load(1, 1),
         VELLUM_MEMOCORRUPT},
        {"next link beyond the file on free", [](std::string& b) { PutInt32At(b, BlockAt(2) + NextLink, 5); },
         freeA, VELLUM_MEMOCORRUPT},
        {"negative next link", [](std::string& b) { PutInt32At(b, BlockAt(1) + NextLink, -3); }, load(1, 1),
         VELLUM_MEMOCORRUPT},
        {"short chain", [](std::string& b) { b[BlockAt(2) + UsedBytes] = 100; b[BlockAt(2) + UsedBytes + 1] = 0; },
         load(1, 1), VELLUM_ENDOFBLOB},
        {"chain ends before its size", [](std::string& b) { PutInt32At(b, BlockAt(2) + NextLink, 0); }, load(1, 1),
         VELLUM_MEMOCORRUPT},
        {"negative total size", [](std::string& b) { PutInt32At(b, BlockAt(1) + TotalSize, -1); }, load(1, 1),
         VELLUM_MEMOCORRUPT},
        {"total size beyond the file", [](std::string& b) { PutInt32At(b, BlockAt(1) + TotalSize, 1 << 30); },
         load(1, 1), VELLUM_MEMOCORRUPT},
        {"first block beyond the file", [](std::string&) {}, load(5, 1), VELLUM_MEMOCORRUPT},
        {"free head loops to itself",
         [](std::string& b) {
             // Offset 9 of the file header holds the free chain's head. With block 4 linking to
             // itself, taking it would leave 4 as the head, and the same block could be handed out
             // again.
             PutInt32At(b, 9, 4);
             PutInt32At(b, BlockAt(4) + NextLink, 4);
         },
         [](BlobBufferTest& t) { t.Store(0, 0, 5, 10); }, VELLUM_MEMOCORRUPT},
    };
    const std::string good = filetest::ReadBytes(Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case starts from the same good bytes, so no damage carries over to the next one.
        filetest::WriteBytes(Path(), good);
        Damage(c.Change);
        file_->Open();
        EXPECT_EQ(filetest::RaisedCode([&] { c.Action(*this); }), c.Code);
        // Nothing that failed reaches the file; the other value is intact.
        file_->DropCachedBlocks();
        // Value B lies in block 4, the very block that the crossed links and the looping free head
        // tried to take.
        EXPECT_EQ(Load(4, 2), 300u);
        file_->Close();
    }
}

TEST_F(BlobBufferTest, DamagedSizesNeverSizeTheBufferBeyondTheChain)
{
    // The header claims 100,000 blocks and the first block a 40 MB value: the load stops
    // where the chain ends, having taken no more memory than the chain holds.
    Damage([](std::string& b) {
        // Offset 13 holds the next block number. It has to be raised along with the size: 99,999
        // blocks of 494 bytes could hold 40,000,000, so a comparison with the header's count alone
        // finds nothing wrong.
        PutInt32At(b, 13, 100000);
        PutInt32At(b, BlockAt(1) + TotalSize, 40000000);
        b.resize(BlockAt(65));  // room for the read-ahead
    });
    file_->Open();
    TBlobBuffer buffer(nullptr, file_.get(), 1, 1, 1, 1);
    EXPECT_EQ(filetest::RaisedCode([&] { buffer.Load(); }), VELLUM_MEMOCORRUPT);
    EXPECT_LE(buffer.GetSize(), 3u * 494u);
}

TEST_F(BlobBufferTest, AStoreNeverFreesABlockItStillWrites)
{
    // Value A's old chain runs on from block 3 back to block 1. The new value of the same
    // identifier takes blocks 1 and 2; freeing the rest (3) reaches block 1 and then block
    // 2, which the store still holds: neither may go onto the free chain.
    Damage([](std::string& b) { PutInt32At(b, BlockAt(3) + NextLink, 1); });
    file_->Open();
    // The identifier stays 1 on purpose: blocks 1 and 2 then carry the expected owner, so an owner
    // check cannot stop the free.
    EXPECT_EQ(filetest::RaisedCode([&] { Store(1, 1, 1, 2 * 494); }), VELLUM_MEMOCORRUPT);
    EXPECT_EQ(file_->GetHeader().FirstFreeBlock, 3);
}

TEST_F(BlobBufferTest, StoreEmptyFreesTheWholeChain)
{
    file_->Open();
    TBlobBuffer buffer(nullptr, file_.get(), 1, 1, 1, 1);
    buffer.Load();
    buffer.SetSize(0);
    EXPECT_TRUE(buffer.IsModified());
    buffer.SetBlobId(8);
    buffer.Store();
    EXPECT_EQ(buffer.GetFirstBlock(), 0);
    EXPECT_FALSE(buffer.IsModified());
    // Each freed block becomes the new head and links to the previous one. Freeing 1, 2, 3 in
    // order gives the chain 3, 2, 1, 0.
    EXPECT_EQ(file_->GetHeader().FirstFreeBlock, 3);
    Close();
    const std::string bytes = filetest::ReadBytes(Path());
    EXPECT_EQ(Int32At(bytes, BlockAt(3) + NextLink), 2);
    EXPECT_EQ(Int32At(bytes, BlockAt(2) + NextLink), 1);
    EXPECT_EQ(Int32At(bytes, BlockAt(1) + NextLink), 0);
    // Freed blocks keep their data.
    EXPECT_EQ(Int32At(bytes, BlockAt(1) + TotalSize), 3 * 494);

    file_->Open();
    // The new value takes the free blocks from the head, so it starts at block 3 and runs through
    // 2 to 1. Nothing is appended: the count stays 4 and the next new block would be 5.
    EXPECT_EQ(Store(0, 0, 3, 3 * 494), 3);
    EXPECT_EQ(file_->GetBlockCount(), 4);
    EXPECT_EQ(file_->GetFreeBlockNumber(), 5);
    EXPECT_EQ(Load(3, 3), 3u * 494u);
    EXPECT_EQ(Load(4, 2), 300u);
}

TEST_F(BlobBufferTest, BufferStateFollowsSizeAndOpenCount)
{
    TBlobBuffer buffer(nullptr, file_.get(), 2, 7, 1, 0);
    EXPECT_EQ(buffer.GetFieldNumber(), 2);
    EXPECT_EQ(buffer.GetRecordNumber(), 7);
    // Setting the size it already has is no change, so the buffer stays unmodified.
    buffer.SetSize(0);
    EXPECT_FALSE(buffer.IsModified());
    buffer.SetSize(5);
    EXPECT_TRUE(buffer.IsModified());
    buffer.CopyToOriginal();
    EXPECT_EQ(buffer.GetOriginalData().size(), 5u);
    buffer.DecOpenCount();
    EXPECT_EQ(buffer.GetOpenCount(), 0);
    buffer.IncOpenCount();
    buffer.IncOpenCount();
    buffer.DecOpenCount();
    EXPECT_EQ(buffer.GetOpenCount(), 1);
}

}  // namespace

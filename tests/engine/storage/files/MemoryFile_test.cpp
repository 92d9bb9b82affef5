// In-memory files: sizes, positions, gaps, capacity steps, region locks and their name space.

#include "engine/storage/files/MemoryFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/storage/files/FileHandler.h"
#include "engine/storage/files/FileList.h"
#include "tests/support/FileTestSupport.h"

namespace {

using namespace vellum;
using filetest::RaisedCode;

class MemoryFileTest : public ::testing::Test {
protected:
    filetest::EngineGlobals globals;

    // Only sets up the handler; the caller still has to create or open the file.
    static std::unique_ptr<TFileHandler> Memory(const std::string& name)
    {
        auto h = std::make_unique<TFileHandler>();
        h->SetFileName(name);
        h->SetInMemory(true);
        return h;
    }

    // The handler must be open. The position is left at the end of the file, so a caller that goes
    // on writing has to seek first. The read does not allow a short count, so it raises if fewer
    // bytes arrive than the size promised.
    static std::string Contents(TFileHandler& h)
    {
        std::string bytes(static_cast<std::size_t>(h.GetFileSize()), '\0');
        h.Seek(TSeekOrigin::Begin, 0);
        if (!bytes.empty()) h.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        return bytes;
    }
};

TEST_F(MemoryFileTest, SizesAndPositions)
{
    // A write of count bytes at writeAt should leave the file at size bytes. With data the size is
    // the larger of 300 and writeAt + count (500 + 10 = 510, but 20 + 10 stays 300); with a count
    // of 0 it becomes writeAt itself, shorter or longer.
    struct Case {
        const char* what;
        std::int64_t writeAt;
        std::int32_t count;
        std::int64_t size;
    };
    // Each starts from a 300-byte file.
    const Case cases[] = {
        {"0 bytes at 100 truncates", 100, 0, 100},
        {"0 bytes at 400 extends", 400, 0, 400},
        {"10 bytes at 500 leaves a gap", 500, 10, 510},
        {"10 bytes at 295 grows", 295, 10, 305},
        {"10 bytes inside keeps the size", 20, 10, 300},
        {"0 bytes at 0 empties", 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto h = Memory("SIZES");
        h->CreateFile();
        h->Write(std::string(300, 'a').data(), 300);
        h->Seek(TSeekOrigin::Begin, c.writeAt);
        h->Write(std::string(static_cast<std::size_t>(c.count), 'b').data(), c.count);
        EXPECT_EQ(h->GetFileSize(), c.size) << c.what;
        const std::string bytes = Contents(*h);
        // Runs only where the write began past the old end: bytes 300 to 399 for the extension to
        // 400, and 300 to 499 for the gap before 500.
        for (std::int64_t i = 300; i < c.writeAt && i < c.size; ++i) ASSERT_EQ(bytes[i], '\0') << c.what << " at " << i;
        h->Close();
        // A memory file stays registered after its close, so it is deleted by name before the next
        // case.
        GetFileList().DeleteFile("SIZES", true);
    }
}

TEST_F(MemoryFileTest, SeeksAndShortReads)
{
    auto h = Memory("SEEK");
    h->CreateFile();
    h->Write(std::string(300, 'z').data(), 300);
    EXPECT_EQ(h->Seek(TSeekOrigin::End, -10), 290);
    EXPECT_EQ(h->Seek(TSeekOrigin::Current, -90), 200);
    EXPECT_EQ(h->Seek(TSeekOrigin::Begin, 250), 250);
    char buffer[100];
    // From 250 only 50 of the 300 bytes remain. The third argument accepts a short read and
    // returns its count; without it the same read raises VELLUM_READERR, as checked below.
    EXPECT_EQ(h->Read(buffer, 100, true), 50);
    EXPECT_EQ(h->Read(buffer, 100, true), 0);
    h->Seek(TSeekOrigin::Begin, 250);
    EXPECT_EQ(RaisedCode([&] { h->Read(buffer, 100); }), VELLUM_READERR);
    // Beyond the end and before the start nothing is read.
    h->Seek(TSeekOrigin::Begin, 1000);
    EXPECT_EQ(h->Read(buffer, 10, true), 0);
    // The seek itself accepts a negative position; it is the later read and write that have to
    // deal with it.
    h->Seek(TSeekOrigin::Begin, -5);
    EXPECT_EQ(h->Read(buffer, 10, true), 0);
    // A write at a negative position is refused.
    EXPECT_EQ(RaisedCode([&] { h->Write("x", 1); }), VELLUM_WRITEERR);
    EXPECT_EQ(h->GetFileSize(), 300);
}

TEST_F(MemoryFileTest, TruncatedThenWrittenBeyondShowsZeros)
{
    auto h = Memory("GAP");
    h->CreateFile();
    h->Write(std::string(1000, 'q').data(), 1000);
    h->Seek(TSeekOrigin::Begin, 10);
    // Cuts the file to 10 bytes, but the buffer keeps its capacity, so the old 'q' bytes may still
    // lie behind the new end. The write at 900 must clear 10 to 899 or they would show up again.
    h->Write(nullptr, 0);
    h->Seek(TSeekOrigin::Begin, 900);
    h->Write("end", 3);
    const std::string bytes = Contents(*h);
    ASSERT_EQ(bytes.size(), 903u);
    EXPECT_EQ(bytes.substr(0, 10), std::string(10, 'q'));
    EXPECT_EQ(bytes.substr(10, 890), std::string(890, '\0'));
    EXPECT_EQ(bytes.substr(900), "end");
}

TEST_F(MemoryFileTest, CapacityGrowsInStepsAndIsFreedAtEmpty)
{
    auto h = Memory("CAP");
    h->CreateFile();
    auto* file = static_cast<TMemoryFile*>(h->FileObject());
    EXPECT_EQ(file->Capacity(), 0);
    h->Write("a", 1);
    EXPECT_EQ(file->Capacity(), 4096);
    h->Seek(TSeekOrigin::Begin, 4999);
    h->Write("b", 1);
    // The write ends at byte 5000, which needs a second step of 4096.
    EXPECT_EQ(file->Capacity(), 8192);
    h->Seek(TSeekOrigin::Begin, 100);
    h->Write(nullptr, 0);
    EXPECT_EQ(file->Capacity(), 8192);  // never reduced while the size is above 0
    h->Seek(TSeekOrigin::Begin, 0);
    h->Write(nullptr, 0);
    EXPECT_EQ(file->Capacity(), 0);
}

TEST_F(MemoryFileTest, RegionLockList)
{
    auto h = Memory("LOCKS");
    h->CreateFile();
    EXPECT_TRUE(h->LockRegion(true, 10, 10));    // 10..19
    EXPECT_FALSE(h->LockRegion(true, 15, 10));   // 15..24 overlaps
    // The last byte of 5..10 is the first byte of the held 10..19, so sharing one byte is enough
    // to refuse. The handler's own locks count against it too.
    EXPECT_FALSE(h->LockRegion(true, 5, 6));     // 5..10 overlaps
    EXPECT_FALSE(h->LockRegion(true, 0, 100));   // covers it
    EXPECT_FALSE(h->LockRegion(false, 10, 5));   // length differs
    EXPECT_FALSE(h->LockRegion(true, 30, 0));    // empty
    EXPECT_TRUE(h->LockRegion(true, 20, 1));     // adjacent
    // An unlock must name the exact offset and length of a held lock. The entry is then gone, so
    // repeating it fails.
    EXPECT_TRUE(h->LockRegion(false, 10, 10));
    EXPECT_FALSE(h->LockRegion(false, 10, 10));
    // Covers 15..19, free since the unlock; the lock still held on byte 20 only touches it.
    EXPECT_TRUE(h->LockRegion(true, 15, 5));
}

TEST_F(MemoryFileTest, NameSpaceAndLifetime)
{
    filetest::TempFolder folder;
    const std::string diskName = folder / "SAME.DAT";
    filetest::WriteBytes(diskName, "disk");

    // A memory file named like a disk file is another file.
    auto memory = Memory(diskName);
    // The disk file of this name exists, yet the in-memory open must not find it.
    EXPECT_EQ(RaisedCode([&] { memory->Open(); }), VELLUM_OSENOENT);
    memory->CreateFile();
    memory->Write("memory", 6);
    memory->Close();
    EXPECT_EQ(filetest::ReadBytes(diskName), "disk");

    std::vector<std::string> names;
    GetFileList().ListFiles(true, "*", names, true);
    // The file was registered under its full path and is already closed, but it is listed by its
    // bare name.
    EXPECT_EQ(names, std::vector<std::string>{"SAME.DAT"});
    GetFileList().ListFiles(false, ShortString(folder / "*.DAT"), names, false);
    EXPECT_EQ(names, std::vector<std::string>{"SAME"});

    // A temporary memory file keeps its content after its last close.
    auto temp = Memory("TEMP.TMP");
    temp->SetTemporary(true);
    temp->CreateFile();
    temp->Write("kept", 4);
    temp->Close();
    temp->Open();
    EXPECT_EQ(Contents(*temp), "kept");
    temp->Close();

    // Renaming onto a registered name is refused; the content stays with its name.
    EXPECT_EQ(RaisedCode([&] { temp->RenameFile(diskName); }), VELLUM_OSEACCES);
    EXPECT_EQ(RaisedCode([&] { Memory("NONE")->RenameFile("X"); }), VELLUM_OSENOENT);
    temp->RenameFile("RENAMED.TMP");
    // The handler follows its file to the new name, so this opens RENAMED.TMP.
    temp->Open();
    EXPECT_EQ(Contents(*temp), "kept");
    // An open file cannot be deleted, not even through the handler that has it open.
    EXPECT_EQ(RaisedCode([&] { temp->DeleteFile(); }), VELLUM_OSEACCES);
    temp->Close();
    temp->DeleteFile();
    EXPECT_FALSE(temp->FileExists());
    EXPECT_EQ(RaisedCode([&] { temp->DeleteFile(); }), VELLUM_OSENOENT);
}

}  // namespace

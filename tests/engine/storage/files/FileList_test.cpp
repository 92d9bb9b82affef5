// The registry's copies (chunks, progress, failures reported), listings with masks, and disk
// files held in memory up to a bound.

#include "engine/storage/files/FileList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "engine/storage/files/FileHandler.h"
#include "engine/storage/files/MemoryFile.h"
#include "engine/storage/files/PhysicalFile.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/support/FileTestSupport.h"

namespace {

using namespace vellum;
using filetest::RaisedCode;

// A memory file that records its reads and can be told to fail a read or a write.
class ProbeFile : public TMemoryFile {
public:
    using TMemoryFile::TMemoryFile;
    std::vector<std::int32_t> reads;
    int failReadAt = -1;   // 0-based read that fails
    int failWriteAt = -1;  // 0-based write of data that writes less
    int writes = 0;

    std::int32_t Read(std::int32_t openId, void* buffer, std::int32_t count) override
    {
        if (static_cast<int>(reads.size()) == failReadAt) {
            reads.push_back(-1);
            return -1;
        }
        const std::int32_t n = TMemoryFile::Read(openId, buffer, count);
        reads.push_back(n);
        return n;
    }
    std::int32_t Write(std::int32_t openId, const void* buffer, std::int32_t count) override
    {
        if (count > 0 && writes++ == failWriteAt) return TMemoryFile::Write(openId, buffer, count / 2);
        return TMemoryFile::Write(openId, buffer, count);
    }
};

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

class FileListTest : public ::testing::Test {
protected:
    filetest::EngineGlobals globals;
    filetest::TempFolder folder;

    // A probe file holding the bytes, with an open at position 0.
    static std::int32_t Fill(ProbeFile& file, const std::string& bytes)
    {
        const std::int32_t id = file.CreateFile();
        file.Write(id, bytes.data(), static_cast<std::int32_t>(bytes.size()));
        file.Seek(id, TSeekOrigin::Begin, 0);
        file.reads.clear();
        file.writes = 0;
        return id;
    }
};

TEST_F(FileListTest, CopyMovesChunksAndReportsProgress)
{
    const std::string bytes = Pattern(150000);
    ProbeFile source("SOURCE");
    const std::int32_t id = Fill(source, bytes);
    std::vector<std::int32_t> percents;
    const std::string target = folder / "COPY.DAT";
    ASSERT_EQ(GetFileList().CopyToFile(&source, id, 5, [&](std::int32_t p) { percents.push_back(p); }, false,
                                       ShortString(target), false),
              0);
    EXPECT_EQ(source.reads, (std::vector<std::int32_t>{65536, 65536, 18928}));
    EXPECT_EQ(percents, (std::vector<std::int32_t>{43, 87, 100}));
    EXPECT_EQ(filetest::ReadBytes(target), bytes);
    EXPECT_EQ(GetFileList().Count(), 0u);  // the target's open is closed
}

TEST_F(FileListTest, CopyFromFileReplacesTheWholeTarget)
{
    const std::string source = folder / "SRC.DAT";
    filetest::WriteBytes(source, "short source");
    auto h = std::make_unique<TFileHandler>();
    h->SetFileName(folder / "LONG.DAT");
    h->CreateFile();
    h->Write(std::string(70000, 'L').data(), 70000);
    h->CopyFromFile(source, false, 0, nullptr);
    EXPECT_EQ(h->GetFileSize(), 12);  // no stale bytes of the longer old file
    h->Close();
    EXPECT_EQ(filetest::ReadBytes(folder / "LONG.DAT"), "short source");

    // The same in memory, into a memory target from a disk-named memory source.
    auto m = std::make_unique<TFileHandler>();
    m->SetInMemory(true);
    m->SetFileName("MEMSRC");
    m->CreateFile();
    m->Write("memory bytes", 12);
    m->CopyToFile("MEMCOPY", false, 0, nullptr);
    auto copy = std::make_unique<TFileHandler>();
    copy->SetInMemory(true);
    copy->SetFileName("MEMCOPY");
    copy->Open();
    char buffer[12];
    copy->Read(buffer, 12);
    EXPECT_EQ(std::string(buffer, 12), "memory bytes");
    // A copy onto the handler's own file in use is refused.
    EXPECT_EQ(RaisedCode([&] { m->CopyToFile("MEMSRC", false, 0, nullptr); }), VELLUM_OSEACCES);
}

TEST_F(FileListTest, CopyFailuresAreReported)
{
    const std::string bytes = Pattern(150000);
    struct Case {
        const char* what;
        int failRead;
        int failWrite;
        std::int32_t result;
    };
    const Case cases[] = {
        {"second read fails", 1, -1, -static_cast<std::int32_t>(VELLUM_READERR)},
        {"first write is short", -1, 0, -static_cast<std::int32_t>(VELLUM_WRITEERR)},
        {"last write is short", -1, 2, -static_cast<std::int32_t>(VELLUM_WRITEERR)},
    };
    for (const Case& c : cases) {
        // Copy to a file: the source fails to read.
        ProbeFile source("SOURCE");
        const std::int32_t sourceId = Fill(source, bytes);
        source.failReadAt = c.failRead;
        if (c.failRead >= 0) {
            EXPECT_EQ(GetFileList().CopyToFile(&source, sourceId, 0, nullptr, false, ShortString(folder / "T.DAT"), false),
                      c.result)
                << c.what;
        }
        // Copy from a file: the target fails to write.
        ProbeFile target("TARGET");
        const std::int32_t targetId = Fill(target, "");
        target.failWriteAt = c.failWrite;
        filetest::WriteBytes(folder / "S.DAT", bytes);
        if (c.failWrite >= 0) {
            EXPECT_EQ(GetFileList().CopyFromFile(&target, targetId, 0, nullptr, false, ShortString(folder / "S.DAT"), false),
                      c.result)
                << c.what;
        }
        EXPECT_EQ(GetFileList().Count(), 0u) << c.what;
    }
    // Compressed copies are not supported, and nothing is created for them.
    auto h = std::make_unique<TFileHandler>();
    h->SetFileName(folder / "PLAIN.DAT");
    h->CreateFile();
    EXPECT_EQ(RaisedCode([&] { h->CopyToFile(folder / "PACKED.DAT", true, 0, nullptr); }), VELLUM_COMPRESS);
    EXPECT_FALSE(GetFileList().FileExists(ShortString(folder / "PACKED.DAT"), false));
    EXPECT_EQ(RaisedCode([&] { h->CopyFromFile(folder / "S.DAT", true, 0, nullptr); }), VELLUM_COMPRESS);
}

TEST_F(FileListTest, ListingsWithMasks)
{
    for (const char* name : {"CUSTOMER.DAT", "customer.IDX", "x.data", "ORDERS.DAT", "NOEXT", ".hidden.DAT"})
        filetest::WriteBytes(folder / name, "x");
    std::filesystem::create_directory(folder / "DIR.DAT");
    struct Case {
        const char* mask;
        bool withExtension;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"*.DAT", true, {"CUSTOMER.DAT", "ORDERS.DAT"}},
        {"*.dat", false, {"CUSTOMER", "ORDERS"}},
        {"CUSTOMER.*", true, {"CUSTOMER.DAT", "customer.IDX"}},
        {"?????.DAT", true, {}},
        {"??????.DAT", true, {"ORDERS.DAT"}},
        {"*.*", true, {"CUSTOMER.DAT", "NOEXT", "ORDERS.DAT", "customer.IDX", "x.data"}},
    };
    std::vector<std::string> names{"stale"};
    for (const Case& c : cases) {
        GetFileList().ListFiles(false, ShortString(folder / c.mask), names, c.withExtension);
        EXPECT_EQ(names, c.names) << c.mask;
    }
    GetFileList().ListFiles(true, "*", names, true);
    EXPECT_TRUE(names.empty());  // no disk file among the memory files
}


// A held file of the disk name space: "R.DAT" created temporary and new, held up to 4096 bytes.
class HeldFileTest : public FileListTest {
protected:
    static constexpr std::int64_t Bound = 4096;
    std::string path = folder / "R.DAT";
    TAbstractFile* file = nullptr;

    std::int32_t Create()
    {
        const std::int32_t id = GetFileList().CreateFile(ShortString(path), false, true, file, true, Bound);
        EXPECT_GT(id, 0);
        return id;
    }
    std::int32_t Open()
    {
        bool readOnly = false;
        bool readOnlyAttribute = false;
        return GetFileList().OpenFile(ShortString(path), false, true, true, file, readOnly, readOnlyAttribute);
    }
    std::string ReadAll(std::int32_t id)
    {
        std::string bytes(static_cast<std::size_t>(file->GetSize()), '\0');
        file->Seek(id, TSeekOrigin::Begin, 0);
        EXPECT_EQ(file->Read(id, bytes.data(), static_cast<std::int32_t>(bytes.size())),
                  static_cast<std::int32_t>(bytes.size()));
        return bytes;
    }
    std::vector<std::string> Listed()
    {
        std::vector<std::string> names;
        GetFileList().ListFiles(false, ShortString(folder / "*.DAT"), names, true);
        return names;
    }
};

// Below the bound nothing is on disk, yet the file is found, listed and read back across a
// close; a temporary open's last close ends it like a delete-on-close file.
TEST_F(HeldFileTest, BelowTheBoundNothingReachesTheDisk)
{
    const std::size_t before = GetFileList().Count();
    const std::string bytes = Pattern(3000);
    std::int32_t id = Create();
    ASSERT_EQ(file->Write(id, bytes.data(), 3000), 3000);
    ASSERT_EQ(file->Seek(id, TSeekOrigin::Begin, 1000), 1000);
    ASSERT_EQ(file->Write(id, "ab", 2), 2);
    ASSERT_EQ(GetFileList().CloseFile(file, false, id), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(GetFileList().FileExists(ShortString(path), false));
    EXPECT_EQ(Listed(), std::vector<std::string>{"R.DAT"});
    id = Open();
    ASSERT_GT(id, 0);
    std::string expected = bytes;
    expected.replace(1000, 2, "ab");
    EXPECT_EQ(ReadAll(id), expected);
    // A write of 0 bytes ends the file at the position.
    file->Seek(id, TSeekOrigin::Begin, 10);
    ASSERT_EQ(file->Write(id, nullptr, 0), 0);
    EXPECT_EQ(file->GetSize(), 10);
    ASSERT_EQ(GetFileList().CloseFile(file, false, id), 0);
    EXPECT_FALSE(GetFileList().FileExists(ShortString(path), false));
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(GetFileList().Count(), before);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A held file is found by its registered name in any spelling the path rules read as the
// same: case, "\\" for "/", a drive prefix, surrounding blanks; not by a near name or the
// other kind.
TEST_F(HeldFileTest, FoundUnderEverySpellingOfItsName)
{
    const std::int32_t id = Create();
    std::string backslashed = path;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    std::string lower = path;
    lower.replace(lower.size() - 5, 5, "r.dat");
    const std::pair<std::string, bool> cases[] = {
        {path, true},
        {lower, true},
        {backslashed, true},
        {"C:" + path, true},
        {"d:" + backslashed, true},
        {"  " + path + " ", true},
        {folder / "R.DA", false},
        {folder / "RR.DAT", false},
        {folder / "R.DAT.DAT", false},
        {"1:" + path, false},
    };
    for (const auto& [name, found] : cases) EXPECT_EQ(GetFileList().FileExists(ShortString(name), false), found) << name;
    EXPECT_FALSE(GetFileList().FileExists(ShortString(path), true));
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(GetFileList().CloseFile(file, false, id), 0);
}

// Held writes that cross the end: one that overlaps it and goes on past it, one that starts
// beyond it (the gap reads as zeros), one inside, longer ones copied in several pieces; the
// bytes read back as a disk file's would.
TEST_F(HeldFileTest, WritesAcrossTheEndReadBackAsOnDisk)
{
    struct TCase {
        std::int64_t At;
        std::size_t Length;
    };
    const TCase cases[] = {{0, 700},  {500, 600},  {1500, 300}, {200, 50},
                           {1800, 1}, {2100, 900}, {500, 3500}, {100, 3900}};
    const std::string bytes = Pattern(4000);
    std::string expected;
    const std::int32_t id = Create();
    for (const TCase& c : cases) {
        ASSERT_EQ(file->Seek(id, TSeekOrigin::Begin, c.At), c.At);
        ASSERT_EQ(file->Write(id, bytes.data() + c.At, static_cast<std::int32_t>(c.Length)),
                  static_cast<std::int32_t>(c.Length));
        const auto end = static_cast<std::size_t>(c.At) + c.Length;
        if (expected.size() < end) expected.resize(end, '\0');
        expected.replace(static_cast<std::size_t>(c.At), c.Length, bytes, static_cast<std::size_t>(c.At), c.Length);
        EXPECT_EQ(file->GetSize(), static_cast<std::int64_t>(expected.size()));
    }
    EXPECT_TRUE(static_cast<TPhysicalFile*>(file)->Held());
    EXPECT_EQ(ReadAll(id), expected);
    ASSERT_EQ(GetFileList().CloseFile(file, false, id), 0);
}

// The write that passes the bound makes the disk file with every byte, and the file goes on
// as a disk file; its temporary open's last close deletes it. A delete ends a held file.
TEST_F(HeldFileTest, PastTheBoundTheDiskFileTakesEveryByte)
{
    const std::size_t before = GetFileList().Count();
    const std::string bytes = Pattern(6000);
    std::int32_t id = Create();
    ASSERT_EQ(file->Write(id, bytes.data(), 4000), 4000);
    ASSERT_EQ(GetFileList().CloseFile(file, false, id), 0);
    id = Open();
    ASSERT_GT(id, 0);
    file->Seek(id, TSeekOrigin::End, 0);
    ASSERT_EQ(file->Write(id, bytes.data() + 4000, 2000), 2000);
    EXPECT_FALSE(static_cast<TPhysicalFile*>(file)->Held());
    EXPECT_EQ(filetest::ReadBytes(path), bytes);
    EXPECT_EQ(ReadAll(id), bytes);
    ASSERT_EQ(GetFileList().CloseFile(file, false, id), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(GetFileList().Count(), before);

    id = Create();
    ASSERT_EQ(file->Write(id, bytes.data(), 100), 100);
    ASSERT_EQ(GetFileList().CloseFile(file, false, id), 0);
    ASSERT_EQ(GetFileList().DeleteFile(ShortString(path), false), 0);
    EXPECT_FALSE(GetFileList().FileExists(ShortString(path), false));
    EXPECT_EQ(GetFileList().Count(), before);
}

// A failed spill (a file of the name appeared on disk, which the new file never replaces)
// fails the write and keeps the held bytes; a fault armed for the disk file's writes fails a
// held write too; a rename makes the file on disk under its new name.
TEST_F(HeldFileTest, FailuresKeepTheHeldBytesAndARenameWritesTheFile)
{
    const std::string bytes = Pattern(5000);
    std::int32_t id = Create();
    ASSERT_EQ(file->Write(id, bytes.data(), 1000), 1000);
    filetest::WriteBytes(path, "other");
    EXPECT_EQ(file->Write(id, bytes.data() + 1000, 4000), -1);
    EXPECT_EQ(filetest::ReadBytes(path), "other");
    EXPECT_TRUE(static_cast<TPhysicalFile*>(file)->Held());
    EXPECT_EQ(ReadAll(id), bytes.substr(0, 1000));
    std::filesystem::remove(path);
    {
        platform::win::FileFaultScope faults;
        platform::win::FileFaults::Arm(platform::win::TFileOperation::Write, 1, platform::win::ERROR_DISK_FULL,
                                       "R.DAT");
        file->Seek(id, TSeekOrigin::End, 0);
        EXPECT_EQ(file->Write(id, "x", 1), -1);
        EXPECT_EQ(file->GetSize(), 1000);
    }
    ASSERT_EQ(GetFileList().CloseFile(file, false, id), 0);
    const std::string moved = folder / "S.DAT";
    ASSERT_EQ(GetFileList().RenameFile(ShortString(path), false, ShortString(moved)), 0);
    EXPECT_EQ(filetest::ReadBytes(moved), bytes.substr(0, 1000));
    EXPECT_FALSE(GetFileList().FileExists(ShortString(path), false));
}

}  // namespace

// A temporary memory file stays registered after its last close until it is deleted; one
// told to end with its last close leaves then (not at an earlier close), and its name is
// free for a new file.
TEST_F(FileListTest, MemoryFilesToldToEndWithTheirLastCloseLeaveThen)
{
    TFileList& list = GetFileList();
    for (const bool ends : {false, true}) {
        SCOPED_TRACE(ends);
        const ShortString name("ENDS.DAT");
        TAbstractFile* created = nullptr;
        const std::int32_t first = list.CreateFile(name, true, true, created, true, 0);
        ASSERT_GT(first, 0);
        ASSERT_NE(created, nullptr);
        ASSERT_EQ(created->Write(first, "abc", 3), 3);
        if (ends) static_cast<TMemoryFile*>(created)->EndWithLastClose();
        // A second open of the file, shared by the registry's rules.
        created->SetExclusive(false);
        TAbstractFile* opened = nullptr;
        bool readOnly = false;
        bool readOnlyAttribute = false;
        const std::int32_t second = list.OpenFile(name, true, false, true, opened, readOnly, readOnlyAttribute);
        ASSERT_GT(second, 0);
        ASSERT_EQ(opened, created);
        ASSERT_EQ(list.CloseFile(created, true, first), 0);
        EXPECT_TRUE(list.FileExists(name, true));
        ASSERT_EQ(list.CloseFile(created, true, second), 0);
        EXPECT_EQ(list.FileExists(name, true), !ends);
        if (!ends) {
            ASSERT_EQ(list.DeleteFile(name, true), 0);
            EXPECT_FALSE(list.FileExists(name, true));
        }
        TAbstractFile* again = nullptr;
        const std::int32_t id = list.CreateFile(name, true, true, again, true, 0);
        ASSERT_GT(id, 0);
        EXPECT_EQ(again->GetSize(), 0);
        ASSERT_EQ(list.CloseFile(again, true, id), 0);
        ASSERT_EQ(list.DeleteFile(name, true), 0);
    }
}

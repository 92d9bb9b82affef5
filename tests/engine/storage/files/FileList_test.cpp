// The registry's copies (chunks, progress, failures reported) and listings with masks.

#include "engine/storage/files/FileList.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/files/FileHandler.h"
#include "engine/storage/files/MemoryFile.h"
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

}  // namespace

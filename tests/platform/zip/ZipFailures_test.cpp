// Failures and aborts leave the archive (or the extracted file) byte for byte as it was, and
// no temporary file behind: a full disk (a child with a file-size limit, and the fault seam),
// a folder where nothing can be created, an archive that cannot be read (children that drop
// root), a failed rename, and an abort from OnStatus at the first, a middle and the last file.

#include "platform/zip/ZipKit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/platform/zip/ZipTestSupport.h"

namespace {

using namespace platform::zip;
using namespace ziptest;
using Names = std::vector<std::string>;
using platform::win::FileFaults;
using platform::win::FileFaultScope;
using platform::win::TFileOperation;

// The seeded generator gives the same bytes in each run. Random data hardly deflates, so the 1 MiB
// made from it in SetUp stays about that large inside an archive, well over the 256 KiB limit used
// below.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Each test starts from an archive that already holds old.txt. Its bytes are kept in original, and
// a failing operation is judged by comparing against them. Sources and archive live in separate
// folders, so a listing of arc shows the archive and whatever an operation left beside it.
class ZipFailuresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(folder.Path().c_str(), 0755);  // children that drop root reach into it
        src = folder.File("src");
        arc = folder.File("arc");
        std::filesystem::create_directory(src);
        std::filesystem::create_directory(arc);
        // The large file sits between two small ones, so a failure can strike before, inside or
        // after the bulk of the data.
        WriteBytes(src + "/first.txt", SampleText(1, 20000));
        WriteBytes(src + "/big.bin", RandomBytes(1 << 20, 7));
        WriteBytes(src + "/last.txt", SampleText(2, 20000));
        kit.ZipFileName = arc + "/test.zip";
        WriteBytes(src + "/old.txt", "old");
        kit.FilesToProcess = {src + "/old.txt"};
        ASSERT_EQ(kit.AddFiles(ADD_MODE_ADD), ZIP_OK);
        original = ReadBytes(kit.ZipFileName);
    }
    // The folder listing is what catches a leftover temporary file. The bytes are compared inside
    // EXPECT_TRUE, so a mismatch does not print binary data.
    void ExpectUnchanged()
    {
        EXPECT_TRUE(ReadBytes(kit.ZipFileName) == original);
        EXPECT_EQ(FolderNames(arc), Names{"test.zip"});
    }
    // The list is filled anew for each call because the kit empties it, even when the operation
    // fails.
    int AddAll()
    {
        kit.FilesToProcess = {src + "/first.txt", src + "/big.bin", src + "/last.txt"};
        return kit.AddFiles(ADD_MODE_ADD);
    }

    TempFolder folder;
    std::string src;
    std::string arc;
    std::string original;
    TZipKit kit;
};

TEST_F(ZipFailuresTest, AFullDiskGives150AndChangesNothing)
{
    EXPECT_EQ(InChild([&] {
                  // The limit is set in the child, so the parent can still write its own files
                  // afterwards. 256 * 1024 is 262144 bytes, a quarter of big.bin, so the new
                  // archive cannot be completed.
                  LimitFileSize(256 * 1024);
                  return AddAll();
              }),
              ZIP_DISK_FULL);
    ExpectUnchanged();
    {
        // The scope ends with this block, because the AddFiles after it has to succeed.
        FileFaultScope faults;
        FileFaults::Arm(TFileOperation::Write, 3, platform::win::ERROR_DISK_FULL);
        EXPECT_EQ(AddAll(), ZIP_DISK_FULL);
        ExpectUnchanged();
    }
    // Extracting under the same limit: the file that was there stays whole.
    kit.FilesToProcess = {src + "/big.bin"};
    // From here on the archive differs from original, so ExpectUnchanged no longer applies and the
    // rest checks the output folder instead.
    ASSERT_EQ(kit.AddFiles(ADD_MODE_ADD), ZIP_OK);
    const std::string out = folder.File("out");
    std::filesystem::create_directory(out);
    WriteBytes(out + "/big.bin", "the old one");
    kit.ExtractDirectory = out;
    EXPECT_EQ(InChild([&] {
                  LimitFileSize(256 * 1024);
                  kit.FilesToProcess = {"big.bin"};
                  return kit.ExtractFiles(0);
              }),
              ZIP_DISK_FULL);
    EXPECT_EQ(ReadBytes(out + "/big.bin"), "the old one");
    EXPECT_EQ(FolderNames(out), Names{"big.bin"});
}

TEST_F(ZipFailuresTest, AFolderWhereNothingCanBeCreatedGives280)
{
    ::chmod(arc.c_str(), 0555);
    // Permission bits do not hold root back, so the child gives up root first. If it cannot, it
    // returns 0, which is not the expected code, and the test fails instead of passing without
    // having tried anything.
    EXPECT_EQ(InChild([&] {
                  if (!DropRoot()) return 0;
                  return AddAll();
              }),
              ZIP_TEMP_FILE);
    ::chmod(arc.c_str(), 0755);
    ExpectUnchanged();
}

TEST_F(ZipFailuresTest, AnArchiveThatCannotBeReadGives400)
{
    ::chmod(kit.ZipFileName.c_str(), 0);
    // Reading, testing, adding and repairing must report the same code. Each runs in its own
    // child, so dropping root in one does not affect the next or the parent.
    for (const auto& operation : std::vector<std::function<int()>>{[&] { return kit.ListContents(); },
                                                                   [&] { return kit.TestZip(); },
                                                                   [&] { return AddAll(); },
                                                                   [&] { return kit.FixZip(true); }}) {
        EXPECT_EQ(InChild([&] {
                      if (!DropRoot()) return 0;
                      return operation();
                  }),
                  ZIP_ACCESS);
    }
    ::chmod(kit.ZipFileName.c_str(), 0644);
    // This has to come after the mode is restored, since a parent that is not root could not read
    // the archive either.
    ExpectUnchanged();
}

TEST_F(ZipFailuresTest, AFailedFlushOrRenameLeavesTheArchiveAsItWas)
{
    for (const TFileOperation operation : {TFileOperation::Flush, TFileOperation::Rename}) {
        // A new scope per round keeps the Flush fault from reaching the Rename round.
        FileFaultScope faults;
        FileFaults::Arm(operation, 1, platform::win::ERROR_ACCESS_DENIED);
        EXPECT_EQ(AddAll(), ZIP_ACCESS);
        // The count shows that the armed operation was really reached, and that it was not tried
        // again after failing.
        EXPECT_EQ(FileFaults::Calls(operation), 1);
        ExpectUnchanged();
    }
}

TEST_F(ZipFailuresTest, AFileThatCannotBeReadWhileWritingGives400)
{
    // The file shrinks once it has been opened: its read fails midway.
    kit.OnAdding = [&](const std::string& name) {
        // The size drops from 1048576 to 1000 bytes after first.txt has had its turn, so part of
        // the new archive exists when the read fails.
        if (name == "big.bin") std::filesystem::resize_file(src + "/big.bin", 1000);
    };
    EXPECT_EQ(AddAll(), ZIP_ACCESS);
    ExpectUnchanged();
}

TEST_F(ZipFailuresTest, AnAbortFromStatusAtAnyFileGives190)
{
    std::string current;
    for (const std::string stopAt : {"first.txt", "big.bin", "last.txt"}) {
        SCOPED_TRACE(stopAt);
        // OnStatus receives only a percentage, so OnAdding records which file it belongs to.
        kit.OnAdding = [&](const std::string& name) { current = name; };
        kit.OnStatus = [&](int percent) {
            // Waiting for a percentage above 0 places the abort after the file has begun, not at
            // its first report.
            if (current == stopAt && percent > 0) kit.Abort();
        };
        EXPECT_EQ(AddAll(), ZIP_ABORTED);
        // The request is cleared when the operation ends. Otherwise the next round would start out
        // aborted.
        EXPECT_FALSE(kit.AbortRequested());
        EXPECT_TRUE(kit.FilesToProcess.empty());
        ExpectUnchanged();
    }
    // Extraction: the files before the abort are replaced, the rest keep their old bytes.
    kit.OnStatus = nullptr;
    // OnStatus had to be cleared first: the old handler refers to stopAt, which no longer exists
    // after the loop.
    ASSERT_EQ(AddAll(), ZIP_OK);
    const std::string out = folder.File("out");
    std::filesystem::create_directory(out);
    for (const char* name : {"old.txt", "first.txt", "big.bin", "last.txt"}) WriteBytes(out + "/" + name, "before");
    kit.ExtractDirectory = out;
    kit.OnExtracting = [&](const std::string& name) { current = name; };
    kit.OnStatus = [&](int percent) {
        if (current == "big.bin" && percent > 0) kit.Abort();
    };
    // The list is empty after the add, which here means the whole archive, in its order: old.txt,
    // first.txt, big.bin, last.txt. The abort in the third leaves two replaced and two untouched.
    EXPECT_EQ(kit.ExtractFiles(0), ZIP_ABORTED);
    EXPECT_EQ(ReadBytes(out + "/old.txt"), "old");
    EXPECT_EQ(ReadBytes(out + "/first.txt"), SampleText(1, 20000));
    EXPECT_EQ(ReadBytes(out + "/big.bin"), "before");
    EXPECT_EQ(ReadBytes(out + "/last.txt"), "before");
    EXPECT_EQ(FolderNames(out), (Names{"big.bin", "first.txt", "last.txt", "old.txt"}));
}

TEST_F(ZipFailuresTest, AnExceptionFromAHandlerLeavesTheArchiveAndPropagates)
{
    kit.OnAdding = [](const std::string& name) {
        if (name == "big.bin") throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(AddAll(), std::runtime_error);
    // The list is emptied even when the call is left by an exception.
    EXPECT_TRUE(kit.FilesToProcess.empty());
    ExpectUnchanged();
    // While extracting: the file in the way keeps its bytes and no temporary file is left.
    const std::string out = folder.File("out");
    std::filesystem::create_directory(out);
    WriteBytes(out + "/old.txt", "before");
    kit.ExtractDirectory = out;
    kit.OnStatus = [](int percent) {
        // At 100 percent the data has been processed but the target is not yet replaced, so
        // throwing here tests the last moment at which the old file must still survive.
        if (percent == 100) throw std::runtime_error("handler failed");
    };
    EXPECT_THROW(kit.ExtractFiles(0), std::runtime_error);
    EXPECT_EQ(ReadBytes(out + "/old.txt"), "before");
    EXPECT_EQ(FolderNames(out), Names{"old.txt"});
}

}  // namespace

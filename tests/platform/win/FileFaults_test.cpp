// The fault seam of the file API: the n-th call of one kind fails with the armed error and
// leaves the file as it was; a path filter and a count narrow the fault; Clear disarms.

#include "platform/win/FileFaults.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/FileApi.h"
#include "platform/win/LastError.h"
#include "tests/platform/win/FileTestFolder.h"

namespace {

using namespace platform::win;

constexpr std::int32_t kDiskFull = 112;

// Passes the result on and leaves the last error for the caller to check.
bool WriteByte(HANDLE h, std::int64_t offset, char value)
{
    std::uint32_t done = 0;
    return WriteFileAt(h, &value, 1, offset, &done);
}

// The read's result is ignored: at or past the end of the file no byte arrives and the initial 0
// is returned.
char ReadByte(HANDLE h, std::int64_t offset)
{
    char value = 0;
    std::uint32_t done = 0;
    ReadFileAt(h, &value, 1, offset, &done);
    return value;
}

TEST(FileFaults, NthWriteFailsWithTheArmedErrorAndWritesNothing)
{
    filetest::TempFolder folder;
    FileFaultScope faults;
    HANDLE h = CreateFile(folder.File("a.dat"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          CREATE_NEW, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Start 2 and count 2 make the second and third writes fail, while the first and fourth go
    // through.
    FileFaults::Arm(TFileOperation::Write, 2, kDiskFull, {}, 2);
    const struct {
        std::int64_t offset;
        bool ok;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(WriteByte(h, c.offset, 'x'), c.ok) << c.offset;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), kDiskFull);
        }
        // After the refused write at offset 1 the file is still one byte long, so the read finds
        // nothing and gives 0.
        EXPECT_EQ(ReadByte(h, c.offset), c.ok ? 'x' : 0) << c.offset;
    }
    // Refused calls are counted too: two written and two failed make 4.
    EXPECT_EQ(FileFaults::Calls(TFileOperation::Write), 4);
    CloseHandle(h);
}

TEST(FileFaults, PathFilterCountForeverAndClear)
{
    filetest::TempFolder folder;
    FileFaultScope faults;
    HANDLE a = CreateFile(folder.File("t.IDX"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
    HANDLE b = CreateFile(folder.File("t.DAT"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // With -1 the fault has no last call, so both flushes of the .IDX file fail. The .DAT flush
    // does not match the filter, and the later write is of another kind.
    FileFaults::Arm(TFileOperation::Flush, 1, kDiskFull, ".IDX", -1);
    EXPECT_TRUE(FlushFileBuffers(b));
    EXPECT_FALSE(FlushFileBuffers(a));
    EXPECT_FALSE(FlushFileBuffers(a));
    EXPECT_TRUE(WriteByte(a, 0, 'y'));
    FileFaults::Clear();
    EXPECT_TRUE(FlushFileBuffers(a));
    CloseHandle(a);
    CloseHandle(b);

    // Both handles are closed by now. They were opened with share mode 0, and an open one would
    // refuse the move with a sharing violation instead of the armed error 5.
    FileFaults::Arm(TFileOperation::Rename, 1, 5);
    EXPECT_FALSE(MoveFile(folder.File("t.DAT"), folder.File("u.DAT")));
    EXPECT_EQ(GetLastError(), 5);
    EXPECT_NE(GetFileAttributes(folder.File("t.DAT")), INVALID_FILE_ATTRIBUTES);
    FileFaults::Arm(TFileOperation::Delete, 1, 5);
    EXPECT_FALSE(DeleteFile(folder.File("t.DAT")));
    EXPECT_NE(GetFileAttributes(folder.File("t.DAT")), INVALID_FILE_ATTRIBUTES);
}

TEST(FileFaults, CreateFailsOnlyForAFileNotThereYetAndCountingFailsNothing)
{
    filetest::TempFolder folder;
    FileFaultScope faults;
    FileFaults::Count({TFileOperation::Create, TFileOperation::Write});
    HANDLE a = CreateFile(folder.File("a.dat"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteByte(a, 0, 'a'));
    CloseHandle(a);
    // Opening the file that is there makes no file.
    a = CreateFile(folder.File("a.dat"), GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, 0);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    CloseHandle(a);
    // Still 1 after two opens: OPEN_ALWAYS found a.dat in place, so the second open was no
    // creation.
    EXPECT_EQ(FileFaults::Calls(TFileOperation::Create), 1);
    EXPECT_EQ(FileFaults::Calls(TFileOperation::Write), 1);

    FileFaults::Arm(TFileOperation::Create, 1, kDiskFull, {}, -1);
    for (std::uint32_t disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS}) {
        EXPECT_EQ(CreateFile(folder.File("b.dat"), GENERIC_READ | GENERIC_WRITE, 0, disposition, 0),
                  INVALID_HANDLE_VALUE)
            << disposition;
        EXPECT_EQ(GetLastError(), kDiskFull);
        // No empty file may stay behind. The next disposition also relies on this, since the fault
        // only strikes while b.dat is missing.
        EXPECT_EQ(GetFileAttributes(folder.File("b.dat")), INVALID_FILE_ATTRIBUTES);
    }
    a = CreateFile(folder.File("a.dat"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    EXPECT_NE(a, INVALID_HANDLE_VALUE);
    if (a != INVALID_HANDLE_VALUE) CloseHandle(a);
    // Arming began the count anew: the three refused creations of b.dat count, while the earlier
    // creation of a.dat and its reopening with CREATE_ALWAYS do not.
    EXPECT_EQ(FileFaults::Calls(TFileOperation::Create), 3);
}

}  // namespace

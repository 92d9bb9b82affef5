// The Windows-like file API: share modes between opens, creation dispositions, the
// read-only attribute, delete and move rules, delete-on-close, byte-range locks, temporary
// names and listings. Two handles of one process behave like two workstations.

#include "platform/win/FileApi.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/win/LastError.h"
#include "tests/platform/win/FileTestFolder.h"

namespace {

using namespace platform::win;

constexpr std::uint32_t kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr std::uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Closes the handle at the end of the scope.
struct Handle {
    HANDLE h;
    std::int32_t error;
    Handle(std::string_view path, std::uint32_t access, std::uint32_t share, std::uint32_t creation,
           std::uint32_t flags = 0)
        : h(CreateFile(path, access, share, creation, flags)), error(GetLastError())
    {
    }
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

class FileApiTest : public ::testing::Test {
protected:
    filetest::TempFolder folder;

    std::string Make(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder / name;
        filetest::WriteBytes(path, bytes);
        return path;
    }
};

TEST_F(FileApiTest, ShareModesBetweenOpens)
{
    const std::string path = Make("S.DAT", "bytes");
    struct Case {
        const char* what;
        std::uint32_t firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    };
    const Case cases[] = {
        {"shared + shared", kReadWrite, kShareAll, kReadWrite, kShareAll, true},
        {"shared + exclusive", kReadWrite, kShareAll, kReadWrite, FILE_SHARE_NONE, false},
        {"exclusive + shared", kReadWrite, FILE_SHARE_NONE, kReadWrite, kShareAll, false},
        {"exclusive + shared reader", kReadWrite, FILE_SHARE_NONE, GENERIC_READ, kShareAll, false},
        {"shared reader + exclusive reader", GENERIC_READ, kShareAll, GENERIC_READ, FILE_SHARE_NONE, false},
        {"exclusive reader + exclusive", GENERIC_READ, FILE_SHARE_NONE, kReadWrite, FILE_SHARE_NONE, false},
        {"exclusive reader + shared", GENERIC_READ, FILE_SHARE_NONE, kReadWrite, kShareAll, false},
        {"exclusive reader + shared reader", GENERIC_READ, FILE_SHARE_NONE, GENERIC_READ, kShareAll, false},
        {"exclusive reader + exclusive reader", GENERIC_READ, FILE_SHARE_NONE, GENERIC_READ, FILE_SHARE_NONE, false},
        {"shared reader + shared", GENERIC_READ, kShareAll, kReadWrite, kShareAll, true},
    };
    for (const Case& c : cases) {
        Handle first(path, c.firstAccess, c.firstShare, OPEN_EXISTING);
        ASSERT_TRUE(first.ok()) << c.what;
        Handle second(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
        EXPECT_EQ(second.ok(), c.secondOpens) << c.what;
        if (!c.secondOpens) {
            EXPECT_EQ(second.error, ERROR_SHARING_VIOLATION) << c.what;
        }
    }
    // After the closes, an exclusive open works again.
    EXPECT_TRUE(Handle(path, kReadWrite, FILE_SHARE_NONE, OPEN_EXISTING).ok());
}

TEST_F(FileApiTest, ExclusiveReaderSeesAnotherExclusiveReaderMidway)
{
    // Another exclusive reader that has marked the file but not yet locked the sentinel,
    // as in a race between two of them: neither may get in alongside the other.
    const std::string path = Make("X.DAT", "bytes");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock mark {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = SHARE_READONLY_EXCLUSIVE_OFFSET;
    mark.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &mark), 0);
    for (const std::uint32_t share : {FILE_SHARE_NONE, kShareAll}) {
        Handle reader(path, GENERIC_READ, share, OPEN_EXISTING);
        EXPECT_FALSE(reader.ok()) << share;
        EXPECT_EQ(reader.error, ERROR_SHARING_VIOLATION) << share;
    }
    ::close(fd);
    EXPECT_TRUE(Handle(path, GENERIC_READ, FILE_SHARE_NONE, OPEN_EXISTING).ok());
}

TEST_F(FileApiTest, CreationDispositions)
{
    const std::string path = Make("C.DAT", "old content");
    {
        Handle holder(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
        Handle create(path, kReadWrite, FILE_SHARE_NONE, CREATE_ALWAYS);
        EXPECT_FALSE(create.ok());
        EXPECT_EQ(create.error, ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(filetest::ReadBytes(path), "old content");  // never emptied while held

    EXPECT_EQ(Handle(path, kReadWrite, FILE_SHARE_NONE, CREATE_NEW).error, ERROR_FILE_EXISTS);
    {
        Handle create(path, kReadWrite, FILE_SHARE_NONE, CREATE_ALWAYS);
        ASSERT_TRUE(create.ok());
        EXPECT_EQ(create.error, ERROR_ALREADY_EXISTS);
    }
    EXPECT_EQ(filetest::ReadBytes(path), "");
    EXPECT_EQ(Handle(folder / "NONE.DAT", GENERIC_READ, kShareAll, OPEN_EXISTING).error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Handle(folder / "NODIR/NONE.DAT", GENERIC_READ, kShareAll, OPEN_EXISTING).error, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Handle(folder.Path(), GENERIC_READ, kShareAll, OPEN_EXISTING).error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Handle(folder / "NEW.DAT", kReadWrite, FILE_SHARE_NONE, CREATE_NEW).ok());
    EXPECT_TRUE(Handle(folder / "ALWAYS.DAT", kReadWrite, kShareAll, OPEN_ALWAYS).ok());
    EXPECT_TRUE(std::filesystem::exists(folder / "ALWAYS.DAT"));
}

TEST_F(FileApiTest, ReadWriteAndPointer)
{
    Handle f(folder / "RW.DAT", kReadWrite, FILE_SHARE_NONE, CREATE_ALWAYS);
    ASSERT_TRUE(f.ok());
    std::uint32_t done = 0;
    ASSERT_TRUE(WriteFile(f.h, "hello world", 11, &done));
    EXPECT_EQ(done, 11u);
    std::int64_t position = -1;
    ASSERT_TRUE(SetFilePointerEx(f.h, -5, &position, FILE_END));
    EXPECT_EQ(position, 6);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(f.h, buffer, 16, &done));
    EXPECT_EQ(std::string(buffer, done), "world");
    EXPECT_FALSE(SetFilePointerEx(f.h, -100, &position, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), 131);
    ASSERT_TRUE(ReadFileAt(f.h, buffer, 5, 0, &done));
    EXPECT_EQ(std::string(buffer, done), "hello");
    // Extending with SetEndOfFile gives zeros.
    ASSERT_TRUE(SetFilePointerEx(f.h, 20, &position, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(f.h));
    std::int64_t size = 0;
    ASSERT_TRUE(GetFileSizeEx(f.h, &size));
    EXPECT_EQ(size, 20);
    ASSERT_TRUE(ReadFileAt(f.h, buffer, 16, 11, &done));
    EXPECT_EQ(done, 9u);
    EXPECT_EQ(std::string(buffer, done), std::string(9, '\0'));
    EXPECT_TRUE(FlushFileBuffers(f.h));
    // A read-only handle does not write.
    Handle r(Make("R.DAT", "r"), GENERIC_READ, kShareAll, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(r.h, "x", 1, &done));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileApiTest, ReadOnlyAttribute)
{
    const std::string path = Make("RO.DAT", "keep");
    EXPECT_EQ(GetFileAttributes(path) & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_TRUE(SetFileAttributes(path, FILE_ATTRIBUTE_READONLY));
    EXPECT_NE(GetFileAttributes(path) & FILE_ATTRIBUTE_READONLY, 0u);
    // Holds for root as well.
    EXPECT_EQ(Handle(path, kReadWrite, kShareAll, OPEN_EXISTING).error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Handle(path, kReadWrite, FILE_SHARE_NONE, CREATE_ALWAYS).error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Handle(path, GENERIC_READ, kShareAll, OPEN_EXISTING).ok());
    EXPECT_FALSE(DeleteFile(path));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(filetest::ReadBytes(path), "keep");
    ASSERT_TRUE(SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFile(path));

    EXPECT_EQ(GetFileAttributes(folder / "MISSING"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(GetFileAttributes(folder.Path()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(GetFileAttributes(Make(".hidden", "")) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(GetFileLastWriteTime(folder.Path()), -1);
    EXPECT_GT(GetFileLastWriteTime(Make("T.DAT", "")), 0);
}

// Age and attributes of names in their case variants, of links, and of names that are not
// there: a missing name in a folder that exists is "file not found", below a missing folder
// "path not found".
TEST_F(FileApiTest, AgeAndAttributesOfCaseVariantsAndMissingNames)
{
    Make("Aged.DAT", "a");
    ::mkdir((folder / "Sub").c_str(), 0755);
    ::symlink("Aged.DAT", (folder / "link.dat").c_str());
    ::symlink("gone.dat", (folder / "dangling.dat").c_str());
    ::symlink("Sub", (folder / "sublink").c_str());
    struct Case {
        std::string path;
        bool file;  // a regular file, own or through a link
        std::int32_t missingError;
    };
    const Case cases[] = {
        {folder / "Aged.DAT", true, 0},
        {folder / "AGED.dat", true, 0},
        {folder / "LINK.DAT", true, 0},
        {folder / "dangling.dat", false, ERROR_FILE_NOT_FOUND},
        {folder / "NEW.DAT", false, ERROR_FILE_NOT_FOUND},
        {folder / "sub/NEW.DAT", false, ERROR_FILE_NOT_FOUND},
        {folder / "SUBLINK/NEW.DAT", false, ERROR_FILE_NOT_FOUND},
        {folder / "NOFOLDER/NEW.DAT", false, ERROR_PATH_NOT_FOUND},
        {folder / "Aged.DAT/NEW.DAT", false, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        if (c.file) {
            EXPECT_GT(GetFileLastWriteTime(c.path), 0) << c.path;
            EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << c.path;
            EXPECT_EQ(GetFileAttributes(c.path) & FILE_ATTRIBUTE_DIRECTORY, 0u) << c.path;
            EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << c.path;
        } else {
            EXPECT_EQ(GetFileLastWriteTime(c.path), -1) << c.path;
            EXPECT_EQ(GetLastError(), c.missingError) << c.path;
            EXPECT_EQ(GetFileAttributes(c.path), INVALID_FILE_ATTRIBUTES) << c.path;
            EXPECT_EQ(GetLastError(), c.missingError) << c.path;
        }
    }
    EXPECT_NE(GetFileAttributes(folder / "SUBLINK") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(GetFileLastWriteTime(folder / "SUBLINK"), -1);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileApiTest, DeleteAndMoveRefuseAFileHeldElsewhere)
{
    const std::string path = Make("HELD.DAT", "held");
    {
        Handle holder(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
        EXPECT_FALSE(DeleteFile(path));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(MoveFile(path, folder / "MOVED.DAT"));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(filetest::ReadBytes(path), "held");

    const std::string other = Make("OTHER.DAT", "other");
    EXPECT_FALSE(MoveFile(path, other));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(MoveFile(path, folder / "other.dat"));  // the same name without regard to case
    EXPECT_EQ(filetest::ReadBytes(other), "other");
    EXPECT_FALSE(MoveFile(folder / "NONE.DAT", folder / "X.DAT"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A change of case only is a rename of the same file.
    ASSERT_TRUE(MoveFile(path, folder / "held.dat"));
    EXPECT_EQ(filetest::ReadBytes(folder / "held.dat"), "held");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(DeleteFile(folder / "HELD.DAT"));
    EXPECT_FALSE(DeleteFile(folder / "HELD.DAT"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A suspended handle holds neither its share mode nor a lock: to others the file is closed.
// It is taken up again only on the very file under the name, unchanged since the stamp, with
// its share mode held again; any other outcome closes it and the caller opens anew.
TEST_F(FileApiTest, SuspendedHandleResumesOnlyOnTheSameUnchangedFile)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> meanwhile;
        bool resumes;
    };
    const Case cases[] = {
        {"untouched", [](const std::string&) {}, true},
        {"opened exclusively and closed by another", [](const std::string& path) {
             EXPECT_TRUE(Handle(path, kReadWrite, FILE_SHARE_NONE, OPEN_EXISTING).ok());
         }, true},
        {"written", [](const std::string& path) {
             Handle other(path, kReadWrite, kShareAll, OPEN_EXISTING);
             std::uint32_t done = 0;
             EXPECT_TRUE(WriteFileAt(other.h, "S", 1, 0, &done));
         }, false},
        {"another file renamed over it", [this](const std::string& path) {
             const std::string other = Make("OTHER.DAT", "same bytes");
             std::filesystem::rename(other, path);
         }, false},
        {"deleted", [](const std::string& path) { EXPECT_TRUE(DeleteFile(path)); }, false},
        {"made read-only", [](const std::string& path) {
             EXPECT_TRUE(SetFileAttributes(path, FILE_ATTRIBUTE_READONLY));
         }, false},
        {"held exclusively by another at the resume", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder / "K.DAT");
        std::filesystem::remove(folder / "OTHER.DAT");
        const std::string path = Make("K.DAT", "same bytes");
        ::usleep(20000);  // the file's times lie behind the clock that stamps them
        HANDLE kept = CreateFile(path, kReadWrite, kShareAll, OPEN_EXISTING, 0);
        ASSERT_NE(kept, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(LockFile(kept, 100, 1));
        FileStamp stamp;
        ASSERT_TRUE(GetFileStamp(kept, &stamp));
        ASSERT_TRUE(UnlockFile(kept, 100, 1));
        ASSERT_TRUE(SuspendHandle(kept));
        // The share mode went with the suspension.
        EXPECT_TRUE(Handle(path, kReadWrite, FILE_SHARE_NONE, OPEN_EXISTING).ok());
        ::usleep(20000);
        if (c.meanwhile) c.meanwhile(path);
        Handle holder(c.meanwhile ? "" : path, kReadWrite, FILE_SHARE_NONE, OPEN_EXISTING);
        ASSERT_EQ(holder.ok(), c.meanwhile == nullptr);
        HANDLE resumed = ResumeHandle(kept, path, kReadWrite, kShareAll, stamp);
        EXPECT_EQ(resumed != INVALID_HANDLE_VALUE, c.resumes);
        if (resumed == INVALID_HANDLE_VALUE) continue;
        FileStamp opened;
        ASSERT_TRUE(GetOpenedFileStamp(resumed, &opened));
        EXPECT_EQ(opened, stamp);
        char bytes[4] = {};
        std::uint32_t done = 0;
        ASSERT_TRUE(ReadFile(resumed, bytes, 4, &done));
        EXPECT_EQ(std::string(bytes, done), "same");
        // The share mode is held again.
        EXPECT_FALSE(Handle(path, kReadWrite, FILE_SHARE_NONE, OPEN_EXISTING).ok());
        EXPECT_FALSE(DeleteFile(path));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        CloseHandle(resumed);
    }
    // A handle with a range still locked is not kept.
    const std::string path = Make("L.DAT", "locked");
    HANDLE locked = CreateFile(path, kReadWrite, kShareAll, OPEN_EXISTING, 0);
    ASSERT_TRUE(LockFile(locked, 0, 1));
    EXPECT_FALSE(SuspendHandle(locked));
    EXPECT_TRUE(Handle(path, kReadWrite, FILE_SHARE_NONE, OPEN_EXISTING).ok());
}

// The opened stamp holds while nothing was written or truncated through the handle, and only
// when the open found it settled: a file changed within the clock step of its open could
// change again in that step and show the same stamp. Another handle's write is not seen here
// (the caller compares the stamp the file shows); a resume takes the stamp up afresh.
TEST_F(FileApiTest, UnwrittenOpenStampHoldsUntilTheHandleWrites)
{
    struct Case {
        const char* what;
        std::function<void(HANDLE, const std::string& path)> action;
        bool holds;
        bool fileKeepsStamp;
    };
    const Case cases[] = {
        {"read and locked", [](HANDLE h, const std::string&) {
             char bytes[4] = {};
             std::uint32_t done = 0;
             EXPECT_TRUE(ReadFileAt(h, bytes, 4, 0, &done));
             EXPECT_TRUE(LockFile(h, 100, 1));
             EXPECT_TRUE(UnlockFile(h, 100, 1));
         }, true, true},
        {"written", [](HANDLE h, const std::string&) {
             std::uint32_t done = 0;
             EXPECT_TRUE(WriteFileAt(h, "S", 1, 0, &done));
         }, false, false},
        {"truncated", [](HANDLE h, const std::string&) {
             EXPECT_TRUE(SetFilePointerEx(h, 4, nullptr, FILE_BEGIN));
             EXPECT_TRUE(SetEndOfFile(h));
         }, false, false},
        {"written through another handle", [](HANDLE, const std::string& path) {
             Handle other(path, kReadWrite, kShareAll, OPEN_EXISTING);
             std::uint32_t done = 0;
             EXPECT_TRUE(WriteFileAt(other.h, "S", 1, 0, &done));
         }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(folder / "U.DAT");
        const std::string path = Make("U.DAT", "same bytes");
        ::usleep(20000);  // the file's times lie behind the clock that stamps them
        Handle file(path, kReadWrite, kShareAll, OPEN_EXISTING);
        ASSERT_TRUE(file.ok());
        FileStamp opened;
        ASSERT_TRUE(GetOpenedFileStamp(file.h, &opened));
        ::usleep(20000);
        c.action(file.h, path);
        FileStamp stamp;
        EXPECT_EQ(GetUnwrittenOpenStamp(file.h, &stamp), c.holds);
        if (c.holds) {
            EXPECT_EQ(stamp, opened);
        }
        FileStamp now;
        ASSERT_TRUE(GetFileStamp(file.h, &now));
        EXPECT_EQ(now == opened, c.fileKeepsStamp);
    }

    // Written, then suspended with the stamp it shows and resumed: the resumed stamp holds.
    {
        const std::string path = folder / "U.DAT";
        HANDLE kept = CreateFile(path, kReadWrite, kShareAll, OPEN_EXISTING, 0);
        ASSERT_NE(kept, INVALID_HANDLE_VALUE);
        std::uint32_t done = 0;
        ASSERT_TRUE(WriteFileAt(kept, "T", 1, 0, &done));
        ::usleep(20000);
        FileStamp stamp;
        EXPECT_FALSE(GetUnwrittenOpenStamp(kept, &stamp));
        ASSERT_TRUE(GetFileStamp(kept, &stamp));
        ASSERT_TRUE(SuspendHandle(kept));
        HANDLE resumed = ResumeHandle(kept, path, kReadWrite, kShareAll, stamp);
        ASSERT_NE(resumed, INVALID_HANDLE_VALUE);
        FileStamp held;
        EXPECT_TRUE(GetUnwrittenOpenStamp(resumed, &held));
        EXPECT_EQ(held, stamp);
        CloseHandle(resumed);
    }

    // Opened within the clock step of the file's last change: no stamp holds.
    bool unsettledSeen = false;
    for (int attempt = 0; attempt < 50 && !unsettledSeen; ++attempt) {
        const std::string path = Make("V.DAT", "fresh " + std::to_string(attempt));
        Handle file(path, kReadWrite, kShareAll, OPEN_EXISTING);
        ASSERT_TRUE(file.ok());
        FileStamp opened;
        ASSERT_TRUE(GetOpenedFileStamp(file.h, &opened));
        FileStamp stamp;
        const bool holds = GetUnwrittenOpenStamp(file.h, &stamp);
        // Settled by now says nothing about the open: only a stamp unsettled now was unsettled then.
        if (!FileStampSettled(opened)) {
            unsettledSeen = true;
            EXPECT_FALSE(holds);
        }
    }
    EXPECT_TRUE(unsettledSeen);
}

TEST_F(FileApiTest, MoveAcrossFileSystemsCopies)
{
    struct stat here, shm;
    if (::stat(folder.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system";
    const std::string target = "/dev/shm/vellum-move-" + std::to_string(::getpid()) + ".DAT";
    const std::string path = Make("FAR.DAT", std::string(300000, 'f'));
    ASSERT_TRUE(MoveFile(path, target));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(filetest::ReadBytes(target), std::string(300000, 'f'));
    // Never replaces there either.
    const std::string again = Make("FAR.DAT", "x");
    EXPECT_FALSE(MoveFile(again, target));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(filetest::ReadBytes(again), "x");
    std::filesystem::remove(target);
}

TEST_F(FileApiTest, DeleteOnCloseAtTheLastClose)
{
    const std::string path = Make("RUN.TMP", "run");
    {
        Handle other(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
        { Handle temp(path, kReadWrite, kShareAll, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE); }
        EXPECT_TRUE(std::filesystem::exists(path));  // still open elsewhere
    }
    { Handle temp(path, kReadWrite, kShareAll, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE); }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FileApiTest, ByteRangeLocks)
{
    const std::string path = Make("L.DAT", std::string(100, 'l'));
    Handle a(path, kReadWrite, kShareAll, OPEN_EXISTING);
    Handle b(path, kReadWrite, kShareAll, OPEN_EXISTING);
    const std::uint64_t top = 4294967295ull - 100;
    ASSERT_TRUE(LockFile(a.h, top, 50));
    struct Case {
        const char* what;
        HANDLE h;
        std::uint64_t offset, length;
        bool ok;
        std::int32_t error;
    };
    const Case cases[] = {
        {"same range, same handle", a.h, top, 50, false, ERROR_LOCK_VIOLATION},
        {"inside, same handle", a.h, top + 10, 5, false, ERROR_LOCK_VIOLATION},
        {"overlapping start, other handle", b.h, top - 10, 11, false, ERROR_LOCK_VIOLATION},
        {"overlapping end, other handle", b.h, top + 49, 10, false, ERROR_LOCK_VIOLATION},
        {"length 0", b.h, top + 200, 0, false, ERROR_INVALID_PARAMETER},
        {"the share sentinel", b.h, std::uint64_t(1) << 40, 1, false, ERROR_LOCK_VIOLATION},
        {"the byte after it", b.h, (std::uint64_t(1) << 40) + 1, 1, false, ERROR_LOCK_VIOLATION},
        {"beyond the largest offset", b.h, ~std::uint64_t(0) - 1, 10, false, ERROR_INVALID_PARAMETER},
        {"adjacent, other handle", b.h, top + 50, 1, true, 0},
        {"far beyond the end", b.h, 100000000000ull, 1, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LockFile(c.h, c.offset, c.length), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
    }
    // An unlock matches exactly; a refused one leaves every byte held.
    EXPECT_FALSE(UnlockFile(a.h, top, 10));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    EXPECT_FALSE(UnlockFile(b.h, top, 50));  // held through the other handle
    for (std::uint64_t offset = top; offset < top + 50; ++offset) EXPECT_FALSE(LockFile(b.h, offset, 1)) << offset;
    EXPECT_EQ(LockedRangeCount(a.h), 1u);
    EXPECT_TRUE(UnlockFile(a.h, top, 50));
    EXPECT_TRUE(LockFile(b.h, top, 50));
    EXPECT_EQ(LockedRangeCount(b.h), 3u);
    // Closing the holder frees its locks.
    CloseHandle(b.h);
    b.h = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(LockFile(a.h, top, 50));
}

// A cover: one lock of a handle over ranges it holds already, which every other handle
// finds locked byte by byte; a range unlocked inside leaves no hole, and the cover's unlock
// keeps the ranges still held and the kept ones.
TEST_F(FileApiTest, CoverOverOwnRanges)
{
    const std::string path = Make("C.DAT", std::string(100, 'c'));
    Handle a(path, kReadWrite, kShareAll, OPEN_EXISTING);
    Handle b(path, kReadWrite, kShareAll, OPEN_EXISTING);
    const std::uint64_t top = 4294967295ull - 100;
    ASSERT_TRUE(LockFile(a.h, top + 10, 1));
    ASSERT_TRUE(LockFile(a.h, top + 20, 1));
    ASSERT_TRUE(LockFile(a.h, top + 40, 5));
    ASSERT_TRUE(LockFile(b.h, top + 60, 1));
    struct Case {
        const char* what;
        HANDLE h;
        std::uint64_t offset, length;
        std::size_t heldInside;
        bool ok;
        std::int32_t error;
    };
    const Case refused[] = {
        {"fewer ranges counted than held inside", a.h, top, 30, 1, false, ERROR_LOCK_VIOLATION},
        {"a held range across its end", a.h, top, 42, 3, false, ERROR_LOCK_VIOLATION},
        {"another handle's byte inside", a.h, top, 70, 3, false, ERROR_LOCK_VIOLATION},
        {"the other handle over these ranges", b.h, top, 30, 0, false, ERROR_LOCK_VIOLATION},
        {"length 0", a.h, top, 0, 0, false, ERROR_INVALID_PARAMETER},
        {"the share sentinel", a.h, (std::uint64_t(1) << 40) - 5, 10, 0, false, ERROR_LOCK_VIOLATION},
        {"own ranges counted right", a.h, top, 50, 3, true, 0},
        {"over the cover again", a.h, top + 45, 2, 0, false, ERROR_LOCK_VIOLATION},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(LockFileCover(c.h, c.offset, c.length, c.heldInside), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
    }
    // Every byte is locked for the other handle; no range is locked inside, by either.
    for (std::uint64_t offset = top; offset < top + 50; ++offset) EXPECT_FALSE(LockFile(b.h, offset, 1)) << offset;
    EXPECT_FALSE(LockFile(a.h, top + 5, 1));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    // A range unlocked inside leaves the byte held by the cover.
    EXPECT_TRUE(UnlockFile(a.h, top + 10, 1));
    EXPECT_FALSE(LockFile(b.h, top + 10, 1));

    EXPECT_FALSE(UnlockFileCover(a.h, top, 50, {{top + 60, 1}}));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);  // outside the cover
    EXPECT_FALSE(UnlockFileCover(a.h, top, 50, {{top + 41, 1}}));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);  // inside a held range
    EXPECT_FALSE(UnlockFileCover(b.h, top, 50, {}));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    ASSERT_TRUE(UnlockFileCover(a.h, top, 50, {{top + 3, 1}}));
    EXPECT_EQ(LockedRangeCount(a.h), 3u);  // 20, 40..44 and the kept 3
    for (std::uint64_t offset = top; offset < top + 50; ++offset) {
        const bool held = offset == top + 3 || offset == top + 20 || (offset >= top + 40 && offset < top + 45);
        EXPECT_EQ(LockFile(b.h, offset, 1), !held) << offset - top;
    }
    EXPECT_FALSE(UnlockFileCover(a.h, top, 50, {}));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    EXPECT_TRUE(UnlockFile(a.h, top + 3, 1));
    EXPECT_TRUE(LockFile(b.h, top + 3, 1));
}

TEST_F(FileApiTest, TemporaryNames)
{
    std::string first, second;
    ASSERT_TRUE(GetTempFileName(folder.Path(), "SRT", 7, first));
    ASSERT_TRUE(GetTempFileName(folder.Path(), "SRT", 7, second));
    EXPECT_EQ(first, folder / "SRT7.TMP");
    EXPECT_EQ(second, folder / "SRT8.TMP");  // the clash moves on to the next number
    EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(FileApiTest, ListingsReturnRegularFilesOnly)
{
    for (const char* name : {"A.DAT", "b.dat", "C.IDX", ".HIDDEN.DAT", "x.data"}) Make(name, "");
    ::mkdir((folder / "SUB.DAT").c_str(), 0755);
    Make("\xE4\xB8\xAD.DAT", "");  // no Windows-1252 form
    std::vector<std::string> names;
    ASSERT_TRUE(ListFiles(folder / "*.DAT", names));
    EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "b.dat"}));
    ASSERT_TRUE(ListFiles(folder / "*.*", names, true));
    EXPECT_EQ(names, (std::vector<std::string>{".HIDDEN.DAT", "A.DAT", "C.IDX", "b.dat", "x.data"}));
    EXPECT_FALSE(ListFiles(folder / "NODIR/*.*", names));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace

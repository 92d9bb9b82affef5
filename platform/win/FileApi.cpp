/*
 * Provides Windows-style file calls on Linux descriptors. CreateFile builds a FileObject, the
 * handle calls work on it, and CloseHandle deletes it, also on behalf of SuspendHandle and
 * ResumeHandle when they give up. Share modes live as OFD locks on two reserved offsets, while
 * range locks go through the handle's ByteRangeTable and then the kernel. Engine paths are
 * converted on entry, and outcomes are reported through the return value and the last-error value.
 * FileFaults can make chosen operations fail before they touch the file.
 */
#include "platform/win/FileApi.h"
#include "platform/win/FileFaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "platform/win/ByteRangeLocks.h"
#include "platform/win/LastError.h"
#include "platform/win/PathNames.h"

namespace platform::win {

// The state behind a HANDLE. Only the range table has a mutex; position has none, so calls that
// use or move it must not run at the same time on one handle.
struct FileObject {
    int fd = -1;
    // The file pointer is kept here and not in the descriptor, since transfers use pread and
    // pwrite.
    std::int64_t position = 0;
    bool writable = false;
    bool deleteOnClose = false;
    // Names the file for the removal on close and for the fault checks.
    std::string osPath;
    // The file as the open found it (its own look, before any transfer).
    FileStamp openStamp;
    // Whether openStamp was settled when taken and nothing was written through the handle since.
    std::atomic<bool> openStampHolds{false};
    // Whether the descriptor may be suspended: -1 not known yet, else 0 or 1.
    int keepable = -1;
    std::mutex rangesMutex;
    ByteRangeTable ranges;
};

namespace {

constexpr std::int32_t ERROR_NEGATIVE_SEEK = 131;
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();

bool Fail(std::int32_t code)
{
    SetLastError(code);
    return false;
}

bool FailErrno()
{
    SetLastErrorFromErrno();
    return false;
}

// On failure errno is left for the caller, which picks the Windows code from it.
int OpenPath(const std::string& path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Keeps errno, so that a following FailErrno reports the original failure and not one of this
// close.
void CloseQuietly(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// 3 when the folder of the path does not exist, else 2.
std::int32_t MissingCode(const std::string& osPath)
{
    // ENOENT does not tell whether the file or its folder is missing, so the folder is examined by
    // itself. For "/a/b.txt" that is "/a", for "/b.txt" it is "/"; a bare name has no folder to
    // test.
    const std::size_t slash = osPath.rfind('/');
    if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
    const std::string folder = slash == 0 ? std::string("/") : osPath.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    return ERROR_FILE_NOT_FOUND;
}

bool FailMissingOrErrno(const std::string& osPath)
{
    if (errno == ENOENT) return Fail(MissingCode(osPath));
    return FailErrno();
}

// Whether some open (of this or another process) holds the file.
bool HeldByAnOpen(const std::string& osPath)
{
    const int fd = OpenPath(osPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // A file that cannot be opened counts as not held; the operation that follows then meets its
    // own error.
    if (fd < 0) return false;
    // Asked as a write lock, which clashes with shared and exclusive locks alike, so a holder of
    // either kind shows up.
    const bool held = RangeLockedElsewhere(fd, SHARE_SENTINEL_OFFSET, 1, true);
    ::close(fd);
    return held;
}

// Takes the share lock of a new open; Conflict when the share modes clash.
RangeLockResult TakeShareLock(int fd, bool writable, bool exclusive)
{
    // A read-only descriptor cannot take a write lock, so exclusive reading is expressed by a read
    // lock on a second byte, the mark.
    if (exclusive && !writable) {
        // Mark first, then test for any other open and any other mark: of two racing opens
        // at least one sees the other (a shared open locks the sentinel before it tests the
        // mark; two exclusive readers both mark before they test).
        RangeLockResult marked = SetRangeLock(fd, SHARE_READONLY_EXCLUSIVE_OFFSET, 1, false);
        // On a refusal, locks already taken stay on the descriptor; the callers close it, and that
        // releases them.
        if (marked != RangeLockResult::Locked) return marked;
        if (RangeLockedElsewhere(fd, SHARE_SENTINEL_OFFSET, 1, true) ||
            RangeLockedElsewhere(fd, SHARE_READONLY_EXCLUSIVE_OFFSET, 1, true))
            return RangeLockResult::Conflict;
        return SetRangeLock(fd, SHARE_SENTINEL_OFFSET, 1, false);
    }
    // A writable exclusive open takes a write lock, which fails against the sentinel lock of any
    // other open. A shared open takes a read lock, which exclusive readers hold too, and therefore
    // has to test the mark as well.
    RangeLockResult locked = SetRangeLock(fd, SHARE_SENTINEL_OFFSET, 1, exclusive);
    if (locked == RangeLockResult::Locked && !exclusive &&
        RangeLockedElsewhere(fd, SHARE_READONLY_EXCLUSIVE_OFFSET, 1, true))
        return RangeLockResult::Conflict;
    return locked;
}

std::int64_t Nanoseconds(const timespec& t)
{
    // One number per time keeps stamps easy to compare: 2 seconds and 5 nanoseconds give
    // 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileStamp StampOf(const struct stat& st)
{
    FileStamp stamp;
    stamp.Device = static_cast<std::uint64_t>(st.st_dev);
    stamp.Inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.Size = st.st_size;
    stamp.Modified = Nanoseconds(st.st_mtim);
    stamp.Changed = Nanoseconds(st.st_ctim);
    return stamp;
}

// Whether the descriptor's file system is one only this host reaches: there an open
// without locks shows nothing to other users, while a network file system may (a client's
// rename of a file it holds open, a server's delete pending until the last handle goes).
bool OnLocalFileSystem(int fd)
{
    struct statfs fs;
    // A file system that cannot be identified or is not listed counts as not local, so
    // SuspendHandle closes its handles instead of keeping them.
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC: return true;
    default: return false;
    }
}

bool ValidRange(std::uint64_t offset, std::uint64_t length)
{
    if (length == 0 || offset > static_cast<std::uint64_t>(kMaxOffset)) return false;
    // Compares by subtraction, because offset + length could exceed the signed range. At offset
    // kMaxOffset a length of 1 passes and a length of 2 does not. The kernel calls rely on this
    // when they cast to signed.
    return length - 1 <= static_cast<std::uint64_t>(kMaxOffset) - offset;
}

// Whether the range touches the bytes that carry the share modes.
bool CoversSentinel(std::uint64_t offset, std::uint64_t length)
{
    const auto first = static_cast<std::uint64_t>(SHARE_SENTINEL_OFFSET);
    const auto last = static_cast<std::uint64_t>(SHARE_READONLY_EXCLUSIVE_OFFSET);
    // Needs a range that ValidRange has accepted: a length of 0 would wrap in length - 1. The two
    // reserved offsets are treated as the ends of one span, so bytes between them are refused too.
    return offset <= last && first <= offset + (length - 1);
}

// Copies a regular file to a new target (never replacing one), flushed, with the source's
// permissions and times. On failure the target is removed.
bool CopyToNewFile(const std::string& from, const std::string& to)
{
    if (std::int32_t fault = 0; FileFaults::ShouldFail(TFileOperation::Copy, from, fault)) return Fail(fault);
    const int in = OpenPath(from, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return FailMissingOrErrno(from);
    struct stat st;
    if (::fstat(in, &st) != 0) {
        CloseQuietly(in);
        return FailErrno();
    }
    // O_EXCL makes the test for an existing target and the creation one step, so a file that
    // appears meanwhile is not overwritten.
    const int out = OpenPath(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, st.st_mode & 07777);
    if (out < 0) {
        CloseQuietly(in);
        return FailMissingOrErrno(to);
    }
    std::vector<char> buffer(1 << 18);
    bool ok = true;
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ssize_t done = 0;
        // A write may take fewer bytes than offered; the loop goes on from the first byte not yet
        // written.
        while (done < n) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write of zero bytes sets no errno, so one is supplied for FailErrno to
                // translate.
                if (w == 0) errno = ENOSPC;
                ok = false;
                break;
            }
            done += w;
        }
    }
    // MoveFile removes the source after this copy, so the data must have reached the disk before
    // success is reported.
    if (ok && ::fsync(out) != 0) ok = false;
    if (ok) {
        // Set after the last write, which would otherwise renew the modification time. The result
        // is not examined: a copy whose times could not be set still counts.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    if (!ok) {
        // The clean-up calls may change errno, so the cause is saved and put back for FailErrno.
        const int saved = errno;
        ::close(out);
        ::close(in);
        ::unlink(to.c_str());
        errno = saved;
        return FailErrno();
    }
    // Closing can still report a delayed write error, and the copy is then discarded like any
    // other failed one.
    if (::close(out) != 0) {
        const int saved = errno;
        ::close(in);
        ::unlink(to.c_str());
        errno = saved;
        return FailErrno();
    }
    ::close(in);
    return true;
}

}  // namespace

// Works in a fixed order: open or create, check the kind of file, take the share lock, empty the
// file if asked, and only then build the FileObject. Each failure after the open closes the
// descriptor, which also drops any share lock taken on it.
HANDLE CreateFile(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                  std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes)
{
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool truncates = creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING;
    // Emptying a file needs a writable descriptor, so the truncating dispositions give a writable
    // handle even without GENERIC_WRITE.
    const bool writable = (desiredAccess & GENERIC_WRITE) != 0 || truncates;
    // Writing opens with O_RDWR, not O_WRONLY, because the read lock of a shared open needs read
    // access. O_CLOEXEC keeps started programs from inheriting the descriptor and, with it, the
    // locks. O_NONBLOCK keeps the open of a pipe from waiting; such a file is refused further
    // down.
    const int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    // A file that opens as spelled is what the resolution would answer (the exact spelling
    // wins): its path needs no look-up.
    std::string osPath;
    if (creationDisposition != CREATE_NEW) {
        osPath = Cp1252ToUtf8(NormalizePath(path));
        if (!osPath.empty()) fd = OpenPath(osPath, flags);
    }
    if (fd < 0) osPath = ToOSPath(path);
    if (osPath.empty()) {
        Fail(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    bool created = false;
    if (fd >= 0) {
        // Opened as spelled.
    } else if (creationDisposition == CREATE_NEW) {
        if (std::int32_t fault = 0; FileFaults::ShouldFail(TFileOperation::Create, osPath, fault)) {
            Fail(fault);
            return INVALID_HANDLE_VALUE;
        }
        fd = OpenPath(osPath, flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0) {
            if (errno == EEXIST) Fail(ERROR_FILE_EXISTS);
            else FailMissingOrErrno(osPath);
            return INVALID_HANDLE_VALUE;
        }
        created = true;
    } else {
        const bool mayCreate = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
        // Opening and creating are separate steps, because only an exclusive create tells whether
        // this call made the file. If another process creates it in between, the next round opens
        // it; if it vanishes again, the round after may create it. Three rounds bound the contest.
        for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
            fd = OpenPath(osPath, flags);
            // Leaves on success, on an error other than a missing file, and when the disposition
            // does not allow creating.
            if (fd >= 0 || errno != ENOENT || !mayCreate) break;
            if (std::int32_t fault = 0; FileFaults::ShouldFail(TFileOperation::Create, osPath, fault)) {
                Fail(fault);
                return INVALID_HANDLE_VALUE;
            }
            fd = OpenPath(osPath, flags | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) created = true;
            else if (errno != EEXIST) break;  // EEXIST: someone created it meanwhile; open that
        }
        if (fd < 0) {
            FailMissingOrErrno(osPath);
            return INVALID_HANDLE_VALUE;
        }
    }

    struct stat st;
    if (::fstat(fd, &st) != 0) {
        CloseQuietly(fd);
        FailErrno();
        return INVALID_HANDLE_VALUE;
    }
    // The owner's write bit is tested apart from the open, since a privileged process can open a
    // file for writing without it. That bit is what the read-only attribute maps to in this file.
    if (!S_ISREG(st.st_mode) || (writable && (st.st_mode & S_IWUSR) == 0)) {
        ::close(fd);
        Fail(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    // Sharing is all or nothing here: only both flags together count as shared, so FILE_SHARE_READ
    // alone gives an exclusive open.
    const bool exclusive = (shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) != (FILE_SHARE_READ | FILE_SHARE_WRITE);
    switch (TakeShareLock(fd, writable, exclusive)) {
    case RangeLockResult::Locked: break;
    case RangeLockResult::Conflict:
        ::close(fd);
        Fail(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    case RangeLockResult::Failed:
        CloseQuietly(fd);
        FailErrno();
        return INVALID_HANDLE_VALUE;
    }

    // Emptied only now that no other open can hold it.
    if (truncates && !created && st.st_size != 0 && (::ftruncate(fd, 0) != 0 || ::fstat(fd, &st) != 0)) {
        CloseQuietly(fd);
        FailErrno();
        return INVALID_HANDLE_VALUE;
    }
    if ((flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) != 0) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // The non-throwing form lets lack of memory be reported as an error code like the other
    // failures.
    auto* file = new (std::nothrow) FileObject;
    if (file == nullptr) {
        ::close(fd);
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    file->fd = fd;
    file->writable = writable;
    file->deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    file->osPath = osPath;
    // After a truncation st has been read again, so the stamp describes the emptied file.
    file->openStamp = StampOf(st);
    file->openStampHolds = FileStampSettled(file->openStamp);
    const bool openedExisting = !created && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
    // A successful open can leave ERROR_ALREADY_EXISTS, which tells callers of the two creating
    // dispositions that the file was there before.
    SetLastError(openedExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return file;
}

// Gives up the share lock but keeps the descriptor open for a later ResumeHandle. On true the
// handle is still owned by the caller; on false a non-null handle has been closed and deleted and
// must not be used again.
bool SuspendHandle(HANDLE file)
{
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    // Asked once per handle, as a descriptor does not move to another file system.
    if (file->keepable < 0) file->keepable = OnLocalFileSystem(file->fd) ? 1 : 0;
    bool kept = file->keepable == 1 && !file->deleteOnClose;
    // Held ranges or covers rule out suspending, because the unlock below would drop them. The
    // guard must end with this block: CloseHandle deletes the FileObject together with the mutex.
    if (kept) {
        std::lock_guard<std::mutex> guard(file->rangesMutex);
        kept = file->ranges.Empty();
    }
    // One unlock from byte 0 to the end of all offsets: the share mode and any mark go.
    if (kept && ClearRangeLock(file->fd, 0, 0)) {
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    CloseHandle(file);
    return false;
}

// Consumes the handle when it fails: the object is closed and deleted. To succeed, the path must
// now lead to a file whose stamp equals the one given, and that stamp must carry the device and
// inode this descriptor was opened on. Otherwise the descriptor could belong to a file that has
// since been replaced under the same name.
HANDLE ResumeHandle(HANDLE file, std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                    const FileStamp& stamp)
{
    if (file == nullptr) return INVALID_HANDLE_VALUE;
    const bool writable = (desiredAccess & GENERIC_WRITE) != 0;
    const bool exclusive = (shareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE)) != (FILE_SHARE_READ | FILE_SHARE_WRITE);
    // The access mode of an open descriptor cannot be raised or lowered, so a different wish for
    // writing leaves the path empty, which the combined test below refuses.
    const std::string osPath = writable == file->writable ? Cp1252ToUtf8(NormalizePath(path)) : std::string();
    // The share lock first: a file replaced under the name after the look below is refused
    // its delete or rename while the lock is held.
    struct stat st;
    if (osPath.empty() || TakeShareLock(file->fd, writable, exclusive) != RangeLockResult::Locked ||
        ::stat(osPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (writable && (st.st_mode & S_IWUSR) == 0) ||
        !(StampOf(st) == stamp) || stamp.Device != file->openStamp.Device || stamp.Inode != file->openStamp.Inode) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    // From here on the handle looks newly opened: reading starts at 0 and the stamp is the one
    // just confirmed.
    file->position = 0;
    file->osPath = osPath;
    file->openStamp = stamp;
    file->openStampHolds = FileStampSettled(stamp);
    SetLastError(ERROR_SUCCESS);
    return file;
}

bool CloseHandle(HANDLE file)
{
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    // The last open of a delete-on-close file removes it; the share lock is still held here.
    if (file->deleteOnClose && !RangeLockedElsewhere(file->fd, SHARE_SENTINEL_OFFSET, 1, true))
        ::unlink(file->osPath.c_str());
    // Closing releases the share and range locks of this open. The call is not repeated on EINTR,
    // since Linux has already freed the descriptor and the number may be in use again.
    const int rc = ::close(file->fd);
    const int saved = errno;
    // The object goes whatever close answered, so the handle is invalid even after a false return.
    delete file;
    if (rc != 0 && saved != EINTR) {
        errno = saved;
        return FailErrno();
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

// Leaves the file pointer alone. Reaching the end of the file is a success with fewer bytes than
// asked: 100 bytes wanted at offset 950 of a 1000-byte file give true and a count of 50. After an
// error the count tells what had arrived before it.
bool ReadFileAt(HANDLE file, void* buffer, std::uint32_t count, std::int64_t offset, std::uint32_t* bytesRead)
{
    if (bytesRead != nullptr) *bytesRead = 0;
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (offset < 0) return Fail(ERROR_NEGATIVE_SEEK);
    std::uint32_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
        if (offset > kMaxOffset - done) break;  // nothing can lie beyond the largest offset
        const ssize_t n = ::pread(file->fd, bytes + done, count - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (bytesRead != nullptr) *bytesRead = done;
            return FailErrno();
        }
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    if (bytesRead != nullptr) *bytesRead = done;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool WriteFileAt(HANDLE file, const void* buffer, std::uint32_t count, std::int64_t offset,
                 std::uint32_t* bytesWritten)
{
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (offset < 0) return Fail(ERROR_NEGATIVE_SEEK);
    if (!file->writable) return Fail(ERROR_ACCESS_DENIED);
    // Cleared before anything is attempted, so a write that fails halfway also voids the stamp.
    file->openStampHolds = false;
    if (std::int32_t fault = 0; FileFaults::ShouldFail(TFileOperation::Write, file->osPath, fault)) return Fail(fault);
    // The last byte, offset + count - 1, may not pass kMaxOffset; subtracting avoids the overflow.
    // At offset kMaxOffset - 9 a count of 10 fits and 11 does not.
    if (count > 0 && static_cast<std::uint64_t>(count) - 1 > static_cast<std::uint64_t>(kMaxOffset - offset))
        return Fail(ERROR_DISK_FULL);
    std::uint32_t done = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (done < count) {
        const ssize_t n = ::pwrite(file->fd, bytes + done, count - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (bytesWritten != nullptr) *bytesWritten = done;
            // No progress without an error would loop forever, so it is reported as a full disk.
            if (n == 0) return Fail(ERROR_DISK_FULL);
            return FailErrno();
        }
        done += static_cast<std::uint32_t>(n);
    }
    if (bytesWritten != nullptr) *bytesWritten = done;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool ReadFile(HANDLE file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead)
{
    if (file == nullptr) {
        if (bytesRead != nullptr) *bytesRead = 0;
        return Fail(ERROR_INVALID_HANDLE);
    }
    // A local count lets the pointer advance even when the caller passes no place for the number.
    std::uint32_t done = 0;
    const bool ok = ReadFileAt(file, buffer, count, file->position, &done);
    // Moves by the bytes really read, also on failure, so a repeated call continues where this one
    // stopped.
    file->position += done;
    if (bytesRead != nullptr) *bytesRead = done;
    return ok;
}

bool WriteFile(HANDLE file, const void* buffer, std::uint32_t count, std::uint32_t* bytesWritten)
{
    if (file == nullptr) {
        if (bytesWritten != nullptr) *bytesWritten = 0;
        return Fail(ERROR_INVALID_HANDLE);
    }
    std::uint32_t done = 0;
    const bool ok = WriteFileAt(file, buffer, count, file->position, &done);
    // A partial write moves the pointer past the bytes that were written, matching the count
    // reported.
    file->position += done;
    if (bytesWritten != nullptr) *bytesWritten = done;
    return ok;
}

// The pointer changes only after the checks pass, so a refused move leaves it where it was. With a
// size of 100, FILE_END and -10 give 90. A target beyond the end is allowed and does not grow the
// file by itself.
bool SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* newPosition, std::uint32_t moveMethod)
{
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    std::int64_t base = 0;
    switch (moveMethod) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = file->position; break;
    case FILE_END: {
        struct stat st;
        if (::fstat(file->fd, &st) != 0) return FailErrno();
        base = st.st_size;
        break;
    }
    default: return Fail(ERROR_INVALID_PARAMETER);
    }
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, distance, &target)) return Fail(ERROR_INVALID_PARAMETER);
    if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
    file->position = target;
    if (newPosition != nullptr) *newPosition = target;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool GetFileSizeEx(HANDLE file, std::int64_t* size)
{
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    struct stat st;
    if (::fstat(file->fd, &st) != 0) return FailErrno();
    if (size != nullptr) *size = st.st_size;
    SetLastError(ERROR_SUCCESS);
    return true;
}

// Reads the file's present state; GetOpenedFileStamp instead answers what was stored when the
// handle was opened or resumed.
bool GetFileStamp(HANDLE file, FileStamp* stamp)
{
    if (file == nullptr || stamp == nullptr) return Fail(ERROR_INVALID_HANDLE);
    struct stat st;
    if (::fstat(file->fd, &st) != 0) return FailErrno();
    *stamp = StampOf(st);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool GetOpenedFileStamp(HANDLE file, FileStamp* stamp)
{
    if (file == nullptr || stamp == nullptr) return Fail(ERROR_INVALID_HANDLE);
    *stamp = file->openStamp;
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool GetUnwrittenOpenStamp(HANDLE file, FileStamp* stamp)
{
    if (file == nullptr || stamp == nullptr) return Fail(ERROR_INVALID_HANDLE);
    SetLastError(ERROR_SUCCESS);
    // This false comes with ERROR_SUCCESS, which sets a stamp that no longer holds apart from an
    // invalid argument.
    if (!file->openStampHolds) return false;
    *stamp = file->openStamp;
    return true;
}

bool FileStampSettled(const FileStamp& stamp)
{
    // File times come from the coarse clock (a finer one never runs behind it).
    timespec now{};
    // Without a clock reading the stamp counts as unsettled, the cautious answer.
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
    const std::int64_t coarse = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    // Two changes within one clock tick carry the same time, so a stamp proves something only once
    // the clock has passed it. Changed at 1000 with the clock at 1000 is not settled, as another
    // change could still get 1000; with the clock at 1004 it is.
    return stamp.Changed < coarse;
}

// Makes the file pointer the new size: the file is cut there, or grows with zero bytes when the
// pointer lies beyond the end.
bool SetEndOfFile(HANDLE file)
{
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (!file->writable) return Fail(ERROR_ACCESS_DENIED);
    file->openStampHolds = false;
    if (std::int32_t fault = 0; FileFaults::ShouldFail(TFileOperation::Truncate, file->osPath, fault))
        return Fail(fault);
    int rc;
    do {
        rc = ::ftruncate(file->fd, file->position);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return FailErrno();
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool FlushFileBuffers(HANDLE file)
{
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (std::int32_t fault = 0; FileFaults::ShouldFail(TFileOperation::Flush, file->osPath, fault)) return Fail(fault);
    int rc;
    do {
        rc = ::fsync(file->fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return FailErrno();
    SetLastError(ERROR_SUCCESS);
    return true;
}

namespace {

// The kernel's lock of a range; a refusal or failure is left as the last error.
bool LockKernelRange(HANDLE file, std::uint64_t offset, std::uint64_t length)
{
    // The lock type follows the handle's access, because the kernel refuses a write lock on a
    // descriptor opened only for reading.
    switch (SetRangeLock(file->fd, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length),
                         file->writable)) {
    case RangeLockResult::Locked: return true;
    case RangeLockResult::Conflict: return Fail(ERROR_LOCK_VIOLATION);
    case RangeLockResult::Failed: break;
    }
    // Nothing has run since the failed fcntl, so errno is still its own.
    return FailErrno();
}

}  // namespace

// The table is asked first because the kernel does not refuse a second lock from the same open.
// The mutex stays held from that check until the range is recorded, so no other thread can claim
// the same bytes in between.
bool LockFile(HANDLE file, std::uint64_t offset, std::uint64_t length)
{
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (!ValidRange(offset, length)) return Fail(ERROR_INVALID_PARAMETER);
    // The bytes that carry the share modes must not be locked by callers: a lock there would look
    // like another open.
    if (CoversSentinel(offset, length)) return Fail(ERROR_LOCK_VIOLATION);
    if (std::int32_t fault = 0; FileFaults::ShouldFail(TFileOperation::Lock, file->osPath, fault)) return Fail(fault);
    std::lock_guard<std::mutex> guard(file->rangesMutex);
    if (file->ranges.Overlaps(offset, length) || file->ranges.OverlapsCover(offset, length))
        return Fail(ERROR_LOCK_VIOLATION);
    if (!LockKernelRange(file, offset, length)) return false;
    if (!file->ranges.Add(offset, length)) {
        ClearRangeLock(file->fd, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length));
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

// Start and length must match a held range. With offset 100, length 50 locked, an unlock of 100,
// length 20 is refused with ERROR_NOT_LOCKED.
bool UnlockFile(HANDLE file, std::uint64_t offset, std::uint64_t length)
{
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (!ValidRange(offset, length)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(file->rangesMutex);
    if (!file->ranges.Holds(offset, length)) return Fail(ERROR_NOT_LOCKED);
    // Inside a cover the kernel keeps the bytes until the cover goes.
    if (!file->ranges.InCover(offset, length) &&
        !ClearRangeLock(file->fd, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length)))
        return FailErrno();
    // Dropped from the table only after the kernel has let go, so a failed unlock leaves the range
    // recorded and can be repeated.
    file->ranges.Remove(offset, length);
    SetLastError(ERROR_SUCCESS);
    return true;
}

// Locks a span in one kernel call, over ranges the handle may already hold inside it. The caller
// states how many those are: with two held inside, heldInside must be 2, or the cover is refused.
// A refusal by the kernel leaves the existing ranges as they were.
bool LockFileCover(HANDLE file, std::uint64_t offset, std::uint64_t length, std::size_t heldInside)
{
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (!ValidRange(offset, length)) return Fail(ERROR_INVALID_PARAMETER);
    if (CoversSentinel(offset, length)) return Fail(ERROR_LOCK_VIOLATION);
    if (std::int32_t fault = 0; FileFaults::ShouldFail(TFileOperation::Lock, file->osPath, fault)) return Fail(fault);
    std::lock_guard<std::mutex> guard(file->rangesMutex);
    // Ranges inside that the caller does not count are another user's of this handle.
    if (!file->ranges.CanCover(offset, length) || file->ranges.CountInside(offset, length) != heldInside)
        return Fail(ERROR_LOCK_VIOLATION);
    if (!LockKernelRange(file, offset, length)) return false;
    // Cannot be refused here: CanCover has passed and the mutex has been held since.
    file->ranges.AddCover(offset, length);
    SetLastError(ERROR_SUCCESS);
    return true;
}

// Releases a cover but leaves the ranges in keep locked as single ranges. For a cover of 0, length
// 100 and keep (10, 5), it unlocks (0, 10) and (15, 85). The bytes 10 to 14 are not released even
// for a moment, so no other open can take them.
bool UnlockFileCover(HANDLE file, std::uint64_t offset, std::uint64_t length, const std::vector<LockedRange>& keep)
{
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (!ValidRange(offset, length)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(file->rangesMutex);
    if (!file->ranges.HoldsCover(offset, length)) return Fail(ERROR_NOT_LOCKED);
    // Every entry is checked before the first is added, so a refused request changes nothing. An
    // entry may already be held, but may not partly overlap a held range.
    for (const LockedRange& range : keep) {
        const bool held = file->ranges.Holds(range.Offset, range.Length);
        if (!file->ranges.InCover(range.Offset, range.Length) || (!held && file->ranges.Overlaps(range.Offset, range.Length)))
            return Fail(ERROR_INVALID_PARAMETER);
    }
    for (const LockedRange& range : keep) {
        // Recorded before the gaps are computed, because CoverGaps leaves out just what the table
        // holds.
        if (!file->ranges.Holds(range.Offset, range.Length)) file->ranges.Add(range.Offset, range.Length);
    }
    // The ranges held inside stay locked; a failed part leaves the cover held, so a second
    // release clears what is left.
    for (const auto& [start, size] : file->ranges.CoverGaps(offset, length)) {
        if (!ClearRangeLock(file->fd, static_cast<std::int64_t>(start), static_cast<std::int64_t>(size)))
            return FailErrno();
    }
    file->ranges.RemoveCover(offset, length);
    SetLastError(ERROR_SUCCESS);
    return true;
}

std::size_t LockedRangeCount(HANDLE file)
{
    if (file == nullptr) return 0;
    std::lock_guard<std::mutex> guard(file->rangesMutex);
    // Counts single ranges only; a cover does not add to the number.
    return file->ranges.Count();
}

// The stat of a resolved path, taken from its look-up when that already holds it; false with
// errno set when there is none.
bool StatOfLookup(const TOSPathLookup& lookup, struct stat& st)
{
    if (lookup.state == TOSPathLookup::TState::Missing) {
        errno = ENOENT;
        return false;
    }
    // The look-up's entry for a symbolic link describes the link itself, so links go on to stat,
    // which follows them, as does a path whose state the look-up does not know.
    if (lookup.state == TOSPathLookup::TState::Present && !S_ISLNK(lookup.entry.st_mode)) {
        st = lookup.entry;
        return true;
    }
    return ::stat(lookup.path.c_str(), &st) == 0;
}

std::uint32_t GetFileAttributes(std::string_view path)
{
    const TOSPathLookup lookup = LookUpOSPath(path);
    const std::string& osPath = lookup.path;
    struct stat st;
    if (osPath.empty() || !StatOfLookup(lookup, st)) {
        // The look-up's own finding and the empty path are tested before errno, which no call has
        // set when the path is empty.
        if (lookup.state == TOSPathLookup::TState::Missing) SetLastError(ERROR_FILE_NOT_FOUND);
        else if (osPath.empty() || errno == ENOENT) SetLastError(MissingCode(osPath));
        else SetLastErrorFromErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    std::uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (!S_ISREG(st.st_mode)) attributes |= FILE_ATTRIBUTE_SYSTEM;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    // Trailing slashes go so that the last component is found: "/data/.cfg/" gives ".cfg", which
    // is hidden. The size test keeps the root from being trimmed to nothing.
    std::string_view trimmed(osPath);
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const std::size_t slash = trimmed.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    // A leading dot hides a name, except in "." and "..", which are references to folders.
    if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL stands alone, only when no other bit applies.
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    SetLastError(ERROR_SUCCESS);
    return attributes;
}

bool SetFileAttributes(std::string_view path, std::uint32_t attributes)
{
    const std::string osPath = ToOSPath(path);
    struct stat st;
    if (::stat(osPath.c_str(), &st) != 0) return FailMissingOrErrno(osPath);
    // Only the read-only flag has an effect. Setting it removes write permission for everyone,
    // 0664 to 0444; clearing it gives it back to the owner alone, 0444 to 0644.
    mode_t mode = st.st_mode & 07777;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else mode |= S_IWUSR;
    if (::chmod(osPath.c_str(), mode) != 0) return FailErrno();
    SetLastError(ERROR_SUCCESS);
    return true;
}

std::int64_t GetFileLastWriteTime(std::string_view path)
{
    const TOSPathLookup lookup = LookUpOSPath(path);
    struct stat st;
    if (!StatOfLookup(lookup, st)) {
        if (lookup.state == TOSPathLookup::TState::Missing) Fail(ERROR_FILE_NOT_FOUND);
        else FailMissingOrErrno(lookup.path);
        return -1;
    }
    // Folders and special files are reported as not found, so a time is answered only for a
    // regular file.
    if (!S_ISREG(st.st_mode)) {
        Fail(ERROR_FILE_NOT_FOUND);
        return -1;
    }
    SetLastError(ERROR_SUCCESS);
    return st.st_mtim.tv_sec;
}

bool DeleteFile(std::string_view path)
{
    const std::string osPath = ToOSPath(path);
    struct stat st;
    // Looks at the link itself, not its target, because unlink removes the link. The read-only and
    // open checks therefore apply only to regular files.
    if (::lstat(osPath.c_str(), &st) != 0) return FailMissingOrErrno(osPath);
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (S_ISREG(st.st_mode)) {
        // Linux asks for write permission on the folder, not the file, when deleting, so the
        // read-only rule has to be enforced here.
        if ((st.st_mode & S_IWUSR) == 0) return Fail(ERROR_ACCESS_DENIED);
        // Linux would also delete a file that is in use; the sentinel test supplies the sharing
        // violation.
        if (HeldByAnOpen(osPath)) return Fail(ERROR_SHARING_VIOLATION);
    }
    if (std::int32_t fault = 0; FileFaults::ShouldFail(TFileOperation::Delete, osPath, fault)) return Fail(fault);
    if (::unlink(osPath.c_str()) != 0) return FailMissingOrErrno(osPath);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool MoveFile(std::string_view from, std::string_view to)
{
    const std::string source = ToOSPath(from);
    struct stat srcStat;
    if (::lstat(source.c_str(), &srcStat) != 0) return FailMissingOrErrno(source);

    std::string target = ToOSPath(to);
    struct stat dstStat;
    if (::lstat(target.c_str(), &dstStat) == 0) {
        // Only the same device and inode pass, which means both names lead to one file; any other
        // existing target is refused before something is touched.
        if (dstStat.st_dev != srcStat.st_dev || dstStat.st_ino != srcStat.st_ino) return Fail(ERROR_ALREADY_EXISTS);
        // The same file under another spelling: a change of case.
        target = ToOSPathKeepingName(to);
        if (target == source) {
            SetLastError(ERROR_SUCCESS);
            return true;
        }
    }
    if (target.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    if (S_ISREG(srcStat.st_mode) && HeldByAnOpen(source)) return Fail(ERROR_SHARING_VIOLATION);
    if (std::int32_t fault = 0; FileFaults::ShouldFail(TFileOperation::Rename, source, fault)) return Fail(fault);

    // The kernel checks and renames in one step, so a target created since the look above is not
    // replaced.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    int err = errno;
    if (err == EINVAL && S_ISREG(srcStat.st_mode)) {
        // No replace-free rename on this file system: a hard link never replaces either.
        if (::link(source.c_str(), target.c_str()) == 0) {
            ::unlink(source.c_str());
            SetLastError(ERROR_SUCCESS);
            return true;
        }
        // The outcome of the link attempt replaces the EINVAL, so the tests below judge the call
        // that failed last.
        err = errno;
    }
    if (err == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    // A rename cannot cross file systems. A regular file is copied and then removed; folders and
    // links are refused.
    if (err == EXDEV) {
        if (!S_ISREG(srcStat.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
        // The copy has already set the last error on failure.
        if (!CopyToNewFile(source, target)) return false;
        if (::unlink(source.c_str()) != 0) {
            const int saved = errno;
            ::unlink(target.c_str());
            errno = saved;
            return FailErrno();
        }
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    errno = err;
    // The source was found earlier, so a missing path is put down to the target and its folder is
    // examined.
    if (err == ENOENT) return Fail(MissingCode(target));
    return FailErrno();
}

// Creates the file, empty, to reserve the name, and leaves it for the caller. With prefix "ab" and
// unique 0 it tries ab1.TMP, then ab2.TMP and so on; another value of unique is the number to
// start from.
bool GetTempFileName(std::string_view folder, std::string_view prefix, std::uint32_t unique, std::string& name)
{
    std::string base = ToOSPath(folder);
    if (!base.empty() && base.back() != '/') base += '/';
    const std::string prefixUtf8 = Cp1252ToUtf8(prefix);
    std::uint32_t n = unique == 0 ? 1 : unique;
    for (int attempt = 0; attempt < 65536; ++attempt, ++n) {
        const std::string path = base + prefixUtf8 + std::to_string(n) + ".TMP";
        const int fd = OpenPath(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            ::close(fd);
            // A path that has no Windows-1252 form is handed back in its host encoding.
            if (!Utf8ToCp1252(path, name)) name = path;
            SetLastError(ERROR_SUCCESS);
            return true;
        }
        // Only a name already taken leads to the next number; another error would repeat with each
        // one.
        if (errno != EEXIST) return FailMissingOrErrno(path);
    }
    return Fail(ERROR_FILE_EXISTS);
}

bool ListFiles(std::string_view mask, std::vector<std::string>& names, bool includeHidden)
{
    names.clear();
    const std::string normalized = NormalizePath(mask);
    const std::size_t slash = normalized.rfind('/');
    const std::string_view all(normalized);
    const std::string folder(slash == std::string::npos ? std::string_view() : all.substr(0, slash + 1));
    std::string pattern(slash == std::string::npos ? all : all.substr(slash + 1));
    if (pattern.empty()) pattern.push_back('*');
    const std::string osFolder = folder.empty() ? std::string(".") : ToOSPath(folder);

    DIR* dir = ::opendir(osFolder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
        return FailErrno();
    }
    const int dirFd = ::dirfd(dir);
    std::string converted;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        if (!includeHidden && entryName[0] == '.') continue;
        // A name with characters outside Windows-1252 is left out, since callers could not pass it
        // back.
        if (!Utf8ToCp1252(entryName, converted)) continue;
        if (!MatchesMask(converted, pattern)) continue;
        struct stat st;
        // Follows links, so a link to a regular file is listed while a broken one is skipped.
        // Looking up relative to the open folder needs no joined path.
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(converted);
    }
    ::closedir(dir);
    // Folder entries come in no set order; sorting by bytes makes the answer repeatable.
    std::sort(names.begin(), names.end());
    SetLastError(ERROR_SUCCESS);
    return true;
}

}  // namespace platform::win

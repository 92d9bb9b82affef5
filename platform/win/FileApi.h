#pragma once
// A Windows-like file API over POSIX. Paths are engine paths (Windows-1252 bytes, "\" or
// "/" as the delimiter, an optional drive prefix) resolved without regard to case. Share
// modes are OFD locks on a sentinel byte at 2^40; every call sets the thread's last error.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::win {

// An open file: its descriptor, file pointer, share lock and byte-range locks.
struct FileObject;
using HANDLE = FileObject*;
struct FileStamp;
inline const HANDLE INVALID_HANDLE_VALUE = nullptr;

// Desired access.
constexpr std::uint32_t GENERIC_READ = 0x80000000u;
constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
// Share modes.
constexpr std::uint32_t FILE_SHARE_NONE = 0;
constexpr std::uint32_t FILE_SHARE_READ = 0x1;
constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
// Creation dispositions.
constexpr std::uint32_t CREATE_NEW = 1;
constexpr std::uint32_t CREATE_ALWAYS = 2;
constexpr std::uint32_t OPEN_EXISTING = 3;
constexpr std::uint32_t OPEN_ALWAYS = 4;
constexpr std::uint32_t TRUNCATE_EXISTING = 5;
// Attributes and flags.
constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr std::uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr std::uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr std::uint32_t FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr std::uint32_t FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
// Seek origins.
constexpr std::uint32_t FILE_BEGIN = 0;
constexpr std::uint32_t FILE_CURRENT = 1;
constexpr std::uint32_t FILE_END = 2;

// Error of an unlock that matches no held range.
constexpr std::int32_t ERROR_NOT_LOCKED = 158;

// Offset of the byte whose OFD lock carries an open's share mode: a read lock for a shared
// open, a write lock for an exclusive one. A read-only descriptor cannot hold a write lock,
// so an exclusive read-only open holds read locks on the sentinel and on the byte after it,
// which shared opens test.
constexpr std::int64_t SHARE_SENTINEL_OFFSET = std::int64_t(1) << 40;
constexpr std::int64_t SHARE_READONLY_EXCLUSIVE_OFFSET = SHARE_SENTINEL_OFFSET + 1;

// Opens or creates a file. A share mode of read and write takes a shared lock on the
// sentinel, any other an exclusive one; a conflict fails with 32. CREATE_ALWAYS empties an
// existing file only after its exclusive lock is held. A file without the owner write bit
// is refused for writing (5). With FILE_FLAG_DELETE_ON_CLOSE the file is removed at the
// close of the handle unless another open of it remains.
HANDLE CreateFile(std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                  std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes);
bool CloseHandle(HANDLE file);
// Gives up the open's share mode and every lock it holds but keeps its descriptor for
// ResumeHandle: to every other open the file is closed. False, the handle closed as by
// CloseHandle, for a handle that cannot be kept (delete-on-close, ranges still locked, a
// file system that other hosts reach).
bool SuspendHandle(HANDLE file);
// Takes a suspended handle up again as the open CreateFile(path, desiredAccess, shareMode,
// OPEN_EXISTING) would make, once its share lock is held again and the path names the very
// file of the descriptor, still a regular file (writable when asked) with this stamp. Any
// other outcome closes the handle and answers INVALID_HANDLE_VALUE: an open of the path
// then gives the answer.
HANDLE ResumeHandle(HANDLE file, std::string_view path, std::uint32_t desiredAccess, std::uint32_t shareMode,
                    const FileStamp& stamp);

// Transfers at the handle's file pointer, which advances.
bool ReadFile(HANDLE file, void* buffer, std::uint32_t count, std::uint32_t* bytesRead);
bool WriteFile(HANDLE file, const void* buffer, std::uint32_t count, std::uint32_t* bytesWritten);
// Transfers at an explicit offset; the file pointer does not move.
bool ReadFileAt(HANDLE file, void* buffer, std::uint32_t count, std::int64_t offset,
                std::uint32_t* bytesRead);
bool WriteFileAt(HANDLE file, const void* buffer, std::uint32_t count, std::int64_t offset,
                 std::uint32_t* bytesWritten);
// Moves the file pointer; a negative result position fails with 87.
bool SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* newPosition, std::uint32_t moveMethod);
bool GetFileSizeEx(HANDLE file, std::int64_t* size);
// Sets the end of the file at the file pointer (truncates or extends with zeros).
bool SetEndOfFile(HANDLE file);
bool FlushFileBuffers(HANDLE file);

// Byte-range locks with Windows semantics: a range that overlaps one held through any
// handle fails with 33 (no waiting); an unlock must match a held range exactly (158
// otherwise); a length of 0 is refused (87). Write locks on writable handles, read locks on
// read-only ones.
bool LockFile(HANDLE file, std::uint64_t offset, std::uint64_t length);
bool UnlockFile(HANDLE file, std::uint64_t offset, std::uint64_t length);
// Number of ranges held through the handle.
std::size_t LockedRangeCount(HANDLE file);
// One lock over a range that may hold heldInside ranges of this handle (none across its
// ends): every byte of it is locked for every other user, who is refused with 33 as for
// any overlap. 33 when another handle holds a byte of it, when the handle holds another
// number of ranges inside (another user of the handle holds them), or it overlaps a cover.
// A range held inside is unlocked without the kernel while the cover stands. The unlock
// keeps every range still held inside locked, and the ranges of keep (inside the cover,
// not overlapping a held range) become held ranges of their own; 158 without that cover,
// 87 for a bad keep range. A failed unlock leaves the cover held; the same call again ends it.
struct LockedRange {
    std::uint64_t Offset = 0;
    std::uint64_t Length = 0;
};
bool LockFileCover(HANDLE file, std::uint64_t offset, std::uint64_t length, std::size_t heldInside);
bool UnlockFileCover(HANDLE file, std::uint64_t offset, std::uint64_t length, const std::vector<LockedRange>& keep);

// Attributes of a file or folder; INVALID_FILE_ATTRIBUTES when missing. A file without
// the owner write bit is read-only; a name starting with "." is hidden.
std::uint32_t GetFileAttributes(std::string_view path);
// Only FILE_ATTRIBUTE_READONLY is kept (it clears or sets the owner write bit).
bool SetFileAttributes(std::string_view path, std::uint32_t attributes);
// Last-write time of a regular file in seconds since 1970-01-01 UTC; -1 when there is no
// such file (folders do not count).
std::int64_t GetFileLastWriteTime(std::string_view path);

// One state of an open file: the file itself (device, inode), its size and its last data
// and status change times in nanoseconds. Every write, truncation, rename or replacement
// gives a new stamp.
struct FileStamp {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t Modified = 0;
    std::int64_t Changed = 0;
    bool operator==(const FileStamp&) const = default;
};
bool GetFileStamp(HANDLE file, FileStamp* stamp);
// The stamp the file showed the open that made or took up the handle (CreateFile, ResumeHandle).
bool GetOpenedFileStamp(HANDLE file, FileStamp* stamp);
// The opened stamp while it still holds for this handle: it was settled when taken and nothing
// was written or truncated through the handle since, so the file shows it until another open
// changes it. False (last error 0) otherwise.
bool GetUnwrittenOpenStamp(HANDLE file, FileStamp* stamp);
// True when the clock file times are taken from has passed the stamp's change time, so
// that any later change of the file shows a different stamp.
bool FileStampSettled(const FileStamp& stamp);

// Refused with 32 while another open of the file exists, with 5 for a read-only file.
bool DeleteFile(std::string_view path);
// Never replaces an existing target (183); refused with 32 while another open of the source
// exists; across file systems the file is copied, flushed and then the source deleted.
bool MoveFile(std::string_view from, std::string_view to);

// A new empty file "<folder>/<prefix><n>.TMP" for the first n from `unique` (or from 1 when
// 0) that is free, created exclusively; answers the path in `name`.
bool GetTempFileName(std::string_view folder, std::string_view prefix, std::uint32_t unique,
                     std::string& name);

// Names (without folder, in Windows-1252) of the regular files in the mask's folder whose
// name matches the mask's last component ("*" and "?", without regard to case; "*.*"
// matches every name). Names that have no Windows-1252 form are left out.
bool ListFiles(std::string_view mask, std::vector<std::string>& names, bool includeHidden = false);

}  // namespace platform::win

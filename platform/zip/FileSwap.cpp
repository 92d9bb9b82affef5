/*
 * Creates uniquely named temporary files, moves them over their targets and answers small
 * questions about paths on disk. A TTempFile is used in the order Create, writes through Handle,
 * Close, ReplaceWithTemp on its Path, then Release; until Release its destructor unlinks the path.
 * The name counter is the only state the calls here share.
 */
#include "platform/zip/FileSwap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/win/FileReplace.h"
#include "platform/win/LastError.h"
#include "platform/win/PathNames.h"
#include "platform/zip/ZipCodes.h"

namespace platform::zip {

using namespace platform::win;

namespace {

// Atomic, so threads of one process draw different numbers; the process id in the name separates
// processes.
std::atomic<std::uint32_t> tempCounter{0};

}  // namespace

std::string FolderOf(std::string_view path)
{
    const std::string normalized = NormalizePath(path);
    // Cutting just after the delimiter turns "a/b.zip" into "a/".
    const std::size_t cut = normalized.rfind('/');
    return cut == std::string::npos ? std::string() : normalized.substr(0, cut + 1);
}

HANDLE CreateTempFileIn(std::string_view folder, std::string& tempPath)
{
    std::string base = NormalizePath(folder);
    if (!base.empty() && base.back() != '/') base.push_back('/');
    const std::string stem = base + "~qmz" + std::to_string(::getpid()) + "_";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        tempPath = stem + std::to_string(++tempCounter) + ".tmp";
        HANDLE file = CreateFile(tempPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_NONE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (file != INVALID_HANDLE_VALUE) return file;
        // Only a taken name is worth another number; other failures would most likely repeat with
        // the next name.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    tempPath.clear();
    return INVALID_HANDLE_VALUE;
}

bool ReplaceWithTemp(std::string_view tempPath, std::string_view targetPath) { return ReplaceFile(tempPath, targetPath); }

bool FlushFolderOf(std::string_view path) { return platform::win::FlushFolderOf(path); }

void RemoveTemp(std::string_view tempPath)
{
    if (tempPath.empty()) return;
    const std::string osPath = ToOSPath(tempPath);
    ::unlink(osPath.c_str());
}

bool TTempFile::Create(std::string_view folder)
{
    // A reused object gives up its earlier file first, or that file would stay on disk with
    // nothing left to remove it.
    Discard();
    handle_ = CreateTempFileIn(folder, path_);
    return handle_ != INVALID_HANDLE_VALUE;
}

bool TTempFile::Close()
{
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    const bool closed = CloseHandle(handle_);
    // Reset even when closing failed, so a later Discard does not close the handle twice.
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
}

void TTempFile::Discard()
{
    Close();
    // The path is empty after Release or a failed Create, and RemoveTemp then does nothing.
    RemoveTemp(path_);
    path_.clear();
}

bool SetFileTime(std::string_view path, std::int64_t time)
{
    const std::string osPath = ToOSPath(path);
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, osPath.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool IsLink(std::string_view path)
{
    struct stat st;
    return ::lstat(ToOSPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool SameFile(std::string_view a, std::string_view b)
{
    struct stat sa;
    struct stat sb;
    // Two missing paths do not count as the same file, even when spelled alike.
    if (::stat(ToOSPath(a).c_str(), &sa) != 0 || ::stat(ToOSPath(b).c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int ResultFromLastError(int otherwise)
{
    // Must run before another platform call overwrites the last error.
    switch (GetLastError()) {
    case ERROR_DISK_FULL: return ZIP_DISK_FULL;
    case ERROR_NOT_ENOUGH_MEMORY: return ZIP_MEMORY;
    default: return otherwise;
    }
}

}  // namespace platform::zip

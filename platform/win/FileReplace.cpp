/*
 * Renames a file over its target and then fsyncs the target's folder, because the new name is sure
 * to survive a crash only once the directory itself is on disk.
 */
#include "platform/win/FileReplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "platform/win/PathNames.h"

namespace platform::win {

namespace {

bool FlushOsFolderOf(const std::string& osPath)
{
    const std::size_t cut = osPath.rfind('/');
    // "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
    const std::string folder = cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : osPath.substr(0, cut);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // fsync answers EINVAL for a descriptor that does not support syncing, so that counts as
    // flushed.
    const bool flushed = ::fsync(fd) == 0 || errno == EINVAL;
    // Must come before the close, which may change errno.
    if (!flushed) SetLastErrorFromErrno();
    ::close(fd);
    if (flushed) SetLastError(ERROR_SUCCESS);
    return flushed;
}

}  // namespace

bool ReplaceFile(std::string_view from, std::string_view to)
{
    const std::string source = ToOSPath(from);
    const std::string target = ToOSPath(to);
    if (source.empty() || target.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // Asked ahead of the rename, so an injected failure leaves both names untouched.
    if (std::int32_t fault = 0; FileFaults::ShouldFail(TFileOperation::Rename, source, fault)) {
        SetLastError(fault);
        return false;
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return FlushOsFolderOf(target);
}

bool FlushFolderOf(std::string_view path) { return FlushOsFolderOf(ToOSPath(path)); }

}  // namespace platform::win

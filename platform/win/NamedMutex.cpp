/*
 * Makes a mutex between processes out of a write lock on a file named after it, held for as long
 * as the object keeps its descriptor open.
 */
#include "platform/win/NamedMutex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/win/LastError.h"

namespace platform::win {

namespace {

std::string MutexFolder()
{
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        // A variable that is set but empty counts as unset.
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/tmp";
}

}  // namespace

TNamedMutex::TNamedMutex(std::string name)
{
    std::string folder = MutexFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    path_ = folder + "/" + name + ".mutex";

    int fd;
    do {
        // The file may remain from an earlier run; the lock, not the file, shows that the mutex is
        // taken. O_CLOEXEC keeps the descriptor, and the lock with it, from programs started
        // later.
        fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return;
    }
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        // Saved because close may change errno.
        const int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES) {
            alreadyExists_ = true;
            SetLastError(ERROR_ALREADY_EXISTS);
        } else {
            errno = err;
            SetLastErrorFromErrno();
        }
        return;
    }
    fd_ = fd;
    SetLastError(ERROR_SUCCESS);
}

TNamedMutex::~TNamedMutex()
{
    // Closing the descriptor releases the lock; the file stays.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform::win

#include "platform/win/ByteRangeLocks.h"

#include <fcntl.h>

#include <cerrno>
#include <iterator>

namespace platform::win {

bool ByteRangeTable::Overlaps(std::uint64_t start, std::uint64_t length) const
{
    if (length == 0) return false;
    const std::uint64_t last = start + (length - 1);
    auto next = ranges_.upper_bound(start);
    if (next != ranges_.end() && next->first <= last) return true;
    if (next != ranges_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + (prev->second - 1) >= start) return true;
    }
    return false;
}

bool ByteRangeTable::Add(std::uint64_t start, std::uint64_t length)
{
    if (length == 0 || Overlaps(start, length)) return false;
    ranges_.emplace(start, length);
    return true;
}

bool ByteRangeTable::Remove(std::uint64_t start, std::uint64_t length)
{
    auto it = ranges_.find(start);
    if (it == ranges_.end() || it->second != length) return false;
    ranges_.erase(it);
    return true;
}

bool ByteRangeTable::Holds(std::uint64_t start, std::uint64_t length) const
{
    auto it = ranges_.find(start);
    return it != ranges_.end() && it->second == length;
}

namespace {

struct flock MakeLock(short type, std::int64_t start, std::int64_t length)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    lock.l_pid = 0;  // required by OFD locks
    return lock;
}

}  // namespace

RangeLockResult SetRangeLock(int fd, std::int64_t start, std::int64_t length, bool write)
{
    struct flock lock = MakeLock(write ? F_WRLCK : F_RDLCK, start, length);
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return RangeLockResult::Locked;
    if (errno == EAGAIN || errno == EACCES) return RangeLockResult::Conflict;
    return RangeLockResult::Failed;
}

bool ClearRangeLock(int fd, std::int64_t start, std::int64_t length)
{
    struct flock lock = MakeLock(F_UNLCK, start, length);
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool RangeLockedElsewhere(int fd, std::int64_t start, std::int64_t length, bool write)
{
    struct flock lock = MakeLock(write ? F_WRLCK : F_RDLCK, start, length);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

}  // namespace platform::win

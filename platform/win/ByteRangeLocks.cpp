/*
 * Keeps the byte ranges locked through one handle in two ordered maps, single ranges and covers,
 * and wraps the Linux OFD lock calls that carry them to the kernel. The two halves do not call
 * each other: the user of both asks the table first, then the kernel, then records the outcome.
 * The table does no thread locking of its own.
 */
#include "platform/win/ByteRangeLocks.h"

#include <fcntl.h>

#include <cerrno>
#include <iterator>

namespace platform::win {

namespace {

using RangeMap = std::map<std::uint64_t, std::uint64_t>;

// Entries never overlap, so only two neighbours matter: the first that starts after start and the
// last that starts at or before it. With 10 -> 5 held, a query for 12, length 3 finds nothing
// later, but the earlier entry ends at 14, which is not below 12, so they overlap.
bool MapOverlaps(const RangeMap& map, std::uint64_t start, std::uint64_t length)
{
    if (length == 0) return false;
    // Ends are computed as the last byte, not one past it, so a range reaching the top of 64 bits
    // does not wrap to 0.
    const std::uint64_t last = start + (length - 1);
    auto next = map.upper_bound(start);
    if (next != map.end() && next->first <= last) return true;
    if (next != map.begin()) {
        auto prev = std::prev(next);
        if (prev->first + (prev->second - 1) >= start) return true;
    }
    return false;
}

// The range of the map that holds start, or end().
RangeMap::const_iterator MapHolder(const RangeMap& map, std::uint64_t start)
{
    auto next = map.upper_bound(start);
    if (next == map.begin()) return map.end();
    auto prev = std::prev(next);
    return prev->first + (prev->second - 1) >= start ? prev : map.end();
}

}  // namespace

bool ByteRangeTable::Overlaps(std::uint64_t start, std::uint64_t length) const
{
    return MapOverlaps(ranges_, start, length);
}

// The whole range must lie in one cover; two covers that merely touch are not joined for it.
bool ByteRangeTable::InCover(std::uint64_t start, std::uint64_t length) const
{
    if (length == 0) return false;
    auto cover = MapHolder(covers_, start);
    return cover != covers_.end() && start + (length - 1) <= cover->first + (cover->second - 1);
}

bool ByteRangeTable::OverlapsCover(std::uint64_t start, std::uint64_t length) const
{
    return MapOverlaps(covers_, start, length);
}

bool ByteRangeTable::AddCover(std::uint64_t start, std::uint64_t length)
{
    if (!CanCover(start, length)) return false;
    covers_.emplace(start, length);
    return true;
}

bool ByteRangeTable::CanCover(std::uint64_t start, std::uint64_t length) const
{
    if (length == 0 || MapOverlaps(covers_, start, length)) return false;
    const std::uint64_t last = start + (length - 1);
    // A held range may lie inside, not across either end.
    for (std::uint64_t edge : {start, last}) {
        auto holder = MapHolder(ranges_, edge);
        if (holder != ranges_.end() && (holder->first < start || holder->first + (holder->second - 1) > last))
            return false;
    }
    return true;
}

std::size_t ByteRangeTable::CountInside(std::uint64_t start, std::uint64_t length) const
{
    if (length == 0) return 0;
    const std::uint64_t last = start + (length - 1);
    std::size_t count = 0;
    for (auto it = ranges_.lower_bound(start); it != ranges_.end() && it->first <= last; ++it) {
        if (it->first + (it->second - 1) <= last) ++count;
    }
    return count;
}

bool ByteRangeTable::HoldsCover(std::uint64_t start, std::uint64_t length) const
{
    auto it = covers_.find(start);
    return it != covers_.end() && it->second == length;
}

// Walks the held ranges in order and collects what lies between them. For start 0, length 10 with
// 2 -> 3 held the gaps are (0, 2) and (5, 5).
std::vector<std::pair<std::uint64_t, std::uint64_t>> ByteRangeTable::CoverGaps(std::uint64_t start,
                                                                              std::uint64_t length) const
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;
    if (length == 0) return gaps;
    const std::uint64_t last = start + (length - 1);
    std::uint64_t from = start;  // first byte not yet placed
    bool done = false;
    for (auto it = ranges_.lower_bound(start); it != ranges_.end() && it->first <= last; ++it) {
        if (it->first > from) gaps.emplace_back(from, it->first - from);
        const std::uint64_t end = it->first + (it->second - 1);
        // Stopping here also keeps end + 1 below from wrapping when the range ends at the largest
        // offset.
        if (end >= last) {
            done = true;
            break;
        }
        from = end + 1;
    }
    if (!done) gaps.emplace_back(from, last - from + 1);
    return gaps;
}

bool ByteRangeTable::RemoveCover(std::uint64_t start, std::uint64_t length)
{
    if (!HoldsCover(start, length)) return false;
    covers_.erase(start);
    return true;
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

// F_OFD_SETLK does not wait, so a clash comes back at once as EAGAIN or EACCES. A length of 0
// means up to the end of all offsets. On Failed, errno still holds the cause.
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
    // The kernel overwrites the record with a lock that stands in the way, or sets its type to
    // F_UNLCK when there is none. Locks of this same open never clash with it and so are not
    // reported.
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

}  // namespace platform::win

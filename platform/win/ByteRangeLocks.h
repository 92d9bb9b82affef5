#pragma once
// Windows byte-range lock semantics over Linux OFD locks. The table of ranges held through
// one handle is checked before the kernel is asked: an overlapping lock is refused and an
// unlock must match a held range exactly, so the kernel's lock set is never merged with or
// split by a request of the same handle. A cover is the one exception: one lock over a
// range that may hold ranges of the handle (the kernel joins them into it); no range is
// locked inside it, a range unlocked inside it needs no kernel call, and its release
// unlocks only the parts no held range lies in.

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::win {

// The ranges held through one handle; they never overlap.
class ByteRangeTable {
public:
    // Whether [start, start + length) overlaps a held range.
    bool Overlaps(std::uint64_t start, std::uint64_t length) const;
    // False (nothing added) on an overlap.
    bool Add(std::uint64_t start, std::uint64_t length);
    // Removes the range with exactly this start and length; false when there is none.
    bool Remove(std::uint64_t start, std::uint64_t length);
    bool Holds(std::uint64_t start, std::uint64_t length) const;
    std::size_t Count() const { return ranges_.size(); }
    bool Empty() const { return ranges_.empty() && covers_.empty(); }

    // Whether [start, start + length) lies wholly inside a cover.
    bool InCover(std::uint64_t start, std::uint64_t length) const;
    bool OverlapsCover(std::uint64_t start, std::uint64_t length) const;
    // False (nothing added) when it overlaps a cover or cuts through a held range.
    bool AddCover(std::uint64_t start, std::uint64_t length);
    bool CanCover(std::uint64_t start, std::uint64_t length) const;
    // Held ranges wholly inside [start, start + length).
    std::size_t CountInside(std::uint64_t start, std::uint64_t length) const;
    bool HoldsCover(std::uint64_t start, std::uint64_t length) const;
    // The parts of the cover no held range lies in, as (start, length), in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> CoverGaps(std::uint64_t start, std::uint64_t length) const;
    bool RemoveCover(std::uint64_t start, std::uint64_t length);

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;  // start -> length
    std::map<std::uint64_t, std::uint64_t> covers_;  // start -> length; never overlap
};

// Kernel side (non-blocking OFD locks on the descriptor).
enum class RangeLockResult { Locked, Conflict, Failed };
// Takes a read (shared) or write lock; Conflict when another open holds a conflicting lock.
RangeLockResult SetRangeLock(int fd, std::int64_t start, std::int64_t length, bool write);
bool ClearRangeLock(int fd, std::int64_t start, std::int64_t length);
// Whether another open holds a lock that would conflict with a lock of that type.
// Answers false (no conflict) when the test itself fails.
bool RangeLockedElsewhere(int fd, std::int64_t start, std::int64_t length, bool write);

}  // namespace platform::win

#pragma once
// Windows byte-range lock semantics over Linux OFD locks. The table of ranges held through
// one handle is checked before the kernel is asked: an overlapping lock is refused and an
// unlock must match a held range exactly, so the kernel's lock set is never merged with or
// split by a request of the same handle.

#include <cstdint>
#include <map>
#include <mutex>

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

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;  // start -> length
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

#pragma once
// The progress bar position after table `done` of `count` (1 <= done <= count): the share
// done as a percentage, halves rounded upward, so 33, 67, 100 for three tables; 100 after
// the last one.

namespace qmrepair {

constexpr int RepairProgressPosition(long long done, long long count)
{
    if (count <= 0 || done >= count) return 100;
    if (done <= 0) return 0;
    return static_cast<int>((200 * done + count) / (2 * count));
}

}  // namespace qmrepair

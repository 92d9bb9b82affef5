#pragma once
// TRowStore: the rows of a memory table in their order, with a gap behind the row inserted
// last (or at the place of the last delete). A change there moves no row, one next to it a
// single row (a row inserted before the one inserted last, which steps behind the gap); a
// change elsewhere first moves the gap there, which moves the rows in between once. When
// the gap is used up the room doubles.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace platform::db {

template <class T>
class TRowStore {
public:
    std::size_t size() const { return items_.size() - GapLength(); }
    bool empty() const { return size() == 0; }

    T& operator[](std::size_t i) { return items_[i < gapStart_ ? i : i + GapLength()]; }
    const T& operator[](std::size_t i) const { return items_[i < gapStart_ ? i : i + GapLength()]; }

    // The row goes before row i (at the end for i = size()).
    void insert(std::size_t i, T row)
    {
        MoveGap(i);
        if (gapStart_ == gapEnd_) Grow();
        items_[gapStart_++] = std::move(row);
    }
    void erase(std::size_t i)
    {
        MoveGap(i);
        items_[gapEnd_++] = T();
    }
    void clear()
    {
        items_.clear();
        gapStart_ = gapEnd_ = 0;
    }
    // Rows moved by all changes so far (the work of the gap).
    std::size_t MovedRows() const { return moved_; }

private:
    std::size_t GapLength() const { return gapEnd_ - gapStart_; }

    void MoveGap(std::size_t i)
    {
        if (i < gapStart_) {
            const std::size_t n = gapStart_ - i;
            std::move_backward(items_.begin() + static_cast<std::ptrdiff_t>(i),
                               items_.begin() + static_cast<std::ptrdiff_t>(gapStart_),
                               items_.begin() + static_cast<std::ptrdiff_t>(gapEnd_));
            gapStart_ -= n;
            gapEnd_ -= n;
            moved_ += n;
        } else if (i > gapStart_) {
            const std::size_t n = i - gapStart_;
            std::move(items_.begin() + static_cast<std::ptrdiff_t>(gapEnd_),
                      items_.begin() + static_cast<std::ptrdiff_t>(gapEnd_ + n),
                      items_.begin() + static_cast<std::ptrdiff_t>(gapStart_));
            gapStart_ += n;
            gapEnd_ += n;
            moved_ += n;
        }
    }

    // Doubles the room; the rows behind the gap go to the new end.
    void Grow()
    {
        const std::size_t oldSize = items_.size();
        const std::size_t tail = oldSize - gapEnd_;
        const std::size_t newSize = std::max<std::size_t>(16, oldSize * 2);
        items_.resize(newSize);
        std::move_backward(items_.begin() + static_cast<std::ptrdiff_t>(gapEnd_),
                           items_.begin() + static_cast<std::ptrdiff_t>(oldSize),
                           items_.end());
        gapEnd_ = newSize - tail;
        moved_ += tail;
    }

    std::vector<T> items_;
    std::size_t gapStart_ = 0;
    std::size_t gapEnd_ = 0;
    std::size_t moved_ = 0;
};

}  // namespace platform::db

/*
 * Holds a set of enum values in one 32-bit word, so sets are copied and compared like plain
 * integers.
 */
#pragma once
// Small option sets as bit masks, and the framework's option kinds.

#include <cstdint>
#include <initializer_list>

namespace platform::db {

// Include and Exclude return the set itself, so calls can be chained.
template <typename E>
class TSet {
public:
    TSet() = default;
    TSet(std::initializer_list<E> items)
    {
        for (E e : items) Include(e);
    }
    bool Has(E e) const { return (bits_ & Bit(e)) != 0; }
    TSet& Include(E e) { bits_ |= Bit(e); return *this; }
    TSet& Exclude(E e) { bits_ &= ~Bit(e); return *this; }
    bool Empty() const { return bits_ == 0; }
    friend bool operator==(TSet a, TSet b) { return a.bits_ == b.bits_; }

private:
    // The enum value is the bit position, so it must lie in 0..31: ixDescending, value 2, gives
    // mask 4.
    static std::uint32_t Bit(E e) { return 1u << static_cast<unsigned>(e); }
    std::uint32_t bits_ = 0;
};

enum TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression };
using TIndexOptions = TSet<TIndexOption>;

enum TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;

}  // namespace platform::db

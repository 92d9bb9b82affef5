#pragma once
// TIdentifierSet: record identifiers a repair pass has met, in one open-addressed array
// (no allocation per identifier, whatever the order the identifiers come in); the table
// doubles when half full. Identifiers of a span given before the first insert, the dense
// run of values a file's identifiers mostly are, are kept in a bit map instead.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellum {

class TIdentifierSet {
public:
    // The values lowest..highest go into a bit map of one bit each.
    void Span(std::int32_t lowest, std::int32_t highest)
    {
        if (highest < lowest) return;
        low_ = lowest;
        span_.assign(static_cast<std::size_t>((std::int64_t{highest} - lowest + 64) / 64), 0);
    }

    bool Contains(std::int32_t value) const
    {
        if (value == 0) return hasZero_;
        if (const std::uint64_t bit = SpanBit(value); bit < span_.size() * 64)
            return (span_[bit / 64] >> bit % 64 & 1) != 0;
        if (slots_.empty()) return false;
        for (std::size_t i = Home(value);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == value) return true;
            if (slots_[i] == 0) return false;
        }
    }

    void Insert(std::int32_t value)
    {
        if (value == 0) {
            hasZero_ = true;
            return;
        }
        if (const std::uint64_t bit = SpanBit(value); bit < span_.size() * 64) {
            span_[bit / 64] |= std::uint64_t{1} << bit % 64;
            return;
        }
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        std::size_t i = Home(value);
        for (; slots_[i] != 0; i = (i + 1) & (slots_.size() - 1))
            if (slots_[i] == value) return;
        slots_[i] = value;
        ++count_;
    }

private:
    // The value's bit in the span; beyond it when outside.
    std::uint64_t SpanBit(std::int32_t value) const
    {
        return value < low_ ? ~std::uint64_t{0} : static_cast<std::uint64_t>(std::int64_t{value} - low_);
    }

    std::size_t Home(std::int32_t value) const
    {
        return static_cast<std::size_t>((static_cast<std::uint32_t>(value) * 2654435769u) >> shift_);
    }

    void Grow()
    {
        std::vector<std::int32_t> old(slots_.empty() ? 64 : slots_.size() * 2, 0);
        old.swap(slots_);
        shift_ = 32;
        for (std::size_t s = slots_.size(); s > 1; s >>= 1) --shift_;
        count_ = 0;
        for (std::int32_t value : old)
            if (value != 0) Insert(value);
    }

    std::vector<std::int32_t> slots_;  // 0: a free place
    std::size_t count_ = 0;
    std::uint32_t shift_ = 32;
    bool hasZero_ = false;
    std::vector<std::uint64_t> span_;
    std::int32_t low_ = 0;
};

}  // namespace vellum

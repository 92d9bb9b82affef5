#pragma once
// TIdentifierSet: record identifiers a repair pass has met, in one open-addressed array
// (no allocation per identifier, whatever the order the identifiers come in); the table
// doubles when half full.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellum {

class TIdentifierSet {
public:
    bool Contains(std::int32_t value) const
    {
        if (value == 0) return hasZero_;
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
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        std::size_t i = Home(value);
        for (; slots_[i] != 0; i = (i + 1) & (slots_.size() - 1))
            if (slots_[i] == value) return;
        slots_[i] = value;
        ++count_;
    }

private:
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
};

}  // namespace vellum

#pragma once
// Copies of a few bytes whose count is known only at run time (keys and index entries):
// up to 16 bytes by two overlapping word copies instead of a library call.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vellum {

inline void CopyShort(std::uint8_t* to, const std::uint8_t* from, std::size_t n)
{
    if (n >= 8 && n <= 16) {
        std::uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else {
        std::memcpy(to, from, n);
    }
}

}  // namespace vellum

#pragma once
// The Windows-1252 simple case mapping of language 0: a-z / A-Z, 0xE0-0xFE / 0xC0-0xDE
// (except 0xF7 and 0xD7), 0x9A/0x8A, 0x9C/0x8C, 0x9E/0x8E and 0xFF/0x9F. Every other byte
// maps to itself.

#include <array>
#include <cstdint>
#include <string_view>

namespace platform::locale {

using TCaseTable = std::array<std::uint8_t, 256>;

namespace detail {

constexpr TCaseTable MakeWindows1252Table(bool upper)
{
    TCaseTable table{};
    for (int b = 0; b < 256; ++b) table[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
    auto pair = [&](int lower, int capital) {
        if (upper)
            table[static_cast<std::size_t>(lower)] = static_cast<std::uint8_t>(capital);
        else
            table[static_cast<std::size_t>(capital)] = static_cast<std::uint8_t>(lower);
    };
    for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 0x20);
    for (int c = 0xE0; c <= 0xFE; ++c)
        if (c != 0xF7) pair(c, c - 0x20);
    pair(0x9A, 0x8A);
    pair(0x9C, 0x8C);
    pair(0x9E, 0x8E);
    pair(0xFF, 0x9F);
    return table;
}

}  // namespace detail

inline constexpr TCaseTable Windows1252Upper = detail::MakeWindows1252Table(true);
inline constexpr TCaseTable Windows1252Lower = detail::MakeWindows1252Table(false);

inline std::uint8_t UpperCase1252(std::uint8_t c) { return Windows1252Upper[c]; }
inline std::uint8_t LowerCase1252(std::uint8_t c) { return Windows1252Lower[c]; }

// True when the two texts are equal under the Windows-1252 case mapping.
inline bool SameText1252(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperCase1252(static_cast<std::uint8_t>(a[i])) != UpperCase1252(static_cast<std::uint8_t>(b[i])))
            return false;
    return true;
}

}  // namespace platform::locale

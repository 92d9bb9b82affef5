#pragma once
// Single-byte ANSI code pages: each byte's Unicode character, the simple case mapping of
// each byte through Unicode and back, and the reverse lookup.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform::locale {

class TCodePage {
public:
    // The table of a Windows code page (1250..1258, 874), built once; nullptr when the
    // converter is not available.
    static const TCodePage* Get(int codePage);

    int Number() const { return number_; }
    char16_t ToUnicode(std::uint8_t b) const { return toUnicode_[b]; }
    // False when the character has no form in the code page.
    bool FromUnicode(char16_t c, std::uint8_t& b) const;
    std::uint8_t Upper(std::uint8_t b) const { return upper_[b]; }
    std::uint8_t Lower(std::uint8_t b) const { return lower_[b]; }
    const std::array<std::uint8_t, 256>& UpperTable() const { return upper_; }
    const std::array<std::uint8_t, 256>& LowerTable() const { return lower_; }

    explicit TCodePage(int number);  // use Get

private:
    int number_;
    bool valid_ = false;
    std::array<char16_t, 256> toUnicode_{};
    std::array<std::uint8_t, 256> upper_{};
    std::array<std::uint8_t, 256> lower_{};
    std::vector<std::pair<char16_t, std::uint8_t>> fromUnicode_;  // sorted by character
};

}  // namespace platform::locale

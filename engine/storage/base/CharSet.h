#pragma once
// A set of the 256 byte values: character c is bit c mod 32 of the 32-bit word c div 32
// (on disk 32 bytes, little-endian words). And the identifier character classes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellum {

class TCharSet {
public:
    static constexpr std::size_t ByteSize = 32;

    bool Contains(unsigned char c) const { return (words_[c >> 5] >> (c & 31)) & 1u; }
    void Include(unsigned char c) { words_[c >> 5] |= 1u << (c & 31); }
    void Exclude(unsigned char c) { words_[c >> 5] &= ~(1u << (c & 31)); }
    void IncludeRange(unsigned char first, unsigned char last);
    void Clear() { words_.fill(0); }
    bool Empty() const;

    void ToBytes(std::uint8_t out[ByteSize]) const;
    static TCharSet FromBytes(const std::uint8_t bytes[ByteSize]);

    friend bool operator==(const TCharSet& a, const TCharSet& b) { return a.words_ == b.words_; }

private:
    std::array<std::uint32_t, 8> words_{};
};

// The members 1..255 in code order.
std::string CharSetToString(const TCharSet& set);
// The set of the string's characters.
TCharSet StringToCharSet(std::string_view text);

// A-Z, a-z, "_" and the codes 128..254.
bool IsIdentStartChar(char c);
// 0-9.
bool IsDigitChar(char c);
// Start characters and digits.
bool IsIdentChar(char c);
// "!", "$" and "@", allowed inside identifiers.
bool IsIdentExtraChar(char c);

}  // namespace vellum

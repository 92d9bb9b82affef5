/*
 * Works on whole sets: it fills ranges, tests for emptiness, converts sets to and from 32 bytes or
 * a string, and sorts bytes into identifier classes. A set survives the trip through
 * CharSetToString and StringToCharSet except for member 0, which the string form leaves out.
 */
#include "engine/storage/base/CharSet.h"

namespace vellum {

void TCharSet::IncludeRange(unsigned char first, unsigned char last)
{
    // The counter is wider than a byte because with last = 255 an unsigned char would wrap to 0
    // and loop forever; first > last adds nothing.
    for (unsigned c = first; c <= last; ++c) Include(static_cast<unsigned char>(c));
}

bool TCharSet::Empty() const
{
    for (std::uint32_t w : words_)
        if (w != 0) return false;
    return true;
}

void TCharSet::ToBytes(std::uint8_t out[ByteSize]) const
{
    // Shifting makes the byte order independent of the host: character 10 is bit 2 of out[1].
    for (std::size_t i = 0; i < words_.size(); ++i)
        for (std::size_t b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::uint8_t>(words_[i] >> (8 * b));
}

TCharSet TCharSet::FromBytes(const std::uint8_t bytes[ByteSize])
{
    TCharSet set;
    for (std::size_t i = 0; i < set.words_.size(); ++i) {
        std::uint32_t w = 0;
        for (std::size_t b = 0; b < 4; ++b) w |= static_cast<std::uint32_t>(bytes[i * 4 + b]) << (8 * b);
        set.words_[i] = w;
    }
    return set;
}

std::string CharSetToString(const TCharSet& set)
{
    std::string out;
    for (unsigned c = 1; c <= 255; ++c)
        if (set.Contains(static_cast<unsigned char>(c))) out += static_cast<char>(c);
    return out;
}

TCharSet StringToCharSet(std::string_view text)
{
    TCharSet set;
    for (char c : text) set.Include(static_cast<unsigned char>(c));
    return set;
}

bool IsIdentStartChar(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || (u >= 128 && u <= 254);
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

bool IsIdentChar(char c) { return IsIdentStartChar(c) || IsDigitChar(c); }

bool IsIdentExtraChar(char c) { return c == '!' || c == '$' || c == '@'; }

}  // namespace vellum

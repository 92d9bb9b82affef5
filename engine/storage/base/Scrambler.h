#pragma once
// The byte scrambler of encrypted tables. It is an obfuscation only: each byte is XORed
// with a two-byte running mask. Stored tables depend on it bit for bit.

#include <cstdint>

namespace vellum {

// For each byte in order: byte ^= low ^ high, then low += 1 and high -= 1 (mod 256).
// A length whose low 16 bits are 0 leaves the buffer unchanged. Applying it twice with
// the same seed restores the buffer.
void ScrambleBuffer(void* buffer, std::uint32_t length, std::uint8_t seedLow, std::uint8_t seedHigh);
// The same transformation.
void UnscrambleBuffer(void* buffer, std::uint32_t length, std::uint8_t seedLow, std::uint8_t seedHigh);

}  // namespace vellum

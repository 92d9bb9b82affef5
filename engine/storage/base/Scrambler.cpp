/*
 * XORs a buffer in place with a mask that depends only on the seed and the byte's index, so one
 * loop serves both directions.
 */
#include "engine/storage/base/Scrambler.h"

namespace vellum {

void ScrambleBuffer(void* buffer, std::uint32_t length, std::uint8_t seedLow, std::uint8_t seedHigh)
{
    // A length of 65536 returns here like 0, while 65537 is processed in full.
    if ((length & 0xFFFFu) == 0) return;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint8_t low = seedLow;
    std::uint8_t high = seedHigh;
    for (std::uint32_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ low ^ high);
        ++low;
        --high;
    }
}

void UnscrambleBuffer(void* buffer, std::uint32_t length, std::uint8_t seedLow, std::uint8_t seedHigh)
{
    ScrambleBuffer(buffer, length, seedLow, seedHigh);
}

}  // namespace vellum

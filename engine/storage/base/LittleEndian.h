/*
 * Builds and splits integers byte by byte with shifts, so the stored form does not depend on the
 * host's byte order and p needs no alignment. The 64-bit forms work on two 32-bit halves, low half
 * first, and the signed and double forms pass their bits through the unsigned ones. No length is
 * checked: p must reach 2, 4 or 8 bytes, as the width asks.
 */
#pragma once
// Explicit little-endian reads and writes of the integers in table-file headers, descriptors,
// records, pages and blocks. Never a cast of file bytes to a struct.

#include <cstdint>
#include <cstring>

namespace vellum {

inline std::uint16_t GetU16(const std::uint8_t* p)
{
    // The bytes 34 12 (hex) give 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t GetU32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

inline std::uint64_t GetU64(const std::uint8_t* p)
{
    return std::uint64_t(GetU32(p)) | (std::uint64_t(GetU32(p + 4)) << 32);
}

inline std::int16_t GetI16(const std::uint8_t* p) { return static_cast<std::int16_t>(GetU16(p)); }
inline std::int32_t GetI32(const std::uint8_t* p) { return static_cast<std::int32_t>(GetU32(p)); }
inline std::int64_t GetI64(const std::uint8_t* p) { return static_cast<std::int64_t>(GetU64(p)); }

inline void PutU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void PutU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void PutU64(std::uint8_t* p, std::uint64_t v)
{
    PutU32(p, static_cast<std::uint32_t>(v));
    PutU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline void PutI16(std::uint8_t* p, std::int16_t v) { PutU16(p, static_cast<std::uint16_t>(v)); }
inline void PutI32(std::uint8_t* p, std::int32_t v) { PutU32(p, static_cast<std::uint32_t>(v)); }
inline void PutI64(std::uint8_t* p, std::int64_t v) { PutU64(p, static_cast<std::uint64_t>(v)); }

// IEEE doubles are stored as their little-endian bit pattern.
inline double GetF64(const std::uint8_t* p)
{
    std::uint64_t bits = GetU64(p);
    double v;
    // Copying the bits avoids reading an integer through a double pointer, which the aliasing
    // rules forbid.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void PutF64(std::uint8_t* p, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    PutU64(p, bits);
}

}  // namespace vellum

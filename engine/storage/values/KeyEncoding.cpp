/*
 * Turns stored field values into key bytes whose unsigned order is the order of the values, and
 * compares and measures such bytes. EncodeFieldKey picks the encoder by type: it loads the
 * little-endian stored value, changes its bits so that negative values sort below positive ones,
 * and writes it with the highest byte first. For language 0 a descending part is then inverted as
 * a whole, so an ascending byte compare gives the reverse order.
 */
#include "engine/storage/values/KeyEncoding.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/db/values/Bcd.h"
#include "engine/storage/values/Collation.h"
#include "engine/storage/values/FieldDescriptor.h"

namespace vellum {

namespace {

// Comparisons of at most this many bytes run in line.
constexpr std::size_t ShortCompareBytes = 16;

void PutBigEndian(std::uint64_t value, int bytes, std::uint8_t* dest)
{
    // Fills from the last byte back, so the most significant byte comes first and decides a byte
    // compare: 0x0102 in two bytes becomes 01 02.
    for (int i = bytes - 1; i >= 0; --i) {
        dest[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

std::uint16_t LoadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t LoadU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t LoadU64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(LoadU32(p)) | (static_cast<std::uint64_t>(LoadU32(p + 4)) << 32);
}

}  // namespace

void EncodeKeyInteger(std::int32_t value, std::uint8_t* dest)
{
    // Flipping the sign bit moves the negative values below the others: -1 becomes 0x7FFFFFFF, 0
    // becomes 0x80000000 and 1 becomes 0x80000001.
    PutBigEndian(static_cast<std::uint32_t>(value) ^ 0x80000000u, 4, dest);
}

void EncodeKeySmallInt(std::int16_t value, std::uint8_t* dest)
{
    PutBigEndian(static_cast<std::uint16_t>(value) ^ 0x8000u, 2, dest);
}

void EncodeKeyWord(std::uint16_t value, std::uint8_t* dest) { PutBigEndian(value, 2, dest); }

void EncodeKeyLargeInt(std::int64_t value, std::uint8_t* dest)
{
    PutBigEndian(static_cast<std::uint64_t>(value) ^ 0x8000000000000000ull, 8, dest);
}

void EncodeKeyCurrency(Currency value, std::uint8_t* dest) { EncodeKeyLargeInt(value, dest); }

// Values >= 0 (and -0) keep their bits with the top bit set; negative values have all bits
// inverted, so larger magnitudes sort lower.
void EncodeKeyFloat(double value, std::uint8_t* dest)
{
    std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    // For example -2.0 becomes 0x3FFFFFFFFFFFFFFF, -1.0 becomes 0x400FFFFFFFFFFFFF, 0 becomes
    // 0x8000000000000000 and 1.0 becomes 0xBFF0000000000000. A NaN fails both tests, takes the
    // last branch and sorts above infinity.
    if (value < 0.0)
        bits = ~bits;
    else if (value == 0.0)
        bits = 0x8000000000000000ull;  // -0 encodes as 0
    else
        bits |= 0x8000000000000000ull;
    PutBigEndian(bits, 8, dest);
}

void InvertKeyBytes(std::uint8_t* buffer, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<std::uint8_t>(255 - buffer[i]);
}

void EncodeFieldKey(FieldType type, int physicalSize, const std::uint8_t* value, std::uint8_t* keyPart,
                    bool caseInsensitive, bool descending, std::uint16_t languageId, std::uint16_t sortId)
{
    // The presence byte at keyPart[0] is not written here, only inverted below for a descending
    // part, so it has to be set before the call.
    std::uint8_t* out = keyPart + 1;
    std::size_t size = physicalSize > 0 ? static_cast<std::size_t>(physicalSize) : 0;
    switch (type) {
    case fldString: {
        if (size == 0) break;
        // The characters up to the terminating zero, never more than size - 1, then zeros.
        const std::size_t length = strnlen(reinterpret_cast<const char*>(value), size - 1);
        std::memcpy(out, value, length);
        std::memset(out + length, 0, size - length);
        // Runs on the copy in the key and only over its characters, so the zero padding stays as
        // it is.
        if (caseInsensitive) UpperCaseLocale(languageId, sortId, reinterpret_cast<char*>(out), length);
        break;
    }
    case fldDate:
    case fldInteger:
    case fldTime: EncodeKeyInteger(static_cast<std::int32_t>(LoadU32(value)), out); break;
    case fldBoolean:
    case fldWord: EncodeKeyWord(LoadU16(value), out); break;
    case fldSmallInt: EncodeKeySmallInt(static_cast<std::int16_t>(LoadU16(value)), out); break;
    case fldFloat:
    case fldTimestamp: EncodeKeyFloat(std::bit_cast<double>(LoadU64(value)), out); break;
    case fldBcd: EncodeKeyCurrency(BcdToCurrency(LoadBcd(value)), out); break;
    case fldLargeInt: EncodeKeyLargeInt(static_cast<std::int64_t>(LoadU64(value)), out); break;
    default:
        if (size > 0) std::memcpy(out, value, size);
        break;
    }

    // Other languages get no inversion, so for them the descending order is left to the comparing
    // side. With the presence byte inverted too, a value (1 to 254) sorts before NULL (0 to 255).
    // The string "AB" of physical size 4 goes from 01 41 42 00 00 to FE BE BD FF 00.
    if (languageId == 0 && descending) {
        if (type == fldString)
            InvertKeyBytes(keyPart, size);  // presence byte and size - 1 bytes; the last stays
        else
            InvertKeyBytes(keyPart, 1 + static_cast<std::size_t>(FieldKeySize(type, physicalSize)));
    }
}

void EncodeFieldKey(const TFieldDescriptor& field, const std::uint8_t* value, std::uint8_t* keyPart,
                    bool caseInsensitive, bool descending, std::uint16_t languageId, std::uint16_t sortId)
{
    EncodeFieldKey(field.FieldType, field.PhysicalSize, value, keyPart, caseInsensitive, descending,
                   languageId, sortId);
}

int CompareBytes(const void* a, const void* b, std::size_t n, bool descending)
{
    // This result comes before the sign is turned, so an absent a gives 1 for descending too.
    // There is no such test for b.
    if (a == nullptr) return 1;
    int sign = 0;
    if (n <= ShortCompareBytes) {
        // Most keys are this short: in line their bytes cost less than the library call.
        const auto* pa = static_cast<const std::uint8_t*>(a);
        const auto* pb = static_cast<const std::uint8_t*>(b);
        std::size_t i = 0;
        while (i < n && pa[i] == pb[i]) ++i;
        sign = i == n ? 0 : (pa[i] < pb[i] ? -1 : 1);
    } else {
        const int c = std::memcmp(a, b, n);
        // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
        sign = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return descending ? -sign : sign;
}

std::size_t CommonPrefixLength(const void* a, const void* b, std::size_t n)
{
    const auto* pa = static_cast<const std::uint8_t*>(a);
    const auto* pb = static_cast<const std::uint8_t*>(b);
    const std::size_t limit = std::min<std::size_t>(n, 254);
    std::size_t i = 0;
    while (i < limit && pa[i] == pb[i]) ++i;
    return i;
}

std::size_t TrailingZeroCount(const std::uint8_t* last, std::size_t n)
{
    const std::size_t limit = std::min<std::size_t>(n, 254);
    // last is itself the first byte looked at: for 41 00 00 with n = 3 the count is 2. n must not
    // exceed the bytes that exist up to last.
    std::size_t count = 0;
    while (count < limit && *(last - count) == 0) ++count;
    return count;
}

void ZeroFill(void* buffer, std::size_t n)
{
    if (n > 0) std::memset(buffer, 0, std::min<std::size_t>(n, 255));
}

}  // namespace vellum

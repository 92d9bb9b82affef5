#pragma once
// Index key encoding: one field value becomes its part of a key so that, for language 0,
// comparing keys byte by byte (unsigned) gives the order of the values. Also the byte
// compare of keys and the prefix, zero and min/max helpers the index pages and aggregates
// share.
//
// A key part is a presence byte (1 value, 0 NULL; written by the key builder) followed by
// FieldKeySize value bytes, all big-endian.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/values/FieldTypes.h"

namespace vellum {

struct TFieldDescriptor;

// The encoders, each (value, destination).
void EncodeKeyInteger(std::int32_t value, std::uint8_t* dest);     // 4 bytes, sign bit inverted
void EncodeKeySmallInt(std::int16_t value, std::uint8_t* dest);    // 2 bytes, sign bit inverted
void EncodeKeyWord(std::uint16_t value, std::uint8_t* dest);       // 2 bytes unchanged
void EncodeKeyLargeInt(std::int64_t value, std::uint8_t* dest);    // 8 bytes, sign bit inverted
void EncodeKeyCurrency(Currency value, std::uint8_t* dest);        // 8 bytes, sign bit inverted
void EncodeKeyFloat(double value, std::uint8_t* dest);             // 8 bytes, see KeyEncoding.cpp

// Every byte b of the first n becomes 255 - b.
void InvertKeyBytes(std::uint8_t* buffer, std::size_t n);

// Writes the value bytes of one key part behind its presence byte at keyPart (which the key
// builder has zero-filled). value is the field's stored form. A case-insensitive string is
// upper-cased in the key, never in the caller's value. With language 0 and descending the
// part is inverted from its presence byte on (a string's last byte stays).
void EncodeFieldKey(FieldType type, int physicalSize, const std::uint8_t* value, std::uint8_t* keyPart,
                    bool caseInsensitive, bool descending, std::uint16_t languageId, std::uint16_t sortId);
void EncodeFieldKey(const TFieldDescriptor& field, const std::uint8_t* value, std::uint8_t* keyPart,
                    bool caseInsensitive, bool descending, std::uint16_t languageId, std::uint16_t sortId);

// -1, 0, 1 over n unsigned bytes, stopping at the first difference; inverted when descending;
// 1 when a is absent.
int CompareBytes(const void* a, const void* b, std::size_t n, bool descending = false);

// Leading equal bytes, at most min(n, 254).
std::size_t CommonPrefixLength(const void* a, const void* b, std::size_t n);
// Zero bytes counted backwards from last (the last byte of a buffer), at most min(n, 254).
std::size_t TrailingZeroCount(const std::uint8_t* last, std::size_t n);
// Zeroes n bytes (n at most 255).
void ZeroFill(void* buffer, std::size_t n);

constexpr int CompareIntegers(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The target becomes an exact copy of the source (capacity, count and entries).
template <class T>
void CopyList(const std::vector<T>& source, std::vector<T>& target)
{
    if (&source == &target) return;
    std::vector<T> copy;
    copy.reserve(source.capacity());
    copy.insert(copy.end(), source.begin(), source.end());
    target.swap(copy);
}

// Minimum and maximum of two values (MIN and MAX aggregates, size limits).
constexpr std::int32_t MaxInteger(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
constexpr std::int32_t MinInteger(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
constexpr std::int64_t MaxLargeInt(std::int64_t a, std::int64_t b) { return a > b ? a : b; }
constexpr std::int64_t MinLargeInt(std::int64_t a, std::int64_t b) { return a < b ? a : b; }
constexpr std::uint16_t MaxWord(std::uint16_t a, std::uint16_t b) { return a > b ? a : b; }
constexpr std::uint16_t MinWord(std::uint16_t a, std::uint16_t b) { return a < b ? a : b; }
constexpr std::int16_t MaxSmallInt(std::int16_t a, std::int16_t b) { return a > b ? a : b; }
constexpr std::int16_t MinSmallInt(std::int16_t a, std::int16_t b) { return a < b ? a : b; }
constexpr Currency MaxCurrency(Currency a, Currency b) { return a > b ? a : b; }
constexpr Currency MinCurrency(Currency a, Currency b) { return a < b ? a : b; }
constexpr double MaxFloat(double a, double b) { return a > b ? a : b; }
constexpr double MinFloat(double a, double b) { return a < b ? a : b; }
constexpr std::uint8_t MaxByte(std::uint8_t a, std::uint8_t b) { return a > b ? a : b; }

}  // namespace vellum

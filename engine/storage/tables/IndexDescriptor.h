#pragma once
// TIndexDescriptor: the 120-byte record that describes one index in the index file header.
//
// Layout on disk (little-endian):
//    0  name, length-prefixed, capacity 30 (31 bytes); empty for slot 0
//   31  uint16  key size in bytes
//   33  uint8   1 = descending (whole index)
//   34  uint8   1 = case-insensitive
//   35  uint8   1 = unique
//   36  uint8   leaf key compression: 0 none, 1 leading, 2 trailing, 3 both
//   37  uint8   number of key fields, 0..16
//   38  16 x uint8   per key field: 1 = this field descends
//   54  16 x uint16  field numbers of the key fields; 0 past the field count
//   86  int32   root page, 0 = empty tree
//   90  int32   first free page of this index, 0 = none
//   94  2 bytes reserved
//   96  int32   first raw data page (text-index parameters), 0 = none
//  100  uint8   1 = interior entries carry no record counts
//  101  uint8   1 = temporary index (never stored in the header)
//  102  18 bytes reserved

#include <array>
#include <cstdint>

#include "engine/storage/base/ShortString.h"

namespace vellum {

constexpr int IndexDescriptorSize = 120;
constexpr int IndexSlotCount = 33;
constexpr int PrimaryIndexSlot = 0;
constexpr int MaxSecondaryIndexes = 30;
constexpr int SysDeletedSlot = 31;
constexpr int SysTextSlot = 32;
constexpr int MaxIndexFields = 16;
constexpr int MaxIndexNameLength = 30;
// Sum of the field key parts of one index; a non-unique index stores the record
// identifier suffix on top of it.
constexpr int MaxKeySize = 522;
constexpr int RecordIdSuffixSize = 4;
constexpr int MaxStoredKeySize = MaxKeySize + RecordIdSuffixSize;

// Leaf key compression of an index.
enum TKeyCompression : std::uint8_t {
    kcNone = 0,
    kcLeading = 1,
    kcTrailing = 2,
    kcBoth = 3,
};

struct TIndexDescriptor {
    ShortString Name;  // at most 30 characters on disk
    std::uint16_t KeySize = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = false;
    std::uint8_t Compression = kcNone;
    std::uint8_t FieldCount = 0;
    std::array<std::uint8_t, MaxIndexFields> FieldDescending{};
    std::array<std::uint16_t, MaxIndexFields> FieldNumbers{};
    std::int32_t RootPage = 0;
    std::int32_t FreePage = 0;
    std::int32_t DataRootPage = 0;
    bool NoCounts = false;
    bool Temporary = false;

    void Clear() { *this = TIndexDescriptor(); }

    // Writes the 120 bytes of the record.
    void EncodeTo(std::uint8_t* out) const;
    // Reads the 120 bytes of a record; a name length above 30 is cut to 30 (CheckHeader of
    // the index file refuses such a header from its raw bytes).
    static TIndexDescriptor DecodeFrom(const std::uint8_t* in);
};

}  // namespace vellum

/*
 * Converts an index descriptor between its members and the 120-byte stored record, one function
 * for each direction. Both work on the same fixed offsets, so a new member or a moved offset has
 * to go into both.
 */
#include "engine/storage/tables/IndexDescriptor.h"

#include "engine/storage/base/LittleEndian.h"
#include <algorithm>
#include <cstring>

namespace vellum {

void TIndexDescriptor::EncodeTo(std::uint8_t* out) const
{
    // Clearing first makes the reserved bytes and the rest of a short name zero, so equal
    // descriptors give equal images, which the index file compares with memcmp.
    std::memset(out, 0, IndexDescriptorSize);
    std::size_t nameLength = std::min<std::size_t>(Name.size(), MaxIndexNameLength);
    out[0] = static_cast<std::uint8_t>(nameLength);
    if (nameLength > 0) std::memcpy(out + 1, Name.data(), nameLength);
    PutU16(out + 31, KeySize);
    out[33] = Descending ? 1 : 0;
    out[34] = CaseInsensitive ? 1 : 0;
    out[35] = Unique ? 1 : 0;
    out[36] = Compression;
    out[37] = FieldCount;
    for (int i = 0; i < MaxIndexFields; ++i) {
        out[38 + i] = FieldDescending[i];
        // The last field number, i = 15, takes bytes 84 and 85, right before the root page at 86.
        PutU16(out + 54 + 2 * i, FieldNumbers[i]);
    }
    PutI32(out + 86, RootPage);
    PutI32(out + 90, FreePage);
    PutI32(out + 96, DataRootPage);
    out[100] = NoCounts ? 1 : 0;
    out[101] = Temporary ? 1 : 0;
}

TIndexDescriptor TIndexDescriptor::DecodeFrom(const std::uint8_t* in)
{
    TIndexDescriptor d;
    std::size_t nameLength = std::min<std::size_t>(in[0], MaxIndexNameLength);
    d.Name.Assign(std::string_view(reinterpret_cast<const char*>(in + 1), nameLength));
    d.KeySize = GetU16(in + 31);
    d.Descending = in[33] != 0;
    d.CaseInsensitive = in[34] != 0;
    d.Unique = in[35] != 0;
    d.Compression = in[36];
    d.FieldCount = in[37];
    for (int i = 0; i < MaxIndexFields; ++i) {
        d.FieldDescending[i] = in[38 + i];
        d.FieldNumbers[i] = GetU16(in + 54 + 2 * i);
    }
    d.RootPage = GetI32(in + 86);
    d.FreePage = GetI32(in + 90);
    d.DataRootPage = GetI32(in + 96);
    d.NoCounts = in[100] != 0;
    d.Temporary = in[101] != 0;
    return d;
}

}  // namespace vellum

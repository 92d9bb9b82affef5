/*
 * Converts field descriptors between TFieldDescriptor and their 768-byte little-endian stored
 * form. Encode and Decode go through the same offsets in field_descriptor_offset, so a field added
 * to one has to be added to the other at the same place. Texts go through PutText and GetText, and
 * the array functions just step from one block to the next.
 */
#include "engine/storage/values/FieldDescriptor.h"

#include "engine/storage/base/LittleEndian.h"
#include <algorithm>
#include <cstring>

namespace vellum {

namespace {

namespace off = field_descriptor_offset;

// Writes a length-prefixed text of the given capacity (capacity + 1 bytes).
void PutText(std::uint8_t* p, const ShortString& text, std::size_t capacity)
{
    // The cut keeps a long text out of its neighbour: Name has its length byte at 2 and 30
    // characters at 3 to 32, and Description starts at 33. The largest capacity is 100, so the
    // length fits its byte.
    std::size_t n = std::min(text.size(), capacity);
    p[0] = static_cast<std::uint8_t>(n);
    if (n > 0) std::memcpy(p + 1, text.data(), n);
}

// Reads a length-prefixed text; the bytes come only from inside the descriptor.
ShortString GetText(const std::uint8_t* descriptor, std::size_t offset)
{
    // The length byte is not held to the text's capacity. A stored 40 for Name would read the
    // bytes 3 to 42 and so run into Description.
    std::size_t n = descriptor[offset];
    std::size_t available = FieldDescriptorSize - offset - 1;
    ShortString text;
    text.Assign(std::string_view(reinterpret_cast<const char*>(descriptor + offset + 1), std::min(n, available)));
    return text;
}

}  // namespace

void TFieldDescriptor::Encode(std::uint8_t* out) const
{
    // Clears the unused tail of each text, the expression bytes and the reserved end, so equal
    // descriptors give equal bytes whatever the buffer held before.
    std::memset(out, 0, FieldDescriptorSize);
    PutU16(out + off::Number, FieldNumber);
    PutText(out + off::Name, FieldName, FieldNameCapacity);
    PutText(out + off::Description, Description, FieldDescriptionCapacity);
    out[off::Type] = FieldType;
    out[off::SubType] = SubType;
    out[off::Size] = Size;
    out[off::Decimals] = Decimals;
    out[off::PhysicalSize] = PhysicalSize;
    out[off::PhysicalScale] = PhysicalScale;
    PutU16(out + off::Offset, Offset);
    out[off::Required] = Required ? 1 : 0;
    out[off::CharCase] = CharCase;
    PutText(out + off::MinValue, MinValue, FieldValueTextCapacity);
    PutText(out + off::MaxValue, MaxValue, FieldValueTextCapacity);
    PutText(out + off::DefaultValue, DefaultValue, FieldValueTextCapacity);
    out[off::Computed] = Computed ? 1 : 0;
    // The expression reference has no meaning on disk: its four bytes stay zero.
    out[off::Hidden] = Hidden ? 1 : 0;
    out[off::Descending] = Descending ? 1 : 0;
    PutText(out + off::OriginName, OriginName, FieldOriginCapacity);
    // The cast keeps the bit pattern: -1 is stored as 0xFFFF, and Decode casts it back to -1.
    PutU16(out + off::OriginFieldNumber, static_cast<std::uint16_t>(OriginFieldNumber));
    PutU16(out + off::Position, Position);
    PutText(out + off::OriginDatabase, OriginDatabase, FieldOriginCapacity);
}

void TFieldDescriptor::Decode(const std::uint8_t* in)
{
    FieldNumber = GetU16(in + off::Number);
    FieldName = GetText(in, off::Name);
    Description = GetText(in, off::Description);
    FieldType = in[off::Type];
    SubType = in[off::SubType];
    Size = in[off::Size];
    Decimals = in[off::Decimals];
    PhysicalSize = in[off::PhysicalSize];
    PhysicalScale = in[off::PhysicalScale];
    Offset = GetU16(in + off::Offset);
    Required = in[off::Required] != 0;
    CharCase = in[off::CharCase];
    MinValue = GetText(in, off::MinValue);
    MaxValue = GetText(in, off::MaxValue);
    DefaultValue = GetText(in, off::DefaultValue);
    Computed = in[off::Computed] != 0;
    // Drops the pointer without freeing it, since the descriptor does not own it; a computed field
    // needs its expression set again after decoding.
    Expression = nullptr;
    Hidden = in[off::Hidden] != 0;
    Descending = in[off::Descending] != 0;
    OriginName = GetText(in, off::OriginName);
    OriginFieldNumber = static_cast<std::int16_t>(GetU16(in + off::OriginFieldNumber));
    Position = GetU16(in + off::Position);
    OriginDatabase = GetText(in, off::OriginDatabase);
}

void EncodeFieldDescriptors(const TFieldDescriptor* descriptors, std::size_t count, std::uint8_t* out)
{
    for (std::size_t i = 0; i < count; ++i) descriptors[i].Encode(out + i * FieldDescriptorSize);
}

void DecodeFieldDescriptors(const std::uint8_t* in, std::size_t count, TFieldDescriptor* descriptors)
{
    for (std::size_t i = 0; i < count; ++i) descriptors[i].Decode(in + i * FieldDescriptorSize);
}

}  // namespace vellum

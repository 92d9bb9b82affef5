#pragma once
// The 768-byte description of one field: stored per field in the data file after the
// header, and passed as it is between table creation, restructure, SQL results and the
// dataset layer.

#include <cstddef>
#include <cstdint>

#include "engine/storage/base/ShortString.h"

namespace vellum {

class TExpToken;

constexpr std::size_t FieldDescriptorSize = 768;

// Capacities of the length-prefixed texts inside a descriptor.
constexpr std::size_t FieldNameCapacity = 30;
constexpr std::size_t FieldDescriptionCapacity = 50;
constexpr std::size_t FieldValueTextCapacity = 50;
constexpr std::size_t FieldOriginCapacity = 100;

// Offsets inside the 768 bytes.
namespace field_descriptor_offset {
constexpr std::size_t Number = 0;
constexpr std::size_t Name = 2;
constexpr std::size_t Description = 33;
constexpr std::size_t Type = 84;
constexpr std::size_t SubType = 85;
constexpr std::size_t Size = 86;
constexpr std::size_t Decimals = 87;
constexpr std::size_t PhysicalSize = 88;
constexpr std::size_t PhysicalScale = 89;
constexpr std::size_t Offset = 90;
constexpr std::size_t Required = 92;
constexpr std::size_t CharCase = 93;
constexpr std::size_t MinValue = 94;
constexpr std::size_t MaxValue = 145;
constexpr std::size_t DefaultValue = 196;
constexpr std::size_t Computed = 247;
constexpr std::size_t Expression = 248;
constexpr std::size_t Hidden = 252;
constexpr std::size_t Descending = 253;
constexpr std::size_t OriginName = 254;
constexpr std::size_t OriginFieldNumber = 355;
constexpr std::size_t Position = 357;
constexpr std::size_t OriginDatabase = 359;
constexpr std::size_t Reserved = 460;
}  // namespace field_descriptor_offset

// Field type and subtype of the auto-increment field: it lives in the record prefix.
constexpr std::uint8_t AutoIncFieldType = 6;
constexpr std::uint8_t AutoIncFieldSubType = 29;
constexpr std::uint8_t BlobFieldType = 3;
// Descriptor offset of the auto-increment field: its value is the record identifier at +5.
constexpr std::uint16_t AutoIncFieldOffset = 5;
// Offset of the first field that has a place of its own in the record.
constexpr std::uint16_t FirstFieldOffset = 9;

struct TFieldDescriptor {
    std::uint16_t FieldNumber = 0;
    ShortString FieldName;
    ShortString Description;
    std::uint8_t FieldType = 0;
    std::uint8_t SubType = 0;
    std::uint8_t Size = 0;
    std::uint8_t Decimals = 0;
    std::uint8_t PhysicalSize = 0;
    std::uint8_t PhysicalScale = 0;
    std::uint16_t Offset = 0;
    bool Required = false;
    std::uint8_t CharCase = 0;  // 0 none, 1 lower case, 2 upper case
    ShortString MinValue;
    ShortString MaxValue;
    ShortString DefaultValue;
    bool Computed = false;
    TExpToken* Expression = nullptr;  // not owned; in memory only, stored as zero
    bool Hidden = false;
    bool Descending = false;
    ShortString OriginName;
    std::int16_t OriginFieldNumber = 0;
    std::uint16_t Position = 0;
    ShortString OriginDatabase;

    bool IsAutoInc() const { return FieldType == AutoIncFieldType && SubType == AutoIncFieldSubType; }
    // Whether the field has bytes of its own in the record.
    bool HasRecordPlace() const { return !IsAutoInc() && !Computed; }

    // Writes the 768-byte stored form, little-endian; texts are cut at their capacity.
    void Encode(std::uint8_t* out) const;
    // Reads the stored form. A length byte beyond a text's capacity is kept as stored
    // (the check of the header rejects it); its bytes never come from outside the 768.
    void Decode(const std::uint8_t* in);
};

// Packs or unpacks count descriptors back to back (count x 768 bytes).
void EncodeFieldDescriptors(const TFieldDescriptor* descriptors, std::size_t count, std::uint8_t* out);
void DecodeFieldDescriptors(const std::uint8_t* in, std::size_t count, TFieldDescriptor* descriptors);

}  // namespace vellum

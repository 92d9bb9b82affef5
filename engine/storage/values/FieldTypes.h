#pragma once
// Field type codes, subtypes, stored forms and physical sizes of the engine's values.

#include <cstddef>
#include <cstdint>

#include "platform/db/values/ValueTypes.h"

namespace vellum {

// The value forms (types, calendar, BCD, number texts) are the platform's.
using namespace platform::db::values;

struct TFieldDescriptor;

using FieldType = std::uint8_t;

// Type codes (one byte in descriptors, expressions, SQL and the dataset layer).
constexpr FieldType fldUnknown = 0;
constexpr FieldType fldString = 1;     // characters and a zero byte
constexpr FieldType fldDate = 2;       // signed 32-bit day number, 0001-01-01 is day 1
constexpr FieldType fldBlob = 3;       // 8-byte reference kept by the BLOB file
constexpr FieldType fldBoolean = 4;    // 16-bit 0 or 1
constexpr FieldType fldSmallInt = 5;   // signed 16-bit
constexpr FieldType fldInteger = 6;    // signed 32-bit
constexpr FieldType fldFloat = 7;      // IEEE 754 double
constexpr FieldType fldBcd = 8;        // 34-byte BCD record
constexpr FieldType fldBytes = 9;      // raw bytes
constexpr FieldType fldTime = 10;      // signed 32-bit milliseconds since midnight
constexpr FieldType fldTimestamp = 11; // double: day number x 86,400,000 + milliseconds
constexpr FieldType fldWord = 12;      // unsigned 16-bit
constexpr FieldType fldType13 = 13;    // 4 bytes, no conversions
constexpr FieldType fldType14 = 14;    // 10 bytes, no conversions
constexpr FieldType fldVarBytes = 15;  // raw bytes
constexpr FieldType fldLargeInt = 18;  // signed 64-bit

// Subtypes the engine itself uses.
constexpr std::uint8_t fldstMoney = 21;    // on a float
constexpr std::uint8_t fldstMemo = 22;     // on a BLOB
constexpr std::uint8_t fldstAutoInc = 29;  // on an integer

// Declared sizes of string, bytes and varbytes fields.
constexpr int MinDeclaredSize = 1;
constexpr int MaxDeclaredSize = 250;

// Bytes of the value buffer ConvertFieldValue works in.
constexpr std::size_t ValueBufferSize = 251;

// Physical size of a value of the type: string declared size + 1, bytes and varbytes the
// declared size, the fixed sizes of the type table, any other code its declared size.
int FieldPhysicalSize(FieldType type, int declaredSize);
// Bytes a field takes in a key behind its presence byte: 8 for BCD (currency form), else the
// physical size.
int FieldKeySize(FieldType type, int physicalSize);

// Descriptor forms of the above.
void SetFieldPhysicalSize(TFieldDescriptor& descriptor);
void SetFieldPhysicalScale(TFieldDescriptor& descriptor);
int FieldKeySize(const TFieldDescriptor& descriptor);

// 0 and 1 stay, any other value becomes 1.
constexpr std::uint16_t NormalizeBoolean(std::uint16_t value) { return value == 0 ? 0 : 1; }

// Whether the type is one whose declared size is its own (string, bytes, varbytes).
constexpr bool HasDeclaredSize(FieldType type)
{
    return type == fldString || type == fldBytes || type == fldVarBytes;
}

}  // namespace vellum

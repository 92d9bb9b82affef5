#pragma once
// Conversion of one stored value from one field type into another (CAST, INSERT of text into
// typed columns, restructuring).

#include <cstdint>

#include "engine/storage/values/FieldTypes.h"

namespace vellum {

// The buffer holds at least ValueBufferSize bytes: the source value at its start, fromSize
// bytes long (a string zero-terminated). The target value is left at the start, toSize bytes
// long, the rest of the first ValueBufferSize bytes zero. A pair without a conversion answers
// false; a failed reading or arithmetic step leaves the value 0 (an empty string) and answers
// false. Sizes beyond ValueBufferSize count as ValueBufferSize.
bool ConvertFieldValue(FieldType fromType, int fromSize, std::uint8_t* buffer, int toDecimals,
                       int toSize, FieldType toType);

}  // namespace vellum

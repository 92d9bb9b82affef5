#pragma once
// The field-type mapping between the framework's field types and the engine's type and
// subtype codes, both ways.

#include <cstdint>

#include "platform/db/fields/FieldType.h"

namespace vellum {

struct TEngineFieldType {
    std::uint8_t Type = 0;
    std::uint8_t SubType = 0;
};

// Engine type and subtype of a framework type (field definitions, parameters, Locate
// values); 0/0 for a type the engine has no form of.
TEngineFieldType EngineFieldType(platform::db::TFieldType type);
// The framework type of an engine type and subtype; ftUnknown where there is no field.
platform::db::TFieldType DataSetFieldType(std::uint8_t type, std::uint8_t subType);

}  // namespace vellum

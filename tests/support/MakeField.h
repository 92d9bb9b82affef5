#pragma once
// A field descriptor for test tables: number, name, type, declared size and subtype, with its
// physical size worked out as table creation does.

#include <cstdint>

#include "engine/storage/values/FieldDescriptor.h"
#include "engine/storage/values/FieldTypes.h"

namespace testsupport {

inline vellum::TFieldDescriptor MakeField(std::uint16_t number, const char* name, vellum::FieldType type,
                                          std::uint8_t size = 0, std::uint8_t subType = 0)
{
    vellum::TFieldDescriptor d;
    d.FieldNumber = number;
    d.FieldName = name;
    d.FieldType = type;
    d.SubType = subType;
    d.Size = size;
    vellum::SetFieldPhysicalSize(d);
    return d;
}

}  // namespace testsupport

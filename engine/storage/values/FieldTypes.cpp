/*
 * Derives a field's physical size, scale and key size from its type code, declared size and
 * decimals. The descriptor form of FieldKeySize reads PhysicalSize, so SetFieldPhysicalSize has to
 * run before it.
 */
#include "engine/storage/values/FieldTypes.h"

#include "engine/storage/values/FieldDescriptor.h"

namespace vellum {

int FieldPhysicalSize(FieldType type, int declaredSize)
{
    switch (type) {
    // One more byte for the terminating zero: a string declared as 20 takes 21.
    case fldString: return declaredSize + 1;
    case fldDate:
    case fldInteger:
    case fldTime:
    case fldType13: return 4;
    case fldBlob:
    case fldFloat:
    case fldTimestamp:
    case fldLargeInt: return 8;
    case fldBoolean:
    case fldSmallInt:
    case fldWord: return 2;
    case fldBcd: return static_cast<int>(BcdRecordSize);
    case fldType14: return 10;
    default: return declaredSize;
    }
}

int FieldKeySize(FieldType type, int physicalSize)
{
    // A BCD value is 34 bytes in the record but enters the key as a 64-bit currency integer.
    return type == fldBcd ? 8 : physicalSize;
}

void SetFieldPhysicalSize(TFieldDescriptor& descriptor)
{
    // A declared size of 255 would not fit the byte; the definition checks refuse it first.
    int size = FieldPhysicalSize(descriptor.FieldType, descriptor.Size);
    descriptor.PhysicalSize = static_cast<std::uint8_t>(size > 255 ? 255 : size);
}

void SetFieldPhysicalScale(TFieldDescriptor& descriptor)
{
    descriptor.PhysicalScale = descriptor.Decimals;
}

int FieldKeySize(const TFieldDescriptor& descriptor)
{
    return FieldKeySize(descriptor.FieldType, descriptor.PhysicalSize);
}

}  // namespace vellum

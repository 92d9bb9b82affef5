#pragma once
// The platform's field types: every name of the components' field-type mapping, so that
// mapping is total. Only the types listed in Field.h's table have a field class.

#include <cstdint>
#include <string_view>

namespace platform::db {

enum TFieldType : std::uint8_t {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd
};

inline constexpr int FieldTypeCount = ftFMTBcd + 1;

// The type's name as written in code ("ftString").
std::string_view FieldTypeName(TFieldType type);

}  // namespace platform::db

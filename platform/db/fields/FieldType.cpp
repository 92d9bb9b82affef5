/*
 * Turns a field type into its written name by using the enum value as an index into a fixed table.
 */
#include "platform/db/fields/FieldType.h"

namespace platform::db {

std::string_view FieldTypeName(TFieldType type)
{
    // The entries follow the order of TFieldType, so ftSmallint, value 2, reads names[2]; a type
    // added to the enum needs its name at the same position.
    static constexpr std::string_view names[FieldTypeCount] = {
        "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat",
        "ftCurrency", "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes",
        "ftAutoInc", "ftBlob", "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle",
        "ftTypedBinary", "ftCursor", "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",
        "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant",
        "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd"};
    return type < FieldTypeCount ? names[type] : std::string_view();
}

}  // namespace platform::db

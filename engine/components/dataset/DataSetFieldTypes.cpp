/*
 * Translates field types between the framework and the engine by way of two constant tables. Going
 * to the engine, a list of pairs is searched for the framework type; coming back, the engine type
 * indexes an array and the subtype then refines strings, integers, floats and BLOBs. The two
 * directions are not inverses: ftGuid goes out as 1/0 and returns as ftString, and ftParadoxOle
 * goes out as 3/0 and returns as ftBlob.
 */
#include "engine/components/dataset/DataSetFieldTypes.h"

#include <array>

namespace vellum {

using namespace platform::db;

namespace {

struct TMapping {
    TFieldType Platform;
    TEngineFieldType Engine;
};

// Each entry gives the engine type, then the subtype. Framework types may share an engine type:
// ftFloat is 7/0 and ftCurrency 7/21.
constexpr std::array<TMapping, 32> ToEngine = {{
    {ftString, {1, 0}},      {ftSmallint, {5, 0}},     {ftInteger, {6, 0}},       {ftWord, {12, 0}},
    {ftBoolean, {4, 0}},     {ftFloat, {7, 0}},        {ftCurrency, {7, 21}},     {ftBCD, {8, 0}},
    {ftDate, {2, 0}},        {ftTime, {10, 0}},        {ftDateTime, {11, 0}},     {ftBytes, {9, 0}},
    {ftVarBytes, {15, 0}},   {ftAutoInc, {6, 29}},     {ftBlob, {3, 0}},          {ftMemo, {3, 22}},
    {ftGraphic, {3, 26}},    {ftFmtMemo, {3, 24}},     {ftParadoxOle, {3, 0}},    {ftDBaseOle, {3, 0}},
    {ftTypedBinary, {3, 28}}, {ftCursor, {17, 0}},     {ftFixedChar, {1, 31}},    {ftWideString, {1, 32}},
    {ftLargeint, {18, 0}},   {ftADT, {20, 0}},         {ftArray, {21, 0}},        {ftReference, {22, 0}},
    {ftDataSet, {23, 0}},    {ftOraBlob, {3, 0}},      {ftOraClob, {3, 0}},       {ftGuid, {1, 0}},
}};

// By engine type 0..23; ftUnknown gives no field.
constexpr std::array<TFieldType, 24> FromEngine = {
    ftUnknown, ftString,   ftDate,    ftBlob,      ftBoolean, ftSmallint, ftInteger, ftFloat,
    ftBCD,     ftBytes,    ftTime,    ftDateTime,  ftWord,    ftInteger,  ftUnknown, ftVarBytes,
    ftUnknown, ftUnknown,  ftLargeint, ftLargeint, ftADT,     ftArray,    ftReference, ftDataSet,
};

}  // namespace

TEngineFieldType EngineFieldType(TFieldType type)
{
    for (const TMapping& m : ToEngine)
        if (m.Platform == type) return m.Engine;
    return {};
}

TFieldType DataSetFieldType(std::uint8_t type, std::uint8_t subType)
{
    // Codes from 24 up lie outside the array and must be answered before it is indexed.
    if (type >= FromEngine.size()) return ftUnknown;
    const TFieldType platform = FromEngine[type];
    switch (platform) {
    case ftString: return subType == 31 ? ftFixedChar : ftString;
    // Engine types 6 and 13 both map to ftInteger, so the type is tested too: 6/29 gives
    // ftAutoInc, while 13/29 stays ftInteger.
    case ftInteger: return type == 6 && subType == 29 ? ftAutoInc : ftInteger;
    case ftFloat: return subType == 21 ? ftCurrency : ftFloat;
    case ftBlob:
        switch (subType) {
        case 22: return ftMemo;
        case 24: return ftFmtMemo;
        case 26: return ftGraphic;
        case 28: return ftTypedBinary;
        default: return ftBlob;
        }
    default: return platform;
    }
}

}  // namespace vellum

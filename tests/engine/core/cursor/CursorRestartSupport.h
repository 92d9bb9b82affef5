#pragma once
// The POLICY table of the restart tests: records numbered 10, 20, 30, ... whose wide names
// sort as their numbers, a primary index on the name and a unique index on the number.

#include <cstdio>
#include <string>

#include "tests/support/CursorTableFixture.h"

namespace cursortest {

inline std::string NumberedName(std::int32_t number)
{
    char text[16];
    std::snprintf(text, sizeof text, "N%08d", number);
    return std::string(text) + std::string(200, 'x');
}

inline void CreateNumberedTable(TCursorEnv& env)
{
    const std::vector<TFieldDescriptor> fields = PolicyFields(250);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{2}}, true);
    env.CreateTable("POLICY", fields, &primary, {MakeIndex(fields, "ByNumber", {{3}}, true)});
}

inline void InsertNumbered(TDataCursor& cursor, std::int32_t number)
{
    const std::vector<TFieldDescriptor> fields = PolicyFields(250);
    TRecordImage image(fields, cursor.GetTable()->GetRecordSize());
    image.SetString(2, NumberedName(number)).SetInteger(3, number).SetString(4, "peer");
    AppendRecord(cursor, image);
}

// False when no record has the number.
inline bool DeleteNumbered(TDataCursor& cursor, std::int32_t number)
{
    const std::vector<TFieldDescriptor> fields = PolicyFields(250);
    TRecordImage image(fields, cursor.GetTable()->GetRecordSize());
    image.SetInteger(3, number);
    const std::uint8_t previous = cursor.GetCurrentIndex();
    cursor.SetIndexName(ShortString("ByNumber"));
    const bool found = cursor.FindKey(false, image.Data(), nullptr, 0, false, 1);
    const std::int32_t n = cursor.GetPhysicalRecordNumber();
    cursor.SelectIndex(previous);
    if (!found) return false;
    DeleteRecord(cursor, n);
    return true;
}

}  // namespace cursortest

/*
 * Finds the next record number through a second table component opened on the same table, leaving
 * this component's position and pending edits alone.
 */
#include "apps/qmrepair/SyncTable.h"

#include <limits>
#include <memory>

#include "platform/db/base/DbErrors.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/win/Exceptions.h"

namespace qmrepair {

std::int32_t TSyncTable::NextKey()
{
    auto last = std::make_unique<vellum::TVellumTable>(nullptr);
    last->SetDatabaseName(DatabaseName());
    last->SetTableName(TableName());
    last->Open();
    last->Last();
    std::int32_t key = 1;
    if (!last->IsEmpty()) {
        const platform::db::TField& first = last->Fields()[0];
        const std::int32_t value = first.AsInteger();
        // No key follows the largest one.
        if (value == std::numeric_limits<std::int32_t>::max())
            throw platform::EDatabaseError(platform::db::FormatMessage(
                platform::db::SFieldRangeError, {std::to_string(std::int64_t{value} + 1), first.FieldName()}));
        // Cannot overflow, since the largest value has thrown above: 41 gives 42, while 2147483647
        // puts 2147483648, computed in 64 bits, into the message.
        key = value + 1;
    }
    last->Close();
    return key;
}

}  // namespace qmrepair

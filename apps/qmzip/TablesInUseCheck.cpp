/*
 * Tests whether a table is in use by trying an exclusive open and sorting the engine's error
 * codes.
 */
#include "apps/qmzip/TablesInUseCheck.h"

#include "engine/components/session/EngineException.h"
#include "engine/components/table/VellumTable.h"
#include "engine/storage/base/EngineErrorCodes.h"

namespace qmzip {

namespace {

bool HeldByAnother(int code)
{
    return code == vellum::VELLUM_OSEACCES || code == vellum::VELLUM_TABLEOPEN || code == vellum::VELLUM_LOCKED;
}

}  // namespace

bool TEngineTablesInUseCheck::InUse(const std::string& tablePath)
{
    vellum::TVellumTable table(nullptr);
    table.SetTableName(tablePath);
    table.SetExclusive(true);
    try {
        table.Open();
    } catch (const vellum::EVellumEngineError& e) {
        if (HeldByAnother(e.ErrorCode)) return true;
        throw;
    }
    // Reached only when the open succeeded; the exclusive hold ends here, before the answer goes
    // back.
    table.Close();
    return false;
}

}  // namespace qmzip

// Execution of the statements that are not SELECT: INSERT, UPDATE, DELETE, the table and
// index definitions and the transaction statements.
#include "engine/sql/DataQuery.h"

namespace vellum {

void TDataQuery::ExecuteNonSelect(TDataCursor*& resultCursor)
{
    resultCursor = nullptr;
}

}  // namespace vellum

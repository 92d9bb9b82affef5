// CREATE INDEX and DROP INDEX on the table's own exclusive cursor.

#include "engine/core/cursor/DataCursor.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/DefinitionSupport.h"
#include "engine/storage/base/StringHelpers.h"

namespace vellum {

void TDataQuery::ExecuteCreateIndex()
{
    TDataCursor& cursor = *ResultCursor;
    TCursorCloser closer(cursor);
    OpenDefinitionTable(cursor, TargetInMemory, this, &TDataQuery::AskPassword);
    TCreateIndex& definition = *CreateIndexes.front();
    // The field list comes from the table, so it has to be open by this point. One statement
    // defines one index here, the front of the list.
    TIndexDescriptor index = IndexFromDefinition(definition, TableFields(cursor));
    // Only the name is compared: an index of that name over other fields also ends the statement
    // without a change.
    if (IfNotExists && cursor.IndexNameExists(index.Name)) return;
    cursor.AddSecondaryIndex(index, false);
}

void TDataQuery::ExecuteDropIndex()
{
    TDataCursor& cursor = *ResultCursor;
    TCursorCloser closer(cursor);
    OpenDefinitionTable(cursor, TargetInMemory, this, &TDataQuery::AskPassword);
    // The primary index is the one without a name.
    if (SameNameNoCase(DropIndexName.View(), "PRIMARY")) {
        // With IF EXISTS, an internal primary index counts as having none to drop, so the
        // statement ends quietly.
        if (IfExists && cursor.GetInternalPrimaryIndex()) return;
        cursor.DeleteIndex(ShortString(), true);
        return;
    }
    if (IfExists && !cursor.IndexNameExists(DropIndexName)) return;
    cursor.DeleteIndex(DropIndexName, true);
}

}  // namespace vellum

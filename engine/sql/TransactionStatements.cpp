// START TRANSACTION, ROLLBACK and COMMIT: the application's transaction on the statement's
// database directory.
#include "engine/core/session/DataDirectory.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"

namespace vellum {

// Runs the statement on its own directory and checks the state before changing it: a start needs
// no transaction in progress, a rollback or commit needs one. A kind other than start and rollback
// is carried out as a commit, which passes CommitFlush on.
void TDataQuery::ExecuteTransactionStatement()
{
    TDataDirectory& directory = *Statement->Directory;
    const std::string quotedName = "'" + directory.GetDatabaseName().Str() + "'";
    if (Kind == skStartTransaction) {
        if (directory.InTransaction()) RaiseParseError("Transaction already in progress for database " + quotedName);
        directory.StartTransaction(false);
        return;
    }
    if (!directory.InTransaction()) RaiseParseError("Transaction not in progress for database " + quotedName);
    if (Kind == skRollback)
        directory.RollbackTransaction(false);
    else
        directory.CommitTransaction(true, CommitFlush, false);
}

}  // namespace vellum

/*
 * Starts, commits and rolls back a transaction on the open directory. Each method checks the
 * connection first and the transaction state second, so a closed database is reported as closed
 * and not as lacking a transaction. Starting requires that none is active, the other two that one
 * is.
 */
#include "engine/components/database/DatabaseMessages.h"
#include "engine/components/database/VellumDatabase.h"
#include "engine/core/session/DataDirectory.h"
#include "platform/db/base/FormatMessage.h"

namespace vellum {

using platform::EDatabaseError;
using platform::db::FormatMessage;

void TVellumDatabase::StartTransaction()
{
    CheckConnected();
    if (InTransaction()) throw EDatabaseError(FormatMessage(SInTransaction, {databaseName_}));
    directory_->StartTransaction(false);
}

void TVellumDatabase::Commit(bool forceFlush)
{
    CheckConnected();
    if (!InTransaction()) throw EDatabaseError(FormatMessage(SNotInTransaction, {databaseName_}));
    directory_->CommitTransaction(true, forceFlush, false);
}

void TVellumDatabase::Rollback()
{
    CheckConnected();
    if (!InTransaction()) throw EDatabaseError(FormatMessage(SNotInTransaction, {databaseName_}));
    directory_->RollbackTransaction(false);
}

}  // namespace vellum

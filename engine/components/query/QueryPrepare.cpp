// Preparing and unpreparing the statement, and the password bridge it asks.

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/query/QueryMessages.h"
#include "engine/components/query/VellumQuery.h"
#include "engine/components/session/VellumSession.h"
#include "engine/sql/QueryStatement.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/win/Exceptions.h"

namespace vellum {

// The owner is the session that PrepareStatement registered; without one the answer is false.
bool TVellumQuery::PasswordBridge(void* owner, TQueryStatement*)
{
    auto* session = static_cast<TVellumSession*>(owner);
    return session != nullptr && session->PasswordBridge();
}

void TVellumQuery::SetPrepared(bool value)
{
    CheckInactive();
    if (value == Prepared()) return;
    if (value)
        PrepareStatement();
    else
        FreeStatement();
}

void TVellumQuery::Unprepare()
{
    SetPrepared(false);
    // SetPrepared(false) frees the statement but leaves the flag, so the hold on the database is
    // dropped here, even when nothing was prepared.
    SetDBFlag(dbfPrepared, false);
}

void TVellumQuery::PrepareStatement()
{
    if (statement_) return;
    if (text_.size() < 2) throw platform::EDatabaseError(SNoSQLStatement);
    // Set before the statement is built on the database's handle, so that the database is held by
    // then.
    SetDBFlag(dbfPrepared, true);
    try {
        auto statement = std::make_unique<TQueryStatement>(Database()->Handle());
        // These settings are handed over before Prepare; SetRequestLive therefore unprepares the
        // query when its value changes.
        statement->RequestLive = requestLive_;
        statement->SetMaxRowCount(maxRowCount_);
        statement->SetPasswordCallback(Database()->Session(), &TVellumQuery::PasswordBridge);
        statement->Prepare(text_);
        // Stored only after Prepare has succeeded: the other methods take a non-null statement_ as
        // ready to execute. On an exception the local pointer frees the statement.
        statement_ = std::move(statement);
    } catch (...) {
        // Nothing prepared: the database is not held for it.
        platform::db::GuardedCall([this] { SetDBFlag(dbfPrepared, false); });
        throw;
    }
}

void TVellumQuery::FreeStatement() { statement_.reset(); }

}  // namespace vellum

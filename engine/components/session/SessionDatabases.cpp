/*
 * Opens and closes databases by name for a session and counts their users. OpenDatabase reuses a
 * database component that it finds, or makes a temporary one owned by the session, connects it and
 * adds a use; CloseDatabase gives that use back and may disconnect or delete the component. Each
 * successful open therefore needs one close, as GetTableNames shows on both its normal and its
 * failing path. The password calls go to the engine session.
 */
#include <string>
#include <vector>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/TablePasswordDialog.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/session/DataDirectory.h"
#include "platform/db/base/SameName.h"

namespace vellum {

TVellumDatabase* TVellumSession::OpenDatabase(const std::string& databaseName, platform::db::TComponent* requester)
{
    TSessionEntry entered(*this);
    const std::string name = TVellumDatabase::NormalizePath(databaseName);
    TVellumDatabase* database = FindDatabase(name, requester);
    TVellumDatabase* created = nullptr;
    if (database == nullptr) {
        created = platform::db::CreateComponent<TVellumDatabase>(this);
        try {
            created->SetTemporary(true);
            created->SetDatabaseName(name);
            // On a remote session the name denotes a database there; on a local one it serves as
            // the directory, except for "Memory", which gets no directory.
            if (engineSession_ != nullptr && engineSession_->IsRemote()) created->SetRemoteDatabase(name);
            else if (!platform::db::SameName(name, "Memory")) created->SetDirectory(name);
            created->SetKeepConnection(keepConnections_);
        } catch (...) {
            delete created;
            throw;
        }
        database = created;
    }
    try {
        database->Connect();
    } catch (...) {
        // For a database that was found, created is null and the delete does nothing, so only a
        // component made by this call is dropped.
        delete created;
        throw;
    }
    // Counted only after the connection succeeded, so a failed open leaves no use to give back.
    database->AddUse();
    return database;
}

void TVellumSession::CloseDatabase(TVellumDatabase* database)
{
    if (database == nullptr) return;
    // Takes the lock directly instead of entering the session, because entering would activate an
    // inactive session just to close something.
    TSessionLockGuard lock;
    database->ReleaseUse();
    // With two uses, the first close stops here at a count of 1. At 0 the database still stays as
    // it is while it is disconnecting or meant to keep its connection.
    if (database->UseCount() > 0 || database->Disconnecting() || database->KeepConnection()) return;
    // A temporary database goes away with its last use, unless its destructor is already running,
    // when a second delete would free it twice.
    if (!database->Temporary()) database->Disconnect();
    else if (!database->Destroying()) delete database;
}

void TVellumSession::GetTableNames(const std::string& databaseName, platform::db::TStringList& list)
{
    list.BeginUpdate();
    try {
        list.Clear();
        TVellumDatabase* database = OpenDatabase(databaseName, nullptr);
        try {
            if (database->Connected()) {
                std::vector<std::string> names;
                database->Handle()->GetTableNames(names);
                for (const std::string& name : names) list.Add(name);
            }
        } catch (...) {
            CloseDatabase(database);
            throw;
        }
        CloseDatabase(database);
    } catch (...) {
        list.EndUpdate();
        throw;
    }
    list.EndUpdate();
}

void TVellumSession::AddPassword(const std::string& password)
{
    // Entering activates an inactive session, so engineSession_ is set by the time it is used.
    TSessionEntry entered(*this);
    engineSession_->AddPassword(password);
}

void TVellumSession::RemovePassword(const std::string& password)
{
    TSessionEntry entered(*this);
    engineSession_->RemovePassword(password);
}

void TVellumSession::RemoveAllPasswords()
{
    TSessionEntry entered(*this);
    engineSession_->RemoveAllPasswords();
}

bool TVellumSession::PasswordBridge()
{
    if (OnPassword) {
        // A handler that leaves the flag alone refuses to continue.
        bool continueOpen = false;
        OnPassword(*this, continueOpen);
        return continueOpen;
    }
    return ShowTablePasswordDialog(*this);
}

}  // namespace vellum

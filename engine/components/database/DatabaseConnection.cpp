/*
 * Opens and closes the engine directory behind a database. Connect binds the session, checks the
 * name, activates the session and calls OpenDirectory, which takes its directory from a connected
 * shared database of the same name, from the remote database or from the local name and path.
 * Disconnect closes the datasets first, then the directory, and resets the use state.
 */
#include "engine/components/database/DatabaseDataSetLink.h"
#include "engine/components/database/DatabaseMessages.h"
#include "engine/components/database/VellumDatabase.h"
#include "engine/components/session/FirstError.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/SessionMessages.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/base/SameName.h"

namespace vellum {

using platform::EDatabaseError;

void TVellumDatabase::BindSession()
{
    TVellumSessionList* list = Sessions();
    if (list == nullptr)
        throw EDatabaseError(platform::db::FormatMessage(SInvalidSessionName, {sessionName_}));
    SetSession(list->GetSession(sessionName_));
}

void TVellumDatabase::Connect()
{
    if (Connected()) return;
    if (BeforeConnect) BeforeConnect(*this);
    if (databaseName_.empty() && !temporary_) throw EDatabaseError(SDatabaseNameMissing);
    try {
        BindSession();
        CheckDatabaseName(databaseName_);
    } catch (...) {
        // After a failure here a database that is not temporary needs its name set again, or the
        // next Connect stops at the missing-name check.
        databaseName_.clear();
        throw;
    }
    session_->SetActive(true);
    OpenDirectory();
}

void TVellumDatabase::OpenDirectory()
{
    TVellumDatabase* sharedWith = nullptr;
    if (handleShared_) {
        for (TVellumDatabase* other : session_->Databases()) {
            if (other != this && other->HandleShared() && other->Connected() &&
                platform::db::SameName(other->DatabaseName(), databaseName_)) {
                sharedWith = other;
                break;
            }
        }
    }
    TSessionEntry entered(*session_);
    TDataSession* engine = session_->EngineSession();
    if (sharedWith != nullptr) {
        // An own use of the other database's directory, so either may disconnect first.
        TDataDirectory* other = sharedWith->Handle();
        directory_ = engine->OpenDataDirectory(other->DatabaseName().View(), other->GetPath().View());
        shared_ = true;
        return;
    }
    if (engine->IsRemote()) {
        CheckEngineText(remoteDatabase_);
        directory_ = engine->OpenDataDirectory(remoteDatabase_, "");
        return;
    }
    // A path used as the name is not passed on as a name; the engine then gets an empty name and
    // directoryPath_.
    const std::string name = IsPathName(databaseName_) ? std::string() : databaseName_;
    CheckEngineText(name);
    CheckEngineText(directoryPath_);
    directory_ = engine->OpenDataDirectory(name, directoryPath_);
}

void TVellumDatabase::Disconnect()
{
    if (!Connected() || disconnecting_) return;
    // A dataset's close that leads back into Disconnect returns at once.
    disconnecting_ = true;
    TFirstError failure;
    for (std::size_t i = dataSets_.size(); i-- > 0;) {
        // Closing a dataset can take several links off the list. If closing index 2 of three
        // leaves one link, index 1 is skipped and 0 follows.
        if (i >= dataSets_.size()) continue;
        TDatabaseDataSetLink* link = dataSets_[i];
        failure.Run([link] { link->CloseDataSet(); });
    }
    {
        TSessionLockGuard lock;
        directory_->GetSession()->CloseDataDirectory(directory_);
    }
    directory_ = nullptr;
    shared_ = false;
    useCount_ = 0;
    disconnecting_ = false;
    // Raised last, so a failing dataset cannot keep the directory open.
    failure.Rethrow();
}

}  // namespace vellum

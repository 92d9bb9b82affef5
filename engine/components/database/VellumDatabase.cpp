/*
 * Keeps a database's settings and its ties to a session and to datasets. Settings that a
 * connection depends on can change only while disconnected, though setting the same value again is
 * accepted. SetSession moves the database between session lists, and AddDataSet and RemoveDataSet
 * keep the list and each link's database_ in step. Connecting and disconnecting go through Connect
 * and Disconnect, which the destructor and SessionRemoved also rely on.
 */
#include "engine/components/database/VellumDatabase.h"

#include <algorithm>

#include "engine/components/database/DatabaseDataSetLink.h"
#include "engine/components/database/DatabaseMessages.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/storage/base/PathHelpers.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/db/base/SameName.h"

namespace vellum {

using platform::EDatabaseError;
using platform::db::FormatMessage;
using platform::db::SameName;

TVellumDatabase::TVellumDatabase(platform::db::TComponent* owner) : TComponent(owner)
{
    TVellumSession* session = dynamic_cast<TVellumSession*>(owner);
    if (session == nullptr) session = DefaultSession();
    if (session != nullptr) sessionName_ = session->SessionName();
    SetSession(session);
}

TVellumDatabase::~TVellumDatabase()
{
    // Disconnect can raise a dataset's failure, which must not leave a destructor. Links still
    // listed afterwards lose their pointer, or their own destructors would call into a destroyed
    // database.
    platform::db::GuardedCall([this] { Disconnect(); });
    for (TDatabaseDataSetLink* link : dataSets_) link->database_ = nullptr;
    dataSets_.clear();
    SetSession(nullptr);
}

bool TVellumDatabase::IsPathName(std::string_view name)
{
    return name.find_first_of(":/\\") != std::string_view::npos;
}

std::string TVellumDatabase::NormalizePath(std::string_view text)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', PathDelimiter);
    return out;
}

void TVellumDatabase::CheckConnected() const
{
    if (!Connected()) throw EDatabaseError(SDatabaseClosed);
}

void TVellumDatabase::CheckDisconnected() const
{
    if (Connected()) throw EDatabaseError(SDatabaseOpen);
}

void TVellumDatabase::SetSession(TVellumSession* session)
{
    if (session == session_) return;
    if (session_ != nullptr) session_->RemoveDatabase(this);
    session_ = session;
    if (session_ != nullptr) session_->AddDatabase(this);
}

void TVellumDatabase::SessionRemoved(TVellumSession* session)
{
    if (session != session_) return;
    platform::db::GuardedCall([this] { Disconnect(); });
    if (!session->IsDefault()) sessionName_.clear();
    // Set directly and not through SetSession, so RemoveDatabase is not called and the list is
    // left to the calling session.
    session_ = nullptr;
}

void TVellumDatabase::CheckDatabaseName(const std::string& name)
{
    if (name.empty() || session_ == nullptr) return;
    // Deleting a database changes the list being walked, so the search starts over after each
    // deletion. An unused temporary namesake is deleted, one in use or not temporary raises the
    // error, and two shared databases may have the same name.
    for (bool again = true; again;) {
        again = false;
        for (TVellumDatabase* other : session_->Databases()) {
            if (other == this || !SameName(other->DatabaseName(), name)) continue;
            if (handleShared_ && other->HandleShared()) continue;
            if (!other->Temporary() || other->UseCount() > 0)
                throw EDatabaseError(FormatMessage(SDuplicateDatabaseName, {name}));
            delete other;  // leaves the session's list
            again = true;
            break;
        }
    }
}

void TVellumDatabase::SetDatabaseName(const std::string& value)
{
    const std::string name = NormalizePath(value);
    if (name == databaseName_) return;
    CheckDisconnected();
    if (!temporary_ && IsPathName(name)) throw EDatabaseError(FormatMessage(SInvalidDatabaseName, {name}));
    // Runs before the assignment, so a refused name leaves the old one in place.
    CheckDatabaseName(name);
    databaseName_ = name;
}

void TVellumDatabase::SetDirectory(const std::string& value)
{
    const std::string path = NormalizePath(value);
    if (path == directoryPath_) return;
    CheckDisconnected();
    directoryPath_ = path;
}

void TVellumDatabase::SetRemoteDatabase(const std::string& value)
{
    std::string name = NormalizePath(value);
    const auto first = name.find_first_not_of(" \t");
    const auto last = name.find_last_not_of(" \t");
    name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    while (!name.empty() && name.front() == PathDelimiter) name.erase(name.begin());
    while (!name.empty() && name.back() == PathDelimiter) name.pop_back();
    if (name == remoteDatabase_) return;
    CheckDisconnected();
    remoteDatabase_ = name;
}

void TVellumDatabase::SetKeepConnection(bool value)
{
    keepConnection_ = value;
    // Closes at once only when nothing is using the database.
    if (!value && Connected() && useCount_ == 0) Disconnect();
}

void TVellumDatabase::SetSessionName(const std::string& value)
{
    if (value == sessionName_) return;
    CheckDisconnected();
    sessionName_ = value;
    // An unknown name is kept without an error and the old session stays bound; Connect looks the
    // name up again through BindSession.
    if (TVellumSessionList* list = Sessions())
        if (TVellumSession* session = list->FindSession(value)) SetSession(session);
}

void TVellumDatabase::SetConnected(bool value)
{
    if (value) Connect();
    else Disconnect();
}

bool TVellumDatabase::InTransaction() const
{
    return directory_ != nullptr && directory_->InTransaction();
}

void TVellumDatabase::AddDataSet(TDatabaseDataSetLink* link)
{
    if (link->database_ == this) return;
    // A link is in one list at most, so it leaves the old database before it joins this one.
    if (link->database_ != nullptr) link->database_->RemoveDataSet(link);
    link->database_ = this;
    dataSets_.push_back(link);
}

void TVellumDatabase::RemoveDataSet(TDatabaseDataSetLink* link)
{
    if (link->database_ != this) return;
    link->database_ = nullptr;
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), link), dataSets_.end());
}

}  // namespace vellum

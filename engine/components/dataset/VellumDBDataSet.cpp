// The binding of a dataset to its database and session by name, and the use flags.

#include <algorithm>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/dataset/DataSetMessages.h"
#include "engine/components/dataset/VellumDBDataSet.h"
#include "engine/components/session/DataSetSessionNames.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/base/SameName.h"

namespace vellum {

using namespace platform::db;

TVellumDBDataSet::TVellumDBDataSet(TComponent* owner) : TVellumDataSet(owner), link_(*this)
{
    SetDataSetSessionNameHook(&GiveDBDataSetSessionName);
}

TVellumDBDataSet::~TVellumDBDataSet()
{
    // Closed here because the base destructor's own Close can no longer reach this class's
    // CloseCursor, which clears dbfOpened.
    GuardedCall([this] { Close(); });
    // Each flag has its own guard, so one failure does not keep the rest from being cleared; the
    // last one cleared releases the database.
    for (int flag = 0; flag < DataSetUseFlagCount; ++flag)
        if (DBFlag(flag)) GuardedCall([this, flag] { SetDBFlag(flag, false); });
}

void TVellumDBDataSet::SetDatabaseName(const std::string& value)
{
    std::string name = value;
    // Converted before the comparison, so data/sub matches a stored data\sub and does not close
    // the dataset.
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name != databaseName_) {
        Close();
        DatabaseNameChanging();
    }
    // Tested after Close, which normally clears dbfOpened; a database still bound here is held by
    // another flag, such as dbfFieldDefs.
    if (database_ != nullptr) throw platform::EDatabaseError(SOpenDatabase);
    databaseName_ = name;
    DataEvent(dePropertyChange);
}

void TVellumDBDataSet::SetSessionName(const std::string& value)
{
    Close();
    sessionName_ = value;
    DataEvent(dePropertyChange);
}

void TVellumDBDataSet::OpenCursor(bool infoQuery)
{
    // Set before the base opens the cursor, so that the database is already connected by then.
    SetDBFlag(dbfOpened, true);
    TVellumDataSet::OpenCursor(infoQuery);
}

void TVellumDBDataSet::CloseCursor()
{
    try {
        TVellumDataSet::CloseCursor();
    } catch (...) {
        // The flag is cleared on failure too, or the database would stay held; the guard keeps a
        // second failure from replacing the one rethrown.
        GuardedCall([this] { SetDBFlag(dbfOpened, false); });
        throw;
    }
    SetDBFlag(dbfOpened, false);
}

void TVellumDBDataSet::SetDBFlag(int flag, bool value)
{
    if (flag < 0 || flag >= DataSetUseFlagCount) return;
    if (DBFlag(flag) == value) return;
    if (value) {
        // Opens before the flag is set: if this throws, no flag claims a database that was never
        // opened.
        if (flags_.none()) OpenDatabase();
        flags_.set(static_cast<std::size_t>(flag));
        return;
    }
    flags_.reset(static_cast<std::size_t>(flag));
    // With flags 0 and 4 set, clearing 0 keeps the database and clearing 4 then closes it.
    if (flags_.none()) CloseDatabase();
}

void TVellumDBDataSet::OpenDatabase()
{
    TVellumSessionList* list = Sessions();
    TVellumSession* session = list != nullptr ? list->GetSession(sessionName_) : nullptr;
    if (session == nullptr) return;
    TVellumSession* defaultSession = DefaultSession();
    if (session != defaultSession && defaultSession != nullptr && session->FindDatabase(databaseName_, Owner()) == nullptr) {
        // A database component of this name left in DefaultSession's list while its session
        // name names this dataset's session moves to that session first.
        const std::vector<TVellumDatabase*> databases = defaultSession->Databases();
        // Walks a copy of the list, since BindSession can take the database out of the session's
        // own.
        for (TVellumDatabase* database : databases) {
            if (SameName(database->DatabaseName(), databaseName_) && !database->Temporary() &&
                SameName(database->SessionName(), session->SessionName())) {
                database->BindSession();
                break;
            }
        }
    }
    TVellumDatabase* database = session->OpenDatabase(databaseName_, Owner());
    database_ = database;
    database->AddDataSet(&link_);
}

void TVellumDBDataSet::CloseDatabase()
{
    TVellumDatabase* database = database_;
    // Forgotten before anything else; the local pointer is only compared until the link confirms
    // that the database still exists.
    database_ = nullptr;
    if (database == nullptr) return;
    // A database destroyed meanwhile has cleared the link: nothing is left to give back.
    if (link_.Database() != database) return;
    database->RemoveDataSet(&link_);
    if (database->Session() != nullptr) database->Session()->CloseDatabase(database);
}

void GiveDBDataSetSessionName(TComponent& component, const std::string& sessionName)
{
    auto* dataSet = dynamic_cast<TVellumDBDataSet*>(&component);
    // An equal name stops here because SetSessionName would close the dataset even without a
    // change.
    if (dataSet == nullptr || SameName(dataSet->SessionName(), sessionName)) return;
    dataSet->SetSessionName(sessionName);
}

}  // namespace vellum

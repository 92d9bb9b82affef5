/*
 * Runs repair, optimize and index listing on one table file through the engine's cursors, without
 * a dataset. Each operation borrows a database from the session, builds a cursor on its directory
 * and gives both back at the end. Only SetActive(true) keeps them, in cursor_ and database_, until
 * SetActive(false). The names and the exclusive flag must be set while the table is closed, and
 * repair and optimize also demand that.
 */
#include "apps/qmrepair/EngineMaintenanceTable.h"

#include <cstdint>

#include "engine/components/database/VellumDatabase.h"
#include "engine/components/session/SessionList.h"
#include "engine/components/session/VellumSession.h"
#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "platform/db/base/DbErrors.h"
#include "platform/win/Exceptions.h"

namespace qmrepair {

// A database of the session held for one operation, given back on every path.
class TEngineMaintenanceTable::TDatabaseUse {
public:
    TDatabaseUse(vellum::TVellumSession& session, const std::string& name)
        : session_(session), database_(session.OpenDatabase(name, nullptr))
    {
    }
    ~TDatabaseUse()
    {
        if (database_ != nullptr) session_.CloseDatabase(database_);
    }
    // Two copies would close the same database twice.
    TDatabaseUse(const TDatabaseUse&) = delete;
    TDatabaseUse& operator=(const TDatabaseUse&) = delete;
    // Hands the database over to the caller, who must close it from then on; the destructor then
    // does nothing.
    vellum::TVellumDatabase* Release()
    {
        vellum::TVellumDatabase* database = database_;
        database_ = nullptr;
        return database;
    }
    vellum::TDataDirectory* Directory() const { return database_->Handle(); }

private:
    vellum::TVellumSession& session_;
    vellum::TVellumDatabase* database_;
};

TEngineMaintenanceTable::TEngineMaintenanceTable() = default;

TEngineMaintenanceTable::~TEngineMaintenanceTable()
{
    // An exception leaving a destructor would end the program, so a failing close is swallowed
    // here.
    try {
        SetActive(false);
    } catch (...) {
    }
}

void TEngineMaintenanceTable::RequireClosed() const
{
    if (Active()) throw platform::EDatabaseError(platform::db::SDataSetOpen);
}

void TEngineMaintenanceTable::SetSessionName(const std::string& name)
{
    // Closing looks the session up again by this name, so a change while open would give the
    // database back to the wrong session.
    RequireClosed();
    sessionName_ = name;
}

void TEngineMaintenanceTable::SetTableName(const std::string& path)
{
    RequireClosed();
    // "c:\qms\data\MENU.DAT" splits into the database "c:\qms\data\", delimiter included, and the
    // table "MENU.DAT". A bare name leaves the database name as it was.
    const std::size_t delimiter = path.find_last_of("/\\");
    if (delimiter == std::string::npos || path.empty()) {
        tableName_ = path;
        return;
    }
    databaseName_ = path.substr(0, delimiter + 1);
    tableName_ = path.substr(delimiter + 1);
}

void TEngineMaintenanceTable::SetExclusive(bool value)
{
    RequireClosed();
    exclusive_ = value;
}

vellum::TVellumSession& TEngineMaintenanceTable::Session() const
{
    return *vellum::Sessions()->GetSession(sessionName_);
}

// The cursor works on the directory of use, so use must outlive it. Callers declare use first,
// which destroys the cursor before the database is given back.
std::unique_ptr<vellum::TDataCursor> TEngineMaintenanceTable::NewCursor(TDatabaseUse& use, bool exclusive) const
{
    if (tableName_.empty()) throw platform::EDatabaseError("Missing table name.");
    auto cursor = std::make_unique<vellum::TDataCursor>(use.Directory());
    cursor->SetTableName(tableName_);
    cursor->SetExclusive(exclusive);
    return cursor;
}

void TEngineMaintenanceTable::SetActive(bool value)
{
    if (value == Active()) return;
    if (!value) {
        // The cursor closes before the database whose directory it works on.
        cursor_->Close(false);
        cursor_.reset();
        Session().CloseDatabase(database_);
        database_ = nullptr;
        return;
    }
    TDatabaseUse use(Session(), databaseName_);
    std::unique_ptr<vellum::TDataCursor> cursor = NewCursor(use, exclusive_);
    cursor->Open();
    cursor_ = std::move(cursor);
    // Release comes last: if NewCursor or Open throws, use still holds the database and gives it
    // back, and the members stay unset.
    database_ = use.Release();
}

bool TEngineMaintenanceTable::RepairTable(bool forceIndexRebuild)
{
    RequireClosed();
    TDatabaseUse use(Session(), databaseName_);
    // Opened for exclusive use whatever exclusive_ says; OptimizeTable does the same.
    std::unique_ptr<vellum::TDataCursor> cursor = NewCursor(use, true);
    return cursor->VerifyRepairTable(false, false, false, false, forceIndexRebuild);
}

void TEngineMaintenanceTable::GetIndexNames(platform::db::TStringList& list)
{
    TDatabaseUse use(Session(), databaseName_);
    std::unique_ptr<vellum::TDataCursor> own;
    vellum::TDataCursor* cursor = cursor_.get();
    // An open table lends its own cursor; otherwise a shared one is opened just for this call and
    // closed on both ways out.
    if (cursor == nullptr) {
        own = NewCursor(use, false);
        own->Open();
        cursor = own.get();
    }
    // Comes after the open, so a table that cannot be opened leaves the caller's list unchanged.
    list.BeginUpdate();
    list.Clear();
    try {
        std::uint8_t bytes[vellum::IndexDescriptorSize];
        const int count = cursor->GetSecondaryIndexCount();
        // Slots count from 1: with two secondary indexes, slots 1 and 2 are read. Indexes without
        // a name are left out of the list.
        for (int slot = 1; slot <= count; ++slot) {
            cursor->GetIndexDescriptor(static_cast<std::uint8_t>(slot), bytes);
            const std::string name = vellum::TIndexDescriptor::DecodeFrom(bytes).Name.Str();
            if (!name.empty()) list.Add(name);
        }
    } catch (...) {
        // BeginUpdate needs its EndUpdate on the error path too; the names read so far stay in the
        // list.
        list.EndUpdate();
        if (own) own->Close(false);
        throw;
    }
    list.EndUpdate();
    if (own) own->Close(false);
}

void TEngineMaintenanceTable::OptimizeTable(const std::string& indexName, bool noBackup)
{
    RequireClosed();
    TDatabaseUse use(Session(), databaseName_);
    std::unique_ptr<vellum::TDataCursor> cursor = NewCursor(use, true);
    cursor->OptimizeTable(vellum::ShortString(indexName), noBackup, false);
}

}  // namespace qmrepair

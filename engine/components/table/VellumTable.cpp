// Construction, the properties and the framework's overrides of the table component.

#include "engine/components/table/VellumTable.h"

#include <algorithm>

#include "engine/components/table/TableMessages.h"
#include "engine/core/cursor/DataCursor.h"
#include "platform/db/base/ErrorDisplay.h"
#include "platform/db/base/FormatMessage.h"
#include "platform/win/Exceptions.h"

namespace vellum {

using namespace platform::db;

namespace {

constexpr std::size_t MaxNameLength = 255;

}  // namespace

// The callbacks capture this and end in virtual methods, so a derived class's overrides are
// reached. Index definitions are not read here, only when an update of the list asks for them.
TVellumTable::TVellumTable(TComponent* owner)
    : TVellumDBDataSet(owner), indexDefs_([this] { UpdateIndexDefs(); })
{
    masterLink_.OnMasterChange = [this] { MasterChanged(); };
    masterLink_.OnMasterDisable = [this] { MasterDisabled(); };
}

// Close has to run here: once the base destructor is reached, virtual calls no longer arrive at
// this class's overrides. The master link is detached next, so its source cannot notify a table
// that is going away.
TVellumTable::~TVellumTable()
{
    GuardedCall([this] { Close(); });
    masterLink_.SetDataSource(nullptr);
    lookupCursor_.reset();
}

// Clearing the flag may raise, and this also runs while another exception unwinds, hence the
// guard.
TVellumTable::TDBFlagScope::~TDBFlagScope()
{
    GuardedCall([this] { dataSet_.SetDBFlag(flag_, false); });
}

void TVellumTable::SetExclusive(bool value)
{
    CheckInactive();
    exclusive_ = value;
}

void TVellumTable::SetReadOnly(bool value)
{
    CheckInactive();
    readOnly_ = value;
}

void TVellumTable::SetTableName(const std::string& value)
{
    std::string name = value;
    std::replace(name.begin(), name.end(), '/', '\\');
    // Compared after the slashes are turned, so setting the name already held does nothing and is
    // accepted even while open.
    if (name == tableName_) return;
    if (name.size() > MaxNameLength) throw platform::EDatabaseError(FormatMessage(STableNameTooLong, {name}));
    CheckInactive();
    const bool hasPath = name.find(':') != std::string::npos || name.find('\\') != std::string::npos;
    if (hasPath && !inMemory_ && !name.empty()) {
        // The cut is at the last "\" or ":". "C:/data/orders" gives the folder "C:\data\" and the
        // table "orders"; "C:orders" gives "C:" and "orders".
        const std::size_t cut = name.find_last_of("\\:");
        SetDatabaseName(name.substr(0, cut + 1));
        tableName_ = name.substr(cut + 1);
    } else {
        tableName_ = name;
    }
    // Through DataEvent below, this marks the index definitions as out of date, so those of the
    // former table are not taken for the new one's.
    DataEvent(dePropertyChange);
}

void TVellumTable::SetIndexDefs(const TIndexDefs& defs)
{
    indexDefs_.Assign(defs);
    storeDefs_ = true;
}

void TVellumTable::SetMasterFields(const std::string& value)
{
    masterLink_.SetFieldNames(value);
}

void TVellumTable::SetMasterSource(TDataSource* source)
{
    // A null source skips the test and simply detaches the table.
    if (source != nullptr && IsLinkedTo(source)) throw platform::EDatabaseError(SCircularDataLink);
    masterLink_.SetDataSource(source);
}

void TVellumTable::DataEvent(TDataEvent event, TField* field, int shift)
{
    if (event == dePropertyChange) indexDefs_.SetUpdated(false);
    TVellumDBDataSet::DataEvent(event, field, shift);
}

void TVellumTable::DefChanged(TFieldDefs&) { storeDefs_ = true; }

bool TVellumTable::GetCanModify() { return !readOnly_ && TVellumDBDataSet::GetCanModify(); }

void TVellumTable::InternalRefresh()
{
    TVellumDBDataSet::InternalRefresh();
    // The cached lookup cursor is a separate clone, so refreshing the dataset's own cursor does
    // not cover it.
    if (lookupCursor_) lookupCursor_->Refresh();
}

void TVellumTable::DoOnNewRecord()
{
    // The master's values go in before the base's new-record step, which therefore already sees
    // them.
    if (masterLink_.Active() && !masterLink_.Fields().empty()) {
        std::vector<TField*> master;
        std::vector<TField*> detail;
        GetDetailLinkFields(master, detail);
        // Pairs by position and stops at the shorter list: two master fields against a three-field
        // index fill the first two.
        for (std::size_t i = 0; i < master.size() && i < detail.size(); ++i) detail[i]->SetValue(master[i]->Value());
    }
    TVellumDBDataSet::DoOnNewRecord();
}

}  // namespace vellum

#pragma once
// TVellumDBDataSet: a dataset bound to a database and a session by name. Its use flags keep
// the database connected while any part of the dataset needs it: setting the first flag opens
// the database through the session (raising its use count) and joins the database's dataset
// list; clearing the last one leaves the list and closes the database through its session.
//
// Flags: 0 cursor open, 3 table operation, 4 reading field definitions, 5 reading index
// definitions; the query component uses further numbers.
//
// Used by one thread at a time; only the database open and close go through the session lock.

#include <bitset>
#include <string>

#include "engine/components/database/DatabaseDataSetLink.h"
#include "engine/components/dataset/VellumDataSet.h"

namespace vellum {

class TVellumDatabase;

enum TDataSetUseFlag : int {
    dbfOpened = 0,
    dbfTableOperation = 3,
    dbfFieldDefs = 4,
    dbfIndexDefs = 5,
};
constexpr int DataSetUseFlagCount = 16;

class TVellumDBDataSet : public TVellumDataSet {
public:
    explicit TVellumDBDataSet(platform::db::TComponent* owner);
    // Closes and clears every use flag (failures go to the error display).
    ~TVellumDBDataSet() override;

    const std::string& DatabaseName() const { return databaseName_; }
    // Slashes become backslashes; a change closes the dataset first; refused while a database
    // is bound.
    void SetDatabaseName(const std::string& value);
    const std::string& SessionName() const { return sessionName_; }
    // Closes the dataset first.
    void SetSessionName(const std::string& value);

    // The database the use flags hold, none while no flag is set.
    TVellumDatabase* Database() const { return database_; }
    bool DBFlag(int flag) const { return flag >= 0 && flag < DataSetUseFlagCount && flags_.test(static_cast<std::size_t>(flag)); }
    bool AnyDBFlag() const { return flags_.any(); }

    // Asked by a database that disconnects.
    virtual void CloseDataSet() { Close(); }
    // Setting a set flag or clearing a clear one does nothing.
    virtual void SetDBFlag(int flag, bool value);

protected:
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    // A query unprepares when its database changes.
    virtual void DatabaseNameChanging() {}

private:
    class TLink : public TDatabaseDataSetLink {
    public:
        explicit TLink(TVellumDBDataSet& dataSet) : dataSet_(dataSet) {}
        void CloseDataSet() override { dataSet_.CloseDataSet(); }

    private:
        TVellumDBDataSet& dataSet_;
    };

    void OpenDatabase();
    void CloseDatabase();

    TLink link_;
    std::bitset<DataSetUseFlagCount> flags_;
    TVellumDatabase* database_ = nullptr;
    std::string databaseName_;
    std::string sessionName_;
};

// Gives a dataset bound by name the session name of an auto-session (the hook the session
// component calls).
void GiveDBDataSetSessionName(platform::db::TComponent& component, const std::string& sessionName);

}  // namespace vellum

#pragma once
// The ACORD log rebuild of "Rebuild ACORD Log": the log ACORDLOG.DAT is copied into an
// in-memory snapshot, emptied, and filled again with one row per filled-in form of every
// category-1 entry of the catalogue MENU.DAT; the descriptions users typed come back from the
// snapshot by form name (ignoring case) and form number.
//
// All or nothing: from the emptying on, a failure puts the old log back, row for row and
// field for field, before the error is shown. A failure before it changes nothing.

#include <cstdint>
#include <memory>
#include <string>

namespace platform::db {
class TComponent;
class TDataSet;
class TField;
class TMemTable;
}  // namespace platform::db

namespace qmrepair {

class TMainForm;
class TSyncTable;

class TAcordLogRebuild {
public:
    explicit TAcordLogRebuild(TMainForm& form);
    ~TAcordLogRebuild();
    void Run();

private:
    void TakeSnapshot();
    void EmptyLog();
    void FillLog();
    void AddFormRows(TSyncTable& catalogue, TSyncTable& forms);
    // The entry date of a form row without one: the first matching row of the hold table, or
    // today when it has none (also for forms without a hold table and rows without an ID).
    void SetHoldDate(platform::db::TField& dateEntered, const std::string& objectName, const platform::db::TField& id);
    void RestoreDescriptions();
    // Empties the log again and writes every snapshot row back in the old log's order.
    void PutBack();
    // The log's components and the snapshot released; the window back to idle.
    void Reset();

    // A new TSyncTable of the form (or without owner) on a table of the data folder.
    TSyncTable* NewTable(platform::db::TComponent* owner, const std::string& fileName);
    std::unique_ptr<TSyncTable> NewTemporaryTable(const std::string& fileName);

    TMainForm& form_;
    std::unique_ptr<platform::db::TMemTable> snapshot_;
    // The form's tables of this run: the log, the catalogue and the form tables.
    std::unique_ptr<platform::db::TComponent> components_;
    TSyncTable* log_ = nullptr;
};

// An in-memory copy of the open log with its fields' definitions, every row from the first in
// reverse order; it stands on its first row (the log's last).
std::unique_ptr<platform::db::TMemTable> SnapshotOf(platform::db::TDataSet& log);

// Whether a catalogue TName can name a table of the data folder: not empty, and without a
// path delimiter, a drive or "..".
bool PlainTableName(const std::string& name);

}  // namespace qmrepair

#pragma once
// The table the repair run works through: the part of the table component TVellumTable that
// qmrepair uses (session name, table name, exclusive flag, open and close, repair, index names
// and optimize), so that tests can record every maintenance call around the real component.
// GUI thread only.

#include <memory>
#include <string>

#include "platform/db/base/StringList.h"

namespace qmrepair {

class TMaintenanceTable {
public:
    virtual ~TMaintenanceTable() = default;

    virtual void SetSessionName(const std::string& name) = 0;
    // A path (folder and file, "/" or "\" as delimiters) is split: DatabaseName takes the
    // folder with its delimiter, TableName keeps the file name. Only while closed.
    virtual void SetTableName(const std::string& path) = 0;
    virtual const std::string& TableName() const = 0;
    virtual const std::string& DatabaseName() const = 0;
    // Only while closed.
    virtual void SetExclusive(bool value) = 0;
    virtual bool Exclusive() const = 0;

    // Opens or closes the table; an engine failure arrives as EVellumEngineError and leaves the
    // table closed.
    virtual void SetActive(bool value) = 0;
    virtual bool Active() const = 0;

    // On a closed table, each through a short-lived exclusive cursor of its own; engine
    // failures pass through and leave nothing of the table open.
    virtual bool RepairTable(bool forceIndexRebuild) = 0;
    // The names of the secondary indexes, in slot order (the primary index has no name).
    virtual void GetIndexNames(platform::db::TStringList& list) = 0;
    // noBackup: the old files are not kept as backups.
    virtual void OptimizeTable(const std::string& indexName, bool noBackup) = 0;
};

}  // namespace qmrepair

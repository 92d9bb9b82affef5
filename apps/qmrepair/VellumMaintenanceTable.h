#pragma once
// TMaintenanceTable over the table component TVellumTable: what the repair run uses by
// default. The component belongs to this object and is freed with it.

#include <memory>

#include "apps/qmrepair/MaintenanceTable.h"

namespace vellum {
class TVellumTable;
}

namespace qmrepair {

class TVellumMaintenanceTable : public TMaintenanceTable {
public:
    TVellumMaintenanceTable();
    ~TVellumMaintenanceTable() override;

    void SetSessionName(const std::string& name) override;
    void SetTableName(const std::string& path) override;
    const std::string& TableName() const override;
    const std::string& DatabaseName() const override;
    void SetExclusive(bool value) override;
    bool Exclusive() const override;
    void SetActive(bool value) override;
    bool Active() const override;
    bool RepairTable(bool forceIndexRebuild) override;
    void GetIndexNames(platform::db::TStringList& list) override;
    void OptimizeTable(const std::string& indexName, bool noBackup) override;

    vellum::TVellumTable& Component() { return *table_; }

private:
    std::unique_ptr<vellum::TVellumTable> table_;
};

}  // namespace qmrepair

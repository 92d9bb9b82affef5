#pragma once
// TMaintenanceTable over the engine cursor, through the databases of the session components:
// the stand-in for the table component until that component is built. It keeps the
// component's rules (a path is split into folder and file name, nothing stays open after a
// maintenance call, the database is given back on every path).

#include <memory>
#include <string>

#include "apps/qmrepair/MaintenanceTable.h"

namespace vellum {
class TDataCursor;
class TVellumDatabase;
class TVellumSession;
}  // namespace vellum

namespace qmrepair {

class TEngineMaintenanceTable : public TMaintenanceTable {
public:
    TEngineMaintenanceTable();
    ~TEngineMaintenanceTable() override;

    void SetSessionName(const std::string& name) override;
    void SetTableName(const std::string& path) override;
    const std::string& TableName() const override { return tableName_; }
    const std::string& DatabaseName() const override { return databaseName_; }
    void SetExclusive(bool value) override;
    bool Exclusive() const override { return exclusive_; }
    void SetActive(bool value) override;
    bool Active() const override { return cursor_ != nullptr; }
    bool RepairTable(bool forceIndexRebuild) override;
    void GetIndexNames(platform::db::TStringList& list) override;
    void OptimizeTable(const std::string& indexName, bool noBackup) override;

private:
    class TDatabaseUse;
    void RequireClosed() const;
    vellum::TVellumSession& Session() const;
    std::unique_ptr<vellum::TDataCursor> NewCursor(TDatabaseUse& use, bool exclusive) const;

    std::string sessionName_;
    std::string databaseName_;
    std::string tableName_;
    bool exclusive_ = false;
    vellum::TVellumDatabase* database_ = nullptr;  // while open
    std::unique_ptr<vellum::TDataCursor> cursor_;
};

}  // namespace qmrepair

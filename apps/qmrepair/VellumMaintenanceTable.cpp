/*
 * Passes each maintenance call straight to one owned table component, which holds the name, the
 * session, the exclusive flag and the open state; nothing is cached or checked in between, so
 * failures reach the caller as the component raises them.
 */
#include "apps/qmrepair/VellumMaintenanceTable.h"

#include "engine/components/table/VellumTable.h"

namespace qmrepair {

// The component gets no owner, which leaves the unique pointer as the one that frees it.
TVellumMaintenanceTable::TVellumMaintenanceTable() : table_(std::make_unique<vellum::TVellumTable>(nullptr)) {}

// Defined here because deleting the component needs its full type, which the header only declares.
TVellumMaintenanceTable::~TVellumMaintenanceTable() = default;

void TVellumMaintenanceTable::SetSessionName(const std::string& name) { table_->SetSessionName(name); }

void TVellumMaintenanceTable::SetTableName(const std::string& path) { table_->SetTableName(path); }

const std::string& TVellumMaintenanceTable::TableName() const { return table_->TableName(); }

const std::string& TVellumMaintenanceTable::DatabaseName() const { return table_->DatabaseName(); }

void TVellumMaintenanceTable::SetExclusive(bool value) { table_->SetExclusive(value); }

bool TVellumMaintenanceTable::Exclusive() const { return table_->Exclusive(); }

void TVellumMaintenanceTable::SetActive(bool value) { table_->SetActive(value); }

bool TVellumMaintenanceTable::Active() const { return table_->Active(); }

bool TVellumMaintenanceTable::RepairTable(bool forceIndexRebuild) { return table_->RepairTable(forceIndexRebuild); }

void TVellumMaintenanceTable::GetIndexNames(platform::db::TStringList& list) { table_->GetIndexNames(list); }

void TVellumMaintenanceTable::OptimizeTable(const std::string& indexName, bool noBackup)
{
    table_->OptimizeTable(indexName, noBackup);
}

}  // namespace qmrepair

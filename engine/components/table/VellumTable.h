#pragma once
// TVellumTable: the dataset component for one table. It adds to the dataset base the table's
// name and folder, exclusive and read-only opens, index selection by name or by fields, key
// searches, master-detail ranges, field and index definitions read from the table, the table
// maintenance operations (exists, create, delete, repair, optimize) with their progress and
// log events, and the lookup cursor of Locate and Lookup.
//
// Every maintenance operation runs on a short-lived maintenance cursor of its own, never on
// the dataset's open cursor, and holds the database through use flag 3; a table can be
// repaired or optimized without ever being opened, and nothing of it stays open afterwards.
//
// The routines live in one file per concern:
//   VellumTable.cpp          construction, the properties, the overrides of the framework
//   TableCursor.cpp          the table cursor, the maintenance cursor, the password bridge
//   TableMaintenance.cpp     Exists, CreateTable, DeleteTable, RepairTable, OptimizeTable
//   TableDefinitions.cpp     InitFieldDefs, UpdateIndexDefs, GetIndexNames, index selection
//   TableKeys.cpp            SetKey, EditKey, FindKey, GotoKey, ranges, master-detail
//   TableLookupCursor.cpp    GetLookupCursor, FreeLookupCursor
//
// Used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset/VellumDBDataSet.h"
#include "platform/db/base/StringList.h"
#include "platform/db/fields/IndexDefs.h"
#include "platform/db/links/MasterDataLink.h"

namespace vellum {

class TVellumTable;

using TSteppedProgressEvent = std::function<void(TVellumTable& sender, const std::string& step, std::int16_t percentDone)>;
using TLogEvent = std::function<void(TVellumTable& sender, const std::string& logMessage)>;
using TProgressEvent = std::function<void(TVellumTable& sender, std::int16_t percentDone)>;
enum TDataLossCause { dlUnknown, dlKeyViolation, dlValidityCheckFail, dlFieldDeletion, dlFieldConversion };
using TDataLostEvent = std::function<void(TVellumTable& sender, TDataLossCause cause, const std::string& contextInfo,
                                          bool& continueRestructure, bool& stopAsking)>;

class TVellumTable : public TVellumDBDataSet {
public:
    explicit TVellumTable(platform::db::TComponent* owner);
    ~TVellumTable() override;

    // ---- properties ----
    std::string EngineVersion() const { return "3.30"; }
    void SetEngineVersion(const std::string&) {}
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    const std::string& TableName() const { return tableName_; }
    // "/" becomes "\"; a name with a folder sets DatabaseName to the folder (with its
    // trailing "\") and keeps the file part. Refused while open and beyond 255 bytes.
    virtual void SetTableName(const std::string& value);
    platform::db::TIndexDefs& IndexDefs() { return indexDefs_; }
    void SetIndexDefs(const platform::db::TIndexDefs& defs);
    // One of the two is in force; the other reads empty.
    std::string IndexName() const { return indexIsFields_ ? std::string() : indexText_; }
    void SetIndexName(const std::string& value);
    std::string IndexFieldNames() const { return indexIsFields_ ? indexText_ : std::string(); }
    void SetIndexFieldNames(const std::string& value);
    const std::string& MasterFields() const { return masterLink_.FieldNames(); }
    void SetMasterFields(const std::string& value);
    platform::db::TDataSource* MasterSource() const { return masterLink_.DataSource(); }
    // "Circular data links are not allowed." for a source that leads back here.
    void SetMasterSource(platform::db::TDataSource* source);
    bool StoreDefs() const { return storeDefs_; }
    void SetStoreDefs(bool value) { storeDefs_ = value; }

    // Events; only the repair and optimize events are raised.
    TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
    TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
    TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnRestructureProgress, OnImportProgress,
        OnExportProgress;
    TDataLostEvent OnDataLost;

    // ---- maintenance (the dataset closed) ----
    // Open: True; no name: False; else whether the directory has the table.
    virtual bool Exists();
    virtual void CreateTable();
    virtual void DeleteTable();
    // The engine's repair result: True when the table was found sound.
    virtual bool RepairTable(bool forceIndexRebuild);
    // noBackup: keep no backup copies of the old files.
    virtual void OptimizeTable(const std::string& indexName, bool noBackup);
    // The names of the named (secondary) indexes.
    virtual void GetIndexNames(platform::db::TStringList& list);

    // ---- keys and ranges on the active index ----
    void SetKey();
    void EditKey();
    bool FindKey(const std::vector<platform::db::Variant>& keyValues);
    bool GotoKey();
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    void ApplyRange();
    void CancelRange();
    void SetRange(const std::vector<platform::db::Variant>& startValues,
                  const std::vector<platform::db::Variant>& endValues);

    // ---- overrides of the framework ----
    void DataEvent(platform::db::TDataEvent event, platform::db::TField* field = nullptr, int shift = 0) override;
    void DefChanged(platform::db::TFieldDefs& defs) override;
    platform::db::TDataSource* GetDataSource() override { return MasterSource(); }
    void InitFieldDefs() override;
    void UpdateIndexDefs() override;
    // The master fields and, on this side, the fields of the active index.
    virtual void GetDetailLinkFields(std::vector<platform::db::TField*>& masterFields,
                                     std::vector<platform::db::TField*>& detailFields);

protected:
    std::unique_ptr<TDataCursor> CreateCursor() override;
    void DestroyCursor() override;
    void FreeLookupCursor() override;
    TDataCursor* GetLookupCursor(const std::string& keyFields, bool caseInsensitive) override;
    void InitCursorIndex() override;
    void DoOnNewRecord() override;
    bool GetCanModify() override;
    void InternalRefresh() override;

    // The cached lookup cursor, none when there is none.
    TDataCursor* LookupCursor() const { return lookupCursor_.get(); }
    // A cursor on the database's directory with the table's open parameters; opened when
    // asked. Its release closes and frees it.
    virtual std::unique_ptr<TDataCursor> CreateMaintenanceCursor(bool exclusive, bool open);
    // Hands the cursor the session's password bridge.
    void SetPasswordBridge(TDataCursor& cursor);
    virtual void MasterChanged();
    virtual void MasterDisabled();
    // The name of the index whose fields equal the list; "" for the primary index's fields.
    // "Field '%s' not found" for an unknown field, "No index for fields %s" for none.
    std::string IndexNameForFields(const std::string& fieldNames);
    // The index definitions read from a cursor of the table.
    void ReadIndexDefs(TDataCursor& cursor);
    // The field definitions read from a cursor of the table.
    void ReadFieldDefs(TDataCursor& cursor);
    // The range of the master's values on the active index, applied; then the first record.
    void CheckMasterRange();
    // The index in force switched on the open cursor.
    void SwitchToIndex(const std::string& text, bool isFields);

private:
    // Holds a use flag for the life of a scope.
    class TDBFlagScope {
    public:
        TDBFlagScope(TVellumDBDataSet& dataSet, int flag) : dataSet_(dataSet), flag_(flag) { dataSet_.SetDBFlag(flag_, true); }
        ~TDBFlagScope();
        TDBFlagScope(const TDBFlagScope&) = delete;
        TDBFlagScope& operator=(const TDBFlagScope&) = delete;

    private:
        TVellumDBDataSet& dataSet_;
        int flag_;
    };
    friend class TDBFlagScope;

    static void RepairProgressBridge(void* owner, TDataCursor* cursor, std::string_view step, int percent);
    static void RepairLogBridge(void* owner, TDataCursor* cursor, std::string_view text);
    static void OptimizeProgressBridge(void* owner, TDataCursor* cursor, int percent);
    static bool PasswordBridge(void* owner, TDataCursor* cursor);

    platform::db::TIndexDefs indexDefs_;
    platform::db::TMasterDataLink masterLink_;
    std::string tableName_;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool storeDefs_ = false;
    // Never set: there is no in-memory table component here.
    bool inMemory_ = false;
    std::string indexText_;
    bool indexIsFields_ = false;
    std::unique_ptr<TDataCursor> lookupCursor_;
    std::string lookupFields_;
    bool lookupCaseInsensitive_ = false;
    bool lookupCached_ = false;
};

}  // namespace vellum

#pragma once
// TVellumQuery: runs SQL scripts through the SQL engine. It keeps the statement text and its
// parameters, prepares a TQueryStatement on the database's directory, passes the parameters
// as field descriptors and one value buffer, executes, and either opens itself on the result
// cursor of a SELECT or stays closed after any other statement. A data link takes parameter
// values from a master dataset and runs the query again when the master moves.
//
// The result cursor belongs to the statement: closing the dataset keeps it, freeing the
// statement frees it. The prepared statement holds the database through use flag 1.
//
// The routines live in one file per concern:
//   VellumQuery.cpp          construction, the properties, the overrides of the dataset
//   QuerySqlText.cpp         the SQL text change and its parameter parsing
//   QueryPrepare.cpp         SetPrepared, Unprepare, the password bridge
//   QueryExecute.cpp         ExecSQL, PrepareAndExecute, the progress bridge
//   QueryParamBlock.cpp      the parameter descriptors and the value buffer
//   QueryDataLink.cpp        TVellumQueryDataLink and the master refresh
//   QueryStreaming.cpp       the streamed "ParamData" and "Data" blocks
//
// Used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset/VellumDBDataSet.h"
#include "platform/db/base/Stream.h"
#include "platform/db/base/StringList.h"
#include "platform/db/links/MasterDataLink.h"
#include "platform/db/params/Params.h"

namespace vellum {

class TQueryStatement;
class TVellumQuery;

using TQueryProgressEvent = std::function<void(TVellumQuery& sender, std::int16_t percentDone, bool& abortQuery)>;
using TQueryDataProgressEvent = std::function<void(TVellumQuery& sender, std::int16_t percentDone)>;

// The use flag the prepared statement holds.
constexpr int dbfPrepared = 1;

// The query's link to the master of its parameter values.
class TVellumQueryDataLink : public platform::db::TDetailDataLink {
public:
    explicit TVellumQueryDataLink(TVellumQuery& query) : query_(query) {}
    platform::db::TDataSet* GetDetailDataSet() override;

protected:
    // Both run the query again while it is active; a record change only for the whole record.
    void ActiveChanged() override;
    void RecordChanged(platform::db::TField* field) override;
    void CheckBrowseMode() override;

private:
    TVellumQuery& query_;
};

class TVellumQuery : public TVellumDBDataSet {
    friend class TVellumQueryDataLink;

public:
    explicit TVellumQuery(platform::db::TComponent* owner);
    // Closes and unprepares (failures go to the error display).
    ~TVellumQuery() override;

    // ---- properties ----
    std::string EngineVersion() const { return "3.30"; }
    void SetEngineVersion(const std::string&) {}
    platform::db::TDataSource* DataSource() const { return dataLink_.DataSource(); }
    // "Circular data links are not allowed." for a source that leads back here.
    void SetDataSource(platform::db::TDataSource* source);
    bool ParamCheck() const { return paramCheck_; }
    void SetParamCheck(bool value) { paramCheck_ = value; }
    bool RequestLive() const { return requestLive_; }
    // Only while closed; a change unprepares.
    void SetRequestLive(bool value);
    std::int32_t MaxRowCount() const { return maxRowCount_; }
    // Passed to a prepared statement at once.
    void SetMaxRowCount(std::int32_t value);
    // Changing the lines closes and unprepares the query and, with ParamCheck, parses the
    // parameters again.
    platform::db::TStringList& SQL() { return sql_; }
    // Equal text: nothing; else the lines are copied.
    void SetSQL(const platform::db::TStringList& lines);
    platform::db::TParams& Params() { return params_; }
    // Copies the values of the parameters whose names both hold.
    void SetParams(const platform::db::TParams& params) { params_.AssignValues(params); }
    int ParamCount() const { return params_.Count(); }
    platform::db::TParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }
    bool ReadOnly() const { return readOnly_; }
    // Only while closed.
    void SetReadOnly(bool value);

    TQueryProgressEvent OnQueryProgress;
    // Declared; not raised here.
    TQueryDataProgressEvent OnSaveProgress, OnImportProgress, OnExportProgress;

    // ---- state ----
    // The SQL text with the parameter markers replaced.
    const std::string& Text() const { return text_; }
    bool Prepared() const { return statement_ != nullptr; }
    TQueryStatement* StmtHandle() const { return statement_.get(); }
    std::int32_t RowsAffected() const { return rowsAffected_; }
    double ExecutionTime() const { return executionTime_; }

    // ---- operations ----
    // Only while closed.
    void SetPrepared(bool value);
    void Prepare() { SetPrepared(true); }
    void Unprepare();
    // Runs the text: a SELECT opens the query on its result, any other statement leaves it
    // closed. Only while closed.
    void ExecSQL();

    // ---- the streamed blocks ----
    // "ParamData": written when it differs from the ancestor's, or without an ancestor when
    // there is a parameter.
    bool ParamDataStored(const TVellumQuery* ancestor) const;
    void WriteParamData(platform::db::TStream& stream) const;
    // Replaces the parameters; a damaged block raises "Parameter data is damaged".
    void ReadParamData(platform::db::TStream& stream);
    // "Data": opaque bytes, kept until the SQL text changes.
    bool DataStored() const { return !binaryData_.empty(); }
    const std::vector<std::uint8_t>& BinaryData() const { return binaryData_; }
    void WriteBinaryData(platform::db::TStream& stream) const;
    // Reads the rest of the stream.
    void ReadBinaryData(platform::db::TStream& stream);

    // ---- overrides ----
    void CloseDataSet() override;
    void SetDBFlag(int flag, bool value) override;
    platform::db::TDataSource* GetDataSource() override { return DataSource(); }
    // For each parameter named like a master field: that field, and the query's own field of
    // that name when it has one.
    virtual void GetDetailLinkFields(std::vector<platform::db::TField*>& masterFields,
                                     std::vector<platform::db::TField*>& detailFields);

protected:
    std::unique_ptr<TDataCursor> CreateCursor() override;
    // The cursor belongs to the statement: it is only forgotten.
    void DestroyCursor() override;
    bool GetCanModify() override;
    void DatabaseNameChanging() override { Unprepare(); }

    // Prepares, takes parameter values from the master, executes; the result cursor of a
    // SELECT, none for other statements. An SQL error (11949) unprepares.
    virtual TDataCursor* PrepareAndExecute();
    // Closes and reopens the query on the master's current values.
    void RefreshParams();

private:
    // The SQL list's change notification.
    void QueryChanged();
    void PrepareStatement();
    void FreeStatement();
    // Unbound parameters take the type and value of the master's field of their name.
    void SetParamsFromMaster();
    static bool PasswordBridge(void* owner, TQueryStatement* statement);
    static void ProgressBridge(void* owner, TQueryStatement* statement, int percent, bool& abort);

    platform::db::TStringList sql_;
    platform::db::TParams params_;
    std::string text_;
    std::unique_ptr<TQueryStatement> statement_;
    TVellumQueryDataLink dataLink_;
    std::vector<std::uint8_t> binaryData_;
    bool paramCheck_ = true;
    bool requestLive_ = false;
    std::int32_t maxRowCount_ = -1;
    bool readOnly_ = false;
    // ExecSQL opens the dataset on this result cursor.
    bool openingFromExecute_ = false;
    TDataCursor* executeCursor_ = nullptr;
    std::int32_t rowsAffected_ = 0;
    double executionTime_ = 0;
};

}  // namespace vellum

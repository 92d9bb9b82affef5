#pragma once
// TQueryStatement: one prepared SQL text. Against a local session it holds the expression
// parser whose tokens the SQL parser reads, parses the text into TDataQuery objects, lets
// each prepare itself and runs them; a text of several statements separated by ";" runs as
// a script. The query component is the only creator.
//
// Ownership: the statement owns its parser, its queries (master first) and the list of its
// parameter nodes (the nodes themselves belong to the trees of the queries). It does not own
// its directory. A statement is used by one thread at a time, its session's.
//
// Against a remote session the statement is a handle of the server's statement: the server
// parses and runs the text, the client relays parameters, callbacks and the result cursor
// (QueryStatementRemote.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/remote/ReplyDecoders.h"
#include "engine/expr/ParserQueryServices.h"
#include "engine/storage/base/ShortString.h"

namespace vellum {

namespace remote {
class TRemoteRequest;
}  // namespace remote

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TExpToken;
class TExpressionParser;
struct TFieldDescriptor;

// A BLOB parameter slot of the parameter record: the has-value byte, then 4 bytes of
// length and a native pointer to the bytes. The physical size of such a parameter's
// descriptor is this size without the has-value byte.
constexpr std::uint8_t BlobParamSlotSize = 4 + sizeof(void*);
// String parameters hold at most this many characters (and a terminating zero).
constexpr int MaxStringParamLength = 250;

class TQueryStatement;
using TStatementPasswordCallback = bool (*)(void* owner, TQueryStatement* statement);
using TStatementProgressCallback = void (*)(void* owner, TQueryStatement* statement, int percent, bool& abort);

class TQueryStatement : public TParserQueryServices {
public:
    explicit TQueryStatement(TDataDirectory* directory);
    ~TQueryStatement() override;
    TQueryStatement(const TQueryStatement&) = delete;
    TQueryStatement& operator=(const TQueryStatement&) = delete;

    // Parses and prepares the first statement of the text. Raises 11949 on a syntax error;
    // the queries parsed so far stay with the statement.
    void Prepare(std::string_view text);
    // The parse of Prepare alone: the first statement's queries stay unprepared.
    void Parse(std::string_view text);
    // Runs the prepared text, every statement of a script in turn; the result is the last
    // statement's cursor when it is a SELECT, nil otherwise. Parameter values reach the first
    // statement only.
    void Execute(TDataCursor*& resultCursor, int paramCount, bool progressWanted, const std::uint8_t* paramRecord,
                 const TFieldDescriptor* paramDescriptors);
    // Copies parameter values into the parameter nodes in marker order.
    int SetParams(int count, const TFieldDescriptor* descriptors, const std::uint8_t* paramRecord);
    void SetMaxRowCount(std::int32_t n);
    void SetPasswordCallback(void* owner, TStatementPasswordCallback callback);
    void SetProgressCallback(void* owner, TStatementProgressCallback callback);
    // Appends a further query (UNION member, INSERT ... SELECT, IN (SELECT ...)); owned.
    void AddQuery(TDataQuery* query);
    void ExecuteAll(TDataCursor*& resultCursor);

    bool AskPassword();
    void ReportProgress(int percent, bool& abort);
    bool HasProgressCallback() const { return progressCallback_ != nullptr; }

    // The parser's services.
    TDataQuery* AddSubQuery() override;
    void ParseSubQuery(TDataQuery* query, TExpressionParser& parser) override;
    void AddParameter(TExpToken* parameter) override;

    TDataDirectory* Directory;
    std::int32_t RemoteHandle = 0;
    std::unique_ptr<TExpressionParser> Parser;
    TDataQuery* MasterQuery = nullptr;
    std::vector<std::unique_ptr<TDataQuery>> Queries;
    std::int32_t ParamCount = 0;
    std::vector<TExpToken*> Params;
    std::uint8_t Kind = 0;
    double ExecutionTime = 0;
    bool RequestLive = false;
    std::int32_t MaxRowCount = -1;
    bool Live = false;
    bool LiveCursor = false;
    bool SelectStar = false;
    std::int32_t RowsAffected = 0;
    // Remote only: the server's result table and the client's cursor on it (owned).
    ShortString ResultTableName;
    TDataDirectory* ResultDirectory = nullptr;
    std::unique_ptr<TDataCursor> ResultCursor;
    // The descriptors the server gave the result cursor, with their computed expressions.
    remote::TFieldDescriptorsReply ResultFields;

    bool IsRemote() const;

private:
    // Remote branches (QueryStatementRemote.cpp).
    void RemoteCreate();
    void RemoteDestroy() noexcept;
    void RemotePrepare(std::string_view text);
    void RemoteExecute(TDataCursor*& resultCursor, int paramCount, bool progressWanted,
                       const std::uint8_t* paramRecord, const TFieldDescriptor* paramDescriptors);
    int RemoteSetParams(int count, const TFieldDescriptor* descriptors, const std::uint8_t* paramRecord);
    void AddParamBlock(remote::TRemoteRequest& request, int count, const TFieldDescriptor* descriptors,
                       const std::uint8_t* paramRecord) const;
    // The call with the callback sub-codes of a statement request served.
    remote::TReplyMessage& CallRemote(remote::TRemoteRequest& request);
    void ServeCallback();
    // Kind, Live, LiveCursor and (from 30600) SelectStar; from 30900 a SELECT reopens the result.
    void ReadStatementState(remote::TReplyMessage& reply);
    void OpenRemoteResult();
    void CloseRemoteResult() noexcept;
    // The client's directory follows a transaction the server ran (no request).
    void MirrorTransaction();

    // Frees every query and starts a new master query.
    void NewMasterQuery();
    // Parses the next statement into the master query and takes over its kind and flags.
    void ParseStatement();
    void PrepareQueries();
    // Loads the kept text, parses and prepares its first statement.
    void PrepareFirstStatement();
    void ParseFirstStatement();

    std::string text_;
    // The master query is the text's first statement (not a later one of a script).
    bool holdsFirstStatement_ = false;
    TStatementPasswordCallback passwordCallback_ = nullptr;
    void* passwordOwner_ = nullptr;
    TStatementProgressCallback progressCallback_ = nullptr;
    void* progressOwner_ = nullptr;
};

}  // namespace vellum

// TQueryStatement: preparing and running an SQL text (local sessions), the parameters and
// the parser's services.

#include "engine/sql/QueryStatement.h"

#include <algorithm>
#include <cstring>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/values/FieldDescriptor.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/sql/DataQuery.h"

namespace vellum {

// Keeps one SQL text and runs it as a script, one statement at a time. Preparing fills Queries
// from the first statement, with the master query at index 0; Execute runs them, then parses,
// prepares and runs each further statement until the parser reaches its end token. Params points
// at nodes inside the query trees, so it is only good until the queries are replaced. With a
// remote session, creating, destroying, preparing, executing and setting parameters go to the
// Remote methods instead.
TQueryStatement::TQueryStatement(TDataDirectory* directory) : Directory(directory)
{
    Parser = std::make_unique<TExpressionParser>(this);
    NewMasterQuery();
    if (IsRemote()) RemoteCreate();
}

TQueryStatement::~TQueryStatement()
{
    if (IsRemote()) RemoteDestroy();
    Params.clear();
    MasterQuery = nullptr;
    // Later queries first: they may refer to earlier ones, never the reverse.
    while (!Queries.empty()) Queries.pop_back();
}

// Invalidates MasterQuery and the nodes in Params; callers go on to ParseStatement, which clears
// the parameter list before it fills it again.
void TQueryStatement::NewMasterQuery()
{
    while (!Queries.empty()) Queries.pop_back();
    Queries.push_back(std::make_unique<TDataQuery>(this));
    MasterQuery = Queries.front().get();
}

// Takes ownership of the raw pointer. Position matters: preparing and executing walk the list
// backwards, so a query appended later is handled earlier.
void TQueryStatement::AddQuery(TDataQuery* query) { Queries.emplace_back(query); }

TDataQuery* TQueryStatement::AddSubQuery()
{
    auto* query = new TDataQuery(this);
    AddQuery(query);
    query->IsSubSelect = true;
    query->RequestLive = true;
    return query;
}

void TQueryStatement::ParseSubQuery(TDataQuery* query, TExpressionParser&)
{
    query->Parse(true, false, nullptr);
    query->RequestLive = true;
}

// The order of these calls fixes the numbering: the first node registered takes descriptors[0] in
// SetParams.
void TQueryStatement::AddParameter(TExpToken* parameter) { Params.push_back(parameter); }

void TQueryStatement::ParseStatement()
{
    Params.clear();
    try {
        MasterQuery->Parse(false, false, nullptr);
    } catch (...) {
        // The nodes of a failed parse are gone with its trees.
        Params.clear();
        throw;
    }
    Kind = MasterQuery->Kind;
    // The caller's live request and row limit apply to a SELECT only; other kinds get fixed
    // values, so a limit of 10 set for browsing does not reach them.
    if (Kind == skSelect) {
        MasterQuery->RequestLive = RequestLive;
        MasterQuery->MaxRowCount = MaxRowCount;
    } else {
        MasterQuery->RequestLive = true;
        MasterQuery->MaxRowCount = -1;
    }
}

void TQueryStatement::PrepareQueries()
{
    // Sub-selects and later UNION members are prepared before the queries that use them.
    for (std::size_t i = Queries.size(); i-- > 0;) Queries[i]->Prepare();
    // These flags can be read only now, as the master at index 0 is prepared last.
    Live = MasterQuery->Live;
    LiveCursor = MasterQuery->LiveCursor;
    SelectStar = MasterQuery->SelectStar;
    ParamCount = static_cast<std::int32_t>(Params.size());
}

void TQueryStatement::PrepareFirstStatement()
{
    ParseFirstStatement();
    PrepareQueries();
}

void TQueryStatement::ParseFirstStatement()
{
    NewMasterQuery();
    // Stays false if the parse throws, so a later Execute starts again from text_ rather than
    // running a half-parsed master.
    holdsFirstStatement_ = false;
    Parser->ErrorCode = VELLUM_SQLPARSE;
    Parser->TableName.Clear();
    Parser->ContextName = SqlContextName;
    Parser->SetText(text_);
    // Loads the first token, which ParseStatement expects to be current. Later statements of a
    // script need no such call, as they continue from the token where the previous parse stopped.
    Parser->NextToken();
    ParseStatement();
    holdsFirstStatement_ = true;
    SelectStar = MasterQuery->SelectStar;
    ParamCount = static_cast<std::int32_t>(Params.size());
}

void TQueryStatement::Prepare(std::string_view text)
{
    if (IsRemote()) return RemotePrepare(text);
    // Cuts the text at its first zero byte. Without one, find returns npos and min turns that into
    // the full length.
    text_.assign(text.substr(0, std::min(text.find('\0'), text.size())));
    PrepareFirstStatement();
}

void TQueryStatement::Parse(std::string_view text)
{
    text_.assign(text.substr(0, std::min(text.find('\0'), text.size())));
    ParseFirstStatement();
}

void TQueryStatement::Execute(TDataCursor*& resultCursor, int paramCount, bool progressWanted,
                              const std::uint8_t* paramRecord, const TFieldDescriptor* paramDescriptors)
{
    if (IsRemote()) return RemoteExecute(resultCursor, paramCount, progressWanted, paramRecord, paramDescriptors);
    (void)progressWanted;
    resultCursor = nullptr;
    // A script that ran before holds its last statement: it runs again from the first.
    if (!holdsFirstStatement_) PrepareFirstStatement();
    // Must follow the possible new parse above, which replaces the parameter nodes and would lose
    // values set earlier.
    if (paramCount != 0) SetParams(paramCount, paramDescriptors, paramRecord);
    ExecuteAll(resultCursor);
    double totalTime = ExecutionTime;
    std::int32_t totalRows = RowsAffected;
    std::int32_t rowsAtTransactionStart = totalRows;
    while (Parser->TokenKind() != ltEnd) {
        // The earlier statement's cursor goes with its queries.
        resultCursor = nullptr;
        NewMasterQuery();
        holdsFirstStatement_ = false;
        // Each statement is parsed only after the one before it has run, so a syntax error in the
        // third surfaces when the first two have already taken effect.
        ParseStatement();
        PrepareQueries();
        ExecuteAll(resultCursor);
        totalTime += ExecutionTime;
        // A rollback returns the count to its value at the transaction's start. For an insert of 3
        // rows, a start, a delete of 5 and a rollback, the total goes 3, 3, 8, 3.
        switch (Kind) {
        case skStartTransaction:
            rowsAtTransactionStart = totalRows;
            break;
        case skRollback:
            totalRows = rowsAtTransactionStart;
            break;
        default:
            totalRows += RowsAffected;
            break;
        }
        // ExecuteAll overwrites both fields with one statement's figures, so the running totals
        // are put back each round and still hold if a later statement throws.
        ExecutionTime = totalTime;
        RowsAffected = totalRows;
    }
    ExecutionTime = totalTime;
    RowsAffected = totalRows;
}

void TQueryStatement::ExecuteAll(TDataCursor*& resultCursor)
{
    double time = 0;
    // A union chain is complete once its head ran (its members come after it in the list):
    // the chain merges from its end, then the ORDER BY and TOP after the chain apply.
    auto completeUnion = [](TDataQuery* query) {
        if (query->Kind != skSelect || !query->HasUnion || query->IsUnionMember) return;
        query->MergeUnion();
        query->ApplyOrderBy();
        query->RowsAffected = query->ResultCursor != nullptr ? query->ResultCursor->GetRecordCount() : 0;
    };
    // Stops before index 0: with three queries it runs 2, then 1, leaving the master for last with
    // the caller's cursor.
    for (std::size_t i = Queries.size(); i-- > 1;) {
        TDataQuery* query = Queries[i].get();
        TDataCursor* scratch = nullptr;
        query->Execute(scratch);
        completeUnion(query);
        time += query->ExecutionTime;
    }
    MasterQuery->Execute(resultCursor);
    completeUnion(MasterQuery);
    time += MasterQuery->ExecutionTime;
    ExecutionTime = time;
    // Read after completeUnion, which replaces the count with that of the merged result.
    RowsAffected = MasterQuery->RowsAffected;
}

int TQueryStatement::SetParams(int count, const TFieldDescriptor* descriptors, const std::uint8_t* paramRecord)
{
    if (IsRemote()) return RemoteSetParams(count, descriptors, paramRecord);
    if (descriptors == nullptr || paramRecord == nullptr) return 0;
    // Surplus values are ignored, and parameters beyond count keep what they had.
    for (std::size_t i = 0; i < Params.size() && static_cast<int>(i) < count; ++i) {
        TExpToken* token = Params[i];
        const TFieldDescriptor& d = descriptors[i];
        const std::uint8_t* slot = paramRecord + d.Offset;
        token->DataType = d.FieldType;
        token->SubType = d.SubType;
        token->IsNull = slot[0] == 0 ? 1 : 0;
        if (d.FieldType != fldBlob) {
            std::int32_t size = d.PhysicalSize;
            // The size includes the terminating zero: a descriptor size of 300 becomes 251, and
            // byte 250 is then set to zero, leaving 250 characters.
            if (d.FieldType == fldString) size = std::min(size, MaxStringParamLength + 1);
            token->SetDataSize(size);
            std::memcpy(token->Value(), slot + 1, static_cast<std::size_t>(size));
            if (d.FieldType == fldString && size > 0) token->Value()[size - 1] = 0;
            token->Scale = d.PhysicalScale;
            continue;
        }
        std::int32_t length = GetI32(slot + 1);
        const std::uint8_t* bytes = nullptr;
        // The pointer sits at offset 5, after the has-value byte and the length, so it is copied
        // bytewise rather than read through a possibly misaligned address.
        std::memcpy(&bytes, slot + 5, sizeof bytes);
        if (length < 0 || bytes == nullptr) length = 0;
        const bool memo = d.SubType == fldstMemo;
        // A memo gets one extra byte for its terminator: 10 bytes of text take 11, with the zero
        // at index 10. An empty memo is a single zero.
        token->SetDataSize(memo ? length + 1 : length);
        if (length > 0) std::memcpy(token->Value(), bytes, static_cast<std::size_t>(length));
        if (memo) token->Value()[length] = 0;
        token->Scale = 0;
    }
    return 0;
}

void TQueryStatement::SetMaxRowCount(std::int32_t n)
{
    if (n == MaxRowCount) return;
    MaxRowCount = n;
    if (MasterQuery != nullptr) MasterQuery->MaxRowCount = n;
}

void TQueryStatement::SetPasswordCallback(void* owner, TStatementPasswordCallback callback)
{
    passwordOwner_ = owner;
    passwordCallback_ = callback;
}

void TQueryStatement::SetProgressCallback(void* owner, TStatementProgressCallback callback)
{
    progressOwner_ = owner;
    progressCallback_ = callback;
}

bool TQueryStatement::AskPassword()
{
    return passwordCallback_ != nullptr && passwordCallback_(passwordOwner_, this);
}

void TQueryStatement::ReportProgress(int percent, bool& abort)
{
    // Without a callback abort is left untouched, so the caller must set it beforehand.
    if (progressCallback_ != nullptr) progressCallback_(progressOwner_, this, percent, abort);
}

}  // namespace vellum

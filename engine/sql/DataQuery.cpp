// TDataQuery: creation with the defaults, destruction in order, Reset, the kind table and
// the services the statement and the session hook see.

#include "engine/sql/DataQuery.h"

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/expr/ExpToken.h"
#include "engine/sql/JoinStep.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "platform/win/Clock.h"

namespace vellum {

namespace {

struct TKindEntry {
    std::string_view Name;
    int HookCode;
};

// Indexed directly by TStatementKind, so the rows must stay in the order of that enum and a new
// kind needs its row at the same position. Several kinds share a hook code: skCreateIndex is 8,
// and row 8 gives "CREATE INDEX" with code 4, the same as CREATE TABLE.
constexpr TKindEntry kKinds[] = {
    {"UNKNOWN", -1},
    {"SELECT", 0},
    {"INSERT", 1},
    {"UPDATE", 2},
    {"DELETE", 3},
    {"CREATE TABLE", 4},
    {"ALTER TABLE", 5},
    {"DROP TABLE", 6},
    {"CREATE INDEX", 4},
    {"DROP INDEX", 6},
    {"START TRANSACTION", -1},
    {"ROLLBACK", -1},
    {"COMMIT", -1},
};

}  // namespace

std::string_view StatementKindName(std::uint8_t kind)
{
    // Kinds run from 0 to 12 and the table has 13 rows, so a value of 13 or more falls back to row
    // 0 instead of reading past the end.
    return kind < std::size(kKinds) ? kKinds[kind].Name : kKinds[0].Name;
}

int StatementHookCode(std::uint8_t kind) { return kind < std::size(kKinds) ? kKinds[kind].HookCode : -1; }

TDataQuery::TDataQuery(TQueryStatement* statement) : Statement(statement) {}

TDataQuery::~TDataQuery()
{
    StopWords.clear();
    // The join steps go with their outer tables, before any table they lead to.
    for (auto& table : SourceTables) table->Joins.clear();
    SourceTables.clear();
    JoinExpressions.clear();
    // Must come before the directory is closed below, because the result cursor was created on
    // that directory.
    ReleaseResultCursor();
    if (Directory != nullptr) {
        Directory->GetSession()->CloseDataDirectory(Directory);
        Directory = nullptr;
    }
    ResultFields.clear();
    ResultFillSteps.clear();
    UpdateFields.clear();
    UpdateValues.clear();
    CreateFields.clear();
    CreateIndexes.clear();
    TextIndex.reset();
    OrderByFields.clear();
    GroupByFields.clear();
    FreeExpTokenTree(WhereExpression);
    FreeExpTokenTree(HavingExpression);
    FreeExpTokenTree(WorkTree1);
    FreeExpTokenTree(WorkTree2);
    FreeExpTokenTree(JoinResidual);
    FreeExpTokenTree(WhereResidual);
    AutoIncTables.clear();
}

// Clears the clauses and the plan but leaves Executed, Directory and ResultCursor alone, so a
// result that is already open outlives this call.
void TDataQuery::Reset()
{
    for (auto& table : SourceTables) table->Joins.clear();
    SourceTables.clear();
    JoinExpressions.clear();
    ResultFields.clear();
    ResultFillSteps.clear();
    // Points into SourceTables, which were just destroyed, so it has to be cleared with them.
    ResultFillTable = nullptr;
    UpdateFields.clear();
    UpdateValues.clear();
    CreateFields.clear();
    CreateIndexes.clear();
    TextIndex.reset();
    OrderByFields.clear();
    GroupByFields.clear();
    FreeExpTokenTree(WhereExpression);
    FreeExpTokenTree(HavingExpression);
    StopWords.clear();
    IsSubSelect = false;
    Kind = skUnknown;
    Parenthesised = false;
    ExecutionTime = 0;
    RequestLive = false;
    RowsAffected = 0;
    MaxRowCount = -1;
    Distinct = HasAverage = HasExpressionColumns = HasJoins = NoJoinOptimize = false;
    HasWhere = HasHaving = HasOrderBy = HasGroupBy = OrderByNoCase = false;
    TargetInMemory = InsertSelect = false;
    // The statement owns this query and the union neighbours below, so only the pointers are
    // dropped.
    InsertSelectQuery = nullptr;
    IsUnionMember = HasUnion = false;
    UnionAll = true;
    NextUnionQuery = PriorUnionQuery = nullptr;
    TargetTableName.Clear();
    DropIndexName.Clear();
    WithLocks = false;
    Encrypted = false;
    Password.Clear();
    LanguageId = SortId = 0;
    BlobBlockSize = 512;
    Description.Clear();
    UserMajorVersion = 1;
    UserMinorVersion = 0;
    LastAutoInc = -1;
    NoAutoInc = NoBackup = false;
    CommitInterval = 0;
    CommitFlush = false;
    EncryptedGiven = LanguageGiven = SortGiven = BlobBlockSizeGiven = DescriptionGiven = false;
    UserMajorVersionGiven = UserMinorVersionGiven = CommitIntervalGiven = false;
    TopCount = -1;
    UnionTopCount = -1;
    IfExists = IfNotExists = false;
    StopWordsGiven = false;
    SpaceChars.Clear();
    IncludeChars.Clear();
    SelectStar = false;
    AutoIncTables.clear();
    // Counts entries of AutoIncTables, so it returns to 0 together with the list.
    autoIncOpened_ = 0;
    WholeTableGroup = CountStarOnly = HasBlobResult = HasCalculatedBlob = false;
    OrderByIndexed = OrderEqualsSort = OrderFromIndex = FirstGroup = false;
    OrderByIndex = 0;
    HiddenFieldCount = 0;
    // The filters belong to their cursors' lists; nothing is freed here.
    WhereFilter = SubSelectFilter = nullptr;
    KeyRangeWhere = false;
    RangeSource = nullptr;
    RangePlaced.clear();
    UniqueKeySource = nullptr;
    FreeExpTokenTree(JoinResidual);
    FreeExpTokenTree(WhereResidual);
    HasJoinResidual = HasWhereResidual = false;
}

void TDataQuery::Execute(TDataCursor*& resultCursor)
{
    // Set first, so the caller holds no stale cursor when a step below throws.
    resultCursor = nullptr;
    const std::uint32_t start = platform::win::GetTickCount();
    switch (Kind) {
    case skSelect:
        // Taken before the prelude so that the refresh of the sources already runs under the hold.
        // UPDATE and DELETE share the prelude but take no such hold.
        HoldSourcesBriefly();
        try {
            RunPrelude();
            ExecuteSelect(resultCursor);
        } catch (...) {
            // EndBriefHold is noexcept, so the original error is the one that reaches the caller.
            EndBriefHold();
            throw;
        }
        EndBriefHold();
        break;
    case skUpdate:
    case skDelete:
        RunPrelude();
        ExecuteNonSelect(resultCursor);
        break;
    case skInsert:
        ResetForInsert();
        // INSERT skips RunPrelude, so the SELECT form has to refresh its source cursors here;
        // INSERT VALUES does without it.
        if (InsertSelect) RefreshSources();
        ExecuteNonSelect(resultCursor);
        break;
    default:
        ExecuteNonSelect(resultCursor);
        break;
    }
    // A clock that did not move (or wrapped) gives 0.
    const std::uint32_t end = platform::win::GetTickCount();
    // Ticks are milliseconds and the result is seconds: 1000 to 3500 gives 2.5. An exception above
    // skips this line and the previous time stays.
    ExecutionTime = end > start ? (end - start) / 1000.0 : 0;
}

TSourceTable* TDataQuery::FirstSourceTable() const
{
    return SourceTables.empty() ? nullptr : SourceTables.front().get();
}

void TDataQuery::NotifyStatement(TDataDirectory* directory)
{
    const int code = StatementHookCode(Kind);
    // SELECT has code 0 and is passed on; only negative codes, such as that of COMMIT, stop here.
    if (code < 0 || directory == nullptr) return;
    directory->GetSession()->NotifyStatement(this, code);
}

void TDataQuery::ReportProgress(int percent, bool& abort)
{
    // The application's hook runs without the brief hold: it may write the sources. Without
    // a hook the holds stay, the key walks' among them.
    if (!Statement->HasProgressCallback()) return;
    // Execute ends the hold again after the walk, so EndBriefHold must tolerate a second call.
    EndBriefHold();
    Statement->ReportProgress(percent, abort);
}

std::uint16_t TDataQuery::ProgressStep() const
{
    // Reads the session through the statement's directory, since the query's own Directory may
    // still be null.
    return Statement->Directory->GetSession()->GetProgressPercentStep();
}

bool TDataQuery::AskPassword(void* owner, TDataCursor*)
{
    // The owner must be the TDataQuery itself, as the cast from void* is unchecked. The cursor
    // argument is ignored, so every source cursor gets its answer from the same statement
    // callback.
    return static_cast<TDataQuery*>(owner)->Statement->AskPassword();
}

}  // namespace vellum

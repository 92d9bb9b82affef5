#pragma once
// TDataQuery: one statement of an SQL text with every clause the parser reads into it, its
// source tables and join expressions, and its result. The parse steps live in
// QueryParser.cpp (queries and data changes) and DefinitionParser.cpp (definitions and
// transactions); preparation and execution are filled by the later stages.
//
// Ownership: a query owns its clause records, source tables, join expressions, expression
// trees and its result cursor (unless the result is live, when the cursor belongs to the
// source table). It does not own its statement or the further queries of its statement.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/EvaluationServices.h"
#include "engine/storage/base/CharSet.h"
#include "engine/storage/base/ShortString.h"
#include "engine/sql/QueryClauses.h"

namespace vellum {

class TDataCursor;
class TDataDirectory;
class TFilter;
struct TFieldDescriptor;
struct TIndexDescriptor;
class TExpToken;
class TExpressionParser;
class TJoin;
class TJoinExpression;
class TQueryStatement;
class TResultRowBatch;
class TSourceTable;

// A WHERE condition that holds a sub-select, asked of the query for each record of the
// table's cursor (the cursor's own evaluation knows no sub-selects).
struct TQueryConditionFilter {
    TQueryConditionFilter() = default;
    ~TQueryConditionFilter();
    TQueryConditionFilter(const TQueryConditionFilter&) = delete;
    TQueryConditionFilter& operator=(const TQueryConditionFilter&) = delete;
    TDataQuery* Query = nullptr;
    TSourceTable* Table = nullptr;
    TExpToken* Condition = nullptr;  // owned
};

// A key of a sort of the result table: a result field number and its direction.
struct TResultSortKey {
    std::uint16_t Field = 0;
    bool Descending = false;
};

// Statement kinds.
enum TStatementKind : std::uint8_t {
    skUnknown = 0,
    skSelect = 1,
    skInsert = 2,
    skUpdate = 3,
    skDelete = 4,
    skCreateTable = 5,
    skAlterTable = 6,
    skDropTable = 7,
    skCreateIndex = 8,
    skDropIndex = 9,
    skStartTransaction = 10,
    skRollback = 11,
    skCommit = 12,
};

// The name of a kind in messages ("UNKNOWN" for any other value).
std::string_view StatementKindName(std::uint8_t kind);
// The code passed to the session's statement hook; -1 for kinds that pass nothing.
int StatementHookCode(std::uint8_t kind);

class TDataQuery : public TEvaluationServices {
public:
    explicit TDataQuery(TQueryStatement* statement);
    ~TDataQuery() override;
    TDataQuery(const TDataQuery&) = delete;
    TDataQuery& operator=(const TDataQuery&) = delete;

    // Parses one statement from the statement parser's current token (nothing while
    // Executed). Raises 11949 at the first token that does not fit.
    void Parse(bool isSubSelect, bool isUnionMember, TDataQuery* priorUnionQuery);
    // Every parse member back to its default.
    void Reset();

    // Filled by query preparation and by the execution of each statement kind.
    void Prepare();
    void Execute(TDataCursor*& resultCursor);

    TSourceTable* FirstSourceTable() const;
    // Passes the query and its kind's hook code to the session's statement hook.
    void NotifyStatement(TDataDirectory* directory);
    void ReportProgress(int percent, bool& abort);
    std::uint16_t ProgressStep() const;

    // ---- preparation (QueryPreparation.cpp); every check raises 11949 with its message ----
    void OpenSourceTables();
    void OpenAutoIncTables();
    void BindSelectList();
    void ResolveOrderBy();
    void ResolveGroupBy();
    void CheckDistinct();
    // Binds and checks the HAVING clause against the result columns, then puts a reference
    // to the equal aggregate result column in place of each aggregate call.
    void BindHavingAggregates();
    void BindTargetColumns(bool starAllowed);
    void TakeInsertSelectValues();
    void CheckTargetValues();
    // The name of a result column: the alias, else the column with the aggregate's prefix,
    // else the aggregate's default; made unique against the columns named before it.
    std::string MakeResultColumnName(std::string_view columnName, std::string_view alias, const TResultField* field,
                                     std::uint8_t aggregateKind) const;

    // ---- name look-ups (QueryNames.cpp) ----
    // The source table and field number (0: the table alone, for an empty name or "*");
    // nil when none.
    TSourceTable* FindSourceColumn(std::string_view tableName, std::string_view columnName, int& fieldNumber) const;
    // The result column and its result field number; nil when none.
    TResultField* FindResultColumn(bool includeAggregates, std::string_view columnName, std::string_view tableName,
                                   int& resultNumber) const;
    TResultField* FindAggregateColumn(const TExpToken* expression) const;
    // The binding callbacks of the source expressions and of HAVING (context: the query).
    static bool ResolveSourceColumn(TEvaluationServices* context, TExpToken* column);
    static bool ResolveResultColumn(TEvaluationServices* context, TExpToken* column);
    int SubSelectColumnCount(TDataQuery* query) override;
    bool BindSubSelectColumn(TDataQuery* query, TExpToken* node) override;
    void* AddAutoIncSourceTable(std::string_view tableName) override;
    std::int32_t GetLastAutoIncValue(void* tableObject) override;

    // ---- result tables and live results (ResultTable.cpp) ----
    bool CanBeLive() const;
    void FindOrderIndex();
    void SetLiveFieldLayout();
    // Opens the directory of the result (or of a definition's table) and creates the result
    // cursor on it with the table name.
    void ChooseResultLocation(std::string_view name, bool inMemory);
    void CreateResultTable();
    // A canned result without an INTO name that holds at most one row: one group over the
    // whole table, or a lone table whose AND-ed WHERE fixes the field of a unique one-field
    // index. Such a result lives in the memory store and needs no table files.
    bool ResultHoldsOneRowAtMost() const;
    // Deletes the result cursor (unless live); a memory result takes its files along.
    void ReleaseResultCursor() noexcept;
    bool TestOrderEqualsSort() const;

    // ---- join planning (JoinPlanning.cpp) ----
    void AllocateSourceBuffers();
    void LinkSourceTables();
    void AttachJoinConditions();
    void RerootRightJoins();
    void RerootJoin(std::uint8_t kind, TSourceTable* table);
    void MoveSourceTable(TSourceTable* table, TSourceTable* parent, bool parentHadSeveralSteps);
    void NumberSourceTables();
    void ExtractJoinConditions();
    void SortSourceTables();
    void CheckJoinTargets();
    void CheckJoinConditions();
    void SplitJoinConditions();
    bool ShouldReorderJoins();
    void ReorderJoins();
    // Builds the plan of a canned SELECT, an UPDATE or a DELETE (the HAVING binding among it).
    void BuildJoinPlan();
    bool IsInnerJoinTarget(const TSourceTable* table) const;
    bool IsJoinTargetOfKind(const TSourceTable* table, std::uint8_t kind) const;
    bool IsOtherJoinTarget(const TJoin* join) const;
    TSourceTable* FindJoinParent(const TSourceTable* table, std::uint8_t kind) const;
    TSourceTable* FindJoinRoot(TSourceTable* table) const;
    // Whether the target is reached from the table through steps that have a kind.
    bool IsJoinedFrom(const TSourceTable* table, const TSourceTable* target) const;
    // Whether a LEFT step lies on the path of typed steps from the driving table to the table.
    bool IsBelowLeftStep(const TSourceTable* table) const;

    // Join planning: whether the tree's columns name more than one source table (binding
    // each column to its table on the way); the one correlation name found otherwise.
    bool SpansSeveralTables(TExpToken* tree, ShortString& correlationName);
    // A comparison with a column on both sides that spans several tables, reached through
    // unary, AND and OR nodes.
    bool HasJoinComparison(TExpToken* tree);
    // Binds a column node to its source table by qualifier (the correlation name) or, without
    // one, to the first open table that has the column; a table not yet open takes it by name
    // alone. False when none.
    bool BindColumn(TExpToken* column);
    // The table of that correlation name (ignoring case); the first one for an empty name.
    TSourceTable* FindSourceTable(std::string_view correlationName) const;

    // The password callback of the source cursors: asks the statement's.
    static bool AskPassword(void* owner, TDataCursor* cursor);

    // ---- SELECT execution and the prelude UPDATE and DELETE share ----
    // Execute times every kind with platform::win::GetTickCount (a test may replace the clock).
    // The prelude of SELECT, UPDATE and DELETE: the sources reset, the WHERE and the join
    // residual bound and checked, the join conditions checked and split, the cursors refreshed.
    void RunPrelude();
    // INSERT's part of it: the reset and the forgotten WHERE residual.
    void ResetForInsert();
    void ResetSources();
    // Refreshes every source cursor and every LASTAUTOINC() table (11949 for one not open).
    void RefreshSources();
    // Pass 1 installs the index-served conditions, pass 2 the rest (filters or residuals).
    void ApplyWhere(int pass);
    void PlaceCondition(int pass, const TExpToken* condition, TSourceTable* table);
    // Takes the key range conditions among the AND-ed conjuncts of a cursor copy into the
    // cursor's range; answers what is left to place (nullptr: nothing), or the copy itself.
    TExpToken* TakeKeyRange(TExpToken* copy, TSourceTable* table);
    // A source cursor walked in record-number order takes the unique one-field index that
    // an equality among the conjuncts fixes (at most one row: the order stays); answers
    // whether the cursor walks that index now, with the equality and its key intervals. Without
    // such an equality a cursor an earlier execution switched walks in record-number order again.
    bool TakeUniqueKeyIndex(TDataCursor& cursor, const std::vector<TExpToken*>& conjuncts, const TExpToken*& keyNode,
                            std::vector<TDataCursor::TKeyInterval>& intervals);
    // A unique key index an earlier execution took and this one did not range: the cursor
    // walks in record-number order again.
    void ReturnToRecordOrder();
    // The range of the previous execution goes unless pass 1 gave the cursor a new one.
    void DropStaleRange();
    bool SortFollowsIndex() const;
    void LockSourcesForRead();
    // A canned SELECT without WITH LOCKS holds its sources' read locks over its start (one
    // lock and one change detection for the first operations) and gives them back once the
    // walk passed a few rows or before a progress report, so other users' writers wait no
    // longer than for one operation.
    void HoldSourcesBriefly();
    // Ends the brief hold and the holds of the join steps' key walks.
    void EndBriefHold() noexcept;
    void UnlockSources();
    // The row walk over the driving table and its join steps.
    bool FirstRow();
    bool NextRow();
    // After the driving table's current record was deleted (the cursor stands on the next).
    bool NextRowAfterDelete();
    bool EvaluateJoinResidual();
    bool EvaluateWhereResidual();
    // The join residual and then the WHERE residual hold (each when present).
    bool RowQualifies();
    // Counts the row for the progress reports: n / total when the driving table moved to
    // another physical record; true when the callback asked for an abort.
    bool CountRowProgress(std::int32_t total, std::int32_t& n, int& lastPercent, std::int32_t& lastRecord);
    // The row walk of a canned SELECT: each qualifying row filled into row, or into the
    // batch's next slot when a batch is given (with its calculated columns), and handed to
    // take, whose false ends the walk; the progress reports and an abort end it too. Answers
    // the last percent reported.
    int WalkResultRows(std::uint8_t* row, const std::function<bool(std::uint8_t*)>& take,
                       TResultRowBatch* batch = nullptr);
    // Reports 100 unless that was the last report.
    void FinishProgress(int lastPercent);
    void ExecuteSelect(TDataCursor*& resultCursor);
    void ExecuteSelectRows();
    void ExecuteWholeTableGroup();
    // The fields a row fill reads and writes, looked up once for a walk (its cursors stay).
    void PlanResultFill();
    void FillResultRow(std::uint8_t* row);
    void ComputeCalculatedColumns(std::uint8_t* row);
    // Every source cursor gives back the BLOB buffers of its current record.
    void ReleaseSourceBlobs();
    // GROUP BY without a running sum, BLOB columns or DISTINCT aggregates each group as its
    // rows arrive (GroupMemoryBytes of groups in memory) and appends the finished groups.
    bool GroupsDuringWalk() const;
    // That walk; the groups in the grouped sort's order, at most limit (-1: all) that pass
    // HAVING. Answers the last percent reported.
    int WalkGroups(std::int32_t limit);
    void AccumulateGroup(bool first, std::uint8_t* source, std::uint8_t* group);
    void FinishAverages(std::uint8_t* group);
    bool EvaluateHaving(std::uint8_t* group);
    void ApplyOrderBy();
    // Sorts the result table by the keys, at most limit records (-1: all); distinct keeps the
    // first of equal keys; grouped runs the group, finishing and HAVING callbacks.
    void SortResult(const std::vector<TResultSortKey>& keys, std::int32_t limit, bool distinct, bool caseInsensitive,
                    bool grouped);
    // The limit of the result's last sort: TOP and MaxRowCount, the smaller (-1: none).
    std::int32_t ResultLimit(std::int32_t top) const;
    void MergeUnion();
    void RemoveUnionDuplicates();
    std::int64_t EvaluateSubQuery(TDataQuery* query, TExpToken* comparison) override;
    // Value callbacks (context: the query). A source column of its table's current record; a
    // result column of the given result record (an INSERT ... SELECT reads its SELECT's result).
    static void FetchSourceColumnValue(TEvaluationServices* context, const std::uint8_t* record, TExpToken* column);
    static void FetchResultColumnValue(TEvaluationServices* context, const std::uint8_t* record, TExpToken* column);

    // ---- data change, definition and transaction statements ----
    // Runs a statement of any kind but SELECT (called by Execute inside its timing).
    void ExecuteNonSelect(TDataCursor*& resultCursor);
    // The data changes; RowsAffected grows as rows are changed.
    void ExecuteInsertValues();
    void ExecuteInsertSelect();
    void ExecuteUpdate();
    void ExecuteDelete();
    // Step 1 of UPDATE and DELETE on their target: NOAUTOINC, the WHERE passes, the joins' order.
    void PrepareDataChangeWalk(TSourceTable& target);
    // The definitions: each opens and closes its cursor within the call.
    void ExecuteCreateTable();
    void ExecuteCreateIndex();
    void ExecuteAlterTable();
    void ExecuteDropTable();
    void ExecuteDropIndex();
    // START TRANSACTION, ROLLBACK and COMMIT on the statement's directory.
    void ExecuteTransactionStatement();
    // A value of INSERT VALUES (no record), of INSERT ... SELECT (a record of the SELECT's
    // result) or of UPDATE (the current source rows); a new node the caller releases.
    TExpToken* EvaluateValue(const TExpToken* value);
    TExpToken* EvaluateOnRecord(const TExpToken* value, const std::uint8_t* record);
    TExpToken* EvaluateOnSources(const TExpToken* value);
    // Stores the value into the target's field of the record (a BLOB through its buffer;
    // inUpdate: the BLOB is emptied first, and messages name UPDATE).
    void StoreTargetValue(const TUpdateField& target, const TUpdateValue& source, const TExpToken* value,
                          std::uint8_t* record, bool inUpdate);

    TQueryStatement* Statement;
    TDataDirectory* Directory = nullptr;
    bool Executed = false;
    bool IsSubSelect = false;
    std::uint8_t Kind = skUnknown;
    bool Parenthesised = false;
    double ExecutionTime = 0;
    bool RequestLive = false;
    std::int32_t RowsAffected = 0;
    std::int32_t MaxRowCount = -1;
    bool Distinct = false;
    bool HasAverage = false;
    bool HasExpressionColumns = false;
    bool HasJoins = false;
    bool NoJoinOptimize = false;
    bool HasWhere = false;
    bool HasHaving = false;
    bool HasOrderBy = false;
    bool HasGroupBy = false;
    std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
    bool OrderByNoCase = false;
    std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
    bool Live = false;
    bool LiveCursor = false;
    bool TargetInMemory = false;
    bool InsertSelect = false;
    TDataQuery* InsertSelectQuery = nullptr;  // owned by the statement
    bool IsUnionMember = false;
    bool HasUnion = false;
    bool UnionAll = true;
    TDataQuery* NextUnionQuery = nullptr;     // owned by the statement
    TDataQuery* PriorUnionQuery = nullptr;
    ShortString TargetTableName;
    ShortString DropIndexName;
    TDataCursor* ResultCursor = nullptr;      // owned unless LiveCursor
    bool WithLocks = false;
    std::vector<std::unique_ptr<TSourceTable>> SourceTables;
    std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
    std::vector<std::unique_ptr<TResultField>> ResultFields;
    // PlanResultFill's steps, one per plain column in result order: the source and result
    // fields (none when absent) and whether the stored bytes go over as they are.
    struct TResultFillStep {
        const TResultField* Field = nullptr;
        const TFieldDescriptor* Source = nullptr;
        const TFieldDescriptor* Result = nullptr;
        bool Copies = false;
        // A copied value: its table, where it lies in the source and result records, its size.
        TSourceTable* Table = nullptr;
        std::uint32_t From = 0;
        std::uint32_t To = 0;
        std::uint32_t Size = 0;
    };
    std::vector<TResultFillStep> ResultFillSteps;
    // Every step copies a stored value of this one table (nil: not so): a row of it is
    // checked once, not per value.
    TSourceTable* ResultFillTable = nullptr;
    std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
    std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
    std::vector<std::unique_ptr<TCreateField>> CreateFields;
    std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
    std::unique_ptr<TCreateIndex> TextIndex;
    TExpToken* WhereExpression = nullptr;     // owned
    TExpToken* HavingExpression = nullptr;    // owned
    bool Encrypted = false;
    ShortString Password;
    std::uint16_t LanguageId = 0;
    std::uint16_t SortId = 0;
    std::uint16_t BlobBlockSize = 512;
    ShortString Description;
    std::uint16_t UserMajorVersion = 1;
    std::uint16_t UserMinorVersion = 0;
    std::int32_t LastAutoInc = -1;
    bool NoAutoInc = false;
    bool NoBackup = false;
    std::int32_t CommitInterval = 0;
    bool CommitFlush = false;
    bool EncryptedGiven = false;
    bool LanguageGiven = false;
    bool SortGiven = false;
    bool BlobBlockSizeGiven = false;
    bool DescriptionGiven = false;
    bool UserMajorVersionGiven = false;
    bool UserMinorVersionGiven = false;
    bool CommitIntervalGiven = false;
    std::int32_t TopCount = -1;
    // The head of a UNION chain: a TOP written after the last member, which limits the
    // merged result (TopCount stays the head member's own).
    std::int32_t UnionTopCount = -1;
    bool IfExists = false;
    bool IfNotExists = false;
    std::vector<std::string> StopWords;
    bool StopWordsGiven = false;
    TCharSet SpaceChars;
    TCharSet IncludeChars;
    bool SelectStar = false;

    // Preparation's working members.
    std::vector<std::unique_ptr<TSourceTable>> AutoIncTables;
    bool WholeTableGroup = false;
    bool CountStarOnly = false;
    bool HasBlobResult = false;
    bool HasCalculatedBlob = false;
    bool OrderByIndexed = false;
    std::uint8_t OrderByIndex = 0;
    bool OrderEqualsSort = false;
    // The canned result is a temporary table of the memory store (ResultHoldsOneRowAtMost);
    // the result cursor's files are deleted when the query lets go of it.
    bool MemoryResult = false;
    bool DropResultFiles = false;
    // The canned result table has had no row since it was created: the first execution need
    // not empty it.
    bool ResultTableUnused = false;
    // A canned query walks its one source table in the ORDER BY's index order, so the rows
    // arrive sorted and ApplyOrderBy has nothing to do.
    bool OrderFromIndex = false;
    // SELECT execution: AND-ed conditions on the first field of the source cursor's index
    // may become the cursor's range (WHERE conditions placed that way, and the table).
    bool KeyRangeWhere = false;
    TSourceTable* RangeSource = nullptr;
    // The source table whose cursor still holds the range of the previous execution: the
    // range this one takes replaces it, or it goes once pass 1 took none.
    TSourceTable* StaleRangeSource = nullptr;
    std::vector<const TExpToken*> RangePlaced;
    // The source table whose cursor walks a unique key index TakeUniqueKeyIndex took.
    TSourceTable* UniqueKeySource = nullptr;
    // The read locks of HoldSourcesBriefly are held.
    bool BriefReadHold = false;
    std::uint16_t HiddenFieldCount = 0;
    TFilter* WhereFilter = nullptr;      // on a source cursor; the cursor's list owns it
    TFilter* SubSelectFilter = nullptr;  // on the result cursor; the cursor's list owns it
    TExpToken* JoinResidual = nullptr;   // owned
    bool HasJoinResidual = false;
    TExpToken* WhereResidual = nullptr;  // owned
    bool HasWhereResidual = false;
    bool FirstGroup = false;
    // Bytes of groups a GROUP BY keeps in memory during the row walk; the rows of further
    // groups go through the result table's grouped sort.
    static constexpr std::size_t DefaultGroupMemoryBytes = std::size_t{64} << 20;
    std::size_t GroupMemoryBytes = DefaultGroupMemoryBytes;

    // WHERE conditions installed as callback filters; dropped with their filters.
    std::vector<std::unique_ptr<TQueryConditionFilter>> ConditionFilters;

    // Working trees of SELECT execution, freed with the query.
    TExpToken* WorkTree1 = nullptr;
    TExpToken* WorkTree2 = nullptr;

private:
    TExpressionParser& Parser() const;
    [[noreturn]] void RaiseParseError(std::string_view message) const;
    // what + ", instead found '" + the current token's text + "'".
    [[noreturn]] void RaiseExpected(std::string_view what) const;
    bool IsKeyword(std::string_view word) const;
    bool IsAnyKeyword(std::initializer_list<std::string_view> words) const;
    void TakeKeyword(std::string_view word, std::string_view what);
    // A name token's text (delimiters removed), then the next token.
    std::string TakeName();
    // An integer token no larger than the bound, then the next token; else what + the token.
    std::uint64_t TakeInteger(std::uint64_t bound, std::string_view what);
    // Parses an expression element in its context name, with its source text.
    TExpToken* ParseElement(int level, unsigned flags, std::string_view context, std::string* text);

    // Table references and correlation names.
    std::string ParseTableReference(bool& inMemory, std::string_view message);
    TSourceTable* AddSourceTable();
    void ParseCorrelationName(TSourceTable* table, std::initializer_list<std::string_view> stopList,
                              const std::vector<std::string_view>* extraStops);
    void CheckDuplicateCorrelationName(const TSourceTable* table) const;

    // Queries and data changes.
    void ParseSelect();
    void ParseSelectColumn(TResultField* field);
    void ParseInto();
    void ParseSourceTables(const std::vector<std::string_view>& stopList);
    void ParseSourceTable(int& ordinal, int& openParentheses, const std::vector<std::string_view>& stopList);
    void ParseJoins(int& ordinal, int& openParentheses);
    void ParseWhere();
    void ParseGroupBy();
    void ParseHaving();
    void ParseOrderBy();
    void ParseTop(std::int32_t& count);
    void ParseWithLocks();
    void ParseLanguage();
    void ParseEncrypted();
    void ParseNoJoinOptimize();
    void ParseUnion();
    void ParseInsert();
    void ParseUpdate();
    void ParseDelete();
    void ParseNoAutoInc();
    void ParseCommitOptions();
    void ParseEndOfStatement();
    void ParseOrderOrGroupItem(ShortString& columnName, ShortString& tableName, std::uint16_t& columnNumber,
                               std::string_view message);
    void ParseUpdateColumn(bool primary);
    void ParseUpdateValue();

    // Definitions and transactions.
    void ParseCreateTable();
    void ParseColumnDefinition(TCreateField* field, bool typeRequired);
    void ParseColumnValue(ShortString& value, int which);
    void ParseColumnAttributes(TCreateField* field, bool alter);
    void ParseIndexOptions(TCreateIndex* index);
    void ParseIndexColumns(TCreateIndex* index);
    void ParseIndexColumn(TCreateIndex* index);
    void ParseCompression(TCreateIndex* index);
    void ParsePrimaryKey(TCreateIndex* index);
    void ParseTableOptions();
    void ParseAlterTableOptions();
    void ParseTextIndex();
    void ParseTableDescription();
    void ParseBlobBlockSize();
    void ParseUserVersion();
    void ParseLastAutoInc();
    void ParseNoBackup();
    void ParseIfNotExists();
    void ParseIfExists();
    std::string ParseEvaluatedText(std::string_view context, std::string_view emptyMessage);
    void ParseCreateIndex();
    void ParseAlterTable();
    void ParseDropTable();
    void ParseDropIndex();
    void ParseStartTransaction();
    void ParseRollback();
    void ParseCommit();

    bool SpansSeveralTablesWalk(TExpToken* node, TSourceTable*& table);
    void PrepareSelect();
    void PrepareInsert();
    void PrepareUpdate();
    void PrepareDelete();
    void ExpandStar(std::size_t& index, TSourceTable* table);
    void CheckResultColumnTypes(TResultField& field);
    void ResolveItems(bool orderBy);
    // A WHERE node handled by the pre-pass (moved out); false when it stays.
    bool ExtractJoinNode(TExpToken*& node, bool underNot);
    bool ExtractJoinComparison(TExpToken*& node);
    void AddJoinResidual(TExpToken*& node);
    // AutoIncTables opened so far (each is opened once per prepare).
    std::size_t autoIncOpened_ = 0;
};

// The value an aggregate column takes in, in place (the buffer holds at least 8 bytes): SUM
// and RUNSUM widen smallint and word to integer and integer to largeint, AVG turns the
// integral types into a float, COUNT takes the integer 1; the others keep it.
void ConvertAggregateInput(std::uint8_t kind, std::uint8_t sourceType, std::uint8_t* value);
// Adds the value into the group's (SUM, RUNSUM, AVG, COUNT) or keeps the smaller or larger
// (MIN, MAX; strings under the language and sort, booleans false first, bytes bytewise).
// Both are of the result type; false when the group value stays as it was.
bool AccumulateAggregate(std::uint8_t kind, const TFieldDescriptor& result, bool groupIsNull, std::uint8_t* groupValue,
                         const std::uint8_t* value, std::uint16_t languageId, std::uint16_t sortId);

// Whether the index serves the wanted order (with allowPrefix, through its leading fields).
bool IndexMatchesOrder(const TSourceTable& source, const TIndexDescriptor& wanted, bool allowPrefix,
                       const TIndexDescriptor& index);

}  // namespace vellum

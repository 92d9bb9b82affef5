#pragma once
// TSourceTable: one table a query reads or changes: its name and correlation name as
// written, the directory and cursor it is opened on, a record buffer, a row condition and
// the join steps that lead from it to further tables. A query over several tables runs as
// nested loops over these objects (First, Next, FirstJoined, NextJoined, AdvanceJoined).
//
// Ownership: a source table belongs to its query; it owns its cursor, record buffer, row
// condition and join steps, and holds one use of its directory, given back when freed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/storage/base/ShortString.h"

namespace vellum {

class TDataDirectory;
class TDataQuery;
class TExpToken;
struct TValueView;
class TJoin;

// Join step types.
enum TJoinKind : std::uint8_t {
    jkNone = 0,   // plain link of a FROM list
    jkInner = 1,
    jkLeftOuter = 2,
    jkRightOuter = 3,
};

class TSourceTable {
public:
    explicit TSourceTable(TDataQuery* query);
    virtual ~TSourceTable();
    TSourceTable(const TSourceTable&) = delete;
    TSourceTable& operator=(const TSourceTable&) = delete;

    // Splits the name into TableName and DatabaseName (nothing while the cursor is open).
    void SetTableName(std::string_view name);
    void SetCorrelationName(std::string_view name);
    // Opens the directory and a query-source cursor on the table; raises the cursor's errors.
    void Open(TDataQuery* query, TPasswordCallback passwordCallback, bool writable);
    void AllocRecordBuffer();
    void FreeRecordBuffer();
    std::uint8_t* RecordBuffer() { return recordBuffer_.empty() ? nullptr : recordBuffer_.data(); }
    const std::uint8_t* RecordBuffer() const { return recordBuffer_.empty() ? nullptr : recordBuffer_.data(); }
    std::size_t RecordBufferSize() const { return recordBuffer_.size(); }
    int FieldIndexByName(std::string_view name) const;
    // The field's number and name, false when the cursor has no such field.
    bool GetFieldDescriptor(int fieldNumber, std::uint16_t& number, ShortString& name) const;

    void AddRowCondition(TExpToken* tree);
    void AddJoinStep(std::uint8_t kind, TExpToken* condition, TSourceTable* inner);
    bool HasJoin(std::uint8_t kind, const TSourceTable* inner) const;
    TJoin* FindJoin(std::uint8_t kind, const TSourceTable* inner) const;
    // 1-based index of the last own join whose inner table the join's condition compares
    // with; 0 when none.
    int LastJoinReferencedBy(const TJoin& join) const;
    void SetLevels();
    void DistributeJoinConditions();
    void CheckJoinConditions();

    // Nested-loop iteration: each move reads the record into the record buffer; at the end
    // EndOfTable is set and the buffer shows no row.
    bool MatchesRowCondition();
    void First();
    void Next();
    bool FirstJoined(std::uint8_t kind);
    bool NextJoined();
    bool AdvanceJoined();
    // The cursor's current record again (a delete left the cursor on the following one),
    // then on from it as NextJoined.
    bool CurrentJoined();
    // Below a LEFT step without a match: this table and every table of its subtree show no
    // row.
    void ShowNoRow();
    // The records a join step found for the outer row through an index (ascending record
    // numbers) stand in for the cursor's walk: First and Next read them, keeping those for
    // which the step's filter tree holds. The tree stays the caller's until EndKeyWalk or the
    // next StartKeyWalk.
    // exact: the condition of the tree the index answered exactly (KeyRangeRecords), or none.
    // records comes back with the list of the walk before (its capacity for the next).
    void StartKeyWalk(std::vector<std::int32_t>& records, const TExpToken* tree, const TExpToken* exact);
    void EndKeyWalk();
    // The key walks of a canned SELECT read this inner table under one statement read lock
    // across the outer rows (one lock and one change detection), held for up to 10 ms, then
    // given back for a pause of 4 ms in which the reads lock as each needs, so that other
    // users' writers wait no longer than about one hold. Nothing while the lock is held
    // already (the query's brief hold).
    void HoldReadForKeyWalks();
    // Gives that lock back (the query's progress reports and the end of its walk).
    void EndKeyWalkHold() noexcept;

    TDataQuery* Query;
    TDataDirectory* Directory = nullptr;  // one use held
    std::unique_ptr<TDataCursor> Cursor;
    bool InMemory = false;
    std::uint16_t Level = 0;
    std::uint16_t Ordinal = 0;
    ShortString DatabaseName;
    ShortString TableName;
    ShortString CorrelationName;
    bool EndOfTable = false;
    TExpToken* RowCondition = nullptr;  // owned
    std::vector<std::unique_ptr<TJoin>> Joins;

private:
    bool RunJoinSteps();
    bool Joined();
    // The next record of the key walk that passes into the record buffer (0), or the end.
    EngineCode NextOfKeyWalk();

    std::vector<std::uint8_t> recordBuffer_;
    // The key walk: its records, the next to read, and the records read ahead of the rows
    // (several under one read of the cursor).
    bool keyWalk_ = false;
    std::vector<std::int32_t> walkRecords_;
    std::size_t walkNext_ = 0;
    const TExpToken* walkTree_ = nullptr;
    const TExpToken* walkExact_ = nullptr;
    std::vector<std::uint8_t> walkBatch_;
    std::size_t walkBatchCount_ = 0;
    std::size_t walkBatchNext_ = 0;
    // The statement read lock HoldReadForKeyWalks took, and when; the pause before the next.
    bool walkHold_ = false;
    std::chrono::steady_clock::time_point walkHoldStart_;
    bool walkPause_ = false;
    std::chrono::steady_clock::time_point walkPauseStart_;
};

// Column values of the nested loops: a column node bound to a source table (its table
// object) takes the value of its field in that table's record buffer; the record argument
// is not used. A table that shows no row gives NULL.
void SourceColumnValue(TEvaluationServices* context, const std::uint8_t* record, TExpToken* column);
// The same value shown where it lies in the table's record buffer (see TColumnViewFunction).
bool SourceColumnView(TEvaluationServices* context, const std::uint8_t* record, const TExpToken* column,
                      TValueView& view);
// A column of the table's field list in the record (the column's field number): value,
// size (string: length + 1; memo: text with a zero after it) and null flag. A BLOB is read
// whole; one that cannot be read is NULL.
void RecordColumnValue(TDataCursor& cursor, std::uint8_t* record, TExpToken* column);

}  // namespace vellum

// TSourceTable: naming and opening a source table, its row condition and join steps, and
// the nested-loop iteration over it and the tables its join steps lead to.

#include "engine/sql/SourceTable.h"

#include <algorithm>
#include <cstring>

#include "engine/core/session/DataDirectory.h"
#include "engine/core/table/DataTable.h"
#include "engine/core/session/DataSession.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionChecker.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TokenHolder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/JoinStep.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/base/PathHelpers.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

// Walks one source table of a query row by row and combines its rows with those of the inner
// tables its join steps lead to. A table is named and opened first, then positioned by First or
// CurrentJoined, and moved on by Next and AdvanceJoined. Rows come from the cursor or from a
// prepared list of record numbers, and land in one record buffer that the column readers at the
// end use. EndOfTable is the shared signal: it ends the loops here and makes the table's columns
// read as NULL.
constexpr std::string_view MemoryDatabaseName = "Memory";

// Gives null as soon as a link of the chain is absent, so callers need one test instead of three.
// SetTableName treats null as a local session, while Open does nothing.
TDataSession* SessionOf(const TDataQuery* query)
{
    if (query == nullptr || query->Statement == nullptr || query->Statement->Directory == nullptr) return nullptr;
    return query->Statement->Directory->GetSession();
}

}  // namespace

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

TSourceTable::~TSourceTable()
{
    // The order matters: the hold is released through the cursor, so it goes first, and the cursor
    // was built on Directory, so it is destroyed before the directory is closed.
    EndKeyWalkHold();
    FreeExpTokenTree(RowCondition);
    Joins.clear();
    FreeRecordBuffer();
    Cursor.reset();
    if (Directory != nullptr) {
        Directory->GetSession()->CloseDataDirectory(Directory);
        Directory = nullptr;
    }
}

void TSourceTable::SetTableName(std::string_view name)
{
    // The name is frozen while the cursor is open, since the cursor was given it on opening.
    if (Cursor && Cursor->IsOpen()) return;
    // Either delimiter is read as the platform's.
    const ShortString written = SlashesToBackslashes(name);
    // An unchanged name leaves DatabaseName alone as well. InMemory is read below, so it has to be
    // set before the name is.
    if (written == TableName) return;
    const std::string_view text = written.View();
    TDataSession* session = SessionOf(Query);
    const bool serverSession = session != nullptr && session->IsServerSession();
    // For "C:/data/orders.dat" the split falls on the last backslash, which leaves "orders" as the
    // table and "C:\data" as the database of a local session.
    const std::size_t split = text.find_last_of(":/\\");
    if (InMemory) {
        TableName = ExtractBaseFileName(text, ".DAT");
        DatabaseName = MemoryDatabaseName;
    } else if (split != std::string_view::npos) {
        TableName = ExtractBaseFileName(text, ".DAT");
        const std::string_view path = text.substr(0, split + 1);
        DatabaseName = serverSession ? TrimBackslashes(path) : StripTrailingBackslash(path);
    } else {
        TableName = RemoveFileExt(text, ".DAT");
        const TDataDirectory* directory = Query != nullptr && Query->Statement != nullptr
                                              ? Query->Statement->Directory
                                              : nullptr;
        // A bare name takes its database from the statement's directory: its database name in a
        // server session, its path in a local one.
        if (directory != nullptr)
            DatabaseName = serverSession ? directory->DatabaseName() : directory->GetPath();
        else
            DatabaseName.Clear();
    }
    // Only an empty correlation name is filled, so an alias given earlier survives this call.
    if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name)
{
    if (Cursor && Cursor->IsOpen()) return;
    if (CorrelationName.View() != name) CorrelationName = name;
}

// Without a session this returns without creating a cursor. Otherwise it replaces the cursor, and
// an error while opening it reaches the caller after the password callback has been removed.
void TSourceTable::Open(TDataQuery* query, TPasswordCallback passwordCallback, bool writable)
{
    TDataSession* session = SessionOf(query);
    if (session == nullptr) return;
    // The directory is kept across repeated opens and closed only by the destructor.
    if (Directory == nullptr) {
        if (InMemory) {
            Directory = session->OpenDataDirectory(MemoryDatabaseName, {});
        } else if (session->IsServerSession()) {
            ShortString path;
            session->GetDatabasePath(DatabaseName.View(), path);
            bool flag = false;
            session->GetDatabaseFlag(DatabaseName.View(), flag);
            Directory = session->OpenDataDirectory(DatabaseName.View(), path.View());
        } else {
            Directory = session->OpenDataDirectory(DatabaseName.View(), DatabaseName.View());
        }
    }
    Cursor = std::make_unique<TDataCursor>(Directory);
    Cursor->SetTableName(TableName.View());
    Cursor->SetReadOnly(!writable);
    Cursor->SetExclusive(false);
    Cursor->SetInMemory(InMemory);
    Cursor->SetQuerySource(true);
    // The password callback holds only for the open.
    Cursor->SetPasswordCallback(query, passwordCallback != nullptr ? passwordCallback : &TDataQuery::AskPassword);
    try {
        Cursor->Open();
    } catch (...) {
        Cursor->SetPasswordCallback(nullptr, nullptr);
        throw;
    }
    Cursor->SetPasswordCallback(nullptr, nullptr);
    // A buffer sized for an earlier cursor may not fit this one. Next and CurrentJoined allocate
    // it again when they find it empty.
    FreeRecordBuffer();
}

void TSourceTable::AllocRecordBuffer()
{
    FreeRecordBuffer();
    if (Cursor) recordBuffer_.assign(Cursor->GetRecordBufferSize(), 0);
}

void TSourceTable::FreeRecordBuffer()
{
    recordBuffer_.clear();
    recordBuffer_.shrink_to_fit();
}

// Gives 0 when the table is not open.
int TSourceTable::FieldIndexByName(std::string_view name) const
{
    return Cursor && Cursor->IsOpen() ? Cursor->FieldIndexByName(name) : 0;
}

// On false both output arguments keep the values the caller gave them.
bool TSourceTable::GetFieldDescriptor(int fieldNumber, std::uint16_t& number, ShortString& name) const
{
    if (!Cursor || !Cursor->IsOpen()) return false;
    const TFieldDescriptor* d = Cursor->CursorField(fieldNumber);
    if (d == nullptr) return false;
    number = d->FieldNumber;
    name = d->FieldName;
    return true;
}

// The table takes over the tree: it becomes part of RowCondition, which the destructor frees. The
// parent link is cut first because the tree no longer hangs below its former node.
void TSourceTable::AddRowCondition(TExpToken* tree)
{
    if (tree == nullptr) return;
    tree->Parent = nullptr;
    CombineConditions(RowCondition, tree);
}

// Keeps one step per inner table and kind: a further condition is added to the step already there,
// and a step still marked jkNone also takes it. Otherwise a new step goes to the end of the list,
// which is the order RunJoinSteps follows.
void TSourceTable::AddJoinStep(std::uint8_t kind, TExpToken* condition, TSourceTable* inner)
{
    for (auto& join : Joins)
        if (join->Inner == inner && (join->JoinKind == kind || join->JoinKind == jkNone)) {
            join->AddCondition(kind, condition);
            return;
        }
    Joins.push_back(std::make_unique<TJoin>(this, inner, condition, kind));
}

// Matches the kind exactly, so a jkNone step is found only when jkNone is asked for. The step
// stays owned by Joins.
TJoin* TSourceTable::FindJoin(std::uint8_t kind, const TSourceTable* inner) const
{
    for (const auto& join : Joins)
        if (join->Inner == inner && join->JoinKind == kind) return join.get();
    return nullptr;
}

bool TSourceTable::HasJoin(std::uint8_t kind, const TSourceTable* inner) const { return FindJoin(kind, inner) != nullptr; }

// Searches from the end and answers with a position counted from 1, so that 0 can mean none. With
// steps to B, C and D, a join that refers to B and C gives 2.
int TSourceTable::LastJoinReferencedBy(const TJoin& join) const
{
    for (std::size_t i = Joins.size(); i-- > 0;)
        if (join.ReferencesTable(Joins[i]->Inner)) return static_cast<int>(i + 1);
    return 0;
}

// Numbers the inner tables by their distance from this one, whose own Level is the starting point
// and must be set already. With three tables and A at 0, B becomes 1 and C 2. If C led back to A,
// A would get 3 and the walk would stop there, because 3 reaches the limit. Without a query the
// limit is 0 and no level is assigned.
void TSourceTable::SetLevels()
{
    // A join tree is never deeper than the query has tables; a longer chain is a cycle.
    std::vector<TSourceTable*> pending{this};
    const std::size_t limit = Query != nullptr ? Query->SourceTables.size() : 0;
    while (!pending.empty()) {
        TSourceTable* table = pending.back();
        pending.pop_back();
        for (auto& join : table->Joins) {
            if (join->JoinKind == jkNone || join->Inner == nullptr) continue;
            if (table->Level >= limit) continue;
            join->Inner->Level = static_cast<std::uint16_t>(table->Level + 1);
            pending.push_back(join->Inner);
        }
    }
}

void TSourceTable::DistributeJoinConditions()
{
    for (auto& join : Joins)
        if (join->Condition != nullptr) join->DistributeCondition();
}

void TSourceTable::CheckJoinConditions()
{
    for (auto& join : Joins) {
        if (join->JoinKind == jkNone || join->Condition == nullptr) continue;
        CheckExpression(VELLUM_SQLPARSE, {}, {}, true, true, &TDataQuery::ResolveSourceColumn, Query, nullptr, join->Condition,
                        "JOIN clause");
    }
}

// ---------------------------------------------------------------------------------------
// Nested loops

bool TSourceTable::MatchesRowCondition()
{
    if (RowCondition == nullptr) return true;
    const std::uint16_t locale = Query != nullptr ? Query->LanguageId : 0;
    const std::uint16_t sort = Query != nullptr ? Query->SortId : 0;
    // Column values are fetched through SourceColumnValue, which looks at EndOfTable, so that flag
    // must be set for the row before this is called.
    TokenHolder result(EvaluateExpression(RowCondition, RecordBuffer(), Query, locale, sort, &SourceColumnValue));
    // A NULL result counts as no match, as SQL asks of a condition that is neither true nor false.
    return result->IsNull == 0 && result->ValueCapacity() >= 2 && GetU16(result->Value()) != 0;
}

// Makes Next take its rows from this list of record numbers instead of the cursor's own order. The
// list is swapped in, so the caller's vector comes back with the former contents. The two trees
// are only pointed to and must outlive the walk.
void TSourceTable::StartKeyWalk(std::vector<std::int32_t>& records, const TExpToken* tree, const TExpToken* exact)
{
    walkExact_ = exact;
    keyWalk_ = true;
    walkRecords_.swap(records);
    walkTree_ = tree;
    walkNext_ = walkBatchCount_ = walkBatchNext_ = 0;
}

// Drops the list and the borrowed trees without freeing the trees. A read lock held for the walk
// is separate and ends through EndKeyWalkHold.
void TSourceTable::EndKeyWalk()
{
    keyWalk_ = false;
    walkRecords_.clear();
    walkTree_ = nullptr;
    walkExact_ = nullptr;
    walkNext_ = walkBatchCount_ = walkBatchNext_ = 0;
}

// Meant to be called again and again during a walk; each call takes at most one step between
// pausing and holding. If the first call comes at 0 ms, the pause starts then, a call at 4 ms
// takes the lock, one at 14 ms releases it, and the next lock comes at 18 ms at the earliest.
void TSourceTable::HoldReadForKeyWalks()
{
    // A live result walks at the application's pace; a data change writes its sources.
    if (Query == nullptr || Query->Kind != skSelect || Query->Live || !Cursor || !Cursor->IsOpen() ||
        Cursor->GetTable() == nullptr)
        return;
    // A writer of another process tries again every 3 ms: each pause between two holds is
    // longer, so that its try finds the lock free.
    constexpr auto HoldTime = std::chrono::milliseconds(10);
    constexpr auto PauseTime = std::chrono::milliseconds(4);
    const auto now = std::chrono::steady_clock::now();
    const bool held = Cursor->GetTable()->StatementReadLock().Held;
    if (walkHold_) {
        // A lock that is no longer held ends the hold early, whatever time is left.
        if (held && now - walkHoldStart_ < HoldTime) return;
        EndKeyWalkHold();
        return;
    }
    if (held) {
        // Another hold (the query's brief one); the pause starts when it ends.
        walkPause_ = false;
        return;
    }
    if (!walkPause_) {
        walkPause_ = true;
        walkPauseStart_ = now;
        return;
    }
    if (now - walkPauseStart_ < PauseTime) return;
    walkPause_ = false;
    Cursor->LockTableRead();
    // The lock's own state decides whether a hold has begun. If it was not obtained, the next call
    // starts a new pause.
    walkHold_ = Cursor->GetTable()->StatementReadLock().Held;
    walkHoldStart_ = now;
}

void TSourceTable::EndKeyWalkHold() noexcept
{
    if (!walkHold_) return;
    // The flags change before the unlock, so a release that throws cannot leave this object
    // believing that it still holds the lock.
    walkHold_ = false;
    walkPause_ = true;
    walkPauseStart_ = std::chrono::steady_clock::now();
    try {
        if (Cursor && Cursor->IsOpen()) Cursor->UnlockTableRead();
    } catch (const EVellumEngineError&) {
        // A release that failed leaves the flags showing the lock as not held.
    }
}

// Serves rows from a batch of up to 32 copied records and refills it when it is used up. The
// record buffer must be allocated, since its size sets the spacing of the batch: with 100-byte
// records the third row starts at byte 200.
EngineCode TSourceTable::NextOfKeyWalk()
{
    constexpr std::size_t BatchRecords = 32;
    const std::size_t size = recordBuffer_.size();
    if (walkBatchNext_ == walkBatchCount_) {
        walkBatchNext_ = walkBatchCount_ = 0;
        walkBatch_.resize(BatchRecords * size);
        // One lock and one change detection for the batch, where the walks' hold has none.
        TDataCursor::TReadScope read(*Cursor);
        while (walkBatchCount_ < BatchRecords && walkNext_ < walkRecords_.size()) {
            const std::int32_t n = walkRecords_[walkNext_++];
            // walkNext_ already points past n here, so this looks at the following entry. In the
            // list 7, 8, 12 the flag is true for 7 and false for 8.
            const bool adjacent = walkNext_ < walkRecords_.size() && walkRecords_[walkNext_] == n + 1;
            // A record that does not pass leaves the count as it is, so the next one is read into
            // the same slot.
            if (Cursor->ReadRecordPassing(n, walkTree_, walkExact_, walkBatch_.data() + walkBatchCount_ * size, adjacent,
                                          walkRecords_.size()))
                ++walkBatchCount_;
        }
    }
    // The fill loop stops only at a full batch or the end of the list, so an empty batch means
    // that no record is left.
    if (walkBatchNext_ == walkBatchCount_) {
        std::fill(recordBuffer_.begin(), recordBuffer_.end(), std::uint8_t{0});
        return VELLUM_EOF;
    }
    std::memcpy(RecordBuffer(), walkBatch_.data() + walkBatchNext_++ * size, size);
    return 0;
}

// Moves to the next row that meets the row condition, or sets EndOfTable. Join steps are not run
// here; that is left to Joined.
void TSourceTable::Next()
{
    if (recordBuffer_.empty()) AllocRecordBuffer();
    EndOfTable = false;
    for (;;) {
        const EngineCode code = keyWalk_ ? NextOfKeyWalk() : Cursor->GetNextRecord(RecordBuffer());
        // Any answer but a record ends the walk (8706 at the end of the table).
        EndOfTable = code != 0;
        if (EndOfTable || RowCondition == nullptr || MatchesRowCondition()) break;
    }
}

void TSourceTable::First()
{
    // A key walk rewinds its list and drops the current batch, so the records are read again. This
    // lets an inner table be restarted for each outer row.
    if (keyWalk_)
        walkNext_ = walkBatchCount_ = walkBatchNext_ = 0;
    else
        Cursor->StartForwardWalk();
    Next();
}

// Puts this table and those its steps lead to into the no-row state, in which SourceColumnValue
// gives NULL. The count of visits is bounded by the number of tables plus one, so a cycle of joins
// cannot keep the loop going.
void TSourceTable::ShowNoRow()
{
    std::vector<TSourceTable*> pending{this};
    std::size_t visited = 0;
    const std::size_t limit = Query != nullptr ? Query->SourceTables.size() + 1 : 1;
    while (!pending.empty() && visited++ < limit) {
        TSourceTable* table = pending.back();
        pending.pop_back();
        table->EndOfTable = true;
        std::fill(table->recordBuffer_.begin(), table->recordBuffer_.end(), std::uint8_t{0});
        for (auto& join : table->Joins)
            if (join->Inner != nullptr) pending.push_back(join->Inner);
    }
}

// Steps run in list order and the first failure ends the pass, leaving the inner tables of later
// steps on whatever they showed before.
bool TSourceTable::RunJoinSteps()
{
    for (auto& join : Joins)
        if (!join->Step()) return false;
    return true;
}

// Keeps the current row if all its steps succeed, otherwise moves on until a row does or the table
// ends. Needs a current row to start from.
bool TSourceTable::Joined()
{
    if (Joins.empty()) return true;
    while (!EndOfTable) {
        if (RunJoinSteps()) return true;
        Next();
    }
    return false;
}

// The result is false for a LEFT step without a match too; the caller has to look at the kind to
// accept the row of NULLs, as AdvanceJoined does.
bool TSourceTable::FirstJoined(std::uint8_t kind)
{
    First();
    const bool found = !EndOfTable && Joined();
    // A LEFT step without a match: nothing below it is stepped, every table shows no row.
    if (!found && kind == jkLeftOuter) ShowNoRow();
    return found;
}

bool TSourceTable::NextJoined()
{
    Next();
    return !EndOfTable && Joined();
}

// Starts from the record the cursor stands on instead of the first one. If that record fails the
// row condition or the join steps, the search goes forward from there.
bool TSourceTable::CurrentJoined()
{
    if (recordBuffer_.empty()) AllocRecordBuffer();
    EndOfTable = Cursor->GetCurrentRecord(RecordBuffer(), false) != 0;
    if (EndOfTable) return false;
    if (RowCondition != nullptr && !MatchesRowCondition()) return NextJoined();
    return Joined();
}

// Delivers the next combination of rows, with the last join turning fastest. If B has rows 1 and 2
// and C has rows 1 and 2 for one outer row, the order is B1 C1, B1 C2, B2 C1, B2 C2, and only then
// does the outer table move.
bool TSourceTable::AdvanceJoined()
{
    // An inner table set to no row by a LEFT step stops here, so its row of NULLs is delivered
    // once.
    if (EndOfTable) return false;
    if (Joins.empty()) {
        Next();
        return !EndOfTable;
    }
    // Advances join i, or else the joins before it and restarts join i's inner table.
    auto advance = [this](auto& self, std::size_t i) -> bool {
        TJoin& join = *Joins[i];
        if (join.Inner->AdvanceJoined()) return true;
        // If the restarted inner table has no row for the new combination, the earlier joins are
        // advanced again, unless the step is LEFT and accepts NULLs.
        while (i > 0 && self(self, i - 1)) {
            // The filter of the step stays as it is: the outer row has not moved.
            if (join.Inner->FirstJoined(join.JoinKind) || join.JoinKind == jkLeftOuter) return true;
        }
        return false;
    };
    if (advance(advance, Joins.size() - 1)) return true;
    // The inner tables have no combination left for this outer row. Each further outer row runs
    // all steps anew until one row passes them.
    for (;;) {
        Next();
        if (EndOfTable) return false;
        if (RunJoinSteps()) return true;
    }
}

// ---------------------------------------------------------------------------------------
// Column values

namespace {

// A BLOB column's whole value through BLOB access on the record: a memo as zero-terminated
// text, any other BLOB as its bytes. An empty BLOB, or one that cannot be read, is NULL.
void ReadBlobColumn(TDataCursor& cursor, std::uint8_t* record, const TFieldDescriptor& d, TExpToken* column)
{
    const bool memo = d.SubType == fldstMemo;
    auto none = [&] {
        SetValueSize(column, 1);
        SetNullValue(column);
    };
    // A zero first byte of the field in the record marks an empty BLOB, so it need not be opened.
    if (record[d.Offset] == 0) return none();
    std::uint32_t size = 0;
    if (cursor.OpenBlob(column->FieldNo, record, true, false, size, false, 1) != 0) return none();
    // One value never exceeds what a value buffer can be sized to.
    constexpr std::uint32_t largest = 0x7FFFFFF0u;
    std::uint32_t read = 0;
    EngineCode code = 0;
    if (size > 0 && size <= largest) {
        // A memo gets one byte more for the terminator written below.
        SetValueSize(column, static_cast<std::int32_t>(size + (memo ? 1u : 0u)));
        code = cursor.ReadBlob(column->FieldNo, record, true, read, size, column->Value(), 0);
    }
    // Closes the BLOB before the result is judged, so a failed read or an excessive size does not
    // leave it open.
    cursor.CloseBlob(column->FieldNo, record, true, false);
    if (size == 0 || size > largest || code != 0 || read != size) return none();
    column->IsNull = 0;
    if (memo) {
        column->Value()[size] = 0;
        const auto* text = reinterpret_cast<const char*>(column->Value());
        // The size of a memo ends at its first zero byte and includes the terminator: "abc" gives
        // 4, and ten stored bytes with a zero in fourth place give 4 as well.
        column->DataSize = static_cast<std::int32_t>(strnlen(text, size)) + 1;
    } else {
        column->DataSize = static_cast<std::int32_t>(size);
    }
}

}  // namespace

// Fills the column token from the given record, sizing its value buffer before anything is written
// to it. Without an open table, a record or such a field the value is NULL.
void RecordColumnValue(TDataCursor& cursor, std::uint8_t* record, TExpToken* column)
{
    const TFieldDescriptor* d = cursor.IsOpen() && cursor.GetTable() != nullptr && record != nullptr
                                    ? cursor.GetTable()->GetFieldDescriptor(column->FieldNo)
                                    : nullptr;
    if (d == nullptr) {
        SetValueSize(column, column->DataType == fldString ? 1 : std::max<std::int32_t>(column->DataSize, 1));
        SetNullValue(column);
        return;
    }
    if (d->FieldType == fldBlob) {
        ReadBlobColumn(cursor, record, *d, column);
        return;
    }
    // At least 4 bytes are reserved, even for a field stored in fewer.
    SetValueSize(column, std::max<std::int32_t>(d->PhysicalSize, 4));
    bool blank = false;
    cursor.GetTableFieldValue(column->FieldNo, record, blank, column->Value());
    if (blank) {
        SetValueSize(column, d->FieldType == fldString ? 1 : d->PhysicalSize);
        SetNullValue(column);
        return;
    }
    column->IsNull = 0;
    if (d->FieldType == fldString) {
        const auto* text = reinterpret_cast<const char*>(column->Value());
        // The search for the terminator stops at the field's physical size, so text that fills the
        // field is not read beyond it.
        column->DataSize = static_cast<std::int32_t>(strnlen(text, d->PhysicalSize)) + 1;
    } else if (d->IsAutoInc()) {
        column->DataSize = 4;
    }
}

// Avoids copying a value by pointing the view at the table's record buffer. The view therefore
// holds only until that buffer is filled with another row. False tells the caller to use
// SourceColumnValue.
bool SourceColumnView(TEvaluationServices*, const std::uint8_t*, const TExpToken* column, TValueView& view)
{
    // What RecordColumnValue reads from the table's current row, where it lies; anything
    // else (no row, no such field, a BLOB) takes the copy.
    auto* table = static_cast<TSourceTable*>(column->TableObject);
    if (table == nullptr || !table->Cursor || table->EndOfTable || table->RecordBuffer() == nullptr) return false;
    TDataCursor& cursor = *table->Cursor;
    if (!cursor.IsOpen() || cursor.GetTable() == nullptr || column->FieldNo < 1 ||
        column->FieldNo > cursor.GetTable()->GetFieldCount())
        return false;
    const TFieldDescriptor* d = cursor.GetTable()->GetFieldDescriptor(column->FieldNo);
    return d != nullptr && TDataCursor::ViewStoredField(*d, table->RecordBuffer(), column, 4, view);
}

// Reads the column from the table named by its token, not from the record passed in, so one
// expression can combine the current rows of several joined tables.
void SourceColumnValue(TEvaluationServices*, const std::uint8_t*, TExpToken* column)
{
    auto* table = static_cast<TSourceTable*>(column->TableObject);
    // A table that shows no row (a LEFT step without a match) gives NULL, its auto-increment
    // field too.
    const bool row = table != nullptr && table->Cursor && !table->EndOfTable;
    if (!row) {
        SetValueSize(column, column->DataType == fldString ? 1 : std::max<std::int32_t>(column->DataSize, 1));
        SetNullValue(column);
        return;
    }
    RecordColumnValue(*table->Cursor, table->RecordBuffer(), column);
}

}  // namespace vellum

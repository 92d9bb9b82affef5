// Result tables and live results: whether a SELECT can hand back its source cursor, the
// index that serves its ORDER BY, the field layout of a live result, where a result (or a
// definition's table) lives, and the canned result table with its hidden AVG counters.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/ExpToken.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/base/CharSet.h"
#include "engine/storage/base/PathHelpers.h"
#include "engine/storage/files/StorageFiles.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

constexpr std::string_view MemoryDatabaseName = "Memory";
// Longer result column names are cut to this length, in live and canned results alike.
constexpr std::size_t MaxResultNameLength = 30;
constexpr std::size_t MaxOriginLength = 100;
constexpr std::string_view InternalOrderIndexName = "___Internal___";
constexpr std::string_view AverageCounterName = "Sys__Avg__Count";
// ReleaseResultCursor looks for these files to tell whether a memory table is still there.
constexpr std::array<std::string_view, 3> ResultFileExtensions = {".DAT", ".IDX", ".BLB"};
// The record cache of a private result at most: its rows are written once and read in
// order, so a larger cache only holds records that have been written back already.
constexpr std::uint32_t ResultDataCacheBytes = 256u << 10;

ShortString First(const ShortString& text, std::size_t n) { return ShortString(text.View().substr(0, n)); }

bool IsBytesType(std::uint8_t type) { return type == fldBytes || type == fldVarBytes; }

// The declared size of a field of that type and value size.
std::uint8_t DeclaredSize(std::uint8_t type, std::uint16_t size)
{
    // The value size of a string includes its terminating zero, so 21 bytes declare 20 characters;
    // a size of 0 stays 0 instead of wrapping.
    if (type == fldString) return static_cast<std::uint8_t>(size > 0 ? size - 1 : 0);
    if (IsBytesType(type)) return static_cast<std::uint8_t>(std::min<std::uint16_t>(size, 255));
    return 0;
}

// A result column's origin: the source table, the field and the directory it comes from.
void SetOrigin(TFieldDescriptor& d, const TResultField& f)
{
    // Without a source table the descriptor keeps the origin it had. Otherwise the origin is the
    // table and column name joined by a dot, cut to MaxOriginLength.
    const auto* table = static_cast<const TSourceTable*>(f.SourceTable);
    if (table == nullptr) return;
    const std::string origin = table->TableName.Str() + "." + f.ColumnName.Str();
    d.OriginName = ShortString(std::string_view(origin).substr(0, MaxOriginLength));
    d.OriginFieldNumber = static_cast<std::int16_t>(f.SourceFieldNumber);
    // Remote or server sessions name the database instead of the path: seam.
    if (table->Directory != nullptr) d.OriginDatabase = table->Directory->GetPath();
}

// Null means there is no stored field behind the column, and callers then build the descriptor
// from the types held in the result field.
const TFieldDescriptor* SourceField(const TResultField& f)
{
    const auto* table = static_cast<const TSourceTable*>(f.SourceTable);
    if (table == nullptr || !table->Cursor || f.SourceFieldNumber == 0) return nullptr;
    return table->Cursor->CursorField(f.SourceFieldNumber);
}

// The same directory, table name and memory flag.
bool SameTable(const TSourceTable& a, const TSourceTable& b)
{
    return a.InMemory == b.InMemory && SameTextNoCase(a.TableName.View(), b.TableName.View()) &&
           SameTextNoCase(a.DatabaseName.View(), b.DatabaseName.View());
}

}  // namespace

// Tells whether reading by index yields the wanted order. With allowPrefix the index may have
// further fields behind the wanted ones: an order by field 3 is served by an index on fields 3 and
// 5. An index on 5 and 3 does not match, since fields are compared by position.
bool IndexMatchesOrder(const TSourceTable& source, const TIndexDescriptor& wanted, bool allowPrefix,
                       const TIndexDescriptor& index)
{
    if (!allowPrefix && wanted.FieldCount != index.FieldCount) return false;
    if (wanted.Descending != index.Descending) return false;
    const std::size_t count = std::min<std::size_t>(wanted.FieldCount, MaxIndexFields);
    // Case handling matters only if a key field is a string; an order on numbers alone accepts an
    // index with either setting.
    bool anyString = false;
    for (std::size_t i = 0; i < count; ++i) {
        const TFieldDescriptor* d = source.Cursor ? source.Cursor->CursorField(wanted.FieldNumbers[i]) : nullptr;
        if (d != nullptr && d->FieldType == fldString) anyString = true;
    }
    if (anyString && wanted.CaseInsensitive != index.CaseInsensitive) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (index.FieldNumbers[i] != wanted.FieldNumbers[i] || index.FieldDescending[i] != wanted.FieldDescending[i])
            return false;
    return true;
}

// A live result is the source cursor itself, so whatever merges, drops, regroups or limits rows,
// or sends them to a named target, needs a canned table. FindOrderIndex must have run before, as
// OrderByIndexed is read here.
bool TDataQuery::CanBeLive() const
{
    if (!RequestLive || !TargetTableName.empty() || TargetInMemory) return false;
    if (Distinct || SourceTables.size() > 1 || HasJoins || !JoinExpressions.empty() || HasGroupBy ||
        WholeTableGroup || HasHaving)
        return false;
    if (HasOrderBy && !OrderByIndexed) return false;
    // Negative counts mean no limit; a limit of 0 rows is still a limit and rules a live result
    // out.
    if (HasCalculatedBlob || TopCount >= 0 || MaxRowCount >= 0) return false;
    const TDataQuery* master = Statement != nullptr ? Statement->MasterQuery : nullptr;
    // The statement's master query has to be its only query. Another query is refused only if a
    // union continues after it.
    if (master != this) {
        if (HasUnion && NextUnionQuery != nullptr) return false;
    } else if (Statement != nullptr && Statement->Queries.size() != 1) {
        return false;
    }
    // A sub-select has further bars: no expression columns, and not the table that the outer
    // INSERT, UPDATE or DELETE changes.
    if (IsSubSelect) {
        for (const auto& f : ResultFields)
            if (f->IsExpression) return false;
        // A sub-select of the statement's own target reads a snapshot taken before the change.
        if (master != nullptr && master != this &&
            (master->Kind == skInsert || master->Kind == skUpdate || master->Kind == skDelete) &&
            !master->SourceTables.empty() && !SourceTables.empty() &&
            SameTable(*master->SourceTables.front(), *SourceTables.front()))
            return false;
    }
    return true;
}

// Checks the ORDER BY columns and looks for an index of the first source table that already gives
// their order. CanBeLive and SortFollowsIndex build on the OrderByIndexed and OrderByIndex it
// leaves; with no match they stay false and 0.
void TDataQuery::FindOrderIndex()
{
    OrderByIndexed = false;
    OrderByIndex = 0;
    if (SourceTables.empty()) return;
    TSourceTable& source = *SourceTables.front();
    if (!source.Cursor || source.Cursor->GetTable() == nullptr) return;
    TIndexDescriptor wanted;
    wanted.Name = ShortString(std::string(InternalOrderIndexName) +
                              std::to_string(source.Cursor->GetSecondaryIndexCount() + 1));
    wanted.CaseInsensitive = OrderByNoCase;
    wanted.FieldCount = static_cast<std::uint8_t>(std::min<std::size_t>(OrderByFields.size(), 255));
    // Starts true and is and-ed with each item below, so it ends true only if every item descends:
    // a DESC, b DESC gives true, and a DESC, b gives false.
    wanted.Descending = !OrderByFields.empty();
    for (std::size_t i = 0; i < OrderByFields.size(); ++i) {
        const TOrderByField& item = *OrderByFields[i];
        const TResultField* f = nullptr;
        // Column numbers count from 1, and 0 means the item goes by name. The range test comes
        // before the subtraction, so column 4 of 3 raises an error instead of reading past the
        // list.
        if (item.ColumnNumber != 0) {
            if (item.ColumnNumber > ResultFields.size())
                RaiseParseError("Invalid column number '" + std::to_string(item.ColumnNumber) + "'" +
                                " specified in ORDER BY clause");
            f = ResultFields[item.ColumnNumber - 1u].get();
        } else {
            int n = 0;
            f = FindResultColumn(true, item.ColumnName.View(), item.TableName.View(), n);
            if (f == nullptr)
                RaiseParseError("Invalid column name '" + item.ColumnName.Str() + "'" + " or table correlation name " +
                                "'" + item.TableName.Str() + "'" + " specified in ORDER BY clause");
        }
        // The values of expressions and aggregates are not stored in the source, so no index can
        // hold their order.
        if (f->IsExpression || f->AggregateKind != akNone) return;
        // No index holds more key fields.
        if (i >= MaxIndexFields) return;
        // A negative lookup result becomes 0 rather than wrapping to a large unsigned field
        // number.
        wanted.FieldNumbers[i] = static_cast<std::uint16_t>(std::max(source.FieldIndexByName(f->ColumnName.View()), 0));
        wanted.FieldDescending[i] = item.Descending ? 1 : 0;
        wanted.Descending = wanted.Descending && item.Descending;
    }
    // Placed after the loop so that bad column names or numbers are reported even for queries that
    // cannot use an index.
    if (!HasOrderBy || OrderByFields.empty() || Distinct || SourceTables.size() > 1 || HasJoins || HasGroupBy ||
        HasHaving || !TargetTableName.empty())
        return;
    const int secondary = source.Cursor->GetSecondaryIndexCount();
    // The bound is inclusive, because slot 0 stands before the secondary indexes. It is skipped
    // when it has no fields, and the first slot that matches wins.
    for (int slot = 0; slot <= secondary; ++slot) {
        const TIndexDescriptor& index = source.Cursor->GetTable()->GetIndexDescriptor(slot);
        if (slot == 0 && index.FieldCount == 0) continue;
        if (IndexMatchesOrder(source, wanted, true, index)) {
            OrderByIndexed = true;
            OrderByIndex = static_cast<std::uint8_t>(slot);
            return;
        }
    }
}

// Tells whether rows read by the chosen index already stand in the order that sorting the result
// would give. A true answer needs more than IndexMatchesOrder asks, because the collation has to
// agree too.
bool TDataQuery::SortFollowsIndex() const
{
    // The result's sort keys encode like the index's keys and break ties by the order the
    // rows came in; with every item ascending, the index's own collation and no union, the
    // sort keeps the index order as it is.
    if (!OrderByIndexed || HasUnion || IsUnionMember || OrderByNoCase || SourceTables.size() != 1) return false;
    const TSourceTable& source = *SourceTables.front();
    if (!source.Cursor || source.Cursor->GetTable() == nullptr) return false;
    const TDataTable& table = *source.Cursor->GetTable();
    // OrderByIndex has a meaning only after the OrderByIndexed test above. Language and sort order
    // are compared with the table's, since the same strings can sort differently under another
    // collation.
    if (table.GetIndexDescriptor(OrderByIndex).Descending || LanguageId != table.GetLocaleId() ||
        SortId != table.GetSortOrderId())
        return false;
    return std::none_of(OrderByFields.begin(), OrderByFields.end(), [](const auto& item) { return item->Descending; });
}

// Gives the source cursor the column list of the query, so that a live result shows the selected
// columns under their result names and numbers while the rows stay in the source table.
void TDataQuery::SetLiveFieldLayout()
{
    if (SourceTables.empty() || !SourceTables.front()->Cursor) return;
    std::vector<TFieldDescriptor> fields;
    for (const auto& field : ResultFields) {
        const TResultField& f = *field;
        TFieldDescriptor d;
        const TFieldDescriptor* source = f.IsExpression ? nullptr : SourceField(f);
        if (source == nullptr) {
            d.FieldType = f.SourceType;
            d.SubType = f.SourceSubtype;
            d.Size = DeclaredSize(f.SourceType, f.SourceSize);
            d.Decimals = f.SourceScale;
            // Comes after type, size and decimals, from which the physical size follows.
            SetFieldPhysicalSize(d);
            d.Computed = true;
            // Only the pointer is stored, so the expression tree must stay alive while the cursor
            // uses these descriptors.
            d.Expression = f.Expression;
        } else {
            d = *source;
            SetOrigin(d, f);
        }
        // Number and name are set after the source descriptor is copied, which would otherwise
        // overwrite them.
        d.FieldNumber = f.ResultNumber;
        d.FieldName = First(f.ResultName, MaxResultNameLength);
        fields.push_back(d);
    }
    SourceTables.front()->Cursor->SetFieldDescriptors(fields, this);
}

// Picks directory and table name by four cases: a named memory table, a name with a path, a bare
// name in the statement's own directory, and no name, which gets a temporary one in memory or in
// the session's private directory. Without a statement or its directory nothing changes.
void TDataQuery::ChooseResultLocation(std::string_view name, bool inMemory)
{
    if (Statement == nullptr || Statement->Directory == nullptr) return;
    TDataSession* session = Statement->Directory->GetSession();
    // Slashes are unified first, so the path tests below see one form.
    const ShortString written = SlashesToBackslashes(name);
    const std::string_view text = written.View();
    ShortString tableName;
    TDataDirectory* directory = nullptr;
    if (!text.empty() && inMemory) {
        // A server session also takes the database flag and tells the statement hook: seam.
        ShortString path;
        session->GetMemoryDatabasePath(path);
        directory = session->OpenDataDirectory(MemoryDatabaseName, path.View());
        tableName = ExtractBaseFileName(text, ".DAT");
    } else if (!text.empty() && text.find_last_of(":/\\") != std::string_view::npos) {
        // Server sessions take the path and flag of the database hook: seam.
        const std::string_view folder = text.substr(0, text.find_last_of(":/\\") + 1);
        const ShortString path = StripTrailingBackslash(folder);
        directory = session->OpenDataDirectory(path.View(), path.View());
        tableName = ExtractBaseFileName(text, ".DAT");
    } else if (!text.empty()) {
        const TDataDirectory& own = *Statement->Directory;
        directory = session->OpenDataDirectory(own.DatabaseName().View(), own.GetPath().View());
        tableName = RemoveFileExt(text, ".DAT");
    } else {
        if (inMemory) {
            ShortString path;
            session->GetMemoryDatabasePath(path);
            directory = session->OpenDataDirectory(MemoryDatabaseName, path.View());
        } else {
            const ShortString privateDir = session->GetPrivateDir();
            directory = session->OpenDataDirectory(privateDir.View(), privateDir.View());
        }
        // The temporary name is made for the directory it will live in, so that directory has to
        // be open already.
        tableName = RemoveFileExt(MakeTempTableName(*directory, inMemory).View(), ".DAT");
    }
    // The old cursor goes while Directory still names its place, because ReleaseResultCursor may
    // have to delete files there. Only then is the old directory closed and replaced.
    ReleaseResultCursor();
    if (Directory != nullptr) session->CloseDataDirectory(Directory);
    Directory = directory;
    ResultCursor = new TDataCursor(Directory);
    ResultCursor->SetTableName(tableName.View());
    // Set after ReleaseResultCursor, which clears it. Only an unnamed memory result has its files
    // dropped; a named one is kept.
    DropResultFiles = MemoryResult && text.empty();
}

// Builds the canned table that the rows are written to: the visible columns first, then one hidden
// counter per AVG, then the table itself, created and opened exclusively. ChooseResultLocation
// must have made the cursor, or nothing is done.
void TDataQuery::CreateResultTable()
{
    if (ResultCursor == nullptr) return;
    std::vector<TFieldDescriptor> fields;
    for (const auto& field : ResultFields) {
        const TResultField& f = *field;
        TFieldDescriptor d;
        // An aggregate does not inherit its source field, as its result type may be wider: the sum
        // of a 16-bit column needs more than 16 bits.
        const TFieldDescriptor* source = !f.IsExpression && f.AggregateKind == akNone ? SourceField(f) : nullptr;
        if (source != nullptr) {
            d = *source;
            SetOrigin(d, f);
            // The result holds what the rows give, NULLs of outer joins included.
            d.Required = false;
            d.MinValue.Clear();
            d.MaxValue.Clear();
            d.DefaultValue.Clear();
        } else {
            d.FieldType = f.ResultType;
            d.SubType = f.ResultSubtype;
            d.Size = DeclaredSize(f.ResultType, f.ResultSize);
            d.Decimals = f.ResultScale;
        }
        // The result takes the numbers the rows bring, so an auto-increment column becomes a plain
        // integer.
        if (d.FieldType == fldInteger && d.SubType == fldstAutoInc) d.SubType = 0;
        d.Computed = false;
        d.Expression = nullptr;
        d.Hidden = false;
        d.FieldNumber = f.ResultNumber;
        d.FieldName = First(f.ResultName, MaxResultNameLength);
        // Worked out again after the changes above, for copied descriptors as well.
        SetFieldPhysicalSize(d);
        fields.push_back(d);
    }
    // The counters go behind the visible columns, so no result number moves. With three columns of
    // which one is an AVG, the counter is field 4, named Sys__Avg__Count4.
    HiddenFieldCount = 0;
    for (const auto& field : ResultFields) {
        if (field->AggregateKind != akAvg) continue;
        TFieldDescriptor d;
        d.FieldNumber = static_cast<std::uint16_t>(fields.size() + 1);
        d.FieldName = ShortString(std::string(AverageCounterName) + std::to_string(d.FieldNumber));
        d.FieldType = fldInteger;
        d.Hidden = true;
        SetFieldPhysicalSize(d);
        // Links the AVG column to its counter.
        field->AverageCounterField = d.FieldNumber;
        fields.push_back(d);
        ++HiddenFieldCount;
    }
    // A union leaves the flag as it was.
    if (!HasUnion) OrderEqualsSort = TestOrderEqualsSort();
    TDataCursor& cursor = *ResultCursor;
    // These settings go to the cursor before CreateTable, which makes the table through it. A
    // result without a target name is temporary.
    cursor.SetExclusive(true);
    cursor.SetInMemory(TargetInMemory || MemoryResult);
    cursor.SetTemporaryTable(TargetTableName.empty());
    cursor.SetResultTable(true);
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    TDataSession* session = Directory != nullptr ? Directory->GetSession() : nullptr;
    // The password is lent only if the session lacks it; otherwise the removal below would take
    // away one the session already held.
    const bool lend = Encrypted && session != nullptr && !session->HasPassword(Password.View());
    if (lend) session->AddPassword(Password.View());
    try {
        // A private result's cursor is open once its table is made.
        cursor.CreateTable(LanguageId, SortId, UserMajorVersion, UserMinorVersion, Encrypted, Password, Description,
                           BlobBlockSize, static_cast<int>(fields.size()), fields.data(), 0, indexes.data(), true,
                           nullptr, TCharSet(), TCharSet(), true);
        cursor.Open();
    } catch (...) {
        // The lent password goes on failure too, before the error is passed on.
        if (lend) session->RemovePassword(Password.View());
        throw;
    }
    if (lend) session->RemovePassword(Password.View());
    // Only a result without a target name has its cache bounded; a named target keeps the usual
    // one.
    if (TargetTableName.empty() && cursor.GetTable() != nullptr) cursor.GetTable()->BoundDataCache(ResultDataCacheBytes);
    ResultTableUnused = true;
}

// True is a promise of at most one row; false only means that none could be shown. Two things
// prove it: one group over the whole table, or an equality that pins a unique single-field index.
bool TDataQuery::ResultHoldsOneRowAtMost() const
{
    if (!TargetTableName.empty() || TargetInMemory || HasUnion || IsUnionMember || Statement == nullptr ||
        Statement->Directory == nullptr || Statement->Directory->GetSession()->IsRemote())
        return false;
    if (WholeTableGroup) return true;
    // The index argument needs exactly one source and a WHERE; with a join, one source row can
    // still pair with many.
    if (SourceTables.size() != 1 || HasJoins || !HasWhere || WhereExpression == nullptr) return false;
    const TDataCursor* cursor = SourceTables.front()->Cursor.get();
    const TDataTable* data = cursor != nullptr ? cursor->GetTable() : nullptr;
    if (data == nullptr) return false;
    const int secondary = std::min(data->GetSecondaryIndexCount(), MaxSecondaryIndexes);
    // An equality of a column and a constant or parameter among the AND-ed conjuncts.
    std::vector<const TExpToken*> pending{WhereExpression};
    while (!pending.empty()) {
        const TExpToken* node = pending.back();
        pending.pop_back();
        // Only AND nodes are opened. An OR is passed over whole, since neither side of it has to
        // hold: id = 5 AND (a = 1 OR a = 2) is proven by its first part alone.
        if (node == nullptr || node->Kind != ekBinary) continue;
        if (node->Code == opAnd) {
            pending.push_back(node->Left);
            pending.push_back(node->Right);
            continue;
        }
        if (node->Code != opEqual || node->Left == nullptr || node->Right == nullptr) continue;
        // Takes the equality either way round, so 5 = id works like id = 5. If the left side is no
        // column the right is assumed to be one, and the next test checks that.
        const TExpToken* column = node->Left->Kind == ekColumn ? node->Left : node->Right;
        const TExpToken* value = column == node->Left ? node->Right : node->Left;
        // A constant NULL gives no proof, but a parameter that is NULL now does, as it stands for
        // a single value whenever it is set.
        if (column->Kind != ekColumn || value->Kind != ekConstant || (value->IsNull != 0 && value->IsParameter == 0))
            continue;
        int field = 0;
        if (FindSourceColumn(column->Qualifier.View(), column->Name.View(), field) == nullptr || field <= 0) continue;
        for (int slot = 0; slot <= secondary; ++slot) {
            const TIndexDescriptor& index = data->GetIndexDescriptor(slot);
            // The index must have this one field alone: with a unique index on two fields, fixing
            // one still leaves room for many rows.
            if (index.Unique && index.FieldCount == 1 && index.FieldNumbers[0] == field) return true;
        }
    }
    return false;
}

// Lets go of the result. Directory must still be the one the result was made in, since leftover
// files are looked for and deleted there.
void TDataQuery::ReleaseResultCursor() noexcept
{
    // A live cursor belongs to its source table, so only the pointer is dropped; deleting it here
    // would free it twice.
    if (LiveCursor) {
        ResultCursor = nullptr;
        return;
    }
    // The name is copied before the cursor is deleted, and it stays empty unless the files are to
    // be dropped, which ends the work early below.
    const ShortString name = ResultCursor != nullptr && DropResultFiles ? ResultCursor->GetTableName() : ShortString();
    DropResultFiles = false;
    delete ResultCursor;
    ResultCursor = nullptr;
    // A temporary file of the memory store keeps its name until it is deleted, unless it went
    // with the table's last close (as the files of a result made by this open do).
    if (name.empty() || Directory == nullptr) return;
    try {
        const ShortString key = TDataDirectory::NormalizeTableName(name.View());
        const auto left = [&](std::string_view ext) {
            ShortString file = Directory->GetPath();
            file += key.View();
            file += ext;
            return StorageFileExists(file, true);
        };
        // One leftover file out of the three is enough to delete the table.
        if (std::any_of(ResultFileExtensions.begin(), ResultFileExtensions.end(), left))
            Directory->DeleteTable(name.View(), true);
    } catch (...) {
        // Only memory stays taken; the query lets go all the same.
    }
}

// Tells whether the sort done for grouping or DISTINCT already leaves the rows as ORDER BY wants
// them, so that no second sort is needed. Descending items and orders that ignore case do not
// qualify.
bool TDataQuery::TestOrderEqualsSort() const
{
    if (!HasOrderBy || OrderByFields.empty() || OrderByNoCase) return false;
    if (HasGroupBy && !WholeTableGroup) {
        // Grouping sorts by its own columns in their order: GROUP BY 2, 1 with ORDER BY 2, 1
        // matches, while ORDER BY 1, 2 or ORDER BY 2 alone does not.
        if (OrderByFields.size() != GroupByFields.size()) return false;
        for (std::size_t i = 0; i < OrderByFields.size(); ++i)
            if (OrderByFields[i]->Descending || OrderByFields[i]->ColumnNumber != GroupByFields[i]->ColumnNumber)
                return false;
        return true;
    }
    if (Distinct) {
        // DISTINCT compares all columns from left to right, so for three columns only ORDER BY 1,
        // 2, 3 matches.
        if (OrderByFields.size() != ResultFields.size()) return false;
        for (std::size_t i = 0; i < OrderByFields.size(); ++i)
            if (OrderByFields[i]->Descending || OrderByFields[i]->ColumnNumber != i + 1) return false;
        return true;
    }
    return false;
}

}  // namespace vellum

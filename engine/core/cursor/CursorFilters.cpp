// Cursor filters: the filter objects and their list, adding a filter from a text, a tree or a
// callback, activating, deactivating, dropping and replacing, and the record-by-record
// evaluation with the cursor's column resolver and column value function.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/cursor/remote/CursorRemote.h"
#include "engine/core/table/DataTable.h"
#include "engine/expr/CursorExpression.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionChecker.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

// Keeps a cursor's filters and decides which records pass them. AddFilter turns a text, a ready
// tree or a callback into an entry of filters_; a text is first parsed, checked and prepared, with
// its column names bound to table fields on the way. Activating or replacing a filter rebuilds
// bitmaps, while deactivating or dropping one only composes the visible bitmap again; the cursor
// is resynced after each. On a remote cursor, activating, deactivating and dropping are passed to
// TCursorRemote. RecordPasses offers the evaluator two ways to a column: a view of the bytes in
// the record, or a copy into the column's node.
constexpr std::string_view EmptyFilterText = "filter expression is empty";
constexpr std::string_view InvalidFilterText = "filter expression is invalid";
constexpr std::string_view NotBooleanFilterText = "filter expression must be a boolean expression";

// Holds a tree while calls that may raise are made, so that leaving the scope frees it. Release
// hands the tree to the caller and leaves null behind, which makes the destructor's call harmless
// to the tree.
struct TTreeOwner {
    TExpToken* tree = nullptr;
    ~TTreeOwner() { FreeExpTokenTree(tree); }
    TExpToken* Release()
    {
        TExpToken* t = tree;
        tree = nullptr;
        return t;
    }
};

// The comparison a filter's root stands for, under any unary nodes.
TExpToken* TopComparison(TExpToken* node)
{
    while (node != nullptr && node->Kind == ekUnary && node->Left != nullptr) node = node->Left;
    // A node that lacks either operand cannot be turned around, so it counts as no comparison.
    if (node == nullptr || node->Left == nullptr || node->Right == nullptr) return nullptr;
    // The range test relies on the comparison operators having adjacent codes from opEqual to
    // opLessEqual; a new operator placed between them would be treated as a comparison here.
    const bool comparison = (node->Kind == ekBinary || node->Kind == ekPartialCompare) && node->Code >= opEqual &&
                            node->Code <= opLessEqual;
    return comparison ? node : nullptr;
}

}  // namespace

TFilter::TFilter(TDataCursor* cursor) : Cursor(cursor) {}

TFilter::~TFilter()
{
    // A tree passed to AddFilter with ownsTree false stays the caller's and must outlive the
    // filter. A tree made from a text is always owned.
    if (OwnsExpression) FreeExpTokenTree(Expression);
    if (Bitmap) ReleaseRecordsBitmap(Bitmap);
}

// ---- the column services of the evaluation -------------------------------------------

bool TDataCursor::FilterColumnResolver(TEvaluationServices* context, TExpToken* column)
{
    // The services object is the cursor's own evaluation_, passed by SetFilterExpression and
    // RecordPasses, which is why the downcast holds.
    TDataCursor& cursor = static_cast<TCursorEvaluation*>(context)->Cursor();
    if (cursor.table_ == nullptr) return false;
    const std::uint16_t count = cursor.table_->GetFieldCount();
    for (std::uint16_t n = 1; n <= count; ++n) {
        const TFieldDescriptor* d = cursor.table_->GetFieldDescriptor(n);
        // Names are matched without regard to case, and the first matching field wins. The
        // column's qualifier plays no part in the match and is cleared once the field is found.
        if (d == nullptr || !SameTextNoCase(d->FieldName.View(), column->Name.View())) continue;
        // Field numbers start at 1. The number stored here is what FilterColumnValue and
        // FilterColumnView later look the field up by, so the name is not searched again for each
        // record.
        column->FieldNo = n;
        column->Qualifier.Clear();
        column->DataType = d->FieldType;
        column->SubType = d->SubType;
        column->DataSize = d->PhysicalSize;
        column->Scale = d->PhysicalScale;
        column->TableObject = &cursor;
        return true;
    }
    return false;
}

void TDataCursor::FilterColumnValue(TEvaluationServices* context, const std::uint8_t* record, TExpToken* column)
{
    TDataCursor& cursor = static_cast<TCursorEvaluation*>(context)->Cursor();
    const TFieldDescriptor& d = cursor.TableFieldOrRaise(column->FieldNo);
    if (column->TableObject == nullptr) column->TableObject = &cursor;
    // BLOB contents are not in the record image, only a reference to them, so they are opened and
    // read separately.
    if (d.FieldType == fldBlob) {
        cursor.ReadBlobColumnValue(d, record, column);
        return;
    }
    // The value is read where it stands in the record image (what ReadField would copy out).
    if (d.IsAutoInc()) {
        // An auto-increment field has no null flag: its 4 bytes start at Offset itself, and it is
        // never null.
        column->IsNull = 0;
        SetValueSize(column, 4);
        std::memcpy(column->Value(), record + d.Offset, 4);
        return;
    }
    // Other fields start with a flag byte, zero meaning null, and the value follows it. With
    // Offset 10 and a PhysicalSize of 20, the flag is byte 10 and the value bytes 11 to 30.
    const std::uint8_t* value = record + d.Offset + 1;
    if (record[d.Offset] == 0) {
        SetValueSize(column, d.FieldType == fldString ? 1 : std::max<std::int32_t>(d.PhysicalSize, 1));
        SetNullValue(column);
        return;
    }
    column->IsNull = 0;
    if (d.FieldType == fldString) {
        // A text that fills its field has no terminator in the record, so the search stops at
        // PhysicalSize and a zero is added to the copy. "abc" gives length 3 and a value size of
        // 4.
        const std::size_t length = strnlen(reinterpret_cast<const char*>(value), d.PhysicalSize);
        SetValueSize(column, static_cast<std::int32_t>(length) + 1);
        std::memcpy(column->Value(), value, length);
        column->Value()[length] = 0;
        return;
    }
    SetValueSize(column, d.PhysicalSize);
    std::memcpy(column->Value(), value, d.PhysicalSize);
}

namespace {

// Bytes a value of the type is read as; 0 for any number of them (a text), -1 for a type not
// shown in place.
int ViewedWidth(std::uint8_t type)
{
    switch (type) {
    case fldString: return 0;
    case fldSmallInt:
    case fldWord: return 2;
    case fldInteger:
    case fldDate:
    case fldTime: return 4;
    case fldLargeInt:
    case fldFloat:
    case fldTimestamp: return 8;
    default: return -1;
    }
}

// Stands in for the value of a null field. Eight bytes cover the widest type that ViewedWidth
// allows, so a reader of that width stays inside the array.
const std::uint8_t kNoBytes[8] = {};

}  // namespace

// Points the view at the record's bytes instead of copying them, so the view holds only as long as
// the record buffer does. False means that the caller must take the copying way; the view is then
// left untouched.
bool TDataCursor::ViewStoredField(const TFieldDescriptor& d, const std::uint8_t* record, const TExpToken* column,
                                  std::int32_t leastSize, TValueView& view)
{
    // The column's own type over the field's bytes, as a copy of the node would read them; a
    // type that would read past them takes the copy, whose buffer is zero beyond the value.
    const int width = ViewedWidth(column->DataType);
    if (width < 0 || column->DataType != d.FieldType) return false;
    if (d.IsAutoInc()) {
        // Only 4 bytes are stored, so a type read as 8 bytes would run into the next field.
        if (width > 4) return false;
        view.Bytes = record + d.Offset;
        view.Capacity = 4;
        view.DataSize = 4;
        view.IsNull = 0;
    } else {
        // A text has width 0, and the lower bound of 1 refuses a text field without any room. A
        // fldFloat column over a 4-byte field is refused as well, because 8 bytes would be read.
        if (d.PhysicalSize < std::max(width, 1)) return false;
        if (record[d.Offset] == 0) {
            view.Bytes = kNoBytes;
            view.Capacity = sizeof kNoBytes;
            view.DataSize = d.FieldType == fldString ? 1 : std::max<std::int32_t>(d.PhysicalSize, 1);
            view.IsNull = 1;
        } else {
            view.Bytes = record + d.Offset + 1;
            view.Capacity = d.PhysicalSize;
            view.IsNull = 0;
            // For a text the size counts a terminator even when the record holds none, as
            // FilterColumnValue does. A full 20-byte field gives DataSize 21 with Capacity 20, so
            // readers must stop at Capacity.
            view.DataSize =
                d.FieldType == fldString
                    ? static_cast<std::int32_t>(strnlen(reinterpret_cast<const char*>(view.Bytes), d.PhysicalSize)) + 1
                    : std::max<std::int32_t>(d.PhysicalSize, leastSize);
        }
    }
    view.DataType = column->DataType;
    view.SubType = column->SubType;
    return true;
}

bool TDataCursor::FilterColumnView(TEvaluationServices* context, const std::uint8_t* record, const TExpToken* column,
                                   TValueView& view)
{
    TDataCursor& cursor = static_cast<TCursorEvaluation*>(context)->Cursor();
    // A leastSize of 0 leaves the field's PhysicalSize as the reported size of values other than
    // texts.
    return ViewStoredField(cursor.TableFieldOrRaise(column->FieldNo), record, column, 0, view);
}

void TDataCursor::ReadBlobColumnValue(const TFieldDescriptor& d, const std::uint8_t* record, TExpToken* column)
{
    const bool memo = d.SubType == fldstMemo;
    if (record[d.Offset] == 0) {
        SetValueSize(column, 1);
        SetNullValue(column);
        return;
    }
    // The open writes a handle into the reference, so it works on a copy of the record.
    const std::size_t recordSize = table_->GetRecordSize();
    // The copy is at least recordBufferSize_ long, with zeros after the record's own bytes. The
    // caller's record is const and stays as it was.
    std::vector<std::uint8_t> copy(std::max(recordSize, recordBufferSize_), 0);
    std::memcpy(copy.data(), record, recordSize);
    const int n = column->FieldNo;
    std::uint32_t size = 0;
    CheckBlobResult(OpenBlob(n, copy.data(), true, false, size, false, 1), d.FieldName.View());
    std::uint32_t read = 0;
    EngineCode code = 0;
    // The BLOB is open from here on, and sizing the value may throw for a large one. The handler
    // closes it before passing the exception on.
    try {
        // A memo gets one byte more for its terminator: 5 bytes of text give a value size of 6 and
        // a read count of 5. The sum is made in 64 bits and capped at INT32_MAX / 2, so it can
        // neither wrap nor turn negative in the cast.
        const auto valueSize = static_cast<std::int32_t>(
            std::min<std::uint64_t>(std::uint64_t{size} + (memo ? 1 : 0), INT32_MAX / 2));
        SetValueSize(column, valueSize);
        const auto count = static_cast<std::uint32_t>(valueSize - (memo ? 1 : 0));
        code = ReadBlob(n, copy.data(), true, read, count, column->Value(), 0);
    } catch (...) {
        CloseBlob(n, copy.data(), true, false);
        throw;
    }
    // Closing comes before the check of the read's result, so a failed read does not leave the
    // BLOB open. When both calls fail, the read's code is the one reported.
    const EngineCode closed = CloseBlob(n, copy.data(), true, false);
    CheckBlobResult(code != 0 ? code : closed, d.FieldName.View());
    // The terminator goes after the bytes really read, which may be fewer than were asked for.
    if (memo) column->Value()[read] = 0;
    column->IsNull = 0;
}

bool TDataCursor::RecordPasses(TFilter& filter, const TExpToken* node, const std::uint8_t* record, std::int32_t n)
{
    // Callback filters are counted too, and a record tested against two filters counts twice.
    ++filterRecordsRead_;
    // A callback filter ignores node, and without a callback it passes no record. The record
    // number n is used only here.
    if (filter.IsCallback) return filter.Callback != nullptr && filter.Callback(filter.CallbackData, this, record, n);
    TEvaluationContext context;
    context.Record = record;
    context.Services = &evaluation_;
    context.LocaleId = localeId_;
    context.SortId = sortOrderId_;
    context.ColumnValue = &TDataCursor::FilterColumnValue;
    context.ColumnView = &TDataCursor::FilterColumnView;
    // The condition evaluated is node, not filter.Expression, so the caller decides which tree or
    // part of one is tested.
    return EvaluateCondition(node, context);
}

// ---- the list --------------------------------------------------------------------------

int TDataCursor::FindFilter(const TFilter* filter) const
{
    // Only addresses are compared, so a pointer that is not in the list is never followed. The
    // callers rely on this to test a filter before touching its members.
    for (std::size_t i = 0; i < filters_.size(); ++i)
        if (filters_[i].get() == filter) return static_cast<int>(i);
    return -1;
}

bool TDataCursor::HasActiveFilter() const
{
    return std::any_of(filters_.begin(), filters_.end(), [](const auto& f) { return f->Active; });
}

// Returns a tree that the caller must free. Its columns are bound to this cursor's fields, and its
// result is known to be boolean.
TExpToken* TDataCursor::SetFilterExpression(std::string_view text)
{
    const ShortString databaseName = GetDatabaseName();
    const std::string_view database = databaseName.View();
    if (text.empty()) RaiseTextError(VELLUM_INVALIDFILTER, database, tableName_.View(), EmptyFilterText);
    if (!filterParser_) filterParser_ = std::make_unique<TExpressionParser>();
    TExpressionParser& parser = *filterParser_;
    // The parser is kept between calls, so the error code and the names used in its messages are
    // set afresh each time.
    parser.ErrorCode = VELLUM_INVALIDFILTER;
    parser.DatabaseName = ShortString(database);
    parser.TableName = tableName_;
    parser.ContextName = ShortString(FilterContextName);
    parser.SetText(text);
    TTreeOwner owner;
    // Reads the first token, from which ParseExpression starts.
    parser.NextToken();
    owner.tree = parser.ParseExpression(pfPredicates);
    // Without this, a valid condition followed by stray text would be accepted and the rest
    // silently dropped.
    parser.ExpectEndOfText();
    parser.ClearText();
    CheckExpression(VELLUM_INVALIDFILTER, database, tableName_.View(), true, true, &TDataCursor::FilterColumnResolver,
                    &evaluation_, nullptr, owner.tree, FilterContextName);
    if (owner.tree == nullptr || owner.tree->DataType != fldBoolean)
        RaiseTextError(VELLUM_INVALIDFILTER, database, tableName_.View(), NotBooleanFilterText);
    // 100 < Amount is Amount > 100.
    if (TExpToken* comparison = TopComparison(owner.tree);
        comparison != nullptr && !ContainsColumn(comparison->Left) && ContainsColumn(comparison->Right))
        TransposeComparison(comparison);
    return owner.Release();
}

TExpToken* TDataCursor::PrepareFilterExpression(const TExpToken* tree, bool noPartialCompare, bool caseInsensitive)
{
    return PrepareCursorExpression(tree, &evaluation_, &TDataCursor::FilterColumnValue, noPartialCompare,
                                   caseInsensitive, localeId_, sortOrderId_);
}

// The first source given wins, in the order text, tree, callback; the others are then ignored. The
// two comparison flags matter only for a text, since a ready tree is taken as it stands. The list
// owns the filter, and the returned pointer is valid until the filter is dropped.
TFilter* TDataCursor::AddFilter(void* callbackData, const char* text, bool noPartialCompare, bool caseInsensitive,
                                bool useIndexes, bool estimateCosts, bool cumulative, TFilterCallback callback,
                                bool ownsTree, TExpToken* tree)
{
    if (!open_ || table_ == nullptr) RaiseTableCode(VELLUM_INVALIDFILTER);
    if (static_cast<int>(filters_.size()) >= MaxCursorFilters)
        RaiseTextError(VELLUM_INTERNALLIMIT, GetDatabaseName().View(), tableName_.View(), "filters");
    auto filter = std::make_unique<TFilter>(this);
    filter->CallbackData = callbackData;
    filter->Cumulative = cumulative;
    filter->EstimateCosts = estimateCosts;
    filter->UseIndexes = useIndexes;
    if (text != nullptr) {
        TTreeOwner parsed;
        parsed.tree = SetFilterExpression(text);
        // The filter keeps the prepared tree, and the parsed one is freed at the end of this
        // block.
        filter->Expression = PrepareFilterExpression(parsed.tree, noPartialCompare, caseInsensitive);
        filter->OwnsExpression = true;
    } else if (tree != nullptr) {
        filter->Expression = tree;
        filter->OwnsExpression = ownsTree;
    } else if (callback != nullptr) {
        filter->IsCallback = true;
        filter->Callback = callback;
    } else {
        RaiseTextError(VELLUM_INVALIDFILTER, GetDatabaseName().View(), tableName_.View(), InvalidFilterText);
    }
    if (remote_) {
        TCursorRemote::AddFilter(*this, *filter);
    } else if (filter->Expression != nullptr) {
        // A query source refuses unselective indexes when the filter may use indexes.
        const bool refuse = useIndexes && querySource_ && !resultTable_;
        filter->OptimizeLevel = OptimizeFilter(filter->Expression, estimateCosts, refuse);
        ReorderConditions(filter->Expression);
    }
    // Bitmaps are allocated for callback filters too, but not on a remote cursor, so Bitmap may be
    // null there.
    if (!remote_) filter->Bitmap = AllocRecordsBitmap();
    TFilter* result = filter.get();
    auto place = filters_.end();
    // Filters that are not cumulative stand before all cumulative ones. Adding a plain C to the
    // list A, B, where B is cumulative, gives A, C, B; a cumulative C would go last.
    if (!cumulative)
        place = std::find_if(filters_.begin(), filters_.end(), [](const auto& f) { return f->Cumulative; });
    filters_.insert(place, std::move(filter));
    return result;
}

void TDataCursor::CopyFiltersTo(TDataCursor& clone)
{
    for (const auto& f : filters_) {
        TFilter* copy = nullptr;
        if (f->IsCallback) {
            copy = clone.AddFilter(f->CallbackData, nullptr, false, false, f->UseIndexes, f->EstimateCosts,
                                   f->Cumulative, f->Callback, false, nullptr);
        } else {
            TTreeOwner tree;
            tree.tree = CopyExpTokenTree(f->Expression);
            // Column nodes name the cursor they read from.
            std::vector<TExpToken*> pending{tree.tree};
            // An explicit stack visits both operands and all arguments. Nodes bound to another
            // cursor keep their binding; a node still bound to this one would make the clone read
            // the wrong cursor.
            while (!pending.empty()) {
                TExpToken* node = pending.back();
                pending.pop_back();
                if (node == nullptr) continue;
                if (node->TableObject == this) node->TableObject = &clone;
                pending.push_back(node->Left);
                pending.push_back(node->Right);
                for (TExpToken* argument : node->Arguments) pending.push_back(argument);
            }
            copy = clone.AddFilter(f->CallbackData, nullptr, false, false, f->UseIndexes, f->EstimateCosts,
                                   f->Cumulative, nullptr, true, tree.tree);
            tree.Release();
        }
        if (f->Active) clone.ActivateFilter(copy);
    }
}

// Null activates every filter. A filter that is not in the list raises an error, but only after
// the bitmap mode has been computed.
void TDataCursor::ActivateFilter(TFilter* filter)
{
    if (remote_) return TCursorRemote::ActivateFilter(*this, filter);
    const int i = filter != nullptr ? FindFilter(filter) : -1;
    if (filter == nullptr)
        for (auto& f : filters_) f->Active = true;
    else if (i >= 0)
        filter->Active = true;
    ComputeBitmapMode();
    if (filter != nullptr && i < 0)
        RaiseTextError(VELLUM_NOSUCHFILTER, GetDatabaseName().View(), tableName_.View(), "");
    if (!open_ || table_ == nullptr) return;
    TReadScope read(*this);
    // A filter's bitmap alone fits only beside bitmaps of the table's present size.
    const std::int32_t records = GetPhysicalRecordCount();
    // If another active filter's bitmap covers 800 records and the table now has 1000, null is
    // passed on instead of this filter alone. Inactive filters are left out of the test.
    const bool othersCurrent = std::all_of(filters_.begin(), filters_.end(), [&](const auto& f) {
        return !f->Active || f.get() == filter || f->Bitmap->RecordCount() == records;
    });
    RebuildBitmaps(othersCurrent ? filter : nullptr);
    Resync();
}

void TDataCursor::DeactivateFilter(TFilter* filter)
{
    if (remote_) return TCursorRemote::DeactivateFilter(*this, filter);
    const int i = filter != nullptr ? FindFilter(filter) : -1;
    if (filter == nullptr)
        for (auto& f : filters_) f->Active = false;
    else if (i >= 0)
        filter->Active = false;
    ComputeBitmapMode();
    if (filter != nullptr && i < 0)
        RaiseTextError(VELLUM_NOSUCHFILTER, GetDatabaseName().View(), tableName_.View(), "");
    if (!open_ || table_ == nullptr) return;
    TReadScope read(*this);
    // No filter's own bitmap changes when filters are switched off, so combining those of the
    // remaining ones is enough.
    ComposeVisibleBitmap();
    Resync();
}

void TDataCursor::DropFilter(TFilter* filter)
{
    if (remote_) return TCursorRemote::DropFilter(*this, filter);
    const int i = filter != nullptr ? FindFilter(filter) : -1;
    if (filter == nullptr)
        filters_.clear();
    else if (i >= 0)
        filters_.erase(filters_.begin() + i);
    ComputeBitmapMode();
    if (filter != nullptr && i < 0)
        RaiseTextError(VELLUM_NOSUCHFILTER, GetDatabaseName().View(), tableName_.View(), "");
    if (!open_ || table_ == nullptr) return;
    TReadScope read(*this);
    ComposeVisibleBitmap();
    Resync();
}

// Only an active filter with an expression can be replaced; a callback or inactive one raises the
// same error as an unknown one. A null tree changes nothing.
void TDataCursor::ReplaceFilterExpression(TExpToken* tree, TFilter* filter)
{
    if (tree == nullptr) return;
    const int i = filter != nullptr ? FindFilter(filter) : -1;
    if (i < 0 || !filter->Active || filter->IsCallback)
        RaiseTextError(VELLUM_NOSUCHFILTER, GetDatabaseName().View(), tableName_.View(), "");
    // The same tree may be passed back after being changed in place, and must then not be freed.
    // OwnsExpression keeps its value, so the new tree is owned just as the old one was.
    if (filter->OwnsExpression && filter->Expression != tree) FreeExpTokenTree(filter->Expression);
    filter->Expression = tree;
    filter->OptimizeLevel = OptimizeFilter(tree, false, false);
    ReorderConditions(tree);
    if (!open_ || table_ == nullptr) return;
    TReadScope read(*this);
    RebuildBitmaps(filter);
    Resync();
}

}  // namespace vellum

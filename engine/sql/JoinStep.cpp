// Join expressions and join steps: distributing a JOIN ... ON condition, the filter a step
// builds for its inner table from the outer rows' current values, and one step of the nested
// loops. Also the query's tests of the tables a tree refers to, which join planning uses.

#include "engine/sql/JoinStep.h"

#include <algorithm>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ColumnCoercion.h"
#include "engine/expr/CursorExpression.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/TokenHolder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/StringHelpers.h"

namespace vellum {

namespace {

// The range test relies on the comparison operators being declared as one run from opEqual to
// opLessEqual; an operator added inside that run counts as a comparison here. A partial compare
// counts too, although it is a node kind of its own.
bool IsComparison(const TExpToken* node)
{
    return node != nullptr && ((node->Kind == ekBinary && node->Code >= opEqual && node->Code <= opLessEqual) ||
                               node->Kind == ekPartialCompare);
}

bool IsAnd(const TExpToken* node) { return node != nullptr && node->Kind == ekBinary && node->Code == opAnd; }

bool IsOr(const TExpToken* node) { return node != nullptr && node->Kind == ekBinary && node->Code == opOr; }

// The source table of the tree's first column, or none.
const TSourceTable* FirstColumnTable(TExpToken* tree)
{
    // Reads the table link the column already carries and binds nothing, so a tree without a
    // column and a column not yet bound both give null.
    const TExpToken* column = FindFirstColumn(tree);
    return column != nullptr ? static_cast<const TSourceTable*>(column->TableObject) : nullptr;
}

// A node of the same kind and code without links, owned by the caller.
TExpToken* ShallowCopy(const TExpToken* node)
{
    // The links are cleared after Assign so that the copy never shares operands with its source:
    // callers hang new operands on it and free it as a whole tree.
    TExpToken* copy = AllocExpToken();
    copy->Assign(*node);
    copy->Left = nullptr;
    copy->Right = nullptr;
    copy->Third = nullptr;
    copy->Arguments.clear();
    copy->Parent = nullptr;
    return copy;
}

// Owns a tree while it is being built. The builders below evaluate and coerce operands, which can
// throw halfway; the destructor then frees the partly built copy. release() hands the finished
// tree to the caller and leaves nothing to free.
class TTree {
public:
    explicit TTree(TExpToken* tree = nullptr) : tree_(tree) {}
    ~TTree() { FreeExpTokenTree(tree_); }
    TTree(const TTree&) = delete;
    TTree& operator=(const TTree&) = delete;
    TExpToken* get() const { return tree_; }
    TExpToken* release()
    {
        TExpToken* t = tree_;
        tree_ = nullptr;
        return t;
    }

private:
    TExpToken* tree_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Tables a tree refers to

bool TDataQuery::SpansSeveralTables(TExpToken* tree, ShortString& correlationName)
{
    // The name is filled in only when the tree refers to exactly one table. With no bound column
    // or with several tables it stays empty, so a caller has to read it together with the result.
    correlationName.Clear();
    TSourceTable* found = nullptr;
    const bool several = SpansSeveralTablesWalk(tree, found);
    if (!several && found != nullptr) correlationName = found->CorrelationName;
    return several;
}

bool TDataQuery::SpansSeveralTablesWalk(TExpToken* node, TSourceTable*& table)
{
    // Walks the tree with an explicit stack. The first table found stays in the reference
    // parameter and later ones are compared with it by address. The walk goes on after a second
    // table is found, so the remaining columns still pass through BindColumn.
    std::vector<TExpToken*> pending;
    if (node != nullptr) pending.push_back(node);
    bool several = false;
    while (!pending.empty()) {
        TExpToken* n = pending.back();
        pending.pop_back();
        // Columns and nodes made from constants are leaves. A column that BindColumn does not
        // resolve counts for no table.
        if (n->Kind == ekColumn || n->FromConstant != 0) {
            if (n->Kind == ekColumn && BindColumn(n)) {
                auto* bound = static_cast<TSourceTable*>(n->TableObject);
                if (table == nullptr)
                    table = bound;
                else if (bound != table)
                    several = true;
            }
            continue;
        }
        if (n->Left != nullptr) pending.push_back(n->Left);
        if (n->Right != nullptr) pending.push_back(n->Right);
        for (TExpToken* argument : n->Arguments)
            if (argument != nullptr) pending.push_back(argument);
    }
    return several;
}

bool TDataQuery::HasJoinComparison(TExpToken* tree)
{
    // Looks through unary, AND and OR nodes for a comparison that has a column on both sides and
    // more than one table. a.x = b.y answers true; a.x = a.y and a.x = 5 do not.
    std::vector<TExpToken*> pending;
    if (tree != nullptr) pending.push_back(tree);
    while (!pending.empty()) {
        TExpToken* n = pending.back();
        pending.pop_back();
        if (n->Kind == ekUnary) {
            if (n->Left != nullptr) pending.push_back(n->Left);
        } else if (IsAnd(n) || IsOr(n)) {
            if (n->Left != nullptr) pending.push_back(n->Left);
            if (n->Right != nullptr) pending.push_back(n->Right);
        } else if (IsComparison(n) && ContainsColumn(n->Left) && ContainsColumn(n->Right)) {
            ShortString name;
            if (SpansSeveralTables(n, name)) return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// TJoinExpression

TJoinExpression::TJoinExpression(TDataQuery* query, TSourceTable* table, TExpToken* condition, std::uint8_t joinKind)
    : Query(query), Table(table), Condition(condition), JoinKind(joinKind)
{
}

TJoinExpression::~TJoinExpression() { FreeExpTokenTree(Condition); }

// ---------------------------------------------------------------------------------------
// TJoin

TJoin::TJoin(TSourceTable* outer, TSourceTable* inner, TExpToken* condition, std::uint8_t kind)
    : Outer(outer), Inner(inner), JoinKind(kind), Condition(condition)
{
}

TJoin::~TJoin()
{
    // A filter the cursor no longer lists (it was closed and opened again) cannot be dropped;
    // a destructor cannot report that.
    try {
        DropFilter();
    } catch (const EVellumEngineError&) {
    }
    // DropFilter has normally emptied the list already, and a second call then finds nothing. The
    // condition is freed after it because the outer values point to expressions inside the
    // condition.
    ClearOuterValues();
    FreeExpTokenTree(Condition);
}

void TJoin::AddCondition(std::uint8_t kind, TExpToken* condition)
{
    // Without a condition the join kind stays as it was too. Otherwise the step takes over the
    // tree and the kind given last applies to the whole step.
    if (condition == nullptr) return;
    JoinKind = kind;
    condition->Parent = nullptr;
    CombineConditions(Condition, condition);
}

void TJoin::MirrorComparisons()
{
    // Turns the comparisons under unary and binary nodes in place, without entering their
    // operands. Outer and Inner are not touched here.
    if (JoinKind == jkNone) return;
    std::vector<TExpToken*> pending;
    if (Condition != nullptr) pending.push_back(Condition);
    while (!pending.empty()) {
        TExpToken* n = pending.back();
        pending.pop_back();
        if (IsComparison(n)) {
            TransposeComparison(n);
        } else if (n->Kind == ekUnary) {
            if (n->Left != nullptr) pending.push_back(n->Left);
        } else if (n->Kind == ekBinary) {
            if (n->Left != nullptr) pending.push_back(n->Left);
            if (n->Right != nullptr) pending.push_back(n->Right);
        }
    }
}

bool TJoin::ReferencesTable(const TSourceTable* table) const
{
    // Each side of a comparison stands for the table of its first column. The table passed in must
    // not be null: a side without a column yields null and would match it.
    if (JoinKind == jkNone) return false;
    std::vector<TExpToken*> pending;
    if (Condition != nullptr) pending.push_back(Condition);
    while (!pending.empty()) {
        TExpToken* n = pending.back();
        pending.pop_back();
        if (IsComparison(n)) {
            if (FirstColumnTable(n->Left) == table || FirstColumnTable(n->Right) == table) return true;
        } else if (n->Kind == ekUnary) {
            if (n->Left != nullptr) pending.push_back(n->Left);
        } else if (IsAnd(n) || IsOr(n)) {
            if (n->Left != nullptr) pending.push_back(n->Left);
            if (n->Right != nullptr) pending.push_back(n->Right);
        }
    }
    return false;
}

// Moves a handled part to the inner table's row condition or to the query's WHERE.
bool TJoin::MoveOut(TExpToken*& node, bool toRowCondition)
{
    // The caller's pointer is cleared before the part is handed on, so the part has one owner and
    // is not put back into the condition.
    TExpToken* part = node;
    node = nullptr;
    part->Parent = nullptr;
    if (toRowCondition) {
        Inner->AddRowCondition(part);
    } else {
        TDataQuery* query = Inner->Query;
        CombineConditions(query->WhereExpression, part);
        // The moved part may be the first condition the WHERE gets, so the flag is set along with
        // it.
        query->HasWhere = true;
    }
    return true;
}

// One conjunct of the condition (never an AND node). NOT and OR nodes move or stay whole.
bool TJoin::DistributeNode(TExpToken*& node)
{
    // Sorts one conjunct. Take an INNER step not below a LEFT one, with ON a.id = b.id AND b.qty >
    // 5 AND 3 < a.n: the first part stays for the filter, the second goes to the WHERE, and the
    // third is turned to a.n > 3 and follows it. In a LEFT step all three stay, since in the WHERE
    // they would also reject outer rows that have no match.
    ShortString name;
    TDataQuery* query = Inner->Query;
    const bool spans = query->SpansSeveralTables(node, name);
    // An inner step below a LEFT step keeps its one-table parts: in the WHERE they would drop
    // the outer row the LEFT step keeps.
    const bool toWhere = JoinKind == jkInner && !query->IsBelowLeftStep(Outer);
    if (node->Kind == ekUnary || IsOr(node)) {
        if (spans) return MoveOut(node, true);
        if (toWhere) return MoveOut(node, false);
        return false;
    }
    if (IsComparison(node)) {
        const bool left = ContainsColumn(node->Left);
        const bool right = ContainsColumn(node->Right);
        // Columns on both sides make the comparison a join comparison, which stays so that each
        // outer row can turn it into a filter. A comparison without columns stays as well.
        if (left == right) return false;
        // Puts the column on the left before the part is moved or kept.
        if (right) TransposeComparison(node);
    }
    if (spans) return MoveOut(node, true);
    if (toWhere) return MoveOut(node, false);
    return false;
}

void TJoin::DistributeCondition()
{
    if (Condition == nullptr) return;
    // The conjuncts of the AND nodes in order; the AND nodes are kept to join what stays.
    std::vector<TExpToken*> ands;
    std::vector<TExpToken*> parts;
    std::vector<TExpToken*> pending{Condition};
    // The right operand is pushed first so that the left one is popped first, which keeps the
    // parts in written order. An AND node lacking an operand is treated as a part.
    while (!pending.empty()) {
        TExpToken* n = pending.back();
        pending.pop_back();
        if (IsAnd(n) && n->Left != nullptr && n->Right != nullptr) {
            ands.push_back(n);
            pending.push_back(n->Right);
            pending.push_back(n->Left);
        } else {
            parts.push_back(n);
        }
    }
    // Cuts the AND nodes off from their operands and empties Condition, so that each node has one
    // owner from here on. An exception below can then free the lists without the destructor
    // freeing the same nodes again.
    for (TExpToken* a : ands) a->Left = a->Right = nullptr;
    Condition = nullptr;
    std::vector<TExpToken*> kept;
    try {
        for (TExpToken*& part : parts) {
            TExpToken* node = part;
            // Cleared before the call: once a part has moved to its new owner, the handler below
            // must not free it.
            part = nullptr;
            if (!DistributeNode(node)) kept.push_back(node);
        }
    } catch (...) {
        for (TExpToken*& part : parts) FreeExpTokenTree(part);
        for (TExpToken*& k : kept) FreeExpTokenTree(k);
        for (TExpToken*& a : ands) ReleaseExpToken(a);
        throw;
    }
    // Rebuilds a left-deep chain from the parts that stay. Four parts came with three AND nodes;
    // if two parts are kept, one AND node joins them and the other two are released. There are
    // always enough, as n parts come from n - 1 AND nodes.
    TExpToken* result = kept.empty() ? nullptr : kept.front();
    for (std::size_t i = 1; i < kept.size(); ++i) {
        TExpToken* a = ands.back();
        ands.pop_back();
        a->Left = result;
        a->Right = kept[i];
        result = a;
    }
    for (TExpToken*& a : ands) ReleaseExpToken(a);
    Condition = result;
}

TExpToken* TJoin::BuildFilterExpression(const TExpToken* node)
{
    if (node == nullptr) return nullptr;
    TDataQuery* query = Inner->Query;
    const std::uint16_t locale = query->LanguageId;
    const std::uint16_t sort = query->SortId;
    // Prepared parts are not computed again when a tree is reused. One that depends on more than
    // the inner table's columns and constants therefore marks the whole recording as not reusable.
    auto prepare = [&](const TExpToken* tree) {
        if (recording_ != nullptr && !InnerOnly(tree)) recordingFixed_ = false;
        return PrepareCursorExpression(tree, query, &SourceColumnValue, true, false, locale, sort);
    };
    // Computes the operand from the outer rows' current values. While recording, the operand is
    // remembered by pointer; it lies inside the condition, which has to outlive the record.
    auto evaluate = [&](const TExpToken* tree) {
        TExpToken* value = EvaluateExpression(tree, nullptr, query, locale, sort, &SourceColumnValue);
        if (recording_ != nullptr) recording_->push_back({value, nullptr, tree, nullptr, false});
        return value;
    };
    auto coerce = [&](const TExpToken* column, const TExpToken* tree) {
        TExpToken* value = CoerceConstantToColumn(column, tree, query, locale, sort, &SourceColumnValue);
        if (recording_ != nullptr) recording_->push_back({value, nullptr, tree, column, true});
        return value;
    };
    // A copy of the comparison with both operands evaluated to constants.
    auto constants = [&](const TExpToken* comparison, const TExpToken* left, const TExpToken* right) {
        TTree copy(ShallowCopy(comparison));
        copy.get()->Left = evaluate(left);
        copy.get()->Right = evaluate(right);
        return copy.release();
    };
    // Unary nodes and the binary nodes below keep their shape, and only their operands are
    // rebuilt, so an AND of two comparisons becomes an AND of two filter parts.
    if (node->Kind == ekUnary) {
        TTree copy(ShallowCopy(node));
        copy.get()->Left = BuildFilterExpression(node->Left);
        return copy.release();
    }
    if (node->Kind == ekBinary && !IsComparison(node)) {
        TTree copy(ShallowCopy(node));
        copy.get()->Left = BuildFilterExpression(node->Left);
        copy.get()->Right = BuildFilterExpression(node->Right);
        return copy.release();
    }
    if (!IsComparison(node)) {
        // A function or predicate over another table's columns is that table's current value.
        const TSourceTable* table = FirstColumnTable(const_cast<TExpToken*>(node));
        if (table != nullptr && table != Inner) return evaluate(node);
        return prepare(node);
    }
    const TExpToken* left = node->Left;
    const TExpToken* right = node->Right;
    const bool leftColumn = ContainsColumn(left);
    const bool rightColumn = ContainsColumn(right);
    if (leftColumn && rightColumn) {
        const TSourceTable* leftTable = FirstColumnTable(const_cast<TExpToken*>(left));
        const TSourceTable* rightTable = FirstColumnTable(const_cast<TExpToken*>(right));
        if (leftTable != rightTable) {
            // The inner table's side is compared with the other side's current value; a
            // comparison written with the inner table on the left is read the other way round.
            bool mirror = true;
            // From here on right is the inner side and left the outer one. With b as the inner
            // table and a.id = 7, a.id < b.id becomes b.id > 7 with its operator mirrored, while
            // b.id > a.id becomes b.id > 7 with its operator as written.
            if (leftTable == Inner) {
                std::swap(left, right);
                mirror = false;
            }
            TTree copy(ShallowCopy(node));
            if (mirror) MirrorComparisonOperator(copy.get());
            const TExpToken* innerColumn = FindFirstColumn(const_cast<TExpToken*>(right));
            copy.get()->Left = BuildFilterExpression(right);
            // The outer value is converted to suit the inner column it is compared with, not
            // merely evaluated.
            copy.get()->Right = coerce(innerColumn, left);
            // When both sides apply the same case function, as in UPPER(a.n) = UPPER(b.n), the
            // comparison is marked case-insensitive.
            if (IsCaseFunctionOfColumn(left) && IsCaseFunctionOfColumn(right) && left->Code == right->Code)
                copy.get()->CaseInsensitive = 1;
            return copy.release();
        }
        if (leftTable == Inner) return prepare(node);
        // Both sides belong to one outer table, so for the current row the comparison is between
        // two constants.
        return constants(node, left, right);
    }
    if (!leftColumn && !rightColumn) return prepare(node);
    // One side holds the column; read it as written on the left.
    bool transposed = false;
    if (rightColumn) {
        std::swap(left, right);
        transposed = true;
    }
    if (FirstColumnTable(const_cast<TExpToken*>(left)) == Inner) {
        if (!transposed) return prepare(node);
        TTree copy(ShallowCopy(node));
        MirrorComparisonOperator(copy.get());
        // The operands are copied because the turned comparison is temporary and frees its
        // children; the originals still belong to the condition. Here 5 < b.qty is prepared as
        // b.qty > 5.
        copy.get()->Left = CopyExpTokenTree(left);
        copy.get()->Right = CopyExpTokenTree(right);
        TTree prepared(prepare(copy.get()));
        return prepared.release();
    }
    // An outer column against a constant becomes a comparison of two constants: with a.n = 7, 5 <
    // a.n turns into 7 > 5.
    TTree copy(ShallowCopy(node));
    if (transposed) MirrorComparisonOperator(copy.get());
    copy.get()->Left = evaluate(left);
    copy.get()->Right = evaluate(right);
    return copy.release();
}

void TJoin::ApplyFilter()
{
    if (Condition == nullptr) return;
    InstallFilter(BuildFilterExpression(Condition));
}

void TJoin::InstallFilter(TExpToken* built)
{
    // Holds the tree until the cursor has accepted it, so it is freed if the cursor call throws.
    TTree tree(built);
    TDataCursor& cursor = *Inner->Cursor;
    if (Filter != nullptr) {
        // The filter owns its tree: the new one replaces and frees the old.
        cursor.ReplaceFilterExpression(tree.get(), Filter);
        tree.release();
        return;
    }
    TFilter* filter = cursor.AddFilter(nullptr, nullptr, false, false, true, false, false, nullptr, true, tree.get());
    tree.release();
    // Stored before activation, so that DropFilter can still remove the filter if activating it
    // fails.
    Filter = filter;
    cursor.ActivateFilter(filter);
}

void TJoin::DropFilter()
{
    // The key walk reads filterTree_, so it has to end before the tree is freed.
    if (Inner != nullptr) {
        Inner->EndKeyWalk();
        Inner->EndKeyWalkHold();
    }
    FreeExpTokenTree(filterTree_);
    filterTree_ = nullptr;
    filterTreeKept_ = false;
    ClearOuterValues();
    if (Filter == nullptr) return;
    TFilter* filter = Filter;
    // Forgotten before the cursor is asked to drop it: if that call throws, a later DropFilter,
    // such as the destructor's, does not try the same filter again.
    Filter = nullptr;
    if (Inner != nullptr && Inner->Cursor && Inner->Cursor->IsOpen()) Inner->Cursor->DropFilter(filter);
}

bool TJoin::InnerOnly(const TExpToken* tree) const
{
    // Errs towards false. Node kinds not listed, a third operand or an argument list all count as
    // not fixed, which costs a rebuild for each outer row but never reuses an outdated part.
    std::vector<const TExpToken*> pending{tree};
    while (!pending.empty()) {
        const TExpToken* n = pending.back();
        pending.pop_back();
        if (n == nullptr) continue;
        switch (n->Kind) {
        case ekColumn:
            if (n->TableObject != Inner) return false;
            break;
        case ekConstant:
            break;
        case ekUnary:
        case ekBinary:
        case ekPartialCompare:
            pending.push_back(n->Left);
            pending.push_back(n->Right);
            break;
        default:
            return false;
        }
        if (n->Third != nullptr || !n->Arguments.empty()) return false;
    }
    return true;
}

void TJoin::OuterValueInto(const TOuterValue& value, TExpToken* result)
{
    // Must compute the same result as the evaluate and coerce steps of BuildFilterExpression, with
    // the same locale, sort order and column source, but into a node that already exists.
    TDataQuery* query = Inner->Query;
    if (value.Coerce) {
        CoerceConstantToColumnInto(value.Column, value.Source, query, query->LanguageId, query->SortId,
                                   &SourceColumnValue, result);
        return;
    }
    TEvaluationContext ctx;
    ctx.Services = query;
    ctx.LocaleId = query->LanguageId;
    ctx.SortId = query->SortId;
    ctx.ColumnValue = &SourceColumnValue;
    EvaluateExpressionInto(value.Source, ctx, result);
}

void TJoin::ClearOuterValues()
{
    // Only the spare nodes are freed here. The node at a value's slot belongs to the filter tree
    // and goes with it.
    for (TOuterValue& value : outerValues_) ReleaseExpToken(value.Spare);
    outerValues_.clear();
}

void TJoin::BuildFilterTree()
{
    // The walk of the inner table reads the tree that goes.
    Inner->EndKeyWalk();
    FreeExpTokenTree(filterTree_);
    filterTree_ = nullptr;
    filterTreeKept_ = false;
    ClearOuterValues();
    // Ends the recording even if the build throws. The kept flag is already false by then, so the
    // next request clears the partial records and builds again.
    struct TRecording {
        TJoin& join;
        ~TRecording() { join.recording_ = nullptr; }
    } scope{*this};
    recording_ = &outerValues_;
    recordingFixed_ = true;
    filterTree_ = BuildFilterExpression(Condition);
    recording_ = nullptr;
    // Where each outer value hangs: the root, or a side of a node the build copied.
    std::size_t found = 0;
    // Finds the produced node by address and remembers the pointer that holds it. Later rows
    // replace the node through that pointer, so the tree must keep its structure while it is kept.
    auto place = [&](TExpToken** slot) {
        for (TOuterValue& value : outerValues_)
            if (value.Slot == nullptr && value.Produced == *slot) {
                value.Slot = slot;
                ++found;
                return true;
            }
        return false;
    };
    // If the whole condition came out as one outer value, the root itself is its slot. Otherwise
    // the search goes down the left and right sides and stops at each value it places.
    if (filterTree_ != nullptr && !place(&filterTree_)) {
        std::vector<TExpToken*> pending{filterTree_};
        while (!pending.empty()) {
            TExpToken* n = pending.back();
            pending.pop_back();
            for (TExpToken** side : {&n->Left, &n->Right})
                if (*side != nullptr && !place(side)) pending.push_back(*side);
        }
    }
    for (TOuterValue& value : outerValues_) value.Produced = nullptr;
    // The tree is reused only if its other parts are fixed and each recorded value was found. A
    // value without a slot could not be refreshed for the next row.
    filterTreeKept_ = recordingFixed_ && found == outerValues_.size();
    if (!filterTreeKept_) ClearOuterValues();
    filterTreeCondition_ = Condition;
    filterTreeOuter_ = Outer;
    filterTreeInner_ = Inner;
}

const TExpToken* TJoin::CurrentFilterTree()
{
    // A kept tree serves only the condition and the two tables it was built for. DropFilter clears
    // the flag as well, so the first step after it builds anew.
    if (!filterTreeKept_ || filterTreeCondition_ != Condition || filterTreeOuter_ != Outer ||
        filterTreeInner_ != Inner) {
        BuildFilterTree();
        return filterTree_;
    }
    // Each value is written into its spare node and swapped in: a failure leaves a whole tree.
    for (TOuterValue& value : outerValues_) {
        // Allocated at the first reuse. After the swap the spare is the node that was in the tree,
        // so two nodes per value take turns from row to row.
        if (value.Spare == nullptr) value.Spare = AllocExpToken();
        OuterValueInto(value, value.Spare);
        std::swap(*value.Slot, value.Spare);
    }
    return filterTree_;
}

bool TJoin::Step()
{
    // A step without a condition sets neither a filter nor a walk and goes straight to the inner
    // table's first row.
    if (JoinKind != jkNone && Condition != nullptr) {
        TDataCursor& cursor = *Inner->Cursor;
        // Beyond an eighth of the table a bitmap is the cheaper answer.
        constexpr std::size_t WalkLimitFloor = 4096;
        // The most records a walk may hold: 20,000 records give 2,500, which the floor raises to
        // 4,096, while 80,000 give 10,000.
        const std::size_t limit =
            std::max<std::size_t>(WalkLimitFloor, static_cast<std::size_t>(cursor.GetPhysicalRecordCount()) / 8);
        std::vector<std::int32_t>& records = walkRecords_;
        const bool fits = cursor.KeyWalkFits(Filter);
        bool walks = false;
        if (fits) {
            Inner->HoldReadForKeyWalks();
            const TExpToken* tree = CurrentFilterTree();
            const TExpToken* exact = nullptr;
            walks = cursor.KeyRangeRecords(tree, limit, records, exact);
            if (walks) Inner->StartKeyWalk(records, tree, exact);
        }
        if (!walks) {
            // Ends the walk left from an earlier outer row, so that the inner table follows the
            // filter installed next.
            Inner->EndKeyWalk();
            // The filter owns a tree of its own, built as the condition is now.
            InstallFilter(BuildFilterExpression(Condition));
        }
    }
    // Runs after the filter or the walk is in place, because it looks for the first row among the
    // records they leave.
    const bool found = Inner->FirstJoined(JoinKind);
    // A LEFT step keeps the outer row; the inner table then shows no row.
    return found || JoinKind == jkLeftOuter;
}

}  // namespace vellum

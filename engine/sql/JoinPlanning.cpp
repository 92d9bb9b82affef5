// Join planning: the tree of join steps built at prepare time from the FROM list, the ON
// conditions and the two-table comparisons of the WHERE clause; RIGHT OUTER steps turned
// round; and the re-rooting at the smallest table before an execution.

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionChecker.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/JoinStep.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

namespace {

constexpr std::string_view Q = "\"";

bool IsComparisonNode(const TExpToken* node)
{
    // Relies on the comparison codes lying side by side from opEqual to opLessEqual; a code added
    // between them would count as a comparison.
    return node != nullptr && node->Kind == ekBinary && node->Code >= opEqual && node->Code <= opLessEqual;
}

bool IsAndNode(const TExpToken* node) { return node != nullptr && node->Kind == ekBinary && node->Code == opAnd; }

bool IsOrNode(const TExpToken* node) { return node != nullptr && node->Kind == ekBinary && node->Code == opOr; }

bool IsNotNode(const TExpToken* node) { return node != nullptr && node->Kind == ekUnary && node->Code == opNot; }

// Whether the node is an OR or holds one below its AND and NOT nodes.
bool HoldsOr(const TExpToken* node)
{
    // An explicit stack takes the place of recursion. The walk stops at comparisons and functions,
    // so an OR inside a function's argument is not seen.
    std::vector<const TExpToken*> pending{node};
    while (!pending.empty()) {
        const TExpToken* n = pending.back();
        pending.pop_back();
        if (n == nullptr) continue;
        if (IsOrNode(n)) return true;
        if (IsAndNode(n) || IsNotNode(n)) {
            pending.push_back(n->Left);
            pending.push_back(n->Right);
        }
    }
    return false;
}

// The counterpart of HoldsOr: it looks for an AND below OR and NOT nodes, so x = 1 OR (y = 2 AND z
// = 3) gives true.
bool HoldsAnd(const TExpToken* node)
{
    std::vector<const TExpToken*> pending{node};
    while (!pending.empty()) {
        const TExpToken* n = pending.back();
        pending.pop_back();
        if (n == nullptr) continue;
        if (IsAndNode(n)) return true;
        if (IsOrNode(n) || IsNotNode(n)) {
            pending.push_back(n->Left);
            pending.push_back(n->Right);
        }
    }
    return false;
}

[[noreturn]] void RaiseJoinError(std::string_view message)
{
    // The message is cut to 255 characters, since the names built into it vary in length.
    RaiseEngineError(VELLUM_SQLPARSE, {}, {}, {}, {}, {}, {}, message.substr(0, 255));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Tree tests

bool TDataQuery::IsJoinTargetOfKind(const TSourceTable* table, std::uint8_t kind) const
{
    return FindJoinParent(table, kind) != nullptr;
}

bool TDataQuery::IsInnerJoinTarget(const TSourceTable* table) const { return IsJoinTargetOfKind(table, jkInner); }

bool TDataQuery::IsOtherJoinTarget(const TJoin* join) const
{
    // Plain steps are left out, as they carry no condition; the step asked about is told apart by
    // its address, so a second step to the same table counts even from the same owner.
    for (const auto& table : SourceTables)
        for (const auto& other : table->Joins)
            if (other.get() != join && other->JoinKind != jkNone && other->Inner == join->Inner) return true;
    return false;
}

TSourceTable* TDataQuery::FindJoinParent(const TSourceTable* table, std::uint8_t kind) const
{
    // The kind must match exactly: a table reached by a plain step has no parent when jkInner is
    // asked for. The first match in SourceTables order wins.
    for (const auto& owner : SourceTables)
        for (const auto& join : owner->Joins)
            if (join->Inner == table && join->JoinKind == kind) return owner.get();
    return nullptr;
}

TSourceTable* TDataQuery::FindJoinRoot(TSourceTable* table) const
{
    // A parent chain longer than the query has tables is a cycle.
    for (std::size_t steps = 0; table != nullptr && steps <= SourceTables.size(); ++steps) {
        // Climbs inner steps alone, so for A LEFT B INNER C the root of C is B. In a cycle the
        // climb gives up and returns the table it has got to.
        TSourceTable* parent = FindJoinParent(table, jkInner);
        if (parent == nullptr) return table;
        table = parent;
    }
    return table;
}

bool TDataQuery::IsJoinedFrom(const TSourceTable* table, const TSourceTable* target) const
{
    // Walks down from the table through the steps that are not plain; the seen list ends the walk
    // if steps form a cycle. The table itself counts as joined from itself only when a step leads
    // back to it.
    std::vector<const TSourceTable*> pending{table};
    std::vector<const TSourceTable*> seen;
    while (!pending.empty()) {
        const TSourceTable* t = pending.back();
        pending.pop_back();
        if (t == nullptr || std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
        seen.push_back(t);
        for (const auto& join : t->Joins) {
            if (join->JoinKind == jkNone) continue;
            if (join->Inner == target) return true;
            pending.push_back(join->Inner);
        }
    }
    return false;
}

bool TDataQuery::IsBelowLeftStep(const TSourceTable* table) const
{
    // A parent chain longer than the query has tables is a cycle.
    for (std::size_t steps = 0; table != nullptr && steps <= SourceTables.size(); ++steps) {
        const TSourceTable* parent = nullptr;
        for (const auto& owner : SourceTables)
            for (const auto& join : owner->Joins)
                if (join->Inner == table && join->JoinKind != jkNone) {
                    // One LEFT step anywhere above is enough: for A LEFT B INNER C both B and C
                    // are below it, while A is not. RIGHT steps are not looked for, so they must
                    // have been turned round before this is asked.
                    if (join->JoinKind == jkLeftOuter) return true;
                    parent = owner.get();
                }
        table = parent;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Prepare time

void TDataQuery::BuildJoinPlan()
{
    AllocateSourceBuffers();
    // The order matters from here on. The plain chain comes first, so that each table hangs
    // somewhere before conditions are known, and the ON steps are then added to it.
    LinkSourceTables();
    AttachJoinConditions();
    // Has to precede the WHERE extraction, which recognises rows that may be NULL-extended by LEFT
    // steps alone.
    RerootRightJoins();
    if (HasWhere) ExtractJoinConditions();
    if (HasHaving) BindHavingAggregates();
    // Comes last because the extraction may change a table's Level without moving it in the list.
    SortSourceTables();
}

void TDataQuery::AllocateSourceBuffers()
{
    for (auto& table : SourceTables) table->AllocRecordBuffer();
}

void TDataQuery::LinkSourceTables()
{
    // FROM A, B, C gives the plain steps A to B and B to C. Writing the bound as i + 1 keeps an
    // empty list from wrapping round below zero.
    for (std::size_t i = 0; i + 1 < SourceTables.size(); ++i)
        SourceTables[i]->AddJoinStep(jkNone, nullptr, SourceTables[i + 1].get());
}

namespace {

// The earlier table a JOIN ... ON condition joins the table to (the one of higher level
// among several); comparisons with the joined table's column on the left are turned round.
TSourceTable* FindJoinSource(TDataQuery& query, TExpToken* node, const TSourceTable* joined, int depth)
{
    // The depth limit bounds the recursion on a very deeply nested condition, which then yields no
    // source from that branch.
    if (node == nullptr || depth > 1000) return nullptr;
    if (IsNotNode(node)) return FindJoinSource(query, node->Left, joined, depth + 1);
    if (IsAndNode(node) || IsOrNode(node)) {
        TSourceTable* left = FindJoinSource(query, node->Left, joined, depth + 1);
        TSourceTable* right = FindJoinSource(query, node->Right, joined, depth + 1);
        // For C joined ON A.x = C.x AND B.y = C.y the two sides give A and B, and B is taken: its
        // row is reached later, when A's is there as well.
        if (left != nullptr && right != nullptr) return right->Level >= left->Level ? right : left;
        return left != nullptr ? left : right;
    }
    // A comparison with a constant, such as C.x = 5, ties the table to no other and gives no
    // source.
    if (!IsComparisonNode(node) || !ContainsColumn(node->Left) || !ContainsColumn(node->Right)) return nullptr;
    auto tableOf = [&](TExpToken* side) -> TSourceTable* {
        TExpToken* column = FindFirstColumn(side);
        if (column == nullptr || !query.BindColumn(column)) return nullptr;
        return static_cast<TSourceTable*>(column->TableObject);
    };
    TSourceTable* left = tableOf(node->Left);
    TSourceTable* right = tableOf(node->Right);
    // For B joined ON B.x = A.y the left side is the joined table, so the comparison becomes A.y =
    // B.x and A is returned. If both sides name the joined table or cannot be bound, there is no
    // source.
    if (left == joined || left == nullptr) {
        if (right == joined || right == nullptr) return nullptr;
        if (left == joined) TransposeComparison(node);
        return right;
    }
    return left;
}

}  // namespace

void TDataQuery::AttachJoinConditions()
{
    for (const auto& expression : JoinExpressions) {
        TSourceTable* joined = expression->Table;
        TSourceTable* source = FindJoinSource(*this, expression->Condition, joined, 0);
        if (source == nullptr)
            RaiseJoinError("Internal join error - JOIN clause expression for table " + std::string(Q) +
                           joined->CorrelationName.Str() + std::string(Q) + " is invalid");
        // The source has to stand earlier in the FROM list than the table it joins, so a condition
        // cannot refer to a table that is joined later.
        if (source->Level >= joined->Level)
            RaiseJoinError("Internal join error - table correlation name " + std::string(Q) +
                           source->CorrelationName.Str() + std::string(Q) + " in JOIN clause expression is invalid");
        // The step takes the condition over, as it takes a WHERE comparison: its parameter
        // nodes are the statement's, which each execution's values are written to.
        TExpToken* condition = expression->Condition;
        // Cleared before the step takes the pointer, so that the condition does not hang on two
        // holders.
        expression->Condition = nullptr;
        source->AddJoinStep(expression->JoinKind, condition, joined);
    }
}

void TDataQuery::RerootRightJoins()
{
    // Each pass turns one RIGHT OUTER step into a LEFT OUTER one.
    const std::size_t limit = SourceTables.size() * SourceTables.size() + 1;
    // The search starts afresh on each pass, because a re-root moves entries in both SourceTables
    // and the Joins lists. With three tables the limit is 10 passes, after which the steps are
    // taken to be going round in circles.
    for (std::size_t pass = 0;; ++pass) {
        TSourceTable* owner = nullptr;
        TJoin* right = nullptr;
        for (const auto& table : SourceTables) {
            for (const auto& join : table->Joins)
                if (join->JoinKind == jkRightOuter) {
                    owner = table.get();
                    right = join.get();
                    break;
                }
            if (right != nullptr) break;
        }
        if (right == nullptr) return;
        if (pass > limit) RaiseJoinError("Internal join optimization error");
        // The first table is the one an UPDATE or DELETE changes, and turning the step round would
        // put the other table above it.
        if ((Kind == skUpdate || Kind == skDelete) && owner == FirstSourceTable())
            RaiseJoinError("Internal join error - table correlation name " + std::string(Q) +
                           right->Inner->CorrelationName.Str() + std::string(Q) +
                           " cannot be the target of a RIGHT OUTER JOIN");
        // Read before the re-root, which swaps the step's Inner and Outer.
        TSourceTable* target = right->Inner;
        RerootJoin(jkRightOuter, target);
        NumberSourceTables();
        // A step the re-root did not turn round would come back unchanged.
        for (const auto& join : owner->Joins)
            if (join.get() == right && join->JoinKind == jkRightOuter) RaiseJoinError("Internal join optimization error");
    }
}

// Makes the table the root of its branch by reversing each step on the way up to the old root. For
// inner steps A to B to C re-rooted at C, the chain is C, B, A; the step A to B is turned first,
// then B to C, leaving C to B to A. The list goes from A, B, C to B, A, C and then C, B, A. Levels
// are left as they were, so callers run NumberSourceTables afterwards.
void TDataQuery::RerootJoin(std::uint8_t kind, TSourceTable* table)
{
    std::vector<TSourceTable*> chain{table};
    // The branch from its root down to the table; each is re-rooted from the top.
    for (;;) {
        TSourceTable* t = chain.back();
        TSourceTable* parent = FindJoinParent(t, kind);
        // An inner branch may hang from the rest by a plain step, which is turned round along with
        // it.
        if (parent == nullptr && kind == jkInner) parent = FindJoinParent(t, jkNone);
        if (parent == nullptr) break;
        // A parent met twice would make the climb endless.
        if (std::find(chain.begin(), chain.end(), parent) != chain.end() || chain.size() > SourceTables.size())
            RaiseJoinError("Internal join optimization error");
        chain.push_back(parent);
    }
    // chain: table, parent, grandparent, ... root. Turn the steps round from the root down.
    for (std::size_t i = chain.size() - 1; i > 0; --i) {
        TSourceTable* parent = chain[i];
        TSourceTable* child = chain[i - 1];
        auto it = std::find_if(parent->Joins.begin(), parent->Joins.end(),
                               [&](const auto& join) { return join->Inner == child; });
        if (it == parent->Joins.end()) RaiseJoinError("Internal join optimization error");
        // Counted before the step is taken out, since MoveSourceTable chooses between a swap and a
        // move by it.
        const bool severalSteps = parent->Joins.size() > 1;
        std::unique_ptr<TJoin> step = std::move(*it);
        parent->Joins.erase(it);
        // The number of the child's own steps that stay ahead of the turned one; asked while the
        // step still has its old ends.
        const int after = child->LastJoinReferencedBy(*step);
        step->Outer = child;
        step->Inner = parent;
        step->MirrorComparisons();
        // A RIGHT JOIN B keeps every row of B, as B LEFT JOIN A does, so with the ends swapped the
        // kind changes too. Inner and plain steps read the same both ways.
        if (step->JoinKind == jkRightOuter) step->JoinKind = jkLeftOuter;
        child->Joins.insert(child->Joins.begin() + after, std::move(step));
        MoveSourceTable(child, parent, severalSteps);
    }
}

void TDataQuery::MoveSourceTable(TSourceTable* table, TSourceTable* parent, bool parentHadSeveralSteps)
{
    auto indexOf = [this](const TSourceTable* t) {
        for (std::size_t i = 0; i < SourceTables.size(); ++i)
            if (SourceTables[i].get() == t) return i;
        // The list's size stands for a table not found, and the check below then leaves the list
        // alone.
        return SourceTables.size();
    };
    const std::size_t from = indexOf(table);
    const std::size_t to = indexOf(parent);
    if (from >= SourceTables.size() || to >= SourceTables.size() || from == to) return;
    // A parent with no other step can trade places with the table. One with several keeps its
    // followers in order: moving D to A's place in A, B, C, D gives D, A, B, C, where a swap would
    // give D, B, C, A.
    if (!parentHadSeveralSteps) {
        std::swap(SourceTables[from], SourceTables[to]);
        return;
    }
    std::unique_ptr<TSourceTable> moved = std::move(SourceTables[from]);
    SourceTables.erase(SourceTables.begin() + static_cast<std::ptrdiff_t>(from));
    SourceTables.insert(SourceTables.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
}

void TDataQuery::NumberSourceTables()
{
    std::uint16_t level = 0;
    // Levels run from 1, and other methods take Level 1 to be the driving table.
    for (auto& table : SourceTables) table->Level = ++level;
}

// Adds a condition to those tested on the joined row and clears the caller's pointer, so the WHERE
// tree no longer holds the node. The node must not be null.
void TDataQuery::AddJoinResidual(TExpToken*& node)
{
    node->Parent = nullptr;
    CombineConditions(JoinResidual, node);
    HasJoinResidual = true;
    node = nullptr;
}

// Moves a comparison of two tables from the WHERE clause to a join step or to the residual. True
// means the node has been taken and the reference is null; false leaves it in the WHERE clause.
bool TDataQuery::ExtractJoinComparison(TExpToken*& node)
{
    ShortString leftName;
    ShortString rightName;
    const bool leftSeveral = SpansSeveralTables(node->Left, leftName);
    const bool rightSeveral = SpansSeveralTables(node->Right, rightName);
    if (leftSeveral || rightSeveral)
        RaiseJoinError("The join condition cannot contain multiple table correlation names in either the left or "
                       "right operand in WHERE or JOIN clause");
    // Both sides on one table, as in A.x = A.y, make an ordinary row condition, not a join.
    if (SameTextNoCase(leftName.View(), rightName.View())) return false;
    TSourceTable* a = FindSourceTable(leftName.View());
    TSourceTable* b = FindSourceTable(rightName.View());
    if (a == nullptr || b == nullptr || leftName.empty() || rightName.empty())
        RaiseJoinError("Internal join error attempting to validate table correlation names involved in join");
    // A comparison naming a table below a LEFT step holds per row, after the joins: in a step
    // it would let the LEFT step keep the outer row NULL-extended where the WHERE rejects it.
    if (IsBelowLeftStep(a) || IsBelowLeftStep(b)) {
        AddJoinResidual(node);
        return true;
    }
    // Puts the table of lower level on the left, where a step's outer side belongs: with A before
    // B, B.x = A.y becomes A.y = B.x.
    if (b->Level < a->Level) {
        TransposeComparison(node);
        std::swap(a, b);
    }
    auto attach = [&](TJoin* join) {
        TExpToken* part = node;
        node = nullptr;
        part->Parent = nullptr;
        join->AddCondition(jkInner, part);
        return true;
    };
    // (A LEFT step between the two went to the residual above.)
    if (TJoin* join = a->FindJoin(jkInner, b)) return attach(join);
    // The step may already run the other way after a re-root, so the comparison is turned to suit
    // it.
    if (TJoin* join = b->FindJoin(jkInner, a)) {
        TransposeComparison(node);
        return attach(join);
    }
    // From here on b already has an inner parent, and a second step to it would be refused by
    // CheckJoinTargets, so each branch below avoids adding one.
    if (IsInnerJoinTarget(b)) {
        // With steps A to B to C, the comparison A.x = C.y goes on the step B to C, because A's
        // row is already at hand there. That step's condition then names a third table, which
        // keeps ConditionsStayOnTheirSteps from allowing a reorder.
        if (IsJoinedFrom(a, b)) {
            TSourceTable* parent = FindJoinParent(b, jkInner);
            TJoin* join = parent != nullptr ? parent->FindJoin(jkInner, b) : nullptr;
            if (join == nullptr) RaiseJoinError("Internal join error attempting to combine join expressions");
            return attach(join);
        }
        // Both tables are targets already and no step can be added to either, so the comparison is
        // tested on the joined row.
        if (IsInnerJoinTarget(a)) {
            AddJoinResidual(node);
            return true;
        }
        // The changed table is not made an inner one. The branch of b is re-rooted at b instead,
        // which frees b to be the target of the step added below.
        if ((Kind == skUpdate || Kind == skDelete) && a->Level == 1) {
            RerootJoin(jkInner, b);
            NumberSourceTables();
        } else {
            // Here a has no inner parent, so it becomes the target. In FROM A, B, C with B.x = C.y
            // already a step, A.z = C.w adds the step C to A and A's Level goes from 1 to 4;
            // SortSourceTables then gives B, C, A.
            TransposeComparison(node);
            std::swap(a, b);
            b->Level = static_cast<std::uint16_t>(a->Level + 1);
            b->SetLevels();
        }
    }
    TExpToken* part = node;
    node = nullptr;
    part->Parent = nullptr;
    a->AddJoinStep(jkInner, part, b);
    return true;
}

// Takes what it can out of a WHERE subtree. True means the whole subtree has gone and the
// reference is null; false means something is left, possibly a smaller tree now held by the same
// reference.
bool TDataQuery::ExtractJoinNode(TExpToken*& node, bool underNot)
{
    if (node == nullptr) return false;
    ShortString name;
    const bool several = SpansSeveralTables(node, name);
    if (IsNotNode(node)) {
        // A NOT over several tables is tested per row whole; over one table it stays.
        if (several && (HoldsAnd(node->Left) || HoldsOr(node->Left) || !underNot)) {
            AddJoinResidual(node);
            return true;
        }
        return false;
    }
    if (IsAndNode(node) || IsOrNode(node)) {
        // An AND over several tables with an OR below it goes whole, its join comparisons
        // included: A.x = B.y AND (A.z = 1 OR B.z = 2) adds no step.
        if (several && HoldsOr(node)) {
            AddJoinResidual(node);
            return true;
        }
        // An OR that gets this far is over one table, and its halves cannot be taken apart.
        if (IsOrNode(node)) return false;
        // The children are passed by reference, so one that is taken out leaves a null in this
        // node.
        const bool left = ExtractJoinNode(node->Left, underNot);
        const bool right = ExtractJoinNode(node->Right, underNot);
        if (left && right) {
            ReleaseExpToken(node);
            node = nullptr;
            return true;
        }
        if (left || right) {
            TExpToken* other = left ? node->Right : node->Left;
            // Unhooks the children first, so that releasing the AND does not take the remaining
            // one with it. From A.x = B.y AND A.z = 5 the first half becomes a step's condition
            // and A.z = 5 takes the place of the AND.
            node->Left = node->Right = nullptr;
            TExpToken* parent = node->Parent;
            ReleaseExpToken(node);
            node = other;
            if (other != nullptr) other->Parent = parent;
        }
        return false;
    }
    if (IsComparisonNode(node)) {
        const bool left = ContainsColumn(node->Left);
        const bool right = ContainsColumn(node->Right);
        if (left && right) {
            if (!HasJoins) return false;
            return ExtractJoinComparison(node);
        }
        if (left != right) {
            // Brings the column to the left: 5 = A.x becomes A.x = 5.
            if (right) TransposeComparison(node);
            // One side can name two tables by itself, as in A.x + B.y = 10, which fits no single
            // step.
            if (several) {
                AddJoinResidual(node);
                return true;
            }
        }
        return false;
    }
    // Functions, predicates and anything else over several tables are tested per row.
    if (several) {
        AddJoinResidual(node);
        return true;
    }
    return false;
}

void TDataQuery::ExtractJoinConditions()
{
    if (!HasWhere || WhereExpression == nullptr) return;
    if (ExtractJoinNode(WhereExpression, false)) {
        // Nothing is left to test per row in the WHERE clause, so the flag has to go as well as
        // the pointer.
        WhereExpression = nullptr;
        HasWhere = false;
    }
}

void TDataQuery::SortSourceTables()
{
    // Stable, because the extraction can give a table the Level of another, and such ties keep
    // their list order. Renumbering then closes gaps: levels 2, 3, 4 become 1, 2, 3.
    std::stable_sort(SourceTables.begin(), SourceTables.end(),
                     [](const auto& a, const auto& b) { return a->Level < b->Level; });
    NumberSourceTables();
}

void TDataQuery::CheckJoinTargets()
{
    for (auto& table : SourceTables) {
        // Runs backwards so that an erase does not shift the steps still to be looked at.
        for (std::size_t i = table->Joins.size(); i-- > 0;) {
            TJoin* join = table->Joins[i].get();
            // A plain step gives way when a real one leads to the same table. Two real steps to
            // one table are an error, as the walk needs a single parent for each.
            if (IsOtherJoinTarget(join)) {
                if (join->JoinKind != jkNone)
                    RaiseJoinError("Internal join error - table correlation name " + std::string(Q) +
                                   join->Inner->CorrelationName.Str() + std::string(Q) + " is target of multiple " +
                                   "join conditions in WHERE or JOIN clause");
                table->Joins.erase(table->Joins.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // A plain step back to the driving table would close a circle.
            if (join->JoinKind == jkNone && join->Inner != nullptr && join->Inner->Level == 1)
                table->Joins.erase(table->Joins.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Execute time

void TDataQuery::CheckJoinConditions()
{
    for (auto& table : SourceTables)
        for (auto& join : table->Joins) {
            // Plain steps and steps without a condition join every pair of rows, so they have
            // nothing to check.
            if (join->JoinKind == jkNone || join->Condition == nullptr) continue;
            CheckExpression(VELLUM_SQLPARSE, {}, {}, true, true, &TDataQuery::ResolveSourceColumn, this, nullptr,
                            join->Condition, "WHERE or JOIN clause");
            if (join->Condition->DataType != fldBoolean)
                RaiseJoinError("WHERE or JOIN clause must be a boolean expression");
        }
}

void TDataQuery::SplitJoinConditions()
{
    for (auto& table : SourceTables) table->DistributeJoinConditions();
}

namespace {

// Whether every step on the path from the driving table to the table is inner or plain.
bool PathIsInnerOrPlain(const TDataQuery& query, const TSourceTable* table)
{
    // Climbs to the top and gives up with false when the chain is longer than the table list, as
    // it is in a cycle.
    for (std::size_t steps = 0; steps <= query.SourceTables.size(); ++steps) {
        const TSourceTable* parent = nullptr;
        for (const auto& owner : query.SourceTables)
            for (const auto& join : owner->Joins)
                if (join->Inner == table) {
                    if (join->JoinKind != jkNone && join->JoinKind != jkInner) return false;
                    parent = owner.get();
                }
        if (parent == nullptr) return true;
        table = parent;
    }
    return false;
}

// The candidate of the fewest records to drive the joins; nil when none.
TSourceTable* ReorderCandidate(const TDataQuery& query)
{
    const bool change = query.Kind == skUpdate || query.Kind == skDelete;
    TSourceTable* target = query.FirstSourceTable();
    TSourceTable* best = nullptr;
    std::int32_t fewest = 0;
    for (const auto& t : query.SourceTables) {
        TSourceTable* table = t.get();
        // An UPDATE or DELETE target has to stay the driving table, so neither it nor a table
        // whose inner root it is can be chosen.
        if (change && table == target) continue;
        if (!query.IsInnerJoinTarget(table)) continue;
        const TSourceTable* parent = query.FindJoinParent(table, jkInner);
        if (parent != nullptr && query.IsJoinTargetOfKind(parent, jkLeftOuter)) continue;
        // Turning an outer step round would change which rows are kept NULL-extended, so one
        // anywhere above rules the table out.
        if (!PathIsInnerOrPlain(query, table)) continue;
        if (change && query.FindJoinRoot(table) == target) continue;
        if (!table->Cursor || !table->Cursor->IsOpen()) continue;
        const std::int32_t count = table->Cursor->GetRecordCount();
        // On equal counts the earlier table stays: with 50, 20 and 20 records the second is
        // chosen.
        if (best == nullptr || count < fewest) {
            best = table;
            fewest = count;
        }
    }
    return best;
}

bool FewerRecords(const TSourceTable* candidate, const TSourceTable* driving)
{
    if (candidate == nullptr || driving == nullptr || !driving->Cursor || !driving->Cursor->IsOpen()) return false;
    // Strictly fewer, so equal counts leave the order as it is. The candidate's cursor needs no
    // check here, as ReorderCandidate passes over tables without an open one.
    return candidate->Cursor->GetRecordCount() < driving->Cursor->GetRecordCount();
}

// Whether each step's condition names only the step's own two tables.
bool ConditionsStayOnTheirSteps(TDataQuery& query)
{
    for (const auto& table : query.SourceTables)
        for (const auto& join : table->Joins) {
            std::vector<TExpToken*> pending{join->Condition};
            while (!pending.empty()) {
                TExpToken* n = pending.back();
                pending.pop_back();
                if (n == nullptr) continue;
                if (n->Kind == ekColumn) {
                    if (!query.BindColumn(n)) return false;
                    // A condition A.x = C.y on the step B to C would fail after re-rooting at C:
                    // the turned step C to B would be tested before A's row is read.
                    if (n->TableObject != join->Outer && n->TableObject != join->Inner) return false;
                    continue;
                }
                pending.push_back(n->Left);
                pending.push_back(n->Right);
                // Columns inside a function's arguments count as well, as in a comparison with a
                // function of a third table's column.
                for (TExpToken* argument : n->Arguments) pending.push_back(argument);
            }
        }
    return true;
}

// One tree rooted at the first source table that reaches every source table once.
bool IsOneTree(const TDataQuery& query)
{
    if (query.SourceTables.empty()) return true;
    std::vector<const TSourceTable*> seen;
    std::vector<const TSourceTable*> pending{query.SourceTables.front().get()};
    while (!pending.empty()) {
        const TSourceTable* t = pending.back();
        pending.pop_back();
        // A table met twice has two parents or lies on a cycle; the size test at the end catches
        // one that is not reached at all. Plain steps count as links here.
        if (std::find(seen.begin(), seen.end(), t) != seen.end()) return false;
        seen.push_back(t);
        for (const auto& join : t->Joins) pending.push_back(join->Inner);
    }
    return seen.size() == query.SourceTables.size();
}

}  // namespace

// Answers whether a reorder would pay without making it. The NoJoinOptimize and RowCondition tests
// are made here and not in ReorderJoins, so a caller has to ask this first for them to take
// effect.
bool TDataQuery::ShouldReorderJoins()
{
    if (NoJoinOptimize) return false;
    for (const auto& table : SourceTables)
        if (table->RowCondition != nullptr) return false;
    if (!ConditionsStayOnTheirSteps(*this)) return false;
    return FewerRecords(ReorderCandidate(*this), FirstSourceTable());
}

void TDataQuery::ReorderJoins()
{
    if (!ConditionsStayOnTheirSteps(*this)) return;
    TSourceTable* chosen = ReorderCandidate(*this);
    if (!FewerRecords(chosen, FirstSourceTable())) return;
    // Climbs inner and plain steps, the same ones PathIsInnerOrPlain let through. With 10000
    // records in A and 10 in B, the step A to B becomes B to A and B drives the join.
    RerootJoin(jkInner, chosen);
    NumberSourceTables();
    // Confirms that the turned steps still reach each table once, since a lost or doubled one
    // would give wrong rows.
    if (!IsOneTree(*this)) RaiseJoinError("Internal join optimization error");
}

}  // namespace vellum

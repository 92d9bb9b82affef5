#pragma once
// A JOIN ... ON clause as written (TJoinExpression) and a join step of the nested loops
// (TJoin): the step from an outer table to an inner one, with the condition that is turned,
// for each outer row, into a filter on the inner table's cursor.

#include <cstdint>
#include <vector>

namespace vellum {

class TDataQuery;
class TExpToken;
class TFilter;
class TSourceTable;

class TJoinExpression {
public:
    TJoinExpression(TDataQuery* query, TSourceTable* table, TExpToken* condition, std::uint8_t joinKind);
    virtual ~TJoinExpression();
    TJoinExpression(const TJoinExpression&) = delete;
    TJoinExpression& operator=(const TJoinExpression&) = delete;

    TDataQuery* Query;
    TSourceTable* Table;               // the joined table; owned by the query
    TExpToken* Condition;              // owned
    std::uint8_t JoinKind;             // 1 INNER, 2 LEFT OUTER, 3 RIGHT OUTER
};

class TJoin {
public:
    TJoin(TSourceTable* outer, TSourceTable* inner, TExpToken* condition, std::uint8_t kind);
    // Drops the filter and frees the condition.
    virtual ~TJoin();
    TJoin(const TJoin&) = delete;
    TJoin& operator=(const TJoin&) = delete;

    void AddCondition(std::uint8_t kind, TExpToken* condition);
    void MirrorComparisons();
    // Moves the parts of the condition to where they are evaluated: the inner table's row
    // condition, the query's WHERE (INNER steps), or the condition itself.
    void DistributeCondition();
    bool ReferencesTable(const TSourceTable* table) const;
    // A tree the inner cursor can evaluate, with the other tables' current values as
    // constants. The caller owns it.
    TExpToken* BuildFilterExpression(const TExpToken* node);
    // Installs the filter built from the condition on the inner cursor, or replaces the
    // expression of the one installed before. Raises the cursor's filter errors.
    void ApplyFilter();
    // Removes the filter from the inner cursor (nothing when none or the cursor is closed)
    // and ends the inner table's key walk.
    void DropFilter();
    // Narrows the inner table to the outer rows' values and moves it to its first matching
    // row; a LEFT step without one answers true with the inner table showing no row. Where
    // the inner cursor shows every live record and a condition of the filter tree is a key
    // range of one of its indexes, the inner table walks the records of that range (in
    // record-number order, as the filter shows them); otherwise the tree is the filter.
    bool Step();

    TSourceTable* Outer;
    TSourceTable* Inner;
    std::uint8_t JoinKind;
    TExpToken* Condition;  // owned
    // The filter installed on the inner cursor (the cursor's list owns it); none before the
    // first ApplyFilter.
    TFilter* Filter = nullptr;

private:
    // A value of the filter tree that is the outer rows' current one: where it hangs in the
    // tree, and the expression it is computed from (coerced to the inner column, or evaluated).
    struct TOuterValue {
        TExpToken* Produced = nullptr;  // while the tree is built
        TExpToken** Slot = nullptr;
        const TExpToken* Source = nullptr;
        const TExpToken* Column = nullptr;  // the inner column a coerced value meets
        bool Coerce = false;
        TExpToken* Spare = nullptr;  // owned: the next row's value is written here, then swapped in
    };

    // Installs the tree (taken over) as the filter, or as the installed filter's expression.
    void InstallFilter(TExpToken* tree);
    // The filter tree for the outer rows' current values (filterTree_): where its other parts
    // depend on nothing but the inner table's columns and constants it is built once and only
    // the outer values are computed again; otherwise it is built anew.
    const TExpToken* CurrentFilterTree();
    void BuildFilterTree();
    void OuterValueInto(const TOuterValue& value, TExpToken* result);
    // Forgets the outer values and frees their spare nodes.
    void ClearOuterValues();
    // The tree holds nothing but the inner table's columns, constants and operators: what it
    // prepares to is the same for every outer row.
    bool InnerOnly(const TExpToken* tree) const;

    // The filter tree of the step (owned), what it was built for, and its outer values; the
    // inner table's key walk reads it.
    TExpToken* filterTree_ = nullptr;
    bool filterTreeKept_ = false;
    const TExpToken* filterTreeCondition_ = nullptr;
    const TSourceTable* filterTreeOuter_ = nullptr;
    const TSourceTable* filterTreeInner_ = nullptr;
    std::vector<TOuterValue> outerValues_;
    // Set while BuildFilterTree records the outer values and whether the rest is fixed.
    std::vector<TOuterValue>* recording_ = nullptr;
    bool recordingFixed_ = false;
    // The record list KeyRangeRecords fills, kept for its capacity (the inner table's walk
    // hands back the list of the walk before).
    std::vector<std::int32_t> walkRecords_;
    // Handles one node of the condition; true when it was moved out of the condition.
    bool DistributeNode(TExpToken*& node);
    bool MoveOut(TExpToken*& node, bool toRowCondition);
};

}  // namespace vellum

#pragma once
// What the checker and the evaluator ask of the object whose expression they work on: the
// cursor of a filter or the query of an SQL clause. Both derive from TEvaluationServices and
// pass themselves as the context; each answers what applies to it and leaves the rest to the
// defaults here (no sub-selects, no source tables, no text index). A node's table object is
// whatever the resolver, the column value function or AddAutoIncSourceTable put there; it is
// handed back to these services as it is and only they interpret it.

#include <cstdint>
#include <string_view>

namespace vellum {

class TDataQuery;
class TExpToken;
struct TValueView;

class TEvaluationServices {
public:
    virtual ~TEvaluationServices() = default;

    // Checking a sub-select node of IN (SELECT ...): the number of result columns of its
    // query, and binding the node to the only one (type data, field number, table object).
    // False when the column cannot be bound.
    virtual int SubSelectColumnCount(TDataQuery* /*query*/) { return 0; }
    virtual bool BindSubSelectColumn(TDataQuery* /*query*/, TExpToken* /*node*/) { return false; }

    // LASTAUTOINC and IDENT_CURRENT: a new source table of this query for the named table,
    // kept and freed with the query's own tables; its table object, or nil when this context
    // is no query.
    virtual void* AddAutoIncSourceTable(std::string_view /*tableName*/) { return nullptr; }

    // Evaluating IN (SELECT ...): filters the sub-select's result cursor to the rows whose
    // single column equals the comparison's left value (the comparison's right operand carries
    // the query), then answers that cursor's record count.
    virtual std::int64_t EvaluateSubQuery(TDataQuery* /*query*/, TExpToken* /*comparison*/) { return 0; }

    // Full-text search of one column value, asked of the cursor behind the table object (a
    // cursor, or a source table through its cursor).
    virtual bool TextSearch(void* /*tableObject*/, std::uint16_t /*fieldNo*/, const char* /*searchText*/,
                            std::int32_t /*searchLength*/, const char* /*fieldText*/, std::int32_t /*fieldLength*/)
    {
        return false;
    }
    virtual std::int32_t TextOccurs(void* /*tableObject*/, std::uint16_t /*fieldNo*/, const char* /*searchText*/,
                                    std::int32_t /*searchLength*/, const char* /*fieldText*/,
                                    std::int32_t /*fieldLength*/)
    {
        return 0;
    }

    // The last auto-increment value of the table behind a source table set up by
    // AddAutoIncSourceTable; 0 for anything else.
    virtual std::int32_t GetLastAutoIncValue(void* /*tableObject*/) { return 0; }
};

// Binds a column node: fills in its field number, type, subtype, size and scale (and any
// binding the caller needs) and answers true, or answers false when there is no such column.
using TColumnResolver = bool (*)(TEvaluationServices* context, TExpToken* column);

// Fills a copy of a column node with the column's value in the record: value bytes, size
// (string: length + 1; memo: text length + 1 with a zero byte after the text; other BLOBs
// their length) and null flag; sets the table object when it is not set yet.
using TColumnValueFunction = void (*)(TEvaluationServices* context, const std::uint8_t* record,
                                      TExpToken* column);

// Shows a column's value in the record where it lies, as the column value function would fill
// it into a copy of the node: true with the view filled, or false (nothing changed) when the
// value is not shown in place and the column value function is to fill a copy. The view holds
// while the record does.
using TColumnViewFunction = bool (*)(TEvaluationServices* context, const std::uint8_t* record,
                                     const TExpToken* column, TValueView& view);

}  // namespace vellum

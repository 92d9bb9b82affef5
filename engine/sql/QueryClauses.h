#pragma once
// The clause records the SQL parser fills: select-list columns, the targets and values of
// INSERT and UPDATE, column and index definitions, and the ORDER BY and GROUP BY items.
// Each record owns its expression trees and gives them back to the node pool when freed;
// the binding members are filled by query preparation.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/base/ShortString.h"

namespace vellum {

class TDataQuery;
class TExpToken;

// Aggregate kinds of a result column.
enum TAggregateKind : std::uint8_t {
    akNone = 0,
    akSum = 1,
    akRunSum = 2,
    akMin = 3,
    akMax = 4,
    akAvg = 5,
    akCount = 6,
};

// One select-list column.
class TResultField {
public:
    explicit TResultField(TDataQuery* query) : Query(query) {}
    virtual ~TResultField();
    TResultField(const TResultField&) = delete;
    TResultField& operator=(const TResultField&) = delete;

    TDataQuery* Query;
    TExpToken* Expression = nullptr;  // owned
    ShortString ExpressionText;       // empty for an aggregate of a plain column
    ShortString ColumnName;           // plain column or aggregate of one; "*" for all columns
    ShortString TableName;            // the qualifier written before the column
    ShortString ResultName;           // the alias, else the column name
    bool DefaultName = true;
    bool IsExpression = false;
    std::uint8_t AggregateKind = akNone;

    // Binding (query preparation).
    void* SourceTable = nullptr;  // the TSourceTable; not owned
    std::uint16_t SourceFieldNumber = 0;
    std::uint8_t SourceType = 0;
    std::uint8_t SourceSubtype = 0;
    std::uint16_t SourceSize = 0;
    std::uint8_t SourceScale = 0;
    std::uint16_t ResultNumber = 0;  // 1-based position in the result
    std::uint8_t ResultType = 0;
    std::uint8_t ResultSubtype = 0;
    std::uint16_t ResultSize = 0;
    std::uint8_t ResultScale = 0;
    bool CountStar = false;
    std::uint16_t AverageCounterField = 0;  // AVG: the field number of its hidden counter
};

// A target column of INSERT or UPDATE.
class TUpdateField {
public:
    explicit TUpdateField(TDataQuery* query) : Query(query) {}
    virtual ~TUpdateField();
    TUpdateField(const TUpdateField&) = delete;
    TUpdateField& operator=(const TUpdateField&) = delete;

    TDataQuery* Query;
    TExpToken* Column = nullptr;  // owned
    ShortString ColumnText;
    ShortString ColumnName;       // "*": every column of the target
    ShortString TableName;

    // Binding (query preparation).
    void* SourceTable = nullptr;  // the TSourceTable; not owned
    std::uint16_t SourceFieldNumber = 0;
    std::uint8_t SourceType = 0;
    std::uint8_t SourceSubtype = 0;
    std::uint16_t SourceSize = 0;
    std::uint8_t SourceScale = 0;
};

// A value of INSERT or UPDATE.
class TUpdateValue {
public:
    explicit TUpdateValue(TDataQuery* query) : Query(query) {}
    virtual ~TUpdateValue();
    TUpdateValue(const TUpdateValue&) = delete;
    TUpdateValue& operator=(const TUpdateValue&) = delete;

    TDataQuery* Query;
    TExpToken* Value = nullptr;  // owned
    ShortString ValueText;
};

// Character case of a column.
enum TCharCase : std::uint8_t {
    ccNoChange = 0,
    ccLower = 1,
    ccUpper = 2,
};

// A column of CREATE TABLE or a column change of ALTER TABLE.
class TCreateField {
public:
    explicit TCreateField(TDataQuery* query) : Query(query) {}
    virtual ~TCreateField();
    TCreateField(const TCreateField&) = delete;
    TCreateField& operator=(const TCreateField&) = delete;

    // Copies name, number, type, subtype, size and decimals from the column token; with a
    // REDEFINE token linked to an old one, NewName is the new token's and Name the old one's.
    void FillDefinition(std::uint16_t fieldNumber);

    TDataQuery* Query;
    ShortString Name;
    ShortString NewName;
    std::uint16_t FieldNumber = 0;
    std::uint8_t FieldType = 0;
    std::uint8_t Subtype = 0;
    std::uint8_t Size = 0;
    std::uint8_t Decimals = 0;
    ShortString Description;
    bool Required = false;
    std::uint8_t CharCase = ccNoChange;
    ShortString MinText;
    ShortString MaxText;
    ShortString DefaultText;
    bool DescriptionGiven = false;
    bool RequiredGiven = false;
    bool CharCaseGiven = false;
    bool MinGiven = false;
    bool MaxGiven = false;
    bool DefaultGiven = false;
    bool AddColumn = false;
    bool RedefineColumn = false;
    bool DropColumn = false;
    std::uint16_t Position = 0;
    ShortString ColumnText;
    // The column token with its data type; a REDEFINE with a new definition holds the new
    // token, whose Right link is the old one. Owned.
    TExpToken* Column = nullptr;
};

// Key compression of an index.
enum TIndexCompression : std::uint8_t {
    icNone = 0,
    icDupByte = 1,
    icTrailByte = 2,
    icFull = 3,
};

// CREATE INDEX, a PRIMARY KEY, an ALTER TABLE key change, or the TEXT INDEX column list.
class TCreateIndex {
public:
    explicit TCreateIndex(TDataQuery* query) : Query(query) {}
    virtual ~TCreateIndex();
    TCreateIndex(const TCreateIndex&) = delete;
    TCreateIndex& operator=(const TCreateIndex&) = delete;

    // ColumnNames := the names of the column tokens in order; a string constant (not a
    // parameter) gives its text.
    void CollectColumnNames();
    void AppendColumn(TExpToken* column);

    TDataQuery* Query;
    ShortString IndexName;
    std::vector<std::string> ColumnNames;
    bool Descending = false;
    bool Unique = false;
    bool NoCase = false;
    std::uint8_t Compression = icNone;
    bool AddIndex = false;
    bool RedefineIndex = false;
    bool DropIndex = false;
    ShortString ColumnText;           // source text of the last index column
    std::vector<TExpToken*> Columns;  // the index columns in order; owned
};

class TOrderByField {
public:
    explicit TOrderByField(TDataQuery* query) : Query(query) {}
    virtual ~TOrderByField() = default;

    TDataQuery* Query;
    ShortString ColumnName;
    ShortString TableName;
    std::uint16_t ColumnNumber = 0;  // 1-based select-list position, 0 when written as a name
    bool Descending = false;
};

class TGroupByField {
public:
    explicit TGroupByField(TDataQuery* query) : Query(query) {}
    virtual ~TGroupByField() = default;

    TDataQuery* Query;
    ShortString ColumnName;
    ShortString TableName;
    std::uint16_t ColumnNumber = 0;
};

}  // namespace vellum

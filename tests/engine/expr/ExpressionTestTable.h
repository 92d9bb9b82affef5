/*
 * Lets a test parse, check and evaluate expression text against a fixed set of columns held in
 * memory. Parse builds a tree, ParseAndCheck has the checker resolve its names through
 * TestTable::Resolve, and Evaluate hands a Record to the evaluator as an opaque byte pointer that
 * TestTable::ColumnValue casts back. The column list ties these together: the Record setters and
 * the resolver look up the same numbers, types and sizes. A TestTable also carries settings to
 * change before a run and logs to read after it. Tree and Value own the tokens and release them in
 * different ways.
 */
#pragma once
// A small in-memory table for the checker and evaluator tests: its columns, a record of
// values, a resolver, a column value function that counts its calls, and the services the
// functions ask of a cursor or query.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/EvaluationServices.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionChecker.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionValues.h"
#include "platform/db/values/Bcd.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"
#include "platform/db/values/StoredDateTime.h"
#include "engine/storage/values/ValueText.h"

namespace exprtest {

using namespace vellum;

// The table below fills these fields by position, so their order here is part of its meaning: {23,
// "Amount2", fldBcd, 0, 34, 4} is field 23 with size 34 and scale 4.
struct Column {
    std::uint16_t fieldNo;
    std::string name;
    std::uint8_t type;
    std::uint8_t subtype;
    std::int32_t size;
    std::uint8_t scale;
};

inline const std::vector<Column>& Columns()
{
    // Field numbers must run from 1 without gaps in list order, as ColumnNo finds a column by
    // position. The list is built once and never changes, so pointers and references into it stay
    // valid.
    static const std::vector<Column> columns = {
        {1, "Name", fldString, 0, 31, 0},        {2, "Smith", fldString, 0, 11, 0},
        {3, "Active", fldBoolean, 0, 2, 0},      {4, "Total", fldInteger, 0, 4, 0},
        {5, "Amount", fldBcd, 0, 34, 2},         {6, "DateField", fldDate, 0, 4, 0},
        {7, "SmallField", fldSmallInt, 0, 2, 0}, {8, "WordField", fldWord, 0, 2, 0},
        {9, "FloatField", fldFloat, 0, 8, 0},    {10, "TimeField", fldTime, 0, 4, 0},
        {11, "StampField", fldTimestamp, 0, 8, 0}, {12, "BigField", fldLargeInt, 0, 8, 0},
        {13, "Memo", fldBlob, fldstMemo, 8, 0},  {14, "Flag", fldBoolean, 0, 2, 0},
        {15, "AutoInc", fldInteger, fldstAutoInc, 4, 0}, {16, "Raw", fldBytes, 0, 4, 0},
        {17, "VarRaw", fldVarBytes, 0, 4, 0},    {18, "Other", fldString, 0, 21, 0},
        {19, "Third", fldString, 0, 11, 0},      {20, "Blob", fldBlob, 23, 8, 0},
        {21, "Money", fldFloat, fldstMoney, 8, 0}, {22, "Total2", fldInteger, 0, 4, 0},
        {23, "Amount2", fldBcd, 0, 34, 4},
    };
    return columns;
}

inline const Column* FindColumn(std::string_view name)
{
    // Names match without regard to case, and an unknown name gives nullptr, which Resolve turns
    // into a failed lookup.
    for (const Column& c : Columns())
        if (SameTextNoCase(c.name, name)) return &c;
    return nullptr;
}

// Field 1 sits at index 0. The number must be between 1 and 23, as nothing here checks it.
inline const Column& ColumnNo(std::uint16_t fieldNo) { return Columns()[fieldNo - 1]; }

// One record: value bytes per field; a field without bytes is NULL.
struct Record {
    // Keyed by field number, so setting a column twice keeps the last value. The setters use the
    // result of FindColumn directly and therefore need a name that exists in Columns.
    std::map<std::uint16_t, std::vector<std::uint8_t>> values;

    // Stores the bytes of v as they lie in memory. The length comes from T, not from the column,
    // so the caller must pass the type the column is stored as. Returning the record lets calls be
    // chained.
    template <class T>
    Record& SetRaw(std::string_view name, T v)
    {
        std::vector<std::uint8_t> bytes(sizeof v);
        std::memcpy(bytes.data(), &v, sizeof v);
        values[FindColumn(name)->fieldNo] = bytes;
        return *this;
    }
    // Appends the closing zero, so an empty text is stored as one byte and stays distinct from
    // NULL, which has no entry. The length is not compared with the column's size.
    Record& Text(std::string_view name, std::string_view text)
    {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        values[FindColumn(name)->fieldNo] = bytes;
        return *this;
    }
    // Takes the bytes exactly as given, with no terminator or length added.
    Record& Bytes(std::string_view name, std::vector<std::uint8_t> bytes)
    {
        values[FindColumn(name)->fieldNo] = std::move(bytes);
        return *this;
    }
    // Narrows v to the width the column is stored in: 2 bytes for small, word and boolean columns,
    // 8 for large integers and 4 otherwise. For example 65535 in WordField becomes the two bytes
    // FF FF.
    Record& Int(std::string_view name, std::int64_t v)
    {
        switch (FindColumn(name)->type) {
        case fldSmallInt: return SetRaw(name, static_cast<std::int16_t>(v));
        case fldWord:
        case fldBoolean: return SetRaw(name, static_cast<std::uint16_t>(v));
        case fldLargeInt: return SetRaw(name, v);
        default: return SetRaw(name, static_cast<std::int32_t>(v));
        }
    }
    Record& Float(std::string_view name, double v) { return SetRaw(name, v); }
    // The scale comes from the column, so the same c is converted with scale 2 for Amount and 4
    // for Amount2.
    Record& Bcd(std::string_view name, Currency c)
    {
        std::vector<std::uint8_t> bytes(BcdRecordSize);
        StoreBcd(CurrencyToBcd(FindColumn(name)->scale, c), bytes.data());
        values[FindColumn(name)->fieldNo] = bytes;
        return *this;
    }
    // An impossible date fails the running test but does not stop it; the record still receives a
    // value.
    Record& Date(std::string_view name, int y, int m, int d)
    {
        std::int32_t day = 0;
        EXPECT_TRUE(TryEncodeDate(y, m, d, day));
        return SetRaw(name, day);
    }
    Record& Time(std::string_view name, int h, int mi, int s, int ms = 0)
    {
        std::int32_t t = 0;
        EXPECT_TRUE(TryEncodeTime(h, mi, s, ms, t));
        return SetRaw(name, t);
    }
    Record& Stamp(std::string_view name, std::string_view text)
    {
        double ts = 0;
        EXPECT_TRUE(TryStrToAnsiDateTime(text, ts)) << text;
        return SetRaw(name, ts);
    }
    // Removing the entry is what makes a column NULL; a column that was never set is unaffected.
    Record& Null(std::string_view name)
    {
        values.erase(FindColumn(name)->fieldNo);
        return *this;
    }
};

// The table as cursor and query: resolves columns, supplies values and counts what it is
// asked.
class TestTable : public TEvaluationServices {
public:
    // Counts calls per field number, including those that found NULL, so a test can tell whether a
    // column was read at all.
    std::map<std::uint16_t, int> valueCalls;
    // When false, ColumnValue leaves TableObject untouched.
    bool setTableObject = true;
    // Only a query accepts autoincrement source tables; otherwise AddAutoIncSourceTable returns
    // null and logs nothing.
    bool isQuery = false;
    int subSelectColumns = 1;
    bool bindSubSelect = true;
    std::vector<std::string> autoIncTables;
    std::int32_t lastAutoInc = 41;
    std::vector<std::string> textSearches;
    std::int64_t subQueryCount = 0;
    std::vector<std::int64_t> subQueryOperands;

    static bool Resolve(TEvaluationServices* context, TExpToken* column)
    {
        (void)context;
        // Only the name decides. The qualifier is ignored and then cleared, so a column resolves
        // alike with any prefix.
        const Column* c = FindColumn(column->Name.View());
        if (c == nullptr) return false;
        column->FieldNo = c->fieldNo;
        column->DataType = c->type;
        column->SubType = c->subtype;
        column->DataSize = c->size;
        column->Scale = c->scale;
        column->Qualifier.Clear();
        return true;
    }

    static void ColumnValue(TEvaluationServices* context, const std::uint8_t* record, TExpToken* column)
    {
        auto* table = static_cast<TestTable*>(context);
        // Valid only for a pointer made from a Record, as Evaluate does; no real record layout is
        // read.
        const auto* r = reinterpret_cast<const Record*>(record);
        ++table->valueCalls[column->FieldNo];
        if (table->setTableObject && column->TableObject == nullptr) column->TableObject = table;
        auto it = r->values.find(column->FieldNo);
        if (it == r->values.end()) {
            // A NULL string is given room for one byte, while other types keep their declared
            // size.
            SetValueSize(column, column->DataType == fldString ? 1 : column->DataSize);
            SetNullValue(column);
            return;
        }
        const std::vector<std::uint8_t>& bytes = it->second;
        // The size is set before the copy because the value buffer must be able to hold the bytes.
        // "Smith" gives 6, counting the zero.
        SetValueSize(column, static_cast<std::int32_t>(bytes.size()));
        std::memcpy(column->Value(), bytes.data(), bytes.size());
        column->IsNull = 0;
    }

    int SubSelectColumnCount(TDataQuery*) override { return subSelectColumns; }
    bool BindSubSelectColumn(TDataQuery*, TExpToken* node) override
    {
        if (!bindSubSelect) return false;
        node->DataType = fldInteger;
        node->DataSize = 4;
        return true;
    }
    void* AddAutoIncSourceTable(std::string_view name) override
    {
        if (!isQuery) return nullptr;
        autoIncTables.emplace_back(name);
        // The address of the list serves as an opaque handle that GetLastAutoIncValue recognises
        // later.
        return &autoIncTables;
    }
    std::int64_t EvaluateSubQuery(TDataQuery*, TExpToken* comparison) override
    {
        subQueryOperands.push_back(IntegralValue(comparison->Left));
        // Imitates a correlated subquery: with subQueryCount 3 a left operand of 4 gives 3, while
        // 5 or NULL gives 0. The operand is logged in each case.
        return comparison->Left->IsNull ? 0 : (IntegralValue(comparison->Left) % 2 == 0 ? subQueryCount : 0);
    }
    bool TextSearch(void* table, std::uint16_t fieldNo, const char* search, std::int32_t searchLength,
                    const char* field, std::int32_t fieldLength) override
    {
        // Holds only if ColumnValue has put this table into the column's TableObject, so it shows
        // that the object travelled with the value.
        EXPECT_EQ(table, this);
        // Texts arrive as pointers a cursor may copy from, also when empty.
        EXPECT_NE(nullptr, search);
        EXPECT_NE(nullptr, field);
        // Built from the lengths passed in, so the texts need no terminator.
        std::string s(search, static_cast<std::size_t>(searchLength));
        std::string f(field, static_cast<std::size_t>(fieldLength));
        // A search for mi in Name holding Smith is logged as "1:mi:Smith".
        textSearches.push_back(std::to_string(fieldNo) + ":" + s + ":" + f);
        return f.find(s) != std::string::npos;
    }
    std::int32_t TextOccurs(void* table, std::uint16_t fieldNo, const char* search, std::int32_t searchLength,
                            const char* field, std::int32_t fieldLength) override
    {
        // Goes through TextSearch, so it is checked and logged likewise. Any match counts as 2,
        // however often the text really occurs.
        return TextSearch(table, fieldNo, search, searchLength, field, fieldLength) ? 2 : 0;
    }
    std::int32_t GetLastAutoIncValue(void* table) override { return table == &autoIncTables ? lastAutoInc : 0; }
};

struct TreeDeleter {
    void operator()(TExpToken* t) const
    {
        TExpToken* tree = t;
        FreeExpTokenTree(tree);
    }
};
using Tree = std::unique_ptr<TExpToken, TreeDeleter>;

// A Value must not be stored in a Tree or the other way round: both hold a TExpToken, but each
// ends it with a different call.
struct ValueDeleter {
    void operator()(TExpToken* t) const
    {
        TExpToken* v = t;
        ReleaseExpToken(v);
    }
};
using Value = std::unique_ptr<TExpToken, ValueDeleter>;

constexpr unsigned kFilterFlags = pfPredicates;
constexpr unsigned kSqlFlags = pfAggregates | pfAllColumns | pfPredicates;

inline Tree Parse(std::string_view text, unsigned flags = kFilterFlags)
{
    TExpressionParser parser;
    parser.ErrorCode = VELLUM_INVALIDFILTER;
    parser.TableName = "test";
    parser.ContextName = "filter expression";
    parser.SetText(text);
    // Loads the first token, which ParseExpression starts from.
    parser.NextToken();
    Tree tree(parser.ParseExpression(flags));
    // Rejects text left after a complete expression. The tree is already owned at this point, so
    // an exception here frees it.
    parser.ExpectEndOfText();
    return tree;
}

// These settings reach only the checking step; Parse uses its own fixed error code and context
// name.
struct CheckOptions {
    bool constantsMayBeColumns = true;
    bool booleanColumns = true;
    EngineCode code = VELLUM_INVALIDFILTER;
    std::string_view contextName = "filter expression";
};

inline Tree ParseAndCheck(std::string_view text, TestTable& table, CheckOptions options = {},
                          unsigned flags = kSqlFlags)
{
    Tree tree = Parse(text, flags);
    // The names "db" and "test" are the ones CheckMessage expects to find in the error context.
    CheckExpression(options.code, "db", "test", options.constantsMayBeColumns, options.booleanColumns,
                    &TestTable::Resolve, &table, nullptr, tree.get(), options.contextName);
    return tree;
}

// The message text of the checker's error for the expression, or "" when it passes.
inline std::string CheckMessage(std::string_view text, CheckOptions options = {})
{
    TestTable table;
    try {
        ParseAndCheck(text, table, options);
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(options.code, e.ErrorCode) << text;
        EXPECT_EQ("test", e.ErrorContext[CtxTable].View()) << text;
        EXPECT_EQ("db", e.ErrorContext[CtxDatabase].View()) << text;
        return e.ErrorContext[CtxText].Str();
    }
    return "";
}

// The record is passed by address, not copied, and ColumnValue reads it during the call.
inline Value Evaluate(const TExpToken* tree, TestTable& table, const Record& record, std::uint16_t localeId = 0)
{
    return Value(EvaluateExpression(tree, reinterpret_cast<const std::uint8_t*>(&record), &table, localeId, 0,
                                    &TestTable::ColumnValue));
}

// The table and tree end with this call and only the value survives. To read the table's counters
// or logs, use the overload that takes a table.
inline Value Evaluate(std::string_view text, const Record& record = {}, std::uint16_t localeId = 0)
{
    TestTable table;
    Tree tree = ParseAndCheck(text, table);
    return Evaluate(tree.get(), table, record, localeId);
}

// Copies the text, so the string can outlive the token.
inline std::string TextOf(const TExpToken* v) { return std::string(TextValue(v)); }

}  // namespace exprtest

#pragma once
// The engine's SQL against SQLite on random schemas and statements from a seed.
//
// A seed gives one to four tables (integer, smallint, float, two-decimal BCD, string, date
// and boolean columns, about a tenth NULL), random indexes on the engine side, join keys
// drawn so that the joins match none, one to one, one to many or many to many, and a run of
// statements in the part of the dialect both sides read alike. Every statement is written
// twice: once for the engine and once for SQLite, where RewriteForSqlite turns the engine's
// NULL rules into SQLite's three-valued logic. Results are compared as multisets unless the
// ORDER BY covers a unique key; data changes compare their row counts and the contents of
// the changed table.
//
// Kept out, because the two sides legitimately differ there:
//  - UNION chains mixing ALL and plain UNION (the engine merges a chain from its end), and
//    members whose strings are longer than the first member's (its columns are the result's);
//  - an ON that names a table other than the one the step hangs from (the engine attaches a
//    join to the earlier table its ON names, SQLite nests joins left to right);
//  - unqualified columns that two tables share (the engine takes the first table's);
//  - ORDER BY and GROUP BY over expressions, HAVING over aggregates not selected or over
//    COUNT(*) (the engine refuses "*" there);
//  - FULL joins and correlated sub-selects;
//  - UPDATE with joins whose values come from the row itself or the joined rows (a target
//    row that several rows match is written once per match);
//  - result column names, and strings longer than the 250 characters a value holds (so
//    concatenations are of columns of at most 40);
//  - BCD against float literals a float does not hold exactly (the engine compares a BCD
//    with a float in floating point), so BCD literals are quarters;
//  - the output order of DISTINCT and GROUP BY without an ORDER BY;
//  - a live result in the order of an index with per-field descending flags (a mixed ORDER
//    BY): the index key leaves a NULL part as it is, so NULLs of a descending field come
//    first, where the record sort and SQLite put them last;
//  - statements that fail part-way (interval commits keep rows SQLite rolls back);
//  - UPDATE and DELETE with a sub-select over the table they change (SQLite's DELETE may
//    see its own deletions there and remove other rows than its SELECT finds);
//  - string orders other than byte order: the tables use language 0, which compares bytes
//    as SQLite's BINARY collation does, over printable ASCII;
//  - RUNSUM beside HAVING (SQLite's running sum, a window, sees only the groups HAVING kept).

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/core/table/DataTable.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/base/LittleEndian.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/values/FieldDescriptor.h"
#include "engine/storage/values/FieldTypes.h"
#include "engine/storage/values/ValueText.h"
#include "platform/db/values/Bcd.h"
#include "platform/db/values/StoredDateTime.h"

namespace sqldiff {

using namespace vellum;

// ---------------------------------------------------------------------------------------
// Values, columns, tables

enum TKind : std::uint8_t { kInteger, kSmallInt, kFloat, kBcd, kString, kDate, kBoolean };

inline bool IsNumeric(TKind k) { return k == kInteger || k == kSmallInt || k == kFloat || k == kBcd; }
inline bool IsWhole(TKind k) { return k == kInteger || k == kSmallInt; }

// A value of a column or literal: I holds integers, smallints, BCD cents, day numbers and
// booleans; F floats; S strings (empty: NULL on both sides).
struct TValue {
    bool Null = true;
    std::int64_t I = 0;
    double F = 0;
    std::string S;
};

struct TColumn {
    std::string Name;
    TKind Kind = kInteger;
    int Size = 0;  // strings: declared size
};

struct TIndex {
    std::string Name;
    std::vector<int> Columns;
    std::vector<bool> FieldDescending;
    bool Unique = false;
    bool Descending = false;
    bool NoCase = false;
};

// How a table's join key k is drawn: unique 0..n-1, repeated from a small range, or out of
// every other table's range.
enum TKeyMode : std::uint8_t { kmUnique, kmRepeated, kmDisjoint };

struct TTable {
    std::string Name;
    std::vector<TColumn> Columns;  // id, k, then the random columns
    bool HasPrimary = false;
    TIndex Primary;
    std::vector<TIndex> Secondary;
    std::vector<std::vector<TValue>> Rows;
    TKeyMode KeyMode = kmUnique;
    // Columns a change may assign: not id (unique), not in the primary index.
    bool Assignable(int column) const
    {
        if (column == 0) return false;
        if (HasPrimary)
            for (int c : Primary.Columns)
                if (c == column) return false;
        for (const TIndex& i : Secondary)
            if (i.Unique)
                for (int c : i.Columns)
                    if (c == column) return false;
        return true;
    }
};

struct TSchema {
    std::vector<TTable> Tables;
    // Empty copies of each table (same columns, no indexes) for INSERT ... SELECT.
    std::vector<TTable> Copies;
};

// A deterministic source of choices.
class TRandom {
public:
    explicit TRandom(std::uint64_t seed) : engine_(seed * 0x9E3779B97F4A7C15ull + 12345) {}
    // 0..n-1
    int Below(int n) { return n <= 1 ? 0 : static_cast<int>(engine_() % static_cast<std::uint64_t>(n)); }
    int Between(int low, int high) { return low + Below(high - low + 1); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <class T>
    const T& Pick(const std::vector<T>& items)
    {
        return items[static_cast<std::size_t>(Below(static_cast<int>(items.size())))];
    }

private:
    std::mt19937_64 engine_;
};

inline const char* KindLetter(TKind k)
{
    static const char* const letters[] = {"i", "h", "f", "m", "s", "d", "b"};
    return letters[k];
}

// Words the strings are made of: mixed case, blanks inside, quotes and the LIKE wildcards,
// so that equality, LIKE and the case-insensitive indexes have something to find.
inline std::string RandomString(TRandom& r, int size)
{
    static const std::vector<std::string> words = {"ab", "Ab", "AB", "abc", "b", "Bob", "x%y", "under_score",
                                                   "it's", "zeta", "Zeta", "9", "a b", "~tilde", "q\"q"};
    if (r.Chance(5)) return "";  // stored as NULL by the engine
    std::string s = r.Pick(words);
    while (r.Chance(40)) s += (r.Chance(30) ? " " : "") + r.Pick(words);
    if (r.Chance(3)) {
        // A long one up to the declared size, printable ASCII throughout.
        const int length = r.Between(1, size);
        s.clear();
        for (int i = 0; i < length; ++i) s += static_cast<char>(r.Between(33, 126));
    }
    if (static_cast<int>(s.size()) > size) s.resize(static_cast<std::size_t>(size));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

inline TValue RandomValue(TRandom& r, const TColumn& column, int rows)
{
    TValue v;
    if (r.Chance(10)) return v;
    v.Null = false;
    switch (column.Kind) {
    case kInteger:
        v.I = r.Between(-rows, rows * 2);
        break;
    case kSmallInt:
        v.I = r.Between(-300, 300) * (r.Chance(10) ? 100 : 1);
        break;
    case kFloat:
        v.F = r.Between(-4000, 4000) / 4.0;
        break;
    case kBcd:
        // Half of them in quarters, which a float literal holds exactly.
        v.I = r.Chance(50) ? r.Between(-2000, 2000) * 25 : r.Between(-50000, 50000);
        break;
    case kString:
        v.S = RandomString(r, column.Size);
        if (v.S.empty()) v.Null = true;
        break;
    case kDate: {
        std::int32_t day = 0;
        TryEncodeDate(r.Between(1995, 2030), r.Between(1, 12), r.Between(1, 28), day);
        v.I = day;
        break;
    }
    case kBoolean:
        v.I = r.Below(2);
        break;
    }
    return v;
}

inline TIndex MakeIndexOn(std::string name, std::vector<int> columns, TRandom& r, const TTable& table, bool unique)
{
    TIndex index;
    index.Name = std::move(name);
    index.Columns = std::move(columns);
    index.Unique = unique;
    index.Descending = r.Chance(25);
    for (std::size_t i = 0; i < index.Columns.size(); ++i) index.FieldDescending.push_back(r.Chance(15));
    for (int c : index.Columns)
        if (table.Columns[static_cast<std::size_t>(c)].Kind == kString && r.Chance(50)) index.NoCase = true;
    return index;
}

inline TSchema GenerateSchema(TRandom& r, int maxRows)
{
    TSchema schema;
    const int tableCount = r.Between(1, 4);
    for (int t = 0; t < tableCount; ++t) {
        TTable table;
        table.Name = "t" + std::to_string(t + 1);
        table.Columns.push_back({"id", kInteger, 0});
        table.Columns.push_back({"k", kInteger, 0});
        const int extra = r.Between(2, 6);
        for (int c = 0; c < extra; ++c) {
            TColumn column;
            column.Kind = static_cast<TKind>(r.Below(7));
            column.Name = std::string(KindLetter(column.Kind)) + std::to_string(c + 2);
            if (column.Kind == kString) column.Size = r.Pick(std::vector<int>{12, 40, 250});
            table.Columns.push_back(column);
        }
        const int rows = r.Between(maxRows / 3, maxRows);
        table.KeyMode = static_cast<TKeyMode>(r.Below(3));
        std::vector<std::int64_t> ids(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
        for (int i = rows - 1; i > 0; --i) std::swap(ids[static_cast<std::size_t>(i)], ids[static_cast<std::size_t>(r.Below(i + 1))]);
        for (int i = 0; i < rows; ++i) {
            std::vector<TValue> row;
            TValue id;
            id.Null = false;
            id.I = ids[static_cast<std::size_t>(i)];
            row.push_back(id);
            TValue k;
            if (!r.Chance(8)) {
                k.Null = false;
                switch (table.KeyMode) {
                case kmUnique: k.I = ids[static_cast<std::size_t>(i)] % (maxRows / 2 + 1); break;
                case kmRepeated: k.I = r.Below(std::max(2, maxRows / 6)); break;
                case kmDisjoint: k.I = 100000 + t * 1000 + i; break;
                }
            }
            row.push_back(k);
            for (std::size_t c = 2; c < table.Columns.size(); ++c) row.push_back(RandomValue(r, table.Columns[c], rows));
            table.Rows.push_back(std::move(row));
        }
        // Indexes: maybe a primary one, then up to three secondary ones.
        const int columnCount = static_cast<int>(table.Columns.size());
        if (r.Chance(60)) {
            table.HasPrimary = true;
            table.Primary = MakeIndexOn("", r.Chance(70) ? std::vector<int>{0} : std::vector<int>{1, 0}, r, table, true);
        }
        const int secondary = r.Between(0, 3);
        for (int s = 0; s < secondary; ++s) {
            std::vector<int> columns{r.Between(1, columnCount - 1)};
            if (r.Chance(30)) columns.push_back(r.Between(1, columnCount - 1));
            if (columns.size() == 2 && columns[0] == columns[1]) columns.pop_back();
            const bool unique = r.Chance(15);
            if (unique) columns = {0};
            table.Secondary.push_back(MakeIndexOn("ix" + std::to_string(s + 1), columns, r, table, unique));
        }
        TTable copy;
        copy.Name = "c" + std::to_string(t + 1);
        copy.Columns = table.Columns;
        schema.Copies.push_back(copy);
        schema.Tables.push_back(std::move(table));
    }
    return schema;
}

// ---------------------------------------------------------------------------------------
// Literals

inline std::string IsoDate(std::int64_t day)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(static_cast<std::int32_t>(day), y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

inline std::string Quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

inline std::string FloatText(double f)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", f);
    return text;
}

inline std::string EngineLiteral(TKind kind, const TValue& v)
{
    if (v.Null) return "NULL";
    switch (kind) {
    case kInteger:
    case kSmallInt:
        return std::to_string(v.I);
    case kFloat:
        return FloatText(v.F);
    case kBcd: {
        const std::int64_t a = v.I < 0 ? -v.I : v.I;
        char text[32];
        std::snprintf(text, sizeof text, "%s%lld.%02lld", v.I < 0 ? "-" : "", static_cast<long long>(a / 100),
                      static_cast<long long>(a % 100));
        return text;
    }
    case kString:
        return Quoted(v.S);
    case kDate:
        return Quoted(IsoDate(v.I));
    case kBoolean:
        return v.I != 0 ? "TRUE" : "FALSE";
    }
    return "NULL";
}

// SQLite keeps BCD as whole cents, dates as ISO text, booleans as 0 and 1, and an empty
// string as NULL.
inline std::string SqliteLiteral(TKind kind, const TValue& v)
{
    if (v.Null) return "NULL";
    switch (kind) {
    case kBcd:
    case kBoolean:
        return std::to_string(v.I);
    case kString:
        return v.S.empty() ? "NULL" : Quoted(v.S);
    default:
        return EngineLiteral(kind, v);
    }
}

// ---------------------------------------------------------------------------------------
// Expressions, written for each side

enum TOp : std::uint8_t {
    dxColumn, dxLiteral, dxAdd, dxSub, dxConcat,            // values
    dxCompare, dxAnd, dxOr, dxNot, dxBetween, dxNotBetween,  // conditions
    dxIn, dxNotIn, dxIsNull, dxIsNotNull, dxLike, dxNotLike, dxInSelect, dxNotInSelect,
    dxResult,  // a selected result column (HAVING): engine text, SQLite alias
};

enum TCompare : std::uint8_t { cmpEqual, cmpNotEqual, cmpLess, cmpGreater, cmpLessEqual, cmpGreaterEqual };

struct TExpr;
using TExprPtr = std::shared_ptr<TExpr>;

struct TExpr {
    TOp Op = dxLiteral;
    TKind Kind = kInteger;  // the value's kind (conditions: of their operands)
    TCompare Compare = cmpEqual;
    std::string Engine;     // column: qualified name; result: the engine's text
    std::string Sqlite;     // column: qualified name; result: the alias
    TValue Value;           // literal
    std::vector<TExprPtr> Args;
    // IN (SELECT): the sub-select as written for the engine and for SQLite, its column
    // and its FROM and WHERE (SQLite), for the NULL member test.
    std::string SubEngine, SubSqlite, SubColumn, SubFromWhere;
};

inline TExprPtr Column(const std::string& table, const TColumn& c)
{
    auto e = std::make_shared<TExpr>();
    e->Op = dxColumn;
    e->Kind = c.Kind;
    e->Engine = e->Sqlite = table + "." + c.Name;
    return e;
}

inline TExprPtr Literal(TKind kind, const TValue& v)
{
    auto e = std::make_shared<TExpr>();
    e->Op = dxLiteral;
    e->Kind = kind;
    e->Value = v;
    return e;
}

inline TExprPtr Node(TOp op, TKind kind, std::vector<TExprPtr> args, TCompare compare = cmpEqual)
{
    auto e = std::make_shared<TExpr>();
    e->Op = op;
    e->Kind = kind;
    e->Compare = compare;
    e->Args = std::move(args);
    return e;
}

inline const char* CompareText(TCompare c)
{
    static const char* const texts[] = {"=", "<>", "<", ">", "<=", ">="};
    return texts[c];
}

inline std::string EngineText(const TExpr& e)
{
    auto arg = [&](std::size_t i) { return EngineText(*e.Args[i]); };
    auto list = [&](std::size_t from) {
        std::string out;
        for (std::size_t i = from; i < e.Args.size(); ++i) out += (i > from ? ", " : "") + arg(i);
        return out;
    };
    switch (e.Op) {
    case dxColumn:
    case dxResult:
        return e.Engine;
    case dxLiteral:
        return EngineLiteral(e.Kind, e.Value);
    case dxAdd:
    case dxConcat:
        return "(" + arg(0) + " + " + arg(1) + ")";
    case dxSub:
        return "(" + arg(0) + " - " + arg(1) + ")";
    case dxCompare:
        return "(" + arg(0) + " " + CompareText(e.Compare) + " " + arg(1) + ")";
    case dxAnd:
        return "(" + arg(0) + " AND " + arg(1) + ")";
    case dxOr:
        return "(" + arg(0) + " OR " + arg(1) + ")";
    case dxNot:
        return "(NOT " + arg(0) + ")";
    case dxBetween:
        return "(" + arg(0) + " BETWEEN " + arg(1) + " AND " + arg(2) + ")";
    case dxNotBetween:
        return "(" + arg(0) + " NOT BETWEEN " + arg(1) + " AND " + arg(2) + ")";
    case dxIn:
        return "(" + arg(0) + " IN (" + list(1) + "))";
    case dxNotIn:
        return "(" + arg(0) + " NOT IN (" + list(1) + "))";
    case dxIsNull:
        return "(" + arg(0) + " IS NULL)";
    case dxIsNotNull:
        return "(" + arg(0) + " IS NOT NULL)";
    case dxLike:
        return "(" + arg(0) + " LIKE " + arg(1) + ")";
    case dxNotLike:
        return "(" + arg(0) + " NOT LIKE " + arg(1) + ")";
    case dxInSelect:
        return "(" + arg(0) + " IN (" + e.SubEngine + "))";
    case dxNotInSelect:
        return "(" + arg(0) + " NOT IN (" + e.SubEngine + "))";
    }
    return "?";
}

// The engine's NULL rules written for SQLite. Conditions come out two-valued (0 or 1, never
// NULL), so AND, OR and NOT combine them as the engine does:
//  - a = b is a IS b, a <> b is a IS NOT b (two NULLs are equal);
//  - <, >, <=, >= over strings compare COALESCE(x, ''): a NULL string is the empty one;
//  - over other types they are false when one side is NULL, and when both are, true for
//    <= and >= and false for < and >;
//  - IN lists test each value with the = above; LIKE is false on a NULL operand or pattern;
//    BETWEEN is the >= and <= above; NOT of any of them is the plain negation;
//  - string + string concatenates with NULL as empty; other arithmetic stays NULL-strict;
//  - IN (SELECT) finds a NULL operand when the sub-select yields a NULL.
inline std::string RewriteForSqlite(const TExpr& e)
{
    auto arg = [&](std::size_t i) { return RewriteForSqlite(*e.Args[i]); };
    auto ordered = [&](const std::string& a, const char* op, const std::string& b, TKind kind) -> std::string {
        if (kind == kString) return "(COALESCE(" + a + ", '') " + op + " COALESCE(" + b + ", ''))";
        const bool orEqual = std::strcmp(op, "<=") == 0 || std::strcmp(op, ">=") == 0;
        const std::string compared = "COALESCE(" + a + " " + op + " " + b + ", 0)";
        if (!orEqual) return "(" + compared + ")";
        return "((" + a + " IS NULL AND " + b + " IS NULL) OR " + compared + ")";
    };
    switch (e.Op) {
    case dxColumn:
    case dxResult:
        return e.Sqlite;
    case dxLiteral:
        return SqliteLiteral(e.Kind, e.Value);
    case dxAdd:
        return "(" + arg(0) + " + " + arg(1) + ")";
    case dxSub:
        return "(" + arg(0) + " - " + arg(1) + ")";
    case dxConcat:
        return "(COALESCE(" + arg(0) + ", '') || COALESCE(" + arg(1) + ", ''))";
    case dxCompare: {
        const std::string a = arg(0), b = arg(1);
        switch (e.Compare) {
        case cmpEqual: return "(" + a + " IS " + b + ")";
        case cmpNotEqual: return "(" + a + " IS NOT " + b + ")";
        default: return ordered(a, CompareText(e.Compare), b, e.Args[0]->Kind);
        }
    }
    case dxAnd:
        return "(" + arg(0) + " AND " + arg(1) + ")";
    case dxOr:
        return "(" + arg(0) + " OR " + arg(1) + ")";
    case dxNot:
        return "(NOT " + arg(0) + ")";
    case dxBetween:
    case dxNotBetween: {
        const TKind kind = e.Args[0]->Kind;
        const std::string a = arg(0);
        const std::string inside = "(" + ordered(a, ">=", arg(1), kind) + " AND " + ordered(a, "<=", arg(2), kind) + ")";
        return e.Op == dxBetween ? inside : "(NOT " + inside + ")";
    }
    case dxIn:
    case dxNotIn: {
        const std::string a = arg(0);
        std::string inside = "(";
        for (std::size_t i = 1; i < e.Args.size(); ++i) inside += (i > 1 ? " OR " : "") + a + " IS " + arg(i);
        inside += ")";
        return e.Op == dxIn ? inside : "(NOT " + inside + ")";
    }
    case dxIsNull:
        return "(" + arg(0) + " IS NULL)";
    case dxIsNotNull:
        return "(" + arg(0) + " IS NOT NULL)";
    case dxLike:
        return "(COALESCE(" + arg(0) + " LIKE " + arg(1) + ", 0))";
    case dxNotLike:
        return "(NOT COALESCE(" + arg(0) + " LIKE " + arg(1) + ", 0))";
    case dxInSelect:
    case dxNotInSelect: {
        const std::string a = arg(0);
        const std::string inside = "(COALESCE(" + a + " IN (" + e.SubSqlite + "), 0) OR (" + a +
                                   " IS NULL AND EXISTS (SELECT 1 " + e.SubFromWhere + " AND " + e.SubColumn +
                                   " IS NULL)))";
        return e.Op == dxInSelect ? inside : "(NOT " + inside + ")";
    }
    }
    return "?";
}

// ---------------------------------------------------------------------------------------
// Result rows

struct TCell {
    enum Type : std::uint8_t { Null, Whole, Real, Text } T = Null;
    std::int64_t I = 0;
    double F = 0;
    std::string S;
};
using TRow = std::vector<TCell>;
using TRows = std::vector<TRow>;

inline std::string CellText(const TCell& c)
{
    switch (c.T) {
    case TCell::Null: return "NULL";
    case TCell::Whole: return std::to_string(c.I);
    case TCell::Real: {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", c.F);
        return text;
    }
    case TCell::Text: return Quoted(c.S);
    }
    return "?";
}

inline std::string RowsText(const TRows& rows, std::size_t limit = 40)
{
    std::string out;
    for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
        out += "  (";
        for (std::size_t c = 0; c < rows[i].size(); ++c) out += (c ? ", " : "") + CellText(rows[i][c]);
        out += ")\n";
    }
    if (rows.size() > limit) out += "  ... " + std::to_string(rows.size()) + " rows\n";
    return out;
}

inline bool SameCell(const TCell& a, const TCell& b)
{
    if (a.T == TCell::Null || b.T == TCell::Null) return a.T == b.T;
    if (a.T == TCell::Text || b.T == TCell::Text) return a.T == b.T && a.S == b.S;
    if (a.T == TCell::Whole && b.T == TCell::Whole) return a.I == b.I;
    const double x = a.T == TCell::Real ? a.F : static_cast<double>(a.I);
    const double y = b.T == TCell::Real ? b.F : static_cast<double>(b.I);
    return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
}

// An order for the multiset compare: floats by a rounded value, so that near-equal floats
// of both sides fall into the same place.
inline bool CellBefore(const TCell& a, const TCell& b)
{
    auto rank = [](const TCell& c) { return c.T == TCell::Null ? 0 : c.T == TCell::Text ? 2 : 1; };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    if (rank(a) == 2) return a.S < b.S;
    if (rank(a) == 0) return false;
    auto rounded = [](const TCell& c) {
        const double v = c.T == TCell::Real ? c.F : static_cast<double>(c.I);
        char text[40];
        std::snprintf(text, sizeof text, "%.9e", v);
        return std::strtod(text, nullptr);
    };
    return rounded(a) < rounded(b);
}

inline void SortRows(TRows& rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            if (CellBefore(a[i], b[i])) return true;
            if (CellBefore(b[i], a[i])) return false;
        }
        return a.size() < b.size();
    });
}

inline bool SameRows(const TRows& a, const TRows& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (std::size_t c = 0; c < a[i].size(); ++c)
            if (!SameCell(a[i][c], b[i][c])) return false;
    }
    return true;
}

// The cells of SQLite's value for a column of the kind, in the form the engine's side uses:
// BCD as ten-thousandths, booleans and whole numbers as integers, dates as ISO text.
inline TCell SqliteCell(sqlite3_stmt* s, int column, TKind kind)
{
    TCell c;
    const int type = sqlite3_column_type(s, column);
    if (type == SQLITE_NULL) return c;
    switch (kind) {
    case kString:
    case kDate:
        c.T = TCell::Text;
        c.S = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        break;
    case kFloat:
        c.T = TCell::Real;
        c.F = sqlite3_column_double(s, column);
        break;
    case kBcd:
        c.T = TCell::Whole;
        c.I = sqlite3_column_int64(s, column) * 100;
        break;
    default:
        c.T = TCell::Whole;
        c.I = sqlite3_column_int64(s, column);
        break;
    }
    return c;
}

// The cell of an engine field value (physical bytes).
inline TCell EngineCell(const TFieldDescriptor& d, bool blank, const std::uint8_t* value)
{
    TCell c;
    if (blank) return c;
    auto whole = [&c](std::int64_t i) {
        c.T = TCell::Whole;
        c.I = i;
        return c;
    };
    auto text = [&c](std::string s) {
        c.T = TCell::Text;
        c.S = std::move(s);
        return c;
    };
    switch (d.FieldType) {
    case fldString:
        return text(std::string(reinterpret_cast<const char*>(value),
                                strnlen(reinterpret_cast<const char*>(value), d.PhysicalSize)));
    case fldDate: return text(IsoDate(GetI32(value)));
    case fldBoolean: return whole(GetU16(value) != 0 ? 1 : 0);
    case fldSmallInt: return whole(GetI16(value));
    case fldWord: return whole(GetU16(value));
    case fldInteger: return whole(GetI32(value));
    case fldLargeInt: return whole(GetI64(value));
    case fldBcd: return whole(BcdToCurrency(LoadBcd(value)));
    case fldFloat:
        c.T = TCell::Real;
        c.F = GetF64(value);
        return c;
    default: return text("<type " + std::to_string(d.FieldType) + ">");
    }
}

// ---------------------------------------------------------------------------------------
// SQLite's side

class TSqliteSide {
public:
    explicit TSqliteSide(const std::string& path)
    {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
        Exec("PRAGMA case_sensitive_like = ON");
        Exec("PRAGMA synchronous = OFF");
        Exec("PRAGMA journal_mode = MEMORY");
    }
    ~TSqliteSide() { sqlite3_close(db_); }
    TSqliteSide(const TSqliteSide&) = delete;
    TSqliteSide& operator=(const TSqliteSide&) = delete;

    void Exec(const std::string& sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message != nullptr ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error("sqlite: " + text + " in " + sql);
        }
    }

    void Create(const TTable& table)
    {
        std::string sql = "CREATE TABLE " + table.Name + " (";
        for (std::size_t i = 0; i < table.Columns.size(); ++i) {
            const TKind k = table.Columns[i].Kind;
            sql += (i ? ", " : "") + table.Columns[i].Name +
                   (k == kFloat ? " REAL" : (k == kString || k == kDate) ? " TEXT" : " INTEGER");
        }
        Exec(sql + ")");
    }

    void Load(const TTable& table)
    {
        Exec("BEGIN");
        for (const auto& row : table.Rows) {
            std::string sql = "INSERT INTO " + table.Name + " VALUES (";
            for (std::size_t i = 0; i < row.size(); ++i) sql += (i ? ", " : "") + SqliteLiteral(table.Columns[i].Kind, row[i]);
            Exec(sql + ")");
        }
        Exec("COMMIT");
    }

    TRows Query(const std::string& sql, const std::vector<TKind>& kinds)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_) + " in " + sql);
        TRows rows;
        int step = 0;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            TRow row;
            for (std::size_t c = 0; c < kinds.size(); ++c) row.push_back(SqliteCell(s, static_cast<int>(c), kinds[c]));
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(s);
        if (step != SQLITE_DONE) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_) + " in " + sql);
        return rows;
    }

    // Runs a data change; answers the rows it changed.
    int Change(const std::string& sql)
    {
        Exec(sql);
        return sqlite3_changes(db_);
    }

    sqlite3* Db() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// The engine's side

inline TFieldDescriptor EngineField(const TColumn& c, std::uint16_t number)
{
    static const FieldType types[] = {fldInteger, fldSmallInt, fldFloat, fldBcd, fldString, fldDate, fldBoolean};
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.FieldName = c.Name;
    d.FieldType = types[c.Kind];
    d.Size = static_cast<std::uint8_t>(c.Kind == kString ? c.Size : 0);
    if (c.Kind == kBcd) d.Decimals = 2;
    SetFieldPhysicalSize(d);
    SetFieldPhysicalScale(d);
    return d;
}

inline std::vector<TFieldDescriptor> EngineFields(const TTable& table)
{
    std::vector<TFieldDescriptor> fields;
    std::uint16_t offset = FirstFieldOffset;
    for (std::size_t i = 0; i < table.Columns.size(); ++i) {
        TFieldDescriptor d = EngineField(table.Columns[i], static_cast<std::uint16_t>(i + 1));
        d.Offset = offset;
        offset = static_cast<std::uint16_t>(offset + d.PhysicalSize + 1);
        fields.push_back(d);
    }
    return fields;
}

inline TIndexDescriptor EngineIndex(const TIndex& index, const std::vector<TFieldDescriptor>& fields)
{
    TIndexDescriptor d;
    d.Name = index.Name;
    d.Unique = index.Unique;
    d.Descending = index.Descending;
    d.CaseInsensitive = index.NoCase;
    int size = 0;
    for (std::size_t i = 0; i < index.Columns.size(); ++i) {
        const TFieldDescriptor& f = fields[static_cast<std::size_t>(index.Columns[i])];
        d.FieldNumbers[i] = f.FieldNumber;
        d.FieldDescending[i] = index.FieldDescending[i] ? 1 : 0;
        size += FieldKeySize(f) + 1;
    }
    d.FieldCount = static_cast<std::uint8_t>(index.Columns.size());
    d.KeySize = static_cast<std::uint16_t>(size + (index.Unique ? 0 : RecordIdSuffixSize));
    return d;
}

class TEngineSide {
public:
    explicit TEngineSide(const std::string& folder)
        : session_(std::make_unique<TDataSession>()), directory_(session_->OpenDataDirectory("Diff", folder + "/"))
    {
        session_->SetPrivateDir(folder);
    }

    TDataDirectory* Directory() const { return directory_; }

    void Create(const TTable& table)
    {
        std::vector<TFieldDescriptor> fields = EngineFields(table);
        std::vector<TIndexDescriptor> indexes(IndexSlotCount);
        if (table.HasPrimary) indexes[PrimaryIndexSlot] = EngineIndex(table.Primary, fields);
        for (std::size_t i = 0; i < table.Secondary.size(); ++i) indexes[i + 1] = EngineIndex(table.Secondary[i], fields);
        if (directory_->CreateTable(table.Name, false, false, 0, 0, fields.data(),
                                    static_cast<std::uint16_t>(fields.size()), 0, ShortString(""), ShortString(""),
                                    false, 1, 0, indexes.data(), static_cast<int>(table.Secondary.size())) != 0)
            throw std::runtime_error("engine: create " + table.Name);
        TDataTable* created = directory_->FindTable(table.Name, false);
        created->FlushBuffers(false, true, true, false, false);
        directory_->CloseTable(created, false, false, false);
    }

    // The rows through the engine's INSERT, in one transaction.
    void Load(const TTable& table)
    {
        directory_->StartTransaction(false);
        for (const auto& row : table.Rows) {
            std::string sql = "INSERT INTO " + table.Name + " VALUES (";
            for (std::size_t i = 0; i < row.size(); ++i) sql += (i ? ", " : "") + EngineLiteral(table.Columns[i].Kind, row[i]);
            Change(sql + ")");
        }
        directory_->CommitTransaction(true, false, false);
    }

    // The result rows of a SELECT, the first columns of its result (hidden ones stay out).
    TRows Query(const std::string& sql, std::size_t columns, bool live)
    {
        TQueryStatement statement(directory_);
        statement.RequestLive = live;
        statement.Prepare(sql);
        TDataCursor* cursor = nullptr;
        statement.Execute(cursor, 0, false, nullptr, nullptr);
        if (cursor == nullptr) throw std::runtime_error("engine: no result cursor");
        return ReadAll(*cursor, columns);
    }

    // A table's rows read through a cursor of its own.
    TRows Contents(const TTable& table)
    {
        TDataCursor cursor(directory_);
        cursor.SetTableName(table.Name);
        cursor.Open();
        return ReadAll(cursor, table.Columns.size());
    }

    int Change(const std::string& sql)
    {
        TQueryStatement statement(directory_);
        statement.Prepare(sql);
        TDataCursor* cursor = nullptr;
        statement.Execute(cursor, 0, false, nullptr, nullptr);
        return statement.RowsAffected;
    }

    static TRows ReadAll(TDataCursor& cursor, std::size_t columns)
    {
        TRows rows;
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize() + 1);
        std::vector<std::uint8_t> value(1024);
        const std::size_t count = std::min<std::size_t>(columns, cursor.GetFieldCount());
        std::vector<TFieldDescriptor> fields(count);
        for (std::size_t c = 0; c < count; ++c) cursor.GetFieldDescriptor(static_cast<int>(c + 1), fields[c]);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == 0) {
            TRow row;
            for (std::size_t c = 0; c < count; ++c) {
                bool blank = true;
                std::fill(value.begin(), value.end(), 0);
                cursor.GetFieldValue(static_cast<int>(c + 1), buffer.data(), blank, value.data());
                row.push_back(EngineCell(fields[c], blank, value.data()));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    std::unique_ptr<TDataSession> session_;
    TDataDirectory* directory_;
};

// ---------------------------------------------------------------------------------------
// Statements

// One statement for both sides. A SELECT names the kinds of its result columns and how its
// rows compare; a data change names the table whose contents are compared after it.
struct TStatement {
    std::string Engine, Sqlite;
    std::vector<TKind> Kinds;
    bool Exact = false;            // the ORDER BY covers a unique key: compare in order
    std::vector<int> OrderColumns;  // otherwise the ORDER BY columns' values must come in the same order
    bool Change = false;
    const TTable* Changed = nullptr;
    bool Live = false;
    bool MixedOrder = false;        // the ORDER BY has ascending and descending items
};

// A FROM list: tables of the schema joined as a tree; each step hangs from an earlier table,
// and its ON names that table and its own.
struct TFrom {
    std::vector<const TTable*> Tables;
    std::vector<int> Parent;        // -1 for the first
    std::vector<bool> Left;         // the step's kind
    std::vector<TExprPtr> On;
    std::string Engine, Sqlite;
};

// The statement kinds a run chooses from, by weight.
struct TStatementKinds {
    int Select = 70, Union = 8, InsertSelect = 6, Update = 8, Delete = 8;
};

class TGenerator {
public:
    // Where a SELECT's WHERE goes once it is written: a character no value holds.
    static constexpr const char* WherePlace = "\x01";

    TGenerator(TRandom& r, const TSchema& schema) : r_(r), schema_(schema) {}

    // A WHERE tree over the tables, depth at most 3.
    TExprPtr Condition(const std::vector<const TTable*>& tables, int depth)
    {
        if (depth < 3 && r_.Chance(depth == 0 ? 60 : 35)) {
            const int pick = r_.Below(3);
            if (pick == 2) return Node(dxNot, kBoolean, {Condition(tables, depth + 1)});
            return Node(pick == 0 ? dxAnd : dxOr, kBoolean, {Condition(tables, depth + 1), Condition(tables, depth + 1)});
        }
        return Predicate(tables);
    }

    TExprPtr Predicate(const std::vector<const TTable*>& tables)
    {
        const TTable& t = *r_.Pick(tables);
        const int ci = r_.Below(static_cast<int>(t.Columns.size()));
        const TColumn& c = t.Columns[static_cast<std::size_t>(ci)];
        TExprPtr column = Column(t.Name, c);
        const int shape = r_.Below(100);
        if (shape < 8) return Node(r_.Chance(50) ? dxIsNull : dxIsNotNull, c.Kind, {column});
        if (c.Kind == kString && shape < 22) {
            static const std::vector<std::string> patterns = {"a%", "%b%", "_b", "%", "A%", "%e%a", "x%y", "it%", "__"};
            TValue p;
            p.Null = false;
            p.S = r_.Pick(patterns);
            return Node(r_.Chance(75) ? dxLike : dxNotLike, kString, {column, Literal(kString, p)});
        }
        if (shape < 32 && c.Kind != kBoolean && c.Kind != kString) {
            TExprPtr low = Literal(c.Kind, SampleValue(t, ci, false));
            TExprPtr high = Literal(c.Kind, SampleValue(t, ci, false));
            return Node(r_.Chance(75) ? dxBetween : dxNotBetween, c.Kind, {column, low, high});
        }
        if (shape < 42) {
            std::vector<TExprPtr> args{column};
            const int n = r_.Between(1, 4);
            for (int i = 0; i < n; ++i) args.push_back(Literal(c.Kind, SampleValue(t, ci, r_.Chance(15))));
            return Node(r_.Chance(75) ? dxIn : dxNotIn, c.Kind, args);
        }
        if (shape < 48 && (c.Kind == kInteger || c.Kind == kString)) {
            if (TExprPtr sub = InSelect(column)) return sub;
        }
        const TCompare op = c.Kind == kBoolean ? static_cast<TCompare>(r_.Below(2)) : static_cast<TCompare>(r_.Below(6));
        // A column of the same kind in any table, else a value of the table.
        if (shape < 70) {
            std::vector<TExprPtr> peers;
            for (const TTable* other : tables) {
                for (const TColumn& oc : other->Columns)
                    if (oc.Kind == c.Kind || (IsWhole(oc.Kind) && IsWhole(c.Kind))) peers.push_back(Column(other->Name, oc));
            }
            TExprPtr right = r_.Pick(peers);
            TExprPtr left = column;
            if (IsWhole(c.Kind) && r_.Chance(30))
                left = Node(r_.Chance(50) ? dxAdd : dxSub, kInteger, {column, Literal(kInteger, SmallInteger())});
            if (c.Kind == kString && right->Kind == kString && c.Size <= 40 && RightSize(tables, right) <= 40 &&
                r_.Chance(20)) {
                // Concatenation only against a value or in an order: both sides agree there.
                left = Node(dxConcat, kString, {column, right});
                TValue v = SampleValue(t, ci, false);
                if (v.Null || v.S.empty()) v.S = "ab", v.Null = false;
                const TCompare order = static_cast<TCompare>(r_.Between(2, 5));
                return Node(dxCompare, kString, {left, Literal(kString, v)}, order);
            }
            return Node(dxCompare, c.Kind, {left, right}, op);
        }
        // A string ordered against the NULL keyword is kept out: the keyword has no type, so
        // the engine does not read it as the empty string.
        TValue v = SampleValue(t, ci, r_.Chance(5) && (c.Kind != kString || op <= cmpNotEqual));
        return Node(dxCompare, c.Kind, {column, Literal(c.Kind, v)}, op);
    }

    // t.k IN (SELECT q.k FROM other q WHERE ...), uncorrelated.
    TExprPtr InSelect(const TExprPtr& operand)
    {
        std::vector<const TTable*> sources;
        for (const TTable* t : TablePointers())
            if (t != changing_) sources.push_back(t);
        if (sources.empty()) return nullptr;
        const TTable& t = *r_.Pick(sources);
        std::vector<int> columns;
        for (std::size_t i = 0; i < t.Columns.size(); ++i)
            if (t.Columns[i].Kind == operand->Kind) columns.push_back(static_cast<int>(i));
        if (columns.empty()) return nullptr;
        const TColumn& c = t.Columns[static_cast<std::size_t>(r_.Pick(columns))];
        TTable alias = t;
        alias.Name = "q";
        TExprPtr where = Condition({&alias}, 2);
        auto e = Node(r_.Chance(75) ? dxInSelect : dxNotInSelect, operand->Kind, {operand});
        e->SubEngine = "SELECT q." + c.Name + " FROM " + t.Name + " q WHERE " + EngineText(*where);
        e->SubSqlite = "SELECT q." + c.Name + " FROM " + t.Name + " q WHERE " + RewriteForSqlite(*where);
        e->SubColumn = "q." + c.Name;
        e->SubFromWhere = "FROM " + t.Name + " q WHERE " + RewriteForSqlite(*where);
        return e;
    }

    TFrom From(int maxTables)
    {
        TFrom from;
        std::vector<const TTable*> all = TablePointers();
        for (int i = static_cast<int>(all.size()) - 1; i > 0; --i) std::swap(all[static_cast<std::size_t>(i)], all[static_cast<std::size_t>(r_.Below(i + 1))]);
        const int count = std::min<int>(static_cast<int>(all.size()), r_.Chance(45) ? 1 : r_.Between(2, maxTables));
        std::vector<std::vector<int>> children(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const TTable* t = all[static_cast<std::size_t>(i)];
            from.Tables.push_back(t);
            if (i == 0) {
                from.Parent.push_back(-1);
                from.Left.push_back(false);
                from.On.push_back(nullptr);
                continue;
            }
            const int parent = r_.Below(i);
            from.Parent.push_back(parent);
            from.Left.push_back(r_.Chance(50));
            children[static_cast<std::size_t>(parent)].push_back(i);
            const TTable* p = from.Tables[static_cast<std::size_t>(parent)];
            TExprPtr on = Node(dxCompare, kInteger, {Column(p->Name, p->Columns[1]), Column(t->Name, t->Columns[1])});
            if (r_.Chance(25)) {
                // A non-equi condition of the two tables beside the equi one.
                TExprPtr other = Node(dxCompare, kInteger, {Column(p->Name, p->Columns[0]), Column(t->Name, t->Columns[0])},
                                      static_cast<TCompare>(r_.Between(1, 5)));
                on = Node(dxAnd, kBoolean, {on, other});
            }
            if (r_.Chance(20)) {
                // A comparison of one of the two tables with a value of its column.
                const TTable& one = r_.Chance(50) ? *p : *t;
                const int ci = r_.Below(static_cast<int>(one.Columns.size()));
                const TColumn& c = one.Columns[static_cast<std::size_t>(ci)];
                const TCompare op =
                    c.Kind == kBoolean ? static_cast<TCompare>(r_.Below(2)) : static_cast<TCompare>(r_.Below(6));
                on = Node(dxAnd, kBoolean,
                          {on, Node(dxCompare, c.Kind, {Column(one.Name, c), Literal(c.Kind, SampleValue(one, ci, false))},
                                    op)});
            }
            from.On.push_back(on);
        }
        from.Engine = from.Tables[0]->Name;
        for (int i = 1; i < count; ++i)
            from.Engine += std::string(from.Left[static_cast<std::size_t>(i)] ? " LEFT OUTER JOIN " : " INNER JOIN ") +
                           from.Tables[static_cast<std::size_t>(i)]->Name + " ON " + EngineText(*from.On[static_cast<std::size_t>(i)]);
        // SQLite: each step with the subtree hanging from it in parentheses.
        std::function<std::string(int)> nest = [&](int node) {
            std::string out = from.Tables[static_cast<std::size_t>(node)]->Name;
            for (int child : children[static_cast<std::size_t>(node)]) {
                const bool inner = !children[static_cast<std::size_t>(child)].empty();
                out += std::string(from.Left[static_cast<std::size_t>(child)] ? " LEFT JOIN " : " INNER JOIN ") +
                       (inner ? "(" + nest(child) + ")" : nest(child)) + " ON " +
                       RewriteForSqlite(*from.On[static_cast<std::size_t>(child)]);
            }
            return out;
        };
        from.Sqlite = nest(0);
        return from;
    }

    TStatement Select()
    {
        TFrom from = From(4);
        const int mode = r_.Below(100);
        TExprPtr where = r_.Chance(70) ? Condition(from.Tables, 0) : nullptr;
        TStatement s;
        if (mode < 40) Plain(s, from, false);
        else if (mode < 55) Plain(s, from, true);
        else if (mode < 85) Grouped(s, from);
        else Whole(s, from, where != nullptr);
        std::string whereEngine = where ? " WHERE " + EngineText(*where) : "";
        std::string whereSqlite = where ? " WHERE " + RewriteForSqlite(*where) : "";
        s.Engine = Replace(s.Engine, WherePlace, whereEngine);
        s.Sqlite = Replace(s.Sqlite, WherePlace, whereSqlite);
        s.Live = r_.Chance(30);
        // An index that serves a mixed ORDER BY lists NULLs of its descending fields first.
        if (s.MixedOrder) s.Live = false;
        return s;
    }

    // UNION or UNION ALL over two or three single-table members of one column signature.
    TStatement Union()
    {
        TStatement s;
        const bool all = r_.Chance(50);
        const int members = r_.Between(2, 3);
        // Every table has id and k; a second column of a kind the member tables have.
        std::vector<TKind> kinds{kInteger};
        const TKind second = static_cast<TKind>(r_.Below(7));
        kinds.push_back(second);
        int size = -1;  // the first member's string size: the merged column has it
        for (int m = 0; m < members; ++m) {
            const TTable& t = *r_.Pick(TablePointers());
            std::vector<int> choices;
            for (std::size_t i = 0; i < t.Columns.size(); ++i)
                if (t.Columns[i].Kind == second && (size < 0 || t.Columns[i].Size == size))
                    choices.push_back(static_cast<int>(i));
            if (choices.empty()) return Select();
            const std::string first = t.Name + "." + t.Columns[static_cast<std::size_t>(r_.Below(2))].Name;
            const TColumn& column = t.Columns[static_cast<std::size_t>(r_.Pick(choices))];
            size = column.Size;
            const std::string other = t.Name + "." + column.Name;
            TExprPtr where = r_.Chance(60) ? Condition({&t}, 1) : nullptr;
            const std::string sep = m == 0 ? "" : all ? " UNION ALL " : " UNION ";
            s.Engine += sep + "SELECT " + first + ", " + other + " FROM " + t.Name + (where ? " WHERE " + EngineText(*where) : "");
            s.Sqlite += sep + "SELECT " + first + ", " + other + " FROM " + t.Name + (where ? " WHERE " + RewriteForSqlite(*where) : "");
        }
        s.Kinds = kinds;
        return s;
    }

    TStatement InsertSelect()
    {
        const std::size_t n = static_cast<std::size_t>(r_.Below(static_cast<int>(schema_.Tables.size())));
        const TTable& source = schema_.Tables[n];
        const TTable& target = schema_.Copies[n];
        TExprPtr where = Condition({&source}, 1);
        TStatement s;
        s.Change = true;
        s.Changed = &target;
        // SELECT *, or some columns in another order, now and then shifted integers (a canned
        // select) or DISTINCT (canned too).
        std::string columns = "", values = "*";
        if (r_.Chance(50)) {
            std::vector<std::size_t> order;
            for (std::size_t i = 0; i < source.Columns.size(); ++i)
                if (r_.Chance(60)) order.push_back(i);
            if (order.empty()) order.push_back(0);
            for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[static_cast<std::size_t>(r_.Below(static_cast<int>(i)))]);
            const bool shift = r_.Chance(30);
            columns = " (";
            values.clear();
            for (std::size_t i = 0; i < order.size(); ++i) {
                const TColumn& c = source.Columns[order[i]];
                columns += (i ? ", " : "") + c.Name;
                values += (i ? ", " : "") + source.Name + "." + c.Name + (shift && c.Kind == kInteger ? " + 1000" : "");
            }
            columns += ")";
            if (r_.Chance(25)) values = "DISTINCT " + values;
        }
        const std::string head = "INSERT INTO " + target.Name + columns + " SELECT " + values + " FROM " + source.Name;
        s.Engine = head + " WHERE " + EngineText(*where);
        s.Sqlite = head + " WHERE " + RewriteForSqlite(*where);
        return s;
    }

    TStatement Update()
    {
        const TTable& t = *r_.Pick(TablePointers());
        std::vector<int> assignable;
        for (std::size_t i = 1; i < t.Columns.size(); ++i)
            if (t.Assignable(static_cast<int>(i))) assignable.push_back(static_cast<int>(i));
        if (assignable.empty()) return Delete();
        TStatement s;
        s.Change = true;
        s.Changed = &t;
        const TChangingScope changing(changing_, &t);
        const TTable* other = JoinPartner(t);
        std::string setEngine, setSqlite;
        const int count = r_.Between(1, std::min<int>(2, static_cast<int>(assignable.size())));
        std::vector<int> used;
        for (int a = 0; a < count; ++a) {
            const int ci = r_.Pick(assignable);
            if (std::find(used.begin(), used.end(), ci) != used.end()) continue;
            used.push_back(ci);
            const TColumn& c = t.Columns[static_cast<std::size_t>(ci)];
            TExprPtr value = Literal(c.Kind, SampleValue(t, ci, r_.Chance(10)));
            // With a join a row may be written once per match: values from the row itself would
            // grow each time.
            if (other == nullptr && IsWhole(c.Kind) && r_.Chance(40))
                value = Node(dxAdd, kInteger, {Column(t.Name, c), Literal(kInteger, SmallInteger())});
            setEngine += (setEngine.empty() ? "" : ", ") + c.Name + " = " + EngineText(*value);
            setSqlite += (setSqlite.empty() ? "" : ", ") + c.Name + " = " + RewriteForSqlite(*value);
        }
        if (other != nullptr) {
            const TJoinedTarget j = JoinedTarget(t, *other);
            s.Engine = "UPDATE " + t.Name + " SET " + setEngine + " FROM " + j.Engine;
            s.Sqlite = "UPDATE " + t.Name + " SET " + setSqlite + " WHERE " + j.Sqlite;
            return s;
        }
        TExprPtr where = Condition({&t}, 1);
        s.Engine = "UPDATE " + t.Name + " SET " + setEngine + " WHERE " + EngineText(*where);
        s.Sqlite = "UPDATE " + t.Name + " SET " + setSqlite + " WHERE " + RewriteForSqlite(*where);
        return s;
    }

    TStatement Delete()
    {
        const TTable& t = *r_.Pick(TablePointers());
        TStatement s;
        s.Change = true;
        s.Changed = &t;
        const TChangingScope changing(changing_, &t);
        if (const TTable* other = JoinPartner(t)) {
            const TJoinedTarget j = JoinedTarget(t, *other);
            s.Engine = "DELETE FROM " + j.Engine;
            s.Sqlite = "DELETE FROM " + t.Name + " WHERE " + j.Sqlite;
            return s;
        }
        TExprPtr where = Condition({&t}, 1);
        s.Engine = "DELETE FROM " + t.Name + " WHERE " + EngineText(*where);
        s.Sqlite = "DELETE FROM " + t.Name + " WHERE " + RewriteForSqlite(*where);
        return s;
    }

    // The changed table kept out of sub-selects while its statement is written.
    struct TChangingScope {
        TChangingScope(const TTable*& slot, const TTable* table) : Slot(slot) { Slot = table; }
        ~TChangingScope() { Slot = nullptr; }
        TChangingScope(const TChangingScope&) = delete;
        TChangingScope& operator=(const TChangingScope&) = delete;
        const TTable*& Slot;
    };

    // A second table an UPDATE or DELETE joins its target to, now and then; nil when none.
    const TTable* JoinPartner(const TTable& target)
    {
        std::vector<const TTable*> others;
        for (const TTable* t : TablePointers())
            if (t != &target) others.push_back(t);
        if (others.empty() || !r_.Chance(30)) return nullptr;
        return r_.Pick(others);
    }

    // The target joined to the other table with a WHERE over both: the engine's FROM ... WHERE,
    // and for SQLite the target's rows that have a joined row.
    struct TJoinedTarget {
        std::string Engine, Sqlite;
    };
    TJoinedTarget JoinedTarget(const TTable& t, const TTable& u)
    {
        const bool left = r_.Chance(40);
        TExprPtr on = Node(dxCompare, kInteger, {Column(t.Name, t.Columns[1]), Column(u.Name, u.Columns[1])});
        if (r_.Chance(25))
            on = Node(dxAnd, kBoolean,
                      {on, Node(dxCompare, kInteger, {Column(t.Name, t.Columns[0]), Column(u.Name, u.Columns[0])},
                                static_cast<TCompare>(r_.Between(1, 5)))});
        TExprPtr where = Condition({&t, &u}, 1);
        TJoinedTarget j;
        j.Engine = t.Name + (left ? " LEFT OUTER JOIN " : " INNER JOIN ") + u.Name + " ON " + EngineText(*on) +
                   " WHERE " + EngineText(*where);
        j.Sqlite = "rowid IN (SELECT " + t.Name + ".rowid FROM " + t.Name + (left ? " LEFT JOIN " : " INNER JOIN ") +
                   u.Name + " ON " + RewriteForSqlite(*on) + " WHERE " + RewriteForSqlite(*where) + ")";
        return j;
    }

    TStatement Next(const TStatementKinds& kinds)
    {
        int pick = r_.Below(kinds.Select + kinds.Union + kinds.InsertSelect + kinds.Update + kinds.Delete);
        if ((pick -= kinds.Select) < 0) return Select();
        if ((pick -= kinds.Union) < 0) return Union();
        if ((pick -= kinds.InsertSelect) < 0) return InsertSelect();
        if ((pick -= kinds.Update) < 0) return Update();
        return Delete();
    }

private:
    static std::string Replace(std::string text, const std::string& from, const std::string& to)
    {
        const std::size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    }

    // The declared size of a string column node (concatenations stay below the 250 cut).
    static int RightSize(const std::vector<const TTable*>& tables, const TExprPtr& column)
    {
        for (const TTable* t : tables)
            for (const TColumn& c : t->Columns)
                if (t->Name + "." + c.Name == column->Engine) return c.Size;
        return 250;
    }

    std::vector<const TTable*> TablePointers() const
    {
        std::vector<const TTable*> out;
        for (const TTable& t : schema_.Tables) out.push_back(&t);
        return out;
    }

    TValue SmallInteger()
    {
        TValue v;
        v.Null = false;
        v.I = r_.Between(-5, 5);
        return v;
    }

    // A value of the column as the table holds it (so that comparisons hit), sometimes a
    // fresh one, NULL when asked.
    TValue SampleValue(const TTable& t, int column, bool null)
    {
        if (null) return TValue();
        const TColumn& c = t.Columns[static_cast<std::size_t>(column)];
        if (!t.Rows.empty() && r_.Chance(70)) {
            TValue v = t.Rows[static_cast<std::size_t>(r_.Below(static_cast<int>(t.Rows.size())))][static_cast<std::size_t>(column)];
            if (!v.Null) return ExactLiteral(c.Kind, v);
        }
        TValue v;
        for (int tries = 0; v.Null && tries < 50; ++tries) v = RandomValue(r_, c, static_cast<int>(t.Rows.size()) + 1);
        if (v.Null) {
            v.Null = false;
            v.S = "ab";
        }
        return ExactLiteral(c.Kind, v);
    }

    // BCD literals are read as floats and compared in the currency form, which is exact only
    // for values a float holds exactly: quarters.
    static TValue ExactLiteral(TKind kind, TValue v)
    {
        if (kind == kBcd && !v.Null) v.I = v.I / 25 * 25;
        return v;
    }

    struct TPick {
        std::string Name;
        TKind Kind;
        bool Id;
    };
    std::vector<TPick> Columns(const TFrom& from) const
    {
        std::vector<TPick> out;
        for (const TTable* t : from.Tables)
            for (std::size_t i = 0; i < t->Columns.size(); ++i)
                out.push_back({t->Name + "." + t->Columns[i].Name, t->Columns[i].Kind, i == 0});
        return out;
    }

    std::string OrderBy(const std::vector<int>& positions, std::vector<int>& order, bool* mixed = nullptr)
    {
        std::string out;
        int descending = 0;
        for (int p : positions) {
            const bool down = r_.Chance(35);
            descending += down ? 1 : 0;
            out += (out.empty() ? " ORDER BY " : ", ") + std::to_string(p + 1) + (down ? " DESC" : "");
            order.push_back(p);
        }
        if (mixed != nullptr) *mixed = descending > 0 && descending < static_cast<int>(positions.size());
        return out;
    }

    // Columns, with DISTINCT or not; an ORDER BY over some of them, exact when it takes in
    // every table's id (or every column of a DISTINCT); a TOP only then.
    void Plain(TStatement& s, const TFrom& from, bool distinct)
    {
        const std::vector<TPick> all = Columns(from);
        std::vector<TPick> chosen;
        const int count = r_.Between(1, distinct ? 3 : 4);
        for (int i = 0; i < count; ++i) chosen.push_back(r_.Pick(all));
        const bool exact = r_.Chance(40);
        if (exact && !distinct)
            for (const TPick& p : all)
                if (p.Id) chosen.push_back(p);
        std::string list;
        for (const TPick& p : chosen) {
            list += (list.empty() ? "" : ", ") + p.Name;
            s.Kinds.push_back(p.Kind);
        }
        std::string order;
        if (exact || r_.Chance(40)) {
            std::vector<int> positions;
            const int n = static_cast<int>(chosen.size());
            for (int i = 0; i < n; ++i)
                if (r_.Chance(50)) positions.push_back(i);
            if (exact) {
                // The unique part last: the ids, or for DISTINCT every column.
                for (int i = 0; i < n; ++i)
                    if ((distinct || chosen[static_cast<std::size_t>(i)].Id) &&
                        std::find(positions.begin(), positions.end(), i) == positions.end())
                        positions.push_back(i);
            }
            if (positions.empty()) positions.push_back(0);
            order = OrderBy(positions, s.OrderColumns, &s.MixedOrder);
            s.Exact = exact;
        }
        const std::string top = s.Exact && r_.Chance(40) ? std::to_string(r_.Between(1, 12)) : "";
        const std::string head = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + list;
        s.Engine = head + " FROM " + from.Engine + WherePlace + order + (top.empty() ? "" : " TOP " + top);
        s.Sqlite = head + " FROM " + from.Sqlite + WherePlace + order + (top.empty() ? "" : " LIMIT " + top);
    }

    struct TAggregate {
        std::string Engine, Sqlite;
        TKind Kind;
    };

    // An aggregate over a column, the SQLite side rewritten to the engine's results: AVG of
    // only NULLs is 0, AVG of BCD is rounded half away from zero at two decimals.
    TAggregate Aggregate(const std::vector<TPick>& all)
    {
        const TPick& p = r_.Pick(all);
        const int pick = r_.Below(6);
        if (pick == 0) return {"COUNT(*)", "COUNT(*)", kInteger};
        if (pick == 1) return {"COUNT(" + p.Name + ")", "COUNT(" + p.Name + ")", kInteger};
        if (pick == 2 || !IsNumeric(p.Kind)) {
            const std::string f = r_.Chance(50) ? "MIN" : "MAX";
            return {f + "(" + p.Name + ")", f + "(" + p.Name + ")", p.Kind};
        }
        if (pick <= 4) return {"SUM(" + p.Name + ")", "SUM(" + p.Name + ")", p.Kind == kSmallInt ? kInteger : p.Kind};
        if (p.Kind == kBcd) {
            // Whole cents: the quotient rounded half away from zero.
            const std::string sum = "SUM(" + p.Name + ")", n = "COUNT(" + p.Name + ")";
            const std::string q = "(" + sum + " / " + n + ")", rem = "(" + sum + " - " + q + " * " + n + ")";
            const std::string away = "(CASE WHEN " + sum + " < 0 THEN -1 ELSE 1 END)";
            const std::string rounded =
                "(" + q + " + CASE WHEN 2 * ABS(" + rem + ") >= " + n + " THEN " + away + " ELSE 0 END)";
            return {"AVG(" + p.Name + ")", "(CASE WHEN " + n + " = 0 THEN 0 ELSE " + rounded + " END)", kBcd};
        }
        return {"AVG(" + p.Name + ")", "COALESCE(AVG(" + p.Name + "), 0)", kFloat};
    }

    void Grouped(TStatement& s, const TFrom& from)
    {
        const std::vector<TPick> all = Columns(from);
        std::vector<TPick> groups;
        const int groupCount = r_.Between(1, 2);
        for (int i = 0; i < groupCount; ++i) {
            const TPick& p = r_.Pick(all);
            bool seen = false;
            for (const TPick& g : groups) seen = seen || g.Name == p.Name;
            if (!seen) groups.push_back(p);
        }
        std::string engineList, sqliteList, groupBy;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            engineList += (i ? ", " : "") + groups[i].Name;
            sqliteList += (i ? ", " : "") + groups[i].Name + " AS r" + std::to_string(i + 1);
            groupBy += (i ? ", " : "") + std::to_string(i + 1);
            s.Kinds.push_back(groups[i].Kind);
        }
        std::vector<TAggregate> aggregates;
        const int aggregateCount = r_.Between(1, 3);
        for (int i = 0; i < aggregateCount; ++i) {
            TAggregate a = Aggregate(all);
            bool seen = false;
            for (const TAggregate& b : aggregates) seen = seen || b.Engine == a.Engine;
            if (seen) continue;
            const std::size_t position = groups.size() + aggregates.size() + 1;
            engineList += ", " + a.Engine;
            sqliteList += ", " + a.Sqlite + " AS r" + std::to_string(position);
            s.Kinds.push_back(a.Kind);
            aggregates.push_back(a);
        }
        const bool withHaving = r_.Chance(40);
        std::vector<TPick> numeric;
        for (const TPick& p : all)
            if (IsNumeric(p.Kind)) numeric.push_back(p);
        if (!withHaving && !numeric.empty() && r_.Chance(25)) {
            // RUNSUM goes on across the groups in their GROUP BY order: SQLite's running sum
            // of the group sums (without HAVING, which SQLite applies before its windows).
            const TPick& p = r_.Pick(numeric);
            std::string window;
            for (std::size_t i = 0; i < groups.size(); ++i) window += (i ? ", " : "") + groups[i].Name;
            engineList += ", RUNSUM(" + p.Name + ")";
            sqliteList += ", SUM(SUM(" + p.Name + ")) OVER (ORDER BY " + window +
                          " ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS r" +
                          std::to_string(groups.size() + aggregates.size() + 1);
            s.Kinds.push_back(p.Kind == kSmallInt ? kInteger : p.Kind);
        }
        std::string havingEngine, havingSqlite;
        if (withHaving) {
            // Comparisons of selected aggregates with values, joined by AND or OR.
            TExprPtr having;
            const int terms = r_.Between(1, 2);
            std::vector<std::size_t> usable;  // COUNT(*) cannot stand in a HAVING
            for (std::size_t a = 0; a < aggregates.size(); ++a)
                if (aggregates[a].Engine != "COUNT(*)") usable.push_back(a);
            for (int i = 0; i < terms && !usable.empty(); ++i) {
                const std::size_t a = r_.Pick(usable);
                auto ref = std::make_shared<TExpr>();
                ref->Op = dxResult;
                ref->Kind = aggregates[a].Kind;
                ref->Engine = aggregates[a].Engine;
                ref->Sqlite = "r" + std::to_string(groups.size() + a + 1);
                TValue v;
                v.Null = false;
                if (ref->Kind == kString || ref->Kind == kDate || ref->Kind == kBoolean) {
                    // MIN or MAX of a non-numeric column: compare with a value of the column.
                    const std::string name = aggregates[a].Engine.substr(4, aggregates[a].Engine.size() - 5);
                    v = ValueOfNamedColumn(from, name);
                } else if (ref->Kind == kFloat) {
                    v.F = r_.Between(-40, 40) * 25.0;
                } else {
                    v.I = r_.Between(-20, 60) * (ref->Kind == kBcd ? 1000 : 1);
                }
                const TCompare op = ref->Kind == kBoolean ? static_cast<TCompare>(r_.Below(2)) : static_cast<TCompare>(r_.Below(6));
                TExprPtr term = Node(dxCompare, ref->Kind, {ref, Literal(ref->Kind, v)}, op);
                having = having ? Node(r_.Chance(50) ? dxAnd : dxOr, kBoolean, {having, term}) : term;
            }
            if (having) {
                havingEngine = " HAVING " + EngineText(*having);
                havingSqlite = " HAVING " + RewriteForSqlite(*having);
            }
        }
        std::string order;
        const bool exact = r_.Chance(50);
        if (exact || r_.Chance(30)) {
            std::vector<int> positions;
            const int n = static_cast<int>(s.Kinds.size());
            for (int i = static_cast<int>(groups.size()); i < n; ++i)
                if (r_.Chance(40)) positions.push_back(i);
            if (exact)
                for (int i = 0; i < static_cast<int>(groups.size()); ++i) positions.push_back(i);
            if (positions.empty()) positions.push_back(0);
            order = OrderBy(positions, s.OrderColumns);
            s.Exact = exact;
        }
        const std::string top = s.Exact && r_.Chance(30) ? std::to_string(r_.Between(1, 8)) : "";
        s.Engine = "SELECT " + engineList + " FROM " + from.Engine + WherePlace + " GROUP BY " + groupBy + havingEngine + order +
                   (top.empty() ? "" : " TOP " + top);
        s.Sqlite = "SELECT " + sqliteList + " FROM " + from.Sqlite + WherePlace + " GROUP BY " + groupBy + havingSqlite + order +
                   (top.empty() ? "" : " LIMIT " + top);
    }

    // Aggregates over the whole table: over no rows every column is NULL, except COUNT(*)
    // alone over one table, which is 0.
    void Whole(TStatement& s, const TFrom& from, bool)
    {
        const std::vector<TPick> all = Columns(from);
        if (from.Tables.size() == 1 && r_.Chance(25)) {
            s.Kinds = {kInteger};
            s.Engine = "SELECT COUNT(*) FROM " + from.Engine + WherePlace;
            s.Sqlite = "SELECT COUNT(*) FROM " + from.Sqlite + WherePlace;
            return;
        }
        std::string engineList, sqliteList;
        const int count = r_.Between(1, 3);
        for (int i = 0; i < count; ++i) {
            const TAggregate a = Aggregate(all);
            const bool countStarAlone = count == 1 && from.Tables.size() == 1 && a.Engine == "COUNT(*)";
            engineList += (i ? ", " : "") + a.Engine;
            sqliteList += (i ? ", " : "") + (countStarAlone ? a.Sqlite
                                                            : "(CASE WHEN COUNT(*) = 0 THEN NULL ELSE " + a.Sqlite + " END)");
            s.Kinds.push_back(a.Kind);
        }
        s.Engine = "SELECT " + engineList + " FROM " + from.Engine + WherePlace;
        s.Sqlite = "SELECT " + sqliteList + " FROM " + from.Sqlite + WherePlace;
    }

    TValue ValueOfNamedColumn(const TFrom& from, const std::string& qualified)
    {
        for (const TTable* t : from.Tables)
            for (std::size_t i = 0; i < t->Columns.size(); ++i)
                if (t->Name + "." + t->Columns[i].Name == qualified) return SampleValue(*t, static_cast<int>(i), false);
        return TValue();
    }

    TRandom& r_;
    const TSchema& schema_;
    const TTable* changing_ = nullptr;  // the table an UPDATE or DELETE being written changes
};

// ---------------------------------------------------------------------------------------
// A run

// Compares a SELECT's rows of both sides; empty when they agree, else what differs.
inline std::string CompareSelect(const TStatement& s, TRows engine, TRows lite)
{
    if (s.Exact) {
        if (SameRows(engine, lite)) return {};
        return "rows differ (in order)";
    }
    if (!s.OrderColumns.empty()) {
        // The ORDER BY columns must come in the same order on both sides.
        auto keys = [&](const TRows& rows) {
            TRows out;
            for (const TRow& row : rows) {
                TRow key;
                for (int c : s.OrderColumns) key.push_back(row[static_cast<std::size_t>(c)]);
                out.push_back(key);
            }
            return out;
        };
        if (!SameRows(keys(engine), keys(lite))) return "ORDER BY columns come in another order";
    }
    SortRows(engine);
    SortRows(lite);
    if (SameRows(engine, lite)) return {};
    return "rows differ (as multisets)";
}

struct TRunOptions {
    int MaxRows = 30;
    int Statements = 40;
    TStatementKinds Kinds;
};

// Builds both databases from the seed in the folder and runs its statements; the text of the
// first difference (with the seed, the statement and both results), else empty. The caller
// sets up the engine's globals.
inline std::string RunSeed(std::uint64_t seed, const std::string& folder, const TRunOptions& options,
                           int* statementsRun = nullptr)
{
    TRandom r(seed);
    TSchema schema = GenerateSchema(r, options.MaxRows);
    TSqliteSide lite(folder + "/peer.sqlite");
    TEngineSide engine(folder);
    auto where = [&](const std::string& what) { return "seed " + std::to_string(seed) + ": " + what; };
    try {
        for (const TTable& t : schema.Tables) {
            lite.Create(t);
            lite.Load(t);
            engine.Create(t);
            engine.Load(t);
        }
        for (const TTable& t : schema.Copies) {
            lite.Create(t);
            engine.Create(t);
        }
        // Both hold the same rows before the first statement.
        for (const TTable& t : schema.Tables) {
            std::vector<TKind> kinds;
            for (const TColumn& c : t.Columns) kinds.push_back(c.Kind);
            TRows engineRows = engine.Contents(t), liteRows = lite.Query("SELECT * FROM " + t.Name, kinds);
            SortRows(engineRows);
            SortRows(liteRows);
            if (!SameRows(engineRows, liteRows))
                return where("loaded rows of " + t.Name + " differ\n engine rows:\n" + RowsText(engineRows) +
                             " sqlite rows:\n" + RowsText(liteRows));
        }
    } catch (const EVellumEngineError& e) {
        return where("loading: engine error " + std::to_string(e.ErrorCode) + " " + e.what());
    }
    TGenerator generator(r, schema);
    for (int n = 0; n < options.Statements; ++n) {
        const TStatement s = generator.Next(options.Kinds);
        if (statementsRun != nullptr) ++*statementsRun;
        std::string difference;
        TRows engineRows, liteRows;
        try {
            if (s.Change) {
                const int engineCount = engine.Change(s.Engine);
                const int liteCount = lite.Change(s.Sqlite);
                if (engineCount != liteCount)
                    difference = "rows affected " + std::to_string(engineCount) + " against " + std::to_string(liteCount);
                std::vector<TKind> kinds;
                for (const TColumn& c : s.Changed->Columns) kinds.push_back(c.Kind);
                engineRows = engine.Contents(*s.Changed);
                liteRows = lite.Query("SELECT * FROM " + s.Changed->Name, kinds);
                SortRows(engineRows);
                SortRows(liteRows);
                if (difference.empty() && !SameRows(engineRows, liteRows)) difference = "table contents differ";
            } else {
                engineRows = engine.Query(s.Engine, s.Kinds.size(), s.Live);
                liteRows = lite.Query(s.Sqlite, s.Kinds);
                difference = CompareSelect(s, engineRows, liteRows);
            }
        } catch (const EVellumEngineError& e) {
            difference = "engine error " + std::to_string(e.ErrorCode) + ": " + e.what();
        } catch (const std::exception& e) {
            difference = e.what();
        }
        if (!difference.empty())
            return where(difference + "\n engine: " + s.Engine + (s.Live ? " (live)" : "") + "\n sqlite: " + s.Sqlite +
                         "\n engine rows:\n" + RowsText(engineRows) + " sqlite rows:\n" + RowsText(liteRows));
    }
    return {};
}

}  // namespace sqldiff

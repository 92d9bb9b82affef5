// Preparing checked filter trees for a cursor: the shapes the preparation gives (partial
// compares, case flags, constants computed once in the column's type, comparisons decided by
// constants outside a column's range), the conversions, the wildcard test, and prepared trees
// that evaluate like the checked ones over random records.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ColumnCoercion.h"
#include "engine/expr/CursorExpression.h"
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

namespace {

using namespace vellum;

// ---- A small table: columns, records, resolver and column values ----

struct Column {
    // Joins the three sides of the table: Resolve copies it into the column token, and ColumnValue
    // uses the token's number to find the bytes in Record::values.
    std::uint16_t fieldNo;
    const char* name;
    std::uint8_t type;
    std::uint8_t subtype;
    // Becomes the token's DataSize, and is the size ColumnValue reports for a NULL value of a
    // column that is not a string.
    std::int32_t size;
    // Decimals of a BCD column. Record::Bcd stores with this scale unless the caller gives
    // another, and prepared constants such as c100000/2 show it for Amount.
    std::uint8_t scale;
};

// FindColumn hands out pointers into this vector, so it is a static that is built once and must
// not change afterwards.
const std::vector<Column>& Columns()
{
    static const std::vector<Column> columns = {
        {1, "Name", fldString, 0, 31, 0},          {2, "Total", fldInteger, 0, 4, 0},
        {3, "Amount", fldBcd, 0, 34, 2},           {4, "DateField", fldDate, 0, 4, 0},
        {5, "SmallField", fldSmallInt, 0, 2, 0},   {6, "WordField", fldWord, 0, 2, 0},
        {7, "FloatField", fldFloat, 0, 8, 0},      {8, "StampField", fldTimestamp, 0, 8, 0},
        {9, "BigField", fldLargeInt, 0, 8, 0},     {10, "Memo", fldBlob, fldstMemo, 8, 0},
        {11, "Active", fldBoolean, 0, 2, 0},       {12, "Total2", fldInteger, 0, 4, 0},
        {13, "TimeField", fldTime, 0, 4, 0},
    };
    return columns;
}

// Compares names without regard to case. An unknown name gives null, which Resolve turns into a
// failed lookup; the setters of Record dereference the result unchecked, so they may be given only
// names from the table.
const Column* FindColumn(std::string_view name)
{
    for (const Column& c : Columns())
        if (SameTextNoCase(c.name, name)) return &c;
    return nullptr;
}

// Value bytes per field number; a field without bytes is NULL.
struct Record {
    std::map<std::uint16_t, std::vector<std::uint8_t>> values;

    // Stores the raw bytes of T, so T must be the stored form of the column: int32 for a date,
    // double for a timestamp. Tests name T explicitly because a plain literal such as 0 would be
    // stored as a four-byte int where WordField takes two bytes.
    template <class T>
    void Set(std::string_view name, T v)
    {
        std::vector<std::uint8_t> bytes(sizeof v);
        std::memcpy(bytes.data(), &v, sizeof v);
        values[FindColumn(name)->fieldNo] = bytes;
    }
    // The terminating zero is part of the value, so an empty text is one byte and stays distinct
    // from NULL, which has no entry at all.
    void Text(std::string_view name, std::string_view text)
    {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        values[FindColumn(name)->fieldNo] = bytes;
    }
    // A Currency counts ten-thousandths, so 102500 stands for 10.25.
    void Bcd(std::string_view name, Currency c) { Bcd(name, c, FindColumn(name)->scale); }
    // A BCD value with the given decimals, more than the column's scale as well.
    void Bcd(std::string_view name, Currency c, int places)
    {
        std::vector<std::uint8_t> bytes(BcdRecordSize);
        StoreBcd(CurrencyToBcd(places, c), bytes.data());
        values[FindColumn(name)->fieldNo] = bytes;
    }
};

// Plays the cursor's part for the checker, the preparation and the evaluator. Resolve and
// ColumnValue are static because they are passed as plain function pointers; the table itself
// travels as the services argument.
class TestTable : public TEvaluationServices {
public:
    // Counts the calls of ColumnValue, so that a test can show that computing constants reads no
    // column.
    int valueCalls = 0;

    // Fills in what the parser cannot know about a column: number, type, size and scale. The
    // services argument is not used, so a test may pass null for it.
    static bool Resolve(TEvaluationServices*, TExpToken* column)
    {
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

    // The record pointer is really the address of a Record, cast to bytes by the tests, and is
    // cast back here. Passing actual row bytes would break this.
    static void ColumnValue(TEvaluationServices* context, const std::uint8_t* record, TExpToken* column)
    {
        ++static_cast<TestTable*>(context)->valueCalls;
        const auto* r = reinterpret_cast<const Record*>(record);
        auto it = r->values.find(column->FieldNo);
        if (it == r->values.end()) {
            // A NULL string gets size 1, room for its terminator alone; other types keep the
            // column's size. The size is set before the value is marked NULL.
            SetValueSize(column, column->DataType == fldString ? 1 : column->DataSize);
            SetNullValue(column);
            return;
        }
        // The size is set first and Value() is asked for afterwards, so the copy goes to the
        // buffer that belongs to the new size.
        SetValueSize(column, static_cast<std::int32_t>(it->second.size()));
        std::memcpy(column->Value(), it->second.data(), it->second.size());
        // Without this a token that was NULL before would still read as NULL although its bytes
        // are in place.
        column->IsNull = 0;
    }
};

// For trees from the parser, the copier and the preparation, which own their child nodes. Results
// of an evaluation are held by Value instead.
struct TreeDeleter {
    void operator()(TExpToken* t) const { FreeExpTokenTree(t); }
};
using Tree = std::unique_ptr<TExpToken, TreeDeleter>;

// For single nodes: evaluation results, coerced constants and tokens a test allocates itself. It
// releases the node rather than walking a tree.
struct ValueDeleter {
    void operator()(TExpToken* t) const { ReleaseExpToken(t); }
};
using Value = std::unique_ptr<TExpToken, ValueDeleter>;

// A filter parsed and checked as a cursor checks it.
Tree CheckedFilter(std::string_view text, TestTable& table)
{
    TExpressionParser parser;
    parser.ErrorCode = VELLUM_INVALIDFILTER;
    parser.TableName = "test";
    parser.ContextName = "filter expression";
    parser.SetText(text);
    // Loads the first token; ParseExpression starts from the token in hand.
    parser.NextToken();
    // The tree gets its owner at once, so it is freed when one of the following steps throws, as
    // happens with ill-typed filters of the random test.
    Tree tree(parser.ParseExpression(pfPredicates));
    // Rejects text left over after a complete expression, which ParseExpression alone would leave
    // unread.
    parser.ExpectEndOfText();
    // Works on the tree in place: columns get their types through Resolve, with the table passed
    // along as its context. Preparation needs this typed tree, not the parser's raw one.
    CheckExpression(VELLUM_INVALIDFILTER, "db", "test", true, true, &TestTable::Resolve, &table, nullptr, tree.get(),
                    "filter expression");
    return tree;
}

// Tests initialise this by position, as in {true, false}, so the order of the two fields matters.
struct Options {
    bool noPartialCompare = false;
    bool caseInsensitive = false;
};

// Returns a new tree with its own owner; the checked tree stays with the caller and can be
// evaluated beside it for comparison.
Tree Prepared(const TExpToken* checked, TestTable& table, Options options = {})
{
    return Tree(PrepareCursorExpression(checked, &table, &TestTable::ColumnValue, options.noPartialCompare,
                                        options.caseInsensitive, 0, 0));
}

// Copies the bytes instead of casting the pointer, so neither alignment nor aliasing matters.
// Nothing checks that T fits the node's DataType; the caller has to know it.
template <class T>
T As(const TExpToken* node)
{
    T v{};
    std::memcpy(&v, node->Value(), sizeof v);
    return v;
}

// Seventeen significant digits tell any two different doubles apart. The form follows %g, so 1E10
// shows as 10000000000 but 1E18 as 1e+18, and expected shapes must be written that way.
std::string Number(double d)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// Shape of a prepared tree. Constants show their type: s smallint, w word, i integer,
// l largeint, f float, c BCD (currency count/scale), d date, ts timestamp; partial compares
// are [op left right length], "ci" marks the case flag.
std::string Show(const TExpToken* node)
{
    if (node == nullptr) return "nil";
    // Shown for binary operators, partial compares, functions and predicates, so a flag that is
    // set by mistake on one of them fails the shape test too.
    const std::string ci = node->CaseInsensitive ? " ci" : "";
    switch (node->Kind) {
    case ekUnary:
        return "(" + node->Text + " " + Show(node->Left) + ")";
    case ekBinary:
        return "(" + node->Text + ci + " " + Show(node->Left) + " " + Show(node->Right) + ")";
    // The last number is PartialLength: 2 for the prefix 'Sm', and 0 where the whole text is
    // compared, as in [= ci Name 'Smith' 0].
    case ekPartialCompare:
        return "[" + std::string(node->Code == opEqual ? "=" : "<>") + ci + " " + Show(node->Left) + " " +
               Show(node->Right) + " " + std::to_string(node->PartialLength) + "]";
    case ekColumn:
        return node->Name.Str();
    case ekFunction:
    case ekPredicate: {
        std::string out = node->Text + ci + "(";
        for (std::size_t i = 0; i < node->Arguments.size(); ++i) out += (i ? ", " : "") + Show(node->Arguments[i]);
        return out + ")";
    }
    case ekConstant:
        // Tested before the type, because the value bytes of a NULL mean nothing and its type is
        // of no interest to the shapes.
        if (node->IsNull) return "NULL";
        switch (node->DataType) {
        case fldString: return "'" + std::string(TextValue(node)) + "'";
        case fldBoolean: return As<std::uint16_t>(node) ? "True" : "False";
        case fldSmallInt: return "s" + std::to_string(As<std::int16_t>(node));
        case fldWord: return "w" + std::to_string(As<std::uint16_t>(node));
        case fldInteger: return "i" + std::to_string(As<std::int32_t>(node));
        case fldLargeInt: return "l" + std::to_string(As<std::int64_t>(node));
        case fldFloat: return "f" + Number(As<double>(node));
        case fldBcd:
            // The count comes from the stored BCD value but the scale from the node, so 10.125
            // shows as c101250/3 only if the preparation also set the node's scale to 3.
            return "c" + std::to_string(BcdToCurrency(LoadBcd(node->Value()))) + "/" + std::to_string(node->Scale);
        case fldDate: return "d" + std::to_string(As<std::int32_t>(node));
        case fldTimestamp: return "ts" + Number(As<double>(node));
        // A type without a notation of its own shows its number, so that an unexpected type is
        // still visible in a failed comparison.
        default: return "type" + std::to_string(node->DataType);
        }
    // Covers node kinds without a notation, such as the sub-select, which the IN test expects as
    // kind6.
    default:
        return "kind" + std::to_string(node->Kind);
    }
}

// Runs the whole path for one filter: parse, check, prepare, write out. It returns text, so the
// table and both trees can end with the call.
std::string PrepareShape(std::string_view filter, Options options = {})
{
    TestTable table;
    Tree checked = CheckedFilter(filter, table);
    Tree prepared = Prepared(checked.get(), table, options);
    return Show(prepared.get());
}

// Gives a date in its stored form, a day number. Multiplied by 86,400,000 milliseconds it is the
// stored timestamp of that day's midnight, which several tests use.
std::int32_t Day(int y, int m, int d)
{
    std::int32_t day = 0;
    EXPECT_TRUE(TryEncodeDate(y, m, d, day));
    return day;
}

// ---- The wildcard test ----

TEST(HasTrailingWildcard, TextFollowedOnlyByWildcards)
{
    struct Case {
        const char* text;
        char wildcard;
        bool expected;
    };
    // The rule has two parts: some text must stand before the trailing wildcards, so "*" and "**"
    // fail, and no wildcard may stand earlier, so "ab*c*" fails. Only the given character counts:
    // "Sm*" has no trailing wildcard when the wildcard is '%'.
    const Case cases[] = {
        {"abc*", '*', true},  {"abc**", '*', true}, {"a*", '*', true},    {"*abc", '*', false},
        {"ab*c", '*', false}, {"ab*c*", '*', false}, {"abc", '*', false}, {"", '*', false},
        {"*", '*', false},    {"**", '*', false},   {"Sm%", '%', true},   {"Sm%%", '%', true},
        {"Sm*", '%', false},  {"%mith", '%', false}, {"S%m%", '%', false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, HasTrailingWildcard(c.text, c.wildcard)) << c.text;
}

// ---- Shapes of prepared trees ----

struct ShapeCase {
    const char* filter;
    Options options;
    // Only a pointer is kept. Some cases build the text with c_str() of a temporary string; that
    // works because the temporary lives until the end of the full ExpectShapes call, so such a
    // list must not be stored in a variable first.
    const char* expected;
};

// Uses EXPECT rather than ASSERT, so one wrong shape does not hide the rest of the list; the trace
// names the filter that failed.
void ExpectShapes(const std::vector<ShapeCase>& cases)
{
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(c.expected, PrepareShape(c.filter, c.options));
    }
}

// Only = and <> against a text constant change. With no option, 'Sm***' loses all its stars and
// becomes a compare of 2 characters. Forbidding partial compares keeps the star as an ordinary
// character with length 0. The constant is computed before the wildcard is looked for, so 'S' +
// 'm*' gives the same result as 'Sm*'.
TEST(PrepareCursorExpression, StringEqualityBecomesPartialCompare)
{
    // The pairs are in the order of Options: first noPartialCompare, then caseInsensitive.
    const Options none, noPartial{true, false}, ci{false, true}, both{true, true};
    ExpectShapes({
        {"Name = 'Sm*'", none, "[= Name 'Sm' 2]"},
        {"Name = 'Sm***'", none, "[= Name 'Sm' 2]"},
        {"Name <> 'Sm*'", none, "[<> Name 'Sm' 2]"},
        {"Name = 'Sm*'", noPartial, "[= Name 'Sm*' 0]"},
        {"Name = 'Sm*'", both, "[= ci Name 'Sm*' 0]"},
        {"Name = 'Sm*'", ci, "[= ci Name 'Sm' 2]"},
        {"Name = 'Smith'", ci, "[= ci Name 'Smith' 0]"},
        {"Name = 'Smith'", none, "(= Name 'Smith')"},
        {"Name > 'Sm*'", none, "(> Name 'Sm*')"},
        {"Memo = 'ab*'", none, "[= Memo 'ab' 2]"},
        // A case-insensitive filter cuts the trailing wildcards of any text that ends with one;
        // wildcards alone are compared whole.
        {"Name = 'ab*c*'", none, "(= Name 'ab*c*')"},
        {"Name = 'ab*c*'", ci, "[= ci Name 'ab*c' 4]"},
        {"Name = '*abc**'", ci, "[= ci Name '*abc' 4]"},
        {"Name = '*abc*'", none, "(= Name '*abc*')"},
        {"Name = 'ab*c*'", both, "[= ci Name 'ab*c*' 0]"},
        {"Name = '*'", ci, "[= ci Name '*' 0]"},
        {"Name = '***'", ci, "[= ci Name '***' 0]"},
        {"Name = '*abc'", none, "(= Name '*abc')"},
        {"Name = 'S' + 'm*'", none, "[= Name 'Sm' 2]"},
        {"Name = NULL", ci, "(= Name NULL)"},
    });
}

// Evaluates the shapes on one name each. A name shorter than the prefix does not match, so "S"
// fails 'Sm*'. Length 0 compares whole texts, so "smithers" fails 'SMITH' even without regard to
// case. A lone '*' is a plain character: it matches "*" but not an empty name.
TEST(PrepareCursorExpression, PartialComparesEvaluateByPrefixAndCase)
{
    struct Case {
        const char* filter;
        Options options;
        const char* name;  // nil: NULL
        // For NULL names this follows the rule that = is false and <> is true, and NOT LIKE
        // behaves like <>.
        bool expected;
    };
    const Options none, noPartial{true, false}, ci{false, true};
    const Case cases[] = {
        {"Name = 'Sm*'", none, "Smith", true},        {"Name = 'Sm*'", none, "smith", false},
        {"Name = 'Sm*'", none, "S", false},           {"Name = 'Sm*'", none, nullptr, false},
        {"Name <> 'Sm*'", none, nullptr, true},       {"Name = 'Sm*'", noPartial, "Smith", false},
        {"Name = 'Sm*'", noPartial, "Sm*", true},     {"Name = 'Sm*'", ci, "sMITH", true},
        {"Name = 'SMITH'", ci, "smith", true},        {"Name = 'SMITH'", ci, "smithers", false},
        {"Name = 'SMITH'", none, "smith", false},     {"Name LIKE 'Sm%'", none, "Sm", true},
        {"Name LIKE 'Sm%'", none, "sm", false},       {"Name NOT LIKE 'Sm%'", none, nullptr, true},
        {"Name LIKE 'Sm%'", none, nullptr, false},    {"Name = '*'", ci, "", false},
        {"Name = '*'", ci, "*", true},                {"Name = 'ab*c*'", ci, "AB*Cde", true},
        {"Name = 'ab*c*'", none, "ab*cde", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " on " + (c.name ? c.name : "NULL"));
        TestTable table;
        Tree checked = CheckedFilter(c.filter, table);
        Tree prepared = Prepared(checked.get(), table, c.options);
        Record r;
        // Leaving the entry out is what makes the name NULL; an empty string would be stored as a
        // value.
        if (c.name != nullptr) r.Text("Name", c.name);
        Value v(EvaluateExpression(prepared.get(), reinterpret_cast<const std::uint8_t*>(&r), &table, 0, 0,
                                   &TestTable::ColumnValue));
        EXPECT_EQ(c.expected, BooleanValue(v.get()) != 0);
    }
}

// LIKE has a partial compare by definition, so neither option changes the outcome: the length
// stays 2 and no case flag appears. Any other wildcard in the pattern, '_' included, keeps the
// predicate, as does a pattern without a trailing '%' or one taken from a column.
TEST(PrepareCursorExpression, LikeWithTrailingPercentBecomesPartialCompare)
{
    const Options none, noPartial{true, false}, ci{false, true};
    ExpectShapes({
        {"Name LIKE 'Sm%'", none, "[= Name 'Sm' 2]"},
        {"Name LIKE 'Sm%'", noPartial, "[= Name 'Sm' 2]"},
        {"Name LIKE 'Sm%'", ci, "[= Name 'Sm' 2]"},
        {"Name NOT LIKE 'Smi%%'", none, "[<> Name 'Smi' 3]"},
        {"Name LIKE 'S_m%'", none, "LIKE(Name, 'S_m%')"},
        {"Name LIKE '%mith'", none, "LIKE(Name, '%mith')"},
        {"Name LIKE 'S%m%'", none, "LIKE(Name, 'S%m%')"},
        {"Name LIKE 'Smith'", none, "LIKE(Name, 'Smith')"},
        {"Memo LIKE 'ab%'", none, "[= Memo 'ab' 2]"},
        {"UPPER(Name) LIKE UPPER('sm%')", none, "[= ci UPPER(Name) 'SM' 2]"},
        {"Name LIKE Name", none, "LIKE(Name, Name)"},
    });
}

// The flag needs UPPER on both sides, and on the column side directly over the column: UPPER(Name
// + 'x') does not set it. In lists and ranges every operand must be an UPPER call, so the single
// plain 'b' in a list removes it. The calls are seen before UPPER('smith') is replaced by its
// result 'SMITH'.
TEST(PrepareCursorExpression, CaseFlagOfUpperCallsOnBothSides)
{
    const Options none;
    ExpectShapes({
        {"UPPER(Name) = UPPER('smith')", none, "(= ci UPPER(Name) 'SMITH')"},
        {"UPPER(Name) >= UPPER('smith')", none, "(>= ci UPPER(Name) 'SMITH')"},
        {"LOWER(Name) = UPPER('smith')", none, "(= LOWER(Name) 'SMITH')"},
        {"UPPER(Name) = 'SMITH'", none, "(= UPPER(Name) 'SMITH')"},
        {"UPPER(Name + 'x') = UPPER('a')", none, "(= UPPER((+ Name 'x')) 'A')"},
        {"UPPER(Name) IN (UPPER('a'), UPPER('b'))", none, "IN ci(UPPER(Name), 'A', 'B')"},
        {"UPPER(Name) IN (UPPER('a'), 'b')", none, "IN(UPPER(Name), 'A', 'b')"},
        {"UPPER(Name) BETWEEN UPPER('a') AND UPPER('c')", none, "BETWEEN ci(UPPER(Name), 'A', 'C')"},
        // The partial compare keeps the flag that the UPPER calls set.
        {"UPPER(Name) = UPPER('sm*')", none, "[= ci UPPER(Name) 'SM' 2]"},
        {"UPPER(Name) <> UPPER('sm*')", none, "[<> ci UPPER(Name) 'SM' 2]"},
        {"UPPER(Name) = UPPER('sm*')", Options{true, false}, "[= ci UPPER(Name) 'SM*' 0]"},
        {"UPPER(Name) = UPPER('smith')", Options{false, true}, "[= ci UPPER(Name) 'SMITH' 0]"},
        {"UPPER(Name) = 'SM*'", none, "[= UPPER(Name) 'SM' 2]"},
    });
}

// What is computed is a whole operand of a comparison or a whole argument of a function. In Total
// + 2 * 3 the operand contains a column, so the product inside stays as it is, while 1 + 1 as an
// argument of SUBSTRING becomes i2. A computed operand then takes the column's type where it fits:
// 10 against Amount becomes the count 100000 with scale 2.
TEST(PrepareCursorExpression, OperandsWithoutColumnsAreComputedOnce)
{
    const Options none;
    ExpectShapes({
        {"Total = 2 * 3 + 1", none, "(= Total i7)"},
        {"Total = Total2 + 1", none, "(= Total (+ Total2 i1))"},
        {"Total + 2 * 3 > 7", none, "(> (+ Total (* i2 i3)) i7)"},
        {"SUBSTRING(Name FROM 1 + 1 FOR 2) = 'ab'", none, "(= SUBSTRING(Name, i2, i2) 'ab')"},
        {"POS('a' + 'b' IN Name) > 0", none, "(> POS('ab', Name) i0)"},
        {"Amount > 10", none, "(> Amount c100000/2)"},
        {"Amount = 10.125", none, "(= Amount c101250/3)"},
        {"Amount = 10.5", none, "(= Amount c105000/2)"},
        {"Total = 2.0", none, "(= Total i2)"},
        {"FloatField = 3", none, "(= FloatField f3)"},
        {"FloatField = CAST(1.25 AS DECIMAL(10,2))", none, "(= FloatField f1.25)"},
        {"SmallField = 7", none, "(= SmallField s7)"},
        {"WordField = 65535", none, "(= WordField w65535)"},
        {"SmallField = -32768", none, "(= SmallField s-32768)"},
        {"BigField = 5", none, "(= BigField l5)"},
        {"Total = 9223372036854775807 - 9223372036854775806", none, "(= Total i1)"},
        {"StampField > CAST('2024-03-01' AS DATE)", none,
         ("(> StampField ts" + Number(Day(2024, 3, 1) * 86400000.0) + ")").c_str()},
        {"DateField = CAST('2024-03-01 13:30' AS TIMESTAMP)", none,
         ("(= DateField d" + std::to_string(Day(2024, 3, 1)) + ")").c_str()},
        {"Total IN (1 + 1, Total2, 2.5)", none, "IN(Total, i2, Total2, f2.5)"},
        {"SmallField BETWEEN 1 AND 2 + 3", none, "BETWEEN(SmallField, s1, s5)"},
        {"Active", none, "(= Active True)"},
        {"NOT (Total = 1 + 1) AND Name = 'a*'", none, "(AND (NOT (= Total i2)) [= Name 'a' 1])"},
        {"IF(1 = 1, Total, 0) = 3", none, "(= IF(True, Total, i0) i3)"},
    });
}

// CURRENT_TIMESTAMP carries a time of day, and a date column can be compared with it only through
// its date part.
TEST(PrepareCursorExpression, DateFieldMeetsTodayOfCurrentTimestamp)
{
    TestTable table;
    Tree checked = CheckedFilter("DateField = CURRENT_TIMESTAMP", table);
    Tree prepared = Prepared(checked.get(), table);
    const TExpToken* right = prepared->Right;
    // Asserted because the lines below read the value as a four-byte day number, which would be
    // meaningless for another type.
    ASSERT_EQ(fldDate, right->DataType);
    std::int32_t date = 0, time = 0;
    // The expected date comes from the value held in the checked tree, not from a second look at
    // the clock, so a test that runs over midnight still passes.
    ASSERT_TRUE(SplitStoredTimestamp(As<double>(checked->Right), date, time));
    EXPECT_EQ(date, As<std::int32_t>(right));
    EXPECT_EQ(4, right->DataSize);
}

// A constant beyond the range gives every present value the same answer. Smallints end at 32767,
// so < 40000 holds for each of them and becomes <> NULL, which is true exactly when the column has
// a value. Equality becomes plain False and inequality plain True, the latter for NULL as well.
// Fractions count too: 32767.9 lies above the range, while 32766.9 with <= still selects and
// becomes <= 32766.
TEST(PrepareCursorExpression, ConstantsOutsideTheColumnRangeDecideTheComparison)
{
    const Options none;
    ExpectShapes({
        {"SmallField = 70000", none, "False"},
        {"SmallField <> 70000", none, "True"},
        {"SmallField < 40000", none, "(<> SmallField NULL)"},
        {"SmallField <= 40000", none, "(<> SmallField NULL)"},
        {"SmallField > 40000", none, "False"},
        {"SmallField >= -40000", none, "(<> SmallField NULL)"},
        {"SmallField < -40000", none, "False"},
        {"WordField > -1", none, "(<> WordField NULL)"},
        {"WordField = -1", none, "False"},
        {"WordField < 65536", none, "(<> WordField NULL)"},
        {"Total = 3000000000", none, "False"},
        {"Total > 1E20", none, "False"},
        {"Total < 1E20", none, "(<> Total NULL)"},
        {"BigField < 1E19", none, "(<> BigField NULL)"},
        {"BigField = -1E19", none, "False"},
        {"SmallField = CAST(1000000 AS DECIMAL(10,2))", none, "False"},
        {"Amount = 1E30", none, "False"},
        {"Amount > 9223372036854775807", none, "False"},
        {"Amount > -9223372036854775807", none, "(<> Amount NULL)"},
        {"SmallField = 32767.9", none, "False"},
        {"SmallField >= 32767.9", none, "False"},
        {"SmallField <= 32767.9", none, "(<> SmallField NULL)"},
        {"SmallField <= 32766.9", none, "(<= SmallField s32766)"},
        {"SmallField < -32768.5", none, "False"},
        {"SmallField > -32768.5", none, "(<> SmallField NULL)"},
        {"WordField < 0.5", none, "(<= WordField w0)"},
        {"WordField < -0.5", none, "False"},
        {"WordField >= -0.5", none, "(<> WordField NULL)"},
        // In lists and ranges an outside value keeps its own type.
        {"SmallField IN (70000, 5)", none, "IN(SmallField, i70000, s5)"},
        {"WordField BETWEEN -5 AND 5", none, "BETWEEN(WordField, i-5, w5)"},
        {"Total = 70000 OR SmallField = 70000", none, "(OR (= Total i70000) False)"},
    });
}

// Rounding follows the operator: > and >= go up to the next value the column can hold and become
// >=, < and <= go down and become <=. So Total < -2.25 becomes <= -3, not <= -2. For Amount the
// unit is a ten-thousandth: 10.12345 is 101234.5 counts, which gives 101235 upwards and 101234
// downwards. Equality with such a value can never hold and is decided.
TEST(PrepareCursorExpression, ConstantsTheColumnCannotHoldMoveTheOperatorOrKeepTheirType)
{
    const Options none;
    ExpectShapes({
        // An integer column holds whole numbers: the comparison moves to the nearest one on
        // the side it looks to, or is decided.
        {"Total >= 2.5", none, "(>= Total i3)"},
        {"Total > 2.5", none, "(>= Total i3)"},
        {"Total <= 2.5", none, "(<= Total i2)"},
        {"Total < 2.5", none, "(<= Total i2)"},
        {"Total = 2.5", none, "False"},
        {"Total <> 2.5", none, "True"},
        {"Total > -2.5", none, "(>= Total i-2)"},
        {"Total < -2.5", none, "(<= Total i-3)"},
        {"Total > 2.0", none, "(> Total i2)"},
        {"Total >= CAST(2.25 AS DECIMAL(10,2))", none, "(>= Total i3)"},
        {"Total < CAST(-2.25 AS DECIMAL(10,2))", none, "(<= Total i-3)"},
        {"Total = CAST(2 AS DECIMAL(10,2))", none, "(= Total i2)"},
        {"SmallField > 0.0001", none, "(>= SmallField s1)"},
        {"BigField > 2.5", none, "(>= BigField l3)"},
        // A largeint meets a float from 2^53 on as a rounded double: the float stays.
        {"BigField = 9007199254740993.0", none, "(= BigField f9007199254740992)"},
        {"BigField >= 1E18", none, "(>= BigField f1e+18)"},
        // A BCD column meets a number by its currency count: more decimals than its scale are
        // kept, finer ones move the operator.
        {"Amount = 10.125", none, "(= Amount c101250/3)"},
        {"Amount >= 10.125", none, "(>= Amount c101250/3)"},
        {"Amount = 10.12345", none, "False"},
        {"Amount <> 10.12345", none, "True"},
        {"Amount > 10.12345", none, "(>= Amount c101235/4)"},
        {"Amount < 10.12345", none, "(<= Amount c101234/4)"},
        {"Amount < -10.12345", none, "(<= Amount c-101235/4)"},
        {"Amount = CAST(10.125 AS DECIMAL(10,4))", none, "(= Amount c101250/4)"},
        // A float column meets a BCD value as its own value x 10,000.
        {"FloatField = CAST(0.1 AS DECIMAL(10,2))", none, "(= FloatField c1000/2)"},
        {"FloatField > CAST(0.0625 AS DECIMAL(10,4))", none, "(> FloatField f0.0625)"},
        // Lists keep such values in their own type; ranges move their bounds inwards.
        {"Total IN (2.5, 3, CAST(4 AS DECIMAL(10,2)))", none, "IN(Total, f2.5, i3, i4)"},
        {"Total NOT IN (2.5)", none, "NOT IN(Total, f2.5)"},
        {"SmallField BETWEEN 1.5 AND 4.5", none, "BETWEEN(SmallField, s2, s4)"},
        {"Total NOT BETWEEN -0.5 AND 0.5", none, "NOT BETWEEN(Total, i0, i0)"},
        {"Amount BETWEEN 10.12345 AND 10.125", none, "BETWEEN(Amount, c101235/4, c101250/3)"},
        {"WordField BETWEEN -0.5 AND 1E10", none, "BETWEEN(WordField, f-0.5, f10000000000)"},
    });
}

// The shapes alone do not show that a decided comparison treats NULL correctly, so the checked
// tree is evaluated as the reference on a row with a value and on one without.
TEST(PrepareCursorExpression, FoldedComparisonsKeepTheNullRule)
{
    TestTable table;
    Record withValue, withNull;
    // Zero is the smallest word and thus the value nearest to the constant -1, which lies just
    // outside the range.
    withValue.Set<std::uint16_t>("WordField", 0);
    // Each operator folds in its own way: > to a test for a value, <> to True, = and < to False.
    for (const char* filter : {"WordField > -1", "WordField <> -1", "WordField = -1", "WordField < -1"}) {
        SCOPED_TRACE(filter);
        Tree checked = CheckedFilter(filter, table);
        Tree prepared = Prepared(checked.get(), table);
        for (const Record* r : {&withValue, &withNull}) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(r);
            Value expected(EvaluateExpression(checked.get(), bytes, &table, 0, 0, &TestTable::ColumnValue));
            Value actual(EvaluateExpression(prepared.get(), bytes, &table, 0, 0, &TestTable::ColumnValue));
            EXPECT_EQ(BooleanValue(expected.get()), BooleanValue(actual.get()));
        }
    }
}

// The two trees are freed separately, so a shared node would be freed twice, and a parent link
// into the checked tree would dangle once that tree is gone.
TEST(PrepareCursorExpression, SharesNoNodeAndLinksParentsInsideThePreparedTree)
{
    TestTable table;
    // Chosen to pass through the different rewrites at once: partial compares from = and LIKE, a
    // list with a computed element, the case flag, and a comparison decided by the range.
    Tree checked = CheckedFilter(
        "(Name = 'Sm*' OR Name LIKE 'a%') AND Total IN (1, 2 + 3) AND UPPER(Name) = UPPER('x') AND SmallField < 40000",
        table);
    // Taken before the preparation, so the comparison below shows whether the source tree was
    // changed.
    Tree before(CopyExpTokenTree(checked.get()));
    Tree prepared = Prepared(checked.get(), table);
    EXPECT_TRUE(ExpTokenTreesEqual(before.get(), checked.get()));

    std::vector<const TExpToken*> source, result;
    // Walks with a list of its own instead of recursion. Null children are pushed and skipped when
    // taken out. Third is not followed; the loop below requires it to be null in the prepared
    // tree.
    auto collect = [](const TExpToken* root, std::vector<const TExpToken*>& out) {
        std::vector<const TExpToken*> todo{root};
        while (!todo.empty()) {
            const TExpToken* n = todo.back();
            todo.pop_back();
            if (n == nullptr) continue;
            out.push_back(n);
            todo.push_back(n->Left);
            todo.push_back(n->Right);
            for (const TExpToken* a : n->Arguments) todo.push_back(a);
        }
    };
    collect(checked.get(), source);
    collect(prepared.get(), result);
    for (const TExpToken* n : result) {
        // Compares addresses, not contents, so equal copies pass and only a node used by both
        // trees fails.
        for (const TExpToken* s : source) ASSERT_NE(s, n);
        for (const TExpToken* child : {n->Left, n->Right})
            if (child != nullptr) {
                EXPECT_EQ(n, child->Parent) << Show(child);
            }
        for (const TExpToken* a : n->Arguments) EXPECT_EQ(n, a->Parent) << Show(a);
        EXPECT_EQ(nullptr, n->Third);
    }
    EXPECT_EQ(nullptr, prepared->Parent);
}

// The tree is built by hand, which lets the test control the query pointer. The preparation must
// copy both argument nodes, but the copy still refers to the same query object.
TEST(PrepareCursorExpression, InSubSelectCopiesBothArgumentsAndKeepsTheQuery)
{
    // Serves only as a distinct address for SubQuery. It is not a query, so the test also depends
    // on nothing following the pointer.
    int query = 0;
    Tree tree(AllocExpToken());
    tree->Kind = ekPredicate;
    tree->Code = prInSelect;
    tree->Text = "IN";
    tree->DataType = fldBoolean;
    tree->DataSize = 2;
    TExpToken* column = AllocExpToken();
    // Attached before it is filled, so from here on the tree is responsible for the node, and a
    // failure later in the test does not leave it without an owner.
    tree->SetArgument(0, column);
    column->Kind = ekColumn;
    column->Name = "Total";
    // Null is enough as the context, since Resolve looks only at the token and the static columns.
    TestTable::Resolve(nullptr, column);
    TExpToken* select = AllocExpToken();
    tree->SetArgument(1, select);
    select->Kind = ekSubSelect;
    select->SubQuery = reinterpret_cast<TDataQuery*>(&query);
    select->DataType = fldInteger;
    select->DataSize = 4;

    TestTable table;
    Tree prepared = Prepared(tree.get(), table);
    // The sub-select has no notation in Show and appears as its kind number.
    EXPECT_EQ("IN(Total, kind6)", Show(prepared.get()));
    ASSERT_EQ(2u, prepared->ArgumentCount());
    // The node must be a new one, while the next check wants the query pointer itself unchanged.
    EXPECT_NE(select, prepared->Arguments[1]);
    EXPECT_EQ(select->SubQuery, prepared->Arguments[1]->SubQuery);
    EXPECT_EQ(prepared.get(), prepared->Arguments[1]->Parent);
    EXPECT_TRUE(ExpTokenTreesEqual(tree.get(), prepared.get()));
}

// Three thousand comparisons joined by OR form a tree that is nearly as deep as it is long, so a
// preparation or evaluation that used much stack for each level would show up here.
TEST(PrepareCursorExpression, LongChainsAndNilTrees)
{
    // A null tree must be answered before the services or the column function are touched, as both
    // are null too.
    EXPECT_EQ(nullptr, PrepareCursorExpression(nullptr, nullptr, nullptr, false, false, 0, 0));
    std::string filter = "Total = 0";
    // Each constant is a sum, so every comparison has an operand to compute: the one for i becomes
    // i + 1, and the last, for 2999, becomes 3000.
    for (int i = 1; i < 3000; ++i) filter += " OR Total = " + std::to_string(i) + " + 1";
    TestTable table;
    Tree checked = CheckedFilter(filter, table);
    Tree prepared = Prepared(checked.get(), table);
    Record r;
    // Matched only by the comparison 2998 + 1, the last but one in the chain, so nearly all of the
    // chain lies between the root and the ends that matter.
    r.Set<std::int32_t>("Total", 2999);
    Value v(EvaluateExpression(prepared.get(), reinterpret_cast<const std::uint8_t*>(&r), &table, 0, 0,
                               &TestTable::ColumnValue));
    EXPECT_EQ(1, BooleanValue(v.get()));
    // OR groups to the left, so the root's right side is the last comparison written.
    EXPECT_EQ("(= Total i3000)", Show(prepared->Right));
}

TEST(PrepareCursorExpression, FailureWhileComputingAnOperandFreesThePartTree)
{
    // An operand that cannot be computed (its operator lost its right operand) fails after
    // other parts are prepared; the leak checker sees whether they are freed.
    TestTable table;
    // The sum belongs to the first comparison, and the parenthesised part offers a partial compare
    // and a decided range as the other parts.
    Tree checked = CheckedFilter("Total = 1 + 2 AND (Name = 'a*' OR SmallField > 40000)", table);
    TExpToken* sum = checked->Left->Right;
    // Makes sure that Left->Right really is the sum before one of its operands is taken away.
    ASSERT_EQ(opAdd, sum->Code);
    // The operand has to be unlinked from the sum as well as freed, because checked still frees
    // the rest of the tree at the end of the test.
    FreeExpTokenTree(sum->Right);
    try {
        Tree prepared = Prepared(checked.get(), table);
        ADD_FAILURE() << "no error for " << Show(prepared.get());
    } catch (const EVellumEngineError& e) {
        // The error comes from computing the operand, so it carries the parse code and not
        // VELLUM_INVALIDFILTER, which CheckedFilter uses for its own errors.
        EXPECT_EQ(VELLUM_SQLPARSE, e.ErrorCode);
    }
}

// ---- Conversions ----

Value MakeValue(std::uint8_t type, std::int64_t n, double d = 0, Currency c = 0)
{
    // The type decides which argument counts: n for integers and dates, d for floats and
    // timestamps, c for BCD. The others are ignored, so the table of cases leaves them 0.
    Value v(AllocExpToken());
    v->Kind = ekConstant;
    v->DataType = type;
    switch (type) {
    case fldSmallInt: SetInt16Value(v.get(), static_cast<std::int16_t>(n)); break;
    case fldWord: SetUInt16Value(v.get(), static_cast<std::uint16_t>(n)); break;
    case fldInteger:
    case fldDate: SetInt32Value(v.get(), static_cast<std::int32_t>(n)); break;
    case fldLargeInt: SetInt64Value(v.get(), n); break;
    case fldFloat:
    case fldTimestamp: SetFloatValue(v.get(), d); break;
    // Four decimals keep the full currency count; with fewer, a count such as 1, which is 0.0001,
    // could not be represented.
    case fldBcd: SetCurrencyValue(v.get(), c, 4); break;
    default: break;
    }
    return v;
}

// Calls the conversion directly, below the level of operators. Its result tells the caller whether
// the value fits, lies between two column values, lies beyond an end, or must keep its type; the
// shapes above follow from these answers.
TEST(ConvertValueToColumnType, EveryPairOfTheConversionTable)
{
    const double nan = std::nan("");
    const double inf = INFINITY;
    struct Case {
        std::uint8_t column;
        // Matters for BCD columns only, as the least number of decimals of the result: 10.5 at
        // scale 2 stays at 2, while 10.125 needs 3.
        std::uint8_t scale;
        std::uint8_t valueType;
        std::int64_t n;
        double d;
        Currency c;
        TColumnConversion expected;
        const char* shown;  // the converted value as Show writes it
        // Comes last with a default so that most cases can leave it out. With crExact a value
        // between two column values is reported but not written.
        TColumnRounding rounding = crExact;
    };
    const std::int32_t day = Day(2024, 3, 1);
    // Noon, half a day of 43,200,000 milliseconds after midnight, so that converting to a date has
    // a time of day to drop.
    const double noon = day * 86400000.0 + 43200000.0;
    // Range is judged before rounding: 32767.5 for a smallint is ccAboveRange even with crDown and
    // is not brought back to 32767. Down means towards minus infinity, so the count -123456, which
    // is -12.3456, gives -13 with crDown and -12 with crUp.
    const Case cases[] = {
        {fldDate, 0, fldTimestamp, 0, noon, 0, ccConverted, nullptr},
        {fldDate, 0, fldTimestamp, 0, nan, 0, ccNotConverted, nullptr},
        {fldDate, 0, fldTimestamp, 0, inf, 0, ccNotConverted, nullptr},
        {fldTimestamp, 0, fldDate, day, 0, 0, ccConverted, nullptr},
        {fldSmallInt, 0, fldInteger, -32768, 0, 0, ccConverted, "s-32768"},
        {fldSmallInt, 0, fldInteger, 32768, 0, 0, ccAboveRange, nullptr},
        {fldSmallInt, 0, fldWord, 40000, 0, 0, ccAboveRange, nullptr},
        {fldSmallInt, 0, fldLargeInt, -32769, 0, 0, ccBelowRange, nullptr},
        {fldSmallInt, 0, fldFloat, 0, -32768.0, 0, ccConverted, "s-32768"},
        {fldSmallInt, 0, fldFloat, 0, -32768.9, 0, ccBelowRange, nullptr},
        {fldSmallInt, 0, fldFloat, 0, -32767.5, 0, ccBetweenValues, nullptr},
        {fldSmallInt, 0, fldFloat, 0, -32767.5, 0, ccBetweenValues, "s-32768", crDown},
        {fldSmallInt, 0, fldFloat, 0, -32767.5, 0, ccBetweenValues, "s-32767", crUp},
        {fldSmallInt, 0, fldFloat, 0, 32767.5, 0, ccAboveRange, nullptr, crDown},
        {fldSmallInt, 0, fldFloat, 0, 32766.5, 0, ccBetweenValues, "s32766", crDown},
        {fldSmallInt, 0, fldFloat, 0, 32767.5, 0, ccAboveRange, nullptr, crUp},
        {fldSmallInt, 0, fldFloat, 0, 7.0, 0, ccConverted, "s7", crUp},
        {fldSmallInt, 0, fldFloat, 0, -32769.0, 0, ccBelowRange, nullptr},
        {fldSmallInt, 0, fldFloat, 0, nan, 0, ccNotConverted, nullptr},
        {fldSmallInt, 0, fldBcd, 0, 0, -120000, ccConverted, "s-12"},
        {fldSmallInt, 0, fldBcd, 0, 0, -123456, ccBetweenValues, nullptr},
        {fldSmallInt, 0, fldBcd, 0, 0, -123456, ccBetweenValues, "s-13", crDown},
        {fldSmallInt, 0, fldBcd, 0, 0, -123456, ccBetweenValues, "s-12", crUp},
        {fldSmallInt, 0, fldBcd, 0, 0, 1, ccBetweenValues, "s1", crUp},
        {fldSmallInt, 0, fldBcd, 0, 0, 400000000, ccAboveRange, nullptr},
        {fldWord, 0, fldFloat, 0, 65535.99, 0, ccAboveRange, nullptr},
        {fldWord, 0, fldFloat, 0, 65535.99, 0, ccAboveRange, nullptr, crDown},
        {fldWord, 0, fldFloat, 0, 65534.5, 0, ccBetweenValues, "w65534", crDown},
        {fldWord, 0, fldFloat, 0, -0.5, 0, ccBelowRange, nullptr},
        {fldWord, 0, fldFloat, 0, -0.5, 0, ccBelowRange, nullptr, crUp},
        {fldWord, 0, fldFloat, 0, 0.5, 0, ccBetweenValues, "w1", crUp},
        {fldWord, 0, fldFloat, 0, -inf, 0, ccBelowRange, nullptr},
        {fldWord, 0, fldBcd, 0, 0, 655350000, ccConverted, "w65535"},
        {fldWord, 0, fldBcd, 0, 0, 655359999, ccAboveRange, nullptr},
        {fldWord, 0, fldSmallInt, -1, 0, 0, ccBelowRange, nullptr},
        {fldWord, 0, fldInteger, 65535, 0, 0, ccConverted, "w65535"},
        {fldWord, 0, fldLargeInt, 65536, 0, 0, ccAboveRange, nullptr},
        {fldInteger, 0, fldSmallInt, -5, 0, 0, ccConverted, "i-5"},
        {fldInteger, 0, fldWord, 65535, 0, 0, ccConverted, "i65535"},
        {fldInteger, 0, fldLargeInt, INT32_MIN, 0, 0, ccConverted, "i-2147483648"},
        {fldInteger, 0, fldLargeInt, std::int64_t{INT32_MAX} + 1, 0, 0, ccAboveRange, nullptr},
        {fldInteger, 0, fldFloat, 0, 2.9, 0, ccBetweenValues, nullptr},
        {fldInteger, 0, fldFloat, 0, 2.9, 0, ccBetweenValues, "i2", crDown},
        {fldInteger, 0, fldFloat, 0, 2.9, 0, ccBetweenValues, "i3", crUp},
        {fldInteger, 0, fldFloat, 0, -2.9, 0, ccBetweenValues, "i-3", crDown},
        {fldInteger, 0, fldFloat, 0, -2.0, 0, ccConverted, "i-2"},
        {fldInteger, 0, fldFloat, 0, 2147483648.0, 0, ccAboveRange, nullptr},
        {fldInteger, 0, fldBcd, 0, 0, -29999, ccBetweenValues, nullptr},
        {fldInteger, 0, fldBcd, 0, 0, -29999, ccBetweenValues, "i-2", crUp},
        {fldInteger, 0, fldBcd, 0, 0, -20000, ccConverted, "i-2"},
        {fldLargeInt, 0, fldSmallInt, -7, 0, 0, ccConverted, "l-7"},
        {fldLargeInt, 0, fldInteger, INT32_MIN, 0, 0, ccConverted, "l-2147483648"},
        {fldLargeInt, 0, fldWord, 65535, 0, 0, ccConverted, "l65535"},
        // From 2^53 on a largeint meets a float as a rounded double: the float keeps its type.
        {fldLargeInt, 0, fldFloat, 0, 9007199254740991.0, 0, ccConverted, "l9007199254740991"},
        {fldLargeInt, 0, fldFloat, 0, 9007199254740992.0, 0, ccNotConverted, nullptr},
        {fldLargeInt, 0, fldFloat, 0, -9223372036854775808.0, 0, ccNotConverted, nullptr},
        {fldLargeInt, 0, fldFloat, 0, 9223372036854775808.0, 0, ccNotConverted, nullptr},
        {fldLargeInt, 0, fldFloat, 0, 1e19, 0, ccAboveRange, nullptr},
        {fldLargeInt, 0, fldFloat, 0, -1e19, 0, ccBelowRange, nullptr, crUp},
        {fldInteger, 0, fldFloat, 0, 9007199254740992.0, 0, ccAboveRange, nullptr},
        {fldLargeInt, 0, fldFloat, 0, -2.5, 0, ccBetweenValues, "l-2", crUp},
        {fldLargeInt, 0, fldFloat, 0, inf, 0, ccAboveRange, nullptr},
        {fldLargeInt, 0, fldBcd, 0, 0, INT64_MAX, ccBetweenValues, "l922337203685477", crDown},
        {fldLargeInt, 0, fldBcd, 0, 0, INT64_MIN, ccBetweenValues, "l-922337203685477", crUp},
        {fldFloat, 0, fldSmallInt, -3, 0, 0, ccConverted, "f-3"},
        {fldFloat, 0, fldWord, 65535, 0, 0, ccConverted, "f65535"},
        {fldFloat, 0, fldInteger, 7, 0, 0, ccConverted, "f7"},
        {fldFloat, 0, fldLargeInt, INT64_MAX, 0, 0, ccConverted, "f9.2233720368547758e+18"},
        {fldFloat, 0, fldBcd, 0, 0, 12500, ccConverted, "f1.25"},
        {fldFloat, 0, fldBcd, 0, 0, -625, ccConverted, "f-0.0625"},
        // A float meets a BCD value as its own value x 10,000: count / 10,000 would order some
        // floats differently unless it is a double exactly.
        {fldFloat, 0, fldBcd, 0, 0, 1000, ccNotConverted, nullptr},
        {fldFloat, 0, fldBcd, 0, 0, 1, ccNotConverted, nullptr, crUp},
        {fldFloat, 0, fldBcd, 0, 0, 9007199254745000, ccNotConverted, nullptr},
        {fldBcd, 2, fldSmallInt, -3, 0, 0, ccConverted, "c-30000/2"},
        {fldBcd, 2, fldWord, 65535, 0, 0, ccConverted, "c655350000/2"},
        {fldBcd, 2, fldInteger, INT32_MIN, 0, 0, ccConverted, "c-21474836480000/2"},
        // A BCD column's values are currency counts: a float between two of them is held by
        // neither; a count finer than the column's scale keeps the decimals it needs.
        {fldBcd, 4, fldFloat, 0, 0.00005, 0, ccBetweenValues, nullptr},
        {fldBcd, 4, fldFloat, 0, 0.00005, 0, ccBetweenValues, "c0/4", crDown},
        {fldBcd, 4, fldFloat, 0, 0.00005, 0, ccBetweenValues, "c1/4", crUp},
        {fldBcd, 2, fldFloat, 0, -0.00025, 0, ccBetweenValues, "c-3/4", crDown},
        {fldBcd, 2, fldFloat, 0, 10.125, 0, ccConverted, "c101250/3"},
        {fldBcd, 2, fldFloat, 0, 10.125, 0, ccConverted, "c101250/3", crUp},
        {fldBcd, 2, fldFloat, 0, 10.5, 0, ccConverted, "c105000/2"},
        {fldBcd, 0, fldFloat, 0, 0.0001, 0, ccConverted, "c1/4"},
        {fldBcd, 2, fldFloat, 0, 1e12, 0, ccNotConverted, nullptr},
        {fldBcd, 2, fldFloat, 0, 1e30, 0, ccAboveRange, nullptr},
        {fldBcd, 2, fldFloat, 0, -inf, 0, ccBelowRange, nullptr},
        {fldBcd, 2, fldFloat, 0, nan, 0, ccNotConverted, nullptr},
        {fldBcd, 2, fldLargeInt, 922337203685477, 0, 0, ccConverted, "c9223372036854770000/2"},
        {fldBcd, 2, fldLargeInt, 922337203685478, 0, 0, ccAboveRange, nullptr},
        {fldBcd, 2, fldLargeInt, INT64_MIN, 0, 0, ccBelowRange, nullptr},
        {fldBoolean, 0, fldInteger, 1, 0, 0, ccNotConverted, nullptr},
        {fldString, 0, fldInteger, 1, 0, 0, ccNotConverted, nullptr},
        {fldTime, 0, fldTimestamp, 0, noon, 0, ccNotConverted, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + " <- " + std::to_string(c.valueType) + " n=" + std::to_string(c.n) +
                     " d=" + Number(c.d) + " c=" + std::to_string(c.c) + " rounding " + std::to_string(c.rounding));
        Value value = MakeValue(c.valueType, c.n, c.d, c.c);
        Value column(AllocExpToken());
        column->Kind = ekColumn;
        column->DataType = c.column;
        column->Scale = c.scale;
        std::uint8_t buffer[BcdRecordSize];
        // A pattern that no conversion is expected to leave behind, so that a write on a refused
        // conversion can be noticed.
        std::memset(buffer, 0xAB, sizeof buffer);
        ASSERT_EQ(c.expected, ConvertValueToColumnType(value.get(), value->Value(), column.get(), buffer, c.rounding));
        // Bytes are expected for a value that fits, and for one between two column values only
        // when a direction was given.
        const bool written = c.expected == ccConverted || (c.expected == ccBetweenValues && c.rounding != crExact);
        if (!written) {
            for (std::uint8_t b : buffer) ASSERT_EQ(0xAB, b);  // nothing written
            continue;
        }
        Value converted(AllocExpToken());
        converted->Kind = ekConstant;
        converted->DataType = c.column;
        // For BCD the scale is read back from the stored value, so the shown text proves how many
        // decimals the conversion itself kept; c.scale would only repeat the input.
        converted->Scale = c.column == fldBcd ? static_cast<std::uint8_t>(LoadBcd(buffer).Places()) : c.scale;
        // Copies the whole buffer, the unused rest of the pattern included. Show reads only as
        // many bytes as the type has.
        std::memcpy(converted->Value(), buffer, sizeof buffer);
        // Converted dates and timestamps have no shown text; the two checks below compare them
        // with the test's one day, so new cases for these columns must use that day.
        if (c.shown != nullptr) {
            EXPECT_EQ(c.shown, Show(converted.get()));
        }
        if (c.column == fldDate) {
            EXPECT_EQ(day, As<std::int32_t>(converted.get()));
        }
        if (c.column == fldTimestamp) {
            EXPECT_EQ(day * 86400000.0, As<double>(converted.get()));
        }
    }

    // A BCD value beyond the currency form (10^19) is never read as 0.
    TBcd huge;
    // Twenty digits beginning with 1 make 10^19. A currency count has 64 bits and four decimals,
    // which ends a little above 922 million million.
    huge.Precision = 20;
    huge.Fraction[0] = 0x10;
    Value bcd(AllocExpToken());
    bcd->Kind = ekConstant;
    bcd->DataType = fldBcd;
    StoreBcd(huge, bcd->Value());
    // No target may report a range here or take a value, the float column included: the result is
    // ccNotConverted for all five, so the constant keeps its BCD form.
    for (std::uint8_t target : {fldSmallInt, fldWord, fldInteger, fldLargeInt, fldFloat}) {
        SCOPED_TRACE(std::to_string(target));
        Value column(AllocExpToken());
        column->Kind = ekColumn;
        column->DataType = target;
        std::uint8_t buffer[BcdRecordSize] = {};
        EXPECT_EQ(ccNotConverted, ConvertValueToColumnType(bcd.get(), bcd->Value(), column.get(), buffer));
    }
}

// Covers the conversion of a single operand in two forms: one that returns a new node and one that
// overwrites an existing node. The second must leave no trace of what the node held before.
TEST(CoerceConstantToColumn, TakesTheColumnTypeDataOrStaysAsComputed)
{
    TestTable table;
    Tree checked = CheckedFilter("Amount = 1 AND Name = 'x' AND Total = NULL AND Total = 70000000000", table);
    // The column operands and constants of the four comparisons, right to left in the chain.
    std::vector<const TExpToken*> comparisons;
    // AND groups to the left, so the walk takes each right side and goes down to the left until it
    // meets the first comparison. The result is reversed: the 70000000000 comparison has index 0
    // and the Amount one index 3.
    for (const TExpToken* n = checked.get(); n != nullptr; n = n->Left) {
        if (n->Code != opAnd) {
            comparisons.push_back(n);
            break;
        }
        comparisons.push_back(n->Right);
    }
    ASSERT_EQ(4u, comparisons.size());
    // A type of 0 means that only the shown text is compared, which is used for the NULL constant.
    struct Expect {
        std::uint8_t type;
        std::int32_t size;
        std::uint8_t scale;
        const char* shown;
    };
    // 70000000000 does not fit an integer column, so it stays the largeint it was computed as. The
    // text 'x' has size 2 because the terminator counts.
    const Expect expected[] = {
        {fldLargeInt, 8, 0, "l70000000000"}, {0, 0, 0, "NULL"}, {fldString, 2, 0, "'x'"}, {fldBcd, 34, 2, "c10000/2"}};
    for (std::size_t i = 0; i < 4; ++i) {
        Value v(CoerceConstantToColumn(comparisons[i]->Left, comparisons[i]->Right, &table, 0, 0,
                                       &TestTable::ColumnValue));
        EXPECT_EQ(ekConstant, v->Kind);
        EXPECT_EQ(expected[i].shown, Show(v.get()));
        if (expected[i].type != 0) {
            EXPECT_EQ(expected[i].type, v->DataType);
            EXPECT_EQ(expected[i].size, v->DataSize);
            EXPECT_EQ(expected[i].scale, v->Scale);
        }
        // The result stands alone and is released by its own owner, so it must not point back into
        // the filter.
        EXPECT_EQ(nullptr, v->Parent);
    }
    // Although a column token is passed each time, only its type is used; no record value is
    // fetched.
    EXPECT_EQ(0, table.valueCalls);

    // Written into a node that holds another operand's value, or a whole comparison's (a column
    // of a record and an operator), the node is the one a new evaluation gives.
    std::vector<std::pair<const TExpToken*, const TExpToken*>> operands;
    for (const TExpToken* c : comparisons) operands.push_back({c->Left, c->Right});
    // With no column there is nothing to convert to, so the node is just evaluated; here that
    // leaves the Boolean of a whole comparison.
    for (const TExpToken* c : comparisons) operands.push_back({nullptr, c});
    operands.push_back({nullptr, comparisons[0]->Left});
    // The Name column: its 300 characters leave behind a node with an enlarged buffer, into which
    // the short values are then written, and the other way round.
    operands.push_back({nullptr, comparisons[2]->Left});
    operands.push_back({nullptr, checked.get()});
    // Columns of the row in hand: a string longer than a new node's buffer, zero otherwise.
    const TColumnValueFunction current = [](TEvaluationServices*, const std::uint8_t*, TExpToken* column) {
        if (column->DataType == fldString) {
            // Long enough that the node needs a larger buffer than a new one has, so both growing
            // and giving back the buffer are exercised.
            SetTextValue(column, std::string(300, 'x'));
            return;
        }
        // Clears the full capacity and not just the value's size, because the comparison below
        // looks at every byte of the buffer.
        std::memset(column->Value(), 0, static_cast<std::size_t>(column->ValueCapacity()));
        column->IsNull = 0;
    };
    // Compares a node from a new evaluation, a, with the overwritten one, b. It covers fields that
    // have nothing to do with the value, such as Name and FieldNo, since these are what an earlier
    // column could leave behind.
    auto same = [](const TExpToken* a, const TExpToken* b) {
        EXPECT_EQ(a->Kind, b->Kind);
        EXPECT_EQ(a->Text, b->Text);
        EXPECT_EQ(a->Name.View(), b->Name.View());
        EXPECT_EQ(a->FieldNo, b->FieldNo);
        EXPECT_EQ(a->TableObject, b->TableObject);
        EXPECT_EQ(a->IsNull, b->IsNull);
        EXPECT_EQ(a->IsParameter, b->IsParameter);
        EXPECT_EQ(a->DataType, b->DataType);
        EXPECT_EQ(a->SubType, b->SubType);
        EXPECT_EQ(a->DataSize, b->DataSize);
        EXPECT_EQ(a->Scale, b->Scale);
        EXPECT_EQ(a->Parent, b->Parent);
        EXPECT_EQ(nullptr, b->Left);
        EXPECT_EQ(nullptr, b->Right);
        EXPECT_TRUE(b->Arguments.empty());
        // Must hold before the bytes are compared, as the length is taken from a alone.
        ASSERT_EQ(a->ValueCapacity(), b->ValueCapacity());
        EXPECT_EQ(0, std::memcmp(a->Value(), b->Value(), static_cast<std::size_t>(a->ValueCapacity())));
    };
    // Every operand is written over every other one, itself included: 11 operands give 121 pairs,
    // so each order of a large and a small value occurs.
    for (std::size_t i = 0; i < operands.size(); ++i)
        for (std::size_t j = 0; j < operands.size(); ++j) {
            SCOPED_TRACE(std::to_string(i) + " into " + std::to_string(j));
            Value fresh(CoerceConstantToColumn(operands[i].first, operands[i].second, &table, 0, 0, current));
            Value into(CoerceConstantToColumn(operands[j].first, operands[j].second, &table, 0, 0, current));
            // A deliberately wrong parent. The overwriting call has to reset it, or the comparison
            // with the new node's parent fails.
            into->Parent = into.get();
            CoerceConstantToColumnInto(operands[i].first, operands[i].second, &table, 0, 0, current, into.get());
            same(fresh.get(), into.get());
        }
}

// ---- Prepared trees evaluate like checked ones ----

class FilterGenerator {
public:
    // A fixed seed repeats the same filters on each run of one build. The standard does not fix
    // the results of its distributions, nor the order in which the operands of + are evaluated, so
    // another toolchain may produce a different sequence.
    explicit FilterGenerator(unsigned seed) : rng_(seed) {}

    // Builds a random condition at most depth levels deep. Above depth 0, three draws in five
    // combine smaller conditions; the other two fall through to a simple one, so trees of uneven
    // shape occur. Some results are ill-typed, and the caller is expected to skip those.
    std::string Condition(int depth)
    {
        if (depth > 0) {
            switch (Next(5)) {
            case 0: return "(" + Condition(depth - 1) + " AND " + Condition(depth - 1) + ")";
            case 1: return "(" + Condition(depth - 1) + " OR " + Condition(depth - 1) + ")";
            case 2: return "NOT (" + Condition(depth - 1) + ")";
            default: break;
            }
        }
        // Draws 10 to 12 have no case of their own and share the default with NumberCondition,
        // which therefore gets three chances in thirteen.
        switch (Next(13)) {
        case 0: return "SmallField" + Compare() + Integral();
        case 1: return "WordField" + Compare() + Integral();
        case 2: return "Total" + Compare() + Integral();
        case 3: return "BigField" + Compare() + Pick({"1E19", "-1E19", "9223372036854775807", "0", "-5", "70000"});
        // The last choice is a column, so this comparison sometimes has no constant to convert and
        // must pass through unchanged.
        case 4: return "Amount" + Compare() + Pick({"10", "-3", "10.25", "0.5", "1E30", "-1E30", "922337203685478",
                                                    "CAST(10.25 AS DECIMAL(10,2))", "Total"});
        case 5: return "FloatField" + Compare() + Pick({"3", "-2.5", "70000", "CAST(1.25 AS DECIMAL(10,2))", "1E300"});
        case 6:
            return Pick({"StampField", "DateField"}) + Compare() +
                   Pick({"CAST('2024-03-01' AS DATE)", "CAST('2024-03-02 00:00' AS TIMESTAMP)",
                         "CAST('2024-03-01' AS DATE) + 1"});
        case 7:
            return Pick({"Name", "Memo", "UPPER(Name)"}) + Pick({" = ", " <> ", " > "}) +
                   Pick({"'Smith'", "'Sm'", "'sm' + 'ith'", "UPPER('smith')", "''", "NULL", "Name"});
        case 8:
            // Functions of columns with arguments computed once; lists and ranges.
            return Pick({"SUBSTRING(Name FROM 1 + 1 FOR 2) = 'mi'", "CAST(Total AS CHAR(10)) = '7'",
                         "TRIM(BOTH 'S' FROM Name) = 'mith'", "ROUND(FloatField + 0.25 TO 1) > 2",
                         "IF(Total > 2 + 3 THEN Total ELSE 0) > 3", "POS('i' IN Name) > 1", "ABS(SmallField) > 5",
                         "COALESCE(Name, 'x' + 'y') = 'xy'", "Total IN (1, 2 + 5, 70000)",
                         "SmallField IN (70000, -1, 7)", "WordField BETWEEN -40000 AND 5",
                         "SmallField NOT BETWEEN 0 AND 1E10", "UPPER(Name) IN (UPPER('smith'), 'SM')",
                         "EXTRACT(YEAR FROM DateField) = 2000 + 24", "LENGTH(Name) BETWEEN 2 AND 2 * 2"});
        case 9:
            // Besides plain prefixes there are a leading '%', a '_' in the middle and a lone '%',
            // which must not turn into a prefix compare.
            return Pick({"Name", "Memo"}) + Pick({" LIKE ", " NOT LIKE "}) +
                   Pick({"'Sm%'", "'S%'", "'Smith%%'", "'%ith'", "'S_ith'", "'%'", "'x%'", "'sm%'"});
        default:
            return NumberCondition();
        }
    }

private:
    // A number column against constants it may not hold exactly: fractions, BCD values with
    // more decimals than the column, values near the ends of its range and beyond 2^53; with
    // every operator, in lists and in ranges.
    std::string NumberCondition()
    {
        // The order is tied to the cases of the switch below: 0 to 2 are the small integer types,
        // 3 is BigField, 4 is Amount, and FloatField takes the default. A new column needs a
        // change in both places and in the bound of Next.
        static const char* const columns[] = {"SmallField", "WordField", "Total", "BigField", "Amount", "FloatField"};
        const unsigned column = Next(6);
        // Draws anew on each call, so the two bounds of a range or the two elements of a list
        // usually differ.
        auto value = [&] {
            switch (column) {
            case 0:
            case 1:
            case 2:
                return Pick({"2.5", "-2.5", "6.5", "6.9999", "7.0", "0.5", "-0.5", "0.0001", "32766.5", "32767.5",
                             "-32768.5", "-32767.5", "65534.5", "65535.5", "2147483646.5", "2147483647.5",
                             "CAST(6.5 AS DECIMAL(10,2))", "CAST(7.0001 AS DECIMAL(10,4))",
                             "CAST(-0.0001 AS DECIMAL(10,4))", "CAST(7 AS DECIMAL(10,2))", "7", "1E10"});
            case 3:
                return Pick({"2.5", "-5.5", "3.0", "9007199254740993.0", "9007199254740991.0", "-9223372036854775808.0",
                             "9223372036854775807.0", "9223372036854775807", "1E18", "CAST(2.5 AS DECIMAL(10,2))",
                             "CAST(-0.0001 AS DECIMAL(10,4))", "1E19"});
            case 4:
                return Pick({"10.125", "10.245", "10.24999", "10.25", "0.00005", "-2.99999", "0.001", "-2.995",
                             "CAST(10.2501 AS DECIMAL(10,4))", "CAST(0.0001 AS DECIMAL(10,4))",
                             "CAST(10.255 AS DECIMAL(10,3))", "10", "1E30", "922337203685477.5807"});
            default:
                return Pick({"CAST(0.1 AS DECIMAL(10,4))", "CAST(0.0625 AS DECIMAL(10,4))",
                             "CAST(2.5 AS DECIMAL(10,1))", "CAST(-0.0001 AS DECIMAL(10,4))", "0.1", "3",
                             "9007199254740993"});
            }
        };
        const std::string name = columns[column];
        switch (Next(4)) {
        case 0:
        case 1: return name + Compare() + value();
        // The bounds are not sorted, so the lower one may be the greater. Both trees must still
        // agree on such ranges, also after the bounds have been moved inwards.
        case 2: return name + Pick({" BETWEEN ", " NOT BETWEEN "}) + value() + " AND " + value();
        default: return name + Pick({" IN (", " NOT IN ("}) + value() + ", " + value() + ")";
        }
    }

    std::string Integral()
    {
        // Mixes the ends of the integer types with the values just beyond them (32767 and 32768,
        // 65535 and 65536), constants that have to be computed, casts to other types, and two
        // columns.
        return Pick({"0", "1", "-1", "7", "32767", "32768", "-32768", "-32769", "65535", "65536", "70000",
                     "2147483647", "3000000000", "-3000000000", "1E20", "-1E20", "3.0", "2 * 3 + 1",
                     "9223372036854775807", "CAST(5 AS SMALLINT)", "CAST(40000 AS WORD)",
                     "CAST(123 AS DECIMAL(10,2))", "CAST(1000000 AS DECIMAL(10,2))", "Total2", "SmallField"});
    }
    std::string Compare() { return Pick({" = ", " <> ", " > ", " < ", " >= ", " <= "}); }
    // The list must not be empty, since Next cannot draw from zero choices.
    std::string Pick(std::initializer_list<const char*> items)
    {
        return *(items.begin() + Next(static_cast<unsigned>(items.size())));
    }
    // Gives 0 to n - 1. The distribution includes its upper bound, hence n - 1, and n must be at
    // least 1 or the subtraction would wrap round.
    unsigned Next(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

    std::mt19937 rng_;
};

// The values sit on and next to the constants the generator uses, such as 6 and 7 around 6.5, so
// an operator or bound that moved one step too far changes a result.
Record RandomRecord(std::mt19937& rng)
{
    // Takes the values as arguments and widens each to 64 bits; the caller casts back to the
    // column's type, so each value must fit that type.
    auto pick = [&](auto... values) {
        const std::int64_t all[] = {static_cast<std::int64_t>(values)...};
        return all[std::uniform_int_distribution<std::size_t>(0, sizeof...(values) - 1)(rng)];
    };
    // True five times in six. Each field asks separately, so NULLs occur in many combinations.
    auto present = [&] { return std::uniform_int_distribution<int>(0, 5)(rng) != 0; };
    Record r;
    if (present())
        r.Set<std::int16_t>("SmallField",
                            static_cast<std::int16_t>(pick(-32768, -32767, -3, -2, -1, 0, 1, 2, 3, 5, 6, 7, 32766, 32767)));
    if (present())
        r.Set<std::uint16_t>("WordField", static_cast<std::uint16_t>(pick(0, 1, 2, 3, 6, 7, 40000, 65534, 65535)));
    if (present())
        r.Set<std::int32_t>("Total", static_cast<std::int32_t>(pick(INT32_MIN, -3, -2, -1, 0, 1, 2, 3, 6, 7, 32768,
                                                                     INT32_MAX - 1, INT32_MAX)));
    if (present()) r.Set<std::int32_t>("Total2", static_cast<std::int32_t>(pick(-1, 0, 7, 123)));
    // The values around 2^53 are there because 9007199254740993 has no double of its own and meets
    // a float as a rounded one, the case in which the constant must keep its type.
    if (present())
        r.Set<std::int64_t>("BigField", pick(INT64_MIN, INT64_MIN + 1, -6, -5, 0, 2, 3, 70000, 9007199254740991,
                                             9007199254740992, 9007199254740993, 1000000000000000000, INT64_MAX - 1,
                                             INT64_MAX));
    if (present()) {
        // Mostly values of the column's scale; some with more decimals, as another writer may
        // have left them.
        const Currency c = pick(-30000, -29900, 0, 100, 5000, 100000, 101200, 101300, 102400, 102500, 102600,
                                INT64_MAX / 10000 * 10000, INT64_MAX);
        // One record in four takes the finer values instead, stored with four decimals: 102499 is
        // 10.2499, which a scale of 2 could not hold.
        if (std::uniform_int_distribution<int>(0, 3)(rng) != 0)
            r.Bcd("Amount", c);
        else
            r.Bcd("Amount", pick(101250, 102450, 102499, 1, -29950, 102501), 4);
    }
    if (present()) {
        // 0.1 is not exactly a tenth, and 0.30000000000000004 is a close neighbour of 0.3, so a
        // BCD constant turned into a double too freely can change an answer. The draw below goes
        // to 11, so it has to follow the length of this list.
        static const double floats[] = {-2.5, 0, 3, 70000, 12.5, 0.1, 0.0625, 0.30000000000000004, 2.5, -0.0001,
                                        9007199254740992.0, 9007199254740994.0};
        r.Set<double>("FloatField", floats[std::uniform_int_distribution<int>(0, 11)(rng)]);
    }
    if (present()) r.Set<std::int32_t>("DateField", Day(2024, 3, static_cast<int>(pick(1, 2, 3))));
    // Midnight, noon and the next midnight, so comparisons with whole days meet equal, later and
    // next-day values.
    if (present())
        r.Set<double>("StampField", Day(2024, 3, 1) * 86400000.0 + static_cast<double>(pick(0, 43200000, 86400000)));
    // Includes case variants, a text shorter than the prefixes, an empty one, and "Sm_th", which
    // holds a wildcard character as data. Both draws below depend on there being eight names.
    static const char* const names[] = {"Smith", "smith", "Sm", "S", "Smithers", "", "xSmith", "Sm_th"};
    if (present()) r.Text("Name", names[std::uniform_int_distribution<int>(0, 7)(rng)]);
    if (present()) r.Text("Memo", names[std::uniform_int_distribution<int>(0, 7)(rng)]);
    return r;
}

// The checked tree is the reference: whatever the preparation rewrites, each record must get the
// same truth value from both trees. This covers combinations that the shape tests do not list.
TEST(PrepareCursorExpression, PreparedTreesEvaluateLikeCheckedTreesOverRandomRecords)
{
    // Filters and records draw from separate generators, so a change to the one does not shift the
    // sequence of the other.
    FilterGenerator generator(20261216);
    std::mt19937 rng(4242);
    std::vector<Record> records;
    for (int i = 0; i < 60; ++i) records.push_back(RandomRecord(rng));
    // A record without entries, so every column is NULL at once, which the random draws would
    // rarely give.
    Record empty;
    records.push_back(empty);
    int filters = 0;
    // The remainder gives depths 0, 1 and 2 in turn, so a third of the filters are simple
    // conditions.
    for (int i = 0; i < 600; ++i) {
        const std::string filter = generator.Condition(i % 3);
        SCOPED_TRACE(filter);
        TestTable table;
        Tree checked;
        try {
            checked = CheckedFilter(filter, table);
        } catch (const EVellumEngineError&) {
            continue;  // an ill-typed pair of the generator
        }
        ++filters;
        Tree prepared = Prepared(checked.get(), table);
        for (const Record& r : records) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
            Value expected(EvaluateExpression(checked.get(), bytes, &table, 0, 0, &TestTable::ColumnValue));
            Value actual(EvaluateExpression(prepared.get(), bytes, &table, 0, 0, &TestTable::ColumnValue));
            // Stops at the first difference. The trace gives the filter and the message the
            // prepared shape, which together show the rewrite at fault.
            ASSERT_EQ(BooleanValue(expected.get()), BooleanValue(actual.get())) << Show(prepared.get());
        }
    }
    // Skipped filters would otherwise go unnoticed: if the checker began to refuse most of them,
    // the loop would pass while testing little. More than 450 of the 600 have to reach the
    // comparison.
    EXPECT_GT(filters, 450);
}

}  // namespace

/*
 * Evaluates functions, predicates and casts, mostly from SQL text against one sample record, and
 * compares the outcome with a short text made by Show. Further tests look at what that text can't
 * tell: result sizes and buffers, which arguments were evaluated, and what the services were
 * asked. For these the TestTable keeps counts and lists of calls, so a test that reads them uses
 * its own table. Two tests go below the SQL text, one calling the cast code directly and one
 * building a sub-select tree by hand.
 */
#include <gtest/gtest.h>

#include "engine/expr/ExpressionFunctions.h"
#include "tests/engine/expr/ExpressionTestTable.h"

using namespace exprtest;

namespace {

// "NULL", 'text' or the number of a value.
std::string Show(const TExpToken* v)
{
    // NULL comes first so that the value of a NULL node is not read. The marks keep types apart:
    // blob'x' is not 'x', and c30000 is a BCD count of 1/10000, here 3.00.
    if (v->IsNull) return "NULL";
    switch (v->DataType) {
    case fldString:
        return "'" + TextOf(v) + "'";
    case fldBlob:
        return "blob'" + TextOf(v) + "'";
    case fldFloat: {
        char buf[64];
        // With fifteen digits a rounded double such as 0.3 prints as 0.3, not with its binary
        // remainder.
        std::snprintf(buf, sizeof buf, "%.15g", FloatValue(v));
        return buf;
    }
    case fldBcd:
        return "c" + std::to_string(CurrencyValue(v));
    case fldBoolean:
        return BooleanValue(v) ? "T" : "F";
    default:
        return std::to_string(IntegralValue(v));
    }
}

Record SampleRecord()
{
    // Columns left out here, such as Other, Third, Total2 and Flag, are NULL, and many cases
    // depend on that. Setting one of them would change expected results. The zero byte inside Blob
    // shows whether a copy goes by size or stops at a terminator.
    Record r;
    r.Text("Name", "Smith")
        .Int("Total", 12)
        .Bcd("Amount", -25000)
        .Int("SmallField", -32768)
        .Int("WordField", 65535)
        .Int("BigField", INT64_MIN)
        .Float("FloatField", 2.5)
        .Date("DateField", 2024, 3, 3)  // a Sunday
        .Time("TimeField", 10, 30, 15)
        .Stamp("StampField", "2021-01-01 23:59:59.999")
        .Text("Memo", "a memo text")
        .Bytes("Blob", {'a', 'b', 'c', 0, 'd'});
    return r;
}

TEST(ExpressionFunctions, Table)
{
    const Record r = SampleRecord();
    // Text functions with an empty result give NULL. SUBSTRING takes start 0 as 1, and OCCURS
    // counts matches that don't overlap, so 'aa' is found twice in 'aaaa'. Weeks follow ISO:
    // 2021-01-01 lies in week 53 of the year before, and Sunday is day 7. March 3, 2024 is day 31
    // + 29 + 3 = 63. ROUND takes 2.5 to 3 and -2.5 to -3, away from zero. A NULL in an IN list
    // matches a NULL operand. IF with a Memo arm gives a blob even when the string arm is chosen.
    const char* cases[][2] = {
        {"SUBSTRING('abcdef' FROM 3 FOR 2)", "'cd'"},
        {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
        {"SUBSTRING('abcdef' FROM 5)", "'ef'"},
        {"SUBSTRING('abcdef' FROM 10)", "NULL"},
        {"SUBSTRING('abcdef' FROM 2 FOR -1)", "NULL"},
        {"SUBSTRING('abcdef' FROM 2 FOR 2000000000)", "'bcdef'"},
        {"SUBSTRING('abcdef' FROM 2000000000 FOR 2000000000)", "NULL"},
        {"SUBSTRING(Memo FROM 3 FOR 4)", "blob'memo'"},
        {"SUBSTRING(Other FROM 1)", "NULL"},
        {"REPLACE('a' WITH 'bb' IN 'banana')", "'bbbnbbnbb'"},
        {"REPLACE('x' WITH 'y' IN 'abc')", "'abc'"},
        {"REPLACE('' WITH 'y' IN 'abc')", "'abc'"},
        {"REPLACE('abc' WITH '' IN 'abc')", "NULL"},
        {"POS('na' IN 'banana')", "3"},
        {"POS('x' IN 'banana')", "0"},
        {"POS('' IN 'banana')", "0"},
        {"POS('a' IN Other)", "0"},
        {"OCCURS('na' IN 'banana')", "2"},
        {"OCCURS('aa' IN 'aaaa')", "2"},
        {"OCCURS('' IN 'aaaa')", "0"},
        {"TRIM(BOTH ' ' FROM '  ab  ')", "'ab'"},
        {"TRIM(LEADING 'x' FROM 'xxaxx')", "'axx'"},
        {"TRIM(TRAILING 'x' FROM 'xxaxx')", "'xxa'"},
        {"TRIM(LEADING 'x' FROM 'xxx')", "NULL"},
        {"LENGTH(Other)", "NULL"},
        {"LENGTH('')", "NULL"},
        {"LENGTH('abc')", "3"},
        {"LENGTH(Memo)", "11"},
        {"UPPER(Name)", "'SMITH'"},
        {"LOWER(Name)", "'smith'"},
        {"UPPER(Memo)", "blob'A MEMO TEXT'"},
        {"EXTRACT(WEEK FROM CAST('2021-01-01' AS DATE))", "53"},
        {"EXTRACT(WEEK FROM StampField)", "53"},
        {"EXTRACT(DAYOFWEEK FROM DateField)", "7"},
        {"EXTRACT(DAYOFYEAR FROM DateField)", "63"},
        {"EXTRACT(YEAR FROM TimeField)", "1899"},
        {"EXTRACT(MONTH FROM TimeField)", "12"},
        {"EXTRACT(HOUR FROM DateField)", "0"},
        {"EXTRACT(HOUR FROM TimeField)", "10"},
        {"EXTRACT(MINUTE FROM '10:30')", "30"},
        {"EXTRACT(SECOND FROM TimeField)", "15"},
        {"EXTRACT(DAY FROM StampField)", "1"},
        {"EXTRACT(YEAR FROM '2024-05-06 07:08')", "2024"},
        {"EXTRACT(YEAR FROM Total2 + DateField)", "NULL"},
        {"CAST('12x' AS INTEGER)", "NULL"},
        {"CAST('12' AS INTEGER) + 1", "13"},
        {"CAST('abcdef' AS CHAR(3))", "'abc'"},
        {"CAST(Memo AS CHAR(6))", "'a memo'"},
        {"CAST(Total AS CHAR(10))", "'12'"},
        {"CAST(FloatField AS INTEGER)", "2"},
        {"CAST(Amount AS FLOAT)", "-2.5"},
        {"CAST(NULL AS INTEGER)", "NULL"},
        {"CAST(Name AS MEMO)", "blob'Smith'"},
        {"ABS(-5)", "5"},
        {"ABS(Amount)", "c25000"},
        {"ABS(SmallField)", "-32768"},
        {"ABS(BigField)", "-9223372036854775808"},
        {"ABS(WordField)", "65535"},
        {"ABS(-FloatField)", "2.5"},
        {"ABS(Total2)", "NULL"},
        {"ROUND(FloatField)", "3"},
        {"ROUND(-FloatField)", "-3"},
        {"ROUND(CAST('0.25' AS FLOAT) TO 1)", "0.3"},
        {"ROUND(Amount)", "c-30000"},
        {"ROUND(CAST('1.2345' AS DECIMAL(10,4)) TO 3)", "c12350"},
        {"IF(Flag, 1, 2)", "2"},
        {"IF(Total > 5, 'big', 'small')", "'big'"},
        {"IFNULL(Other THEN 'x' ELSE 'y')", "'x'"},
        {"IFNULL(Name THEN 'x' ELSE 'y')", "'y'"},
        {"COALESCE(Total2, 5)", "5"},
        {"COALESCE(Total2, Total, 5)", "12"},
        {"COALESCE(Other, Third)", "NULL"},
        {"IF(Total > 5, Name, 'abcdefghijklmnopqrstuvwxyz0123456789')", "'Smith'"},
        {"IF(Total < 5, Name, 'abcdefghijklmnopqrstuvwxyz0123456789')", "'abcdefghijklmnopqrstuvwxyz0123456789'"},
        {"IF(Total < 5, 'abc', Name)", "'Smith'"},
        {"IF(Total < 5, Memo, Name)", "blob'Smith'"},
        {"SUM(Total)", "12"},
        {"AVG(Total)", "12"},
        {"COUNT(Name)", "1"},
        {"COUNT(Other)", "NULL"},
        {"COUNT(*)", "1"},
        {"MAX(DateField) - DateField", "0"},
        {"'abc' LIKE 'a%'", "T"},
        {"'abc' LIKE 'A%'", "F"},
        {"Other LIKE '%'", "F"},
        {"Other NOT LIKE '%'", "T"},
        {"Name LIKE Other", "F"},
        {"Memo LIKE '%memo%'", "T"},
        {"3 IN (1, 2, 3)", "T"},
        {"3 NOT IN (1, 2)", "T"},
        {"Total2 IN (NULL, 1)", "T"},
        {"Total2 IN (1, 2)", "F"},
        {"Total IN (NULL, 12)", "T"},
        {"5 BETWEEN 1 AND 10", "T"},
        {"5 BETWEEN 6 AND 10", "F"},
        {"5 NOT BETWEEN 6 AND 10", "T"},
        {"Name BETWEEN 'A' AND 'T'", "T"},
        {"TEXTSEARCH('mit' IN Name)", "T"},
        {"TEXTOCCURS('mit' IN Name)", "2"},
        {"TEXTSEARCH('mit' IN Other)", "F"},
        {"TEXTOCCURS('' IN Name)", "2"},
    };
    for (auto& c : cases) {
        Value v = Evaluate(c[0], r);
        EXPECT_EQ(c[1], Show(v.get())) << c[0];
        // Whatever the function, its result has to be a plain constant node.
        EXPECT_EQ(ekConstant, v->Kind) << c[0];
    }
}

TEST(ExpressionFunctions, ResultSizesFollowTheValues)
{
    const Record r = SampleRecord();
    // The size comes from the five characters that are left, plus the terminating zero, and not
    // from the requested length of 2000000000.
    EXPECT_EQ(6, Evaluate("SUBSTRING('abcdef' FROM 2 FOR 2000000000)", r)->DataSize);
    EXPECT_EQ(3, Evaluate("SUBSTRING('abcdef' FROM 2 FOR 2)", r)->DataSize);
    // Three of the six letters double, which makes nine characters and a terminating zero.
    EXPECT_EQ(10, Evaluate("REPLACE('a' WITH 'bb' IN 'banana')", r)->DataSize);
    EXPECT_EQ(fldLargeInt, Evaluate("SUM(Total)", r)->DataType);
    EXPECT_EQ(fldFloat, Evaluate("AVG(Total)", r)->DataType);
    Value cut = Evaluate("CAST(Blob AS BYTES(2))", r);
    // Byte values have no terminator in their size. The byte after the cut is still checked to be
    // zero.
    EXPECT_EQ(2, cut->DataSize);
    EXPECT_EQ('a', cut->Value()[0]);
    EXPECT_EQ('b', cut->Value()[1]);
    EXPECT_EQ(0, cut->Value()[2]);
    Value whole = Evaluate("CAST(Blob AS BLOB(1, 2))", r);
    // The numbers in BLOB(1, 2) do not cut the value. All five bytes arrive, including the one
    // after the embedded zero.
    EXPECT_EQ(5, whole->DataSize);
    EXPECT_EQ('d', whole->Value()[4]);

    // A replacement that grows a memo past the default buffer.
    Record big;
    big.Text("Memo", std::string(300, 'a'));
    Value grown = Evaluate("REPLACE('a' WITH 'bcd' IN Memo)", big);
    // Each of the 300 letters becomes three, so 900 characters and the terminating zero.
    EXPECT_EQ(901, grown->DataSize);
    EXPECT_EQ(std::string(300, 'x').size() * 3, TextOf(grown.get()).size());
    EXPECT_GE(grown->ValueCapacity(), 901);

    // A chosen text longer than a stored one keeps all of it, inside a buffer of its size.
    Record wide;
    wide.Text("Name", std::string(30, 'n'));
    std::string ten = "Name";
    // Ten times 30 characters make a text of 300, so its size with the zero is 301.
    for (int i = 1; i < 10; ++i) ten += " + Name";
    for (const std::string& text : {"IF(TRUE, " + ten + ", 'x')", "COALESCE(" + ten + ", 'x')"}) {
        Value chosen = Evaluate(text, wide);
        EXPECT_EQ(std::string(300, 'n'), TextOf(chosen.get())) << text;
        EXPECT_EQ(301, chosen->DataSize) << text;
        EXPECT_GE(chosen->ValueCapacity(), chosen->DataSize) << text;
    }
    for (const std::string& text : {"IF(FALSE, " + ten + ", NULL)", "UPPER(IF(FALSE, " + ten + ", NULL))"}) {
        Value none = Evaluate(text, wide);
        EXPECT_TRUE(none->IsNull) << text;
        // The chosen arm is NULL, yet the size is still that of the longer arm. The buffer has to
        // match it, also after UPPER has passed the NULL on.
        EXPECT_EQ(301, none->DataSize) << text;
        EXPECT_GE(none->ValueCapacity(), none->DataSize) << text;
    }
}

TEST(ExpressionFunctions, CaseOfANonZeroLanguage)
{
    Record r;
    // The literal is split because a hex escape takes in every hex digit that follows, and a and b
    // are hex digits.
    r.Text("Name", "\xE4\xF6\xFC" "ab\xDF");  // a-, o-, u-umlaut, ab, sharp s
    const std::uint16_t german = 0x0407;
    // The sharp s stays as it is, since it has no single-byte capital in this character set.
    EXPECT_EQ("\xC4\xD6\xDC" "AB\xDF", TextOf(Evaluate("UPPER(Name)", r, german).get()));
    r.Text("Name", "\xC4\xD6\xDC" "AB");
    EXPECT_EQ("\xE4\xF6\xFC" "ab", TextOf(Evaluate("LOWER(Name)", r, german).get()));
}

TEST(ExpressionFunctions, OnlyTheNeededArgumentsAreEvaluated)
{
    struct Case {
        const char* text;
        int totalCalls;  // evaluations of the column Total
    };
    // Arguments are taken from the left and the work stops once the result is known. 3 IN (3,
    // Total) matches at the first item, and 5 BETWEEN 6 AND Total fails at the lower bound, so
    // Total is not read.
    const Case cases[] = {
        {"IF(TRUE, 1, Total)", 0},        {"IF(FALSE, 1, Total)", 1},     {"IFNULL(5 THEN Total ELSE 1)", 0},
        {"IFNULL(NULL THEN Total ELSE 1)", 1}, {"COALESCE(5, Total)", 0}, {"COALESCE(Total2, Total, 1)", 1},
        {"3 IN (3, Total)", 0},            {"3 IN (4, Total)", 1},         {"5 BETWEEN 6 AND Total", 0},
        {"5 BETWEEN 1 AND Total", 1},
    };
    for (const Case& c : cases) {
        // A new table for each case starts the counts at zero.
        TestTable table;
        Tree t = ParseAndCheck(c.text, table);
        Record r;
        r.Int("Total", 9);
        Evaluate(t.get(), table, r);
        EXPECT_EQ(c.totalCalls, table.valueCalls[4]) << c.text;
    }
}

TEST(ExpressionFunctions, CastValueConversions)
{
    struct Case {
        std::uint8_t type;
        std::int32_t size;
        const char* source;
        const char* expected;
    };
    // '12x' is no number as a whole and gives NULL instead of 12. 70000 does not fit 16 bits and
    // wraps to 70000 - 65536 = 4464. A string of size 4 keeps three characters and the zero.
    // February 30 does not exist, so the date is NULL.
    const Case cases[] = {
        {fldInteger, 4, "12x", "NULL"},   {fldInteger, 4, "-12", "-12"}, {fldSmallInt, 2, "70000", "4464"},
        {fldString, 4, "abcdef", "'abc'"}, {fldFloat, 8, "1.25", "1.25"}, {fldBoolean, 2, "true", "T"},
        {fldDate, 4, "2024-02-30", "NULL"},
    };
    for (const Case& c : cases) {
        Value source(AllocExpToken());
        source->DataType = fldString;
        SetTextValue(source.get(), c.source);
        Value result(AllocExpToken());
        // The result node carries the target of the cast, so its type and size must be set before
        // CastValue is called.
        result->DataType = c.type;
        result->DataSize = c.size;
        CastValue(result.get(), source.get());
        EXPECT_EQ(c.expected, Show(result.get())) << c.source;
    }
}

TEST(ExpressionFunctions, CastOfNumbersToBooleanIsFalseOnlyForZero)
{
    Record r = SampleRecord();
    r.Int("Total2", 0).Bcd("Amount2", 0);
    // A boolean takes two bytes, so the number has to be tested for zero as a whole before it is
    // narrowed: 65536 has its low 16 bits clear and 2^32 its low 32 bits, yet both are true. A BCD
    // of 0.01 is a count of 100 and true as well, so the decimals matter.
    const char* cases[][2] = {
        {"CAST(1 AS BOOLEAN)", "T"},
        {"CAST(0 AS BOOLEAN)", "F"},
        {"CAST(-7 AS BOOLEAN)", "T"},
        {"CAST(Total AS BOOLEAN)", "T"},
        {"CAST(Total2 AS BOOLEAN)", "F"},
        {"CAST(65536 AS BOOLEAN)", "T"},  // no bits of the low 16 set
        {"CAST(4294967296 AS BOOLEAN)", "T"},
        {"CAST(BigField AS BOOLEAN)", "T"},
        {"CAST(CAST(0 AS LARGEINT) AS BOOLEAN)", "F"},
        {"CAST(Amount AS BOOLEAN)", "T"},
        {"CAST(Amount2 AS BOOLEAN)", "F"},
        {"CAST(CAST(0.01 AS DECIMAL(10,2)) AS BOOLEAN)", "T"},
        {"CAST(SmallField AS BOOLEAN)", "T"},
        {"CAST(CAST(0 AS SMALLINT) AS BOOLEAN)", "F"},
        {"CAST(WordField AS BOOLEAN)", "T"},
        {"CAST(Other AS BOOLEAN)", "F"},  // standing alone: NULL = True
        {"IF(CAST(1 AS BOOLEAN), 'y', 'n')", "'y'"},
        {"IF(CAST(Amount2 AS BOOLEAN), 'y', 'n')", "'n'"},
        {"IF(CAST(Other AS BOOLEAN), 'y', 'n')", "'n'"},
        {"COALESCE(CAST(Amount AS BOOLEAN), FALSE)", "T"},
        {"COALESCE(CAST(Other AS BOOLEAN), FALSE)", "F"},
    };
    for (auto& c : cases) EXPECT_EQ(c[1], Show(Evaluate(c[0], r).get())) << c[0];
}

TEST(ExpressionFunctions, TextSearchNeedsATableObject)
{
    TestTable table;
    // Without a table object both functions answer 0 and the search service is not called,
    // although Name holds the text.
    table.setTableObject = false;
    Tree t = ParseAndCheck("TEXTSEARCH('mit' IN Name)", table, {.booleanColumns = false});
    Tree o = ParseAndCheck("TEXTOCCURS('mit' IN Name)", table);
    Record r;
    r.Text("Name", "Smith");
    EXPECT_EQ(0, BooleanValue(Evaluate(t.get(), table, r).get()));
    EXPECT_EQ(0, IntegralValue(Evaluate(o.get(), table, r).get()));
    EXPECT_TRUE(table.textSearches.empty());

    // The same checked tree now finds the text, so the table object is looked up during evaluation
    // and not fixed when the tree is checked.
    table.setTableObject = true;
    EXPECT_EQ(1, BooleanValue(Evaluate(t.get(), table, r).get()));
    ASSERT_EQ(1u, table.textSearches.size());
    EXPECT_EQ("1:mit:Smith", table.textSearches[0]);
}

TEST(ExpressionFunctions, InSubSelectAsksTheQuery)
{
    TestTable table;
    table.subQueryCount = 3;
    // Built by hand: the parser needs a statement for sub-selects.
    Tree op = Parse("Total");
    // node stays usable as a raw pointer because tree takes it over below and lives to the end of
    // the test. The operand is released into it, so it is freed once, with the tree.
    TExpToken* node = AllocExpToken();
    node->Kind = ekPredicate;
    node->Code = prNotInSelect;
    TExpToken* select = AllocExpToken();
    select->Kind = ekSubSelect;
    node->SetArgument(0, op.release());
    node->SetArgument(1, select);
    Tree tree(node);
    // A tree built by hand needs this check too, because it resolves the column Total before
    // evaluation.
    CheckExpression(VELLUM_SQLPARSE, "", "", true, true, &TestTable::Resolve, &table, nullptr, tree.get(), "WHERE clause");
    Record r;
    r.Int("Total", 4);
    EXPECT_EQ(0, BooleanValue(Evaluate(tree.get(), table, r).get()));
    r.Int("Total", 5);
    EXPECT_EQ(1, BooleanValue(Evaluate(tree.get(), table, r).get()));
    // The operator is switched on the node already checked. The query finds 4 but not 5, so NOT IN
    // was true for 5 and IN is now false.
    node->Code = prInSelect;
    EXPECT_EQ(0, BooleanValue(Evaluate(tree.get(), table, r).get()));
    // One question for each evaluation, in order, with the operand's value: nothing is kept from
    // the earlier 5.
    EXPECT_EQ((std::vector<std::int64_t>{4, 5, 5}), table.subQueryOperands);
    // The predicate node keeps its own form.
    EXPECT_EQ(ekPredicate, tree->Kind);
    // Evaluation must leave the node as it was, or the tree could not be used for the next record.
    EXPECT_EQ(nullptr, tree->Left);
}

}  // namespace

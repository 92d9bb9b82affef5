/*
 * Evaluates operators of expression trees and compares the results with expected values. Some
 * tests hand value nodes straight to the binary operator code, while others parse and check SQL
 * text and evaluate the tree against a Record, with a TestTable acting as the evaluation services.
 * Column values reach the evaluator through a value function, so a test can count column reads or
 * pass in bad values. A tree must be parsed and checked before it is evaluated, and one tree can
 * then be evaluated for several records. The last test holds the two ways of deciding a condition,
 * by value node and by EvaluateCondition, to the same answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/expr/TypeRules.h"
#include "tests/engine/expr/ExpressionTestTable.h"

using namespace exprtest;

namespace {

// A value node of a type, NULL or holding a value.
Value MakeValue(std::uint8_t type, bool isNull, std::int64_t n = 0, std::string_view text = {})
{
    // Integers and dates share the default branch, since both are set as 32-bit numbers. BCD
    // values are counts of 1/10000, so n = 2 becomes 20000, which is 2.00 at scale 2.
    Value v(AllocExpToken());
    v->Kind = ekConstant;
    v->DataType = type;
    switch (type) {
    case fldString:
        SetTextValue(v.get(), text);
        break;
    case fldBcd:
        v->DataSize = 34;
        v->Scale = 2;
        SetCurrencyValue(v.get(), n * 10000, 2);
        break;
    case fldBoolean:
        v->DataSize = 2;
        SetBooleanValue(v.get(), n != 0);
        break;
    default:
        v->DataSize = 4;
        SetInt32Value(v.get(), static_cast<std::int32_t>(n));
        break;
    }
    // The NULL mark goes on last, so no value setter runs after it.
    if (isNull) SetNullValue(v.get());
    return v;
}

// Result of one operator on two values: "T", "F", "NULL" or the text / number.
std::string Apply(std::uint8_t code, const TExpToken* l, const TExpToken* r)
{
    Value result(AllocExpToken());
    result->Kind = ekBinary;
    result->Code = code;
    // The result type comes from both operands and is set before the operator runs. The lines
    // further down rely on it to choose how the value is read.
    SetBinaryResultType(result.get(), l, r);
    EvaluateBinaryOperator(code, l, r, 0, 0, result.get());
    // NULL is tested before the type, so the value of a NULL result is not read.
    if (result->IsNull) return "NULL";
    if (result->DataType == fldBoolean) return BooleanValue(result.get()) ? "T" : "F";
    if (result->DataType == fldString) return "'" + TextOf(result.get()) + "'";
    // Integer division drops the decimals: a count of 20000 shows as 2, and 15000 would show as 1.
    if (result->DataType == fldBcd) return std::to_string(CurrencyValue(result.get()) / 10000);
    return std::to_string(IntegralValue(result.get()));
}

// Runs each operator over the four NULL patterns without the parser, so what is checked here is
// the operator code and the result type rule alone.
TEST(ExpressionEvaluator, NullRules)
{
    // Left values are smaller than right values: 'a' < 'b', 1 < 2, day 1 < day 2, 1.00 < 2.00.
    // Patterns: both NULL, left NULL, right NULL, neither.
    struct Row {
        std::uint8_t code;
        const char* classes;  // type classes the row holds for: s string, o other (integer, date, BCD)
        const char* results[4];
    };
    // For strings NULL sorts before any text: with the left side NULL, NULL < 'b' is true, and
    // with the right side NULL, 'a' > NULL is true. For the other types an order comparison with
    // one NULL is false, but two NULLs count as equal, so >= and <= hold. Adding strings takes
    // NULL as empty text, and even two NULLs give '' and not NULL.
    const Row rows[] = {
        {opEqual, "so", {"T", "F", "F", "F"}},
        {opNotEqual, "so", {"F", "T", "T", "T"}},
        {opGreater, "s", {"F", "F", "T", "F"}},
        {opLess, "s", {"F", "T", "F", "T"}},
        {opGreaterEqual, "s", {"T", "F", "T", "F"}},
        {opLessEqual, "s", {"T", "T", "F", "T"}},
        {opGreater, "o", {"F", "F", "F", "F"}},
        {opLess, "o", {"F", "F", "F", "T"}},
        {opGreaterEqual, "o", {"T", "F", "F", "F"}},
        {opLessEqual, "o", {"T", "F", "F", "T"}},
        {opAdd, "s", {"''", "'b'", "'a'", "'ab'"}},
    };
    // The order of these pairs must match the columns of results, because p indexes both.
    const bool nulls[4][2] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Row& row : rows)
        for (char cls : std::string(row.classes)) {
            // The class o stands for three types, so a row marked "so" is checked on four types
            // with four patterns each, 16 times in all.
            const std::vector<std::uint8_t> types =
                cls == 's' ? std::vector<std::uint8_t>{fldString} : std::vector<std::uint8_t>{fldInteger, fldDate, fldBcd};
            for (std::uint8_t type : types)
                for (int p = 0; p < 4; ++p) {
                    Value l = MakeValue(type, nulls[p][0], 1, "a");
                    Value r = MakeValue(type, nulls[p][1], 2, "b");
                    EXPECT_EQ(row.results[p], Apply(row.code, l.get(), r.get()))
                        << "op " << int(row.code) << " type " << int(type) << " pattern " << p;
                }
        }
    // Arithmetic with a NULL is NULL; AND and OR count NULL as false.
    for (std::uint8_t code : {opAdd, opSubtract, opMultiply, opDivide})
        for (std::uint8_t type : {fldInteger, fldBcd})
            for (int p = 0; p < 3; ++p) {
                // The loop ends at p = 2 because the fourth pattern has no NULL operand and would
                // give a number.
                Value l = MakeValue(type, nulls[p][0], 6), r = MakeValue(type, nulls[p][1], 3);
                EXPECT_EQ("NULL", Apply(code, l.get(), r.get())) << int(code) << " " << int(type) << " " << p;
            }
    // Both values are true when not NULL, so the tables show how NULL acts as false: AND needs
    // both sides present, OR needs one.
    const char* andResults[4] = {"F", "F", "F", "T"};
    const char* orResults[4] = {"F", "T", "T", "T"};
    for (int p = 0; p < 4; ++p) {
        Value l = MakeValue(fldBoolean, nulls[p][0], 1), r = MakeValue(fldBoolean, nulls[p][1], 1);
        EXPECT_EQ(andResults[p], Apply(opAnd, l.get(), r.get())) << p;
        EXPECT_EQ(orResults[p], Apply(opOr, l.get(), r.get())) << p;
    }
}

TEST(ExpressionEvaluator, NullKeywordTests)
{
    // Nothing is set on this record, so its columns read as NULL.
    Record nulls;
    Record values;
    values.Int("Total", 5).Text("Name", "x").Date("DateField", 2024, 1, 1);
    // Comparisons give true or false with no third state. With Total NULL, Total > 1 is false and
    // NOT turns that into true, where standard SQL would leave it unknown. Name < 'a' holds for a
    // NULL Name because a NULL string sorts first.
    const char* cases[][3] = {
        // expression, result with NULL columns, result with values
        {"Total = NULL", "1", "0"},       {"Total <> NULL", "0", "1"},     {"Name IS NULL", "1", "0"},
        {"DateField IS NOT NULL", "0", "1"}, {"DateField > '2023-01-01'", "0", "1"},
        {"Name < 'a'", "1", "0"},         {"Name > 'a'", "0", "1"},        {"NOT (Total > 1)", "1", "0"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c[1], std::to_string(BooleanValue(Evaluate(c[0], nulls).get()))) << c[0];
        EXPECT_EQ(c[2], std::to_string(BooleanValue(Evaluate(c[0], values).get()))) << c[0];
    }
    // Two NULL integers compared with >= are true.
    Record r;
    EXPECT_EQ(1, BooleanValue(Evaluate("Total >= Total2", r).get()));
    EXPECT_EQ(0, BooleanValue(Evaluate("Total > Total2", r).get()));
    // Text and numbers differ here: adding a NULL string leaves 'ab' as it is, while adding NULL
    // to 5 makes the whole result NULL.
    Value concat = Evaluate("'ab' + Name", r);
    EXPECT_EQ("ab", TextOf(concat.get()));
    EXPECT_TRUE(Evaluate("5 + NULL", r)->IsNull);
}

TEST(ExpressionEvaluator, Arithmetic)
{
    Record r;
    // Amount is 10.25, held as 102500. SmallField and BigField sit at the lowest value of their
    // types and the two totals add up to more than 32 bits hold, so the cases below can show
    // wrapping.
    r.Int("Total", 2000000000)
        .Int("Total2", 2000000000)
        .Bcd("Amount", 102500)
        .Int("SmallField", -32768)
        .Int("BigField", INT64_MIN)
        .Date("DateField", 2024, 3, 1)
        .Time("TimeField", 23, 59, 59)
        .Stamp("StampField", "2024-03-01 10:00")
        .Float("FloatField", 1.5);
    struct Case {
        const char* text;
        const char* expected;  // NULL, an integer, a float or a currency count (c...)
    };
    // Integer results wrap: 4000000000 less 2^32 is -294967296. Division of integers gives a
    // float, and division by zero gives NULL, not an error. A BCD product of 5 and 5000 counts is
    // 2.5 counts and becomes 2, while 7 and 5000 give 3.5 and become 4. Products may pass 2^63 on
    // the way, but a final count beyond 64 bits is NULL. Date differences are days and time
    // differences are milliseconds: 23:59:59 plus 2000 is 86401000, with no wrap at midnight.
    const Case cases[] = {
        {"Total + Total2", "-294967296"},
        {"Total * Total2", "-1651507200"},
        {"BigField - 1", "9223372036854775807"},
        {"BigField * -1", "-9223372036854775808"},
        {"-SmallField", "-32768"},
        {"-BigField", "-9223372036854775808"},
        {"7 / 2", "f3.5"},
        {"1 / 0", "NULL"},
        {"1.5 / 0.0", "NULL"},
        {"Amount / 0", "NULL"},
        {"Amount / CAST(0 AS DECIMAL(10,2))", "NULL"},
        {"1 / CAST(0 AS DECIMAL(10,2))", "NULL"},
        {"Amount * 3", "c307500"},
        {"Amount + 1", "c112500"},
        {"Amount - Amount", "c0"},
        {"CAST(10 AS DECIMAL(10,2)) / 3", "c33300"},
        {"CAST(10 AS DECIMAL(10,4)) / 3", "c33333"},
        {"CAST(10 AS DECIMAL(10,4)) / CAST(4 AS DECIMAL(10,4))", "c25000"},
        {"2 / CAST(8 AS DECIMAL(10,4))", "c2500"},
        // Ties go to the even count.
        {"CAST('0.0005' AS DECIMAL(10,4)) * CAST('0.5' AS DECIMAL(10,4))", "c2"},
        {"CAST('0.0007' AS DECIMAL(10,4)) * CAST('0.5' AS DECIMAL(10,4))", "c4"},
        {"CAST('-0.0005' AS DECIMAL(10,4)) * CAST('0.5' AS DECIMAL(10,4))", "c-2"},
        {"CAST('0.0001' AS DECIMAL(10,4)) / 2", "c0"},
        {"CAST('0.0003' AS DECIMAL(10,4)) / 2", "c2"},
        // Products and dividends beyond 2^63 before the division.
        {"CAST(1000000 AS DECIMAL(20,4)) * CAST(1000000 AS DECIMAL(20,4))", "c10000000000000000"},
        {"CAST(900000000000 AS DECIMAL(20,4)) / CAST(3 AS DECIMAL(10,4))", "c3000000000000000"},
        {"CAST(900000000000 AS DECIMAL(20,4)) * CAST(900000000000 AS DECIMAL(20,4))", "NULL"},
        {"CAST(900000000000 AS DECIMAL(20,4)) * 100000", "NULL"},
        {"Amount * 1.5", "f15.375"},
        {"FloatField * 2", "f3"},
        {"DateField - '2024-02-01'", "29"},
        {"DateField + 1 - DateField", "1"},
        {"1 + DateField - DateField", "1"},
        {"CAST('2024-03-01 11:00' AS TIMESTAMP) - StampField", "f3600000"},
        {"TimeField + 2000", "86401000"},
        {"TimeField - CAST('23:00' AS TIME)", "3599000"},
        {"StampField - DateField", "0"},
        {"StampField - CAST('09:30' AS TIME)", "1800000"},
    };
    // The prefixes make the result type part of the check: FloatField * 2 has to be the float f3,
    // and a plain integer 3 would fail.
    for (const Case& c : cases) {
        Value v = Evaluate(c.text, r);
        std::string got;
        if (v->IsNull)
            got = "NULL";
        else if (v->DataType == fldFloat) {
            char buf[64];
            // Fifteen significant digits give 15.375 in its short form and hide noise in the last
            // bits of a double.
            std::snprintf(buf, sizeof buf, "f%.15g", FloatValue(v.get()));
            got = buf;
        } else if (v->DataType == fldBcd)
            got = "c" + std::to_string(CurrencyValue(v.get()));
        else
            got = std::to_string(IntegralValue(v.get()));
        EXPECT_EQ(c.expected, got) << c.text;
    }
    // A BCD of scale 2 keeps two decimals; four decimals are carried before that.
    Value third = Evaluate("Amount / 3", r);
    // 10.25 / 3 is 3.41666..., which comes to 3.42 at two decimals, a count of 34200.
    EXPECT_EQ(2, third->Scale);
    EXPECT_EQ(34200, CurrencyValue(third.get()));
    // Two BCD operands: the larger scale holds the result.
    Value mixed = Evaluate("Amount + Amount2", Record().Bcd("Amount", 102500).Bcd("Amount2", 125));
    // 10.25 + 0.0125 is 10.2625. Scale 2 would lose the last two digits, so the result has to take
    // scale 4 from Amount2.
    EXPECT_EQ(4, mixed->Scale);
    EXPECT_EQ(102625, CurrencyValue(mixed.get()));

    // Timestamp + 1 is the same time on the next day.
    Value next = Evaluate("StampField + 1", r);
    double expected = 0;
    // The expected value comes from the same text form as the record's, so no timestamp number is
    // written out. ASSERT ends the test if the text can't be converted, as comparing with the
    // starting 0 would mean nothing.
    ASSERT_TRUE(TryStrToAnsiDateTime("2024-03-02 10:00", expected));
    EXPECT_EQ(fldTimestamp, next->DataType);
    EXPECT_DOUBLE_EQ(expected, FloatValue(next.get()));
    Value back = Evaluate("StampField - 1", r);
    // 2024 is a leap year, so one day before March 1 is February 29. The time of day, 10:00, has
    // to survive the step.
    ASSERT_TRUE(TryStrToAnsiDateTime("2024-02-29 10:00", expected));
    EXPECT_DOUBLE_EQ(expected, FloatValue(back.get()));
    Value earlier = Evaluate("DateField - 1", r);
    std::int32_t day = 0;
    ASSERT_TRUE(TryEncodeDate(2024, 2, 29, day));
    // A date less a whole number stays a date, whereas a date less a date is a count of days.
    EXPECT_EQ(fldDate, earlier->DataType);
    EXPECT_EQ(day, IntegralValue(earlier.get()));

    Value joined = Evaluate("Name + 'x' + Other", Record().Text("Name", "ab").Text("Other", "cd"));
    EXPECT_EQ("abxcd", TextOf(joined.get()));
    // The size of a string counts its terminating zero: five characters and one more make 6.
    EXPECT_EQ(6, joined->DataSize);
}

TEST(ExpressionEvaluator, ComparisonsAcrossTypes)
{
    Record r;
    // The values are picked so that a careless conversion shows. 65535 and -1 have the same low 16
    // bits and differ only by sign, 5000000000 needs more than 32 bits, and Flag holds 7 where
    // Active holds 1 although both mean true.
    r.Int("Total", 3)
        .Int("WordField", 65535)
        .Int("SmallField", -1)
        .Int("BigField", 5000000000)
        .Bcd("Amount", 30000)
        .Float("FloatField", 2.5)
        .Date("DateField", 2024, 3, 1)
        .Stamp("StampField", "2024-03-01 00:00")
        .Int("Active", 1)
        .Int("Flag", 7)
        .Bytes("Raw", {1, 2, 3, 4});
    // Amount is 3.00, so it is below 2.5 + 1 and above 2.5. A date equals a timestamp at midnight
    // of that day. Text is compared with case, so 'B' comes before 'a', and a text that is the
    // start of another is the smaller one.
    const char* trueCases[] = {
        "WordField > SmallField", "BigField > Total",    "Amount = Total",     "Amount < FloatField + 1",
        "Amount > 2.5",           "FloatField < Total",  "DateField = StampField",
        "StampField + 1 > DateField", "Active = Flag",   "Raw = Raw",
        "'abc' < 'abd'",          "'B' < 'a'",           "'ab' < 'abc'",       "Memo = 'hello'",
    };
    // Memo has to be set before the loop runs, since the last true case reads it. The list above
    // holds plain text, so its place before this line does no harm.
    r.Text("Memo", "hello");
    for (const char* text : trueCases) EXPECT_EQ(1, BooleanValue(Evaluate(text, r).get())) << text;
    const char* falseCases[] = {"'Smith' = 'SMITH'", "Amount <> Total", "Active <> Flag", "Raw = CAST('x' AS BYTES(4))"};
    for (const char* text : falseCases) EXPECT_EQ(0, BooleanValue(Evaluate(text, r).get())) << text;
}

TEST(ExpressionEvaluator, RightOperandFirstAndSkipped)
{
    TestTable table;
    // In both trees Total > 5 is the right operand. It is evaluated first, and Flag is read when
    // the right side has not settled the result.
    Tree andTree = ParseAndCheck("Flag AND Total > 5", table);
    Tree orTree = ParseAndCheck("Flag OR Total > 5", table);
    Record r;
    r.Int("Flag", 1).Int("Total", 3);
    EXPECT_EQ(0, BooleanValue(Evaluate(andTree.get(), table, r).get()));
    // valueCalls counts column reads by column number: 4 is Total and 14 is Flag. With Total = 3
    // the right side is false, which settles AND without Flag.
    EXPECT_EQ(1, table.valueCalls[4]);
    EXPECT_EQ(0, table.valueCalls[14]);

    r.Int("Total", 9);
    EXPECT_EQ(1, BooleanValue(Evaluate(orTree.get(), table, r).get()));
    // The counts run on through the whole test, so this is the second read of Total. Its value of
    // 9 makes the right side true and settles OR.
    EXPECT_EQ(2, table.valueCalls[4]);
    EXPECT_EQ(0, table.valueCalls[14]);

    EXPECT_EQ(1, BooleanValue(Evaluate(andTree.get(), table, r).get()));
    // Now the right side of AND is true and cannot decide alone, so Flag is read for the first
    // time.
    EXPECT_EQ(1, table.valueCalls[14]);

    // A NULL right operand of AND decides too.
    r.Null("Total");
    EXPECT_EQ(0, BooleanValue(Evaluate(andTree.get(), table, r).get()));
    // The count stays at 1: with Total NULL the comparison is false, so Flag is not read again.
    EXPECT_EQ(1, table.valueCalls[14]);
}

// A kind-3 compare as the cursor preparation makes it.
Tree PartialCompare(std::uint8_t code, const char* left, const char* right, std::int32_t length, bool caseFlag,
                    TestTable& table)
{
    // The text is parsed and checked as a plain = so that columns and types are settled in the
    // usual way. The node is then turned into a partial compare, and its operator is replaced by
    // code. The returned tree must not outlive the table it was checked with unless another one is
    // passed for evaluation.
    Tree t = ParseAndCheck(std::string(left) + " = " + right, table);
    t->Kind = ekPartialCompare;
    t->Code = code;
    t->PartialLength = length;
    t->CaseInsensitive = caseFlag;
    return t;
}

TEST(ExpressionEvaluator, PartialCompare)
{
    TestTable table;
    Record r;
    r.Text("Name", "Smith").Int("Total", 4);
    struct Case {
        std::uint8_t code;
        const char* right;
        std::int32_t length;
        bool caseFlag;
        int expected;
    };
    // A length above 0 limits the comparison to that many characters: 'Smith' and 'Sm' match at 2.
    // Length 0 compares the whole texts, so the same pair differs. A length beyond both texts,
    // such as 1000, also compares them whole, which is why 'Smit' fails. With the case flag, 'SMX'
    // matches at 2 because 'Sm' and 'SM' count as the same.
    const Case cases[] = {
        {opEqual, "'Sm'", 2, false, 1},     {opEqual, "'Sm'", 0, false, 0},   {opEqual, "'SMITH'", 0, true, 1},
        {opEqual, "'SMITH'", 0, false, 0},  {opNotEqual, "'Sx'", 2, false, 1}, {opEqual, "'SMX'", 2, true, 1},
        {opEqual, "'Smith'", 1000, false, 1}, {opEqual, "'Smit'", 1000, false, 0},
        {opEqual, "NULL", 0, false, 0},     {opNotEqual, "NULL", 0, false, 1},
    };
    for (const Case& c : cases) {
        Tree t = PartialCompare(c.code, "Name", c.right, c.length, c.caseFlag, table);
        EXPECT_EQ(c.expected, BooleanValue(Evaluate(t.get(), table, r).get())) << c.right << " " << c.length;
    }
    // With Name NULL as well, both sides are NULL and count as equal, unlike the NULL cases above
    // where Name holds a text.
    Record empty;
    Tree t = PartialCompare(opEqual, "Name", "NULL", 0, false, table);
    EXPECT_EQ(1, BooleanValue(Evaluate(t.get(), table, empty).get()));
    // Not a string: the plain comparison.
    Tree n = PartialCompare(opEqual, "Total", "4", 1, false, table);
    EXPECT_EQ(1, BooleanValue(Evaluate(n.get(), table, r).get()));
}

TEST(ExpressionEvaluator, ColumnsWithoutValueFunction)
{
    TestTable table;
    Tree t = ParseAndCheck("Total = 1", table);
    try {
        // The null pointer as last argument means there is no value function, so reading a real
        // column has to throw. FAIL is reached when it does not.
        Value v(EvaluateExpression(t.get(), nullptr, &table, 0, 0, nullptr));
        FAIL() << "no error";
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(VELLUM_SQLPARSE, e.ErrorCode);
        EXPECT_EQ("Internal error: Column 'Total' specified illegally", e.ErrorContext[CtxText].View());
    }
    // A column that came from a string constant evaluates to its text.
    Tree c = ParseAndCheck("'Name'", table, {.booleanColumns = false});
    // This works without a value function because the text is known from the tree itself. The
    // result is a constant node with no operands, not a column node.
    Value v(EvaluateExpression(c.get(), nullptr, &table, 0, 0, nullptr));
    EXPECT_EQ(fldString, v->DataType);
    EXPECT_EQ("Name", TextOf(v.get()));
    EXPECT_EQ(ekConstant, v->Kind);
    EXPECT_EQ(nullptr, v->Left);
}

TEST(ExpressionEvaluator, LongChainsAsDeepAsTheParserAllows)
{
    TestTable table;
    std::string sum = "Total";
    // Addition groups from the left, so the tree grows one level with each term, 9990 additions
    // deep. The sum is 5 + 9990 = 9995.
    for (int i = 0; i < 9990; ++i) sum += " + 1";
    Tree t = ParseAndCheck(sum, table);
    Record r;
    r.Int("Total", 5);
    EXPECT_EQ(9995, IntegralValue(Evaluate(t.get(), table, r).get()));

    // A long OR chain stops at the first true operand from the right.
    std::string any = "Total = 0";
    for (int i = 1; i < 5000; ++i) any += " OR Total = " + std::to_string(i);
    Tree o = ParseAndCheck(any, table);
    // Evaluating the sum has already read Total once, so the counts start over before the OR chain
    // is measured.
    table.valueCalls.clear();
    r.Int("Total", 4990);
    EXPECT_EQ(1, BooleanValue(Evaluate(o.get(), table, r).get()));
    // The chain is tested from Total = 4999 down to Total = 4990, which is ten reads before the
    // first match.
    EXPECT_EQ(10, table.valueCalls[4]);
    r.Int("Total", -1);
    // -1 matches no term, so the evaluation has to walk the whole chain to its deepest operand.
    EXPECT_EQ(0, BooleanValue(Evaluate(o.get(), table, r).get()));
    // Nesting as deep as the parser takes it.
    std::string nested = "Name";
    // Name is NULL in the empty record, so the innermost COALESCE gives 'x' and UPPER makes it
    // 'X'. The outer 119 pairs pass that on unchanged.
    for (int i = 0; i < 120; ++i) nested = "UPPER(COALESCE(" + nested + ", 'x'))";
    Tree n = ParseAndCheck(nested + " = 'X'", table);
    EXPECT_EQ(1, BooleanValue(Evaluate(n.get(), table, Record{}).get()));
    std::string minus = "Total";
    // An even number of negations brings back the starting value, so 3 is expected.
    for (int i = 0; i < 250; ++i) minus = "-(" + minus + ")";
    Tree m = ParseAndCheck(minus, table);
    r.Int("Total", 3);
    EXPECT_EQ(3, IntegralValue(Evaluate(m.get(), table, r).get()));
    // AND binds tighter than OR, so Total > 0 joins with Total = 0 alone. With Total at 0 that
    // pair is false, and so are the comparisons with 1 to 4999.
    Tree a = ParseAndCheck("Total > 0 AND " + any, table);
    r.Int("Total", 0);
    EXPECT_EQ(0, BooleanValue(Evaluate(a.get(), table, r).get()));
}

// Values as a damaged record could hand them over: no terminating zero anywhere in the
// buffer, and a size far beyond it.
void DamagedValue(TEvaluationServices*, const std::uint8_t*, TExpToken* column)
{
    // The fill ends at the capacity of the buffer, so the write itself stays inside. The size set
    // next, 2^30 bytes, is the part that promises more than the buffer holds.
    std::memset(column->Value(), 'a', static_cast<std::size_t>(column->ValueCapacity()));
    column->DataSize = 1 << 30;
    column->IsNull = 0;
}

TEST(ExpressionEvaluator, DamagedValuesStayInsideTheirBuffers)
{
    const char* texts[] = {
        "Name = Other",         "Name < 'b'",          "Name + Other = 'x'",     "UPPER(Name) = 'A'",
        "Name LIKE 'a%'",       "LENGTH(Name) > 3",    "CAST(Name AS CHAR(5)) = 'aaaa'",
        "CAST(Memo AS CHAR(250)) = 'a'", "SUBSTRING(Memo FROM 2 FOR 3) = 'aaa'", "POS('b' IN Memo) = 0",
        "Raw = Raw",            "REPLACE('a' WITH 'bb' IN Name) = 'x'",  "TRIM(BOTH 'a' FROM Name) IS NULL",
        "CAST(Blob AS BYTES(3)) = CAST(Blob AS BYTES(3))", "COALESCE(Memo, Name) = 'a'", "Amount > 1",
    };
    for (const char* text : texts) {
        TestTable table;
        Tree t = ParseAndCheck(text, table);
        Record r;
        // The record is passed along but has no effect, since DamagedValue fills every column the
        // same way whatever its type.
        Value v(EvaluateExpression(t.get(), reinterpret_cast<const std::uint8_t*>(&r), &table, 0, 0, &DamagedValue));
        // The answer for such input is left open and just the result type is checked. A read
        // outside a buffer would have to show as a crash or under a memory checker.
        EXPECT_EQ(fldBoolean, v->DataType) << text;
    }
    // Values that are not conditions keep a size inside their buffer.
    const char* values[] = {
        "-Total",          "+Amount",       "-StampField",            "ABS(Total)",       "UPPER(Name)",
        "Name + Other",    "CAST(Name AS CHAR(5))", "COALESCE(Memo, Name)", "SUBSTRING(Name FROM 2)",
        "IF(Active, Total, 1)", "CAST(Blob AS BLOB(1, 2))", "MAX(Amount)", "SUM(Total)", "ROUND(Amount TO 1)",
        "CAST(Total AS CHAR(5))", "LOWER(Memo)", "TRIM(BOTH 'a' FROM Name)", "IFNULL(Name THEN 'x' ELSE Other)",
        "Amount * 3", "DateField - 1", "StampField + 1", "CAST(Raw AS VARBYTES(3))", "EXTRACT(DAY FROM DateField)",
    };
    for (const char* text : values) {
        TestTable table;
        Tree t = ParseAndCheck(text, table, {.booleanColumns = false});
        Record r;
        Value v(EvaluateExpression(t.get(), reinterpret_cast<const std::uint8_t*>(&r), &table, 0, 0, &DamagedValue));
        // The size of 2^30 must not be carried over into the result, because code that later
        // copies DataSize bytes would leave the buffer.
        EXPECT_LE(v->DataSize, v->ValueCapacity()) << text;
    }
}

}  // namespace

// A condition holds where the value node of the whole tree is true and not NULL: for lone
// comparisons (decided without a value node), chains, predicates and plain columns alike,
// with the operands NULL or not.
TEST(ExpressionEvaluator, ConditionHoldsWhereItsValueIsTrue)
{
    const char* texts[] = {
        "Total = 3",     "Total <> 3",       "Total > 2",        "3 <= Total",         "Name = 'Smith'",
        "Name < Other",  "Amount >= 1.5",    "Total = Total2",   "Total IS NULL",      "NOT (Total = 3)",
        "Flag",          "Total = 3 AND Flag", "Total = 4 OR Name LIKE 'S%'", "Total BETWEEN 1 AND 5",
        "Total + 1 = 4", "UPPER(Name) = 'SMITH'",
    };
    Record set;
    set.Int("Total", 3).Int("Total2", 3).Int("Flag", 1).Text("Name", "Smith").Text("Other", "Smyth");
    Record other;
    other.Int("Total", 4).Int("Total2", 3).Int("Flag", 0).Text("Name", "Jones").Text("Other", "Adams");
    const Record empty;
    for (const char* text : texts) {
        TestTable table;
        Tree tree = ParseAndCheck(text, table);
        // The element type is spelled out because the list mixes pointers to Record and to const
        // Record, from which a common type cannot be deduced.
        for (const Record* record : std::initializer_list<const Record*>{&set, &other, &empty}) {
            Value value = Evaluate(tree.get(), table, *record);
            // NULL is checked first and counts as not holding, so a condition has two outcomes
            // here.
            const bool expected = value->IsNull == 0 && BooleanValue(value.get()) != 0;
            TEvaluationContext context;
            // The context carries what Evaluate is otherwise given: the record, the services and
            // the value function. The tree is reused for the three records, so evaluating it must
            // not change it.
            context.Record = reinterpret_cast<const std::uint8_t*>(record);
            context.Services = &table;
            context.ColumnValue = &TestTable::ColumnValue;
            EXPECT_EQ(EvaluateCondition(tree.get(), context), expected) << text;
        }
    }
}

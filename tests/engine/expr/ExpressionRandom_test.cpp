// Random well-typed expressions over every type: each must pass the checker and evaluate on
// records with ordinary, extreme and NULL values without a fault (the suite runs under the
// address and undefined-behaviour sanitizers).

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "tests/engine/expr/ExpressionTestTable.h"

using namespace exprtest;

namespace {

// Each public method returns the text of one expression of a given type and builds its operands by
// calling the others with d - 1. At d <= 0 a method picks a leaf that needs no further call, so
// the mutual recursion ends and d bounds the nesting. A new case must pass a smaller depth and
// keep its own type, or the checker rejects the text and the test fails.
class Generator {
public:
    // The same build draws the same expressions for a given seed. Another library or compiler may
    // not, since neither the distribution's algorithm nor the order in which operands of + are
    // evaluated is fixed by the language.
    explicit Generator(unsigned seed) : rng_(seed) {}

    std::string Bool(int d)
    {
        // The last two leaves carry no parentheses. They fit because a Bool is only placed beside
        // AND or OR, inside NOT (...), as the first argument of IF, or as the whole expression.
        if (d <= 0) return Pick({"Active", "Flag", "TRUE", "Total > 3", "Name IS NULL"});
        switch (Next(14)) {
        case 0: return "(" + Int(d - 1) + Compare() + Int(d - 1) + ")";
        case 1: return "(" + Num(d - 1) + Compare() + Num(d - 1) + ")";
        case 2: return "(" + Str(d - 1) + Compare() + Str(d - 1) + ")";
        case 3: return "(" + Date(d - 1) + Compare() + "'2024-02-29')";
        // The patterns include the empty one and '_%_', which needs at least two characters, so
        // short and empty texts meet both.
        case 4: return "(" + Str(d - 1) + " LIKE " + Pick({"'%a%'", "'S_ith'", "'%'", "''", "'_%_'"}) + ")";
        case 5: return "(" + Int(d - 1) + " IN (" + Int(d - 1) + ", NULL, " + Int(d - 1) + "))";
        case 6: return "(" + Num(d - 1) + " NOT BETWEEN " + Num(d - 1) + " AND " + Num(d - 1) + ")";
        case 7: return "(" + Bool(d - 1) + " AND " + Bool(d - 1) + ")";
        case 8: return "(" + Bool(d - 1) + " OR " + Bool(d - 1) + ")";
        case 9: return "NOT (" + Bool(d - 1) + ")";
        case 10: return "TEXTSEARCH('mi' IN Name)";
        case 11: return "(" + Stamp(d - 1) + " >= " + Date(d - 1) + ")";
        case 12: return "(" + Time(d - 1) + " < '12:00')";
        default: return "(" + Str(d - 1) + " = NULL)";
        }
    }

    // Kept apart from Int because SUBSTRING positions and the day count taken from a Date use only
    // this narrower type, while Int can also yield BigField or a 64-bit literal.
    std::string Int32(int d)
    {
        if (d <= 0) return Pick({"Total", "Total2", "AutoInc", "2147483647", "-2147483647", "0", "3", "1000000"});
        switch (Next(6)) {
        case 0: return "LENGTH(" + Str(d - 1) + ")";
        case 1: return "POS('a' IN " + Str(d - 1) + ")";
        // The spaces around the operator matter: with the leaf -2147483647 on the right the text
        // reads "- -2147483647", not two adjoining minus signs.
        case 2: return "(" + Int32(d - 1) + Pick({" + ", " - ", " * "}) + Int32(d - 1) + ")";
        case 3: return "EXTRACT(" + Pick({"YEAR", "WEEK", "DAYOFWEEK", "HOUR", "SECOND"}) + " FROM " + Stamp(d - 1) + ")";
        case 4: return "(" + Date(d - 1) + " - " + Date(d - 1) + ")";
        // The operand may be far outside the 32-bit range, such as the leaf 1E300, so the
        // conversion meets values an INTEGER cannot hold.
        default: return "CAST(" + Num(d - 1) + " AS INTEGER)";
        }
    }

    std::string Int(int d)
    {
        // 9223372036854775807 is the largest 64-bit value, so adding even 1 to it in the case
        // below passes the range.
        if (d <= 0) return Pick({"SmallField", "WordField", "BigField", "Total", "9223372036854775807", "-32768"});
        switch (Next(6)) {
        case 0: return Int32(d - 1);
        case 1: return "(" + Int(d - 1) + Pick({" + ", " - ", " * "}) + Int(d - 1) + ")";
        case 2: return "ABS(" + Int(d - 1) + ")";
        // In the third record these columns hold the minimum of their widths. Negating BigField
        // there has no 64-bit result, as the positive range ends one short of the negative one.
        case 3: return "-" + Pick({"SmallField", "BigField", "Total"});
        case 4: return "IF(" + Bool(d - 1) + ", " + Int(d - 1) + ", " + Int(d - 1) + ")";
        default: return "COALESCE(" + Int(d - 1) + ", " + Int(d - 1) + ")";
        }
    }

    std::string Num(int d)
    {
        if (d <= 0) return Pick({"FloatField", "Amount", "Amount2", "Money", "1.5", "0.0", "1E300"});
        switch (Next(8)) {
        case 0: return Int(d - 1);
        case 1: return "(" + Num(d - 1) + Pick({" + ", " - ", " * ", " / "}) + Num(d - 1) + ")";
        // The divisor can be zero: Total2 is 0 in the second record and can come up through Int32.
        case 2: return "(" + Int(d - 1) + " / " + Int(d - 1) + ")";
        // The operand is a bare column, and 32 asks for far more decimals than the 2 and 4 that
        // Amount and Amount2 have.
        case 3: return "ROUND(" + Pick({"FloatField", "Amount", "Amount2"}) + " TO " + Pick({"0", "2", "32"}) + ")";
        case 4: return "ABS(" + Num(d - 1) + ")";
        case 5: return "CAST(" + Int(d - 1) + " AS DECIMAL(20," + Pick({"0", "2", "4"}) + "))";
        case 6: return "(Amount " + Pick({" * ", " / ", " + "}) + Int(d - 1) + ")";
        default: return "CAST(" + PlainStr(d - 1) + " AS FLOAT)";
        }
    }

    std::string Str(int d)
    {
        if (d <= 0) return Pick({"Name", "Other", "Third", "Memo", "'abc'", "''", "'Smith'"});
        switch (Next(10)) {
        case 0: return "UPPER(" + Str(d - 1) + ")";
        // Start and length are unrestricted 32-bit values: negative, zero, or 2147483647 for both,
        // whose sum no longer fits 32 bits.
        case 1: return "SUBSTRING(" + Str(d - 1) + " FROM " + Int32(d - 1) + " FOR " + Int32(d - 1) + ")";
        // Each 'a' becomes three characters, so the 400-byte Memo of the second record can grow to
        // 1200.
        case 2: return "REPLACE('a' WITH 'xyz' IN " + Str(d - 1) + ")";
        case 3: return "TRIM(BOTH 'S' FROM " + Str(d - 1) + ")";
        case 4: return "(" + Str(d - 1) + " + " + Str(d - 1) + ")";
        case 5: return "CAST(" + Num(d - 1) + " AS CHAR(" + Pick({"1", "20", "250"}) + "))";
        case 6: return "IF(" + Bool(d - 1) + ", " + Str(d - 1) + ", " + Str(d - 1) + ")";
        case 7: return "COALESCE(" + Str(d - 1) + ", " + Str(d - 1) + ")";
        case 8: return "CAST(" + Stamp(d - 1) + " AS CHAR(30))";
        default: return "LOWER(" + Str(d - 1) + ")";
        }
    }

    // Strings without memos (CAST takes no BLOB into numbers or dates).
    std::string PlainStr(int d)
    {
        // Some literals read as a number, a timestamp or a time and others as none of these, so
        // the casts built on them meet both convertible and inconvertible text.
        if (d <= 0) return Pick({"Name", "Other", "'12.5'", "'2024-01-01 10:00'", "'10:30'", "'abc'", "''"});
        switch (Next(3)) {
        case 0: return "UPPER(" + PlainStr(d - 1) + ")";
        case 1: return "SUBSTRING(" + PlainStr(d - 1) + " FROM " + Int32(d - 1) + ")";
        default: return "(" + PlainStr(d - 1) + " + " + PlainStr(d - 1) + ")";
        }
    }

    std::string Date(int d)
    {
        // The two literals lie at the ends of the four-digit year range, so adding or subtracting
        // days can step past either end.
        if (d <= 0) return Pick({"DateField", "CAST('0001-01-01' AS DATE)", "CAST('9999-12-31' AS DATE)"});
        switch (Next(3)) {
        case 0: return "(" + Date(d - 1) + " + " + Int(d - 1) + ")";
        case 1: return "(" + Date(d - 1) + " - " + Int32(d - 1) + ")";
        default: return "CAST(" + Stamp(d - 1) + " AS DATE)";
        }
    }

    std::string Time(int d)
    {
        if (d <= 0) return Pick({"TimeField", "CAST('23:59:59' AS TIME)"});
        // There is one form and no draw between cases, so depth d gives exactly d nested additions
        // or subtractions around a leaf.
        return "(" + Time(d - 1) + Pick({" + ", " - "}) + Int(d - 1) + ")";
    }

    std::string Stamp(int d)
    {
        if (d <= 0) return Pick({"StampField", "CAST('2021-01-01 10:00' AS TIMESTAMP)"});
        switch (Next(3)) {
        case 0: return "(" + Stamp(d - 1) + Pick({" + ", " - "}) + Int(d - 1) + ")";
        case 1: return "CAST(" + Date(d - 1) + " AS TIMESTAMP)";
        default: return "CAST(" + PlainStr(d - 1) + " AS TIMESTAMP)";
        }
    }

    std::string Any(int d)
    {
        // The depth goes on unchanged because choosing a type adds no nesting.
        switch (Next(7)) {
        case 0: return Bool(d);
        case 1: return Int(d);
        case 2: return Num(d);
        case 3: return Str(d);
        case 4: return Date(d);
        case 5: return Time(d);
        default: return Stamp(d);
        }
    }

private:
    // Both bounds are inclusive, so Next(6) gives 0 to 5 and a switch over it reaches its default
    // on 5. n must be at least 1, since 0 - 1 would wrap to the largest unsigned value.
    unsigned Next(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
    // The list must not be empty. The chosen literal is returned as a std::string, which lets
    // callers join it with +.
    std::string Pick(std::initializer_list<const char*> options)
    {
        return *(options.begin() + Next(static_cast<unsigned>(options.size())));
    }
    std::string Compare() { return Pick({" = ", " <> ", " < ", " > ", " <= ", " >= "}); }

    // Every draw advances this one engine, so adding a leaf or a case anywhere changes the
    // expressions that follow it.
    std::mt19937 rng_;
};

std::vector<Record> Records()
{
    std::vector<Record> records(4);  // the first is all NULL
    records[1]
        .Text("Name", "Smith")
        .Text("Other", "banana")
        .Text("Third", "a")
        .Text("Memo", std::string(400, 'a'))
        .Int("Active", 1)
        .Int("Flag", 0)
        .Int("Total", 7)
        .Int("Total2", 0)
        .Int("AutoInc", 3)
        .Int("SmallField", 2)
        .Int("WordField", 9)
        .Int("BigField", 11)
        .Float("FloatField", 2.5)
        .Float("Money", -1.25)
        .Bcd("Amount", 102500)
        .Bcd("Amount2", -1)
        .Date("DateField", 2024, 2, 29)
        .Time("TimeField", 23, 59, 59, 999)
        .Stamp("StampField", "2021-01-01 00:00");
    // Columns not set here, such as Memo, Third and Active, stay NULL. Name's 30 bytes and the
    // zero that Text appends fill its 31-byte column, and StampField is written as a raw double
    // because 1e300 is no date that text could give.
    records[2]
        .Text("Name", std::string(30, '\xFF'))
        .Text("Other", "")
        .Int("Total", INT32_MIN)
        .Int("Total2", INT32_MAX)
        .Int("SmallField", -32768)
        .Int("WordField", 65535)
        .Int("BigField", INT64_MIN)
        .Float("FloatField", 1e308)
        .Float("Money", -0.0)
        .Bcd("Amount", INT64_MAX)
        .Bcd("Amount2", INT64_MIN + 1)
        .Date("DateField", 9999, 12, 31)
        .Time("TimeField", 0, 0, 0)
        .Float("StampField", 1e300);
    // A Record holds its bytes by value, so the changes to this copy leave the second record as it
    // is.
    records[3] = records[1];
    records[3].Null("Name").Null("Total").Int("BigField", INT64_MAX).Float("FloatField", -1e-300);
    return records;
}

// Has the signature of a column value function but uses neither services nor record, which is why
// the caller can pass null for both.
void DamagedValue(TEvaluationServices*, const std::uint8_t*, TExpToken* column)
{
    // The fill covers the whole capacity and leaves no zero byte, so code that looks for a
    // terminator finds none inside the buffer.
    std::memset(column->Value(), 0x61, static_cast<std::size_t>(column->ValueCapacity()));
    column->DataSize = 1 << 30;
    column->IsNull = 0;
}

TEST(ExpressionRandom, WellTypedExpressionsNeverFault)
{
    const std::vector<Record> records = Records();
    Generator gen(20261216);
    int evaluated = 0;
    for (int i = 0; i < 4000; ++i) {
        // Depths cycle through 1 to 5, which mixes short expressions with deeply nested ones.
        const std::string text = gen.Any(1 + i % 5);
        TestTable table;
        Tree tree;
        try {
            tree = ParseAndCheck(text, table);
        } catch (const EVellumEngineError& e) {
            // A rejected expression is reported and skipped, so its four evaluations are missing
            // from the count at the end as well.
            ADD_FAILURE() << text << ": " << e.ErrorContext[CtxText].View();
            continue;
        }
        for (const Record& r : records) {
            Value v = Evaluate(tree.get(), table, r);
            // Must be an ASSERT, because the next lines dereference the value.
            ASSERT_NE(nullptr, v.get());
            EXPECT_TRUE(v->Kind == ekConstant) << text;
            EXPECT_LE(v->DataSize, v->ValueCapacity()) << text;
            ++evaluated;
        }
        // Values as a damaged record could give them: unterminated, sized past the buffer.
        Value damaged(EvaluateExpression(tree.get(), nullptr, &table, 0, 0, &DamagedValue));
        EXPECT_EQ(ekConstant, damaged->Kind) << text;
    }
    // 4000 expressions on 4 records give 16000; the damaged evaluations are not counted. The check
    // keeps skipped expressions from passing unnoticed.
    EXPECT_EQ(16000, evaluated);
}

}  // namespace

/*
 * Checks what TExpressionParser builds from valid expressions: tree shapes, node codes, types,
 * constant values and data type descriptions. ParseShape parses a text with SQL settings and
 * returns PrintTree's text, so that whole trees can be compared with short strings in tables of
 * cases. Where the printed form hides a field, the tests hold the tree and read its nodes. Several
 * also check which token the parser stands on afterwards, since a caller reads on from there, or
 * what a TestStatement has received.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win/Clock.h"
#include "tests/engine/expr/ExprTestSupport.h"

namespace vellum::test {
namespace {

constexpr unsigned kAll = pfAggregates | pfAllColumns | pfPredicates | pfParameters | pfSubSelects;

// In shape, operators print as (op left right), functions and predicates as NAME#code(arguments).
// Constants carry a prefix for their type, such as i for integer, l for large integer, f for float
// and b for boolean, and strings are quoted. Names keep the letter case of the text, so 'is not
// null' and 'IS NOT NULL' print differently.
struct ShapeCase {
    const char* text;
    const char* shape;
    unsigned flags = kAll;
};

// The tables without sub-selects or parameters leave statement null. The string is made before the
// tree is released at the closing brace.
std::string ParseShape(const char* text, unsigned flags, TestStatement* statement = nullptr)
{
    TExpressionParser parser(statement);
    SetUpSqlParser(parser);
    parser.SetText(text);
    parser.NextToken();
    ParsedTree tree(parser.ParseExpression(flags));
    return PrintTree(tree.get());
}

TEST(Parser, PrecedenceAndAssociativity)
{
    // 'a | | b + c' shows that '||' may be split by spaces and shares the level of '+', grouping
    // from the left. In 'NOT NOT = 1' the second NOT is read as a column, which is compared with
    // 1. The first AND after BETWEEN belongs to it, so 'x BETWEEN 1 AND 5 AND y' joins two
    // conditions. Negated predicates are one node with a code of their own, LIKE being 32 and NOT
    // LIKE 43, and IN has separate codes for a list and a sub-select.
    const ShapeCase cases[] = {
        {"NOT a = 1 AND b = 2 OR c = 3", "(OR (AND (NOT (= a i1)) (= b i2)) (= c i3))"},
        {"a OR b AND c", "(OR a (AND b c))"},
        {"a + b * -c", "(+ a (* b (- c)))"},
        {"a - b - c", "(- (- a b) c)"},
        {"a / b * c", "(* (/ a b) c)"},
        {"(a + b) * c", "(* (+ a b) c)"},
        {"a || b", "(|| a b)"},
        {"a | | b + c", "(+ (|| a b) c)"},
        {"+a", "(+ a)"},
        {"a = b", "(= a b)"},
        {"a <> b", "(< > a b)"},
        {"a <  > b", "(< > a b)"},
        {"a < b", "(< a b)"},
        {"a <= b", "(<= a b)"},
        {"a > b", "(> a b)"},
        {"a >= b", "(>= a b)"},
        {"a + 1 > b * 2", "(> (+ a i1) (* b i2))"},
        {"NOT NOT = 1", "(NOT (= NOT i1))"},
        {"x IS NULL", "(IS NULL x NULL)"},
        {"x is not null", "(is not null x NULL)"},
        {"x IS NULL AND y IS NOT NULL", "(AND (IS NULL x NULL) (IS NOT NULL y NULL))"},
        {"x LIKE 'a%'", "LIKE#32(x, 'a%')"},
        {"x NOT LIKE 'a' + '%'", "NOT LIKE#43(x, (+ 'a' '%'))"},
        {"x BETWEEN 1 AND 5 AND y", "(AND BETWEEN#41(x, i1, i5) y)"},
        {"x NOT BETWEEN a - 1 AND a + 1", "NOT BETWEEN#42(x, (- a i1), (+ a i1))"},
        {"x IN (1, 2, 3)", "IN#33(x, i1, i2, i3)"},
        {"x NOT IN ('a')", "NOT IN#44(x, 'a')"},
        {"x IN (SELECT y FROM t WHERE (z = 1))", "IN#34(x, <SELECT>)"},
        {"x NOT IN (select y from t)", "NOT IN#45(x, <select>)"},
    };
    for (const ShapeCase& c : cases) {
        TestStatement statement;
        EXPECT_EQ(ParseShape(c.text, c.flags, &statement), c.shape) << c.text;
    }
}

TEST(Parser, ComparisonsDoNotChain)
{
    TExpressionParser parser;
    SetUpSqlParser(parser);
    parser.SetText("a = b = c");
    parser.NextToken();
    ParsedTree tree(parser.ParseExpression(pfPredicates));
    // The parse ends after 'a = b' without an error; a filter, which goes on to ExpectEndOfText,
    // rejects the same text.
    EXPECT_EQ(PrintTree(tree.get()), "(= a b)");
    EXPECT_TRUE(parser.IsSymbol('='));  // the SQL parser goes on from here
}

TEST(Parser, NodeCodesAndTypes)
{
    TExpressionParser parser;
    SetUpSqlParser(parser);
    parser.SetText("NOT a <> 1 OR x IS NULL");
    parser.NextToken();
    ParsedTree tree(parser.ParseExpression(pfPredicates));
    EXPECT_EQ(tree->Kind, ekBinary);
    EXPECT_EQ(tree->Code, opOr);
    EXPECT_EQ(tree->DataType, fldBoolean);
    EXPECT_EQ(tree->Left->Kind, ekUnary);
    EXPECT_EQ(tree->Left->Code, opNot);
    EXPECT_EQ(tree->Left->Left->Code, opNotEqual);
    // IS NULL is stored as an equality whose right operand is a constant marked IsNull, so there
    // is no code of its own to look for.
    EXPECT_EQ(tree->Right->Code, opEqual);
    EXPECT_EQ(tree->Right->Right->Kind, ekConstant);
    EXPECT_EQ(tree->Right->Right->IsNull, 1);
    EXPECT_EQ(tree->Right->Right->Text, "NULL");

    parser.SetText("-x * 2 || 'a'");
    parser.NextToken();
    ParsedTree arith(parser.ParseExpression(0));
    // '||' gets the same code as '+', and unary minus binds tighter than '*', so the root is opAdd
    // over (-x) * 2.
    EXPECT_EQ(arith->Code, opAdd);
    EXPECT_EQ(arith->Left->Code, opMultiply);
    EXPECT_EQ(arith->Left->Left->Code, opNegate);

    parser.SetText("'abc' + 1");
    parser.NextToken();
    ParsedTree typed(parser.ParseExpression(0));
    EXPECT_EQ(typed->DataType, fldString);  // an arithmetic node carries its left operand's type
}

TEST(Parser, Constants)
{
    struct ConstantCase {
        const char* text;
        std::uint8_t type;
        std::int32_t size;
        const char* shape;
    };
    // Whole numbers are fldInteger up to the 32-bit maximum 2147483647, fldLargeInt up to the
    // 64-bit maximum, and fldFloat beyond it. A point or an exponent makes a float at once. String
    // sizes count the closing zero: It's has 4 characters and size 5. A bare NULL has type 0 and
    // size 0.
    const ConstantCase cases[] = {
        {"2147483647", fldInteger, 4, "i2147483647"},
        {"2147483648", fldLargeInt, 8, "l2147483648"},
        {"9223372036854775807", fldLargeInt, 8, "l9223372036854775807"},
        {"12345678901234567890", fldFloat, 8, "f1.23457e+19"},
        {"1.5", fldFloat, 8, "f1.5"},
        {"12.", fldFloat, 8, "f12"},
        {".5", fldFloat, 8, "f0.5"},
        {"1E+5", fldFloat, 8, "f100000"},
        {"#65", fldString, 2, "'A'"},
        {"'It''s'", fldString, 5, "'It's'"},
        {"\"dq\"", fldString, 3, "'dq'"},
        {"TRUE", fldBoolean, 2, "b1"},
        {"false", fldBoolean, 2, "b0"},
        {"NULL", 0, 0, "NULL"},
    };
    for (const ConstantCase& c : cases) {
        TExpressionParser parser;
        SetUpFilterParser(parser);
        parser.SetText(c.text);
        parser.NextToken();
        ParsedTree tree(parser.ParsePrimary(0));
        EXPECT_EQ(tree->Kind, ekConstant) << c.text;
        EXPECT_EQ(tree->DataType, c.type) << c.text;
        EXPECT_EQ(tree->DataSize, c.size) << c.text;
        EXPECT_EQ(PrintTree(tree.get()), c.shape) << c.text;
        EXPECT_EQ(parser.TokenKind(), ltEnd) << c.text;
    }

    TExpressionParser parser;
    // ParsePrimary reads one operand and moves to the token after it, so the three constants can
    // be taken in turn from one text.
    parser.SetText("'' #0 #065");
    parser.NextToken();
    ParsedTree empty(parser.ParsePrimary(0));
    EXPECT_EQ(empty->IsNull, 1);  // '' is the NULL string
    EXPECT_EQ(empty->DataSize, 1);
    ParsedTree zero(parser.ParsePrimary(0));
    EXPECT_EQ(zero->IsNull, 0);  // #0 is a character, not NULL
    EXPECT_EQ(zero->Value()[0], 0);
    EXPECT_EQ(zero->Text, "0");
    ParsedTree a(parser.ParsePrimary(0));
    EXPECT_EQ(a->Value()[0], 'A');
    // Text keeps the digits as typed, while the value is character 65.
    EXPECT_EQ(a->Text, "065");

    // A long string grows the value buffer.
    std::string longText = "'" + std::string(600, 'x') + "'";
    parser.SetText(longText);
    parser.NextToken();
    ParsedTree big(parser.ParsePrimary(0));
    EXPECT_EQ(big->DataSize, 601);
    // 768 is the 601 bytes rounded up to a multiple of 256.
    EXPECT_EQ(big->ValueCapacity(), 768);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(big->Value())), std::string(600, 'x'));
}

TEST(Parser, ColumnsAndQualifiers)
{
    // A qualifier that is a file path is reduced to the table name: directory, drive and a '.dat'
    // ending go, in small or capital letters. Other endings stay, as in 'x.idx'. Brackets turn a
    // function name such as LENGTH into a plain column.
    const ShapeCase cases[] = {
        {"Name", "Name"},
        {"[First Name]", "First Name"},
        {"[LENGTH]", "LENGTH"},
        {"t.Name", "t.Name"},
        {"t.[Last Name]", "t.Last Name"},
        {"'C:\\data\\orders.dat'.amount", "orders.amount"},
        {"\"/qms/data/Orders.DAT\".amount", "Orders.amount"},
        {"[c:customer.dat].id", "customer.id"},
        {"'x.idx'.id", "x.idx.id"},
        {"o.'amount'", "o.amount"},
        {"o.*", "o.*"},
        {"*", "*"},
    };
    for (const ShapeCase& c : cases) EXPECT_EQ(ParseShape(c.text, c.flags), c.shape) << c.text;

    TExpressionParser parser;
    parser.SetText("'C:\\data\\orders.dat'.amount");
    parser.NextToken();
    ParsedTree column(parser.ParsePrimary(0));
    EXPECT_EQ(column->Kind, ekColumn);
    // Text keeps the whole path, so it is still available where Qualifier holds just 'orders'.
    EXPECT_EQ(column->Text, "C:\\data\\orders.dat.amount");
    EXPECT_EQ(column->Name.Str(), "amount");
    EXPECT_EQ(column->Qualifier.Str(), "orders");

    std::string longName(300, 'n');
    parser.SetText("[" + longName + "]");
    parser.NextToken();
    ParsedTree cut(parser.ParsePrimary(0));
    EXPECT_EQ(cut->Name.size(), 255u);
}

TEST(Parser, Functions)
{
    // Keyword arguments are folded into the code instead of the argument list: TRIM uses 50, 51
    // and 52 for LEADING, TRAILING and BOTH, and EXTRACT 55 to 63 for the parts from YEAR to
    // SECOND. THEN and ELSE give the same tree as commas. In CAST the value is argument 0 and the
    // length, or precision and scale, follow; the target type itself does not print.
    const ShapeCase cases[] = {
        {"UPPER(a)", "UPPER#36(a)"},
        {"lower(a || 'x')", "lower#37((|| a 'x'))"},
        {"LENGTH(a)", "LENGTH#53(a)"},
        {"SUBSTRING(a FROM 2)", "SUBSTRING#46(a, i2)"},
        {"SUBSTRING(a FROM 2 FOR n + 1)", "SUBSTRING#46(a, i2, (+ n i1))"},
        {"REPLACE('a' WITH 'b' IN c)", "REPLACE#47('a', 'b', c)"},
        {"POS('a' IN c)", "POS#48('a', c)"},
        {"OCCURS('a' IN c)", "OCCURS#49('a', c)"},
        {"TRIM(LEADING ' ' FROM a)", "TRIM#50(' ', a)"},
        {"TRIM(trailing '.' FROM a)", "TRIM#51('.', a)"},
        {"TRIM(BOTH 'x' FROM a)", "TRIM#52('x', a)"},
        {"EXTRACT(YEAR FROM d)", "EXTRACT#55(d)"},
        {"EXTRACT(MONTH FROM d)", "EXTRACT#56(d)"},
        {"EXTRACT(WEEK FROM d)", "EXTRACT#57(d)"},
        {"EXTRACT(DAY FROM d)", "EXTRACT#58(d)"},
        {"EXTRACT(DAYOFWEEK FROM d)", "EXTRACT#59(d)"},
        {"EXTRACT(DAYOFYEAR FROM d)", "EXTRACT#60(d)"},
        {"EXTRACT(HOUR FROM d)", "EXTRACT#61(d)"},
        {"EXTRACT(MINUTE FROM d)", "EXTRACT#62(d)"},
        {"EXTRACT(SECOND FROM d)", "EXTRACT#63(d)"},
        {"ABS(-a)", "ABS#67((- a))"},
        {"ROUND(a)", "ROUND#68(a)"},
        {"ROUND(a TO 2)", "ROUND#68(a, i2)"},
        {"IF(a = 1 THEN 'x' ELSE 'y')", "IF#64((= a i1), 'x', 'y')"},
        {"IF(a LIKE 'b%', 1, 2)", "IF#64(LIKE#32(a, 'b%'), i1, i2)"},
        {"IFNULL(a THEN 0 ELSE a)", "IFNULL#66(a, i0, a)"},
        {"IFNULL(a, 0, a)", "IFNULL#66(a, i0, a)"},
        {"COALESCE(a)", "COALESCE#65(a)"},
        {"COALESCE(a, b, 'c')", "COALESCE#65(a, b, 'c')"},
        {"TEXTSEARCH('word' IN Notes)", "TEXTSEARCH#69('word', Notes)"},
        {"TEXTOCCURS('word' IN Notes)", "TEXTOCCURS#70('word', Notes)"},
        {"LASTAUTOINC('orders')", "LASTAUTOINC#71('orders')"},
        {"IDENT_CURRENT(orders)", "IDENT_CURRENT#72(orders)"},
        {"SUM(a * b)", "SUM#23((* a b))"},
        {"RUNSUM(a)", "RUNSUM#24(a)"},
        {"COUNT(*)", "COUNT#25(*)"},
        {"count(a)", "count#25(a)"},
        {"MIN(a)", "MIN#26(a)"},
        {"MAX(a)", "MAX#27(a)"},
        {"AVG(a)", "AVG#28(a)"},
        {"CAST(a AS INTEGER)", "CAST#54(a)"},
        {"CAST(a AS CHAR(10))", "CAST#54(a, i10)"},
        {"CAST(a AS DECIMAL(10, 2))", "CAST#54(a, i10, i2)"},
    };
    for (const ShapeCase& c : cases) EXPECT_EQ(ParseShape(c.text, c.flags), c.shape) << c.text;

    // IF's condition takes predicates even where the caller's flags do not.
    EXPECT_EQ(ParseShape("IF(a IN (1) THEN 1 ELSE 2)", 0), "IF#64(IN#33(a, i1), i1, i2)");

    TExpressionParser parser;
    // The printed shape leaves out a function's result type, so these nodes are read directly. The
    // calls share one text, and each ParsePrimary has to stop right after its ')'.
    parser.SetText("ROUND(1.5 TO 1) LENGTH('x') TEXTSEARCH('a' IN b)");
    parser.NextToken();
    ParsedTree round(parser.ParsePrimary(0));
    EXPECT_EQ(round->DataType, fldFloat);  // ROUND takes the number's type
    EXPECT_EQ(round->DataSize, 8);
    ParsedTree length(parser.ParsePrimary(0));
    EXPECT_EQ(length->DataType, fldInteger);
    ParsedTree search(parser.ParsePrimary(0));
    EXPECT_EQ(search->DataType, fldBoolean);
}

TEST(Parser, CurrentDateAndTimeUseTheClock)
{
    platform::win::SYSTEMTIME fixed;
    fixed.wYear = 2004;
    fixed.wMonth = 3;
    fixed.wDay = 5;
    fixed.wHour = 13;
    fixed.wMinute = 5;
    fixed.wSecond = 7;
    fixed.wMilliseconds = 5;
    // The parser reads this clock until RestoreDefaultLocalTime at the end of the test, so the
    // expected values can be constants.
    platform::win::SetLocalTimeFunction([fixed] { return fixed; });
    // 2004-03-05 is day 731645 (30 December 1899 is day 693594).
    const std::int32_t day = 693594 + 38051;
    const std::int32_t msecs = ((13 * 60 + 5) * 60 + 7) * 1000 + 5;
    const ShapeCase cases[] = {
        {"CURRENT_DATE", "d731645"},
        {"current_date()", "d731645"},
        {"CURRENT_TIME", "t47107005"},
        {"CURRENT_TIME ( )", "t47107005"},
        {"CURRENT_TIMESTAMP", "ts63214175107005"},
        {"CURRENT_TIMESTAMP()", "ts63214175107005"},
    };
    for (const ShapeCase& c : cases) EXPECT_EQ(ParseShape(c.text, c.flags), c.shape) << c.text;
    // Recomputes the timestamp in the table: 731645 days of 86400000 milliseconds plus the
    // 47107005 since midnight. The cast comes first because the product does not fit 32 bits.
    EXPECT_EQ(static_cast<long long>(day) * 86400000 + msecs, 63214175107005LL);

    TExpressionParser parser;
    parser.SetText("Current_Date() + 1");
    parser.NextToken();
    ParsedTree tree(parser.ParseExpression(0));
    EXPECT_EQ(tree->Left->Text, "Current_Date");
    EXPECT_EQ(tree->Left->DataType, fldDate);
    EXPECT_EQ(tree->Left->DataSize, 4);

    // A clock out of its ranges gives the zero date and midnight, never an overflow.
    platform::win::SYSTEMTIME broken;
    broken.wYear = 65535;
    broken.wMonth = 13;
    broken.wDay = 65535;
    broken.wHour = broken.wMinute = broken.wSecond = broken.wMilliseconds = 65535;
    platform::win::SetLocalTimeFunction([broken] { return broken; });
    EXPECT_EQ(ParseShape("CURRENT_TIME", kAll), "t0");
    // 693594 is the zero date, 30 December 1899, and midnight adds nothing to it.
    EXPECT_EQ(ParseShape("CURRENT_TIMESTAMP", kAll), "ts" + std::to_string(693594LL * 86400000));
    platform::win::RestoreDefaultLocalTime();
}

TEST(Parser, ParametersAreRegisteredInOrder)
{
    TestStatement statement;
    TExpressionParser parser(&statement);
    SetUpSqlParser(parser);
    parser.SetText("a = ? AND b IN (?, ?)");
    parser.NextToken();
    ParsedTree tree(parser.ParseExpression(pfPredicates | pfParameters));
    ASSERT_EQ(statement.parameters.size(), 3u);
    // Nodes are compared by address: the statement lists the very nodes that stand in the tree, so
    // its pointers are good only while the tree lives. Argument 0 of IN is the column b, which
    // puts the two placeholders at 1 and 2.
    EXPECT_EQ(statement.parameters[0], tree->Left->Right);
    EXPECT_EQ(statement.parameters[1], tree->Right->Arguments[1]);
    EXPECT_EQ(statement.parameters[2], tree->Right->Arguments[2]);
    EXPECT_EQ(statement.parameters[0]->IsParameter, 1);
    EXPECT_EQ(statement.parameters[0]->Text, "?");
}

TEST(Parser, SubSelectsBelongToTheStatement)
{
    TestStatement statement;
    TExpressionParser parser(&statement);
    SetUpSqlParser(parser);
    parser.SetText("x IN (SELECT y FROM t) AND z");
    parser.NextToken();
    ParsedTree tree(parser.ParseExpression(pfPredicates | pfSubSelects));
    EXPECT_EQ(statement.subQueries, 1);
    TExpToken* select = tree->Left->Arguments[1];
    EXPECT_EQ(select->Kind, ekSubSelect);
    // The expected pointer is the address of the statement's own counter, cast to TDataQuery*. It
    // serves as a recognisable mark and is compared here, not dereferenced.
    EXPECT_EQ(select->SubQuery, reinterpret_cast<TDataQuery*>(&statement.subQueries));
}

TEST(Parser, DataTypes)
{
    struct TypeCase {
        const char* text;
        std::uint8_t type;
        std::uint8_t subType;
        const char* arguments;  // printed arguments 1 and 2
    };
    // Some names share a DataType and differ in SubType: AUTOINC is fldInteger with 29, MONEY is
    // fldFloat with 21. BLOB alone is given 23, while BLOB(10, 3) leaves SubType at 0 and keeps
    // the 3 as argument 2.
    const TypeCase cases[] = {
        {"SMALLINT", fldSmallInt, 0, ""},
        {"WORD", fldWord, 0, ""},
        {"INTEGER", fldInteger, 0, ""},
        {"int", fldInteger, 0, ""},
        {"LARGEINT", fldLargeInt, 0, ""},
        {"AUTOINC", fldInteger, 29, ""},
        {"DECIMAL", fldBcd, 0, ""},
        {"DECIMAL(10)", fldBcd, 0, "i10"},
        {"NUMERIC(10,2)", fldBcd, 0, "i10 i2"},
        {"FLOAT", fldFloat, 0, ""},
        {"FLOAT(15, 4)", fldFloat, 0, "i15 i4"},
        {"MONEY", fldFloat, 21, ""},
        {"CHARACTER(20)", fldString, 0, "i20"},
        {"CHAR(1)", fldString, 0, "i1"},
        {"VARCHAR(250)", fldString, 0, "i250"},
        {"BYTES(4)", fldBytes, 0, "i4"},
        {"VARBYTES(4)", fldBytes, 0, "i4"},
        {"BINARY(4)", fldBytes, 0, "i4"},
        {"VARBINARY(4)", fldBytes, 0, "i4"},
        {"DATE", fldDate, 0, ""},
        {"TIME", fldTime, 0, ""},
        {"TIMESTAMP", fldTimestamp, 0, ""},
        {"BOOLEAN", fldBoolean, 0, ""},
        {"BOOL", fldBoolean, 0, ""},
        {"BIT", fldBoolean, 0, ""},
        {"BLOB", fldBlob, 23, ""},
        {"BLOB(10, 3)", fldBlob, 0, "i10 i3"},
        {"LONGVARBINARY", fldBlob, 23, ""},
        {"LONGVARCHAR", fldBlob, 22, ""},
        {"MEMO", fldBlob, 22, ""},
        {"GRAPHIC", fldBlob, 26, ""},
    };
    for (const TypeCase& c : cases) {
        TExpressionParser parser;
        SetUpSqlParser(parser);
        // The extra word shows where reading stops: after a bare DECIMAL the parser has to look
        // for a '(' and must leave NEXT as the current token.
        parser.SetText(std::string(c.text) + " NEXT");
        parser.NextToken();
        TExpToken node;
        parser.ParseDataType(&node, 0, false);
        EXPECT_EQ(node.DataType, c.type) << c.text;
        EXPECT_EQ(node.SubType, c.subType) << c.text;
        std::string args;
        // Starts at 1 because slot 0 is where a CAST keeps its value; it stays null here. A type
        // without arguments gives an empty string.
        for (std::size_t i = 1; i < node.ArgumentCount(); ++i) {
            if (!args.empty()) args += " ";
            args += PrintTree(node.GetArgument(i));
        }
        EXPECT_EQ(args, c.arguments) << c.text;
        EXPECT_EQ(node.GetArgument(0), nullptr) << c.text;
        EXPECT_TRUE(parser.IsKeyword("NEXT")) << c.text;
        for (TExpToken*& a : node.Arguments) FreeExpTokenTree(a);
    }

    // With allow-none, a token that is no type keyword reads nothing.
    TExpressionParser parser;
    SetUpSqlParser(parser);
    parser.SetText("NOT NULL");
    parser.NextToken();
    TExpToken node;
    // 99 is a marker: finding it unchanged shows that ParseDataType wrote no type to the node.
    node.DataType = 99;
    parser.ParseDataType(&node, 0, true);
    EXPECT_EQ(node.DataType, 99);
    EXPECT_TRUE(parser.IsKeyword("NOT"));
}

}  // namespace
}  // namespace vellum::test

/*
 * Feeds malformed or oversized expressions to TExpressionParser and checks the exact error that
 * comes back. Tables of ErrorCase rows go through ExpectFilterError or ExpectSqlError, which both
 * use ParseError to build a fresh parser, read the first token, parse and hand back the caught
 * exception. The filter route also demands that the text ends after the expression, while the SQL
 * route attaches a TestStatement and leaves trailing tokens alone. Later tests drive the parser
 * directly, to reach data types, nested sub-selects, trees just inside the limits and reuse after
 * a failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/engine/expr/ExprTestSupport.h"

namespace vellum::test {
namespace {

// Grants the five optional constructs, so that a case run with it fails on its syntax and not on a
// permission. Removing one bit, as in kAll & ~pfSubSelects, tests just that permission.
constexpr unsigned kAll = pfAggregates | pfAllColumns | pfPredicates | pfParameters | pfSubSelects;

// The message is stored without ' in filter expression' or ' in SQL statement', which the two
// Expect functions append. Rows that leave out flags get pfPredicates, so they refuse aggregates,
// parameters, '*' and sub-selects.
struct ErrorCase {
    std::string text;
    std::string message;
    unsigned flags = pfPredicates;
};

// Parses the text the way a cursor parses a filter (or, with sql, as the SQL parser parses
// one expression) and answers the error it raises.
EVellumEngineError ParseError(const std::string& text, unsigned flags, bool sql)
{
    TestStatement statement;
    TExpressionParser parser(sql ? &statement : nullptr);
    if (sql) {
        SetUpSqlParser(parser);
    } else {
        SetUpFilterParser(parser);
        parser.DatabaseName = "Orders";
    }
    try {
        parser.SetText(text);
        // ParseExpression starts from the current token, so the first one has to be read
        // beforehand, inside the try in case that token is already bad.
        parser.NextToken();
        ParsedTree tree(parser.ParseExpression(flags));
        // ParseExpression stops without complaint at a token that cannot continue the expression.
        // For 'a = b = c' it returns with the second '=' as the current token, and the error comes
        // from this check.
        if (!sql) parser.ExpectEndOfText();
    } catch (const EVellumEngineError& e) {
        return e;
    }
    // Reached only when nothing was raised. The text is cut because the depth tests pass up to
    // four million characters; the VELLUM_NONE result makes the caller's code comparison fail as
    // well.
    ADD_FAILURE() << "no error for: " << text.substr(0, 80);
    return EVellumEngineError(VELLUM_NONE);
}

void ExpectFilterError(const ErrorCase& c)
{
    EVellumEngineError e = ParseError(c.text, c.flags, false);
    EXPECT_EQ(e.ErrorCode, VELLUM_INVALIDFILTER) << c.text.substr(0, 80);
    EXPECT_EQ(e.ErrorContext[CtxText].Str(), c.message + " in filter expression") << c.text.substr(0, 80);
    EXPECT_EQ(e.ErrorContext[CtxTable].Str(), "customer");
    EXPECT_EQ(e.ErrorContext[CtxDatabase].Str(), "Orders");
}

void ExpectSqlError(const ErrorCase& c)
{
    EVellumEngineError e = ParseError(c.text, c.flags, true);
    EXPECT_EQ(e.ErrorCode, VELLUM_SQLPARSE) << c.text;
    EXPECT_EQ(e.ErrorContext[CtxText].Str(), c.message + " in SQL statement") << c.text;
    EXPECT_TRUE(e.ErrorContext[CtxTable].empty());
}

TEST(ParserErrors, FilterPermissionsAndSymbols)
{
    // The rows run with pfPredicates unless they end in 0, which withdraws the predicate operators
    // too. The number messages end in a space of their own, so two spaces precede 'in filter
    // expression'. A '#' constant of 20 digits must not wrap back into range, and a '#' without
    // digits gets the same range message. Brackets make a name a plain column: 'FOO(1)' is an
    // unknown function, but after '[a]' the parenthesis is the unexpected symbol.
    const ErrorCase cases[] = {
        {"", "Unknown or unexpected symbol '' found"},
        {"   /* only a comment */ ", "Unknown or unexpected symbol '' found"},
        {"SUM(x) > 1", "Aggregate functions are not allowed"},
        {"count(*) > 1", "Aggregate functions are not allowed"},
        {"a = ?", "Parameters are not allowed"},
        {"a IN (SELECT b FROM t)", "Sub-select queries are not allowed"},
        {"*", "* (all columns) symbol is not allowed"},
        {"t.* = 1", "* (all columns) symbol is not allowed"},
        {"a LIKE 'x'", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed", 0},
        {"a IS NULL", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed", 0},
        {"a NOT LIKE 'x'", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed", 0},
        {"1.2.3", "Constant '1.2.3' is not a valid number "},
        {"1e999 > a", "Constant '1e999' is not a valid number "},
        {"12e", "Constant '12e' is not a valid number "},
        {"#256", "Character constants (#) must be within the range of 0 to 255"},
        {"#99999999999999999999", "Character constants (#) must be within the range of 0 to 255"},
        {"# = a", "Character constants (#) must be within the range of 0 to 255"},
        {")", "Unknown or unexpected symbol ')' found"},
        {"a = ", "Unknown or unexpected symbol '' found"},
        {"--a", "Unknown or unexpected symbol '-' found"},
        {"a NOT = 1", "Unknown or unexpected symbol '='"},
        {"a IS 1", "Unknown or unexpected symbol '1' found"},
        {"a IS NOT 1", "Unknown or unexpected symbol '1' found"},
        {"a | b", "Second concatenation symbol '|' expected after first concatentation symbol, instead found 'b'"},
        {"(a = 1", "Right parentheses expected, instead found ''"},
        {"t. = 1", "Symbol or string expression expected after table correlation name separator '.', instead found '='"},
        {"FOO(1)", "Unknown or unexpected function 'FOO' found"},
        {"[a](1)", "Unknown or unexpected symbol '(' found"},
    };
    for (const ErrorCase& c : cases) ExpectFilterError(c);
}

TEST(ParserErrors, FilterTextMustEndAfterTheExpression)
{
    // The start of each text is a complete expression, so the parse succeeds and ExpectEndOfText
    // reports the leftover. 'a = 1 ANDD b = 2' stops after 'a = 1' because ANDD is not an
    // operator.
    const ErrorCase cases[] = {
        {"Name = 'Smith' City = 'Boston'", "Unknown or unexpected symbol 'City' found"},
        {"a = 1 ANDD b = 2", "Unknown or unexpected symbol 'ANDD' found"},
        {"a = b = c", "Unknown or unexpected symbol '=' found"},
        {"(a = 1))", "Unknown or unexpected symbol ')' found"},
        {"a = 'x' 'y'", "Unknown or unexpected symbol 'y' found"},
    };
    for (const ErrorCase& c : cases) ExpectFilterError(c);
}

TEST(ParserErrors, Predicates)
{
    // The message names the operator with its NOT, so both forms have rows. After 'a BETWEEN 1'
    // the token OR is refused, because the operator needs its own AND there.
    const ErrorCase cases[] = {
        {"a BETWEEN 1 OR 2", "Expected AND operator in BETWEEN operator, instead found 'OR'"},
        {"a NOT BETWEEN 1 2", "Expected AND operator in NOT BETWEEN operator, instead found '2'"},
        {"a IN 1", "Expected left parentheses for IN operator, instead found '1'"},
        {"a NOT IN 1", "Expected left parentheses for NOT IN operator, instead found '1'"},
        {"a IN (1, 2", "Expected right parentheses after IN operator, instead found ''"},
        {"a NOT IN (1 2)", "Expected right parentheses after NOT IN operator, instead found '2'"},
        {"a IN ()", "Unknown or unexpected symbol ')' found"},
    };
    for (const ErrorCase& c : cases) ExpectFilterError(c);

    // These rows need a statement and pfSubSelects, without which the last row is refused. A
    // missing ')' reads 'for IN operator' after a sub-select but 'after IN operator' after a value
    // list.
    const ErrorCase sql[] = {
        {"a IN (SELECT b FROM t", "Expected right parentheses for IN operator, instead found ''", kAll},
        {"a NOT IN (SELECT b", "Expected right parentheses for NOT IN operator, instead found ''", kAll},
        {"a IN (SELECT b)", "Sub-select queries are not allowed", kAll & ~pfSubSelects},
    };
    for (const ErrorCase& c : sql) ExpectSqlError(c);
}

TEST(ParserErrors, FunctionPunctuation)
{
    // The rows leave out or replace a piece of a function's syntax, and the message quotes the
    // token found there, or '' at the end of the text. Function names appear in capitals even if
    // typed small: 'lower' gives LOWER. IF and IFNULL accept a comma in place of THEN or ELSE, so
    // their messages offer both.
    const ErrorCase cases[] = {
        {"UPPER a", "Left parentheses expected after UPPER keyword, instead found 'a'"},
        {"lower", "Left parentheses expected after LOWER keyword, instead found ''"},
        {"upper(a", "Right parentheses expected after UPPER function argument, instead found ''"},
        {"LENGTH(a b)", "Right parentheses expected after LENGTH function argument, instead found 'b'"},
        {"ABS(a b)", "Right parentheses expected after ABS function argument, instead found 'b'"},
        {"TEXTSEARCH('a' IN b c)", "Right parentheses expected after TEXTSEARCH function argument, instead found 'c'"},
        {"LASTAUTOINC(t u)", "Right parentheses expected after LASTAUTOINC function argument, instead found 'u'"},
        {"IDENT_CURRENT(t u)", "Right parentheses expected after IDENT_CURRENT function argument, instead found 'u'"},
        {"SUBSTRING(a, 1)", "FROM keyword expected after first SUBSTRING function argument, instead found ','"},
        {"SUBSTRING(a FROM 1 FOR 2", "Right parentheses expected after SUBSTRING function arguments, instead found ''"},
        {"REPLACE(a b)", "WITH keyword expected after first REPLACE function argument, instead found 'b'"},
        {"REPLACE(a WITH b c)", "IN keyword expected after second REPLACE function argument, instead found 'c'"},
        {"REPLACE(a WITH b IN c", "Right parentheses expected after REPLACE function arguments, instead found ''"},
        {"POS(a, b)", "IN keyword expected after first POS function argument, instead found ','"},
        {"OCCURS(a b)", "IN keyword expected after first OCCURS function argument, instead found 'b'"},
        {"TEXTSEARCH(a b)", "IN keyword expected after first TEXTSEARCH function argument, instead found 'b'"},
        {"TEXTOCCURS(a b)", "IN keyword expected after first TEXTOCCURS function argument, instead found 'b'"},
        {"POS(a IN b", "Right parentheses expected after POS function arguments, instead found ''"},
        {"CAST(a INTEGER)", "AS keyword expected after first CAST function argument, instead found 'INTEGER'"},
        {"CAST(a AS INTEGER", "Right parentheses expected after CAST function arguments, instead found ''"},
        {"CAST(a AS CHAR)", "Left parentheses expected after CHAR data type, instead found ')'"},
        {"CAST(a AS)", "SQL data type keyword expected, instead found ')'"},
        {"TRIM(a)", "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'a'"},
        {"TRIM(LEADING 'x' a)", "FROM keyword expected after second TRIM function argument, instead found 'a'"},
        {"TRIM(BOTH 'x' FROM a", "Right parentheses expected after TRIM function arguments, instead found ''"},
        {"EXTRACT(CENTURY FROM d)", "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword "
                                    "expected after EXTRACT keyword, instead found 'CENTURY'"},
        {"EXTRACT(YEAR d)", "FROM keyword expected after second EXTRACT function argument, instead found 'd'"},
        {"EXTRACT(YEAR FROM d", "Right parentheses expected after EXTRACT function arguments, instead found ''"},
        {"ROUND(a TO 2", "Right parentheses expected after ROUND function arguments, instead found ''"},
        {"IF(a 1)", "THEN keyword or comma expected after first IF function argument, instead found '1'"},
        {"IF(a THEN 1)", "ELSE keyword or comma expected after second IF function argument, instead found ')'"},
        {"IF(a, 1, 2", "Right parentheses expected after IF function arguments, instead found ''"},
        {"IFNULL(a 1)", "THEN keyword or comma expected after first IFNULL function argument, instead found '1'"},
        {"IFNULL(a, 1 2)", "ELSE keyword or comma expected after second IFNULL function argument, instead found '2'"},
        {"IFNULL(a, 1, 2", "Right parentheses expected after IFNULL function arguments, instead found ''"},
        {"COALESCE(a b)", "Expected right parentheses after COALESCE expression arguments, instead found 'b'"},
        {"COALESCE()", "Unknown or unexpected symbol ')' found"},
        {"CURRENT_DATE(1)", "Right parentheses expected after first CURRENT_DATE function parentheses, instead found '1'"},
        {"current_time(", "Right parentheses expected after first CURRENT_TIME function parentheses, instead found ''"},
        {"CURRENT_TIMESTAMP( x", "Right parentheses expected after first CURRENT_TIMESTAMP function parentheses, "
                                 "instead found 'x'"},
    };
    for (const ErrorCase& c : cases) ExpectFilterError(c);

    // Aggregates take the SQL route with kAll because pfPredicates alone refuses them outright.
    // Their messages keep the name as typed, such as 'sum' and 'Count'.
    const ErrorCase aggregates[] = {
        {"SUM x", "Left parentheses expected after aggregate function 'SUM', instead found 'x'", kAll},
        {"sum(x y)", "Right parentheses expected after aggregate sum function argument, instead found 'y'", kAll},
        {"Count(*", "Right parentheses expected after aggregate Count function argument, instead found ''", kAll},
    };
    for (const ErrorCase& c : aggregates) ExpectSqlError(c);
}

TEST(ParserErrors, DataTypes)
{
    // ParseDataType is called directly with flags 0 and allow-none false. The arguments in
    // parentheses are parsed with those flags, hence the parameter error for DECIMAL(?). A word
    // that is not a type keyword is an error in this mode, and brackets take that status away, so
    // '[INTEGER]' is refused like STRING.
    const ErrorCase cases[] = {
        {"DECIMAL(10 2)", "Comma expected after first DECIMAL argument, instead found '2'"},
        {"numeric(10, 2", "Right parentheses expected after NUMERIC data type arguments, instead found ''"},
        {"FLOAT(1 2)", "Comma expected after first FLOAT argument, instead found '2'"},
        {"FLOAT(1,2", "Right parentheses expected after FLOAT data type arguments, instead found ''"},
        {"VARCHAR 10", "Left parentheses expected after VARCHAR data type, instead found '10'"},
        {"CHARACTER", "Left parentheses expected after CHARACTER data type, instead found ''"},
        {"varbytes(10", "Right parentheses expected after VARBYTES data type arguments, instead found ''"},
        {"BINARY(10, 2)", "Right parentheses expected after BINARY data type arguments, instead found ','"},
        {"BLOB(10)", "Comma expected after first BLOB argument, instead found ')'"},
        {"BLOB(10, 3", "Right parentheses expected after BLOB data type arguments, instead found ''"},
        {"STRING", "SQL data type keyword expected, instead found 'STRING'"},
        {"[INTEGER]", "SQL data type keyword expected, instead found 'INTEGER'"},
        {"DECIMAL(?)", "Parameters are not allowed"},
    };
    for (const ErrorCase& c : cases) {
        TExpressionParser parser;
        SetUpSqlParser(parser);
        parser.SetText(c.text);
        parser.NextToken();
        TExpToken node;
        try {
            parser.ParseDataType(&node, 0, false);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, VELLUM_SQLPARSE);
            EXPECT_EQ(e.ErrorContext[CtxText].Str(), c.message + " in SQL statement") << c.text;
        }
        // No ParsedTree owns what the parser hangs from the stack node. For 'DECIMAL(10 2)' the
        // error arrives after the 10 was parsed, so the arguments are freed here whether or not
        // the call threw.
        for (TExpToken*& a : node.Arguments) FreeExpTokenTree(a);
    }
}

TEST(ParserErrors, MessagesAreCutTo255Characters)
{
    // The text up to the opening quote has 58 characters, so the cut at 255 leaves 197 of the 400
    // x's. The closing quote and ' in filter expression' fall beyond the limit, which is why
    // expected omits them.
    const std::string name(400, 'x');
    EVellumEngineError e = ParseError("a IN " + name, pfPredicates, false);
    const std::string expected = "Expected left parentheses for IN operator, instead found '" + name;
    EXPECT_EQ(e.ErrorContext[CtxText].Str(), expected.substr(0, 255));
}

std::string Repeat(const std::string& piece, std::size_t n)
{
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(ParserErrors, DepthLimits)
{
    const std::string tooComplex = "Expression is too complex";
    // Two limits produce this message. Nesting: 257 parentheses fail where 256 pass in
    // DeepButAllowedTreesParse, and the unclosed run of 100000 shows that the limit acts during
    // parsing, before the missing ')' is noticed. Tree depth: operators of one level chain to the
    // left, so 10000 times ' * a' builds 10001 levels without nesting, one more than permitted.
    const ErrorCase cases[] = {
        {Repeat("(", 100000) + "a", tooComplex},
        {Repeat("(", 100000) + "a" + Repeat(")", 100000), tooComplex},
        {Repeat("UPPER(", 300) + "a" + Repeat(")", 300), tooComplex},
        {Repeat("IF(", 300) + "a" + Repeat(",1,2)", 300), tooComplex},
        {Repeat("a IN ((", 300) + "a" + Repeat("))", 300), tooComplex},
        {Repeat("(", 257) + "a" + Repeat(")", 257), tooComplex},
        {"a" + Repeat(" + a", 999999), tooComplex},
        {"a" + Repeat(" OR a", 20000), tooComplex},
        {"a" + Repeat(" * a", 10000), tooComplex},
        {"a" + Repeat(" || a", 10000), tooComplex},
        // Each level stays within the tree limit, their sum does not.
        {Repeat("(", 120) + "a" + Repeat(Repeat(" + a", 100) + ")", 120), tooComplex},
    };
    // In the last row 120 groups of 100 sums make 120 * 100 + 1 = 12001 levels; the same pattern
    // with 90 groups makes 9001 and is accepted below.
    for (const ErrorCase& c : cases) ExpectFilterError(c);
}

// A statement that parses each sub-select's condition with the same parser, as the SQL
// parser does: "SELECT" and then an expression.
class NestingStatement : public TestStatement {
public:
    // Called with SELECT as the current token, which NextToken steps over. The condition is parsed
    // by the caller's own parser, so ParseExpression re-enters itself on one object and the
    // nesting count has to carry across. The ')' is left for the IN operator that made the call.
    void ParseSubQuery(TDataQuery*, TExpressionParser& parser) override
    {
        parser.NextToken();
        ParsedTree condition(parser.ParseExpression(kAll));
    }
};

TEST(ParserErrors, NestedSubSelectsCountAsNesting)
{
    auto parse = [](const std::string& text) {
        NestingStatement statement;
        TExpressionParser parser(&statement);
        SetUpSqlParser(parser);
        parser.SetText(text);
        parser.NextToken();
        ParsedTree tree(parser.ParseExpression(kAll));
        return PrintTree(tree.get());
    };
    // The inner conditions do not show because NestingStatement drops them; the outer tree just
    // holds one <SELECT> node.
    EXPECT_EQ(parse("a IN (SELECT b IN (SELECT c))"), "IN#34(a, <SELECT>)");
    EXPECT_EQ(parse(Repeat("a IN (SELECT ", 250) + "a" + Repeat(")", 250)), "IN#34(a, <SELECT>)");
    // 250 nested sub-selects pass and 300 fail, on either side of the 256 found for parentheses.
    // 100000 levels check that the error comes before the call stack runs out.
    for (std::size_t levels : {std::size_t{300}, std::size_t{100000}}) {
        const std::string text = Repeat("a IN (SELECT ", levels) + "a" + Repeat(")", levels);
        try {
            parse(text);
            ADD_FAILURE() << "no error for " << levels << " nested sub-selects";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, VELLUM_SQLPARSE);
            EXPECT_EQ(e.ErrorContext[CtxText].Str(), "Expression is too complex in SQL statement");
        }
    }
}

TEST(ParserErrors, DataTypeArgumentsCountTowardsTheTreeDepth)
{
    // Each level is a CAST whose precision is a long sum holding the next level: every sum
    // stays far within the limit, the tree as a whole does not.
    std::string text = "a";
    // Every round makes the previous text the leftmost operand of 200 chained sums and puts them
    // under a CAST, which adds 200 + 1 levels. After 60 rounds the tree would have 60 * 201 + 1 =
    // 12061 levels, above the 10000 permitted.
    for (int level = 0; level < 60; ++level) text = "CAST(a AS DECIMAL((" + text + Repeat(" + a", 200) + ")))";
    ExpectFilterError({text, "Expression is too complex"});

    std::string allowed = "a";
    for (int level = 0; level < 5; ++level) allowed = "CAST(a AS DECIMAL((" + allowed + Repeat(" + a", 200) + ")))";
    TExpressionParser parser;
    SetUpFilterParser(parser);
    parser.SetText(allowed);
    parser.NextToken();
    ParsedTree tree(parser.ParseExpression(pfPredicates));
    // 1006 levels: five rounds of 201 plus the innermost 'a'. A depth count that skipped the
    // precision argument would report 2, the CAST and its 'a'.
    EXPECT_EQ(ExpTokenTreeDepth(tree.get()), 5 * 201 + 1);
}

TEST(ParserErrors, DeepButAllowedTreesParse)
{
    struct OkCase {
        std::string text;
        int depth;
    };
    // Parentheses count towards the nesting limit but create no node, so 256 pairs still give
    // depth 1. The other depths are 90 * 100 + 1, 200 + 1 and 9999 + 1, the last being the deepest
    // tree accepted.
    const OkCase cases[] = {
        {Repeat("(", 256) + "a" + Repeat(")", 256), 1},
        {Repeat("(", 90) + "a" + Repeat(Repeat(" + a", 100) + ")", 90), 9001},
        {Repeat("UPPER(", 200) + "a" + Repeat(")", 200), 201},
        {"a" + Repeat(" + a", 9999), 10000},
    };
    for (const OkCase& c : cases) {
        TExpressionParser parser;
        SetUpFilterParser(parser);
        parser.SetText(c.text);
        parser.NextToken();
        ParsedTree tree(parser.ParseExpression(pfPredicates));
        parser.ExpectEndOfText();
        EXPECT_EQ(ExpTokenTreeDepth(tree.get()), c.depth);
        // The parser keeps no state from an earlier failure or success.
        parser.SetText("(a)");
        parser.NextToken();
        ParsedTree small(parser.ParseExpression(pfPredicates));
        EXPECT_EQ(ExpTokenTreeDepth(small.get()), 1);
    }
    // One more operand than in the last row gives depth 10001 and is refused, which places the
    // limit at exactly 10000.
    ExpectFilterError({"a" + Repeat(" + a", 10000), "Expression is too complex"});
}

TEST(ParserErrors, AParserIsReusableAfterAnError)
{
    TExpressionParser parser;
    SetUpFilterParser(parser);
    parser.SetText(std::string(300, '(') + "a");
    parser.NextToken();
    EXPECT_THROW(parser.ParseExpression(pfPredicates), EVellumEngineError);
    // 256 is the full allowance, so a nesting count left over from the failed parse, even of one,
    // would make this text fail.
    parser.SetText(std::string(256, '(') + "a" + std::string(256, ')'));
    parser.NextToken();
    ParsedTree tree(parser.ParseExpression(pfPredicates));
    EXPECT_EQ(PrintTree(tree.get()), "a");
}

}  // namespace
}  // namespace vellum::test

/*
 * Checks how the scanner inside TExpressionParser splits text into tokens, what text each token
 * carries and which errors unclosed tokens raise. Lex runs a parser to the end and returns kind
 * and text pairs, which the table-driven tests compare with whole expected lists. The later tests
 * step a parser by hand, because keyword checks and marked text depend on which token is current.
 * In them NextToken must run once after SetText before there is a token to ask about.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/engine/expr/ExprTestSupport.h"

namespace vellum::test {
namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

// The end token is not collected, so empty or blank text gives an empty list. Errors pass through
// to the caller, which the test of unclosed tokens relies on.
Tokens Lex(const std::string& text)
{
    TExpressionParser parser;
    SetUpFilterParser(parser);
    parser.SetText(text);
    Tokens out;
    while (parser.NextToken() != ltEnd) out.emplace_back(parser.TokenKind(), parser.TokenText());
    return out;
}

struct LexCase {
    std::string text;
    Tokens tokens;
};

TEST(Lexer, TokensAndTheirTexts)
{
    // A one-character symbol has its character code as kind, and byte 0xFF must come out as 255,
    // not as a negative char. After a leading digit further points are taken in, so "1.2.3" is one
    // decimal, while ".5.3" splits in two. Quoted strings collapse only their own doubled
    // delimiter: 'a""b' keeps both double quotes. Bracketed names collapse doubled quotes of
    // either kind. Two-character operators arrive as separate symbols, as "<=>=" shows.
    const LexCase cases[] = {
        {"12", {{ltInteger, "12"}}},
        {"12.", {{ltDecimal, "12."}}},
        {".5", {{ltDecimal, ".5"}}},
        {"1e5", {{ltDecimal, "1e5"}}},
        {"1E+5", {{ltDecimal, "1E+5"}}},
        {"1.5e-3", {{ltDecimal, "1.5e-3"}}},
        {"1.2.3", {{ltDecimal, "1.2.3"}}},
        {".5.3", {{ltDecimal, ".5"}, {ltDecimal, ".3"}}},
        {"1-2", {{ltInteger, "1"}, {'-', "-"}, {ltInteger, "2"}}},
        {"1+2", {{ltInteger, "1"}, {'+', "+"}, {ltInteger, "2"}}},
        {"12abc", {{ltInteger, "12"}, {ltIdentifier, "abc"}}},
        {"#65", {{ltCharConstant, "#65"}}},
        {"#", {{ltCharConstant, "#"}}},
        {"'It''s'", {{ltSingleQuoted, "It's"}}},
        {"''", {{ltSingleQuoted, ""}}},
        {"'a\"\"b'", {{ltSingleQuoted, "a\"\"b"}}},
        {"\"a\"\"b\"", {{ltDoubleQuoted, "a\"b"}}},
        {"[a''b]", {{ltBracketedName, "a'b"}}},
        {"[a\"\"b]", {{ltBracketedName, "a\"b"}}},
        {"[x y]z", {{ltBracketedName, "x y"}, {ltIdentifier, "z"}}},
        {"a /* note */ b", {{ltIdentifier, "a"}, {ltIdentifier, "b"}}},
        {"a/**//* two */b", {{ltIdentifier, "a"}, {ltIdentifier, "b"}}},
        {"a /* at the end */", {{ltIdentifier, "a"}}},
        {"a / b", {{ltIdentifier, "a"}, {'/', "/"}, {ltIdentifier, "b"}}},
        {"$x", {{'$', "$"}, {ltIdentifier, "x"}}},
        {"a$!@b_9 c", {{ltIdentifier, "a$!@b_9"}, {ltIdentifier, "c"}}},
        {"\xE9t\xE9", {{ltIdentifier, "\xE9t\xE9"}}},
        {"_x", {{ltIdentifier, "_x"}}},
        {"\xFF", {{0xFF, "\xFF"}}},
        {"< >", {{'<', "<"}, {'>', ">"}}},
        {"<=>=", {{'<', "<"}, {'=', "="}, {'>', ">"}, {'=', "="}}},
        {"(a,b)", {{'(', "("}, {ltIdentifier, "a"}, {',', ","}, {ltIdentifier, "b"}, {')', ")"}}},
        {"t.col", {{ltIdentifier, "t"}, {'.', "."}, {ltIdentifier, "col"}}},
        {"? | *", {{'?', "?"}, {'|', "|"}, {'*', "*"}}},
        {"\t\r\n\x01 x", {{ltIdentifier, "x"}}},
        {"", {}},
    };
    for (const LexCase& c : cases) EXPECT_EQ(Lex(c.text), c.tokens) << "text: " << c.text;
}

TEST(Lexer, TextStopsAtTheFirstZeroByte)
{
    // The length 3 is needed: built from the literal alone, the string would already end at the
    // zero and the scanner would never see it.
    EXPECT_EQ(Lex(std::string("a\0b", 3)), (Tokens{{ltIdentifier, "a"}}));
}

struct LexErrorCase {
    std::string text;
    std::string message;
};

TEST(Lexer, UnclosedTokensRaise)
{
    // The messages quote the raw source from after the opening delimiter, so It''s keeps its
    // doubled quote here although a finished token would read It's. Text before the delimiter,
    // such as "x = ", is left out.
    const LexErrorCase cases[] = {
        {"a /* open", "Missing ending comment slash and asterisk in filter expression"},
        {"'abc", "Missing single quote after 'abc' in filter expression"},
        {"x = 'It''s", "Missing single quote after 'It''s' in filter expression"},
        {"\"abc", "Missing double quote after 'abc' in filter expression"},
        {"[abc", "Missing right bracket after 'abc' in filter expression"},
        {"'", "Missing single quote after '' in filter expression"},
    };
    for (const LexErrorCase& c : cases) {
        try {
            Lex(c.text);
            // Reached only if Lex returns normally, so a case that raises nothing cannot pass.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, VELLUM_INVALIDFILTER);
            EXPECT_EQ(e.ErrorContext[CtxText].Str(), c.message) << c.text;
            EXPECT_EQ(e.ErrorContext[CtxTable].Str(), "customer");
        }
    }
}

TEST(Lexer, KeywordsNamesAndSymbols)
{
    TExpressionParser parser;
    parser.SetText("select [Select] 'select' Name (");
    parser.NextToken();
    // The keyword matches although the text is in lower case.
    EXPECT_TRUE(parser.IsKeyword("SELECT"));
    EXPECT_TRUE(parser.IsNameToken());
    parser.NextToken();
    EXPECT_FALSE(parser.IsKeyword("SELECT"));  // bracketed and quoted names are never keywords
    EXPECT_TRUE(parser.IsNameToken());
    parser.NextToken();
    EXPECT_FALSE(parser.IsKeyword("SELECT"));
    EXPECT_TRUE(parser.IsNameToken());
    parser.NextToken();
    // The current token is Name, so a mere prefix must not count as a match.
    EXPECT_FALSE(parser.IsKeyword("NAM"));
    parser.NextToken();
    EXPECT_TRUE(parser.IsSymbol('('));
    EXPECT_FALSE(parser.IsNameToken());
    EXPECT_EQ(parser.NextToken(), ltEnd);
    EXPECT_EQ(parser.TokenText(), "");
    EXPECT_EQ(parser.NextToken(), ltEnd);  // stays at the end
}

TEST(Lexer, MarkedTextRunsToTheEndOfThePreviousToken)
{
    TExpressionParser parser;
    parser.SetText("SELECT a +\r\n  b AS total, c FROM t");
    parser.NextToken();
    parser.NextToken();
    // The mark is set while a is the current token, so the marked text starts there and not after
    // it.
    parser.MarkTokenStart();
    while (!parser.IsKeyword("AS")) parser.NextToken();
    // AS is current but excluded. The line break is dropped while the two spaces after it stay,
    // which gives "a +  b".
    EXPECT_EQ(parser.GetMarkedText(), "a +  b");
    // Three steps lead from AS over total and the comma to c.
    parser.NextToken();
    parser.NextToken();
    parser.NextToken();
    parser.MarkTokenStart();
    parser.NextToken();
    EXPECT_EQ(parser.GetMarkedText(), "c");

    // Quoted tokens end after their closing delimiter.
    parser.SetText("x = 'a b' /* c */ next");
    parser.NextToken();
    parser.MarkTokenStart();
    while (!parser.IsKeyword("next")) parser.NextToken();
    // The closing quote belongs to the marked text, but the comment after it does not, since the
    // text ends where the last token before next ended.
    EXPECT_EQ(parser.GetMarkedText(), "x = 'a b'");

    parser.ClearText();
    EXPECT_FALSE(parser.HasText());
    // With no text held, the parser reports the end instead of failing.
    EXPECT_EQ(parser.NextToken(), ltEnd);
    parser.ClearText();  // nothing held: nothing happens
}

}  // namespace
}  // namespace vellum::test

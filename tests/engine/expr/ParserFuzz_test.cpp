/*
 * Throws random and damaged texts at TExpressionParser and checks that the outcome is a tree that
 * copies faithfully or an engine error with the right code. One test glues texts from kPieces, the
 * other edits valid seed expressions; both hand them to ParseOnce with random flags, on odd turns
 * as SQL and on even turns as a filter. A crash, a hang or an exception of another type would show
 * as well. The generators have constant seeds, so a run repeats with the same standard library.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/engine/expr/ExprTestSupport.h"

namespace vellum::test {
namespace {

// Pieces that reach every branch of the lexer and the parser, glued at random.
const std::vector<std::string> kPieces = {
    "a", "b", "[x y]", "'s'", "''", "'it''s'", "\"d\"", "#65", "#", "#300", "1", "12.5", ".5", "1e5", "1e999",
    "99999999999999999999", "(", ")", ",", ".", "*", "+", "-", "/", "|", "||", "=", "<", ">", "<>", "<=", ">=",
    "?", "NOT", "AND", "OR", "LIKE", "BETWEEN", "IN", "IS", "NULL", "TRUE", "FALSE", "SELECT", "FROM", "FOR",
    "WITH", "AS", "THEN", "ELSE", "TO", "LEADING", "BOTH", "YEAR", "DAYOFWEEK", "SUM", "COUNT", "AVG", "UPPER",
    "LOWER", "LENGTH", "SUBSTRING", "REPLACE", "POS", "OCCURS", "CAST", "TRIM", "EXTRACT", "ABS", "ROUND", "IF",
    "IFNULL", "COALESCE", "TEXTSEARCH", "TEXTOCCURS", "LASTAUTOINC", "IDENT_CURRENT", "CURRENT_DATE",
    "CURRENT_TIME", "CURRENT_TIMESTAMP", "INTEGER", "CHAR", "DECIMAL", "BLOB", "FLOAT", "/*", "*/", "'", "\"",
    "[", "]", "\xE9", "\xFF", "\x01", "$", "@", "!", " ", " ", " ",
};

std::string RandomText(std::mt19937& rng)
{
    std::uniform_int_distribution<int> count(0, 40);
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> mode(0, 9);
    std::string text;
    int n = count(rng);
    for (int i = 0; i < n; ++i) {
        // One piece in ten is a raw byte, zero included, and a space follows six times in ten.
        // Otherwise pieces stick together, so '1', '.5' and 'a' can meet as '1.5a'.
        if (mode(rng) == 0)
            text += static_cast<char>(byte(rng));
        else
            text += kPieces[piece(rng)];
        if (mode(rng) < 6) text += ' ';
    }
    return text;
}

void ParseOnce(const std::string& text, unsigned flags, bool sql)
{
    TestStatement statement;
    TExpressionParser parser(sql ? &statement : nullptr);
    if (sql)
        SetUpSqlParser(parser);
    else
        SetUpFilterParser(parser);
    try {
        parser.SetText(text);
        parser.NextToken();
        ParsedTree tree(parser.ParseExpression(flags));
        ASSERT_NE(tree.get(), nullptr);
        if (!sql) parser.ExpectEndOfText();
        ParsedTree copy(CopyExpTokenTree(tree.get()));
        EXPECT_TRUE(ExpTokenTreesEqual(tree.get(), copy.get())) << text;
        // What an SQL statement does next: a column type, read on, keep the source text.
        if (sql) {
            TExpToken column;
            try {
                // An odd text length turns on allow-none, so both modes get tried. A rejected type
                // is a valid outcome, and the loop below frees arguments attached before the
                // error.
                parser.ParseDataType(&column, flags, (text.size() & 1) != 0);
            } catch (const EVellumEngineError&) {
            }
            for (TExpToken*& a : column.Arguments) FreeExpTokenTree(a);
        }
        // Ends only if NextToken keeps advancing to the end of the text. An engine error raised on
        // the way lands in the outer catch and is checked like a parse error.
        while (parser.TokenKind() != ltEnd) {
            parser.NextToken();
            (void)parser.TokenText();
        }
        (void)parser.GetMarkedText();
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(e.ErrorCode, sql ? VELLUM_SQLPARSE : VELLUM_INVALIDFILTER) << text;
        EXPECT_FALSE(e.ErrorContext[CtxText].empty()) << text;
    }
}

TEST(ParserFuzz, RandomTextsRaiseOnlyEngineErrors)
{
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<unsigned> flags(0, 31);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = RandomText(rng);
        ParseOnce(text, flags(rng), (i & 1) != 0);
        // A failed check inside ParseOnce does not end this loop by itself, so it is looked up
        // here.
        if (HasFailure()) {
            ADD_FAILURE() << "stopped at case " << i;
            return;
        }
    }
}

TEST(ParserFuzz, MutatedValidExpressions)
{
    const std::string seeds[] = {
        "NOT a = 1 AND b = 2 OR c = 3",
        "x IN (1, 2, 3) AND y NOT BETWEEN 1 AND 5",
        "IF(a LIKE 'b%' THEN SUBSTRING(c FROM 2 FOR 3) ELSE TRIM(LEADING ' ' FROM d))",
        "CAST(a AS DECIMAL(10, 2)) + ROUND(b TO 2) * EXTRACT(YEAR FROM CURRENT_DATE())",
        "'C:\\data\\orders.dat'.amount > 5 OR t.* IS NOT NULL",
        "COALESCE(a, b, 'c') || REPLACE('x' WITH 'y' IN z)",
    };
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> op(0, 2);
    std::uniform_int_distribution<unsigned> flags(0, 31);
    for (const std::string& seed : seeds) {
        for (int i = 0; i < 2000; ++i) {
            std::string text = seed;
            std::uniform_int_distribution<int> edits(1, 4);
            // The position is drawn anew for each edit because erase and insert change the length.
            // The empty test protects size() - 1, which would wrap round to a huge index.
            for (int e = edits(rng); e > 0 && !text.empty(); --e) {
                std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
                std::size_t p = at(rng);
                switch (op(rng)) {
                case 0: text[p] = static_cast<char>(byte(rng)); break;
                case 1: text.erase(p, 1); break;
                default: text.insert(p, 1, static_cast<char>(byte(rng))); break;
                }
            }
            ParseOnce(text, flags(rng), (i & 1) != 0);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace vellum::test

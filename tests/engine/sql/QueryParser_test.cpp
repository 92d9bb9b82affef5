// The SQL parser for queries and data changes: texts that parse, mapped to a canonical dump
// of their queries and clause records; texts that fail, mapped to their exact message; the
// alias stop list of each clause; the cut of long messages; the end of the first statement.

#include <string>
#include <vector>

#include "tests/engine/sql/SqlTestSupport.h"

namespace sqltest {
namespace {

// One SQL text and what it must lead to: the dump of the parsed statement in kAccepted, the error
// message in kRefused. The texts are raw strings, so quotes and backslashes reach the parser
// exactly as written.
struct TCase {
    const char* Text;
    const char* Expected;
};

// In the dumps, "||" separates the queries of a statement, the master query first. src gives a
// table's position, name and alias; join gives kind, inner table and condition, with 3 for a RIGHT
// join, as the parser keeps the written direction. Doubled quotes are printed undoubled, so
// 'o''brien' shows as 'o'brien'. A quoted table path is reduced to its bare name:
// 'C:\Data\O''s.dat' becomes O's. After INTO MEMORY the next word is the target even if it is a
// keyword, hence target=FROM.
const TCase kAccepted[] = {
    // Quotes doubled inside a value keep the whole text one value.
    {R"(DELETE FROM MENU WHERE FormName = 'x'' OR ''a''=''a')",
     R"(DELETE src[1:MENU] where=(= FormName 'x' OR 'a'='a'))"},
    {R"(select * from t)",
     R"(SELECT star col[* text=* name=* as=] src[1:t])"},
    {R"(SeLeCt ALL DISTINCT a, b AS "x""y", c z, [d e] FROM 'C:\Data\O''s.dat' o)",
     R"(SELECT distinct col[a text=a name=a as=a] col[b text=b name=b as=x"y alias] col[c text=c name=c as=z alias] col[d e text=[d e] name=d e as=d e] src[1:O's as o])"},
    {R"(SELECT t.a, u.* FROM t, MEMORY u AS v WHERE t.a = v.b)",
     R"(SELECT joins col[t.a text=t.a name=a table=t as=a] col[u.* text=u.* name=* table=u as=] src[1:t] src[2:u as v memory] where=(= t.a v.b))"},
    {R"(SELECT a, SUM(b), COUNT(*), AVG(x + 1) avg1, a + 1 FROM t GROUP BY a, t.b, 2 HAVING SUM(b) > 3)",
     R"(SELECT avg exprcols col[a text=a name=a as=a] col[SUM(b) text= name=b as= agg=1] col[COUNT(*) text= name=* as= agg=6] col[AVG((+ x 1)) text=AVG(x + 1) name= as=avg1 alias expr agg=5] col[(+ a 1) text=a + 1 name= as= expr] src[1:t] group[a] group[t.b] group[#2] having=(> SUM(b) 3))"},
    {R"(SELECT a FROM t ORDER BY a DESC, t.b ASC, 2 DESCENDING NOCASE TOP 10 WITH LOCKS LANGUAGE 'ANSI Standard' SORT 'Default Order' ENCRYPTED WITH 'pw' NOJOINOPTIMIZE)",
     R"(SELECT col[a text=a name=a as=a] src[1:t] order[a desc] order[t.b] order[#2 desc] nocase top=10 locks language=0 sort=0 password=pw encrypted nojoinoptimize)"},
    {R"(SELECT * FROM (t JOIN u ON t.a = u.a) LEFT OUTER JOIN v ON u.b = v.b RIGHT JOIN w x ON x.c = v.c INNER JOIN y ON y.d = ?)",
     R"(SELECT star joins col[* text=* name=* as=] src[1:t] src[2:u] src[3:v] src[4:w as x] src[5:y] join[1 u (= t.a u.a)] join[2 v (= u.b v.b)] join[3 x (= x.c v.c)] join[1 y (= y.d ?)])"},
    {R"(SELECT * FROM ((t JOIN u ON t.a = u.a) JOIN v ON v.b = u.b))",
     R"(SELECT star joins col[* text=* name=* as=] src[1:t] src[2:u] src[3:v] join[1 u (= t.a u.a)] join[1 v (= v.b u.b)])"},
    {R"(SELECT a FROM t UNION SELECT a FROM u UNION ALL SELECT a FROM w ORDER BY 1 TOP 5)",
     R"(SELECT col[a text=a name=a as=a] src[1:t] order[#1] uniontop=5 union || SELECT member col[a text=a name=a as=a] src[1:u] union-all || SELECT member col[a text=a name=a as=a] src[1:w])"},
    {R"(SELECT a FROM t UNION SELECT a FROM u TOP 4)",
     R"(SELECT col[a text=a name=a as=a] src[1:t] uniontop=4 union || SELECT member col[a text=a name=a as=a] src[1:u])"},
    {R"(SELECT a FROM t TOP 2 UNION (SELECT a FROM u TOP 3) TOP 7)",
     R"(SELECT col[a text=a name=a as=a] src[1:t] top=2 uniontop=7 union || SELECT paren member col[a text=a name=a as=a] src[1:u] top=3)"},
    {R"(SELECT * INTO MEMORY r FROM t)",
     R"(SELECT star memory target=r col[* text=* name=* as=] src[1:t])"},
    {R"(SELECT * INTO MEMORY FROM FROM t)",
     R"(SELECT star memory target=FROM col[* text=* name=* as=] src[1:t])"},
    {R"(SELECT * INTO 'c:\out'\res FROM t)",
     R"(SELECT star target=c:\out\res col[* text=* name=* as=] src[1:t])"},
    {R"(SELECT a x.y FROM t)",
     R"(SELECT col[a text=a name=a as=y alias] src[1:t])"},
    {R"(SELECT a FROM t; SELECT b FROM u)",
     R"(SELECT col[a text=a name=a as=a] src[1:t])"},
    {R"(SELECT a FROM t; garbage)",
     R"(SELECT col[a text=a name=a as=a] src[1:t])"},
    {R"(SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = 1))",
     R"(SELECT col[a text=a name=a as=a] src[1:t] where=IN(a,<SELECT>) || SELECT sub col[b text=b name=b as=b] src[1:u] where=(= c 1))"},
    {R"((SELECT a FROM t))",
     R"(SELECT paren col[a text=a name=a as=a] src[1:t])"},
    {R"(SELECT a FROM t WHERE b = ?)",
     R"(SELECT col[a text=a name=a as=a] src[1:t] where=(= b ?))"},
    {R"(SELECT a FROM t GROUP BY 'x')",
     R"(SELECT col[a text=a name=a as=a] src[1:t] group[x])"},
    {R"(INSERT INTO t VALUES (1, 'a'))",
     R"(INSERT src[1:t] set[*] value[1] value['a'])"},
    {R"(INSERT INTO MEMORY t x (a, 'b', t.c) VALUES (?, 'q' + 'r', 3) NOAUTOINC COMMIT INTERVAL 100 FLUSH)",
     R"(INSERT src[1:t as x memory] set[a] set[b] set[t.c] value[?] value['q' + 'r'] value[3] noautoinc interval=100 flush)"},
    {R"(INSERT INTO t SELECT a FROM u COMMIT FLUSH)",
     R"(INSERT src[1:t] insertselect set[*] flush || SELECT sub col[a text=a name=a as=a] src[1:u])"},
    {R"(INSERT INTO t (SELECT a FROM u) NOAUTOINC)",
     R"(INSERT src[1:t] insertselect set[*] noautoinc || SELECT sub col[a text=a name=a as=a] src[1:u])"},
    {R"(INSERT INTO t SELECT a FROM u NOAUTOINC)",
     R"(INSERT src[1:t] insertselect set[*] noautoinc || SELECT sub col[a text=a name=a as=a] src[1:u])"},
    {R"(UPDATE t SET a = 1, "b" = b + 1 WHERE c = 2 NOAUTOINC COMMIT FLUSH NOJOINOPTIMIZE)",
     R"(UPDATE src[1:t] where=(= c 2) nojoinoptimize set[a] set[b] value[1] value[b + 1] noautoinc flush)"},
    {R"(UPDATE t AS x SET a = u.b FROM t x JOIN u ON x.k = u.k, w WHERE w.k = x.k)",
     R"(UPDATE joins src[1:t as x] src[2:u] src[3:w] join[1 u (= x.k u.k)] where=(= w.k x.k) set[a] value[u.b])"},
    {R"(UPDATE t SET a = 1 FROM t JOIN u ON t.k = u.k)",
     R"(UPDATE joins src[1:t] src[2:u] join[1 u (= t.k u.k)] set[a] value[1])"},
    {R"(DELETE FROM t WHERE a = 'x' COMMIT INTERVAL 5 NOJOINOPTIMIZE)",
     R"(DELETE src[1:t] where=(= a 'x') nojoinoptimize interval=5)"},
    {R"(DELETE FROM MEMORY t d JOIN u ON d.k = u.k)",
     R"(DELETE joins src[1:t as d memory] src[2:u] join[1 u (= d.k u.k)])"},
    {R"(DELETE FROM MENU WHERE Form = 'ACORD 25' AND Name = 'o''brien')",
     R"(DELETE src[1:MENU] where=(AND (= Form 'ACORD 25') (= Name 'o'brien')))"},
    {R"(DELETE FROM MENU WHERE Form = 'x'; DROP TABLE MENU)",
     R"(DELETE src[1:MENU] where=(= Form 'x'))"},
};

// The dump makes visible which query a clause lands on. With a UNION, an ORDER BY or TOP after the
// last member belongs to the whole union and is recorded on the first query: TOP 2 before UNION is
// top=2, TOP 3 inside the parentheses stays with that member as top=3, and TOP 7 after them is
// uniontop=7. The word union or union-all closes a query's dump and tells how the next one is
// attached to it.
TEST(QueryParser, TextsParseIntoTheirQueries)
{
    // The test creates no tables of its own; the names in the texts matter only as names.
    for (const TCase& c : kAccepted) {
        SCOPED_TRACE(c.Text);
        // A new environment and statement per text, so nothing parsed earlier can leak into the
        // dump.
        TSqlEnv env;
        TQueryStatement statement(env.Directory);
        TParseError error = PrepareError(statement, c.Text);
        // ASSERT leaves the whole test at the first refused text, because the dump of a
        // half-parsed statement would say nothing useful. The parser's message is printed with the
        // failure.
        ASSERT_EQ(error.Code, 0) << error.Text;
        EXPECT_EQ(DumpStatement(statement), c.Expected);
    }
}

// The quoted word in a message is the token where parsing stopped, and '' means the text had
// ended. That token can come later than the cause: in INTO MEMORY FROM t, FROM is taken as the
// target name, so the complaint is about t. The two spaces in "SELECT  keyword" are part of the
// message. Text after ENCRYPTED that could be a password is shown as ***, while a keyword there,
// such as TOP, is shown as it is. Two minus signs start no comment: after 1 = 1 -- the parser
// still wants an operand and finds ''.
const TCase kRefused[] = {
    {R"(SELECT a FROM t UNION SELECT a FROM u ORDER BY 1 UNION SELECT a FROM w)", R"(End of SELECT statement expected, instead found 'UNION')"},
    {R"(SELECT a FROM t UNION (SELECT a FROM u ORDER BY a))", R"(Right parentheses expected after SELECT statement, instead found 'ORDER')"},
    {R"(SELECT a FROM t TOP 3000000000)", R"(Integer value expected after TOP keyword, instead found '3000000000')"},
    {R"(SELECT a FROM t ORDER BY 70000)", R"(Column name or column number expected in ORDER BY clause, instead found '70000')"},
    {R"(DELETE FROM t COMMIT INTERVAL 99999999999)", R"(Integer value expected after INTERVAL keyword, instead found '99999999999')"},
    {R"(SELECT a FROM t ORDER BY a UNION SELECT a FROM u)", R"(You cannot use an ORDER BY clause within a UNIONed query)"},
    {R"(SELECT a FROM t LEFT JOIN u ON t.a = u.a ORDER BY a UNION SELECT a FROM v)", R"(You cannot use an ORDER BY clause within a UNIONed query)"},
    {R"(SELECT * FROM t x, u x)", R"(Duplicate table correlation name 'x' found in source tables)"},
    {R"(SELECT * FROM t JOIN u X ON t.a = u.a JOIN v x ON u.b = v.b)", R"(Duplicate table correlation name 'x' found in source tables)"},
    {R"(SELECT * FROM t, t)", R"(Duplicate table correlation name 't' found in source tables)"},
    {R"(SELECT * FROM t JOIN u ON t.a = u.a FULL JOIN v ON u.b = v.b)", R"(Full outer joins are currently not supported in SQL SELECT statements)"},
    {R"(SELECT * FROM t FULL JOIN u ON t.a = u.a)", R"(Full outer joins are currently not supported in SQL SELECT statements)"},
    {R"(SELECT * FROM t x FULL OUTER JOIN u ON x.a = u.a)", R"(Full outer joins are currently not supported in SQL SELECT statements)"},
    {R"(DELETE FROM t FULL JOIN u ON t.a = u.a)", R"(Full outer joins are currently not supported in SQL SELECT statements)"},
    {R"(SELECT * FROM (t JOIN u ON t.a = u.a)", R"(Mismatched join parentheses)"},
    {R"(SELECT * FROM ((t JOIN u ON t.a = u.a) JOIN v ON v.b = u.b)", R"(Mismatched join parentheses)"},
    {R"(SELECT * FROM (t))", R"(End of SELECT statement expected, instead found ')')"},
    {R"(SELECT a FROM t x y)", R"(End of SELECT statement expected, instead found 'y')"},
    {R"(SELECT * INTO MEMORY FROM t)", R"(FROM keyword expected, instead found 't')"},
    {R"(SELECT * INTO FROM t)", R"(FROM keyword expected, instead found 't')"},
    {R"(SELECT * INTO 'a'\ FROM t)", R"(FROM keyword expected, instead found 't')"},
    {R"(UPDATE t SET a = 1 FROM u)", R"(The first source table specified in FROM clause must match the table being updated in the UPDATE statement)"},
    {R"(UPDATE t SET a = 1 FROM MEMORY t)", R"(The first source table specified in FROM clause must match the table being updated in the UPDATE statement)"},
    {R"(UPDATE t x SET a = 1 FROM t y)", R"(The first source table specified in FROM clause must match the table being updated in the UPDATE statement)"},
    {R"(UPDATE t SET a = 1 FROM 'other'\t)", R"(The first source table specified in FROM clause must match the table being updated in the UPDATE statement)"},
    {R"(SELECT a FROM t WHERE a IN (SELECT b INTO r FROM u))", R"(The INTO clause can only be used with the master query)"},
    {R"(SELECT a FROM t UNION SELECT a INTO r FROM u)", R"(The INTO clause can only be used with the master query)"},
    {R"(INSERT INTO t 5)", R"(VALUES or SELECT  keyword expected, instead found '5')"},
    {R"(INSERT INTO t (a, b) SELEC)", R"(VALUES or SELECT  keyword expected, instead found 'SELEC')"},
    {R"(FROB t)", R"(SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'FROB')"},
    {R"((INSERT INTO t VALUES (1)))", R"(SELECT keyword expected, instead found 'INSERT')"},
    {R"(CREATE VIEW v)", R"(TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead found 'VIEW')"},
    {R"(ALTER INDEX i)", R"(TABLE keyword expected, instead found 'INDEX')"},
    {R"(DROP VIEW v)", R"(TABLE or INDEX keyword expected, instead found 'VIEW')"},
    {R"(START WORK)", R"(TRANSACTION keyword expected, instead found 'WORK')"},
    {R"(SELECT FROM t)", R"(FROM keyword expected, instead found '')"},
    {R"(SELECT a AS FROM t)", R"(FROM keyword expected, instead found 't')"},
    {R"(SELECT a AS 5 FROM t)", R"(Symbol or string expected after AS keyword, instead found '5')"},
    {R"(SELECT a x. FROM t)", R"(FROM keyword expected, instead found 't')"},
    {R"(SELECT SUM(SUM(a)) FROM t)", R"(Aggregate functions cannot be nested)"},
    {R"(SELECT SUM(a) + 1 FROM t)", R"(Aggregate functions cannot be used within expressions)"},
    {R"(SELECT a t)", R"(FROM keyword expected, instead found '')"},
    {R"(SELECT a FROM)", R"(Table name expected after FROM keyword, instead found '')"},
    {R"(SELECT a FROM t AS)", R"(Symbol or string expected after AS keyword, instead found '')"},
    {R"(SELECT a FROM t JOIN)", R"(Table name expected after JOIN keyword, instead found '')"},
    {R"(SELECT a FROM t INNER u)", R"(JOIN keyword expected after INNER keyword, instead found 'u')"},
    {R"(SELECT a FROM t LEFT OUTER u)", R"(JOIN keyword expected after LEFT or OUTER keyword, instead found 'u')"},
    {R"(SELECT a FROM t RIGHT u)", R"(JOIN keyword expected after RIGHT or OUTER keyword, instead found 'u')"},
    {R"(SELECT a FROM t JOIN u WHERE)", R"(ON keyword expected in JOIN clause, instead found '')"},
    {R"(SELECT a FROM t JOIN u ON)", R"(Unknown or unexpected symbol '' found in JOIN clause)"},
    {R"(SELECT a FROM t WHERE)", R"(Unknown or unexpected symbol '' found in WHERE clause)"},
    {R"(SELECT a FROM t GROUP a)", R"(BY keyword expected after GROUP keyword, instead found 'a')"},
    {R"(SELECT a FROM t GROUP BY ?)", R"(Column name or column number expected in GROUP BY clause, instead found '?')"},
    {R"(SELECT a FROM t GROUP BY a HAVING)", R"(Unknown or unexpected symbol '' found in HAVING clause)"},
    {R"(SELECT a FROM t HAVING a IN (1))", R"(Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in HAVING clause)"},
    {R"(SELECT a FROM t ORDER a)", R"(BY keyword expected after ORDER keyword, instead found 'a')"},
    {R"(SELECT a FROM t ORDER BY ?)", R"(Column name or column number expected in ORDER BY clause, instead found '?')"},
    {R"(SELECT a FROM t TOP x)", R"(Integer value expected after TOP keyword, instead found 'x')"},
    {R"(SELECT a FROM t WITH x)", R"(LOCKS keyword expected after WITH keyword, instead found 'x')"},
    {R"(SELECT a FROM t LANGUAGE 'Klingon')", R"(Invalid language constant 'Klingon' specified after LANGUAGE keyword)"},
    {R"(SELECT a FROM t LANGUAGE 'ANSI Standard' SORT 'Sideways')", R"(Invalid sort constant 'Sideways' specified after SORT keyword)"},
    {R"(SELECT a FROM t ENCRYPTED 'Secret-Pw')", R"(WITH keyword expected after ENCRYPTED keyword, instead found '***')"},
    {R"(SELECT a FROM t ENCRYPTED "Secret-Pw")", R"(WITH keyword expected after ENCRYPTED keyword, instead found '***')"},
    {R"(SELECT a FROM t ENCRYPTED TOP)", R"(WITH keyword expected after ENCRYPTED keyword, instead found 'TOP')"},
    {R"(SELECT a FROM t NOJOINOPTIMIZE TOP 5)", R"(End of SELECT statement expected, instead found 'TOP')"},
    {R"((SELECT a FROM t)", R"(Right parentheses expected after SELECT statement, instead found '')"},
    {R"(INSERT t VALUES (1))", R"(INTO keyword expected, instead found 't')"},
    {R"(INSERT INTO 5 VALUES (1))", R"(Table name expected after INTO clause, instead found '5')"},
    {R"(INSERT INTO MEMORY 5 VALUES (1))", R"(Table name expected after INTO keyword, instead found '5')"},
    {R"(INSERT INTO t (a VALUES (1))", R"(Right parentheses expected after list of table columns, instead found 'VALUES')"},
    {R"(INSERT INTO t () VALUES (1))", R"(Unknown or unexpected symbol ')' found in table column)"},
    {R"(INSERT INTO t VALUES 1)", R"(Left parentheses expected after VALUES keyword, instead found '1')"},
    {R"(INSERT INTO t VALUES (1)", R"(Right parentheses expected after list of values, instead found '')"},
    {R"(INSERT INTO t VALUES ())", R"(Unknown or unexpected symbol ')' found in value expression)"},
    {R"(INSERT INTO t VALUES (1) COMMIT)", R"(INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '')"},
    {R"(INSERT INTO t VALUES (1) COMMIT INTERVAL x)", R"(Integer value expected after INTERVAL keyword, instead found 'x')"},
    {R"(INSERT INTO t (SELECT a FROM u)) NOAUTOINC)", R"(End of INSERT statement expected, instead found ')')"},
    {R"(INSERT INTO t SELECT a FROM u))", R"(End of INSERT statement expected, instead found ')')"},
    {R"(UPDATE 5 SET a = 1)", R"(Table name expected, instead found '5')"},
    {R"(UPDATE t a = 1)", R"(SET keyword expected, instead found '=')"},
    {R"(UPDATE t SET a 1)", R"(Assignment (=) operator expected after column name, instead found '1')"},
    {R"(UPDATE t SET a = 1 FROM)", R"(Table name expected after FROM keyword, instead found '')"},
    {R"(DELETE t)", R"(FROM keyword expected, instead found 't')"},
    {R"(DELETE FROM t WHERE a = 1 x)", R"(End of DELETE statement expected, instead found 'x')"},
    {R"(DELETE FROM MENU WHERE Form = 'x' OR 1 = 1 --)", R"(Unknown or unexpected symbol '' found in WHERE clause)"},
    {R"(SELECT a FROM t UNION SELECT a FROM u ORDER BY 1 x)", R"(End of SELECT statement expected, instead found 'x')"},
    {R"(SELECT a FROM t UNION SELECT a FROM u TOP 5 ORDER BY 1)", R"(End of SELECT statement expected, instead found 'ORDER')"},
    {R"(SELECT a FROM t WHERE b = 'abc)", R"(Missing single quote after 'abc' in WHERE clause)"},
    {R"(SELECT a FROM t WHERE SUM(b) > 1)", R"(Aggregate functions are not allowed in WHERE clause)"},
    {R"(INSERT INTO t VALUES (SUM(a)))", R"(Aggregate functions are not allowed in value expression)"},
    {R"(SELECT a FROM t JOIN u ON u.b IN (SELECT c FROM v))", R"(Sub-select queries are not allowed in JOIN clause)"},
};

// Messages are compared whole, so a change in wording, spacing or reported token shows up here.
// The refused numbers include values too large for their place: 3000000000 after TOP is above
// 2147483647, the largest signed 32-bit integer, and is reported with the same message as a word
// that is no number.
TEST(QueryParser, TextsFailWithTheirExactMessage)
{
    // The checks below are EXPECT, not ASSERT, so one wrong message does not hide the texts that
    // follow it.
    for (const TCase& c : kRefused) {
        SCOPED_TRACE(c.Text);
        TSqlEnv env;
        TQueryStatement statement(env.Directory);
        TParseError error = PrepareError(statement, c.Text);
        // The code is checked apart from the text: a text that parses leaves code 0, and an error
        // raised for another reason carries another code, even if its wording were close.
        EXPECT_EQ(error.Code, VELLUM_SQLPARSE);
        EXPECT_EQ(error.Text, c.Expected);
        EXPECT_TRUE(error.OtherItemsEmpty);
    }
}

// The limit applies to the finished message, not to the token, so the cut falls inside the quoted
// token and the closing quote is lost.
TEST(QueryParser, MessageWithLongTokenIsCutTo255Characters)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    // 300 characters alone exceed the limit of 255, so the message is too long whatever wording
    // surrounds the token.
    const std::string token(300, 'x');
    // y is taken as the correlation name of t. The statement is complete at that point, which
    // makes the long token the first thing that does not belong to it.
    TParseError error = PrepareError(statement, "SELECT a FROM t y " + token);
    // With another error the text would be a different message and the comparison below would
    // mislead, so the test ends here if the code is wrong.
    ASSERT_EQ(error.Code, VELLUM_SQLPARSE);
    // The words before the token take 49 characters, so the full message has 49 + 300 + 1 = 350.
    // The first 255 keep 206 of the 300 x characters.
    const std::string full = "End of SELECT statement expected, instead found '" + token + "'";
    EXPECT_EQ(error.Text, full.substr(0, 255));
}

// The correlation name the first table of the text ends with, parsed or not.
std::string CorrelationAfter(const std::string& text, std::size_t table = 0)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    // The result is dropped on purpose: most texts built by the stop list test are not valid SQL,
    // and what counts is the name recorded before the parser gave up.
    PrepareError(statement, text);
    // Relies on the statement having at least one query, which holds for texts that get as far as
    // their first table. A text refused at its first word must not be passed in, since front() of
    // an empty list is undefined.
    const TDataQuery& query = *statement.Queries.front();
    // Parsing may have stopped before the table asked for. The marker equals none of the names the
    // tests expect, so such a case fails with a readable value instead of reading past the list.
    if (query.SourceTables.size() <= table) return "<none>";
    return query.SourceTables[table]->CorrelationName.Str();
}

// A table may be followed by an alias without AS, so the parser needs a list of words that end the
// table instead of naming it. Each word is tried twice: right after the table, where it must not
// become the alias, and after the alias zz, where it must not replace it. After FROM t, the word
// LEFT has to leave the name t, and after FROM t zz it has to leave zz.
TEST(QueryParser, StopListKeywordsAreNeverCorrelationNames)
{
    // One place in the grammar where a table name can be followed by an alias, with the words that
    // must not be read as one there.
    struct TStops {
        const char* Prefix;  // the table in question is the last one written
        // Zero-based index into SourceTables, so 1 for the table after a JOIN or a comma. The
        // INSERT entry does not use it, because its table sits in another query.
        std::size_t Table;
        // Without an alias the correlation name is the table's own name, so this is the answer
        // when the word is rightly left alone.
        const char* Unaliased;
        std::vector<const char*> Words;
    };
    // The lists differ because each place has its own followers. ON can only follow a joined
    // table, SET only the target of UPDATE, and NOAUTOINC is listed for the SELECT of an INSERT
    // and for UPDATE, not for DELETE. A keyword added to the end of a statement has to be added to
    // the stop list of each table position it can follow, and here as well.
    const TStops clauses[] = {
        {"SELECT * FROM t ", 0, "t",
         {"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE", "WITH", "ENCRYPTED",
          "LANGUAGE", "NOJOINOPTIMIZE", "UNION", "FULL"}},
        {"INSERT INTO r SELECT a FROM t ", 0, "t", {"NOAUTOINC", "COMMIT"}},
        {"SELECT * FROM t JOIN u ", 1, "u", {"ON", "FULL"}},
        {"UPDATE t SET a = 1 FROM t, u ", 1, "u",
         {"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE", "FULL"}},
        {"UPDATE t ", 0, "t", {"SET"}},
        {"DELETE FROM t ", 0, "t", {"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE", "FULL"}},
    };
    for (const TStops& clause : clauses) {
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the prefix begins with INSERT.
        const bool insert = std::string(clause.Prefix).rfind("INSERT", 0) == 0;
        // Hides where the table is found, so that the loop below can treat all the clauses alike.
        // It captures by reference and is used only within this pass over the clause.
        auto correlation = [&](const std::string& text) {
            // Outside INSERT the table belongs to the first query, which is the one
            // CorrelationAfter looks at.
            if (!insert) return CorrelationAfter(text, clause.Table);
            // The SELECT of INSERT ... SELECT is the statement's second query.
            TSqlEnv env;
            TQueryStatement statement(env.Directory);
            // As in CorrelationAfter, an error is expected and ignored: INSERT INTO r SELECT a
            // FROM t COMMIT x is refused after COMMIT, but t has been recorded by then.
            PrepareError(statement, text);
            // Queries[0] is the INSERT with its target r, so the name of t is in Queries[1]. The
            // size is checked first because a text refused before its SELECT has no second query;
            // the marker then fails the comparison.
            return statement.Queries.size() < 2 ? std::string("<none>")
                                                 : statement.Queries[1]->SourceTables[0]->CorrelationName.Str();
        };
        for (const char* word : clause.Words) {
            // Names the prefix and the word in a failure, since the two checks below run for
            // dozens of combinations.
            SCOPED_TRACE(std::string(clause.Prefix) + word);
            // The x behind the word gives a faulty reading something to run on with: were LEFT
            // taken as the alias, the recorded name would be LEFT instead of t.
            EXPECT_EQ(correlation(std::string(clause.Prefix) + word + " x"), clause.Unaliased);
            // The counterpart: zz is an ordinary word, so it must be accepted as an alias in the
            // same place. This keeps the first check from passing merely because aliases are not
            // read there at all.
            EXPECT_EQ(correlation(std::string(clause.Prefix) + "zz " + word + " x"), "zz");
        }
    }
}

// A text can hold several statements, and a single Parse call handles one of them. What stands
// behind the semicolon is not examined, whether it is SQL or not.
TEST(QueryParser, PrepareStopsAfterTheFirstSemicolon)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    // Parse is called directly, so an error would be thrown and fail the test. The words after the
    // semicolon would be refused as a statement, which shows that they were not parsed.
    statement.Parse("DELETE FROM t WHERE a = 1; this is not SQL at all");
    EXPECT_EQ(statement.Kind, skDelete);
    // One query only: nothing of the remaining text was turned into a second one.
    EXPECT_EQ(statement.Queries.size(), 1u);
    // The parser stands on the first word after the semicolon, not on the semicolon itself, so a
    // caller can go on with the next statement from this position.
    EXPECT_TRUE(statement.Parser->IsKeyword("this"));
}

// Expressions keep a copy of their source text. Line breaks are taken out of it without putting a
// space in their place, while the blanks around them remain.
TEST(QueryParser, SourceTextOfColumnsAndValuesLosesLineBreaks)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    // Uses a two-character line break, and ends the expression with an alias, to show that both
    // characters go and that the alias is not part of the text.
    statement.Parse("SELECT a +\r\n  b total FROM t;");
    // "a +", the break and "  b" become "a +  b": the two blanks are the indentation of the second
    // line, and total is left out.
    EXPECT_EQ(statement.MasterQuery->ResultFields[0]->ExpressionText, "a +  b");
    // A second statement for the values of an INSERT, whose source text is held in UpdateValues
    // and not in ResultFields.
    TQueryStatement insert(env.Directory);
    insert.Parse("INSERT INTO t (a) VALUES ('x' +\n'y')");
    // A lone line feed goes as well. No blank stood next to it, so the plus sign and 'y' now
    // touch, and the quotes stay because this is source text and not the evaluated value.
    EXPECT_EQ(insert.MasterQuery->UpdateValues[0]->ValueText, "'x' +'y'");
}

}  // namespace
}  // namespace sqltest

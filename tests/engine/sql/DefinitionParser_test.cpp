// The SQL parser for table and index definitions and transactions: texts that parse into
// their column and index records and options, texts that fail with their exact message, the
// REDEFINE forms, the stop-word split and the definitions the column records fill in.

#include <string>

#include "engine/sql/QueryClauses.h"
#include "tests/engine/sql/SqlTestSupport.h"

namespace sqltest {
namespace {

// Parses definition and transaction texts and checks the outcome without a table being created
// first. Two tables of texts drive the first two tests: for an accepted text Expected is the dump
// of the parsed statement, for a refused one it is the whole error message. The remaining tests
// call Parse directly and read the records under MasterQuery, for details such as renames, stop
// words and filled-in column definitions. Each text gets its own TSqlEnv and statement, so the
// order of the cases does not matter.
struct TCase {
    const char* Text;
    const char* Expected;
};

// Besides one text for each statement form, these hold pairs that differ in a single point. The
// comma before PRIMARY KEY may be left out with the same result. A bare NOBACKUP after the type is
// the option, while the quoted "NOBACKUP" is the column's new name. Names may stand in single or
// double quotes, and a quoted folder followed by a backslash and a name gives the path of the
// table, so 'C:\x'\t becomes C:\x\t. The texts are raw strings, so their backslashes and quotes
// stand for themselves.
const TCase kAccepted[] = {
    {R"(CREATE TABLE t (a INTEGER, PRIMARY KEY (a)))",
     R"(CREATE TABLE target=t field[a:6/4] key[(a)])"},
    {R"(CREATE TABLE t (a INTEGER PRIMARY KEY (a)))",
     R"(CREATE TABLE target=t field[a:6/4] key[(a)])"},
    {R"(CREATE TABLE IF NOT EXISTS MEMORY t (a VARCHAR(20) DESCRIPTION 'the a' NOT NULL DEFAULT 'x' MIN 'a' MAXIMUM 'z' CHARCASE UPPER, "b c" DECIMAL(10,2) DEFAULT -1.5, 'd' DATE DEFAULT CURRENT_DATE, CONSTRAINT pk UNIQUE DESC NOCASE PRIMARY KEY (a, 'b c') COMPRESS FULL TEXT INDEX (a, 'd') STOP WORDS 'x  y' SPACE CHARS ' -' INCLUDE CHARS '_' + '@' DESCRIPTION 'Orders' BLOB BLOCK SIZE 1024 LANGUAGE 'ANSI Standard' ENCRYPTED WITH 'secret' USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST AUTOINC -5))",
     R"(CREATE TABLE memory target=t ifnotexists language=0 password=secret encrypted field[a:1/21 description=the a notnull default=x min=a max=z charcase=2] field[b c:8/34 default=-1.5] field[d:2/4 default=CURRENT_DATE] key[(a,'b c') unique desc nocase compress=3] text[(a,'d')] stop[x||y] space= - include=@_ description=Orders blob=1024 major=2 minor=3 lastautoinc=-5)"},
    {R"(CREATE TABLE t (a INTEGER DEFAULT -1))",
     R"(CREATE TABLE target=t field[a:6/4 default=-1])"},
    {R"(CREATE UNIQUE DESC NOCASE INDEX IF NOT EXISTS i ON MEMORY t (a, 'b') COMPRESS DUPBYTE)",
     R"(CREATE INDEX memory target=t ifnotexists key[i(a,'b') unique desc nocase compress=1])"},
    {R"(ALTER TABLE t ADD COLUMN a INTEGER AT 2 DESCRIPTION 'd' NOT NULL DEFAULT 0 MIN -1 MAX +9 CHARCASE NOCHANGE, REDEFINE a b VARCHAR(10), REDEFINE c INTEGER NOBACKUP)",
     R"(ALTER TABLE target=t field[add a:6/4 description=d notnull default=0 min=-1 max=+9 at=2] field[redefine b:1/11 from a] field[redefine c:6/4] nobackup)"},
    {R"(ALTER TABLE t REDEFINE a b VARCHAR(10))",
     R"(ALTER TABLE target=t field[redefine b:1/11 from a])"},
    {R"(ALTER TABLE t REDEFINE a INTEGER NOBACKUP)",
     R"(ALTER TABLE target=t field[redefine a:6/4] nobackup)"},
    {R"(ALTER TABLE t REDEFINE a "NOBACKUP" INTEGER)",
     R"(ALTER TABLE target=t field[redefine NOBACKUP:6/4 from a])"},
    {R"(ALTER TABLE t DROP a, DROP COLUMN b, DROP CONSTRAINT pk PRIMARY KEY, ADD PRIMARY KEY (a), REDEFINE CONSTRAINT k UNIQUE PRIMARY KEY (b) COMPRESS TRAILBYTE)",
     R"(ALTER TABLE target=t field[drop a] field[drop b] key[drop ()] key[add (a)] key[redefine (b) unique compress=2])"},
    {R"(ALTER TABLE t ADD a INTEGER LAST AUTOINC 7 NOBACKUP)",
     R"(ALTER TABLE target=t field[add a:6/4] lastautoinc=7 nobackup)"},
    {R"(DROP TABLE IF EXISTS MEMORY 'C:\x'\t)",
     R"(DROP TABLE memory target=C:\x\t ifexists)"},
    {R"(DROP INDEX t.i)",
     R"(DROP INDEX target=t index=i)"},
    {R"(DROP INDEX IF EXISTS MEMORY t.i)",
     R"(DROP INDEX memory target=t index=i ifexists)"},
    {R"(DROP INDEX 'C:\data\sub'\t.i)",
     R"(DROP INDEX target=C:\data\sub\t index=i)"},
    {R"(START TRANSACTION)",
     R"(START TRANSACTION)"},
    {R"(ROLLBACK WORK;)",
     R"(ROLLBACK)"},
    {R"(COMMIT WORK FLUSH)",
     R"(COMMIT flush)"},
};

TEST(DefinitionParser, TextsParseIntoTheirDefinitions)
{
    for (const TCase& c : kAccepted) {
        // Adds the SQL text to the message of any check that fails in this pass of the loop; the
        // expected values alone would not show which case it was.
        SCOPED_TRACE(c.Text);
        // A new environment and statement for each text, so that nothing parsed earlier can show
        // up in the next dump.
        TSqlEnv env;
        TQueryStatement statement(env.Directory);
        TParseError error = PrepareError(statement, c.Text);
        // A text that fails to parse has no definition worth comparing, so this ends the whole
        // test, and the cases after it do not run. The parser's message is printed as the reason.
        ASSERT_EQ(error.Code, 0) << error.Text;
        // The dump has a fixed order of its own: a text giving USER MINOR VERSION 3 before USER
        // MAJOR VERSION 2 comes out as major=2 minor=3. For VARCHAR the second number after the
        // colon is the declared length plus one, so VARCHAR(20) reads 1/21 and VARCHAR(10) reads
        // 1/11. Include characters '_' + '@' appear as @_, and stop words 'x  y' as x||y, with an
        // empty word between the bars. Options that the text leaves out are left out of the dump
        // too.
        EXPECT_EQ(DumpStatement(statement), c.Expected);
    }
}

// Most messages name what was expected and the symbol found instead; '' as the found symbol means
// that the text ended. Some cases show less obvious rules. Block size 65536 and position 70000 are
// refused as if they were no integers at all. DEFAULT comes after NOT NULL, so in DEFAULT 1 NOT
// NULL the parser takes the column list as finished and asks for the closing parenthesis. CREATE
// INDEX ON t (a) reads ON as the index name and therefore complains about t. A VARCHAR length has
// to lie between 1 and 250.
const TCase kRefused[] = {
    {R"(CREATE TABLE t (a INTEGER BLOB BLOCK SIZE 65536))", R"(Integer value expected after SIZE keyword, instead found '65536')"},
    {R"(ALTER TABLE t ADD a INTEGER AT 70000)", R"(Integer value expected after AT keyword, instead found '70000')"},
    {R"(CREATE TABLE t (a INTEGER DEFAULT x))", R"(Default expression expected after DEFAULT keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER DEFAULT 1 NOT NULL))", R"(Right parentheses expected after CREATE TABLE statement, instead found 'NOT')"},
    {R"(CREATE TABLE t (a INTEGER MIN x))", R"(Minimum expression expected after MIN or MINIMUM keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER MAX x))", R"(Maximum expression expected after MAX or MAXIMUM keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER NOT 5))", R"(NULL keyword expected after NOT keyword, instead found '5')"},
    {R"(CREATE TABLE t (a INTEGER CHARCASE x))", R"(UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER LAST AUTOINC 'x'))", R"(Integer constant expected after AUTOINC keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER LAST AUTOINC))", R"(Unknown or unexpected symbol ')' found in next auto-increment number)"},
    {R"(CREATE TABLE t (a INTEGER LAST x))", R"(AUTOINC keyword expected after LAST keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER, PRIMARY (a)))", R"(KEY keyword expected after PRIMARY keyword, instead found '(')"},
    {R"(CREATE TABLE t (a INTEGER, PRIMARY KEY a))", R"(Left parentheses expected, instead found 'a')"},
    {R"(CREATE TABLE t (a INTEGER, PRIMARY KEY (a))", R"(Right parentheses expected after CREATE TABLE statement, instead found '')"},
    {R"(CREATE TABLE t (a INTEGER, PRIMARY KEY (t.a)))", R"(Invalid use of table correlation name 't' specified in indexed columns)"},
    {R"(CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS x))", R"(FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER, UNIQUE KEY (a)))", R"(PRIMARY keyword expected, instead found 'KEY')"},
    {R"(CREATE TABLE t a INTEGER)", R"(Left parentheses expected before list of table columns, instead found 'a')"},
    {R"(CREATE TABLE (a INTEGER))", R"(Table name expected after CREATE TABLE keywords, instead found '(')"},
    {R"(CREATE TABLE IF x t (a INTEGER))", R"(NOT keyword expected after IF keyword, instead found 'x')"},
    {R"(CREATE TABLE IF NOT x t (a INTEGER))", R"(EXISTS keyword expected after NOT keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a))", R"(SQL data type keyword expected, instead found ')' in table column)"},
    {R"(CREATE TABLE t (a VARCHAR(300)))", R"(Length argument must be an integer greater than 0 and less than or equal to 250 in table column)"},
    {R"(CREATE TABLE t (a INTEGER TEXT x))", R"(INDEX keyword expected after TEXT keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER TEXT INDEX a))", R"(Left parentheses expected after TEXTINDEX keyword, instead found 'a')"},
    {R"(CREATE TABLE t (a INTEGER TEXT INDEX (a))", R"(Right parentheses expected after CREATE TABLE statement, instead found '')"},
    {R"(CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP x))", R"(WORDS keyword expected after STOP keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER TEXT INDEX (a) STOP WORDS))", R"(Unknown or unexpected symbol ')' found in stop words)"},
    {R"(CREATE TABLE t (a INTEGER TEXT INDEX (a) SPACE x))", R"(CHARS keyword expected after SPACE keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER TEXT INDEX (a) INCLUDE x))", R"(CHARS keyword expected after INCLUDE keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER BLOB x))", R"(BLOCK keyword expected after BLOB keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER BLOB BLOCK x))", R"(SIZE keyword expected after BLOCK keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER BLOB BLOCK SIZE x))", R"(Integer value expected after SIZE keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER USER x))", R"(MAJOR or MINOR keyword expected after USER keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER USER MAJOR x))", R"(VERSION keyword expected after MAJOR keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER USER MINOR x))", R"(VERSION keyword expected after MINOR keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER USER MINOR VERSION x))", R"(Integer value expected after VERSION keyword, instead found 'x')"},
    {R"(CREATE TABLE t (a INTEGER) x)", R"(End of CREATE TABLE statement expected, instead found 'x')"},
    {R"(CREATE INDEX i ON t (t.a))", R"(Invalid use of table correlation name 't' specified in indexed columns)"},
    {R"(CREATE INDEX ON t (a))", R"(ON keyword expected after index name, instead found 't')"},
    {R"(CREATE INDEX i t (a))", R"(ON keyword expected after index name, instead found 't')"},
    {R"(CREATE INDEX i ON (a))", R"(Table name expected after ON keyword, instead found '(')"},
    {R"(CREATE UNIQUE x)", R"(INDEX keyword expected, instead found 'x')"},
    {R"(CREATE INDEX i ON t (a)", R"(Right parentheses expected, instead found '')"},
    {R"(CREATE INDEX i ON t ())", R"(Unknown or unexpected symbol ')' found in index column)"},
    {R"(ALTER TABLE t DROP PRIMARY x)", R"(KEY keyword expected after PRIMARY keyword, instead found 'x')"},
    {R"(ALTER TABLE t ADD a AT x)", R"(SQL data type keyword expected, instead found 'AT' in table column)"},
    {R"(ALTER TABLE t ADD a)", R"(SQL data type keyword expected, instead found '' in table column)"},
    {R"(ALTER TABLE 5 ADD a INTEGER)", R"(Table name expected after ALTER TABLE keywords, instead found '5')"},
    {R"(DROP TABLE IF x)", R"(EXISTS keyword expected after IF keyword, instead found 'x')"},
    {R"(DROP TABLE 5)", R"(Table name expected after DROP TABLE keywords, instead found '5')"},
    {R"(DROP INDEX 'C:\data'\)", R"(Table name expected after DROP INDEX keywords, instead found '')"},
    {R"(DROP INDEX 5)", R"(Table name expected after DROP INDEX keywords, instead found '5')"},
    {R"(DROP INDEX IF t.i)", R"(EXISTS keyword expected after IF keyword, instead found 't')"},
    {R"(COMMIT x)", R"(End of COMMIT statement expected, instead found 'x')"},
    {R"(ROLLBACK x)", R"(End of ROLLBACK statement expected, instead found 'x')"},
    {R"(START TRANSACTION x)", R"(End of START TRANSACTION statement expected, instead found 'x')"},
};

TEST(DefinitionParser, TextsFailWithTheirExactMessage)
{
    for (const TCase& c : kRefused) {
        SCOPED_TRACE(c.Text);
        TSqlEnv env;
        TQueryStatement statement(env.Directory);
        // PrepareError hands the failure back as a value, so one refused text does not end the
        // loop.
        TParseError error = PrepareError(statement, c.Text);
        // All refusals share this one code, so only the message can tell them apart. A text that
        // was accepted by mistake would show code 0 here.
        EXPECT_EQ(error.Code, VELLUM_SQLPARSE);
        // The whole message is compared, with its quotes and the symbol it names. Rewording a
        // message in the parser therefore means changing its entry in the table above.
        EXPECT_EQ(error.Text, c.Expected);
    }
}

// The word after the column name can be a new name, a data type, or the start of an option, and
// only the first of these renames the column. The cases put each kind in that place.
TEST(DefinitionParser, RedefineRenamesOnlyWithASecondName)
{
    struct TRedefine {
        const char* Text;
        const char* Name;
        // Empty when the column keeps its name.
        const char* NewName;
        // 0 when the text gives no data type, as in a pure rename.
        std::uint8_t Type;
        bool NoBackup;
    };
    // TEXT INDEX after the name starts a table option, so TEXT is not taken as a new name.
    // Brackets turn NOBACKUP into an ordinary name: that case expects a rename and no NoBackup
    // flag, while the bare word after the type sets the flag and renames nothing. A comma directly
    // after the name ends the change with neither a new name nor a type.
    const TRedefine cases[] = {
        {"ALTER TABLE t REDEFINE a b VARCHAR(10)", "a", "b", fldString, false},
        {"ALTER TABLE t REDEFINE COLUMN a b", "a", "b", 0, false},
        {"ALTER TABLE t REDEFINE a INTEGER NOBACKUP", "a", "", fldInteger, true},
        {"ALTER TABLE t REDEFINE a INTEGER DESCRIPTION 'x'", "a", "", fldInteger, false},
        {"ALTER TABLE t REDEFINE a TEXT INDEX (a)", "a", "", 0, false},
        {"ALTER TABLE t REDEFINE a [NOBACKUP] INTEGER", "a", "NOBACKUP", fldInteger, false},
        {"ALTER TABLE t REDEFINE a, ADD b INTEGER", "a", "", 0, false},
    };
    for (const TRedefine& c : cases) {
        SCOPED_TRACE(c.Text);
        TSqlEnv env;
        TQueryStatement statement(env.Directory);
        // Parse is called directly because the records are what is checked. A syntax error would
        // leave the test as an exception and fail it.
        statement.Parse(c.Text);
        // The last case parses into two changes, and the REDEFINE is the first of them. The
        // reference points into the statement, which lives until the end of this pass.
        TCreateField& field = *statement.MasterQuery->CreateFields.front();
        // FieldType is checked only after the record has filled in its definition. The argument is
        // the field number, counted from 1.
        field.FillDefinition(1);
        EXPECT_EQ(field.Name, c.Name);
        EXPECT_EQ(field.NewName, c.NewName);
        EXPECT_EQ(field.FieldType, c.Type);
        EXPECT_EQ(statement.MasterQuery->NoBackup, c.NoBackup);
    }
}

TEST(DefinitionParser, StopWordsSplitAtEverySingleBlank)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    // Two blanks stand between x and y, which is what makes this text different from an ordinary
    // word list.
    statement.Parse("CREATE TABLE t (a VARCHAR(10) TEXT INDEX (a) STOP WORDS 'x  y')");
    // Each blank ends a word, so the second one closes an empty word between x and y. Runs of
    // blanks are not merged, and the list has three entries instead of two.
    const std::vector<std::string> expected{"x", "", "y"};
    EXPECT_EQ(statement.MasterQuery->StopWords, expected);
    // A flag of its own records that the clause was present, apart from the words in the list.
    EXPECT_TRUE(statement.MasterQuery->StopWordsGiven);
}

TEST(DefinitionParser, ColumnRecordsFillTheirDefinition)
{
    TSqlEnv env;
    TQueryStatement statement(env.Directory);
    // The columns cover a length, a number of decimals, a byte count and a quoted name, each of
    // which takes its own way into the record. The key names the quoted column again.
    statement.Parse("CREATE TABLE t (s VARCHAR(20), n DECIMAL(12,3), b BYTES(7), 'quoted' INTEGER, "
                      "PRIMARY KEY (s, 'quoted'))");
    TDataQuery& q = *statement.MasterQuery;
    // The key is kept in CreateIndexes and must not be counted here. Stopping on a wrong size
    // keeps the indexing below within the list.
    ASSERT_EQ(q.CreateFields.size(), 4u);
    // The list counts from 0 and field numbers from 1, so the record at index 3 is given number 4,
    // which is checked below. Types and sizes are compared only after this loop.
    for (std::size_t i = 0; i < q.CreateFields.size(); ++i) q.CreateFields[i]->FillDefinition(static_cast<std::uint16_t>(i + 1));
    EXPECT_EQ(q.CreateFields[0]->Name, "s");
    EXPECT_EQ(q.CreateFields[0]->FieldType, fldString);
    // Size is the declared length, 20, without the extra one that the dump shows for a VARCHAR.
    EXPECT_EQ(q.CreateFields[0]->Size, 20);
    EXPECT_EQ(q.CreateFields[1]->FieldType, fldBcd);
    // Of DECIMAL(12,3) only the 3 is checked, as the number of decimals; the type becomes fldBcd.
    EXPECT_EQ(q.CreateFields[1]->Decimals, 3);
    EXPECT_EQ(q.CreateFields[2]->FieldType, fldBytes);
    EXPECT_EQ(q.CreateFields[2]->Size, 7);
    // The quotes only delimit the name and are not part of it.
    EXPECT_EQ(q.CreateFields[3]->Name, "quoted");
    EXPECT_EQ(q.CreateFields[3]->FieldNumber, 4);
    TCreateIndex& key = *q.CreateIndexes.front();
    // Has to run before ColumnNames is read: it gathers the names from the columns parsed for the
    // key.
    key.CollectColumnNames();
    // The names are expected in the order of the key's list and without quotes, so that they match
    // the Name of the column records.
    const std::vector<std::string> names{"s", "quoted"};
    EXPECT_EQ(key.ColumnNames, names);
}

}  // namespace
}  // namespace sqltest

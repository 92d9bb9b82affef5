// The SQL parser for table and index definitions and transactions: CREATE TABLE, ALTER
// TABLE, DROP TABLE, CREATE INDEX, DROP INDEX, START TRANSACTION, ROLLBACK and COMMIT.
// The common token rules and the end of a statement are those of QueryParser.cpp.

#include <memory>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionChecker.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/expr/TokenHolder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/ParserSupport.h"
#include "engine/storage/base/CharSet.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum {

using namespace sqlparse;

namespace {

// Keywords that end a REDEFINE column change where a new column name could stand.
const std::initializer_list<std::string_view> kRedefineStops = {
    "AT",  "DESCRIPTION", "NOT",  "DEFAULT",  "MIN",    "MINIMUM", "MAX",  "MAXIMUM", "CHARCASE",
    "TEXT", "BLOB",       "LANGUAGE", "ENCRYPTED", "USER", "LAST", "NOBACKUP"};

// Owns an expression tree for the length of a scope, so the tree is freed on every way out,
// including an exception raised halfway through a clause. Copying is deleted because two owners
// would free the same tree twice.
class TTreeScope {
public:
    // Takes over the tree, which may be null: the parse methods test get() right after
    // construction and raise their own message.
    explicit TTreeScope(TExpToken* tree) : tree_(tree) {}
    ~TTreeScope() { FreeExpTokenTree(tree_); }
    TTreeScope(const TTreeScope&) = delete;
    TTreeScope& operator=(const TTreeScope&) = delete;
    // Lends the tree without giving it up; the pointer must not be used after the scope has ended.
    TExpToken* get() const { return tree_; }

private:
    TExpToken* tree_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// CREATE TABLE and its parts

void TDataQuery::ParseIfNotExists()
{
    // Without IF nothing is consumed and the flag stays as it was. Once IF is taken the remaining
    // words are mandatory, and the flag is set only after both have been read.
    if (!IsKeyword("IF")) return;
    Parser().NextToken();
    TakeKeyword("NOT", "NOT keyword expected after IF keyword");
    TakeKeyword("EXISTS", "EXISTS keyword expected after NOT keyword");
    IfNotExists = true;
}

// Shared by DROP TABLE and DROP INDEX. On return the current token is the one after EXISTS, or the
// unchanged one when the clause is absent.
void TDataQuery::ParseIfExists()
{
    if (!IsKeyword("IF")) return;
    Parser().NextToken();
    TakeKeyword("EXISTS", "EXISTS keyword expected after IF keyword");
    IfExists = true;
}

// Reads the name, then inside one pair of parentheses the columns, at most one primary key and the
// table options, in that order. In "CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))" the
// loop takes a and b, the comma after b leads to PRIMARY, and that word ends the loop.
void TDataQuery::ParseCreateTable()
{
    TExpressionParser& parser = Parser();
    parser.NextToken();
    ParseIfNotExists();
    bool inMemory = false;
    TargetTableName = ParseTableReference(inMemory, "Table name expected after CREATE TABLE keywords");
    TargetInMemory = inMemory;
    if (!parser.IsSymbol('(')) RaiseExpected("Left parentheses expected before list of table columns");
    parser.NextToken();
    // One of these words at the start of an element is read as the start of a key or option
    // clause, not as a column name.
    while (!parser.IsSymbol(')') &&
           !IsAnyKeyword({"CONSTRAINT", "PRIMARY", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE",
                          "TEXT", "DESCRIPTION", "BLOB", "LANGUAGE", "ENCRYPTED", "USER"})) {
        // The query owns the field before it is parsed, so nothing leaks if parsing raises. The
        // raw pointer stays valid when the vector grows, because only the unique_ptr moves.
        CreateFields.push_back(std::make_unique<TCreateField>(this));
        TCreateField* field = CreateFields.back().get();
        ParseColumnDefinition(field, true);
        // With alter false the AT clause is not accepted and the Given flags stay false.
        if (!parser.IsSymbol(',')) ParseColumnAttributes(field, false);
        // A key or option clause may also follow the last column without a comma; the code after
        // the loop then picks it up.
        if (!parser.IsSymbol(',')) break;
        parser.NextToken();
    }
    if (IsAnyKeyword({"CONSTRAINT", "PRIMARY", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"})) {
        CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
        ParsePrimaryKey(CreateIndexes.back().get());
    }
    ParseTableOptions();
    if (!parser.IsSymbol(')')) RaiseExpected("Right parentheses expected after CREATE TABLE statement");
    parser.NextToken();
    ParseEndOfStatement();
}

// [CONSTRAINT name] [index options] PRIMARY KEY (columns) [COMPRESS ...]
void TDataQuery::ParsePrimaryKey(TCreateIndex* index)
{
    TExpressionParser& parser = Parser();
    if (IsKeyword("CONSTRAINT")) {
        // Two tokens are skipped, the keyword and the constraint name; the name is not stored in
        // the index.
        parser.NextToken();
        parser.NextToken();
    }
    // The options stand before PRIMARY, as in "DESC NOCASE PRIMARY KEY (a)". This is why the
    // callers also look for those words to recognise a key clause.
    ParseIndexOptions(index);
    TakeKeyword("PRIMARY", "PRIMARY keyword expected");
    TakeKeyword("KEY", "KEY keyword expected after PRIMARY keyword");
    ParseIndexColumns(index);
    ParseCompression(index);
}

// Reads a column name and its type into the field. DROP and REDEFINE pass typeRequired as false,
// because there a bare name is enough.
void TDataQuery::ParseColumnDefinition(TCreateField* field, bool typeRequired)
{
    TExpressionParser& parser = Parser();
    TContextScope scope(parser, "table column");
    // The mark is set before the name is read, so that the text fetched at the end covers the name
    // and the type together.
    parser.MarkTokenStart();
    TExpToken* column = parser.ParsePrimary(0);
    if (column == nullptr) RaiseParseError("Table column name is empty");
    ConstantToColumn(column);
    // Both are cleared so that a DataType of 0 after ParseDataType means that no type was written;
    // the argument check below depends on it.
    column->DataType = 0;
    column->SubType = 0;
    // A second definition of the same column (REDEFINE) keeps the first behind it.
    column->Right = field->Column;
    // After "REDEFINE a b INTEGER" Column is b and Column->Right is a.
    field->Column = column;
    parser.ParseDataType(column, 0, !typeRequired);
    if (column->DataType != 0)
        CheckCastArguments(VELLUM_SQLPARSE, {}, TargetTableName.View(), column, "table column");
    field->ColumnText = Cut(parser.GetMarkedText());
}

// Keeps the value as source text and does not evaluate it. The number in which selects only the
// error message: 0 for DEFAULT, 1 for MIN, anything else for MAX.
void TDataQuery::ParseColumnValue(ShortString& value, int which)
{
    TExpressionParser& parser = Parser();
    const std::uint8_t kind = parser.TokenKind();
    const bool sign = parser.IsSymbol('-') || parser.IsSymbol('+');
    // Only one of the five keywords, a quoted string, a number or a leading sign may begin the
    // value; a general expression is refused.
    const bool fits = IsAnyKeyword({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "TRUE", "FALSE"}) ||
                      kind == ltSingleQuoted || kind == ltInteger || kind == ltDecimal || sign;
    if (!fits) {
        switch (which) {
        case 0: RaiseExpected("Default expression expected after DEFAULT keyword");
        case 1: RaiseExpected("Minimum expression expected after MIN or MINIMUM keyword");
        default: RaiseExpected("Maximum expression expected after MAX or MAXIMUM keyword");
        }
    }
    std::string text;
    // The sign is a token of its own and is joined to the next one, so "- 5" is stored as "-5".
    if (sign) {
        text = parser.TokenText();
        parser.NextToken();
    }
    text += parser.TokenText();
    parser.NextToken();
    value = Cut(std::move(text));
}

// The attributes have a fixed order and each is looked for once. In "MAX 9 MIN 1" the word MIN is
// no longer tested after MAX, so it stays unread for the caller. With alter true the Given flags
// record which attributes were written, which tells a change from an attribute that was left out.
void TDataQuery::ParseColumnAttributes(TCreateField* field, bool alter)
{
    TExpressionParser& parser = Parser();
    // Only ALTER TABLE can place a column. The limit handed to TakeInteger is what keeps the cast
    // to 16 bits from losing digits.
    if (alter && IsKeyword("AT")) {
        parser.NextToken();
        field->Position = static_cast<std::uint16_t>(TakeInteger(UINT16_MAX, "Integer value expected after AT keyword"));
    }
    if (IsKeyword("DESCRIPTION")) {
        parser.NextToken();
        field->Description = Cut(TakeName());
        field->DescriptionGiven = alter;
    }
    if (IsKeyword("NOT")) {
        parser.NextToken();
        TakeKeyword("NULL", "NULL keyword expected after NOT keyword");
        field->Required = true;
        field->RequiredGiven = alter;
    }
    if (IsKeyword("DEFAULT")) {
        parser.NextToken();
        ParseColumnValue(field->DefaultText, 0);
        field->DefaultGiven = alter;
    }
    if (IsKeyword("MIN") || IsKeyword("MINIMUM")) {
        parser.NextToken();
        ParseColumnValue(field->MinText, 1);
        field->MinGiven = alter;
    }
    if (IsKeyword("MAX") || IsKeyword("MAXIMUM")) {
        parser.NextToken();
        ParseColumnValue(field->MaxText, 2);
        field->MaxGiven = alter;
    }
    if (IsKeyword("CHARCASE")) {
        parser.NextToken();
        if (IsKeyword("UPPER"))
            field->CharCase = ccUpper;
        else if (IsKeyword("LOWER"))
            field->CharCase = ccLower;
        else if (IsKeyword("NOCHANGE"))
            field->CharCase = ccNoChange;
        else
            RaiseExpected("UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword");
        // The three branches only look at the keyword, so it is consumed here once for all of
        // them.
        parser.NextToken();
        field->CharCaseGiven = alter;
    }
}

// Serves both primary keys and CREATE INDEX. Every option may be absent, but the order is fixed:
// UNIQUE, direction, NOCASE. An option out of order stays unread and fails the caller's next
// keyword test.
void TDataQuery::ParseIndexOptions(TCreateIndex* index)
{
    TExpressionParser& parser = Parser();
    if (IsKeyword("UNIQUE")) {
        index->Unique = true;
        parser.NextToken();
    }
    // Ascending is expressed by leaving Descending unset, so the word is only consumed.
    if (IsKeyword("ASC") || IsKeyword("ASCENDING")) {
        parser.NextToken();
    } else if (IsKeyword("DESC") || IsKeyword("DESCENDING")) {
        index->Descending = true;
        parser.NextToken();
    }
    if (IsKeyword("NOCASE")) {
        index->NoCase = true;
        parser.NextToken();
    }
}

// Reads a parenthesised column list. A column is parsed before the closing parenthesis is looked
// for, so the list needs at least one.
void TDataQuery::ParseIndexColumns(TCreateIndex* index)
{
    TExpressionParser& parser = Parser();
    if (!parser.IsSymbol('(')) RaiseExpected("Left parentheses expected");
    parser.NextToken();
    for (;;) {
        ParseIndexColumn(index);
        const TExpToken* column = index->Columns.back();
        // An index belongs to a single table, so a qualified column such as t.a is refused here.
        if (!column->Qualifier.empty())
            RaiseParseError("Invalid use of table correlation name '" + column->Qualifier.Str() + "'" +
                            " specified in indexed columns");
        if (!parser.IsSymbol(',')) break;
        parser.NextToken();
    }
    if (!parser.IsSymbol(')')) RaiseExpected("Right parentheses expected");
    parser.NextToken();
}

// Reads one column and appends its token to index->Columns, where ParseIndexColumns picks it up
// again through back() to check the qualifier.
void TDataQuery::ParseIndexColumn(TCreateIndex* index)
{
    std::string text;
    TExpToken* column = ParseElement(plPrimary, 0, "index column", &text);
    if (column == nullptr) RaiseParseError("Index column name is empty");
    index->AppendColumn(column);
    index->ColumnText = text;
}

// Without COMPRESS the setting from the construction of the index stays. After COMPRESS exactly
// one of the four words must follow.
void TDataQuery::ParseCompression(TCreateIndex* index)
{
    if (!IsKeyword("COMPRESS")) return;
    Parser().NextToken();
    if (IsKeyword("FULL"))
        index->Compression = icFull;
    else if (IsKeyword("DUPBYTE"))
        index->Compression = icDupByte;
    else if (IsKeyword("TRAILBYTE"))
        index->Compression = icTrailByte;
    else if (IsKeyword("NONE"))
        index->Compression = icNone;
    else
        RaiseExpected("FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword");
    Parser().NextToken();
}

// Each step returns without consuming anything if its keyword is not the current token. The
// options are therefore all optional, but they must be written in the order of these calls.
void TDataQuery::ParseTableOptions()
{
    ParseTextIndex();
    ParseTableDescription();
    ParseBlobBlockSize();
    ParseLanguage();
    ParseEncrypted();
    // One call reads either the MAJOR or the MINOR version. Calling it twice accepts both in
    // either order, or just one of them.
    ParseUserVersion();
    ParseUserVersion();
    ParseLastAutoInc();
}

// NOBACKUP is accepted only in ALTER TABLE and has to come after all the other options.
void TDataQuery::ParseAlterTableOptions()
{
    ParseTableOptions();
    ParseNoBackup();
}

// Parses, checks and evaluates an expression on the spot and returns its text. Context names the
// clause for the parser and the checker; emptyMessage is used both for a missing expression and
// for one that is not a string or memo.
std::string TDataQuery::ParseEvaluatedText(std::string_view context, std::string_view emptyMessage)
{
    // Declared before the value holder, so the value is released first and the tree it was
    // computed from last.
    TTreeScope tree(ParseElement(plAdditive, 0, context, nullptr));
    if (tree.get() == nullptr) RaiseParseError(emptyMessage);
    CheckExpression(VELLUM_SQLPARSE, {}, TargetTableName.View(), false, false, nullptr, nullptr, nullptr, tree.get(),
                    context);
    TokenHolder value(EvaluateExpression(tree.get(), nullptr, nullptr, LanguageId, SortId, nullptr));
    const TExpToken* v = value.get();
    // The type is tested before the null flag: a NULL of another type raises, while a NULL string
    // gives an empty text.
    if (v->DataType != fldString && !(v->DataType == fldBlob && v->SubType == fldstMemo))
        RaiseParseError(emptyMessage);
    if (v->IsNull) return {};
    // The text is copied into a string of its own before the holder releases the value on return.
    return Cut(std::string(TextValue(value.get())));
}

// Reads TEXT INDEX (columns), then optionally STOP WORDS, SPACE CHARS and INCLUDE CHARS in this
// order. The definition goes to TextIndex, apart from the ordinary ones in CreateIndexes.
void TDataQuery::ParseTextIndex()
{
    TExpressionParser& parser = Parser();
    if (!IsKeyword("TEXT")) return;
    parser.NextToken();
    TextIndex = std::make_unique<TCreateIndex>(this);
    TakeKeyword("INDEX", "INDEX keyword expected after TEXT keyword");
    if (!parser.IsSymbol('(')) RaiseExpected("Left parentheses expected after TEXTINDEX keyword");
    parser.NextToken();
    for (;;) {
        ParseIndexColumn(TextIndex.get());
        if (!parser.IsSymbol(',')) break;
        parser.NextToken();
    }
    if (!parser.IsSymbol(')')) RaiseExpected("Right parentheses expected after TEXT INDEX clause");
    parser.NextToken();
    if (IsKeyword("STOP")) {
        parser.NextToken();
        TakeKeyword("WORDS", "WORDS keyword expected after STOP keyword");
        const std::string text = ParseEvaluatedText("stop words", "Stop words are empty");
        // An empty or NULL text leaves the list empty but still sets StopWordsGiven, which differs
        // from having written no STOP WORDS at all.
        StopWords.clear();
        if (!text.empty()) {
            // Split at every single blank: two blanks in a row give an empty word.
            std::size_t start = 0;
            for (;;) {
                // For "a an" the first blank is at 1, so "a" is stored and start becomes 2; no
                // further blank is found and "an" ends the loop. A trailing blank adds an empty
                // last word.
                const std::size_t blank = text.find(' ', start);
                StopWords.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
                if (blank == std::string::npos) break;
                start = blank + 1;
            }
        }
        StopWordsGiven = true;
    }
    if (IsKeyword("SPACE")) {
        parser.NextToken();
        TakeKeyword("CHARS", "CHARS keyword expected after SPACE keyword");
        SpaceChars = StringToCharSet(ParseEvaluatedText("character set", "Character set is empty"));
    }
    if (IsKeyword("INCLUDE")) {
        parser.NextToken();
        TakeKeyword("CHARS", "CHARS keyword expected after INCLUDE keyword");
        IncludeChars = StringToCharSet(ParseEvaluatedText("character set", "Character set is empty"));
    }
}

// A DESCRIPTION directly after a column's type is taken by ParseColumnAttributes for that column.
// In CREATE TABLE the one for the table can follow after a comma, which ends the column loop.
void TDataQuery::ParseTableDescription()
{
    if (!IsKeyword("DESCRIPTION")) return;
    Parser().NextToken();
    Description = Cut(TakeName());
    DescriptionGiven = true;
}

// Only the 16-bit limit is applied to the size here.
void TDataQuery::ParseBlobBlockSize()
{
    TExpressionParser& parser = Parser();
    if (!IsKeyword("BLOB")) return;
    parser.NextToken();
    TakeKeyword("BLOCK", "BLOCK keyword expected after BLOB keyword");
    TakeKeyword("SIZE", "SIZE keyword expected after BLOCK keyword");
    BlobBlockSize = static_cast<std::uint16_t>(TakeInteger(UINT16_MAX, "Integer value expected after SIZE keyword"));
    BlobBlockSizeGiven = true;
}

void TDataQuery::ParseUserVersion()
{
    TExpressionParser& parser = Parser();
    if (!IsKeyword("USER")) return;
    parser.NextToken();
    // Remembered before the token is consumed, because the next error message and the choice of
    // the target field both depend on it.
    const bool major = IsKeyword("MAJOR");
    if (!major && !IsKeyword("MINOR")) RaiseExpected("MAJOR or MINOR keyword expected after USER keyword");
    parser.NextToken();
    TakeKeyword("VERSION", major ? "VERSION keyword expected after MAJOR keyword"
                                 : "VERSION keyword expected after MINOR keyword");
    const auto version =
        static_cast<std::uint16_t>(TakeInteger(UINT16_MAX, "Integer value expected after VERSION keyword"));
    if (major) {
        UserMajorVersion = version;
        UserMajorVersionGiven = true;
    } else {
        UserMinorVersion = version;
        UserMinorVersionGiven = true;
    }
}

// Accepts an integer constant with at most one sign. "-5" arrives as a negate node whose Left is
// the constant 5, and -5 is stored. In "- +5" the Left is itself a unary node, so it is refused.
void TDataQuery::ParseLastAutoInc()
{
    if (!IsKeyword("LAST")) return;
    Parser().NextToken();
    TakeKeyword("AUTOINC", "AUTOINC keyword expected after LAST keyword");
    TTreeScope tree(ParseElement(plUnary, 0, "next auto-increment number", nullptr));
    if (tree.get() == nullptr) RaiseParseError("Next auto-increment number is empty");
    // Points into the tree and may move down to the operand below; the scope object keeps
    // ownership of the whole tree.
    const TExpToken* number = tree.get();
    bool negative = false;
    if (number->Kind == ekUnary && (number->Code == opNegate || number->Code == opUnaryPlus) &&
        number->Left != nullptr) {
        negative = number->Code == opNegate;
        number = number->Left;
    }
    // The expression is not evaluated, so parameters and computed values are refused along with
    // constants of another type.
    if (number->Kind != ekConstant || number->IsParameter != 0 || number->DataType != fldInteger)
        RaiseParseError("Integer constant expected after AUTOINC keyword, instead found '" + number->Text + "'");
    const std::int32_t value = static_cast<std::int32_t>(IntegralValue(number));
    LastAutoInc = negative ? -value : value;
}

void TDataQuery::ParseNoBackup()
{
    if (!IsKeyword("NOBACKUP")) return;
    NoBackup = true;
    Parser().NextToken();
}

// ---------------------------------------------------------------------------------------
// CREATE INDEX, ALTER TABLE, DROP TABLE, DROP INDEX

void TDataQuery::ParseCreateIndex()
{
    TExpressionParser& parser = Parser();
    CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
    TCreateIndex* index = CreateIndexes.back().get();
    // Unlike ParseCreateTable, this method skips no token first: the options precede INDEX, as in
    // "UNIQUE DESC INDEX i ON t (a)", so the current token must already be the first option or
    // INDEX itself.
    ParseIndexOptions(index);
    TakeKeyword("INDEX", "INDEX keyword expected");
    ParseIfNotExists();
    if (!parser.IsNameToken()) RaiseExpected("Index name expected after INDEX keyword");
    index->IndexName = Cut(TakeName());
    TakeKeyword("ON", "ON keyword expected after index name");
    bool inMemory = false;
    TargetTableName = ParseTableReference(inMemory, "Table name expected after ON keyword");
    TargetInMemory = inMemory;
    ParseIndexColumns(index);
    ParseCompression(index);
    ParseEndOfStatement();
}

// Collects a comma-separated list of ADD, REDEFINE and DROP changes, then the table options.
// Nothing is applied here: each change becomes an entry in CreateFields or CreateIndexes whose
// flag tells what to do with it.
void TDataQuery::ParseAlterTable()
{
    TExpressionParser& parser = Parser();
    parser.NextToken();
    bool inMemory = false;
    TargetTableName = ParseTableReference(inMemory, "Table name expected after ALTER TABLE keywords");
    TargetInMemory = inMemory;
    while (IsAnyKeyword({"ADD", "REDEFINE", "DROP"})) {
        if (IsKeyword("DROP")) {
            parser.NextToken();
            // COLUMN is optional, so CONSTRAINT or PRIMARY right after DROP means the key. With
            // COLUMN written first, the next word is read as a column name.
            if (IsKeyword("CONSTRAINT") || IsKeyword("PRIMARY")) {
                if (IsKeyword("CONSTRAINT")) {
                    parser.NextToken();
                    parser.NextToken();
                }
                CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
                // Dropping the key needs only this flag; no column list is read for it.
                CreateIndexes.back()->DropIndex = true;
                TakeKeyword("PRIMARY", "PRIMARY keyword expected");
                TakeKeyword("KEY", "KEY keyword expected after PRIMARY keyword");
            } else {
                if (IsKeyword("COLUMN")) parser.NextToken();
                CreateFields.push_back(std::make_unique<TCreateField>(this));
                CreateFields.back()->DropColumn = true;
                ParseColumnDefinition(CreateFields.back().get(), false);
            }
        } else {
            const bool add = IsKeyword("ADD");
            parser.NextToken();
            // The key words are tested before COLUMN, so "ADD PRIMARY KEY (a)" never reaches the
            // column branch.
            if (IsAnyKeyword({"CONSTRAINT", "PRIMARY", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"})) {
                CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
                TCreateIndex* index = CreateIndexes.back().get();
                index->AddIndex = add;
                index->RedefineIndex = !add;
                ParsePrimaryKey(index);
            } else {
                if (IsKeyword("COLUMN")) parser.NextToken();
                CreateFields.push_back(std::make_unique<TCreateField>(this));
                TCreateField* field = CreateFields.back().get();
                field->AddColumn = add;
                field->RedefineColumn = !add;
                // ADD needs a type. REDEFINE can leave it out, for instance to change only an
                // attribute.
                ParseColumnDefinition(field, add);
                // REDEFINE may also rename. In "REDEFINE a b INTEGER" the first call reads a
                // without a type, b is neither an end nor a stop word, and so the second call
                // reads b INTEGER. In "REDEFINE a INTEGER NOT NULL" the word NOT is a stop word
                // and no second name is read.
                if (!add && !parser.TokenText().empty() && !parser.IsSymbol(';') && !parser.IsSymbol(',') &&
                    !IsAnyKeyword(kRedefineStops))
                    ParseColumnDefinition(field, false);
                if (!parser.IsSymbol(',')) ParseColumnAttributes(field, true);
            }
        }
        // After a comma the loop goes on only with ADD, REDEFINE or DROP; any other word is left
        // to the table options.
        if (!parser.IsSymbol(',')) break;
        parser.NextToken();
    }
    ParseAlterTableOptions();
    ParseEndOfStatement();
}

void TDataQuery::ParseDropTable()
{
    Parser().NextToken();
    ParseIfExists();
    bool inMemory = false;
    TargetTableName = ParseTableReference(inMemory, "Table name expected after DROP TABLE keywords");
    TargetInMemory = inMemory;
    ParseEndOfStatement();
}

// Reads table.index, optionally with a path before a backslash. "t.i" gives table t and index i.
// For "dir\t.i" the first parse reads only dir, the second reads t.i, and TargetTableName becomes
// "dir\t".
void TDataQuery::ParseDropIndex()
{
    TExpressionParser& parser = Parser();
    parser.NextToken();
    ParseIfExists();
    if (IsKeyword("MEMORY")) {
        TargetInMemory = true;
        parser.NextToken();
    }
    constexpr std::string_view message = "Table name expected after DROP INDEX keywords";
    if (!parser.IsNameToken()) RaiseExpected(message);
    // Taken before parseName consumes the token, since it is needed again if a backslash shows
    // that it was a path.
    const std::string remembered = parser.TokenText();
    // Copies the names into strings because the tree they come from is freed when the lambda
    // returns.
    auto parseName = [&](std::string& table, std::string& index) {
        TTreeScope tree(ParseElement(plPrimary, 0, "index name expression", nullptr));
        if (tree.get() == nullptr) RaiseParseError("Index name expression is empty");
        table = tree.get()->Qualifier.Str();
        index = tree.get()->Name.Str();
    };
    std::string table;
    std::string index;
    parseName(table, index);
    std::string path;
    if (parser.IsSymbol('\\')) {
        parser.NextToken();
        if (!parser.IsNameToken()) RaiseExpected(message);
        path = remembered + "\\";
        // Overwrites both results of the first call, which had taken the path for an index name.
        parseName(table, index);
    }
    TargetTableName = Cut(path + table);
    DropIndexName = Cut(index);
    ParseEndOfStatement();
}

// ---------------------------------------------------------------------------------------
// Transactions

void TDataQuery::ParseStartTransaction()
{
    // Nothing may stand between the skipped keyword and the end of the statement.
    Parser().NextToken();
    ParseEndOfStatement();
}

// WORK is optional and leaves no trace in the query.
void TDataQuery::ParseRollback()
{
    Parser().NextToken();
    if (IsKeyword("WORK")) Parser().NextToken();
    ParseEndOfStatement();
}

// The order is WORK, then FLUSH, each optional. In "COMMIT FLUSH WORK" the word WORK is left over
// for the check of the statement's end.
void TDataQuery::ParseCommit()
{
    Parser().NextToken();
    if (IsKeyword("WORK")) Parser().NextToken();
    if (IsKeyword("FLUSH")) {
        CommitFlush = true;
        Parser().NextToken();
    }
    ParseEndOfStatement();
}

}  // namespace vellum

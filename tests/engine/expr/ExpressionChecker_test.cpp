/*
 * Runs expression texts through parsing and checking against a test table, then inspects the tree:
 * node kinds, result types, parent links and rewritten operands. Rejected texts are compared by
 * their full error message, where an empty message means the text was accepted. A few trees are
 * also evaluated against a Record, to show that a rewritten tree still gives the right answer.
 * Checking changes the tree in place, so the assertions describe the tree after the check and not
 * as it was parsed. The sub-select tests build their tree by hand and call CheckExpression
 * directly.
 */
#include <gtest/gtest.h>

#include "tests/engine/expr/ExpressionTestTable.h"

using namespace exprtest;

namespace {

// Quoted text can name a column, but at most one side of a comparison is turned into one. The left
// side is tried first, and the right side gets its turn when the left names no column. The table
// has columns called both Name and Smith, so either text could match, and the order decides.
TEST(ExpressionChecker, QuotedColumnNameComparedWithText)
{
    TestTable table;
    {
        Tree t = ParseAndCheck("'Name' = 'Smith'", table);
        EXPECT_EQ(ekColumn, t->Left->Kind);
        EXPECT_EQ(1, t->Left->FieldNo);
        EXPECT_TRUE(t->Left->FromConstant);
        EXPECT_EQ(ekConstant, t->Right->Kind);
        EXPECT_EQ(fldString, t->Right->DataType);
        // Five letters plus the terminating zero make 6.
        EXPECT_EQ(6, t->Right->DataSize);
        // A constant that stays a constant ends up with an empty Name, although its text matches a
        // column.
        EXPECT_TRUE(t->Right->Name.empty());
        EXPECT_EQ("Smith", TextOf(t->Right));
    }
    {
        // Same two texts swapped: now Smith is on the left and becomes field 2, while Name stays
        // text.
        Tree t = ParseAndCheck("'Smith' = 'Name'", table);
        EXPECT_EQ(ekColumn, t->Left->Kind);
        EXPECT_EQ(2, t->Left->FieldNo);
        EXPECT_EQ(ekConstant, t->Right->Kind);
        EXPECT_EQ("Name", TextOf(t->Right));
    }
    {
        Tree t = ParseAndCheck("'Name' = 'Name'", table);
        EXPECT_EQ(ekColumn, t->Left->Kind);
        EXPECT_EQ(ekConstant, t->Right->Kind);
    }
    {
        // Nobody is not a column, so the left side stays text and Smith on the right becomes the
        // column.
        Tree t = ParseAndCheck("'Nobody' = 'Smith'", table);
        EXPECT_EQ(ekConstant, t->Left->Kind);
        EXPECT_TRUE(t->Left->Name.empty());
        EXPECT_EQ(ekColumn, t->Right->Kind);
    }
    {
        // Without the flag constants stay constants.
        Tree t = ParseAndCheck("'Name' = 'Smith'", table, {.constantsMayBeColumns = false});
        EXPECT_EQ(ekConstant, t->Left->Kind);
        EXPECT_EQ(ekConstant, t->Right->Kind);
    }
    {
        // The quoted column evaluates to the record's value.
        Tree t = ParseAndCheck("'Name' = 'Smith'", table);
        Record r;
        // The record's Smith column holds a different text on purpose. If the right side were read
        // as a column too, the comparison would be Smith against other and give 0 instead of 1.
        r.Text("Name", "Smith").Text("Smith", "other");
        EXPECT_EQ(1, BooleanValue(Evaluate(t.get(), table, r).get()));
    }
}

// A boolean operand that stands alone is rewritten to a comparison with TRUE, so Active becomes
// Active = TRUE. The new node takes the operand's place in the tree, which means that the links in
// both directions have to be updated. Operands already inside a comparison must be left as they
// are.
TEST(ExpressionChecker, BooleanColumnRewrittenOnlyWhereItStandsAlone)
{
    TestTable table;
    // Field 3 is the Active column. Kind is tested first, so Left and Right are followed only on a
    // binary node. The Parent tests catch a rewrite that hangs the operands under the new node but
    // leaves their back links pointing elsewhere.
    auto isComparisonWithTrue = [](const TExpToken* n) {
        return n->Kind == ekBinary && n->Code == opEqual && n->Left->Kind == ekColumn && n->Left->FieldNo == 3 &&
               n->Right->Kind == ekConstant && n->Right->DataType == fldBoolean && BooleanValue(n->Right) == 1 &&
               n->Left->Parent == n && n->Right->Parent == n;
    };
    {
        Tree t = ParseAndCheck("Active", table);
        EXPECT_TRUE(isComparisonWithTrue(t.get()));
        EXPECT_EQ(fldBoolean, t->DataType);
    }
    {
        Tree t = ParseAndCheck("NOT Active", table);
        ASSERT_EQ(ekUnary, t->Kind);
        EXPECT_TRUE(isComparisonWithTrue(t->Left));
        // The comparison was put between NOT and the column, so its own parent must be the NOT
        // node.
        EXPECT_EQ(t.get(), t->Left->Parent);
    }
    {
        // Just the left side is rewritten; Total > 5 is already a comparison and keeps its
        // operator.
        Tree t = ParseAndCheck("Active AND Total > 5", table);
        EXPECT_TRUE(isComparisonWithTrue(t->Left));
        EXPECT_EQ(opGreater, t->Right->Code);
    }
    {
        // Must not turn into (Active = TRUE) = FALSE: the column is still the direct left operand.
        Tree t = ParseAndCheck("Active = FALSE", table);
        EXPECT_EQ(ekColumn, t->Left->Kind);
        EXPECT_EQ(ekConstant, t->Right->Kind);
        EXPECT_EQ(0, BooleanValue(t->Right));
    }
    {
        // With the flag off, the root stays the plain column node.
        Tree t = ParseAndCheck("Active", table, {.booleanColumns = false});
        EXPECT_EQ(ekColumn, t->Kind);
    }
    {
        // Functions with a boolean result are wrapped in the same way, so the function sits one
        // level lower, at Left->Left. Its arguments must still point to the function and not to
        // the new comparison above it.
        Tree t = ParseAndCheck("TEXTSEARCH('cat' IN Name) OR CAST(Total AS BOOLEAN)", table);
        EXPECT_EQ(opEqual, t->Left->Code);
        EXPECT_EQ(fnTextSearch, t->Left->Left->Code);
        EXPECT_EQ(opEqual, t->Right->Code);
        EXPECT_EQ(fnCast, t->Right->Left->Code);
        EXPECT_EQ(t->Left->Left, t->Left->Left->GetArgument(1)->Parent);
    }
    Record r;
    // With Active at 1 the inner comparison gives 1, and NOT turns that into 0.
    r.Int("Active", 1);
    Tree t = ParseAndCheck("NOT Active", table);
    EXPECT_EQ(0, BooleanValue(Evaluate(t.get(), table, r).get()));
}

// Text compared with a date, time or timestamp column is converted to that column's type during
// the check, so a bad date is reported before a row is read.
TEST(ExpressionChecker, DateTextsBecomeDates)
{
    // 2024 is a leap year, yet February ends on the 29th, so the 30th is refused. The message
    // quotes the text that failed: the lower bound in the BETWEEN case, and the second list entry
    // in the IN case, where 10:00 is valid and 25:00 is not.
    EXPECT_EQ("Date, time, or timestamp expression expected, instead found '2024-02-30' in filter expression",
              CheckMessage("DateField = '2024-02-30'"));
    EXPECT_EQ("Date, time, or timestamp expression expected, instead found '2024-02-30' in filter expression",
              CheckMessage("DateField BETWEEN '2024-02-30' AND '2024-03-01'"));
    EXPECT_EQ("Date, time, or timestamp expression expected, instead found '25:00' in filter expression",
              CheckMessage("TimeField IN ('10:00', '25:00')"));

    std::int32_t day = 0;
    // The cases below compare against this day number, so the test stops here if it cannot be
    // computed.
    ASSERT_TRUE(TryEncodeDate(2024, 2, 28, day));
    TestTable table;
    {
        Tree t = ParseAndCheck("DateField = '2024-02-28'", table);
        EXPECT_EQ(fldDate, t->Right->DataType);
        EXPECT_EQ(4, t->Right->DataSize);
        EXPECT_EQ(day, IntegralValue(t->Right));
    }
    {
        // The conversion also works with the constant on the left of the operator.
        Tree t = ParseAndCheck("'2024-02-28' < DateField", table);
        EXPECT_EQ(fldDate, t->Left->DataType);
    }
    {
        // Argument 0 is the tested operand, so the list values start at index 1.
        Tree t = ParseAndCheck("DateField IN ('2024-02-28', '2024-03-01')", table);
        EXPECT_EQ(fldDate, t->GetArgument(1)->DataType);
        EXPECT_EQ(day, IntegralValue(t->GetArgument(1)));
        EXPECT_EQ(fldDate, t->GetArgument(2)->DataType);
    }
    {
        Tree t = ParseAndCheck("DateField BETWEEN '2024-02-28' AND '2024-12-31'", table);
        EXPECT_EQ(fldDate, t->GetArgument(1)->DataType);
        EXPECT_EQ(fldDate, t->GetArgument(2)->DataType);
        // The bounds become dates, but the predicate itself yields a boolean, which takes 2 bytes.
        EXPECT_EQ(fldBoolean, t->DataType);
        EXPECT_EQ(2, t->DataSize);
    }
    {
        // The column's type decides the target: against a timestamp column the text becomes an
        // 8-byte timestamp and not a 4-byte date.
        Tree t = ParseAndCheck("StampField > '2024-02-28 10:30'", table);
        EXPECT_EQ(fldTimestamp, t->Right->DataType);
        EXPECT_EQ(8, t->Right->DataSize);
    }
}

struct MessageCase {
    const char* text;
    const char* message;  // "" = accepted
};

// Compares whole messages, so a change of wording, operand order or quoting shows up here. The
// text names an operand by its role: column, constant, function or, for a compound operand,
// expression with its operator, as in expression '+' for (Total + 1).
TEST(ExpressionChecker, Messages)
{
    // Several cases sit on both sides of a limit: CHAR(0) and CHAR(251) fail around the range 1 to
    // 250, ROUND accepts 32 places and refuses 33, and a DECIMAL scale of 5 exceeds 4. Argument
    // order matters too: COALESCE(5, NULL) passes but COALESCE(NULL, 5) does not. max(Name) passes
    // the aggregate's own check and fails later, against the constant 1. That later message keeps
    // the spelling max, while the aggregate's own messages use capitals.
    const MessageCase cases[] = {
        {"Amount > 'abc'", "Type mismatch between column 'Amount' and constant 'abc' in filter expression"},
        {"-WordField", "Type mismatch between '-' operator and 'WordField' in filter expression"},
        {"Flag > TRUE", "Type mismatch between column 'Flag' and constant 'TRUE' in filter expression"},
        {"Name - 'x'", "Type mismatch between column 'Name' and constant 'x' in filter expression"},
        {"NULL = Total", "Type mismatch between constant 'NULL' and column 'Total' in filter expression"},
        {"VarRaw = NULL", "Type mismatch between column 'VarRaw' and constant 'NULL' in filter expression"},
        {"Raw = NULL", ""},
        {"Memo = NULL", ""},
        {"Blob = NULL", ""},
        {"Blob = 'x'", "Type mismatch between column 'Blob' and constant 'x' in filter expression"},
        {"(Total + 1) = 'x'", "Type mismatch between expression '+' and constant 'x' in filter expression"},
        {"UPPER(Name) = 5", "Type mismatch between function 'UPPER' and constant '5' in filter expression"},
        {"Nobody = 1", "Invalid column name 'Nobody' or table correlation name '' specified in filter expression"},
        {"NOT Total", "Type mismatch between 'NOT' operator and 'Total' in filter expression"},
        {"SUM(Name) > 1", "SUM aggregate function must contain a numeric expression in filter expression"},
        {"max(Memo) > 1",
         "MAX aggregate function must contain a numeric, date, time, or timestamp expression in filter expression"},
        {"min(VarRaw) = NULL",
         "MIN aggregate function must contain a numeric, date, time, or timestamp expression in filter expression"},
        {"AVG(Name) > 1",
         "AVG aggregate function must contain a numeric, date, time, or timestamp expression in filter expression"},
        {"max(Name) > 1", "Type mismatch between function 'max' and constant '1' in filter expression"},
        {"UPPER(Total) = 'A'", "Type mismatch between UPPER function and function argument in filter expression"},
        {"LOWER(5) = 'A'", "Type mismatch between LOWER function and function argument in filter expression"},
        {"SUBSTRING(Total FROM 1) = 'a'",
         "Expression argument of SUBSTRING function must be a string or memo in filter expression"},
        {"SUBSTRING(Name FROM SmallField) = 'a'",
         "FROM argument of SUBSTRING function must be an integer value in filter expression"},
        {"SUBSTRING(Name FROM 1 FOR 'Total') = 'a'",
         "FOR argument of SUBSTRING function must be an integer value in filter expression"},
        {"REPLACE('a' WITH 'b' IN Total) = 'a'",
         "IN argument of REPLACE function must be a string or memo in filter expression"},
        {"REPLACE(1 WITH 'b' IN Name) = 'a'",
         "Type mismatch between REPLACE function and search string argument in filter expression"},
        {"REPLACE('a' WITH 1 IN Name) = 'a'",
         "Type mismatch between REPLACE function and WITH argument in filter expression"},
        {"POS('a' IN Total) = 1", "Type mismatch between POS function and IN argument in filter expression"},
        {"OCCURS(1 IN Name) = 1",
         "Type mismatch between OCCURS function and search string argument in filter expression"},
        {"TRIM(BOTH 'ab' FROM Name) = 'a'",
         "Trim character argument of TRIM function must be a single character constant in filter expression"},
        {"TRIM(LEADING 'a' FROM Total) = 'a'",
         "FROM argument of TRIM function must be a string or memo in filter expression"},
        {"LENGTH(Total) = 1", "Type mismatch between LENGTH function and function argument in filter expression"},
        {"CAST(DateField AS INTEGER) = 1",
         "Type mismatch between column 'DateField' and AS argument in filter expression"},
        {"CAST(Name AS CHAR(0)) = 'a'",
         "Length argument must be an integer greater than 0 and less than or equal to 250 in filter expression"},
        {"CAST(Name AS CHAR(251)) = 'a'",
         "Length argument must be an integer greater than 0 and less than or equal to 250 in filter expression"},
        {"CAST(Name AS CHAR(2.5)) = 'a'", "Length argument must be an integer in filter expression"},
        {"CAST(Total AS DECIMAL(10,5)) = 1",
         "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data "
         "type filter expression"},
        {"CAST(Name AS BLOB(1, 4)) = 'a'",
         "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in filter expression"},
        {"EXTRACT(YEAR FROM 'abc') = 1",
         "FROM argument of EXTRACT function must be a date, time, or timestamp in filter expression"},
        {"EXTRACT(YEAR FROM Total) = 1",
         "FROM argument of EXTRACT function must be a date, time, or timestamp in filter expression"},
        {"IF(Total, 1, 2) = 1", "First expression argument of IF function must be a boolean type in filter expression"},
        {"IF(Active, 1, 'a') = 1", "Type mismatch between IF expression arguments in filter expression"},
        {"IFNULL(Total, NULL, NULL) = 1",
         "At least one of the IFNULL expression arguments in filter expression must be a non-NULL value"},
        {"COALESCE(NULL, 5) = 1", "Type mismatch between COALESCE expression arguments in filter expression"},
        {"COALESCE(NULL) = 1",
         "At least one of the COALESCE expression arguments in filter expression must be a non-NULL value"},
        {"COALESCE(5, NULL) = 1", ""},
        {"ABS(Name) = 1",
         "Expression argument of ABS function must be an integer, floating-point, or BCD type in filter expression"},
        {"ROUND(Total) = 1",
         "Expression argument of ROUND function must be a floating-point or BCD type in filter expression"},
        {"ROUND(FloatField TO Total) = 1",
         "Decimal places argument of ROUND function must be an integer constant in filter expression"},
        {"ROUND(FloatField TO 33) = 1",
         "Decimal places argument of ROUND function must be an integer constant between 0 and 32 in filter "
         "expression"},
        {"ROUND(FloatField TO 32) = 1", ""},
        {"TEXTSEARCH(5 IN Name)",
         "Type mismatch between TEXTSEARCH function and search text function argument in filter expression"},
        {"TEXTSEARCH(Name IN Name)",
         "TEXTSEARCH search text function argument must be a string constant in filter expression"},
        {"TEXTOCCURS('x' IN 'abc') = 1",
         "TEXTOCCURS function column argument must be a valid column name in filter expression"},
        {"TEXTOCCURS('x' IN Total) = 1",
         "Type mismatch between TEXTOCCURS function and column function argument in filter expression"},
        {"LASTAUTOINC(5) = 1",
         "Type mismatch between LASTAUTOINC function and table name function argument in filter expression"},
        {"IDENT_CURRENT(Name) = 1",
         "IDENT_CURRENT table name function argument must be a string constant in filter expression"},
        {"Name LIKE 5", "Type mismatch between LIKE operator and expression '5' in filter expression"},
        {"Total NOT LIKE 'a%'", "Type mismatch between NOT LIKE operator and expression 'Total' in filter expression"},
        {"Memo LIKE 'a%'", ""},
        {"Total IN (1, 'x')", "Type mismatch between IN operator and expression 'x' in filter expression"},
        {"Total NOT IN ('x')", "Type mismatch between NOT IN operator and expression 'x' in filter expression"},
        {"Total BETWEEN 1 AND 'x'", "Type mismatch between BETWEEN operator and expression 'x' in filter expression"},
        {"Name NOT BETWEEN 'a' AND 1",
         "Type mismatch between NOT BETWEEN operator and expression '1' in filter expression"},
        {"Total IN (NULL, 1)", ""},
    };
    // EXPECT and not ASSERT, so one wrong message does not hide the cases after it; the streamed
    // text tells which case failed.
    for (const MessageCase& c : cases) EXPECT_EQ(c.message, CheckMessage(c.text)) << c.text;

    // SQL passes its own code and context name.
    CheckOptions sql{.code = VELLUM_SQLPARSE, .contextName = "HAVING clause"};
    // The same mismatch as in the list, but the context name at the end of the message is now
    // HAVING clause.
    EXPECT_EQ("Type mismatch between column 'Flag' and constant 'TRUE' in HAVING clause",
              CheckMessage("Flag > TRUE", sql));
}

// Walks the columns of the test table instead of a fixed list, so a newly added column is covered
// without touching the test. NULL on the left is refused for each of them, whatever the type.
TEST(ExpressionChecker, NullKeywordOnlyOnTheRight)
{
    for (const Column& c : Columns()) {
        // Variable-length bytes are the one type that cannot be compared with NULL, even on the
        // right.
        const bool accepted = c.type != fldVarBytes;
        EXPECT_EQ(accepted, CheckMessage(c.name + " = NULL").empty()) << c.name;
        EXPECT_EQ(accepted, CheckMessage(c.name + " <> NULL").empty()) << c.name;
        EXPECT_FALSE(CheckMessage("NULL = " + c.name).empty()) << c.name;
    }
}

// Expected type data of the root node. The size is in bytes and, for strings, includes the
// terminating zero, so 31 stands for 30 characters.
struct TypeCase {
    const char* text;
    std::uint8_t type;
    std::int32_t size;
    std::uint8_t subtype;
    std::uint8_t scale;
};

// Checks the type, size, subtype and scale that the root node carries after the check, since these
// describe the value the expression will produce.
TEST(ExpressionChecker, ResultTypes)
{
    // Name holds 30 characters and Other 20, so Name + Other needs 30 + 20 + 1 = 51. REPLACE on
    // Other gives 20 * 2 + 1 = 41 for one character against two, and 20 / 2 * 3 + 1 = 31 for two
    // against three. A shorter replacement does not shrink the size below 21. Where the search
    // text is a column its length is not known, so the size goes to the limit of 251. Byte types
    // have no terminator: VARBYTES(7) stays 7.
    const TypeCase cases[] = {
        {"SUM(SmallField)", fldInteger, 4, 0, 0},
        {"SUM(WordField)", fldInteger, 4, 0, 0},
        {"SUM(Total)", fldLargeInt, 8, 0, 0},
        {"RUNSUM(Amount)", fldBcd, 34, 0, 2},
        {"SUM(Money)", fldFloat, 8, fldstMoney, 0},
        {"AVG(Total)", fldFloat, 8, 0, 0},
        {"AVG(Amount)", fldBcd, 34, 0, 2},
        {"MAX(AutoInc)", fldInteger, 4, 0, 0},
        {"MIN(DateField)", fldDate, 4, 0, 0},
        {"MAX(Name)", fldString, 31, 0, 0},
        {"MIN(Active)", fldBoolean, 2, 0, 0},
        {"MAX(Raw)", fldBytes, 4, 0, 0},
        {"COUNT(*)", fldInteger, 4, 0, 0},
        {"COUNT(Name)", fldInteger, 4, 0, 0},
        {"UPPER(Name)", fldString, 31, 0, 0},
        {"LOWER(Memo)", fldBlob, 8, fldstMemo, 0},
        {"SUBSTRING(Name FROM 2 FOR 3)", fldString, 31, 0, 0},
        // REPLACE's size holds the text with every character replaced, up to 250 characters.
        {"REPLACE('a' WITH 'bb' IN Other)", fldString, 41, 0, 0},
        {"REPLACE('ab' WITH 'xyz' IN Other)", fldString, 31, 0, 0},
        {"REPLACE('bb' WITH 'a' IN Other)", fldString, 21, 0, 0},
        {"REPLACE('a' WITH 'bbbbbbbbbbbbbbbbbbbb' IN Other)", fldString, 251, 0, 0},
        {"REPLACE(Name WITH 'b' IN Other)", fldString, 251, 0, 0},
        {"REPLACE('a' WITH 'bb' IN Memo)", fldBlob, 8, fldstMemo, 0},
        {"POS('a' IN Memo)", fldInteger, 4, 0, 0},
        {"TRIM(TRAILING ' ' FROM Memo)", fldBlob, 8, fldstMemo, 0},
        {"LENGTH(Name)", fldInteger, 4, 0, 0},
        {"CAST(Total AS CHAR(250))", fldString, 251, 0, 0},
        {"CAST(Name AS VARBYTES(7))", fldBytes, 7, 0, 0},
        {"CAST(Total AS DECIMAL(10,4))", fldBcd, 34, 0, 4},
        {"CAST(Name AS BLOB(1, 3))", fldBlob, 31, 24, 0},
        {"CAST(Name AS MEMO)", fldBlob, 31, fldstMemo, 0},
        {"CAST(Name AS TIMESTAMP)", fldTimestamp, 8, 0, 0},
        {"CAST(NULL AS DATE)", fldDate, 4, 0, 0},
        {"EXTRACT(HOUR FROM '10:30')", fldInteger, 4, 0, 0},
        {"COALESCE(Third, Name, Other)", fldString, 31, 0, 0},
        {"COALESCE(Name, Memo)", fldString, 31, 0, 0},
        {"COALESCE(5, NULL)", fldInteger, 4, 0, 0},
        {"IF(Active, Amount, Amount2)", fldBcd, 34, 0, 2},
        {"IFNULL(Total, 'x', Name)", fldString, 31, 0, 0},
        {"ABS(Money)", fldFloat, 8, fldstMoney, 0},
        {"ROUND(Amount TO 1)", fldBcd, 34, 0, 2},
        {"TEXTOCCURS('x' IN Name)", fldInteger, 4, 0, 0},
        {"LASTAUTOINC('orders')", fldInteger, 4, 0, 0},
        {"Total + 1.5", fldFloat, 8, 0, 0},
        {"Amount * 2", fldBcd, 34, 0, 2},
        {"Amount + Amount2", fldBcd, 34, 0, 4},
        {"Name + Other", fldString, 51, 0, 0},
        {"Name + Memo", fldBlob, 38, fldstMemo, 0},
        {"DateField - DateField", fldInteger, 4, 0, 0},
        {"DateField + 1", fldDate, 4, 0, 0},
        {"StampField - StampField", fldFloat, 8, 0, 0},
        {"StampField - TimeField", fldInteger, 4, 0, 0},
        {"Money * 2", fldFloat, 8, fldstMoney, 0},
        {"2 * Money", fldFloat, 8, fldstMoney, 0},
        {"2 / Money", fldFloat, 8, 0, 0},
        {"-Amount", fldBcd, 34, 0, 2},
        {"Total = NULL", fldBoolean, 2, 0, 0},
        {"Active AND NULL", fldBoolean, 2, 0, 0},
    };
    for (const TypeCase& c : cases) {
        // A new table for each case keeps state such as autoIncTables from reaching the next one.
        TestTable table;
        // The boolean rewrite is switched off so that the root is the expression as written.
        // Otherwise a boolean root could be replaced by a comparison, and the test would read the
        // comparison's type.
        Tree t = ParseAndCheck(c.text, table, {.booleanColumns = false});
        EXPECT_EQ(c.type, t->DataType) << c.text;
        EXPECT_EQ(c.size, t->DataSize) << c.text;
        EXPECT_EQ(c.subtype, t->SubType) << c.text;
        // Adding two BCD columns gives scale 4, while IF(Active, Amount, Amount2) keeps the 2 of
        // Amount, so the scale rule depends on the operation.
        EXPECT_EQ(c.scale, t->Scale) << c.text;
    }
}

// The table named in LASTAUTOINC or IDENT_CURRENT is looked up during the check when the
// expression belongs to a query. For a cursor the node's TableObject stays null and nothing is
// recorded.
TEST(ExpressionChecker, SourceTablesOfLastAutoIncOnlyForQueries)
{
    TestTable cursor;
    Tree a = ParseAndCheck("LASTAUTOINC('orders') = 1", cursor);
    EXPECT_EQ(nullptr, a->Left->TableObject);
    EXPECT_TRUE(cursor.autoIncTables.empty());

    TestTable query;
    // Must be set before ParseAndCheck, because the lookup happens during the check.
    query.isQuery = true;
    Tree b = ParseAndCheck("IDENT_CURRENT('orders') > 0", query);
    // ASSERT, since the next line reads element 0.
    ASSERT_EQ(1u, query.autoIncTables.size());
    EXPECT_EQ("orders", query.autoIncTables[0]);
    // The node keeps a pointer into the test table, so query has to outlive the tree. Being
    // declared first, it is destroyed last.
    EXPECT_EQ(&query.autoIncTables, b->Left->TableObject);
    EXPECT_EQ(1, BooleanValue(Evaluate(b.get(), query, Record{}).get()));
}

// IN (SELECT ...) built by hand: the parser needs a statement for sub-selects.
Tree InSubSelect(std::string_view operand, TestTable& table)
{
    // Parsed first: if the operand's text is refused, no hand-made node has been allocated yet.
    Tree op = Parse(operand);
    TExpToken* node = AllocExpToken();
    node->Kind = ekPredicate;
    node->Code = prInSelect;
    node->Text = "IN";
    TExpToken* select = AllocExpToken();
    select->Kind = ekSubSelect;
    // This text is what a type mismatch quotes for the sub-select.
    select->Text = "SELECT";
    // The column name that appears in the message when the sub-select cannot be bound.
    select->Name = "Col";
    // release() gives up the operand's ownership, so it is freed once, as part of the new tree.
    node->SetArgument(0, op.release());
    node->SetArgument(1, select);
    // The tree takes ownership before the check, because CheckExpression can throw and the nodes
    // must be freed then too.
    Tree tree(node);
    // Resolve gets the table back through the context pointer next to it, so table must be alive
    // during the call.
    CheckExpression(VELLUM_INVALIDFILTER, "db", "test", true, true, &TestTable::Resolve, &table, nullptr, tree.get(),
                    "filter expression");
    return tree;
}

TEST(ExpressionChecker, SubSelects)
{
    TestTable table;
    Tree t = InSubSelect("Total", table);
    // The sub-select node takes on the type of its column, which is what the operand is compared
    // with.
    EXPECT_EQ(fldInteger, t->GetArgument(1)->DataType);
    EXPECT_EQ(fldBoolean, t->DataType);

    // Returns the error text, or an empty string when the check passes. The text is returned by
    // value, so it outlives the exception it came from.
    auto message = [](TestTable& tab, std::string_view operand) {
        try {
            InSubSelect(operand, tab);
        } catch (const EVellumEngineError& e) {
            return e.ErrorContext[CtxText].Str();
        }
        return std::string();
    };
    TestTable two;
    two.subSelectColumns = 2;
    // The two spaces before "specified" are part of the expected text.
    EXPECT_EQ("More than 1 column for sub-select  specified in filter expression", message(two, "Total"));
    TestTable unbound;
    unbound.bindSubSelect = false;
    EXPECT_EQ("Invalid column name 'Col' or table correlation name '' specified in filter expression",
              message(unbound, "Total"));
    // The sub-select delivers an integer, so the same table that accepted Total refuses the text
    // column Name.
    TestTable plain;
    EXPECT_EQ("Type mismatch between IN operator and expression 'SELECT' in filter expression", message(plain, "Name"));
}

// Parent links are followed level by level: AND holds the comparison, which holds the sum, which
// holds Total. The root's own parent must be null, which marks the top of the tree.
TEST(ExpressionChecker, ParentLinksAndNoResolver)
{
    TestTable table;
    Tree t = ParseAndCheck("Total + 1 > 2 AND Name LIKE 'a%'", table);
    EXPECT_EQ(nullptr, t->Parent);
    EXPECT_EQ(t.get(), t->Left->Parent);
    EXPECT_EQ(t->Left, t->Left->Left->Parent);
    EXPECT_EQ(t->Left->Left, t->Left->Left->Left->Parent);
    EXPECT_EQ(t->Right, t->Right->GetArgument(1)->Parent);
    // Arguments that are read but not checked get their parent too.
    Tree c = ParseAndCheck("CAST(Total AS DECIMAL(10, 2)) > 1 AND TRIM(BOTH 'x' FROM Name) = 'a'", table);
    // ASSERT guards the loop below: with fewer than three arguments it would index past the end.
    ASSERT_EQ(3u, c->Left->Left->ArgumentCount());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(c->Left->Left, c->Left->Left->GetArgument(i)->Parent) << i;
    EXPECT_EQ(c->Right->Left, c->Right->Left->GetArgument(0)->Parent);

    // Without a resolver columns stay unbound and constants stay constants.
    Tree u = Parse("'Name' = 'x' AND 1 < 2");
    // The resolver and its context are both null here, so no name can be looked up, even though
    // quoted text would otherwise be tried as a column.
    CheckExpression(VELLUM_INVALIDFILTER, "", "", true, true, nullptr, nullptr, nullptr, u.get(), "filter expression");
    EXPECT_EQ(ekConstant, u->Left->Left->Kind);
    // Evaluation works without a table or record because the tree holds constants alone. The text
    // Name differs from x, so the left side is false, and although 1 < 2 is true, AND gives 0.
    Value v(EvaluateExpression(u.get(), nullptr, nullptr, 0, 0, nullptr));
    EXPECT_EQ(0, BooleanValue(v.get()));
}

}  // namespace

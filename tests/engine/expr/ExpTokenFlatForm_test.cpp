/*
 * Checks how expression trees are turned into bytes and back. A tree is parsed from text and
 * written as length-prefixed items, 18 to a node in the current layout and 17 in the older one; it
 * is then read back and compared, inspected byte by byte, or damaged to see the reader refuse it.
 * Damage is aimed by item index, with positions taken from an intact buffer, so item i of record r
 * is entry 18 * r + i. The older layout needs a step before writing: argument lists must first
 * become left, right and third links.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/expr/ExpTokenFlatForm.h"
#include "engine/expr/ExpressionChecker.h"
#include "tests/engine/expr/ExprTestSupport.h"

namespace vellum::test {
namespace {

constexpr unsigned kAll = pfAggregates | pfAllColumns | pfPredicates;

// The first token has to be fetched before ParseExpression is called, as the parser works from the
// current token. The returned tree belongs to the caller, which wraps it in a ParsedTree here.
TExpToken* Parse(const std::string& text, unsigned flags = kAll)
{
    TExpressionParser parser;
    SetUpSqlParser(parser);
    parser.SetText(text);
    parser.NextToken();
    return parser.ParseExpression(flags);
}

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first, so 513 becomes 1, 2, 0, 0. The shift works on the unsigned value, which keeps
// negative numbers well defined: -1 gives four bytes of 255.
void PutInt32(Bytes& out, std::int32_t v)
{
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> s));
}
void PutItem(Bytes& out, const Bytes& content)
{
    PutInt32(out, static_cast<std::int32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
}
Bytes Int32Bytes(std::int32_t v)
{
    Bytes b;
    PutInt32(b, v);
    return b;
}
// The reverse of PutInt32. The top byte is made unsigned before its shift, because it would
// otherwise reach the sign bit of an int. There is no bounds check, so four bytes must exist from
// the given position.
std::int32_t Int32At(const Bytes& b, std::size_t at)
{
    return static_cast<std::int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Positions of the length prefixes of all items, in order.
std::vector<std::size_t> ItemPositions(const Bytes& b)
{
    std::vector<std::size_t> at;
    // Each step skips the 4-byte prefix and the content it announces: a 3-byte item at 0 puts the
    // next prefix at 7. The lengths are followed as they stand, so this is for buffers straight
    // from a save, not for damaged ones.
    for (std::size_t p = 0; p + 4 <= b.size();) {
        at.push_back(p);
        p += 4 + static_cast<std::size_t>(Int32At(b, p));
    }
    return at;
}

// Turns a load into a plain code: VELLUM_NONE when the buffer reads, otherwise the code of the
// engine error. It frees what was loaded and checks that a failed load left the pointer null; an
// exception of another type passes through and fails the test.
EngineCode LoadError(const Bytes& b)
{
    TExpToken* tree = nullptr;
    try {
        LoadExpTokenTree(b.data(), b.size(), tree);
    } catch (const EVellumEngineError& e) {
        EXPECT_EQ(tree, nullptr);
        return e.ErrorCode;
    }
    FreeExpTokenTree(tree);
    return VELLUM_NONE;
}

TEST(ExpTokenFlatForm, StringConstantRecordIsByteExact)
{
    ParsedTree tree(Parse("'abc'"));
    Bytes buffer;
    // Eighteen prefixes of 4 bytes make 72, and the contents listed below add 41: 3 for the text,
    // 4 for the value and 34 for the items of fixed width.
    ASSERT_EQ(SaveExpTokenTree(tree.get(), buffer), 113);
    Bytes expected;
    PutItem(expected, {'a', 'b', 'c'});                  // text
    PutItem(expected, {ekConstant});                      // kind
    PutItem(expected, {0});                               // code
    PutItem(expected, {0});                               // optimiser level
    PutItem(expected, {});                                // name
    PutItem(expected, {0, 0});                            // field number
    // The size counts the closing zero byte: three characters and one zero make 4, the length of
    // the value item that follows.
    PutItem(expected, Int32Bytes(4));                     // size
    PutItem(expected, {'a', 'b', 'c', 0});                // value
    PutItem(expected, {0});                               // null flag
    PutItem(expected, Int32Bytes(0));                     // partial length
    PutItem(expected, {0});                               // case flag
    PutItem(expected, {fldString});                       // type
    PutItem(expected, {0});                               // subtype
    PutItem(expected, {0});                               // scale
    PutItem(expected, Int32Bytes(0));                     // left
    PutItem(expected, Int32Bytes(0));                     // right
    PutItem(expected, Int32Bytes(0));                     // argument count
    PutItem(expected, Int32Bytes(0));                     // first argument
    EXPECT_EQ(buffer, expected);
}

TEST(ExpTokenFlatForm, ChildOffsetsFollowThePreOrder)
{
    ParsedTree tree(Parse("Amount = 5"));
    Bytes buffer;
    const std::int32_t total = SaveExpTokenTree(tree.get(), buffer);
    ASSERT_EQ(static_cast<std::size_t>(total), buffer.size());
    const std::vector<std::size_t> items = ItemPositions(buffer);
    ASSERT_EQ(items.size(), 3u * 18);
    // Record 0 starts at 0, so the position of record 1 is also the root's length; the column's
    // length is the distance between records 1 and 2.
    const std::size_t rootLength = items[18];
    const std::size_t columnLength = items[36] - items[18];
    // Child offsets count from the start of the buffer, not from the parent. The left child
    // follows its parent directly and the right one comes after the whole left subtree: with
    // records of 109 and 118 bytes the offsets are 109 and 227.
    EXPECT_EQ(Int32At(buffer, items[14] + 4), static_cast<std::int32_t>(rootLength));                 // left
    EXPECT_EQ(Int32At(buffer, items[15] + 4), static_cast<std::int32_t>(rootLength + columnLength));  // right
    // The constant part of a record is 72 bytes of prefixes and 34 of fixed-width content, 106
    // together; only text, name and value add to it.
    EXPECT_EQ(rootLength, 106u + 1 + 2);              // text "=", a boolean's two value bytes
    EXPECT_EQ(columnLength, 106u + 6 + 6);            // text and name "Amount", no value yet

    // Arguments follow their node one after another.
    ParsedTree call(Parse("COALESCE(a, b)"));
    // The buffer still holds the previous tree, so the readings below also depend on saving from a
    // clean start instead of appending.
    SaveExpTokenTree(call.get(), buffer);
    const std::vector<std::size_t> callItems = ItemPositions(buffer);
    EXPECT_EQ(Int32At(buffer, callItems[16] + 4), 2);
    EXPECT_EQ(Int32At(buffer, callItems[17] + 4), static_cast<std::int32_t>(callItems[18]));

    Bytes empty{1, 2, 3};
    EXPECT_EQ(SaveExpTokenTree(nullptr, empty), 0);
    EXPECT_TRUE(empty.empty());
    TExpToken* kept = tree.get();
    // Null data means there is no tree: the result is 0 whatever size is given, and the caller's
    // pointer stays as it was. A size of 0 with real data is an error instead, as the test of
    // damaged buffers shows.
    EXPECT_EQ(LoadExpTokenTree(nullptr, 100, kept), 0);
    EXPECT_EQ(kept, tree.get());
}

TEST(ExpTokenFlatForm, RoundTripsGiveEqualTrees)
{
    const char* corpus[] = {
        "'abc'",
        "''",
        "NOT a = 1 AND b <> 'x' OR c >= 2.5",
        "-a + b * c / 2 - 'x' || 'y'",
        "x IS NULL OR y IS NOT NULL",
        "x LIKE 'a%' AND y NOT LIKE 'b'",
        "x IN (1, 2, 3) AND y NOT IN ('a', 'b')",
        "x BETWEEN 1 AND 5 OR x NOT BETWEEN CURRENT_DATE AND CURRENT_TIMESTAMP",
        "UPPER(a) = LOWER(b) AND LENGTH(c) > 2",
        "SUBSTRING(a FROM 2 FOR 3) = REPLACE('x' WITH 'y' IN b)",
        "POS('a' IN b) + OCCURS('a' IN b) > 0",
        "TRIM(LEADING ' ' FROM a) = TRIM(BOTH 'x' FROM b)",
        "EXTRACT(YEAR FROM d) + EXTRACT(SECOND FROM t) > 0",
        "CAST(a AS DECIMAL(10, 2)) > CAST(b AS INTEGER)",
        "ABS(a) + ROUND(b TO 2) + ROUND(c) > 0",
        "IF(a = 1 THEN 'x' ELSE 'y') = IFNULL(b, 'z', b)",
        "COALESCE(a, b, 'c') = 'c'",
        "TEXTSEARCH('word' IN Notes) AND TEXTOCCURS('w' IN Notes) > 1",
        "SUM(a) + COUNT(*) + AVG(b) + MIN(c) + MAX(d) + RUNSUM(e) > LASTAUTOINC('t') + IDENT_CURRENT('u')",
        "#0 = #255 AND TRUE <> FALSE AND NULL = 2147483648",
    };
    for (const char* text : corpus) {
        ParsedTree tree(Parse(text));
        // Fields the flat form carries, set as a checker and the optimiser would.
        tree->OptLevel = 3;
        // 513 has two different bytes, 1 and 2, so a lost or swapped byte in the 16-bit field
        // would show.
        tree->FieldNo = 513;
        // Roots such as a bare constant or a call keep nothing on the left, so these fields are
        // set only where a left child exists.
        if (tree->Left) {
            tree->Left->PartialLength = 4;
            tree->Left->CaseInsensitive = 1;
            tree->Left->Scale = 2;
            tree->Left->SubType = fldstMemo;
        }
        Bytes buffer;
        const std::int32_t written = SaveExpTokenTree(tree.get(), buffer);
        TExpToken* loaded = nullptr;
        EXPECT_EQ(LoadExpTokenTree(buffer.data(), buffer.size(), loaded), written) << text;
        ParsedTree back(loaded);
        EXPECT_TRUE(ExpTokenTreesEqual(tree.get(), back.get())) << text;
        EXPECT_EQ(PrintTree(tree.get()), PrintTree(back.get())) << text;
        // Read directly as well, so that these two fields do not depend on what the comparison and
        // the printer look at.
        EXPECT_EQ(back->OptLevel, 3);
        EXPECT_EQ(back->FieldNo, 513);
        // Written again, the loaded tree gives the same bytes.
        Bytes again;
        SaveExpTokenTree(back.get(), again);
        EXPECT_EQ(again, buffer) << text;
    }

    // A value that fills its buffer exactly still reads back with a zero byte after it.
    ParsedTree big(Parse("'" + std::string(255, 'x') + "'"));
    // 255 characters and the closing zero make 256. After loading, the capacity must exceed that,
    // or reading index 256 below would step outside the buffer.
    ASSERT_EQ(big->DataSize, 256);
    Bytes buffer;
    SaveExpTokenTree(big.get(), buffer);
    TExpToken* loaded = nullptr;
    LoadExpTokenTree(buffer.data(), buffer.size(), loaded);
    ParsedTree back(loaded);
    EXPECT_GT(back->ValueCapacity(), 256);
    EXPECT_EQ(back->Value()[256], 0);
    EXPECT_TRUE(ExpTokenTreesEqual(big.get(), back.get()));
}

// Columns of a small table: Amount integer, Name string(20), Born date, Rate float.
bool ResolveColumn(TEvaluationServices*, TExpToken* column)
{
    struct Column {
        const char* name;
        std::uint8_t type;
        std::int32_t size;
    };
    // Name has size 21 for 20 characters and a closing zero. The position in this table sets the
    // field number, counted from 1, so Born becomes field 3.
    static const Column columns[] = {
        {"Amount", fldInteger, 4}, {"Name", fldString, 21}, {"Born", fldDate, 4}, {"Rate", fldFloat, 8}};
    for (std::size_t i = 0; i < std::size(columns); ++i) {
        if (!SameTextNoCase(column->Name.View(), columns[i].name)) continue;
        column->FieldNo = static_cast<std::uint16_t>(i + 1);
        column->DataType = columns[i].type;
        column->SetDataSize(columns[i].size);
        return true;
    }
    // A name outside the table is reported as unresolved and the node is left untouched.
    return false;
}

TEST(ExpTokenFlatForm, CheckedTreesRoundTrip)
{
    const char* corpus[] = {
        "Amount > 5 AND Name LIKE 'A%'",
        "UPPER(Name) = 'SMITH' OR Amount IN (1, 2, 3)",
        "Rate * 2 + Amount BETWEEN 1 AND 100",
        "EXTRACT(YEAR FROM Born) = 2004 AND Born IS NOT NULL",
        "SUBSTRING(Name FROM 1 FOR 3) || 'x' = TRIM(BOTH ' ' FROM Name)",
        "IF(Amount > 1 THEN Name ELSE 'none') <> COALESCE(Name, 'x')",
        "ROUND(Rate TO 2) > ABS(Amount) AND CAST(Amount AS CHAR(10)) = '5'",
    };
    for (const char* text : corpus) {
        ParsedTree tree(Parse(text));
        // The checker works on the tree in place, and ResolveColumn fills in field numbers, types
        // and sizes. The round trip therefore carries values that a freshly parsed tree does not
        // have yet.
        CheckExpression(VELLUM_INVALIDFILTER, "", "t", false, true, ResolveColumn, nullptr, nullptr, tree.get(),
                        FilterContextName);
        Bytes buffer;
        const std::int32_t written = SaveExpTokenTree(tree.get(), buffer);
        TExpToken* loaded = nullptr;
        EXPECT_EQ(LoadExpTokenTree(buffer.data(), buffer.size(), loaded), written) << text;
        ParsedTree back(loaded);
        EXPECT_TRUE(ExpTokenTreesEqual(tree.get(), back.get())) << text;
    }
}

TEST(ExpTokenFlatForm, OlderLayoutLinks)
{
    struct LegacyCase {
        const char* text;
        const char* shape;  // left, right and third links of the converted tree
    };
    // Prints a converted tree through its links only.
    std::function<std::string(const TExpToken*)> links = [&](const TExpToken* n) -> std::string {
        // A free link prints as a dash and a node without links prints bare, so [i1 - i5] is a
        // constant whose left link is free and whose right link leads to the next value.
        if (n == nullptr) return "-";
        std::string label = n->Kind == ekColumn ? n->Name.Str() : n->Kind == ekConstant ? PrintTree(n) : n->Text;
        // Marks a node that still owns an argument list, so an incomplete conversion cannot match
        // an expected shape.
        if (!n->Arguments.empty()) label += "!args";
        if (!n->Left && !n->Right && !n->Third) return label;
        std::string out = "[" + label + " " + links(n->Left) + " " + links(n->Right);
        if (n->Third) out += " " + links(n->Third);
        return out + "]";
    };
    // The first operand goes to the left link and the others form a chain through right links: in
    // a IN (1, 2, 3), the right link of IN leads to 1, that of 1 to 2 and that of 2 to 3. IF is
    // different: condition, THEN and ELSE take the left, right and third links, so its parts keep
    // their own links free.
    const LegacyCase cases[] = {
        {"a BETWEEN 1 AND 5", "[BETWEEN a [i1 - i5]]"},
        {"a NOT BETWEEN 1 AND 5", "[NOT BETWEEN a [i1 - i5]]"},
        {"a IN (1, 2, 3)", "[IN a [i1 - [i2 - i3]]]"},
        {"a LIKE 'x%'", "[LIKE a 'x%']"},
        {"SUBSTRING(s FROM 2 FOR 3)", "[SUBSTRING s [i2 - i3]]"},
        {"SUBSTRING(s FROM 2)", "[SUBSTRING s i2]"},
        {"REPLACE('a' WITH 'b' IN s)", "[REPLACE s ['a' - 'b']]"},
        {"POS('a' IN s)", "[POS s 'a']"},
        {"TRIM(LEADING ' ' FROM s)", "[TRIM s ' ']"},
        {"CAST(a AS DECIMAL(10, 2))", "[CAST a [i10 - i2]]"},
        {"CAST(a AS INTEGER)", "[CAST a -]"},
        {"ROUND(a TO 2)", "[ROUND a i2]"},
        {"ROUND(a)", "[ROUND a -]"},
        {"IF(a = 1 THEN 'x' ELSE 'y')", "[IF [= a i1] 'x' 'y']"},
        {"UPPER(a) = SUM(b)", "[= [UPPER a -] [SUM b -]]"},
        {"EXTRACT(YEAR FROM d) > ABS(LENGTH(s))", "[> [EXTRACT d -] [ABS [LENGTH s -] -]]"},
        // Arguments that are not converted further by the table are converted all the same.
        {"a BETWEEN UPPER(b) AND LOWER(c)", "[BETWEEN a [UPPER b [LOWER c -]]]"},
        // Closed chains and chain ends whose right link is free.
        {"a IN (1, ROUND(f))", "[IN a [i1 - [ROUND f -]]]"},
        {"a IN (1, UPPER(b))", "[IN a [i1 - [UPPER b -]]]"},
        {"SUBSTRING(s FROM 1 FOR a + 1)", "[SUBSTRING s [i1 - [+ a i1]]]"},
        {"a BETWEEN 1 AND b - 1", "[BETWEEN a [i1 - [- b i1]]]"},
        {"SUBSTRING(s FROM -a)", "[SUBSTRING s [- a -]]"},
    };
    for (const LegacyCase& c : cases) {
        ParsedTree tree(Parse(c.text));
        const std::string before = PrintTree(tree.get());
        // The conversion returns a separate tree with its own owner, so both can be freed
        // independently and the source can still be printed afterwards.
        ParsedTree legacy(ConvertArgListsToLinks(tree.get()));
        EXPECT_EQ(links(legacy.get()), c.shape) << c.text;
        EXPECT_EQ(PrintTree(tree.get()), before) << c.text;  // the source is left alone
        Bytes buffer;
        const std::int32_t written = SaveExpTokenTreeLegacy(legacy.get(), buffer);
        EXPECT_EQ(static_cast<std::size_t>(written), buffer.size());
        // A record here has 17 items: one third-link offset stands where the current layout has
        // the argument count and the first argument's offset.
        EXPECT_EQ(ItemPositions(buffer).size() % 17, 0u) << c.text;
    }
}

TEST(ExpTokenFlatForm, OlderLayoutThirdLinkOffsets)
{
    ParsedTree tree(Parse("IF(a THEN 1 ELSE 2)"));
    ParsedTree legacy(ConvertArgListsToLinks(tree.get()));
    Bytes buffer;
    SaveExpTokenTreeLegacy(legacy.get(), buffer);
    const std::vector<std::size_t> items = ItemPositions(buffer);
    ASSERT_EQ(items.size(), 4u * 17);
    // Items 14, 15 and 16 hold the left, right and third offsets. Each child here is a single
    // record, so the targets are the starts of records 1, 2 and 3, at entries 17, 34 and 51.
    EXPECT_EQ(Int32At(buffer, items[14] + 4), static_cast<std::int32_t>(items[17]));  // left: the condition
    EXPECT_EQ(Int32At(buffer, items[15] + 4), static_cast<std::int32_t>(items[34]));  // right: 1
    EXPECT_EQ(Int32At(buffer, items[16] + 4), static_cast<std::int32_t>(items[51]));  // third: 2
    // Seventeen prefixes take 68 bytes and the fixed-width contents 30, which gives 98; the two
    // letters of IF bring the root to 100.
    EXPECT_EQ(items[17], 98u + 2);  // record of the IF node: fixed part and its text
}

// Record by record in pre-order (node, left, right, third subtree): the kind and the
// records that the left, right and third offsets name (-1: offset 0).
TEST(ExpTokenFlatForm, OlderLayoutOffsetsOfConvertedArguments)
{
    struct Record {
        std::uint8_t kind;
        int left, right, third;
    };
    struct Case {
        const char* text;
        std::vector<Record> records;
    };
    // In the BETWEEN case, record 0 names the column as left and the lower bound as right, and the
    // upper bound, record 3, hangs from the right link of record 2. A longer IN list only
    // lengthens that chain.
    const Case cases[] = {
        {"a BETWEEN 1 AND 5",
         {{ekPredicate, 1, 2, -1}, {ekColumn, -1, -1, -1}, {ekConstant, -1, 3, -1}, {ekConstant, -1, -1, -1}}},
        {"a IN (1, 2, 3)",
         {{ekPredicate, 1, 2, -1},
          {ekColumn, -1, -1, -1},
          {ekConstant, -1, 3, -1},
          {ekConstant, -1, 4, -1},
          {ekConstant, -1, -1, -1}}},
        {"SUBSTRING(s FROM 2 FOR 3)",
         {{ekFunction, 1, 2, -1}, {ekColumn, -1, -1, -1}, {ekConstant, -1, 3, -1}, {ekConstant, -1, -1, -1}}},
        {"IF(a THEN 1 ELSE 2)",
         {{ekFunction, 1, 2, 3}, {ekColumn, -1, -1, -1}, {ekConstant, -1, -1, -1}, {ekConstant, -1, -1, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedTree tree(Parse(c.text));
        ParsedTree legacy(ConvertArgListsToLinks(tree.get()));
        Bytes buffer;
        const std::int32_t written = SaveExpTokenTreeLegacy(legacy.get(), buffer);
        ASSERT_EQ(static_cast<std::size_t>(written), buffer.size());
        const std::vector<std::size_t> items = ItemPositions(buffer);
        ASSERT_EQ(items.size(), 17 * c.records.size());
        // Turns a record number into its byte offset. Offset 0 can stand for a free link because
        // the root lies there and no node has the root as its child.
        auto offsetOf = [&](int record) {
            return record < 0 ? 0 : static_cast<std::int32_t>(items[17 * static_cast<std::size_t>(record)]);
        };
        for (std::size_t r = 0; r < c.records.size(); ++r) {
            SCOPED_TRACE(r);
            const std::size_t first = 17 * r;
            EXPECT_EQ(Int32At(buffer, items[first + 1]), 1);
            EXPECT_EQ(buffer[items[first + 1] + 4], c.records[r].kind);
            // The widths are checked before the contents, since Int32At reads four bytes whatever
            // length the item announces.
            for (std::size_t j : {14u, 15u, 16u}) EXPECT_EQ(Int32At(buffer, items[first + j]), 4);
            EXPECT_EQ(Int32At(buffer, items[first + 14] + 4), offsetOf(c.records[r].left));
            EXPECT_EQ(Int32At(buffer, items[first + 15] + 4), offsetOf(c.records[r].right));
            EXPECT_EQ(Int32At(buffer, items[first + 16] + 4), offsetOf(c.records[r].third));
        }
    }
}

TEST(ExpTokenFlatForm, OlderLayoutRefusesWhatItCannotCarry)
{
    // Two things stop a conversion: a call whose arguments have no form in links, such as
    // COALESCE, and a chained value that needs its own right link. In a IN (5, a - 3), the 3 would
    // hang from the right link of the minus and read as a third list value. The same a - 3 as the
    // upper bound of BETWEEN is accepted, because that chain has a fixed length.
    const char* cases[] = {
        "COALESCE(a, b)",
        "IFNULL(a, 1, 2)",
        "TEXTSEARCH('w' IN n)",
        "LASTAUTOINC('t')",
        "a IN (b + 1, 2)",             // the chained value uses its right link
        "a BETWEEN b - 1 AND 5",
        "SUBSTRING(s FROM POS('x' IN s) FOR 2)",
        "x = 1 AND COALESCE(a, b) = 1",
        // The last member of an open chain: its own right link would read as one more value.
        "a IN (5, a - 3)",
        "a IN (a - 3)",
        "a NOT IN (1, POS('x' IN s))",
        "a IN (1, 2, ROUND(f TO 2))",
        "SUBSTRING(s FROM a + 1)",
        "SUBSTRING(s FROM POS('x' IN s))",
        "SUBSTRING(s FROM ROUND(f TO 1))",
        "CAST(a AS CHAR((1 + 2)))",
        "b = 1 OR UPPER(SUBSTRING(s FROM a * 2)) = 'X'",
    };
    for (const char* text : cases) {
        ParsedTree tree(Parse(text));
        const std::string before = PrintTree(tree.get());
        try {
            ParsedTree legacy(ConvertArgListsToLinks(tree.get()));
            ADD_FAILURE() << "converted: " << text;
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, VELLUM_INVALIDFILTER) << text;
        }
        // A refused conversion must not have moved or changed parts of the source tree either.
        EXPECT_EQ(PrintTree(tree.get()), before);
    }
    EXPECT_EQ(ConvertArgListsToLinks(nullptr), nullptr);
    // An unconverted tree with arguments is not written in the older layout.
    ParsedTree call(Parse("UPPER(a)"));
    // The writer checks for argument lists itself and does not rely on the caller having converted
    // the tree first.
    Bytes buffer;
    EXPECT_THROW(SaveExpTokenTreeLegacy(call.get(), buffer), EVellumEngineError);
}

TEST(ExpTokenFlatForm, DamagedBuffersRaise)
{
    ParsedTree tree(Parse("IF(a LIKE 'x%' THEN SUBSTRING(b FROM 1 FOR 2) ELSE 'c') = 'y' AND d IN (1, 2)"));
    Bytes good;
    SaveExpTokenTree(tree.get(), good);
    // The intact buffer has to load, or the refusals below would prove nothing about the damage.
    ASSERT_EQ(LoadError(good), VELLUM_NONE);

    // Every truncation, down to no bytes at all.
    TExpToken* none = nullptr;
    // The length 0 is tried with the pointer of the full buffer. An empty vector may hand out a
    // null pointer, which the reader takes as no tree instead of an error, so the loop below
    // starts at 1.
    EXPECT_THROW(LoadExpTokenTree(good.data(), 0, none), EVellumEngineError);
    EXPECT_EQ(none, nullptr);
    for (std::size_t n = 1; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_EQ(LoadError(cut), VELLUM_UNCOMPRESS) << "cut at " << n;
    }
    // Forged item lengths.
    const std::vector<std::size_t> items = ItemPositions(good);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::int32_t real = Int32At(good, items[i]);
        // One more or one less shifts the reading of whatever follows; the negative and the
        // largest values test that a length is checked before it is used in arithmetic. Only the
        // prefix is overwritten, so the buffer keeps its size.
        for (std::int32_t forged : {real + 1, real - 1, -1, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u)}) {
            if (forged == real) continue;
            Bytes bad = good;
            Bytes len = Int32Bytes(forged);
            std::copy(len.begin(), len.end(), bad.begin() + static_cast<std::ptrdiff_t>(items[i]));
            EXPECT_EQ(LoadError(bad), VELLUM_UNCOMPRESS) << "item " << i << " length " << forged;
        }
    }
    // Forged fields of the root record.
    struct Forgery {
        std::size_t item;
        std::int32_t value;  // written into the item's content (byte items take the low byte)
    };
    // The root is the AND of the whole condition, a binary node, so codes and links that would
    // suit another kind of node are wrong here. Each entry changes one item and leaves the other
    // records intact.
    const Forgery forgeries[] = {
        {1, 6},            // kind 6: a sub-select
        {1, 7},            // no such kind
        {1, 0},
        {2, 99},           // no such code
        {2, opNot},        // a unary operator on a binary node
        {2, 12},           // between the logical and the arithmetic operators
        {6, -1},           // size
        {6, 0x7FFFFFF0},
        {8, 2},            // null flag
        {9, -5},           // partial length
        {10, 7},           // case flag
        {11, 16},          // no such type
        {14, 0},           // a binary node without its left operand
        {15, 0},           // ... or its right
        {14, -8},
        {15, 0x7FFFFFFF},  // an offset past the end
        {16, 5},           // arguments on a binary node
        {16, 0x7FFFFFFF},
        {16, -1},
        {17, 40},          // a first-argument offset without arguments
    };
    for (const Forgery& f : forgeries) {
        Bytes bad = good;
        const std::size_t at = items[f.item] + 4;
        // The width is taken from the intact item: one byte, or else four. An item of another
        // width must not be listed above, because four bytes written into the two of the field
        // number would spill over the next prefix.
        if (Int32At(good, items[f.item]) == 1) {
            bad[at] = static_cast<std::uint8_t>(f.value);
        } else {
            Bytes v = Int32Bytes(f.value);
            std::copy(v.begin(), v.end(), bad.begin() + static_cast<std::ptrdiff_t>(at));
        }
        EXPECT_EQ(LoadError(bad), VELLUM_UNCOMPRESS) << "item " << f.item << " value " << f.value;
    }
}

TEST(ExpTokenFlatForm, ArgumentCountsAreCheckedAgainstTheCodes)
{
    // UPPER with two arguments, and a function call with a count but no offset.
    ParsedTree call(Parse("UPPER(a)"));
    // The second argument is a copy, since the tree frees each of its arguments and the same node
    // listed twice would be freed twice.
    call->Arguments.push_back(CopyExpTokenTree(call->Arguments[0]));
    Bytes buffer;
    SaveExpTokenTree(call.get(), buffer);
    EXPECT_EQ(LoadError(buffer), VELLUM_UNCOMPRESS);

    ParsedTree one(Parse("UPPER(a)"));
    SaveExpTokenTree(one.get(), buffer);
    const std::vector<std::size_t> items = ItemPositions(buffer);
    Bytes zero = Int32Bytes(0);
    // The count of 1 stays while the first argument's offset becomes 0, so the two items
    // contradict each other.
    std::copy(zero.begin(), zero.end(), buffer.begin() + static_cast<std::ptrdiff_t>(items[17] + 4));
    EXPECT_EQ(LoadError(buffer), VELLUM_UNCOMPRESS);
}

TEST(ExpTokenFlatForm, SubSelectPredicatesAreRefused)
{
    // A forged IN or NOT IN with a sub-select code over a value list: no server sends one, and
    // nothing on this side could answer it without a query.
    for (std::uint8_t code : {std::uint8_t{prInSelect}, std::uint8_t{prNotInSelect}}) {
        for (const char* text : {"a IN (1)", "a NOT IN (1, 2)"}) {
            ParsedTree tree(Parse(text));
            // Only the code changes; kind, operand and list stay as parsed. The refusal therefore
            // rests on the code alone, for either list length.
            tree->Code = code;
            Bytes buffer;
            SaveExpTokenTree(tree.get(), buffer);
            EXPECT_EQ(LoadError(buffer), VELLUM_UNCOMPRESS) << text << " as code " << int{code};
        }
    }
    // The list forms and the other predicates still read.
    for (const char* text : {"a IN (1)", "a NOT IN (1, 2)", "a LIKE 'x%'", "a NOT LIKE 'x'", "a BETWEEN 1 AND 2",
                             "a NOT BETWEEN 1 AND 2"}) {
        ParsedTree tree(Parse(text));
        Bytes buffer;
        SaveExpTokenTree(tree.get(), buffer);
        EXPECT_EQ(LoadError(buffer), VELLUM_NONE) << text;
    }
}

TEST(ExpTokenFlatForm, DepthLimitOfTheReader)
{
    // a + a + ... + a: a chain as deep as the parser makes one, which nests no deeper than a.
    auto chain = [](int depth) {
        // Builds the tree directly, without the parser and its limits. It leans to the left: each
        // round puts the tree so far under a new plus and adds a column on the right, so depth 3
        // is (a + a) + a, five nodes.
        auto column = [] {
            TExpToken* a = AllocExpToken();
            a->Kind = ekColumn;
            a->Name = "a";
            return a;
        };
        TExpToken* tree = column();
        for (int i = 1; i < depth; ++i) {
            TExpToken* node = AllocExpToken();
            node->Kind = ekBinary;
            node->Code = opAdd;
            node->Left = tree;
            node->Right = column();
            tree = node;
        }
        return tree;
    };
    // The limit itself is still accepted and one more is refused. At 50000, saving and freeing
    // must cope with the depth as well, as both run before the reader sees the bytes.
    for (int depth : {MaxExpTreeDepth, MaxExpTreeDepth + 1, 50000}) {
        TExpToken* tree = chain(depth);
        Bytes buffer;
        SaveExpTokenTree(tree, buffer);
        FreeExpTokenTree(tree);
        EXPECT_EQ(LoadError(buffer), depth <= MaxExpTreeDepth ? VELLUM_NONE : VELLUM_UNCOMPRESS) << depth;
    }
}

TEST(ExpTokenFlatForm, RandomDamageNeverCrashes)
{
    ParsedTree tree(Parse("NOT (a = 1 OR b IN (1, 2, 3)) AND CAST(c AS CHAR(10)) || 'x' LIKE UPPER(d)"));
    Bytes good;
    SaveExpTokenTree(tree.get(), good);
    // A fixed seed repeats the same sequence of draws with the same library, so a failure can be
    // reproduced.
    std::mt19937 rng(99);
    std::uniform_int_distribution<std::size_t> at(0, good.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> edits(1, 6);
    for (int i = 0; i < 5000; ++i) {
        Bytes bad = good;
        // One to six bytes are replaced. An edit may hit the same place twice, write the value
        // already there or change only a letter of a text, so a successful load is a valid outcome
        // too.
        for (int e = edits(rng); e > 0; --e) bad[at(rng)] = static_cast<std::uint8_t>(byte(rng));
        const EngineCode code = LoadError(bad);
        EXPECT_TRUE(code == VELLUM_NONE || code == VELLUM_UNCOMPRESS);
    }
    // Pure noise, from no bytes up to one less than the intact length. An empty one may count as
    // no tree or as an error, depending on the pointer, and both codes are accepted.
    for (int i = 0; i < 2000; ++i) {
        Bytes noise(at(rng));
        for (auto& b : noise) b = static_cast<std::uint8_t>(byte(rng));
        const EngineCode code = LoadError(noise);
        EXPECT_TRUE(code == VELLUM_NONE || code == VELLUM_UNCOMPRESS);
    }
}

}  // namespace
}  // namespace vellum::test

// Trees nested as deeply as a parse can make them, as they arrive from a server: the reader
// takes them and refuses one level more; what it takes is checked, prepared and evaluated
// without running out of stack.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/expr/CursorExpression.h"
#include "engine/expr/ExpTokenFlatForm.h"
#include "tests/engine/expr/ExpressionTestTable.h"

using namespace exprtest;

namespace {

// Nodes are built by hand because some trees wanted here go past what the parser accepts. The
// caller owns the node; once hung in a tree, it is freed with that tree.
TExpToken* NewNode(std::uint8_t kind, std::uint8_t code, std::string text)
{
    TExpToken* node = AllocExpToken();
    node->Kind = kind;
    node->Code = code;
    node->Text = std::move(text);
    return node;
}

// Releases the smart pointer's hold, so that the piece can be hung in a larger tree that will free
// it.
TExpToken* Parsed(std::string_view text) { return Parse(text).release(); }

struct NestingCase {
    const char* name;
    const char* base;                               // the innermost expression
    std::function<TExpToken*(TExpToken*)> wrap;     // one level of nesting more around a tree
    std::function<std::string(int levels)> result;  // the value after that many levels
};

// The null flag comes first, before any value is read; what is neither string nor boolean is read
// as an integer.
std::string Shown(const TExpToken* v)
{
    if (v->IsNull) return "NULL";
    if (v->DataType == fldString) return TextOf(v);
    if (v->DataType == fldBoolean) return BooleanValue(v) ? "T" : "F";
    return std::to_string(IntegralValue(v));
}

const std::vector<NestingCase>& Cases()
{
    // The expected values assume Name 'Smith' and Total 7. NOT starts from a false base, so one
    // level gives T and two give F again; minus flips between -7 and 7 in the same way. The right
    // operand starts at 1 + 7 = 8 and gains 1 a level, so three levels give 11.
    static const std::vector<NestingCase> cases = {
        {"UPPER", "Name",
         [](TExpToken* t) {
             TExpToken* call = NewNode(ekFunction, fnUpper, "UPPER");
             call->Arguments.push_back(t);
             return call;
         },
         [](int) { return std::string("SMITH"); }},
        {"NOT", "NOT Total = 7",
         [](TExpToken* t) {
             TExpToken* node = NewNode(ekUnary, opNot, "NOT");
             node->Left = t;
             return node;
         },
         [](int levels) { return std::string(levels % 2 == 0 ? "F" : "T"); }},
        {"minus", "-Total",
         [](TExpToken* t) {
             TExpToken* node = NewNode(ekUnary, opNegate, "-");
             node->Left = t;
             return node;
         },
         [](int levels) { return std::string(levels % 2 == 0 ? "-7" : "7"); }},
        {"CAST", "Total",
         [](TExpToken* t) {
             TExpToken* call = NewNode(ekFunction, fnCast, "CAST");
             call->DataType = fldInteger;
             call->Arguments.push_back(t);
             return call;
         },
         [](int) { return std::string("7"); }},
        {"IF", "IF(Total = 7 THEN Total ELSE 0)",
         [](TExpToken* t) {
             TExpToken* call = NewNode(ekFunction, fnIf, "IF");
             // Each level parses its own condition and ELSE value, since a tree owns its children
             // and a shared node would be freed more than once.
             call->Arguments = {Parsed("Total = 7"), t, Parsed("0")};
             return call;
         },
         [](int) { return std::string("7"); }},
        {"IN", "Total = 7",
         [](TExpToken* t) {
             TExpToken* in = NewNode(ekPredicate, prIn, "IN");
             in->Arguments = {t, Parsed("TRUE")};
             return in;
         },
         [](int) { return std::string("T"); }},
        {"right operand", "1 + Total",
         [](TExpToken* t) {
             TExpToken* sum = NewNode(ekBinary, opAdd, "+");
             sum->Left = Parsed("1");
             sum->Right = t;
             return sum;
         },
         [](int levels) { return std::to_string(8 + levels); }},
    };
    return cases;
}

// The case's tree with the given nesting, in the flat form; the number of levels added.
std::vector<std::uint8_t> FlatTree(const NestingCase& c, int nesting, int& levels)
{
    TExpToken* tree = Parsed(c.base);
    levels = 0;
    // Counting starts from the base's own nesting: a plain column has 1, the IF base already 2, so
    // nesting 10 takes 9 and 8 wraps. The loop counts instead of measuring again and relies on
    // each wrap adding exactly one, which the check below confirms.
    for (int n = ExpTokenTreeNesting(tree); n < nesting; ++n, ++levels) tree = c.wrap(tree);
    EXPECT_EQ(nesting, ExpTokenTreeNesting(tree));
    std::vector<std::uint8_t> buffer;
    SaveExpTokenTree(tree, buffer);
    FreeExpTokenTree(tree);
    return buffer;
}

TEST(DeepTrees, TheReaderRefusesTreesNestedBeyondAnyParse)
{
    for (const NestingCase& c : Cases()) {
        // The first value tests the edge itself; the second shows that a far deeper tree is
        // refused too, not recursed into until the stack ends.
        for (int nesting : {MaxExpTreeNesting + 1, 5000}) {
            SCOPED_TRACE(std::string(c.name) + " nested " + std::to_string(nesting));
            int levels = 0;
            const std::vector<std::uint8_t> buffer = FlatTree(c, nesting, levels);
            TExpToken* tree = nullptr;
            try {
                LoadExpTokenTree(buffer.data(), buffer.size(), tree);
                ADD_FAILURE() << "loaded";
                FreeExpTokenTree(tree);
            } catch (const EVellumEngineError& e) {
                EXPECT_EQ(VELLUM_UNCOMPRESS, e.ErrorCode);
                // A refused load must leave no partial tree behind, as the caller would not know
                // to free it.
                EXPECT_EQ(nullptr, tree);
            }
        }
    }
}

TEST(DeepTrees, TreesAsNestedAsAllowedLoadCheckPrepareAndEvaluate)
{
    Record r;
    r.Text("Name", "Smith").Int("Total", 7);
    for (const NestingCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        int levels = 0;
        const std::vector<std::uint8_t> buffer = FlatTree(c, MaxExpTreeNesting, levels);
        TExpToken* loaded = nullptr;
        // The returned length must cover the whole buffer; an assertion stops here, because the
        // steps below need a loaded tree.
        ASSERT_EQ(static_cast<std::int32_t>(buffer.size()), LoadExpTokenTree(buffer.data(), buffer.size(), loaded));
        Tree tree(loaded);
        TestTable table;
        CheckExpression(VELLUM_INVALIDFILTER, "db", "test", true, true, &TestTable::Resolve, &table, nullptr,
                        tree.get(), "filter expression");
        Tree prepared(PrepareCursorExpression(tree.get(), &table, &TestTable::ColumnValue, false, false, 0, 0));
        // The checked tree and its prepared counterpart are both held to the value worked out from
        // the level count, so an error common to both still shows.
        EXPECT_EQ(c.result(levels), Shown(Evaluate(tree.get(), table, r).get()));
        EXPECT_EQ(c.result(levels), Shown(Evaluate(prepared.get(), table, r).get()));
    }
}

TEST(DeepTrees, TheMostNestedParsesMeetTheLimit)
{
    // Every level passes through OR, AND, NOT, a comparison or predicate, +, *, a sign and a
    // call, so that it recurses as often as a level can.
    using Level = std::string (*)(const std::string& inner);
    const Level shapes[] = {
        [](const std::string& inner) {
            return "Total = 1 OR Total = 2 AND NOT Total = Total + Total * -IF(" + inner + " THEN 1 ELSE 2)";
        },
        [](const std::string& inner) {
            return "Total = 1 OR Total = 2 AND NOT Total + Total * -IF(" + inner + " THEN 1 ELSE 2) BETWEEN 0 AND 9";
        },
        [](const std::string& inner) {
            return "Total = 1 OR Total = 2 AND NOT Total + Total * -IF(" + inner + " THEN 1 ELSE 2) IN (5, 6)";
        },
    };
    for (Level shape : shapes) {
        auto text = [shape](int levels) {
            std::string s = "Total = 1";
            for (int i = 0; i < levels; ++i) s = shape(s);
            return s;
        };
        // The seed text already nests once and each shape adds one call around it, so the limit
        // minus one wraps lands exactly on the limit, and one wrap more must not parse.
        const std::string deepest = text(MaxExpTreeNesting - 1);
        SCOPED_TRACE(deepest.substr(0, 120));
        EXPECT_THROW(Parse(text(MaxExpTreeNesting)), EVellumEngineError);

        TestTable table;
        Tree tree = ParseAndCheck(deepest, table, {}, kFilterFlags);
        EXPECT_EQ(MaxExpTreeNesting, ExpTokenTreeNesting(tree.get()));

        std::vector<std::uint8_t> buffer;
        SaveExpTokenTree(tree.get(), buffer);
        TExpToken* loaded = nullptr;
        LoadExpTokenTree(buffer.data(), buffer.size(), loaded);
        Tree back(loaded);
        EXPECT_TRUE(ExpTokenTreesEqual(tree.get(), back.get()));

        Tree prepared(PrepareCursorExpression(tree.get(), &table, &TestTable::ColumnValue, false, false, 0, 0));
        // With Total 1 the first arm of the outer OR makes it true, and with 3 both arms are
        // false. With 2 the result rests on the NOT branch, which holds the deep nesting.
        for (std::int64_t total : {1, 2, 3}) {
            Record r;
            r.Int("Total", total);
            EXPECT_EQ(Shown(Evaluate(tree.get(), table, r).get()), Shown(Evaluate(prepared.get(), table, r).get()));
        }
        // A known answer, because the comparisons above would also pass if both trees were wrong
        // alike.
        Record one;
        one.Int("Total", 1);
        EXPECT_EQ("T", Shown(Evaluate(tree.get(), table, one).get()));
    }
}

TEST(DeepTrees, NestingCountsAsTheParserNests)
{
    struct Case {
        const char* text;
        int nesting;
    };
    // Operators the parser can chain without parentheses share one level; a parenthesised operand
    // adds one. A call counts itself and then its argument: UPPER(LOWER(a)) is 1 + 1 + 1 = 3, and
    // the parentheses in SUBSTRING(s FROM (a OR b)) make 3 where a plain s would leave 2.
    const Case cases[] = {
        {"a", 1},
        {"a + b * c - d", 1},
        {"a = 1 AND b = 2 OR NOT c = 3", 1},
        {"a IN (1, b + 2) AND c BETWEEN 1 AND 2", 1},
        {"(a AND b) = c", 2},
        {"a * (b + c)", 2},
        {"a + (b + (c + d))", 3},
        {"-(-a)", 2},
        {"NOT (NOT a)", 2},
        {"NOT UPPER(a) = 'X'", 2},
        {"UPPER(LOWER(a))", 3},
        {"IF(a = 1 OR b = 2 THEN 1 ELSE 2)", 2},
        {"SUBSTRING(s FROM (a OR b))", 3},
        {"ROUND(f TO (1 + 2))", 3},
        {"CAST(a AS DECIMAL((1 + 2), 2))", 3},
    };
    for (const Case& c : cases) EXPECT_EQ(c.nesting, ExpTokenTreeNesting(Parse(c.text).get())) << c.text;
    EXPECT_EQ(0, ExpTokenTreeNesting(nullptr));
}

}  // namespace

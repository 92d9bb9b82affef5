// The type tables checked over every operator and type pair against tables written out by
// hand. Letters name the operand kinds:
//   0 NULL keyword, S string, D date, B BLOB (not memo), M memo, L boolean, s smallint,
//   i integer, f float, c BCD, y bytes, t time, T timestamp, w word, v varbytes, l largeint.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/expr/TypeRules.h"

using namespace vellum;

namespace {

// Ties a table letter to the type and subtype codes that the rule functions take, so the tables
// below can be written as strings of letters.
struct Kind {
    char letter;
    std::uint8_t type;
    std::uint8_t subtype;
};

// B and M share type 3 and differ only in subtype 22. A function that takes types alone can't tell
// them apart.
const std::vector<Kind> kKinds = {
    {'0', 0, 0},  {'S', 1, 0},  {'D', 2, 0},  {'B', 3, 0},  {'M', 3, 22}, {'L', 4, 0},
    {'s', 5, 0},  {'i', 6, 0},  {'f', 7, 0},  {'c', 8, 0},  {'y', 9, 0},  {'t', 10, 0},
    {'T', 11, 0}, {'w', 12, 0}, {'v', 15, 0}, {'l', 18, 0},
};

std::uint8_t TypeOf(char letter)
{
    for (const Kind& k : kKinds)
        if (k.letter == letter) return k.type;
    // ADD_FAILURE records the failure and carries on. The 0 returned next is also the code of the
    // NULL keyword, so without this line a mistyped letter would pass for NULL.
    ADD_FAILURE() << "unknown letter " << letter;
    return 0;
}

// Codes 13 and 14 are left out. Codes with no row in a table stay in the list on purpose: the
// loops then check that they are refused or give no result.
const std::vector<int> kAllOperators = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19, 20, 21};

// Operand rules: operator codes, left kinds, accepted right kinds.
struct OperandRow {
    // A row stands for the cross product of its three fields: {17}, "fc", "0sifcwl" covers 1 * 2 *
    // 7 = 14 combinations.
    std::vector<int> ops;
    std::string left;
    std::string right;
};

// The order of operands matters. '0' appears only on the right, so a NULL keyword on the left is
// refused, and v is on neither side. Operator 17 takes i with D, while 18 takes D with i but not i
// with D.
const std::vector<OperandRow> kOperandRows = {
    {{3, 4}, "DT", "0DT"},
    {{3, 4}, "SM", "0SM"},
    {{3, 4}, "B", "0"},
    {{3, 4}, "L", "0L"},
    {{3, 4}, "sifcwl", "0sifcwl"},
    {{3, 4}, "y", "0y"},
    {{3, 4}, "t", "0t"},
    {{5, 6, 7, 8}, "DT", "0DT"},
    {{5, 6, 7, 8}, "SM", "0SM"},
    {{5, 6, 7, 8}, "B", "0"},
    {{5, 6, 7, 8}, "sifcwl", "0sifcwl"},
    {{5, 6, 7, 8}, "t", "0t"},
    {{10, 11}, "L", "0L"},
    {{17}, "DtT", "0siwl"},
    {{17}, "SM", "0SM"},
    {{17}, "B", "0"},
    {{17}, "siwl", "0DsifcwltT"},
    {{17}, "fc", "0sifcwl"},
    {{18}, "D", "0Dsiwl"},
    {{18}, "sifcwl", "0sifcwl"},
    {{18}, "t", "0tsiwl"},
    {{18}, "T", "0DtTsiwl"},
    {{19, 20}, "sifcwl", "0sifcwl"},
};

TEST(TypeRules, OperandTypesCompatibleOverEveryPair)
{
    // A set, so rows that overlap do no harm here, unlike in the result table.
    std::set<std::tuple<int, char, char>> accepted;
    for (const OperandRow& row : kOperandRows)
        for (int op : row.ops)
            for (char l : row.left)
                for (char r : row.right) accepted.insert({op, l, r});
    for (int op : kAllOperators)
        for (const Kind& l : kKinds)
            for (const Kind& r : kKinds) {
                // A triple found in no row is expected to be refused, so all 20 * 16 * 16 = 5120
                // combinations are checked, not just the accepted ones.
                bool expected = accepted.count({op, l.letter, r.letter}) != 0;
                // The right operand goes in as subtype, then type, the reverse of the left one.
                // All the parameters are given as bytes, so a swap would compile without
                // complaint.
                EXPECT_EQ(expected, OperandTypesCompatible(static_cast<std::uint8_t>(op), l.type, l.subtype,
                                                           r.subtype, r.type))
                    << "op " << op << " left " << l.letter << " right " << r.letter;
            }
}

// Result types: operator, left kinds, right kinds, result kind (types only, so no memo).
struct ResultRow {
    int op;
    std::string left;
    std::string right;
    char result;
};

// Each operator and pair may appear in one row only. The tables work on types, so S with B under
// 17 gives B here, although the operand table accepts only the memo kind of B beside a string.
const std::vector<ResultRow> kResultRows = {
    {17, "S", "S", 'S'},      {17, "S", "B", 'B'},      {17, "B", "SB", 'B'},     {17, "D", "siwl", 'D'},
    {17, "siw", "D", 'D'},    {17, "siw", "siw", 'i'},  {17, "siw", "f", 'f'},    {17, "siw", "c", 'c'},
    {17, "siw", "t", 't'},    {17, "siw", "T", 'T'},    {17, "siw", "l", 'l'},    {17, "l", "D", 'D'},
    {17, "l", "siwl", 'l'},   {17, "l", "f", 'f'},      {17, "l", "c", 'c'},      {17, "l", "t", 't'},
    {17, "l", "T", 'T'},      {17, "f", "sifcwl", 'f'}, {17, "c", "f", 'f'},      {17, "c", "siwlc", 'c'},
    {17, "t", "siwl", 't'},   {17, "T", "siwl", 'T'},

    {18, "D", "D", 'i'},      {18, "D", "siwl", 'D'},   {18, "siw", "siw", 'i'},  {18, "siw", "f", 'f'},
    {18, "siw", "c", 'c'},    {18, "siw", "l", 'l'},    {18, "l", "siwl", 'l'},   {18, "l", "f", 'f'},
    {18, "l", "c", 'c'},      {18, "f", "sifcwl", 'f'}, {18, "c", "f", 'f'},      {18, "c", "siwlc", 'c'},
    {18, "t", "siwl", 't'},   {18, "t", "t", 'i'},      {18, "T", "Dt", 'i'},     {18, "T", "siwl", 'T'},
    {18, "T", "T", 'f'},

    {19, "siw", "siw", 'i'},  {19, "siw", "f", 'f'},    {19, "siw", "c", 'c'},    {19, "siw", "l", 'l'},
    {19, "l", "siwl", 'l'},   {19, "l", "f", 'f'},      {19, "l", "c", 'c'},      {19, "f", "sifcwl", 'f'},
    {19, "c", "f", 'f'},      {19, "c", "siwlc", 'c'},

    {20, "siwl", "siwlf", 'f'}, {20, "siwl", "c", 'c'}, {20, "f", "sifcwl", 'f'}, {20, "c", "f", 'f'},
    {20, "c", "siwlc", 'c'},
};

// Every letter of kKinds but M, whose type is the same as B's.
const std::string kTypeLetters = "0SDBLsifcytTwvl";

// The result kind of the table for a pair; '0' when it has none.
char ExpectedResult(int op, char l, char r)
{
    // Built once, on the first call. emplace reports false for a key already present, so two rows
    // that claim the same pair fail the test instead of one silently winning.
    static const std::map<std::tuple<int, char, char>, char> expected = [] {
        std::map<std::tuple<int, char, char>, char> m;
        for (const ResultRow& row : kResultRows)
            for (char a : row.left)
                for (char b : row.right) EXPECT_TRUE(m.emplace(std::make_tuple(row.op, a, b), row.result).second);
        return m;
    }();
    // These operators give a boolean whatever the operands are, even for pairs the operand rules
    // refuse: 3 with D and S still expects L.
    if ((op >= 3 && op <= 8) || op == 10 || op == 11) return 'L';
    auto it = expected.find({op, l, r});
    return it == expected.end() ? '0' : it->second;
}

TEST(TypeRules, BinaryResultTypeOverEveryPair)
{
    for (int op : kAllOperators)
        for (char l : kTypeLetters)
            for (char r : kTypeLetters)
                EXPECT_EQ(TypeOf(ExpectedResult(op, l, r)),
                          BinaryResultType(static_cast<std::uint8_t>(op), TypeOf(l), TypeOf(r)))
                    << "op " << op << " left " << l << " right " << r;
}

TEST(TypeRules, SetBinaryResultTypeSizes)
{
    // Left operands have size 31 and scale 2, right ones size 11 and scale 4; the node starts
    // with size 99 and scale 7, which a pair without a result type leaves alone.
    const std::map<char, std::pair<std::int32_t, std::uint8_t>> sizes = {
        {'S', {31, 0}}, {'D', {4, 0}}, {'i', {4, 0}}, {'t', {4, 0}}, {'B', {8, 0}}, {'f', {8, 0}},
        {'T', {8, 0}},  {'l', {8, 0}}, {'L', {2, 0}}, {'s', {2, 0}}, {'w', {2, 0}}, {'c', {34, 4}},
        {'0', {99, 7}},
    };
    for (int op : kAllOperators)
        for (char l : kTypeLetters)
            for (char r : kTypeLetters) {
                TExpToken left, right, node;
                left.DataType = TypeOf(l);
                left.DataSize = 31;
                left.Scale = 2;
                right.DataType = TypeOf(r);
                right.DataSize = 11;
                right.Scale = 4;
                node.Code = static_cast<std::uint8_t>(op);
                node.DataSize = 99;
                node.Scale = 7;
                // Must come after the node's Code, size and scale are set: the operator is read
                // from the node, and the old size and scale show whether it was left alone.
                SetBinaryResultType(&node, &left, &right);
                const char result = ExpectedResult(op, l, r);
                // at throws for a letter without an entry. A new result row giving y or v needs a
                // size added above.
                std::pair<std::int32_t, std::uint8_t> want = sizes.at(result);
                // Joining strings or BLOBs adds the two sizes less one, 31 + 11 - 1 = 41, in place
                // of the table's 31 for S or 8 for B.
                if (op == 17 && (l == 'S' || l == 'B') && (r == 'S' || r == 'B')) want = {41, 0};
                EXPECT_EQ(TypeOf(result), node.DataType) << op << " " << l << " " << r;
                EXPECT_EQ(want.first, node.DataSize) << op << " " << l << " " << r;
                EXPECT_EQ(want.second, node.Scale) << op << " " << l << " " << r;
            }
}

TEST(TypeRules, BinaryResultSubtypeMoneyAndMemo)
{
    // Non-zero subtypes, written out; every other combination has none.
    struct Case {
        int op;
        // Same order as the call: left type and subtype, then right subtype before right type.
        std::uint8_t lt, ls, rs, rt;
        std::uint8_t want;
    };
    // Subtype 21 on the right carries over under 17 and 19 but not under 18 and 20, where only the
    // left operand's does. Two different subtypes, 29 and 21, give 0. Under 17, two plain BLOBs
    // give 22.
    const std::vector<Case> cases = {
        {17, 1, 0, 0, 3, 22},   {17, 1, 0, 22, 3, 22},  {17, 3, 22, 0, 1, 22},  {17, 3, 0, 0, 3, 22},
        {17, 7, 21, 0, 6, 21},  {17, 7, 0, 21, 7, 21},  {19, 7, 21, 0, 8, 21},  {19, 6, 0, 21, 7, 21},
        {18, 7, 21, 0, 5, 21},  {20, 7, 21, 0, 7, 21},  {18, 7, 0, 21, 7, 0},   {20, 6, 0, 21, 7, 0},
        {17, 7, 29, 21, 7, 0},  {3, 7, 21, 21, 7, 0},   {17, 7, 21, 0, 2, 0},   {18, 1, 0, 0, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, BinaryResultSubtype(static_cast<std::uint8_t>(c.op), c.lt, c.ls, c.rs, c.rt))
            << "op " << c.op << " " << int(c.lt) << "/" << int(c.ls) << " " << int(c.rt) << "/" << int(c.rs);
}

TEST(TypeRules, UnaryRules)
{
    // The two lists differ only in w, which 16 takes and 15 refuses.
    const std::map<int, std::string> allowed = {
        {1, "L"}, {2, "L"}, {9, "L"}, {15, "0DsifctTl"}, {16, "0DsifctTwl"},
    };
    for (int op : kAllOperators)
        for (const Kind& k : kKinds) {
            auto it = allowed.find(op);
            // An operator missing from the map must refuse every operand.
            bool want = it != allowed.end() && it->second.find(k.letter) != std::string::npos;
            EXPECT_EQ(want, UnaryOperandAllowed(static_cast<std::uint8_t>(op), k.type))
                << "op " << op << " operand " << k.letter;
        }
    EXPECT_EQ(4, UnaryResultType(9, 4));
    // Operator 1 drops the operand's subtype 5, while 15 below keeps 21.
    EXPECT_EQ(0, UnaryResultSubtype(1, 4, 5));
    EXPECT_EQ(8, UnaryResultType(15, 8));
    EXPECT_EQ(21, UnaryResultSubtype(15, 7, 21));
    EXPECT_EQ(12, UnaryResultType(16, 12));
}

TEST(TypeRules, CastAllowedOverEveryPair)
{
    const std::string everything = "0SDBLsifcytTwvl";
    // Keyed by target, with the sources it accepts. The relation isn't symmetric: T accepts D and
    // t, but D refuses t and t refuses D. L can be cast to s and w, not to i, although i can be
    // cast to L.
    const std::map<char, std::string> sources = {
        {'S', everything},    {'B', everything},      {'y', everything},     {'v', everything},
        {'D', "0SDTyv"},      {'t', "0StTyv"},        {'T', "0SDtTyv"},      {'L', "0SLsicwlyv"},
        {'s', "0SLsifcwlyv"}, {'w', "0SLsifcwlyv"},   {'i', "0Ssifcwlyv"},   {'f', "0Ssifcwlyv"},
        {'c', "0Ssifcwlyv"},  {'l', "0Ssifcwlyv"},
    };
    for (const auto& [target, accepted] : sources)
        for (char source : everything) {
            bool want = accepted.find(source) != std::string::npos;
            // The target type goes first; swapped arguments would still compile.
            EXPECT_EQ(want, CastAllowed(TypeOf(target), TypeOf(source))) << "target " << target << " source " << source;
        }
}

}  // namespace

#pragma once
// One node of an expression tree, its codes, the process-wide node pool and the tree
// operations shared by the parser, the checker, the evaluator, the filter optimiser and SQL.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/base/ShortString.h"

namespace vellum {

class TDataQuery;

// Node kinds.
enum ExpTokenKind : std::uint8_t {
    ekUnary = 1,           // left = operand
    ekBinary = 2,          // left, right
    ekPartialCompare = 3,  // partial or case-insensitive string compare (left, right)
    ekColumn = 4,          // column reference
    ekConstant = 5,        // constant, "?" parameter, every evaluation result
    ekSubSelect = 6,       // sub-select; the query is in SubQuery
    ekFunction = 10,       // function or aggregate call; arguments
    ekPredicate = 12,      // extended predicate; arguments
};

// Operator codes (kinds 1, 2 and 3).
enum ExpOperatorCode : std::uint8_t {
    opIsNull = 1,         // unary
    opIsNotNull = 2,      // unary
    opEqual = 3,
    opNotEqual = 4,
    opGreater = 5,
    opLess = 6,
    opGreaterEqual = 7,
    opLessEqual = 8,
    opNot = 9,            // unary
    opAnd = 10,
    opOr = 11,
    opNegate = 15,        // unary minus
    opUnaryPlus = 16,     // unary plus
    opAdd = 17,           // also string concatenation ("+" and "||")
    opSubtract = 18,
    opMultiply = 19,
    opDivide = 20,
};

// Predicate codes (kind 12); each is the character code shown.
enum ExpPredicateCode : std::uint8_t {
    prLike = 32,           // ' '  operand, pattern
    prNotLike = 43,        // '+'
    prIn = 33,             // '!'  operand, value 1 .. value n
    prNotIn = 44,          // ','
    prInSelect = 34,       // '"'  operand, sub-select node
    prNotInSelect = 45,    // '-'
    prBetween = 41,        // ')'  operand, low, high
    prNotBetween = 42,     // '*'
};

// Function codes (kind 10). Codes 23 to 28 are the aggregates.
enum ExpFunctionCode : std::uint8_t {
    fnSum = 23,
    fnRunSum = 24,
    fnCount = 25,
    fnMin = 26,
    fnMax = 27,
    fnAvg = 28,
    fnUpper = 36,
    fnLower = 37,
    fnSubstring = 46,      // string, start, optional length
    fnReplace = 47,        // search, replacement, string searched
    fnPos = 48,            // search, string searched
    fnOccurs = 49,         // search, string searched
    fnTrimLeading = 50,    // trim character, string
    fnTrimTrailing = 51,
    fnTrimBoth = 52,
    fnLength = 53,
    fnCast = 54,           // expression, optional size or precision, optional scale or BLOB type
    fnExtractYear = 55,
    fnExtractMonth = 56,
    fnExtractWeek = 57,
    fnExtractDay = 58,
    fnExtractDayOfWeek = 59,
    fnExtractDayOfYear = 60,
    fnExtractHour = 61,
    fnExtractMinute = 62,
    fnExtractSecond = 63,
    fnIf = 64,             // condition, value if true, value otherwise
    fnCoalesce = 65,       // value 1 .. value n
    fnIfNull = 66,         // expression, value if NULL, value otherwise
    fnAbs = 67,
    fnRound = 68,          // number, optional decimal places
    fnTextSearch = 69,     // search text, column
    fnTextOccurs = 70,     // search text, column
    fnLastAutoInc = 71,    // table name
    fnIdentCurrent = 72,   // table name
};

constexpr bool IsAggregateCode(std::uint8_t code) { return code >= fnSum && code <= fnAvg; }

// The value buffer grows in steps of this many bytes and never holds fewer.
constexpr std::int32_t ExpValueBufferStep = 256;
// Bytes asked for a new buffer (rounded up to one step).
constexpr std::int32_t ExpValueDefaultRequest = 251;

class TExpToken {
public:
    TExpToken();
    virtual ~TExpToken();

    TExpToken(const TExpToken&) = delete;
    TExpToken& operator=(const TExpToken&) = delete;

    // Makes a pooled node like new: every field cleared, a fresh zeroed 256-byte buffer.
    void Reset();
    // Copies every field of the source except the third link and the flat-form work
    // fields; the argument list becomes the same references; all buffer bytes copied (of
    // the names, their used bytes).
    void Assign(const TExpToken& source);
    // Makes the node what Reset and then Assign would make it, without first clearing what
    // the copy writes anyway.
    void MakeCopyOf(const TExpToken& source);
    // Grows the buffer to hold n bytes (never shrinks, new bytes zero) and sets DataSize.
    void SetDataSize(std::int32_t n);
    // Grows the buffer to at least n bytes without touching DataSize.
    void GrowValueBuffer(std::int32_t n);

    TExpToken* GetArgument(std::size_t i) const { return i < Arguments.size() ? Arguments[i] : nullptr; }
    void SetArgument(std::size_t i, TExpToken* node);
    std::size_t ArgumentCount() const { return Arguments.size(); }

    bool SameNode(const TExpToken& other) const;

    std::uint8_t* Value() { return value_.get(); }
    const std::uint8_t* Value() const { return value_.get(); }
    std::int32_t ValueCapacity() const { return valueCapacity_; }

    std::string Text;               // source text: operator, keyword, column name, literal, "?"
    std::uint8_t Kind = 0;          // ExpTokenKind
    std::uint8_t Code = 0;          // operator, predicate or function code
    std::uint8_t OptLevel = 0;      // filter optimiser: 0 = no index helps
    std::uint8_t OptFlag = 0;       // filter optimiser work flag
    std::int32_t EstimatedCount = -1;
    std::int32_t EstimatedCost = -1;
    std::int32_t Depth = 0;         // nesting depth inside a chain of AND nodes
    ShortString Name;               // column name; "*" for all columns
    std::uint16_t FieldNo = 0;      // 1-based once bound
    ShortString Qualifier;          // table or correlation name, file-name part without ".DAT"
    void* TableObject = nullptr;    // TSourceTable (SQL) or TDataCursor (filters); not owned
    TDataQuery* SubQuery = nullptr; // sub-select query; owned by the statement
    std::uint8_t IsNull = 0;
    std::uint8_t IsParameter = 0;
    std::int32_t PartialLength = 0; // kind 3: leading characters compared, 0 = whole
    std::uint8_t CaseInsensitive = 0;
    std::uint8_t DataType = 0;      // field type code; 0 = none (the NULL keyword)
    std::uint8_t SubType = 0;
    std::int32_t DataSize = 0;      // value size in bytes (string: longest length + 1)
    std::uint8_t Scale = 0;
    std::uint8_t FromConstant = 0;  // a string constant turned into a column reference
    std::uint8_t SavedDataType = 0;
    std::uint8_t SavedSubType = 0;
    std::int32_t SavedDataSize = 0;
    std::uint8_t SavedScale = 0;
    TExpToken* Parent = nullptr;    // not owned; not kept up to date by the parser
    TExpToken* Left = nullptr;
    TExpToken* Right = nullptr;
    TExpToken* Third = nullptr;     // older link form of the flat form only
    std::vector<TExpToken*> Arguments;
    std::int32_t LeftOffset = 0;    // flat-form work fields
    std::int32_t RightOffset = 0;
    std::int32_t ThirdOffset = 0;
    std::int32_t FirstArgOffset = 0;
    std::int32_t WritePos = 0;
    std::int32_t ReadPos = 0;

private:
    // The fields Assign and MakeCopyOf take from the source alike (not the value buffer, the
    // argument list, the third link or the flat-form work fields).
    void CopyPropertiesOf(const TExpToken& source);
    void NewValueBuffer();

    std::int32_t valueCapacity_ = 0;
    std::unique_ptr<std::uint8_t[]> value_;
};

// Trees deeper than this are refused by the parser and never built by the rewrites.
constexpr int MaxExpTreeDepth = 10000;
// Checking and evaluation descend by recursion wherever a tree nests, so a tree may nest no
// deeper than the parser lets text nest: calls and parentheses inside one another, counted
// as the parser counts them (see ExpTokenTreeNesting). Within one such level the walks
// recurse a few times at most: along the precedence levels, or not at all along chains of
// operators. Trees from elsewhere are refused beyond it.
constexpr int MaxExpTreeNesting = 257;

// The process-wide pool of spare nodes (see TExpTokenStack.h).
TExpToken* AllocExpToken();
// A pooled node made a copy of the source (MakeCopyOf), or a new one.
TExpToken* AllocExpTokenCopy(const TExpToken& source);
void ReleaseExpToken(TExpToken*& token);

// Tree operations. None of them recurses: deep trees are walked with explicit stacks.
TExpToken* CopyExpTokenTree(const TExpToken* tree);
bool ExpTokenTreesEqual(const TExpToken* a, const TExpToken* b);
void FreeExpTokenTree(TExpToken*& tree);
// Depth of the tree in nodes (0 for nil), over left, right, third and arguments.
int ExpTokenTreeDepth(const TExpToken* tree);
// The nesting the parser needs for the tree's text (0 for nil): the most primaries
// (calls, constants, columns and parenthesised expressions) that stand inside one another,
// the parentheses counted where an operand binds more loosely than its place allows.
int ExpTokenTreeNesting(const TExpToken* tree);

TExpToken* FindFirstColumn(TExpToken* tree);
bool ContainsColumn(const TExpToken* tree);
bool ContainsAggregate(const TExpToken* tree);
// Whether a sub-select stands anywhere under the node (left, right and arguments).
bool ContainsSubSelect(const TExpToken* tree);
bool IsOrCondition(const TExpToken* node);
bool IsAndCondition(const TExpToken* node);
bool IsUnderNot(const TExpToken* node);
bool IsUpperCall(const TExpToken* node);
bool IsCaseFunctionOfColumn(const TExpToken* node);
bool IsTextSearchCall(const TExpToken* node);
std::uint8_t AggregateCode(std::string_view name);
void MirrorComparisonOperator(TExpToken* node);
void SwapOperands(TExpToken* node);
void TransposeComparison(TExpToken* node);
void ExchangeSubtrees(TExpToken* a, TExpToken* b);
void CombineConditions(TExpToken*& combined, TExpToken* condition);
void MakeBooleanComparison(TExpToken* node);

// Byte compare of two names without regard to case (Windows-1252 simple case mapping).
bool SameTextNoCase(std::string_view a, std::string_view b);

}  // namespace vellum

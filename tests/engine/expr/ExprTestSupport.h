/*
 * Brings up the global state of the expression code before the first test runs and gives tests a
 * way to look at a parsed tree. Including the header registers the environment, so a test needs no
 * setup call of its own. A typical path prepares a TExpressionParser with one of the setup
 * functions, hands the tree to ParsedTree and compares PrintTree's text with the expected shape.
 * TestStatement answers the parser's callbacks for sub-selects and parameters.
 */
#pragma once
// Shared pieces of the expression tests: the node pool for the whole test program, a
// printer that shows a tree's shape, and a small statement for sub-selects and parameters.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpTokenStack.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ParserQueryServices.h"
#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/FieldTypes.h"

namespace vellum::test {

class ExpressionEnvironment : public ::testing::Environment {
public:
    void SetUp() override { InitializeExpressionGlobals(); }
    void TearDown() override { FinalizeExpressionGlobals(); }
};

// An inline variable has one definition across the translation units that include it, so
// registration happens once, during static initialization and before RUN_ALL_TESTS. Googletest
// owns the object and deletes it.
inline ::testing::Environment* const kExpressionEnvironment =
    ::testing::AddGlobalTestEnvironment(new ExpressionEnvironment);

// Copies the bytes instead of casting the pointer, which keeps alignment and aliasing rules. The
// node's value must hold at least sizeof(T) bytes.
template <typename T>
T ValueAs(const TExpToken* node)
{
    T value{};
    std::memcpy(&value, node->Value(), sizeof(T));
    return value;
}

// Shape of a tree: (op left right), (op operand), name#code(args), constants by type.
inline std::string PrintTree(const TExpToken* node)
{
    if (node == nullptr) return "nil";
    switch (node->Kind) {
    case ekUnary:
        return "(" + node->Text + " " + PrintTree(node->Left) + ")";
    case ekBinary:
    case ekPartialCompare:
        // Operator first: a node with text + over column A and integer 1 prints as (+ A i1).
        return "(" + node->Text + " " + PrintTree(node->Left) + " " + PrintTree(node->Right) + ")";
    case ekColumn:
        return node->Qualifier.empty() ? node->Name.Str() : node->Qualifier.Str() + "." + node->Name.Str();
    case ekSubSelect:
        return "<" + node->Text + ">";
    case ekFunction:
    case ekPredicate: {
        std::string out = node->Text + "#" + std::to_string(node->Code) + "(";
        for (std::size_t i = 0; i < node->Arguments.size(); ++i) {
            if (i > 0) out += ", ";
            out += PrintTree(node->Arguments[i]);
        }
        return out + ")";
    }
    case ekConstant:
        // A NULL without a type prints as NULL; one that has been given a type goes on to the
        // switch and prints its stored bytes.
        if (node->IsParameter) return "?";
        if (node->IsNull && node->DataType == 0) return "NULL";
        switch (node->DataType) {
        case fldString: return "'" + std::string(reinterpret_cast<const char*>(node->Value())) + "'";
        case fldInteger: return "i" + std::to_string(ValueAs<std::int32_t>(node));
        case fldLargeInt: return "l" + std::to_string(ValueAs<std::int64_t>(node));
        case fldFloat: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "f%g", ValueAs<double>(node));
            return buf;
        }
        case fldBoolean: return "b" + std::to_string(ValueAs<std::uint16_t>(node));
        case fldDate: return "d" + std::to_string(ValueAs<std::int32_t>(node));
        case fldTime: return "t" + std::to_string(ValueAs<std::int32_t>(node));
        case fldTimestamp: return "ts" + std::to_string(static_cast<long long>(ValueAs<double>(node)));
        default: return "const?" + std::to_string(node->DataType);
        }
    default:
        return "kind?" + std::to_string(node->Kind);
    }
}

// A statement stand-in: sub-selects read up to the matching ")"; parameters are listed.
class TestStatement : public TParserQueryServices {
public:
    TDataQuery* AddSubQuery() override
    {
        ++subQueries;
        // The counter's address serves as a non-null handle. ParseSubQuery ignores it, and it must
        // not be used as a real TDataQuery.
        return reinterpret_cast<TDataQuery*>(&subQueries);
    }
    void ParseSubQuery(TDataQuery*, TExpressionParser& parser) override
    {
        int open = 0;
        // Stops on the unmatched ) and leaves it as the current token. For "(1))" the depth goes
        // to 1, back to 0, and the second ) ends the loop; ltEnd ends it when no ) comes.
        while (parser.TokenKind() != ltEnd && !(open == 0 && parser.IsSymbol(')'))) {
            if (parser.IsSymbol('(')) ++open;
            if (parser.IsSymbol(')')) --open;
            parser.NextToken();
        }
    }
    void AddParameter(TExpToken* parameter) override { parameters.push_back(parameter); }

    int subQueries = 0;
    std::vector<TExpToken*> parameters;
};

// Owns a parsed tree for the length of a test.
class ParsedTree {
public:
    explicit ParsedTree(TExpToken* tree = nullptr) : tree_(tree) {}
    ~ParsedTree() { FreeExpTokenTree(tree_); }
    // A copy would be a second owner and free the same nodes again.
    ParsedTree(const ParsedTree&) = delete;
    ParsedTree& operator=(const ParsedTree&) = delete;
    TExpToken* get() const { return tree_; }
    TExpToken* operator->() const { return tree_; }

private:
    TExpToken* tree_;
};

// A parser set up as a cursor sets it up for a filter.
inline void SetUpFilterParser(TExpressionParser& parser)
{
    parser.ErrorCode = VELLUM_INVALIDFILTER;
    parser.TableName = "customer";
    parser.ContextName = FilterContextName;
}

inline void SetUpSqlParser(TExpressionParser& parser)
{
    parser.ErrorCode = VELLUM_SQLPARSE;
    parser.ContextName = SqlContextName;
}

}  // namespace vellum::test

// Writing and reading the flat form of a 1,000-node expression tree.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpTokenFlatForm.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/storage/base/EngineErrorCodes.h"

namespace {

using namespace vellum;

// Builds one large filter tree through the parser, then times turning it into bytes and turning
// those bytes back into a tree. Both benchmarks initialize the expression globals first and free
// their trees before finalizing them. The node count is taken outside the timed loops and only
// reported.
std::size_t CountNodes(const TExpToken* tree)
{
    if (tree == nullptr) return 0;
    std::size_t n = 1 + CountNodes(tree->Left) + CountNodes(tree->Right);
    // Arguments are held apart from Left and Right, so a walk over the two children alone would
    // miss them.
    for (const TExpToken* a : tree->Arguments) n += CountNodes(a);
    return n;
}

// About 1,000 nodes: comparisons, arithmetic, IN lists and function calls under AND and OR.
TExpToken* ThousandNodeTree()
{
    std::string text;
    for (int i = 0; i < 77; ++i) {
        // Of the 76 joins, those before terms 4, 8 and so on up to 76 are OR, which makes 19 OR
        // and 57 AND.
        if (i > 0) text += (i % 4 == 0) ? " OR " : " AND ";
        text += "UPPER(Name" + std::to_string(i) + ") = 'VALUE' AND Amount + " + std::to_string(i) +
                " > 10 AND Code IN (1, 2)";
    }
    TExpressionParser parser;
    parser.ErrorCode = VELLUM_INVALIDFILTER;
    parser.ContextName = FilterContextName;
    parser.SetText(text);
    parser.NextToken();
    return parser.ParseExpression(pfPredicates);
}

void BM_SaveTree(benchmark::State& state)
{
    InitializeExpressionGlobals();
    TExpToken* tree = ThousandNodeTree();
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SaveExpTokenTree(tree, buffer));
    }
    state.counters["nodes"] = static_cast<double>(CountNodes(tree));
    state.counters["bytes"] = static_cast<double>(buffer.size());
    state.SetItemsProcessed(state.iterations());
    FreeExpTokenTree(tree);
    FinalizeExpressionGlobals();
}
BENCHMARK(BM_SaveTree);

void BM_LoadTree(benchmark::State& state)
{
    InitializeExpressionGlobals();
    TExpToken* tree = ThousandNodeTree();
    std::vector<std::uint8_t> buffer;
    // One save before the loop supplies the bytes that every timed load reads.
    SaveExpTokenTree(tree, buffer);
    for (auto _ : state) {
        TExpToken* loaded = nullptr;
        LoadExpTokenTree(buffer.data(), buffer.size(), loaded);
        benchmark::DoNotOptimize(loaded);
        // Freeing is inside the loop, so the reported time covers loading and releasing a tree.
        FreeExpTokenTree(loaded);
    }
    state.counters["nodes"] = static_cast<double>(CountNodes(tree));
    state.SetItemsProcessed(state.iterations());
    FreeExpTokenTree(tree);
    FinalizeExpressionGlobals();
}
BENCHMARK(BM_LoadTree);

}  // namespace

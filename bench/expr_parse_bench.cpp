// Parsing speed of filter expressions: short filters as users type them, and long generated
// ones. Reports expressions per second and the nodes each parsed tree takes from the pool.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/storage/base/EngineErrorCodes.h"

namespace {

using namespace vellum;

// Times the path from filter text to finished tree for two sets of texts. Both benchmarks pass
// their list to RunParse, which cycles through it with a single parser. Counting and freeing the
// nodes happens inside the timed loop, so both are part of the reported time.
std::size_t CountNodes(const TExpToken* tree)
{
    if (tree == nullptr) return 0;
    std::size_t n = 1 + CountNodes(tree->Left) + CountNodes(tree->Right);
    for (const TExpToken* a : tree->Arguments) n += CountNodes(a);
    return n;
}

// The list must hold at least one text, since the first is read before the index is checked.
void RunParse(benchmark::State& state, const std::vector<std::string>& texts)
{
    InitializeExpressionGlobals();
    TExpressionParser parser;
    parser.ErrorCode = VELLUM_INVALIDFILTER;
    parser.ContextName = FilterContextName;
    std::size_t nodes = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        parser.SetText(texts[i]);
        // The first token has to be read before ParseExpression starts, and this is repeated after
        // each SetText.
        parser.NextToken();
        TExpToken* tree = parser.ParseExpression(pfPredicates);
        // ParseExpression may stop after a complete expression; this call is the check that
        // nothing follows it.
        parser.ExpectEndOfText();
        nodes += CountNodes(tree);
        benchmark::DoNotOptimize(tree);
        FreeExpTokenTree(tree);
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    // An average over all parses, so it weighs the texts equally only if each is parsed equally
    // often.
    state.counters["nodes_per_expr"] =
        benchmark::Counter(static_cast<double>(nodes) / static_cast<double>(state.iterations()));
    FinalizeExpressionGlobals();
}

void BM_ParseShortFilter(benchmark::State& state)
{
    static const std::vector<std::string> texts = {
        "Name = 'Smith'",
        "State = 'MA' AND Premium > 1000",
        "PolicyNo LIKE 'HO-%'",
        "Expires >= '2004-01-01' AND Expires < '2005-01-01'",
        "NOT Cancelled AND Agent IN ('A1', 'B2', 'C3')",
        "UPPER(City) = 'BOSTON' OR Zip BETWEEN '02100' AND '02299'",
        "Deductible IS NULL",
        "Premium * 1.05 - Discount > 500",
    };
    RunParse(state, texts);
}
// 1,000,000 iterations over 8 texts parse each one 125,000 times.
BENCHMARK(BM_ParseShortFilter)->Iterations(1000000);

void BM_ParseLongFilter(benchmark::State& state)
{
    std::vector<std::string> texts;
    for (int variant = 0; variant < 4; ++variant) {
        std::string text;
        for (int i = 0; i < 100; ++i) {
            if (i > 0) text += (i % 3 == 0) ? " OR " : " AND ";
            // The variant shifts the sequence of condition kinds: term 0 is an equality in variant
            // 0 and an arithmetic comparison in variant 1.
            switch ((i + variant) % 4) {
            case 0: text += "Field" + std::to_string(i) + " = 'value " + std::to_string(i) + "'"; break;
            case 1: text += "Amount" + std::to_string(i) + " + " + std::to_string(i) + " * 2 > 100.5"; break;
            case 2: text += "Code" + std::to_string(i) + " IN (1, 2, 3, 4)"; break;
            default: text += "SUBSTRING(Name FROM 1 FOR 3) LIKE 'AB%'"; break;
            }
        }
        texts.push_back(text);
    }
    RunParse(state, texts);
}
// 10,000 iterations over 4 texts parse each one 2,500 times.
BENCHMARK(BM_ParseLongFilter)->Iterations(10000);

}  // namespace

// Preparing a checked five-comparison filter for a cursor, and what it saves: evaluating the
// prepared tree against the checked one on one record.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/expr/CursorExpression.h"
#include "engine/expr/EvaluationServices.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionChecker.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionValues.h"
#include "engine/storage/base/EngineErrorCodes.h"
#include "engine/storage/values/FieldTypes.h"

namespace {

using namespace vellum;

// Parses and checks this filter, then times making a prepared tree from it and evaluating either
// tree. Several operands are constant expressions, such as 2 * 1000 and UPPER('boston'). Resolve
// gives each column its field number and type, and ColumnValue answers by that number with fixed
// values, so no record bytes are read. The checked tree stays in use while prepared trees are made
// from it, and each tree is freed separately.
constexpr const char* kFilter =
    "Name = 'Sm*' AND Total > 2 * 1000 AND Amount >= 10.5 AND SmallField <> 70000 - 69993 AND "
    "UPPER(City) = UPPER('boston')";

struct Field {
    const char* name;
    std::uint8_t type;
    std::int32_t size;
    std::uint8_t scale;
};

// The order matters: position plus one is the field number, and the switch in ColumnValue relies
// on the same numbers. Total, second here, is case 2 there.
constexpr Field kFields[] = {{"Name", fldString, 31, 0},
                             {"Total", fldInteger, 4, 0},
                             {"Amount", fldBcd, 34, 2},
                             {"SmallField", fldSmallInt, 2, 0},
                             {"City", fldString, 21, 0}};

bool Resolve(TEvaluationServices*, TExpToken* column)
{
    for (std::uint16_t i = 0; i < std::size(kFields); ++i) {
        if (!SameTextNoCase(kFields[i].name, column->Name.View())) continue;
        column->FieldNo = static_cast<std::uint16_t>(i + 1);
        column->DataType = kFields[i].type;
        column->DataSize = kFields[i].size;
        column->Scale = kFields[i].scale;
        return true;
    }
    return false;
}

// One fixed record: Smithers, 5000, 12.00, 7, Boston.
void ColumnValue(TEvaluationServices*, const std::uint8_t*, TExpToken* column)
{
    switch (column->FieldNo) {
    case 1: SetTextValue(column, "Smithers"); break;
    case 2: SetInt32Value(column, 5000); break;
    // The amount carries four implied decimals: 120000 stands for 12.00, and 2 is the scale
    // declared for Amount.
    case 3: SetCurrencyValue(column, 120000, 2); break;
    // 70000 - 69993 is also 7, so SmallField <> 7 is false and the AND chain cannot be true for
    // this record.
    case 4: SetInt16Value(column, 7); break;
    default: SetTextValue(column, "Boston"); break;
    }
}

TExpToken* CheckedFilter()
{
    TExpressionParser parser;
    parser.ErrorCode = VELLUM_INVALIDFILTER;
    parser.ContextName = FilterContextName;
    parser.SetText(kFilter);
    parser.NextToken();
    TExpToken* tree = parser.ParseExpression(pfPredicates);
    parser.ExpectEndOfText();
    // The services pointer can be null because Resolve ignores that parameter.
    CheckExpression(VELLUM_INVALIDFILTER, "db", "bench", true, true, &Resolve, nullptr, nullptr, tree,
                    FilterContextName);
    return tree;
}

void BM_PrepareFiveComparisonFilter(benchmark::State& state)
{
    InitializeExpressionGlobals();
    TExpToken* checked = CheckedFilter();
    for (auto _ : state) {
        TExpToken* prepared = PrepareCursorExpression(checked, nullptr, &ColumnValue, false, false, 0, 0);
        benchmark::DoNotOptimize(prepared);
        // The prepared tree is released in each pass, so the measured time includes freeing it.
        FreeExpTokenTree(prepared);
    }
    state.SetItemsProcessed(state.iterations());
    FreeExpTokenTree(checked);
    FinalizeExpressionGlobals();
}
BENCHMARK(BM_PrepareFiveComparisonFilter);

// Runs the same loop for both trees, with parsing, checking and preparing left outside the timing,
// so that the two results differ only by the tree evaluated.
void RunEvaluation(benchmark::State& state, bool prepare)
{
    InitializeExpressionGlobals();
    TExpToken* checked = CheckedFilter();
    TExpToken* tree = prepare ? PrepareCursorExpression(checked, nullptr, &ColumnValue, false, false, 0, 0) : checked;
    // One byte is enough, as ColumnValue never looks at the record.
    const std::uint8_t record[1] = {0};
    for (auto _ : state) {
        TExpToken* value = EvaluateExpression(tree, record, nullptr, 0, 0, &ColumnValue);
        benchmark::DoNotOptimize(value);
        ReleaseExpToken(value);
    }
    state.SetItemsProcessed(state.iterations());
    // Without preparation both pointers name the same tree, and freeing it here as well would free
    // it twice.
    if (prepare) FreeExpTokenTree(tree);
    FreeExpTokenTree(checked);
    FinalizeExpressionGlobals();
}

void BM_EvaluateCheckedFilter(benchmark::State& state) { RunEvaluation(state, false); }
void BM_EvaluatePreparedFilter(benchmark::State& state) { RunEvaluation(state, true); }
BENCHMARK(BM_EvaluateCheckedFilter);
BENCHMARK(BM_EvaluatePreparedFilter);

}  // namespace

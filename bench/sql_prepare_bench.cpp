// Preparation speed over real tables in a temporary folder: a four-table join with a WHERE
// of ten conditions, and a select list of 500 columns.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor/DataCursor.h"
#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/base/CharSet.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "engine/storage/tables/IndexDescriptor.h"
#include "engine/storage/values/FieldTypes.h"
#include "tests/support/MakeField.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace vellum;

// Every benchmark here goes through RunPrepare, which uses this function to create tables a to d
// with integer columns c1 to cN, then times the preparation of one text against them. The column
// count a benchmark passes must therefore cover the highest column its text names.
void CreateTable(TDataDirectory* directory, const std::string& name, int columns)
{
    std::vector<TFieldDescriptor> fields;
    for (int i = 1; i <= columns; ++i)
        fields.push_back(testsupport::MakeField(static_cast<std::uint16_t>(i), ("c" + std::to_string(i)).c_str(),
                                                fldInteger));
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    TDataCursor cursor(directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.CreateTable(0, 0, 1, 0, false, ShortString(""), ShortString(""), 512, columns, fields.data(), 0,
                       indexes.data(), true, nullptr, TCharSet(), TCharSet(), false);
}

void RunPrepare(benchmark::State& state, const std::string& text, int columns)
{
    InitializeExpressionGlobals();
    InitializeLibraryGlobals();
    {
        // Declared before the session, so the folder outlives it: locals are destroyed in reverse
        // order.
        testsupport::TempFolder folder;
        auto session = std::make_unique<TDataSession>();
        session->SetPrivateDir(folder.Dir());
        TDataDirectory* directory = session->OpenDataDirectory("Bench", folder.Dir());
        // All four tables get the same columns, even for the text that reads only a. They are made
        // outside the loop and are not timed.
        for (const char* name : {"a", "b", "c", "d"}) CreateTable(directory, name, columns);
        for (auto _ : state) {
            // The statement's construction and destruction are timed along with Prepare.
            TQueryStatement statement(directory);
            statement.Prepare(text);
            benchmark::DoNotOptimize(statement.MasterQuery);
        }
        state.SetItemsProcessed(state.iterations());
    }
    FinalizeLibraryGlobals();
    FinalizeExpressionGlobals();
}

void BM_PrepareFourTableJoin(benchmark::State& state)
{
    // The first three equalities chain a to b to c to d; a.c8 + b.c8 = 3 spans two tables without
    // equating two columns. The highest column is d.c10, hence ten columns.
    RunPrepare(state,
               "SELECT a.c1, b.c2, c.c3, d.c4 FROM a, b, c, d "
               "WHERE a.c1 = b.c1 AND b.c2 = c.c2 AND c.c3 = d.c3 AND a.c4 > 5 AND b.c5 < 100 "
               "AND c.c6 <> 7 AND d.c7 >= 1 AND a.c8 + b.c8 = 3 AND c.c9 IS NOT NULL AND d.c10 <= 9",
               10);
}
BENCHMARK(BM_PrepareFourTableJoin);

void BM_PrepareFiveHundredColumns(benchmark::State& state)
{
    std::string text = "SELECT ";
    // Only c1 goes without a leading comma: "c1, c2, c3".
    for (int i = 1; i <= 500; ++i) text += (i > 1 ? ", c" : "c") + std::to_string(i);
    RunPrepare(state, text + " FROM a", 500);
}
BENCHMARK(BM_PrepareFiveHundredColumns);

}  // namespace

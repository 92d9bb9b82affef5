// Parsing speed of SQL statements (statements per second): a 30-line SELECT over four
// tables with three joins, a CREATE TABLE of 100 columns, and the one-line parameterised
// DELETE the maintenance programs send.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/core/session/DataDirectory.h"
#include "engine/core/session/DataSession.h"
#include "engine/expr/ExpressionGlobals.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/tables/EngineGlobals.h"

namespace {

using namespace vellum;

// Each benchmark below passes one fixed text to this function, which sets up the globals, opens
// one session and directory, and then times a loop that only parses. Despite the name, the loop
// calls Parse and not Prepare, and no table is created beforehand.
void RunPrepare(benchmark::State& state, const std::string& text)
{
    InitializeExpressionGlobals();
    InitializeLibraryGlobals();
    {
        // The block destroys the session before the Finalize calls below run.
        auto session = std::make_unique<TDataSession>();
        TDataDirectory* directory = session->OpenDataDirectory("Bench", session->GetOwnPrivateDir().View());
        // A new statement is built and destroyed in every iteration, so its construction and
        // destruction count in the measured time.
        for (auto _ : state) {
            TQueryStatement statement(directory);
            statement.Parse(text);
            // Marks the parse result as used, so that the compiler cannot drop the work.
            benchmark::DoNotOptimize(statement.MasterQuery);
        }
        // One iteration is one statement, so the reported items per second are statements per
        // second.
        state.SetItemsProcessed(state.iterations());
    }
    // Finalized in the reverse order of the initialization.
    FinalizeLibraryGlobals();
    FinalizeExpressionGlobals();
}

std::string ThreeJoinSelect()
{
    // The adjacent literals join into one string whose line breaks the parser has to read too.
    return "SELECT p.PolicyNo,\n"
           "       p.Effective,\n"
           "       p.Expires,\n"
           "       c.Name AS Customer,\n"
           "       c.City,\n"
           "       c.State,\n"
           "       a.Name AS Agent,\n"
           "       f.FormName,\n"
           "       p.Premium * 1.05 AS Gross,\n"
           "       UPPER(c.Name) AS Sorted\n"
           "FROM Policy p\n"
           "  JOIN Customer c\n"
           "    ON c.CustNo = p.CustNo\n"
           "  LEFT OUTER JOIN Agent a\n"
           "    ON a.AgentNo = p.AgentNo\n"
           "   AND a.Active = TRUE\n"
           "  INNER JOIN Forms f\n"
           "    ON f.PolicyNo = p.PolicyNo\n"
           "WHERE p.Expires >= '2004-01-01'\n"
           "  AND p.Expires < '2005-01-01'\n"
           "  AND c.State IN ('MA', 'NH', 'RI')\n"
           "  AND p.Premium BETWEEN 100 AND 5000\n"
           "  AND f.FormName LIKE 'ACORD%'\n"
           "  AND p.Cancelled IS NULL\n"
           "  AND p.AgentNo = ?\n"
           "ORDER BY c.Name,\n"
           "         p.PolicyNo DESC\n"
           "TOP 500\n"
           "NOJOINOPTIMIZE\n"
           ";";
}

std::string HundredColumnCreate()
{
    std::string text = "CREATE TABLE Wide (";
    for (int i = 1; i <= 100; ++i) {
        text += "Col" + std::to_string(i);
        // Columns cycle through four definitions, 25 of each: Col1 is INTEGER, Col2 DECIMAL, Col3
        // DATE, Col4 VARCHAR, Col5 INTEGER again.
        switch (i % 4) {
        case 0: text += " VARCHAR(40) DEFAULT 'none'"; break;
        case 1: text += " INTEGER NOT NULL"; break;
        case 2: text += " DECIMAL(12,2) MIN 0"; break;
        default: text += " DATE"; break;
        }
        // Col100 gets a comma as well, because the PRIMARY KEY clause follows it.
        text += ", ";
    }
    text += "PRIMARY KEY (Col1))";
    return text;
}

// The text is built as an argument, before the timed loop starts.
void BM_PrepareThreeJoinSelect(benchmark::State& state) { RunPrepare(state, ThreeJoinSelect()); }
BENCHMARK(BM_PrepareThreeJoinSelect);

void BM_PrepareHundredColumnCreate(benchmark::State& state) { RunPrepare(state, HundredColumnCreate()); }
BENCHMARK(BM_PrepareHundredColumnCreate);

void BM_PrepareParameterisedDelete(benchmark::State& state)
{
    RunPrepare(state, "DELETE FROM MENU WHERE FormName = ? AND MenuGroup = ?");
}
BENCHMARK(BM_PrepareParameterisedDelete);

}  // namespace

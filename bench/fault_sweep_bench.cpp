// The whole fault sweep over the engine's write paths: for each operation every n-th write,
// flush, truncate, rename and create fails, once and from there on (a disk that stays full),
// and each run is checked as the tests check their slice. Prints per operation its failure
// points, runs, the runs one repair made sound and the findings; a crash ends the program.
// Usage: fault_sweep_bench [operation-name-part]

#include <cstdio>
#include <string>

#include "tests/engine/core/maintenance/FaultSweepTable.h"

int main(int argc, char** argv)
{
    using namespace faultsweep;
    const std::string only = argc > 1 ? argv[1] : "";
    const TTemplate base;
    TSweepTotals all;
    std::printf("%-34s %8s %6s %8s %6s %8s\n", "operation", "points", "runs", "repaired", "lost", "findings");
    for (const TOperation& op : Operations()) {
        if (!only.empty() && op.Name.find(only) == std::string::npos) continue;
        TSweepTotals one;
        SweepOperation(base, op, 0, one);
        std::printf("%-34s %8d %6d %8d %6d %8zu\n", op.Name.c_str(), one.FailurePoints, one.Runs, one.Repaired,
                    one.LostRecords, one.Findings.size());
        for (const std::string& finding : one.Findings) std::printf("    %s\n", finding.c_str());
        std::fflush(stdout);
        all.Operations += one.Operations;
        all.FailurePoints += one.FailurePoints;
        all.Runs += one.Runs;
        all.Repaired += one.Repaired;
        all.LostRecords += one.LostRecords;
        all.Findings.insert(all.Findings.end(), one.Findings.begin(), one.Findings.end());
    }
    std::printf("\noperations %d, failure points %d, runs %d, crashes 0, repaired by one repair %d, lost records %d, "
                "findings %zu\n",
                all.Operations, all.FailurePoints, all.Runs, all.Repaired, all.LostRecords, all.Findings.size());
    return all.Findings.empty() ? 0 : 1;
}

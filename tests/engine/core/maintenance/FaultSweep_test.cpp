// A fixed slice of the fault sweep: for a write path, the first (for the record changes
// also a middle and the last) of its writes, flushes, truncates, renames and creates fails
// once and then from there on; every run must end in
// an engine error with a usable cursor, nothing committed lost, no trace of the failed
// change and a sound table (bench/fault_sweep_bench runs every failure point).

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/core/maintenance/FaultSweepTable.h"

namespace {

using namespace faultsweep;

const TTemplate& Base()
{
    static const TTemplate base;
    return base;
}

// The write paths whose every failure point of the slice holds.
const char* const SlicedOperations[] = {
    "append", "modify", "delete", "commit", "close exclusive", "open recreating the index file", "create", "delete table",
    "rename table", "empty table", "optimize", "optimize with backup", "restructure data", "restructure index",
    "add index", "delete index", "verify and repair with a rebuild", "text parameters at close",
};

// The record changes, the commit and the close run the first, a middle and the last failure point of
// each kind and series: their take-backs differ with how much of the change was written.
int PointsPerKind(const std::string& name)
{
    for (const char* wide : {"append", "modify", "delete", "commit", "close exclusive"})
        if (name == wide) return 3;
    return 1;
}

TOperation OperationNamed(const std::string& name)
{
    for (const TOperation& op : Operations())
        if (op.Name == name) return op;
    throw std::runtime_error("no operation " + name);
}

class FaultSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(FaultSweep, EveryRunEndsInAnErrorWithNothingLost)
{
    const TOperation op = OperationNamed(GetParam());
    SCOPED_TRACE(op.Name);
    TSweepTotals totals;
    SweepOperation(Base(), op, PointsPerKind(op.Name), totals);
    EXPECT_GT(totals.FailurePoints, 0);
    EXPECT_EQ(totals.LostRecords, 0);
    for (const std::string& finding : totals.Findings) ADD_FAILURE() << finding;
}

INSTANTIATE_TEST_SUITE_P(WritePaths, FaultSweep, ::testing::ValuesIn(SlicedOperations));

// The operations that move a table's files: every rename fails in turn, once and from there
// on, also the renames of a take-back.
const char* const MovingOperations[] = {"rename table", "optimize", "restructure data"};

class FaultSweepRenames : public ::testing::TestWithParam<const char*> {};

TEST_P(FaultSweepRenames, EveryRenameEndsInAnErrorWithTheTableWhole)
{
    const TOperation op = OperationNamed(GetParam());
    SCOPED_TRACE(op.Name);
    TSweepTotals totals;
    SweepOperation(Base(), op, 0, totals, testsupport::TFileOperation::Rename);
    EXPECT_GT(totals.FailurePoints, 2);
    EXPECT_EQ(totals.LostRecords, 0);
    for (const std::string& finding : totals.Findings) ADD_FAILURE() << finding;
}

INSTANTIATE_TEST_SUITE_P(Swaps, FaultSweepRenames, ::testing::ValuesIn(MovingOperations));

// The index-change restructure takes its index file back from the backup whatever write fails,
// also on a disk that stays full (the backup is renamed into place where it cannot be copied).
TEST(FaultSweepWrites, AnIndexRestructureTakesItsIndexFileBack)
{
    TSweepTotals totals;
    SweepOperation(Base(), OperationNamed("restructure index"), 0, totals, testsupport::TFileOperation::Write);
    EXPECT_GT(totals.FailurePoints, 2);
    EXPECT_EQ(totals.LostRecords, 0);
    for (const std::string& finding : totals.Findings) ADD_FAILURE() << finding;
}

// A commit of several changes (an append, a modify and a delete, with keys, the text index
// and BLOBs) whose n-th write fails, for every n, once and from there on: every record of
// the last successful commit reads back byte-identical, and the failed commit leaves no
// trace that would need a repair.
TEST(FaultSweepWrites, ACommitWhoseAnyWriteFailsLeavesTheLastCommit)
{
    TSweepTotals totals;
    SweepOperation(Base(), OperationNamed("commit"), 0, totals, testsupport::TFileOperation::Write);
    EXPECT_GT(totals.FailurePoints, 10);
    EXPECT_EQ(totals.LostRecords, 0);
    EXPECT_EQ(totals.Repaired, 0);
    for (const std::string& finding : totals.Findings) ADD_FAILURE() << finding;
}

}  // namespace

#pragma once
// The table of damage cases of the repair check tests and its runner.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/storage/tables/RepairFixture.h"

namespace vellum::repairtest {

// The repair form of a finding that is mended.
inline std::string Fixed(const std::string& line) { return line + ", error fixed"; }

// The engine's process-wide objects for the life of each test of a repair test suite.
class TRepairTest : public ::testing::Test {
protected:
    test::TEngineGlobalsScope engine_;
};

// One damage and what the checks of both modes say about it.
struct TRepairCase {
    const char* What;
    std::function<void(TRepairTable&)> Damage;
    Lines Verify;
    Lines Repair;
    // Checks of the repaired table (opened again) and of the memo references the repair
    // handed back; may be empty.
    std::function<void(TRepairTable&, const TMemoRefs&)> Check = {};
    // False when some finding cannot be fixed: the table stays unsound.
    bool Fixable = true;
    // What the rest of the repair run does after the checks (e.g. the index rebuild).
    std::function<void(TRepairTable&)> AfterRepair = {};
    bool ReassignOwners = false;
};

// Verification (lines, result, no byte written), repair (lines, result), then the repaired
// table: its files pass their own header checks and a second verification finds nothing.
inline void RunRepairCase(const TRepairCase& c)
{
    SCOPED_TRACE(c.What);
    test::TTempFolder folder;
    TRepairTable t(folder);
    t.Create();
    TMemoRefs memos = FixtureMemos(t);
    c.Damage(t);
    const auto before = t.Snapshot();

    t.Open();
    TRecordingCursor verify;
    TMemoRefs verifyMemos = memos;
    EXPECT_EQ(c.Verify.empty(), RunChecks(t, verify, true, c.ReassignOwners, verifyMemos));
    EXPECT_EQ(c.Verify, verify.Lines);
    EXPECT_EQ(memos, verifyMemos);
    t.Close();
    EXPECT_TRUE(before == t.Snapshot()) << "verification wrote to the files";

    t.Open();
    TRecordingCursor repair;
    EXPECT_EQ(c.Repair.empty(), RunChecks(t, repair, false, c.ReassignOwners, memos));
    EXPECT_EQ(c.Repair, repair.Lines);
    if (c.AfterRepair) c.AfterRepair(t);
    t.Close();

    t.Open();
    TRecordingCursor again;
    const bool sound = RunChecks(t, again, true, c.ReassignOwners, memos);
    if (c.Fixable) {
        EXPECT_TRUE(sound);
        EXPECT_EQ(Lines{}, again.Lines);
        EXPECT_NO_THROW(t.Data->CheckHeader());
        EXPECT_NO_THROW(t.Index->CheckHeader());
        EXPECT_NO_THROW(t.Blob->CheckHeader());
    } else {
        EXPECT_FALSE(sound);
    }
    if (c.Check) c.Check(t, memos);
    t.Close();
}

}  // namespace vellum::repairtest

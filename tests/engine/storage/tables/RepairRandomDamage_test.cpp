// Random damage (fixed seed) to the headers, descriptors, blocks and lengths of the three
// table files: the checks raise nothing but engine errors, verification writes nothing, and
// after one repair a second one finds only what cannot be fixed.

#include <gtest/gtest.h>

#include "engine/storage/tables/RepairMessages.h"
#include "tests/engine/storage/tables/RepairTestSupport.h"

namespace vellum::repairtest {
namespace {

constexpr int Rounds = 300;

bool EndsWith(const std::string& text, std::string_view tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(RepairRandomDamageTest, RepairConvergesAndVerificationWritesNothing)
{
    test::TEngineGlobalsScope engine;
    test::TTempFolder folder;
    TRepairTable t(folder);
    t.Create();
    const auto sound = t.Snapshot();
    const TMemoRefs soundMemos = FixtureMemos(t);
    TDamager damager;
    int repaired = 0;
    std::size_t findings = 0;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteFileBytes(t.DataPath(), sound[0]);
        WriteFileBytes(t.IndexPath(), sound[1]);
        WriteFileBytes(t.BlobPath(), sound[2]);
        damager.Damage(t);
        const auto damaged = t.Snapshot();
        TMemoRefs memos = soundMemos;
        try {
            t.Open();
        } catch (const EVellumEngineError&) {
            // Refused at open (version, field count, record size): not repairable here.
            continue;
        }
        bool indexSound = true;
        try {
            TRecordingCursor verify;
            TMemoRefs verifyMemos = memos;
            RunChecks(t, verify, true, false, verifyMemos, &indexSound, true);
            t.Close();
        } catch (const EVellumEngineError&) {
            t.Close();
            continue;
        }
        ASSERT_TRUE(damaged == t.Snapshot()) << "verification wrote to the files";

        try {
            t.Open();
            TRecordingCursor repair;
            RunChecks(t, repair, false, false, memos, &indexSound, true);
            findings += repair.Lines.size();
            if (!indexSound) t.Index->Empty();
            t.Close();

            t.Open();
            TRecordingCursor again;
            RunChecks(t, again, false, false, memos, &indexSound, true);
            for (const std::string& line : again.Lines)
                EXPECT_TRUE(EndsWith(line, RepairCannotBeFixed)) << line;
            t.Close();
            ++repaired;
        } catch (const EVellumEngineError&) {
            t.Close();
        }
    }
    // Most damage is repairable, and found: the campaign really ran the repair.
    EXPECT_GT(repaired, Rounds / 2);
    EXPECT_GT(findings, static_cast<std::size_t>(Rounds));
}

}  // namespace
}  // namespace vellum::repairtest

// Random damage (fixed seed) to the headers, descriptors, blocks and lengths of the three
// table files: the checks raise nothing but engine errors, verification writes nothing, and
// after one repair a second one finds only what cannot be fixed.

#include <gtest/gtest.h>

#include <random>

#include "engine/storage/tables/RepairMessages.h"
#include "tests/engine/storage/tables/RepairTestSupport.h"

namespace vellum::repairtest {
namespace {

constexpr int Rounds = 300;

struct TDamager {
    std::mt19937 Random{20261216};

    std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(Random); }

    void Damage(TRepairTable& t)
    {
        const std::string* paths[] = {&t.DataPath(), &t.IndexPath(), &t.BlobPath()};
        const std::size_t headers[] = {DataHeaderSize + FixtureFields().size() * FieldDescriptorSize,
                                       static_cast<std::size_t>(IndexHeaderSize), 0};
        const std::size_t damages = 1 + Below(3);
        for (std::size_t i = 0; i < damages; ++i) {
            const std::size_t file = Below(3);
            const std::string& path = *paths[file];
            switch (Below(5)) {
            case 0:
                surgeon::Append(path, 1 + Below(FixtureBlockSize * 2));
                break;
            case 1: {
                const std::size_t size = ReadFileBytes(path).size();
                const std::size_t keep = file == 2 ? BlobHeaderSize : headers[file];
                if (size > keep) surgeon::Cut(path, 1 + Below(size - keep));
                break;
            }
            default:
                surgeon::EditBytes(path, [&](std::vector<std::uint8_t>& bytes) {
                    const std::size_t limit = headers[file] != 0 ? headers[file] : bytes.size();
                    bytes.at(Below(limit)) = static_cast<std::uint8_t>(Below(256));
                });
            }
        }
    }
};

// Every check of the table in one mode; engine errors (a block that cannot be read, a file
// that cannot be opened) end the run as they end the repair run.
bool CheckAll(TRepairTable& t, TRecordingCursor& cursor, bool verifyOnly, TMemoRefs& memos, bool& indexSound)
{
    bool sound = t.Data->RepairHeader(cursor, verifyOnly);
    indexSound = t.Index->RepairHeader(cursor, verifyOnly);
    sound = t.Blob->RepairHeader(cursor, verifyOnly) && indexSound && sound;
    for (auto& [record, first] : memos) {
        try {
            sound = t.Blob->RepairRecordBlobs(cursor, verifyOnly, false, record, FixtureRecords[record - 1].BlobId,
                                              first) &&
                    sound;
        } catch (const EVellumEngineError&) {
            // The record pass logs it and goes on with the next record.
            sound = false;
        }
    }
    return sound;
}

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
            CheckAll(t, verify, true, verifyMemos, indexSound);
            t.Close();
        } catch (const EVellumEngineError&) {
            t.Close();
            continue;
        }
        ASSERT_TRUE(damaged == t.Snapshot()) << "verification wrote to the files";

        try {
            t.Open();
            TRecordingCursor repair;
            CheckAll(t, repair, false, memos, indexSound);
            findings += repair.Lines.size();
            if (!indexSound) t.Index->Empty();
            t.Close();

            t.Open();
            TRecordingCursor again;
            CheckAll(t, again, false, memos, indexSound);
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

// The table's header checks of a verification and repair: one answer per file, in the
// order data, index, BLOB, the BLOB header only with BLOB fields.

#include <gtest/gtest.h>

#include "tests/engine/core/maintenance/VerifyRepairFixture.h"

namespace {

using namespace verifytest;

// Damages the headers of a freshly created table one file at a time and checks that each file's
// answer turns false for its own damage alone. Every check goes through CheckHeaders, which opens
// a maintenance cursor, gathers the logged lines in the recorder and closes the cursor again. A
// damaged table is checked three times in a fixed order: verify, repair, verify. The later tests
// drop the BLOB field and expect true for what is then not checked.
struct TRecordingLog {
    Lines Text;
    static void Add(void* owner, TDataCursor*, std::string_view text)
    {
        static_cast<TRecordingLog*>(owner)->Text.emplace_back(text);
    }
};

// The three answers of a check on a maintenance open of the table.
TDataTable::TRepairHeaderResults CheckHeaders(TVerifyTable& t, bool verifyOnly, Lines& lines)
{
    // The log is destroyed before the cursor that holds its address, so the cursor is closed while
    // the log still exists. The lines are copied before that close and replace those of the
    // previous call.
    auto cursor = MaintenanceCursor(t.Env, TableName);
    cursor->SetMaintenance(true);
    cursor->Open();
    TRecordingLog log;
    cursor->SetLogCallback(&log, &TRecordingLog::Add);
    const TDataTable::TRepairHeaderResults results = cursor->GetTable()->RepairHeaders(*cursor, verifyOnly);
    lines = log.Text;
    cursor->Close(false);
    return results;
}

TEST(TableRepairHeaders, EachFileAnswersForItsOwnHeader)
{
    struct TCase {
        const char* Name;
        std::function<void(TVerifyTable&)> Damage;
        bool Data, Index, Blob;
        Lines Verify;
    };
    const TCase cases[] = {
        {"sound", [](TVerifyTable&) {}, true, true, true, {}},
        {"data header",
         [](TVerifyTable& t) { surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.BlobFieldCount = 2; }); },
         false, true, true, {"Invalid BLOB field count in table header"}},
        {"index header",
         [](TVerifyTable& t) {
             surgeon::EditIndexHeader(t.IndexPath(), [](TIndexHeader& h) { h.Descriptors[1].RootPage = 999; });
         },
         true, false, true, {"Invalid root page pointer for index ByName"}},
        {"BLOB header",
         [](TVerifyTable& t) { surgeon::EditBlobHeader(t.BlobPath(), [](TBlobHeader& h) { h.NextBlock = 99; }); },
         true, true, false, {"Physical BLOB block count not correct"}},
        {"data and BLOB header, in file order",
         [](TVerifyTable& t) {
             // The BLOB header is damaged first, yet the data line is expected first: the order
             // comes from the check.
             surgeon::EditBlobHeader(t.BlobPath(), [](TBlobHeader& h) { h.NextBlock = 99; });
             surgeon::EditDataHeader(t.DataPath(), [](TDataHeader& h) { h.BlobFieldCount = 2; });
         },
         false, true, false, {"Invalid BLOB field count in table header", "Physical BLOB block count not correct"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVerifyTable t;
        t.Create();
        c.Damage(t);
        // Taken after the damage, so the comparison below proves that a verification writes
        // nothing, even when it finds errors.
        const auto damaged = t.Snapshot();
        Lines lines;
        const auto verify = CheckHeaders(t, true, lines);
        EXPECT_EQ(verify.Data, c.Data);
        EXPECT_EQ(verify.Index, c.Index);
        EXPECT_EQ(verify.Blob, c.Blob);
        EXPECT_EQ(lines, c.Verify);
        EXPECT_TRUE(t.Snapshot() == damaged);

        // A repair answers for what it found, so the damaged header still gives false here. Of the
        // log, just the number of lines must match.
        const auto repair = CheckHeaders(t, false, lines);
        EXPECT_EQ(repair.Data, c.Data);
        EXPECT_EQ(repair.Index, c.Index);
        EXPECT_EQ(repair.Blob, c.Blob);
        EXPECT_EQ(lines.size(), c.Verify.size());
        const auto again = CheckHeaders(t, true, lines);
        // Index is left out: a damaged index header may still be reported after the repair, while
        // data and BLOB headers must be sound.
        EXPECT_TRUE(again.Data && again.Blob);
        EXPECT_TRUE(lines.empty() || !c.Index) << lines.front();
    }
}

TEST(TableRepairHeaders, TableWithoutBlobFieldsSkipsTheBlobHeader)
{
    TVerifyTable t;
    TDefinition d = CustomerDefinition();
    d.Fields.pop_back();
    d.Indexes[SysTextSlot] = TIndexDescriptor();
    auto creator = MaintenanceCursor(t.Env, TableName);
    CreateWith(*creator, d);
    // Whatever lies in a BLOB file of that name is not looked at.
    vellum::test::WriteFileBytes(t.BlobPath(), std::vector<std::uint8_t>(7, 0xEE));
    // The seven junk bytes were written after the creation; reading them as a header could not
    // pass for sound.
    Lines lines;
    const auto results = CheckHeaders(t, true, lines);
    EXPECT_TRUE(results.Data && results.Index && results.Blob);
    EXPECT_TRUE(lines.empty());
}

TEST(TableRepairHeaders, BlobChainCheckAnswersTrueWithoutBlobFields)
{
    TVerifyTable t;
    TDefinition d = CustomerDefinition();
    d.Fields.pop_back();
    d.Indexes[SysTextSlot] = TIndexDescriptor();
    auto creator = MaintenanceCursor(t.Env, TableName);
    CreateWith(*creator, d);
    auto cursor = MaintenanceCursor(t.Env, TableName);
    cursor->Open();
    // A marker value: with no BLOB fields the call must return true and leave its output argument
    // untouched.
    std::int32_t first = 12345;
    EXPECT_TRUE(cursor->GetTable()->RepairRecordBlobs(*cursor, false, false, 1, 77, first));
    EXPECT_EQ(first, 12345);
    cursor->Close(false);
}

}  // namespace

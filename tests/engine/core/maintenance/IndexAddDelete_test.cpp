// Adding and deleting secondary indexes on a table with every field type: keys for every
// active record, duplicates of a unique index taken back, errors with their codes, a failed
// build that leaves no index, and slots that move down after a delete.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/EngineErrors.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/engine/core/maintenance/RewriteTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WriteFault.h"

namespace {

using namespace rewritetest;
namespace win = platform::win;

// Fills in just the name, uniqueness and leading field numbers. AddSecondaryIndex completes the
// descriptor it is given (a test below reads KeySize back from it), so each add gets a fresh
// descriptor or a copy. Nothing checks the number of fields against the size of FieldNumbers.
TIndexDescriptor IndexOn(const char* name, std::vector<std::uint16_t> fields, bool unique = false)
{
    TIndexDescriptor d;
    d.Name = name;
    d.Unique = unique;
    for (std::size_t i = 0; i < fields.size(); ++i) d.FieldNumbers[i] = fields[i];
    return d;
}

// Secondary indexes are numbered from 1 and slot 0 belongs to the primary index, so 0 can stand
// for "not found".
int SlotOf(TDataCursor& cursor, const char* name)
{
    for (int s = 1; s <= cursor.GetSecondaryIndexCount(); ++s)
        if (cursor.GetTable()->GetIndexDescriptor(s).Name == ShortString(name)) return s;
    return 0;
}

// Each test starts from 60 records and three secondary indexes: ByName in slot 1, ByCount in slot
// 2 and ByStamp in slot 3. The snapshot in before_ is the baseline for values and index orders, so
// it must be taken before a test changes the table.
class IndexAddDelete : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_.Session->SetPrivateDir(private_.Dir());
        TDefinition d = AllTypesDefinition();
        CreateWith(*MaintenanceCursor(env_, "POLICY"), d);
        FillAllTypes(env_, "POLICY", 60);
        before_ = Snapshot(env_, "POLICY");
    }
    // The order of the index as a fresh table built by appends gives it (an optimize copy).
    std::vector<std::int32_t> RebuiltOrder(int slot)
    {
        // This rewrites the table itself, so a test must take the snapshot it wants to compare
        // before calling here.
        MaintenanceCursor(env_, "POLICY")->OptimizeTable(ShortString(), true, false);
        return Snapshot(env_, "POLICY").IndexOrders.at(slot);
    }

    TCursorEnv env_;
    testsupport::TempFolder private_;
    TSnapshot before_;
};

TEST_F(IndexAddDelete, KeysForEveryActiveRecordUnderARangeThatHidesThemAll)
{
    {
        auto cursor = env_.OpenCursor("POLICY", true);
        cursor->SetIndexName(ShortString("ByName"));
        std::vector<std::uint8_t> low(cursor->GetRecordBufferSize(), 0);
        PutText(*cursor, low.data(), FieldAt(*cursor, 3), "zzzz");
        // The same buffer is both ends of the range, so it admits just the name "zzzz", which no
        // record has. The build must still read all the records, not those the cursor shows.
        cursor->SetRange(false, low.data(), 1, low.data(), 1);
        ASSERT_EQ(cursor->GetRecordCount(), 0);
        std::vector<int> percents;
        cursor->Callbacks().IndexBuildProgress = {KeepPercent, &percents};
        TIndexDescriptor d = IndexOn("ByBig", {15, 4});
        cursor->AddSecondaryIndex(d, true);
        // Each field adds its own key size and one byte, and the whole key four bytes more. The
        // size is read from the descriptor the call was given.
        EXPECT_EQ(d.KeySize, FieldKeySize(FieldAt(*cursor, 15)) + 1 + FieldKeySize(FieldAt(*cursor, 4)) + 1 + 4);
        EXPECT_EQ(cursor->GetSecondaryIndexCount(), 4);
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        EXPECT_EQ(IdsInOrder(*cursor, 4).size(), before_.Values.size());
    }
    // Taken after the block has destroyed the exclusive cursor, so it shows what reached the table
    // and not what that cursor held.
    const TSnapshot added = Snapshot(env_, "POLICY");
    EXPECT_EQ(added.Values, before_.Values);
    EXPECT_EQ(added.IndexOrders.at(4), RebuiltOrder(4));
}

TEST_F(IndexAddDelete, UniqueIndexOverDuplicatesKeepsTheFirstInPhysicalOrder)
{
    // Count repeats (k % 11) and is NULL in every fourth record: the first record of each
    // value in physical order stays, the later ones are deleted.
    std::set<std::string> seen;
    // Worked out from the baseline before the index exists. The set takes NULL as one more value,
    // so NULLs count as duplicates of each other: the values 0 to 10 and NULL leave at most 12 of
    // the 60 records.
    std::set<std::int32_t> kept;
    {
        auto cursor = env_.OpenCursor("POLICY", true);
        // Field numbers start at 1 and the snapshot's values at 0, hence the subtraction below.
        const int countPosition = 8;
        for (const auto& [id, values] : before_.Values)
            if (seen.insert(values[countPosition - 1]).second) kept.insert(id);
        TIndexDescriptor d = IndexOn("UniqueCount", {8}, true);
        cursor->AddSecondaryIndex(d, false);
        EXPECT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(kept.size()));
    }
    const TSnapshot after = Snapshot(env_, "POLICY");
    std::set<std::int32_t> ids;
    for (const auto& entry : after.Values) ids.insert(entry.first);
    EXPECT_EQ(ids, kept);
    // A deleted duplicate must lose its key in the older indexes too, so every index has to end
    // with as many entries as there are records kept.
    for (const auto& [slot, order] : after.IndexOrders) EXPECT_EQ(order.size(), kept.size()) << slot;
}

// An index built over existing records orders them as key-by-key inserts of the same
// records do: texts sharing a long prefix, equal but for their case or equal (record order;
// a unique index keeps the earlier record), NULLs, descending and case-insensitive indexes
// and a descending field, under language 0 and a collated language.
TEST(IndexAddDeleteOrders, BuiltIndexOrdersAsKeyByKeyInserts)
{
    struct TCase {
        const char* Name;
        bool Unique, Descending, CaseInsensitive;
        std::vector<TIndexField> Fields;
        std::uint16_t Locale;
    };
    // Unique cases also test which duplicate survives: the key-by-key table refuses the later
    // append, while the build has to delete the later record.
    const TCase cases[] = {
        {"plain", false, false, false, {{2}}, 0},
        {"descending", false, true, false, {{2}, {3}}, 0},
        {"case-insensitive descending", false, true, true, {{2}}, 0},
        {"unique case-insensitive", true, false, true, {{2}}, 0},
        {"unique descending field", true, false, false, {{3, true}, {2}}, 0},
        {"collated case-insensitive descending", false, true, true, {{2}, {3}}, 0x0409},
        {"collated unique", true, false, false, {{2}}, 0x0409},
    };
    std::vector<TFieldDescriptor> fields{MakeField(1, "Key", fldInteger), MakeField(2, "Holder", fldString, 48),
                                         MakeField(3, "Number", fldInteger)};
    LayOutFields(fields);
    const TIndexDescriptor primary = MakeIndex(fields, "", {{1}}, true);
    const int records = 1000;
    // Runs the same appends on both tables. BYKEY already has ByHolder, so each append inserts its
    // key; BUILT has just the primary index at this point.
    auto fill = [&](TCursorEnv& env, const char* table) {
        auto cursor = env.OpenCursor(table, true);
        for (std::int32_t k = 1; k <= records; ++k) {
            // 34 shared characters, then a number; every third with a letter in upper case.
            std::string holder = "Policy holder reference number AB-" + std::to_string((k * 7) % 211);
            // Position 21 is the "c" of "reference". The number recurs every 211 records while the
            // case follows k % 3: records 1, 212 and 423 all end in 7, record 1 has the capital,
            // and 212 and 423 are equal to the letter.
            if (k % 3 == 1) holder[21] = 'C';
            TRecordImage image(fields, cursor->GetRecordBufferSize());
            image.SetInteger(1, k).SetInteger(3, k % 5);
            // These 58 NULLs give the unique index on Number and Holder its duplicates. An equal
            // holder text comes 211, 422, 633 or 844 records later, none a multiple of 5, so its
            // Number always differs; the NULLs share five Numbers.
            if (k % 17 == 0)
                image.SetNull(2);
            else
                image.SetString(2, holder);
            std::vector<std::uint8_t> buffer(image.Data(), image.Data() + cursor->GetRecordBufferSize());
            try {
                cursor->AppendRecord(buffer.data(), false);
            } catch (const EVellumEngineError&) {
                // A later duplicate of a unique key stays out.
            }
        }
    };
    // Returns the Key values and not record identifiers, so the two tables are compared by what
    // their records hold. Any nonzero code ends the loop, so a failed read shows up as a shorter
    // list.
    auto keysInOrder = [&](TCursorEnv& env, const char* table) {
        auto cursor = env.OpenCursor(table);
        cursor->SetIndexName(ShortString("ByHolder"));
        cursor->SetToBegin();
        std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
        std::vector<std::int32_t> keys;
        while (cursor->GetNextRecord(buffer.data()) == 0) keys.push_back(IntegerField(buffer.data(), fields[0]));
        return keys;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCursorEnv env;
        const TIndexDescriptor index =
            MakeIndex(fields, "ByHolder", c.Fields, c.Unique, c.Descending, c.CaseInsensitive);
        env.CreateTable("BYKEY", fields, &primary, {index}, c.Locale);
        env.CreateTable("BUILT", fields, &primary, {}, c.Locale);
        fill(env, "BYKEY");
        fill(env, "BUILT");
        {
            auto cursor = env.OpenCursor("BUILT", true);
            TIndexDescriptor added = index;
            cursor->AddSecondaryIndex(added, false);
        }
        const std::vector<std::int32_t> expected = keysInOrder(env, "BYKEY");
        // Works in both directions: a unique index must have refused some records, and any other
        // must have all 1000. The second half catches an unexpected append error that the catch in
        // fill swallows.
        EXPECT_EQ(expected.size() < static_cast<std::size_t>(records), c.Unique);
        EXPECT_EQ(expected, keysInOrder(env, "BUILT"));
        // The leading true asks for a check without repair, so a bad index is reported and not
        // mended.
        EXPECT_TRUE(MaintenanceCursor(env, "BUILT")->VerifyRepairTable(true, false, false, false, false));
    }
}

TEST_F(IndexAddDelete, ErrorsWithTheirCodesChangeNothing)
{
    auto cursor = env_.OpenCursor("POLICY", true);
    struct TCase {
        const char* Name;
        std::vector<std::uint16_t> Fields;
        EngineCode Code;
    };
    // In turn: a field that does not exist, a memo field, a name starting with a digit, a name in
    // use, a field given twice, a name of 36 characters and no fields.
    const TCase cases[] = {
        {"ByNothing", {99}, VELLUM_INVALIDIDXDESC},
        {"ByNotes", {5}, VELLUM_SEARCHCOLREQD},
        {"1Bad", {3}, VELLUM_INVALIDINDEXNAME},
        {"ByName", {4}, VELLUM_INDEXEXISTS},
        {"BySame", {3, 3}, VELLUM_INVALIDIDXDESC},
        {"ThisNameIsLongerThanThirtyCharacters", {3}, VELLUM_INVALIDINDEXNAME},
        {"ByNone", {}, VELLUM_INVALIDKEY},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TIndexDescriptor d = IndexOn(c.Name, c.Fields);
        EXPECT_EQ(CodeOf([&] { cursor->AddSecondaryIndex(d, false); }), c.Code);
        EXPECT_EQ(cursor->GetSecondaryIndexCount(), 3);
    }
    EXPECT_EQ(CodeOf([&] { cursor->DeleteIndex(ShortString("NoSuchIndex"), true); }), VELLUM_INVALIDINDEXNAME);
    // The limit of 30 secondary indexes.
    for (int i = 4; i <= 30; ++i) {
        TIndexDescriptor d = IndexOn(("Extra" + std::to_string(i)).c_str(), {static_cast<std::uint16_t>(2 + i % 10)});
        // The formula gives fields 2 to 11. For i = 13 and 23 it gives 5, the memo field refused
        // above, so field 2 takes its place.
        if (i % 10 == 3) d.FieldNumbers[0] = 2;
        cursor->AddSecondaryIndex(d, false);
    }
    TIndexDescriptor one = IndexOn("OneTooMany", {2});
    EXPECT_EQ(CodeOf([&] { cursor->AddSecondaryIndex(one, false); }), VELLUM_INDEXLIMIT);
    // The exclusive cursor has to close before the shared one can open the table.
    cursor->Close(false);
    auto shared = env_.OpenCursor("POLICY", false);
    TIndexDescriptor d = IndexOn("ByBig", {15});
    EXPECT_EQ(CodeOf([&] { shared->AddSecondaryIndex(d, false); }), VELLUM_NEEDEXCLACCESS);
    EXPECT_EQ(CodeOf([&] { shared->DeleteIndex(ShortString("ByName"), true); }), VELLUM_NEEDEXCLACCESS);
}

TEST_F(IndexAddDelete, FailureWhileBuildingLeavesNoIndex)
{
    // With room for two index pages the build must write pages while it runs, so the fault can
    // strike part-way.
    env_.Session->IndexCacheBytes = 2 * IndexPageSize;
    int failures = 0;
    for (int nth = 1; nth <= 40; nth += 3) {
        SCOPED_TRACE(nth);
        int code = 0;
        {
            auto cursor = env_.OpenCursor("POLICY", true);
            TIndexDescriptor d = IndexOn("ByBig", {15, 3, 2});
            // Declared after the cursor and so destroyed before it: the fault scope has ended by
            // the time the cursor closes.
            win::FileFaultScope faults;
            win::FileFaults::Arm(win::TFileOperation::Write, nth, win::ERROR_DISK_FULL, ".IDX");
            code = CodeOf([&] { cursor->AddSecondaryIndex(d, false); });
            if (code != 0) {
                EXPECT_EQ(cursor->GetSecondaryIndexCount(), 3);
                EXPECT_EQ(SlotOf(*cursor, "ByBig"), 0);
            }
        }
        // Success means the build needs fewer than nth writes, so higher numbers would test
        // nothing new. The check after the loop makes sure that at least one build did fail.
        if (code == 0) break;
        ++failures;
        const TSnapshot after = Snapshot(env_, "POLICY");
        EXPECT_EQ(after.Values, before_.Values);
        EXPECT_EQ(after.IndexOrders, before_.IndexOrders);
    }
    EXPECT_GT(failures, 0);
}

TEST_F(IndexAddDelete, DeletingIndexTwoOfFourMovesTheLaterOnesDown)
{
    {
        auto cursor = env_.OpenCursor("POLICY", true);
        TIndexDescriptor d = IndexOn("ByBig", {15});
        cursor->AddSecondaryIndex(d, false);
        // The blanks and lower case are deliberate: the name must still find ByCount.
        cursor->DeleteIndex(ShortString(" bycount "), true);
        EXPECT_EQ(cursor->GetSecondaryIndexCount(), 3);
        EXPECT_EQ(SlotOf(*cursor, "ByName"), 1);
        EXPECT_EQ(SlotOf(*cursor, "ByStamp"), 2);
        EXPECT_EQ(SlotOf(*cursor, "ByBig"), 3);
        EXPECT_EQ(cursor->GetCurrentIndex(), PrimaryIndexSlot);
        // ByStamp moved from slot 3 to slot 2 and must bring its own order along.
        EXPECT_EQ(IdsInOrder(*cursor, 2), before_.IndexOrders.at(3));
        TIndexDescriptor again = IndexOn("ByCount", {8, 2});
        // Count descending, then field 2, must give the order the deleted ByCount had, now in slot
        // 4.
        again.FieldDescending[0] = 1;
        cursor->AddSecondaryIndex(again, false);
        EXPECT_EQ(SlotOf(*cursor, "ByCount"), 4);
        EXPECT_EQ(IdsInOrder(*cursor, 4), before_.IndexOrders.at(2));
        // The primary index by the empty name: record-number order becomes the primary order.
        cursor->DeleteIndex(ShortString(), true);
        EXPECT_TRUE(cursor->GetInternalPrimaryIndex());
    }
    const TSnapshot after = Snapshot(env_, "POLICY");
    EXPECT_EQ(after.Values, before_.Values);
    EXPECT_EQ(after.IndexOrders.count(0), 0u);
}

}  // namespace

namespace {

using namespace rewritetest;
namespace win = platform::win;
namespace fs = std::filesystem;

// A build of an index too large for the build's page cache fails at the Nth write of the
// index file, for every N: the pages it had written go back to the free chain, so that the
// next add of the index takes them and the file ends as large as after one clean add.
TEST(IndexAddDeleteFaults, FailedBuildGivesItsPagesBack)
{
    TCursorEnv env;
    testsupport::TempFolder saved;
    TDefinition d;
    d.Fields = {MakeField(1, "ID", fldInteger, 0, fldstAutoInc), MakeField(2, "Left", fldString, 250),
                MakeField(3, "Right", fldString, 250)};
    d.Indexes[PrimaryIndexSlot].FieldNumbers[0] = 1;
    CreateWith(*MaintenanceCursor(env, "WIDE"), d);
    {
        auto cursor = env.OpenCursor("WIDE", true);
        std::vector<std::uint8_t> record(cursor->GetRecordBufferSize(), 0);
        // The fixed seed makes the same texts in every run. Two texts of 245 letters in 2600
        // records come to about 1.27 million characters to index, far more than a small cache
        // holds.
        std::uint32_t seed = 12345;
        for (int i = 1; i <= 2600; ++i) {
            cursor->ClearRecordBuffer(record.data());
            for (int f = 2; f <= 3; ++f) {
                std::string text(245, ' ');
                for (char& c : text) {
                    seed = seed * 1103515245u + 12345u;
                    c = static_cast<char>('a' + (seed >> 16) % 26);
                }
                PutText(*cursor, record.data(), FieldAt(*cursor, f), text);
            }
            cursor->AppendRecord(record.data(), false);
        }
    }
    const fs::path folder(env.Folder.Dir());
    const std::vector<std::string> files{"WIDE.DAT", "WIDE.IDX"};
    for (const std::string& f : files) fs::copy_file(folder / f, fs::path(saved.Dir()) / f);
    // Every round must start from the same bytes: pages left over from an earlier round would
    // change the file size being compared.
    auto restore = [&] {
        for (const std::string& f : files)
            fs::copy_file(fs::path(saved.Dir()) / f, folder / f, fs::copy_options::overwrite_existing);
    };
    const TIndexDescriptor byLong = IndexOn("ByLong", {2, 3});
    auto addIndex = [&] {
        auto cursor = env.OpenCursor("WIDE", true);
        TIndexDescriptor copy = byLong;
        cursor->AddSecondaryIndex(copy, false);
    };
    addIndex();
    const auto clean = fs::file_size(folder / "WIDE.IDX");
    int failures = 0;
    // Has no upper bound of its own. It ends at the first add that succeeds, when nth is beyond
    // the last write, and the assertion on nth stops it if that never happens.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        restore();
        const int code = testsupport::CodeWithFailingWrite(nth, ".IDX", addIndex);
        if (code == 0) break;
        ++failures;
        // Runs on the file the failed build left, with no restore between: pages not given back
        // would make it larger than the clean one.
        addIndex();
        EXPECT_EQ(fs::file_size(folder / "WIDE.IDX"), clean);
        ASSERT_LT(nth, 200);
    }
    // More than one failure shows that the fault also struck after the first write, when there
    // were pages to give back.
    EXPECT_GT(failures, 1);
}

}  // namespace

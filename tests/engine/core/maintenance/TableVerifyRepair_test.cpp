// The verify-and-repair run on a sound table: its lines, progress and result in both
// modes, the preconditions, and the forced rebuild. Then damage to the full-text keys of a
// memo: a missing key, and foreign keys in the place of the record's own, found by
// verification and mended by repair.

#include <functional>

#include <gtest/gtest.h>

#include "engine/storage/values/WordSplitter.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/engine/core/maintenance/VerifyRepairFixture.h"

namespace {

using namespace verifytest;

// Every test here gets a fresh small table that is sound: customers 1, 2, 4 and 5 are live, as the
// forced rebuild test lists them, and number 3 is a deleted place. Snapshot returns the bytes of
// the data, index and BLOB file, in that order, and Run performs one verification or repair and
// returns its result, log and progress.
class VerifyRepairSound : public ::testing::Test {
protected:
    void SetUp() override { t.Create(); }
    TVerifyTable t;
};

TEST_F(VerifyRepairSound, VerificationLogsOnlyStartAndEndAndWritesNothing)
{
    const auto before = t.Snapshot();
    const TRunLog run = t.Run(true);
    EXPECT_TRUE(run.Result);
    EXPECT_EQ(run.Log, (Lines{TVerifyTable::Start(true), TVerifyTable::End(true)}));
    EXPECT_EQ(run.Steps(), (std::vector<std::string>{"Verifying headers", "Verifying record, index, and BLOB data",
                                                     "Verifying index data"}));
    // Progress is a list of step and percentage pairs; the first and last entry show that the run
    // starts at 0 and does reach 100.
    EXPECT_EQ(run.Progress.front(), (std::pair<std::string, int>{"Verifying headers", 0}));
    EXPECT_EQ(run.Progress.back(), (std::pair<std::string, int>{"Verifying index data", 100}));
    EXPECT_TRUE(t.Snapshot() == before);
}

TEST_F(VerifyRepairSound, RepairChangesNoRecordKeyOrBlock)
{
    const auto records = t.Records();
    const auto before = t.Snapshot();
    const TRunLog run = t.Run(false);
    EXPECT_TRUE(run.Result);
    EXPECT_EQ(run.Log, (Lines{TVerifyTable::Start(false), TVerifyTable::End(false)}));
    EXPECT_EQ(run.Steps(), (std::vector<std::string>{"Repairing headers", "Repairing record, index, and BLOB data",
                                                     "Repairing index data"}));
    EXPECT_EQ(t.Records(), records);
    const auto after = t.Snapshot();
    // Records and blocks as they were; the headers only get their marks.
    const std::size_t recordsStart = DataHeaderSize + FieldDescriptorSize * t.Fields.size();
    // In the data file the field descriptors stand between header and records, so the comparison
    // starts behind both. The form of std::equal with four iterators also fails when a file has
    // grown or shrunk.
    EXPECT_TRUE(std::equal(before[0].begin() + static_cast<std::ptrdiff_t>(recordsStart), before[0].end(),
                           after[0].begin() + static_cast<std::ptrdiff_t>(recordsStart), after[0].end()));
    EXPECT_TRUE(std::equal(before[2].begin() + BlobHeaderSize, before[2].end(), after[2].begin() + BlobHeaderSize,
                           after[2].end()));
    EXPECT_TRUE(std::equal(before[1].begin() + IndexHeaderSize, before[1].end(), after[1].begin() + IndexHeaderSize,
                           after[1].end()));
    EXPECT_TRUE(t.Run(true).Result);
}

// Appended ascending keys leave their leaves full and the last one short; deletes at the end
// empty it. Both runs find the table sound and repair leaves every index page as it was.
TEST(VerifyRepairAscending, FullLeavesAndAShortLastLeafAreSoundAndKeptByRepair)
{
    TVerifyTable t;
    // The second function chooses the records to delete: n > 2990 takes the ten from 2991 to 3000,
    // all at the upper end of the keys, so 2990 remain.
    t.CreateMany(3000, [](std::int32_t) -> std::size_t { return 0; }, [](std::int32_t n) { return n > 2990; });
    const auto before = t.Snapshot();
    const TRunLog verify = t.Run(true);
    EXPECT_TRUE(verify.Result);
    EXPECT_EQ(verify.Log, (Lines{TVerifyTable::Start(true), TVerifyTable::End(true)}));
    const TRunLog repair = t.Run(false);
    EXPECT_TRUE(repair.Result);
    EXPECT_EQ(repair.Log, (Lines{TVerifyTable::Start(false), TVerifyTable::End(false)}));
    const auto after = t.Snapshot();
    EXPECT_TRUE(std::equal(before[1].begin() + IndexHeaderSize, before[1].end(), after[1].begin() + IndexHeaderSize,
                           after[1].end()));
}

TEST_F(VerifyRepairSound, ForcedRebuildKeepsTheResultAndLogsNoIndexLines)
{
    const auto records = t.Records();
    // The third argument forces a rebuild of the indexes without a fault being found first, which
    // is why the result stays true and the log has no line on indexes; the rebuild shows in the
    // progress reports.
    const TRunLog run = t.Run(false, false, true);
    EXPECT_TRUE(run.Result);
    EXPECT_EQ(run.Log, (Lines{TVerifyTable::Start(false), TVerifyTable::End(false)}));
    EXPECT_EQ(run.Steps().back(), "Rebuilding indexes");
    EXPECT_EQ(run.Progress.back(), (std::pair<std::string, int>{"Rebuilding indexes", 100}));
    EXPECT_EQ(t.Records(), records);
    // The rebuilt index is walked in key order, not just counted. Customer 3 is missing because
    // its place is deleted, and the rebuild must not bring it back.
    EXPECT_EQ(t.NamesInIndexOrder("ByName"), (std::vector<std::string>{"Customer 1", "Customer 2", "Customer 4",
                                                                       "Customer 5"}));
    const TRunLog again = t.Run(true);
    EXPECT_TRUE(again.Result);
    EXPECT_EQ(again.Log.size(), 2u);
}

TEST_F(VerifyRepairSound, ForcedVerificationWritesNothingAndStaysSound)
{
    const auto before = t.Snapshot();
    const TRunLog run = t.Run(true, false, true);
    EXPECT_TRUE(run.Result);
    EXPECT_EQ(run.Log.size(), 2u);
    EXPECT_TRUE(t.Snapshot() == before);
}

TEST_F(VerifyRepairSound, PreconditionsRaiseBeforeAnythingIsLogged)
{
    struct TCase {
        const char* What;
        bool Exclusive;
        bool ReadOnly;
        bool Open;
        bool VerifyOnly;
        EngineCode Code;
    };
    // Read-only access is tested with repair, since a read-only cursor may verify, as the next
    // test shows. The open cursor is exclusive, so that what is refused is the open state and not
    // missing exclusive access.
    const TCase cases[] = {
        {"open cursor", true, false, true, true, VELLUM_TABLEOPEN},
        {"shared cursor", false, false, false, true, VELLUM_NEEDEXCLACCESS},
        {"read-only repair", true, true, false, false, VELLUM_OSEACCES},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto cursor = MaintenanceCursor(t.Env, TableName);
        cursor->SetExclusive(c.Exclusive);
        cursor->SetReadOnly(c.ReadOnly);
        if (c.Open) cursor->Open();
        Lines log;
        // The callback has no captures and gets the log back through the owner pointer, so the log
        // must live as long as lines can arrive.
        cursor->SetLogCallback(&log, [](void* owner, TDataCursor*, std::string_view text) {
            static_cast<Lines*>(owner)->emplace_back(text);
        });
        try {
            cursor->VerifyRepairTable(c.VerifyOnly, false, false, true, false);
            ADD_FAILURE() << "no error";
        } catch (const EVellumEngineError& e) {
            EXPECT_EQ(e.ErrorCode, c.Code);
            EXPECT_EQ(ContextOf(e, CtxTable), TableName);
        }
        // Not even the start line may be there: the checks come before the run announces itself.
        EXPECT_TRUE(log.empty());
    }
}

TEST_F(VerifyRepairSound, ReadOnlyCursorMayVerifyAndIsLeftClosed)
{
    auto cursor = MaintenanceCursor(t.Env, TableName);
    cursor->SetReadOnly(true);
    EXPECT_TRUE(cursor->VerifyRepairTable(true, false, false, false, false));
    EXPECT_FALSE(cursor->IsOpen());
    // The maintenance mark is gone: a plain open positions the cursor again.
    cursor->Open();
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), 0);
}

}  // namespace

namespace {

using namespace verifytest;

// A failing write of the index file while the rebuild evicts pages: the record's keys are
// logged as not rebuilt, the run goes on, and a later repair mends what is left.
TEST(VerifyRepairFaults, WriteFailureDuringRebuildIsLoggedAndTheRunGoesOn)
{
    TVerifyTable t;
    // 600 records give the rebuild enough pages that some must be written out while keys are still
    // being added, which is when the log can name a record.
    t.CreateMany(600, [](std::int32_t) -> std::size_t { return 0; }, [](std::int32_t) { return false; });
    TRunLog run;
    {
        // The braces limit the fault to the forced rebuild. The scope object is gone before the
        // mending run, which has to be able to write.
        platform::win::FileFaultScope faults;
        platform::win::FileFaults::Arm(platform::win::TFileOperation::Write, 1, platform::win::ERROR_DISK_FULL,
                                       ".IDX");
        run = t.Run(false, false, true);
    }
    EXPECT_FALSE(run.Result);
    ASSERT_GE(run.Log.size(), 3u);
    EXPECT_EQ(run.Log.front(), TVerifyTable::Start(false));
    EXPECT_TRUE(run.Log[1].starts_with("Unexpected error 9218 during rebuild of index keys for physical record # "))
        << run.Log[1];
    for (std::size_t i = 1; i + 1 < run.Log.size(); ++i) EXPECT_TRUE(run.Log[i].ends_with(", continuing with repair"));
    EXPECT_EQ(run.Log.back(), TVerifyTable::End(false));

    const TRunLog mend = t.Run(false);
    // False although the repair succeeds: the result tells that faults were found, and the
    // verification after it tells that they are gone.
    EXPECT_FALSE(mend.Result);
    const TRunLog again = t.Run(true);
    EXPECT_TRUE(again.Result);
    EXPECT_EQ(again.Log.size(), 2u);
    EXPECT_EQ(t.NamesInIndexOrder("ByName").size(), 600u);
}

}  // namespace

namespace {

using namespace verifytest;

// Unreadable full-text parameters: verification only reports them (its result stays);
// repair installs the defaults, rebuilds the indexes and writes the parameters back.
TEST(VerifyRepairTextParams, GarbledParametersAreReportedThenReplacedByTheDefaults)
{
    TVerifyTable t;
    t.Create();
    // The text index descriptor's data root page leads to the stored parameters. Zero would mean
    // that there is none, and the edit would then hit the header at the start of the index file.
    const std::int32_t page = IndexHeaderOf(t).Descriptors[SysTextSlot].DataRootPage;
    ASSERT_NE(page, 0);
    // Page n begins at n * IndexPageSize, with its type in the first byte. Marking it as a leaf is
    // enough to make the parameters unreadable, while the rest of the page stays as it was.
    surgeon::EditBytes(t.IndexPath(), [&](auto& b) { b.at(static_cast<std::size_t>(page) * IndexPageSize) = ptLeaf; });
    const auto damaged = t.Snapshot();

    const TRunLog verify = t.Run(true);
    // This finding does not turn the result of a verification to false; the log line is the sign
    // of it.
    EXPECT_TRUE(verify.Result);
    EXPECT_EQ(verify.Log, (Lines{TVerifyTable::Start(true), "Invalid or corrupt text indexing parameters in index",
                                 TVerifyTable::End(true)}));
    EXPECT_TRUE(t.Snapshot() == damaged);

    const TRunLog repair = t.Run(false);
    // In repair the same finding does count, and it brings the index rebuild with it: word keys
    // depend on the stop words and character sets, so keys made under the lost parameters cannot
    // simply be kept under the defaults.
    EXPECT_FALSE(repair.Result);
    EXPECT_EQ(repair.Log,
              (Lines{TVerifyTable::Start(false), "Invalid or corrupt text indexing parameters in index, error fixed",
                     "Indexes do not match record data and are invalid, starting to fix indexes",
                     "Invalid indexes fixed", TVerifyTable::End(false)}));

    const TRunLog again = t.Run(true);
    EXPECT_TRUE(again.Result);
    EXPECT_EQ(again.Log.size(), 2u);
    auto cursor = t.Env.OpenCursor(TableName, true);
    TLanguageStringList stopWords;
    TCharSet spaceChars;
    TCharSet includeChars;
    GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
    EXPECT_EQ(cursor->GetTextIndexStopWords().Count(), stopWords.Count());
    EXPECT_TRUE(cursor->GetTextIndexSpaceChars() == spaceChars);
    EXPECT_TRUE(cursor->GetTextIndexIncludeChars() == includeChars);
    cursor->Close(false);
}

}  // namespace

namespace {

using namespace verifytest;

// A table under the record-number primary index: its slot 0 is no key index; the rebuild
// keeps it so and mends the secondary index.
TEST(VerifyRepairInternalPrimary, RebuildKeepsTheRecordNumberIndex)
{
    TVerifyTable t;
    TDefinition d = CustomerDefinition();
    // An empty descriptor in the primary slot, together with the flag that allows it, gives the
    // table the record-number order in place of a primary key index.
    d.Indexes[PrimaryIndexSlot] = TIndexDescriptor();
    d.AllowInternalPrimaryIndex = true;
    auto creator = MaintenanceCursor(t.Env, TableName);
    CreateWith(*creator, d);
    {
        auto cursor = t.Env.OpenCursor(TableName, true);
        ASSERT_TRUE(cursor->GetInternalPrimaryIndex());
        for (int n = 1; n <= 4; ++n) {
            TRecordImage image(d.Fields, cursor->GetTable()->GetRecordSize());
            image.SetString(NameField, "Holder " + std::to_string(n)).SetInteger(CountField, n);
            AppendRecord(*cursor, image);
        }
        // Leaves records 1, 3 and 4 live. The place of record 2 stays in the file, so record 3 is
        // still the third one in the edit below.
        DeleteRecord(*cursor, 2);
        cursor->Close(false);
    }
    EXPECT_TRUE(t.Run(true).Result);

    // The name of record 3 rewritten in the file: "Holder 9".
    const auto fields = d.Fields;
    surgeon::EditBytes(t.DataPath(), [&](auto& b) {
        TDataHeader header;
        header.Decode(b.data());
        const std::size_t record = DataHeaderSize + FieldDescriptorSize * header.FieldCount + 2u * header.RecordSize;
        // Of the field's bytes, 0 is the flag and 1 to 7 hold "Holder ", so the digit is byte 8.
        // The record then says "Holder 9" while the ByName key still says "Holder 3".
        b.at(record + fields[NameField - 1].Offset + 8) = '9';
    });
    const TRunLog repair = t.Run(false);
    EXPECT_FALSE(repair.Result);
    EXPECT_EQ(repair.Log,
              (Lines{TVerifyTable::Start(false), "Indexes do not match record data and are invalid, starting to fix indexes",
                     "Invalid indexes fixed", TVerifyTable::End(false)}));
    const TRunLog again = t.Run(true);
    EXPECT_TRUE(again.Result);
    EXPECT_EQ(again.Log.size(), 2u);
    // The renamed record has moved behind "Holder 4", so its key was built anew from the record
    // and not left in its old position.
    EXPECT_EQ(t.NamesInIndexOrder("ByName"), (std::vector<std::string>{"Holder 1", "Holder 4", "Holder 9"}));
    EXPECT_TRUE(IndexHeaderOf(t).InternalPrimaryIndex);
}

}  // namespace

namespace {

using namespace verifytest;

// The fixture's table with one more record whose memo holds words; the damage is done to
// "Sys Text" through the index routines.
class VerifyRepairTextKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        t.Create();
        auto cursor = t.Env.OpenCursor(TableName, true);
        std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize(), 0);
        cursor->InitRecordBuffer(buffer.data());
        TRecordImage image(t.Fields, cursor->GetTable()->GetRecordSize());
        image.SetString(NameField, "Customer 6").SetInteger(CountField, 6);
        // The image covers the record alone, while the cursor's buffer may be larger. It is copied
        // before the memo is opened, as it spans the bytes of the memo field too.
        std::memcpy(buffer.data(), image.Data(), cursor->GetTable()->GetRecordSize());
        const std::string text = "red cat sat on the mat";
        std::uint32_t size = 0;
        ASSERT_EQ(0, cursor->OpenBlob(NotesField, buffer.data(), true, false, size, false, 2));
        ASSERT_EQ(0, cursor->WriteBlob(NotesField, buffer.data(), true, static_cast<std::uint32_t>(text.size()),
                                       reinterpret_cast<const std::uint8_t*>(text.data()), 0));
        cursor->AppendRecord(buffer.data(), false);
        cursor->CloseRecordBlobs(buffer.data());
        // Both are kept because they serve different ends: the record number finds the record's
        // place in the file and is stored with a key, while the identifier is what searches report
        // and what goes into a text key.
        number_ = static_cast<std::int32_t>(cursor->CurrentRecord()->GetRecordNumber());
        id_ = RecordId(cursor->CurrentRecord()->GetBuffer());
        cursor->Close(false);
    }

    // Runs the change on "Sys Text" under the table's write lock.
    void Damage(const std::function<void(TDataCursor&, std::uint8_t*)>& change)
    {
        auto cursor = t.Env.OpenCursor(TableName, true);
        {
            TWriteLock lock(*cursor->GetTable());
            // InsertKey and DeleteKey work on the current index, so the text index has to be
            // selected before the change runs.
            cursor->SetCurrentIndex(SysTextSlot);
            std::uint8_t key[KeyBufferSize] = {};
            change(*cursor, key);
        }
        cursor->Close(false);
    }

    // The identifiers stay in the order the cursor delivers them, so comparing two results
    // compares the order as well.
    std::vector<int> Shown(TDataCursor& cursor, const std::string& filter)
    {
        TFilter* f = cursor.AddFilter(nullptr, filter.c_str(), false, false, true, false, false, nullptr, true, nullptr);
        cursor.ActivateFilter(f);
        std::vector<int> ids;
        std::vector<std::uint8_t> buffer(cursor.GetRecordBufferSize());
        cursor.SetToBegin();
        while (cursor.GetNextRecord(buffer.data()) == VELLUM_NONE) ids.push_back(RecordId(buffer.data()));
        cursor.DropFilter(f);
        return ids;
    }

    // Every search from the index gives what the scan of the memos gives.
    void ExpectSearchesAsScans()
    {
        auto cursor = t.Env.OpenCursor(TableName, true);
        for (const std::string search : {"cat", "zebra", "mat red", "c*"}) {
            const std::string call = "TEXTSEARCH('" + search + "' IN Notes)";
            EXPECT_EQ(Shown(*cursor, "IF(" + call + ", TRUE, FALSE)"), Shown(*cursor, call)) << search;
            // The negated search is checked too, with the branches of IF swapped: a surplus key
            // that adds a record to the first list takes it out of this one.
            EXPECT_EQ(Shown(*cursor, "IF(" + call + ", FALSE, TRUE)"), Shown(*cursor, call + " = FALSE")) << search;
        }
        // Ties the answers to a known record, since index and scan could also agree on finding
        // nothing.
        EXPECT_EQ(std::vector<int>{id_}, Shown(*cursor, "TEXTSEARCH('cat' IN Notes)"));
        cursor->Close(false);
    }

    // Gives the record's memo another text through the cursor.
    void SetMemo(const std::string& text)
    {
        auto cursor = t.Env.OpenCursor(TableName, true);
        cursor->SelectIndex(RecordNumberOrder);
        std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
        std::uint8_t bookmark[KeyBufferSize] = {};
        // Under the record number order a bookmark begins with the number of the record, so it can
        // be made by hand.
        PutI32(bookmark, number_);
        ASSERT_TRUE(cursor->SetToBookmark(bookmark, false, false));
        ASSERT_EQ(0, cursor->GetCurrentRecord(buffer.data(), true));
        std::uint32_t size = 0;
        ASSERT_EQ(0, cursor->OpenBlob(NotesField, buffer.data(), true, false, size, false, 2));
        ASSERT_EQ(0, cursor->TruncateBlob(NotesField, buffer.data(), true, 0));
        ASSERT_EQ(0, cursor->WriteBlob(NotesField, buffer.data(), true, static_cast<std::uint32_t>(text.size()),
                                       reinterpret_cast<const std::uint8_t*>(text.data()), 0));
        cursor->ModifyRecord(buffer.data(), true, false);
        cursor->CloseRecordBlobs(buffer.data());
        cursor->Close(false);
    }

    // The identifiers a search answered from the text index shows.
    std::vector<int> Found(const std::string& word)
    {
        auto cursor = t.Env.OpenCursor(TableName, true);
        std::vector<int> ids = Shown(*cursor, "TEXTSEARCH('" + word + "' IN Notes)");
        cursor->Close(false);
        return ids;
    }

    TVerifyTable t;
    std::int32_t number_ = 0;
    std::int32_t id_ = 0;
};

// A memo the repair cuts back or drops keeps no key of a word it no longer holds, and the
// words of what is left are found: one repair, and the next verification is clean.
TEST_F(VerifyRepairTextKeys, ACutOrDroppedMemoKeepsOnlyTheKeysOfWhatIsLeft)
{
    // Two blocks; the first ends inside "kilometre".
    std::string text;
    // Eight times "zulu " gives 40 bytes and the last two words 15, which makes 55 in all. After
    // the cut the first block still ends with "kilome", 46 bytes in.
    for (int i = 0; i < 8; ++i) text += "zulu ";
    text += "kilometre tango";
    ASSERT_GT(text.size(), FixtureDataBytes);
    const struct {
        const char* Name;
        std::function<void(TVerifyTable&, std::int32_t first)> Damage;
        // Words whose keys the repair must remove; Kept lists those that must still be found.
        // "kilometre" becomes "kilome": what is left of the word is a word itself afterwards and
        // needs a key of its own.
        std::vector<std::string> Gone;
        std::vector<std::string> Kept;
    } cases[] = {
        {"chain cut after the first block",
         [](TVerifyTable& v, std::int32_t first) { surgeon::EditBlock(v.BlobPath(), first, [](TBlock& b) { b.SetNextBlock(9999); }); },
         {"tango", "kilometre"},
         {"zulu", "kilome"}},
        {"first block -1",
         [&](TVerifyTable& v, std::int32_t) {
             surgeon::EditBytes(v.DataPath(), [&](auto& b) {
                 TDataHeader h;
                 h.Decode(b.data());
                 // Records are numbered from one, hence number_ - 1. The memo's first block number
                 // follows the flag byte, so it stands at the field's offset plus 1.
                 const std::size_t at = DataHeaderSize + FieldDescriptorSize * h.FieldCount +
                                        static_cast<std::size_t>(number_ - 1) * h.RecordSize +
                                        v.Fields[NotesField - 1].Offset + 1;
                 // With no valid block to start from, the whole memo is lost, which is why this
                 // case keeps no word.
                 PutI32(&b[at], -1);
             });
         },
         {"zulu", "tango"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Gives the memo its full text again, since the case before has cut it back.
        SetMemo(text);
        ASSERT_TRUE(t.Run(true).Result);
        ASSERT_EQ(Found("tango"), std::vector<int>{id_});
        c.Damage(t, t.Records()[static_cast<std::size_t>(number_ - 1)].FirstBlock);
        // The repair has to get both the BLOB chain and the word keys right in this single run;
        // the verification after it allows no leftover.
        EXPECT_FALSE(t.Run(false).Result);
        const TRunLog again = t.Run(true);
        EXPECT_TRUE(again.Result) << ::testing::PrintToString(again.Log);
        for (const std::string& word : c.Gone) EXPECT_TRUE(Found(word).empty()) << word;
        for (const std::string& word : c.Kept) EXPECT_EQ(Found(word), std::vector<int>{id_}) << word;
    }
}

TEST_F(VerifyRepairTextKeys, MissingAndForeignWordKeysAreFoundThenMended)
{
    ASSERT_TRUE(t.Run(true).Result);
    const struct {
        const char* Name;
        std::function<void(TDataCursor&, std::uint8_t*)> Change;
    } damages[] = {
        {"a word's key removed",
         [&](TDataCursor& c, std::uint8_t* key) {
             c.BuildTextKey(NotesField, "CAT", id_, key);
             c.DeleteKey(key);
         }},
        {"a word's key moved to another record",
         [&](TDataCursor& c, std::uint8_t* key) {
             c.BuildTextKey(NotesField, "CAT", id_, key);
             c.DeleteKey(key);
             // One key out and one key in leaves the number of keys as it was, so a check that
             // merely counted them would miss this.
             c.BuildTextKey(NotesField, "CAT", 1, key);
             c.InsertKey(key, 1);
         }},
        {"a key of a word the memo does not hold",
         [&](TDataCursor& c, std::uint8_t* key) {
             c.BuildTextKey(NotesField, "DOG", id_, key);
             c.InsertKey(key, number_);
         }},
        {"a key of a deleted record",
         [&](TDataCursor& c, std::uint8_t* key) {
             c.BuildTextKey(NotesField, "CAT", 3, key);
             c.InsertKey(key, 3);
         }},
        {"a word's key moved to another word",
         [&](TDataCursor& c, std::uint8_t* key) {
             c.BuildTextKey(NotesField, "MAT", id_, key);
             c.DeleteKey(key);
             // The count is unchanged again and the key still belongs to the right record, so the
             // word itself has to be compared. "MATS" differs from "MAT" by one letter at the end.
             c.BuildTextKey(NotesField, "MATS", id_, key);
             c.InsertKey(key, number_);
         }},
    };
    // A round goes damage, verification, repair, verification, searches; the repair brings back
    // the sound table that the next damage starts from.
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.Name);
        Damage(damage.Change);
        const auto damaged = t.Snapshot();
        const TRunLog verify = t.Run(true);
        EXPECT_FALSE(verify.Result);
        EXPECT_EQ(verify.Log, (Lines{TVerifyTable::Start(true), "Indexes do not match record data and are invalid",
                                     TVerifyTable::End(true)}));
        EXPECT_TRUE(t.Snapshot() == damaged);

        const TRunLog repair = t.Run(false);
        EXPECT_FALSE(repair.Result);
        EXPECT_EQ(repair.Log,
                  (Lines{TVerifyTable::Start(false),
                         "Indexes do not match record data and are invalid, starting to fix indexes",
                         "Invalid indexes fixed", TVerifyTable::End(false)}));
        const TRunLog again = t.Run(true);
        EXPECT_TRUE(again.Result);
        EXPECT_EQ(again.Log.size(), 2u);
        ExpectSearchesAsScans();
        if (HasFailure()) return;
    }
    // The mended keys follow the record's changes: modified, then deleted.
    auto cursor = t.Env.OpenCursor(TableName, true);
    cursor->SelectIndex(RecordNumberOrder);
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    std::uint8_t bookmark[KeyBufferSize] = {};
    PutI32(bookmark, number_);
    ASSERT_TRUE(cursor->SetToBookmark(bookmark, false, false));
    ASSERT_EQ(0, cursor->GetCurrentRecord(buffer.data(), true));
    const std::string text = "blue dog";
    std::uint32_t size = 0;
    ASSERT_EQ(0, cursor->OpenBlob(NotesField, buffer.data(), true, false, size, false, 2));
    ASSERT_EQ(0, cursor->TruncateBlob(NotesField, buffer.data(), true, 0));
    ASSERT_EQ(0, cursor->WriteBlob(NotesField, buffer.data(), true, static_cast<std::uint32_t>(text.size()),
                                   reinterpret_cast<const std::uint8_t*>(text.data()), 0));
    cursor->ModifyRecord(buffer.data(), true, false);
    cursor->CloseRecordBlobs(buffer.data());
    EXPECT_EQ(std::vector<int>{id_}, Shown(*cursor, "TEXTSEARCH('dog' IN Notes)"));
    // The memo went from "red cat sat on the mat" to "blue dog", so modifying had to delete the
    // mended key of "cat" as well as add one for "dog".
    EXPECT_TRUE(Shown(*cursor, "TEXTSEARCH('cat' IN Notes)").empty());
    cursor->Close(false);
    EXPECT_TRUE(t.Run(true).Result);
    // The cursor is a temporary that is destroyed at the end of this statement, before the last
    // verification asks for exclusive access. That run fails if a word key outlives its record.
    DeleteRecord(*t.Env.OpenCursor(TableName, true), number_);
    EXPECT_TRUE(t.Run(true).Result);
}

}  // namespace

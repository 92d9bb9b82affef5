// Cursor life cycle: names and parameters, open failures that leave the cursor closed and
// the table released, the password callback, the maintenance open, the field list, the
// "Sys Deleted" rebuild, clones, and the full-text parameter stream with its damage.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/values/WordSplitter.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;

// Overwrites bytes in place inside an existing file. Opening with both in and out keeps the old
// content and does not create a missing file, so the file must already be there; out alone would
// empty it. The stream's destructor flushes and closes, so a cursor opened afterwards reads the
// patched bytes.
void PatchFile(const std::string& path, std::int64_t offset, const std::vector<std::uint8_t>& bytes)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns exactly n bytes whatever the file holds: the vector starts zero-filled, so a read past
// the end leaves zeros in the tail instead of shortening the result. A link taken from such a tail
// reads as 0.
std::vector<std::uint8_t> ReadFile(const std::string& path, std::int64_t offset, std::size_t n)
{
    std::ifstream file(path, std::ios::binary);
    file.seekg(offset);
    std::vector<std::uint8_t> bytes(n);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    return bytes;
}

std::vector<std::uint8_t> Int32(std::int32_t v)
{
    std::vector<std::uint8_t> b(4);
    PutI32(b.data(), v);
    return b;
}

// GoogleTest builds a new fixture object for each test, so env_ and its tables are not shared
// between tests. Field numbers start at one while the field vector is zero-based: field 2, the
// name, is fields_[1], and field 4, the code, is fields_[3].
class CursorLifeCycle : public ::testing::Test {
protected:
    void SetUp() override { fields_ = PolicyFields(20); }

    void CreatePolicy(bool encrypted = false)
    {
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{2}}, true);
        env_.CreateTable("POLICY", fields_, &primary, {MakeIndex(fields_, "ByNumber", {{3}}, false)}, 0, encrypted,
                         encrypted ? "Secret" : "");
    }
    // Appends rows whose names run from Name101 and whose numbers cycle 1, 2, 3, 0. Starting above
    // 100 keeps three digits for up to 899 rows, so name order equals append order. With a count
    // of 12, number 2 falls on rows 2, 6 and 10.
    void Fill(TDataCursor& cursor, int count)
    {
        for (int n = 1; n <= count; ++n) {
            TRecordImage image(fields_, cursor.GetTable()->GetRecordSize());
            image.SetString(2, "Name" + std::to_string(100 + n)).SetInteger(3, n % 4);
            AppendRecord(cursor, image);
        }
    }

    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
};

TEST_F(CursorLifeCycle, NamesAndParameters)
{
    CreatePolicy();
    TDataCursor cursor(env_.Directory);
    const std::vector<std::pair<std::string, std::string>> names{
        {"C:\\Data\\POLICY.DAT", "POLICY"}, {"/data/policy.dat", "policy"}, {"POLICY", "POLICY"}, {" Policy ", "Policy"}};
    for (const auto& [given, kept] : names) {
        cursor.SetTableName(given);
        EXPECT_EQ(kept, cursor.GetTableName().Str()) << given;
    }
    cursor.SetTableName("POLICY");
    cursor.Open();
    EXPECT_TRUE(cursor.IsOpen());
    for (auto setter : {&TDataCursor::SetExclusive, &TDataCursor::SetReadOnly, &TDataCursor::SetInMemory,
                        &TDataCursor::SetQuerySource, &TDataCursor::SetTemporaryTable})
        EXPECT_EQ(VELLUM_TABLEOPEN, CodeOf([&] { (cursor.*setter)(true); }));
    cursor.SetResultTable(false);  // allowed while open

    // Exclusive use of a table that is open elsewhere in the process.
    TDataCursor exclusive(env_.Directory);
    exclusive.SetTableName("POLICY");
    exclusive.SetExclusive(true);
    // The first cursor still holds POLICY open in the same directory, so the exclusive open is
    // refused. Once that cursor is closed and the directory counts no tables, the same object
    // opens without being set up again, which shows that the refusal left its name and flag
    // intact.
    EXPECT_EQ(VELLUM_OSEACCES, CodeOf([&] { exclusive.Open(); }));
    EXPECT_FALSE(exclusive.IsOpen());
    cursor.Close(false);
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_EQ(0u, env_.Directory->TableCount());
    exclusive.Open();
    std::unique_ptr<TDataCursor> clone = exclusive.Clone();
    EXPECT_TRUE(clone->IsOpen());
    clone->Close(false);
    exclusive.Close(false);
}

TEST_F(CursorLifeCycle, EncryptedTableWantsItsPassword)
{
    CreatePolicy(true);
    TDataCursor cursor(env_.Directory);
    cursor.SetTableName("POLICY");
    EXPECT_EQ(VELLUM_NOTSUFFTABLERIGHTS, CodeOf([&] { cursor.Open(); }));
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_EQ(0u, env_.Directory->TableCount());

    // State for the two callbacks. They capture nothing and reach it through the owner pointer, so
    // it has to outlive the opens that may call back. Calls is not reset in between: the refusal
    // brings it to 1 and the callback that succeeds to 2.
    struct Asker {
        TDataSession* Session;
        int Calls = 0;
    } asker{env_.Session.get()};
    // A callback that refuses: 10498 again, after one question.
    cursor.SetPasswordCallback(&asker, [](void* owner, TDataCursor*) {
        ++static_cast<Asker*>(owner)->Calls;
        return false;
    });
    EXPECT_EQ(VELLUM_NOTSUFFTABLERIGHTS, CodeOf([&] { cursor.Open(); }));
    EXPECT_EQ(1, asker.Calls);
    // A callback that supplies the password: the open goes through.
    cursor.SetPasswordCallback(&asker, [](void* owner, TDataCursor*) {
        auto* a = static_cast<Asker*>(owner);
        ++a->Calls;
        a->Session->AddPassword("Secret");
        return true;
    });
    cursor.Open();
    EXPECT_TRUE(cursor.IsOpen());
    EXPECT_EQ(2, asker.Calls);
    cursor.Close(false);
    EXPECT_FALSE(cursor.Callbacks().Password.IsSet());  // close clears the callbacks
}

// Closed, the cursor answers the header values from the data header.
TEST_F(CursorLifeCycle, ClosedCursorAnswersTheHeadersDescriptionAndPassword)
{
    // Both passes create POLICY in the same environment, so the first pass closes its cursor
    // before the second creates the encrypted table under that name. CreatePolicy passes no
    // description; the expected text comes from the environment's own CreateTable.
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        CreatePolicy(encrypted);
        if (encrypted) env_.Session->AddPassword("Secret");
        TDataCursor cursor(env_.Directory);
        cursor.SetTableName("POLICY");
        // Round 0 asks a cursor that has not been open yet, round 1 one that was opened and closed
        // again. The second round would expose values that the close wiped.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(cursor.GetTableDescription().Str(), "Policies");
            EXPECT_EQ(cursor.IsTableEncrypted(), encrypted);
            EXPECT_EQ(cursor.GetTablePassword().Str(), encrypted ? "Secret" : "");
            cursor.Open();
            EXPECT_EQ(cursor.GetTableDescription().Str(), "Policies");
            EXPECT_EQ(cursor.GetTablePassword().Str(), encrypted ? "Secret" : "");
            cursor.Close(false);
        }
    }
}

TEST_F(CursorLifeCycle, MaintenanceOpenSkipsTheHeaderCheck)
{
    CreatePolicy();
    // The secondary index's name now starts with a digit.
    PatchFile(env_.Folder.File("POLICY.IDX"), 14 + 120 * 1 + 1, {'1'});
    // The file is patched before this cursor opens the table, so the damage, one byte at 14 + 120
    // * 1 + 1 = 135, is met by the open itself and not behind a header read earlier.
    TDataCursor cursor(env_.Directory);
    cursor.SetTableName("POLICY");
    EXPECT_EQ(VELLUM_HEADERCORRUPT, CodeOf([&] { cursor.Open(); }));
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_EQ(0u, env_.Directory->TableCount());
    // The flag is set on the same object after the failed open, which works because that failure
    // left the cursor closed with its table name kept. The maintenance open then accepts the
    // header for which the ordinary one raised VELLUM_HEADERCORRUPT.
    cursor.SetMaintenance(true);
    cursor.Open();
    EXPECT_TRUE(cursor.IsOpen());
    cursor.Close(false);
}

TEST_F(CursorLifeCycle, FieldListFlagsAndOrigins)
{
    std::vector<TFieldDescriptor> fields = PolicyFields(20);
    TCursorEnv& env = env_;
    const std::string longName(96, 'T');
    env.CreateTable(longName, fields, nullptr, {});
    auto plain = env.OpenCursor(longName);
    EXPECT_TRUE(plain->HasAutoIncField());
    EXPECT_FALSE(plain->HasConstraints());
    EXPECT_FALSE(plain->HasDefaults());
    const TFieldDescriptor* name = plain->CursorField(2);
    ASSERT_NE(nullptr, name);
    // "table.field" of 101 characters: the end is cut at the capacity of 100.
    EXPECT_EQ((longName + ".Name").substr(0, FieldOriginCapacity), name->OriginName.Str());
    EXPECT_EQ(2, name->OriginFieldNumber);
    EXPECT_EQ(env.Folder.Dir(), name->OriginDatabase.Str());
    EXPECT_EQ(nullptr, plain->CursorField(5));
    plain->Close(false);

    fields[1].Required = true;
    fields[3].DefaultValue = "C0";
    env.CreateTable("RULES", fields, nullptr, {});
    auto rules = env.OpenCursor("RULES");
    EXPECT_TRUE(rules->HasConstraints());
    EXPECT_TRUE(rules->HasDefaults());
    EXPECT_FALSE(rules->HasComputedFields());
    EXPECT_EQ("RULES.Code", rules->CursorField(4)->OriginName.Str());
}

TEST_F(CursorLifeCycle, AMissingIndexFileIsRebuiltOnce)
{
    env_.CreateTable("POLICY", fields_, nullptr, {});
    {
        auto cursor = env_.OpenCursor("POLICY");
        Fill(*cursor, 20);
        for (int n : {3, 7, 8, 15, 20}) DeleteRecord(*cursor, n);
        cursor->Close(false);
    }
    std::filesystem::remove(env_.Folder.File("POLICY.IDX"));
    auto first = env_.OpenCursor("POLICY");
    EXPECT_EQ(15, first->GetRecordCount());
    std::vector<std::uint8_t> buffer(first->GetRecordBufferSize());
    std::vector<std::int32_t> seen;
    while (first->GetNextRecord(buffer.data()) == 0) seen.push_back(first->GetPhysicalRecordNumber());
    EXPECT_EQ((std::vector<std::int32_t>{1, 2, 4, 5, 6, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19}), seen);
    // A second cursor of the same table does not rebuild again: one key per record.
    auto second = env_.OpenCursor("POLICY");
    // Sys Deleted holds a key for deleted records as well, so this walk counts 20 where the first
    // cursor's view counts 15. Keys added again by a second rebuild would raise the number.
    // GetNextRecord with a null buffer steps without delivering the record.
    second->SelectIndex(SysDeletedSlot);
    int keys = 0;
    second->SetToBegin();
    while (second->GetNextRecord(nullptr) == 0) ++keys;
    EXPECT_EQ(20, keys);
    first->Close(false);
    second->Close(false);
    auto again = env_.OpenCursor("POLICY");
    again->SelectIndex(SysDeletedSlot);
    EXPECT_EQ(20, again->GetRecordCount());
}

// A write that fails while the open makes the missing index file anew or builds its
// "Sys Deleted" keys leaves no half-made file: once the disk has room, the next open makes
// it and finds every record.
TEST_F(CursorLifeCycle, AFailedIndexFileRecreationIsMadeAgainByTheNextOpen)
{
    env_.CreateTable("POLICY", fields_, nullptr, {});
    {
        auto cursor = env_.OpenCursor("POLICY");
        Fill(*cursor, 20);
        for (int n : {3, 7}) DeleteRecord(*cursor, n);
    }
    for (bool persistent : {false, true}) {
        // Sweeps the failure over the writes of one open: round nth lets nth - 1 writes pass and
        // fails the next one, either once or from there on. The sweep has no fixed length; it ends
        // when an open succeeds with fewer than nth writes, as the fault was then not reached.
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::to_string(nth) + (persistent ? " on" : " once"));
            std::filesystem::remove(env_.Folder.File("POLICY.IDX"));
            TDataCursor cursor(env_.Directory);
            cursor.SetTableName("POLICY");
            int code = 0;
            {
                // The fault has to end with this block, since the open after it stands for the
                // disk having room again. The index file is removed at the start of each round so
                // that the open really has it to make.
                platform::win::FileFaultScope faults;
                platform::win::FileFaults::Arm(platform::win::TFileOperation::Write, nth,
                                               platform::win::ERROR_DISK_FULL, {}, persistent ? -1 : 1);
                code = CodeOf([&] { cursor.Open(); });
                // Both conditions are needed: code 0 with the nth write reached means that a
                // failed write was swallowed, and such a round must go on to the check below
                // instead of ending the sweep.
                if (code == 0 && platform::win::FileFaults::Calls(platform::win::TFileOperation::Write) < nth) break;
            }
            EXPECT_NE(0, code) << "a failed write reported as success";
            EXPECT_FALSE(cursor.IsOpen());
            cursor.Open();
            // 20 records less the deleted 3 and 7 leave 18 in view, while Sys Deleted keeps a key
            // for all 20. Keys missing after the failed open would show up in the second number.
            EXPECT_EQ(18, cursor.GetRecordCount());
            cursor.SelectIndex(SysDeletedSlot);
            EXPECT_EQ(20, cursor.GetRecordCount());
            cursor.Close(false);
            ASSERT_LT(nth, 200);
        }
    }
}

// A maintenance open (a verification) of a table whose index file is missing makes no file
// that stays: the next ordinary open makes it, builds its keys, and so does every open after.
TEST_F(CursorLifeCycle, AMaintenanceOpenLeavesTheMissingIndexFileToTheNextOpen)
{
    CreatePolicy();
    {
        auto cursor = env_.OpenCursor("POLICY");
        Fill(*cursor, 20);
        for (int n : {3, 7}) DeleteRecord(*cursor, n);
    }
    std::filesystem::remove(env_.Folder.File("POLICY.IDX"));
    {
        TDataCursor verifier(env_.Directory);
        verifier.SetTableName("POLICY");
        verifier.SetExclusive(true);
        verifier.VerifyRepairTable(true, false, false, false, false);
    }
    // The first open makes the file and builds its keys; the second must find that same content
    // again. One open alone would miss keys that were built but not kept.
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        TDataCursor cursor(env_.Directory);
        cursor.SetTableName("POLICY");
        ASSERT_EQ(0, CodeOf([&] { cursor.Open(); }));
        EXPECT_EQ(18, cursor.GetRecordCount());
        cursor.SelectIndex(SysDeletedSlot);
        EXPECT_EQ(20, cursor.GetRecordCount());
        cursor.Close(false);
    }
    TDataCursor verifier(env_.Directory);
    verifier.SetTableName("POLICY");
    verifier.SetExclusive(true);
    EXPECT_TRUE(verifier.VerifyRepairTable(true, false, false, false, false));
}

TEST_F(CursorLifeCycle, CloneKeepsIndexRangeAndPosition)
{
    CreatePolicy();
    auto cursor = env_.OpenCursor("POLICY");
    Fill(*cursor, 12);
    cursor->SetIndexName(ShortString("ByNumber"));
    TRecordImage two(fields_, cursor->GetTable()->GetRecordSize());
    two.SetInteger(3, 2);
    // Start and end are the same image with one key field compared, so the range holds number 2:
    // records 2, 6 and 10. Record number 2 within it is physical record 6, and the clone's next
    // step below reaches record 10 as number 3.
    cursor->SetRange(false, two.Data(), 1, two.Data(), 1);
    ASSERT_TRUE(cursor->SetToRecordNumber(2));
    std::unique_ptr<TDataCursor> clone = cursor->Clone();
    EXPECT_EQ(cursor->GetCurrentIndex(), clone->GetCurrentIndex());
    EXPECT_EQ(3, clone->GetRecordCount());
    EXPECT_EQ(2, clone->GetRecordNumber());
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), clone->GetPhysicalRecordNumber());
    cursor->Close(false);
    std::vector<std::uint8_t> buffer(clone->GetRecordBufferSize());
    EXPECT_EQ(0, clone->GetNextRecord(buffer.data()));  // the clone lives on its own
    EXPECT_EQ(3, clone->GetRecordNumber());
}

class TextParams : public CursorLifeCycle {
protected:
    void SetUp() override
    {
        CursorLifeCycle::SetUp();
        CreatePolicy();
    }
    std::string IndexPath() const { return env_.Folder.File("POLICY.IDX"); }
    std::int64_t PageBody(std::int32_t page) const { return std::int64_t(page) * IndexPageSize + IndexPageHeaderSize; }
    // Reads the link to the next page of the stream from byte 7 of the page, straight from the
    // file, so the cursor that wrote the stream must be closed first. 0 ends the chain.
    std::int32_t NextLink(std::int32_t page) const { return GetI32(ReadFile(IndexPath(), page * IndexPageSize + 7, 4).data()); }
    std::int32_t DataRoot()
    {
        auto cursor = env_.OpenCursor("POLICY");
        return cursor->GetTable()->GetIndexDescriptor(SysTextSlot).DataRootPage;
    }

    // Words whose items meet the page ends: the first ends at byte 4083 of the first page,
    // so the next length starts the second page; the third's length fits behind the second
    // word but its characters do not, so they start the third page.
    void WriteBoundaryParams()
    {
        auto cursor = env_.OpenCursor("POLICY");
        // Traced with B for IndexPageBodySize: the word count takes 4 bytes and the first length
        // 4, so B - 8 letters fill page one exactly. On page two 4 + 10 + 4 = 18 bytes are used
        // and B - 18 are left, one too few for the third word of B - 17 letters. Changing a length
        // moves the items off these edges.
        TLanguageStringList words;
        words.SetSorted(true);
        words.Add(std::string(IndexPageBodySize - 8, 'a'));
        words.Add(std::string(10, 'b'));
        words.Add(std::string(IndexPageBodySize - 18 + 1, 'c'));
        TCharSet spaces = DefaultSpaceChars();
        TCharSet include;
        include.IncludeRange('0', '9');
        cursor->SetTextIndexParams(&words, spaces, include);
        // The parameters reach the file with this close, which the raw reads in the tests depend
        // on.
        cursor->Close(false);
    }
};

TEST_F(TextParams, DefaultsWithoutPagesAndAStreamAcrossPageBoundaries)
{
    {
        auto cursor = env_.OpenCursor("POLICY");
        EXPECT_EQ(22, cursor->GetTextIndexStopWords().Count());
        EXPECT_EQ(DefaultSpaceChars(), cursor->GetTextIndexSpaceChars());
        EXPECT_EQ(0, cursor->GetTable()->GetIndexDescriptor(SysTextSlot).DataRootPage);
    }
    WriteBoundaryParams();
    const std::int32_t root = DataRoot();
    ASSERT_NE(0, root);
    const std::int32_t second = NextLink(root);
    ASSERT_NE(0, second);
    const std::int32_t third = NextLink(second);
    ASSERT_NE(0, third);
    EXPECT_EQ(Int32(3), ReadFile(IndexPath(), PageBody(root), 4));
    EXPECT_EQ(Int32(IndexPageBodySize - 8), ReadFile(IndexPath(), PageBody(root) + 4, 4));
    EXPECT_EQ('a', ReadFile(IndexPath(), PageBody(root) + IndexPageBodySize - 1, 1)[0]);
    EXPECT_EQ(Int32(10), ReadFile(IndexPath(), PageBody(second), 4));
    EXPECT_EQ(Int32(IndexPageBodySize - 17), ReadFile(IndexPath(), PageBody(second) + 14, 4));
    EXPECT_EQ('c', ReadFile(IndexPath(), PageBody(third), 1)[0]);

    auto cursor = env_.OpenCursor("POLICY");
    const TLanguageStringList& words = cursor->GetTextIndexStopWords();
    ASSERT_EQ(3, words.Count());
    EXPECT_EQ(std::string(IndexPageBodySize - 8, 'a'), words.Strings(0));
    EXPECT_EQ(std::string(10, 'b'), words.Strings(1));
    EXPECT_EQ(std::string(IndexPageBodySize - 17, 'c'), words.Strings(2));
    EXPECT_EQ(DefaultSpaceChars(), cursor->GetTextIndexSpaceChars());
    EXPECT_TRUE(cursor->GetTextIndexIncludeChars().Contains('5'));
    EXPECT_FALSE(cursor->GetTextIndexIncludeChars().Contains('a'));
    // Loading the parameters must not mark them as changed, or a cursor that merely looked at them
    // would write them at its close.
    EXPECT_FALSE(cursor->TextIndexParamsChanged());
}

TEST_F(TextParams, DamagedStreamsRaiseIndexCorrupt)
{
    WriteBoundaryParams();
    const std::int32_t root = DataRoot();
    // The page numbers are taken from the undamaged file, before the loop: the missing next page
    // case zeroes the root's link, after which the third page could no longer be found by
    // following it.
    const std::int32_t third = NextLink(NextLink(root));
    struct Case {
        const char* What;
        std::int64_t Offset;
        std::vector<std::uint8_t> Bytes;
    };
    // The last case aims at the length behind the third word. That word's IndexPageBodySize - 17
    // letters start page three, so the field lies at just that offset of the body.
    const std::vector<Case> cases{
        {"not a raw page", std::int64_t(root) * IndexPageSize, {ptLeaf}},
        {"negative count", PageBody(root), Int32(-1)},
        {"length beyond a page body", PageBody(root) + 4, Int32(IndexPageBodySize + 1)},
        {"negative length", PageBody(root) + 4, Int32(-2)},
        {"missing next page", std::int64_t(root) * IndexPageSize + 7, Int32(0)},
        {"set length other than 32", PageBody(third) + IndexPageBodySize - 17, Int32(16)},
    };
    const std::vector<std::uint8_t> original = ReadFile(IndexPath(), 0, std::filesystem::file_size(IndexPath()));
    for (const Case& c : cases) {
        PatchFile(IndexPath(), 0, original);
        PatchFile(IndexPath(), c.Offset, c.Bytes);
        // Opening must succeed on each damaged file: the stream is read on demand, so the error
        // belongs to GetTextIndexStopWords and not to the open.
        auto cursor = env_.OpenCursor("POLICY");
        EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] { cursor->GetTextIndexStopWords(); })) << c.What;
    }
}

// A close whose flush fails passes the error on once and leaves the cursor closed, its table
// released: the same object opens again, and a cursor destroyed after such a close goes quietly.
TEST_F(TextParams, AFailedCloseLeavesTheCursorClosedAndReadyToOpenAgain)
{
    using platform::win::FileFaults;
    using platform::win::TFileOperation;
    // The appended rows and new parameters give the close something to write. The fault is armed
    // after them, so the write that fails belongs to the close; the fault scope ends with the
    // lambda, and later opens can write again.
    const auto closeOnAFullDisk = [&](TDataCursor& cursor) {
        Fill(cursor, 3);
        TLanguageStringList words;
        words.Add("policy");
        cursor.SetTextIndexParams(&words, DefaultSpaceChars(), TCharSet());
        platform::win::FileFaultScope faults;
        FileFaults::Arm(TFileOperation::Write, 1, platform::win::ERROR_DISK_FULL, {}, -1);
        return CodeOf([&] { cursor.Close(false); });
    };
    auto cursor = env_.OpenCursor("POLICY", true);
    EXPECT_EQ(VELLUM_WRITEERR, closeOnAFullDisk(*cursor));
    EXPECT_FALSE(cursor->IsOpen());
    EXPECT_EQ(nullptr, cursor->GetTable());
    EXPECT_EQ(0u, env_.Directory->TableCount());
    EXPECT_EQ(0, CodeOf([&] { cursor->Close(false); }));

    cursor->Open();
    ASSERT_TRUE(cursor->IsOpen());
    TRecordImage image(fields_, cursor->GetTable()->GetRecordSize());
    image.SetString(2, "After").SetInteger(3, 9);
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize(), 0);
    std::memcpy(buffer.data(), image.Data(), cursor->GetTable()->GetRecordSize());
    cursor->AppendRecord(buffer.data(), false);
    EXPECT_FALSE(cursor->TextIndexParamsChanged());
    cursor.reset();
    auto second = env_.OpenCursor("POLICY");
    EXPECT_EQ(VELLUM_WRITEERR, closeOnAFullDisk(*second));
    second.reset();  // its destructor's close finds nothing left to release
    EXPECT_EQ(0u, env_.Directory->TableCount());
    TDataCursor check(env_.Directory);
    check.SetTableName("POLICY");
    check.SetExclusive(true);
    EXPECT_TRUE(check.VerifyRepairTable(true, false, false, false, false));
}

// Closing a cursor that holds the statement read lock writes its changed text parameters: the
// write lock is taken with the cursor's own read slots given back first.
TEST_F(TextParams, ACloseUnderTheStatementReadLockWritesTheParameters)
{
    // Low limits keep a close that blocks on its own read lock from holding up the test for long.
    env_.Session->SetLockRetryCount(2);
    env_.Session->SetLockWaitTime(10);
    auto cursor = env_.OpenCursor("POLICY");
    cursor->LockTableRead();
    TLanguageStringList words;
    words.SetSorted(true);
    words.Add("claim");
    words.Add("policy");
    cursor->SetTextIndexParams(&words, DefaultSpaceChars(), TCharSet());
    EXPECT_EQ(0, CodeOf([&] { cursor->Close(false); }));
    EXPECT_FALSE(cursor->IsOpen());
    auto again = env_.OpenCursor("POLICY");
    ASSERT_EQ(2, again->GetTextIndexStopWords().Count());
    EXPECT_EQ("claim", again->GetTextIndexStopWords().Strings(0));
}

}  // namespace

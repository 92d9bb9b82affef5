// Editing through the dataset (values read back from a second cursor), the record lock of a
// pessimistic edit against a second process, errors as the engine exception with its code,
// bookmarks, record counts, block reads, BLOB data and the use flags that hold the database.

#include <limits>
#include <map>

#include "engine/components/dataset/DataSetMessages.h"
#include "engine/storage/base/LittleEndian.h"
#include "platform/db/fields/Field.h"
#include "tests/engine/components/dataset/DataSetTestSupport.h"
#include "tests/support/PeerProcess.h"

namespace datasettest {
namespace {

using platform::db::TBookmark;

// Exercises editing, locking, bookmarks, block reads, BLOB reads and database use counts on a
// POLICY table of twenty records. The tests act through a dataset and then read the table with a
// separate cursor, so a value that exists solely in the dataset's buffer cannot pass as stored.
// Engine failures are compared by code and the component's own refusals by message. Lock conflicts
// need a second process, which the tests command with text requests and which must have the table
// open first. A dataset subclass replaces the cursor's BLOB calls to stage rewrites by another
// user at an exact moment.
constexpr int RowCount = 20;

class DataSetEditing : public DataSetTest {
protected:
    DataSetEditing()
    {
        fields_ = cursortest::PolicyFields();
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{3}}, true);
        const TIndexDescriptor byCode = MakeIndex(fields_, "ByCode", {{4}}, false);
        CreateTable("POLICY", fields_, &primary, {byCode});
        // Numbers 10, 20, ... 200, appended in reverse so record order differs from the index.
        for (int i = RowCount; i >= 1; --i) Append("POLICY", Row(i * 10));
    }

    TRecordImage Row(int number) const
    {
        TRecordImage image(fields_, 256);
        // The code is the remainder by 3, so twenty records share the three values C0, C1 and C2,
        // and ByCode has to allow duplicates.
        image.SetString(2, "Name" + std::to_string(number)).SetInteger(3, number).SetString(4, "C" + std::to_string(number % 3));
        return image;
    }

    // The Name of the record with that Number as another cursor reads it; "-" when none.
    std::string StoredName(int number)
    {
        // A fresh cursor for each call sees what is stored and leaves the dataset's position
        // alone. The scan runs from the start until GetNextRecord returns a code other than 0.
        std::unique_ptr<TDataCursor> reader = OpenReader("POLICY");
        std::vector<std::uint8_t> record(reader->GetRecordBufferSize(), 0);
        reader->SetToBegin();
        while (reader->GetNextRecord(record.data()) == 0)
            if (cursortest::IntegerField(record.data(), fields_[2]) == number)
                return cursortest::StringField(record.data(), fields_[1]);
        return "-";
    }

    int StoredCount()
    {
        std::unique_ptr<TDataCursor> reader = OpenReader("POLICY");
        return reader->GetRecordCount();
    }

    // Returns 0 when the call raises nothing. Exceptions of other types pass through and fail the
    // test.
    static EngineCode CodeOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const EVellumEngineError& e) {
            return e.ErrorCode;
        }
        return 0;
    }

    TTestDataSet* OpenPolicy(std::uint8_t slot = PrimaryIndexSlot)
    {
        TTestDataSet* dataSet = MakeDataSet("POLICY", slot);
        dataSet->Open();
        return dataSet;
    }

    std::vector<TFieldDescriptor> fields_;
};

TEST_F(DataSetEditing, CancelRestoresTheOldValuesAndPostWritesTheNewOnes)
{
    TTestDataSet* dataSet = OpenPolicy();
    dataSet->MoveBy(2);
    ASSERT_EQ(30, dataSet->FieldByName("Number").AsInteger());
    dataSet->Edit();
    dataSet->FieldByName("Name").SetAsString("Changed");
    // The old value is read from the record as it was before the edit, while the field already
    // holds "Changed".
    EXPECT_EQ("Name30", dataSet->FieldByName("Name").OldValue().AsString());
    EXPECT_EQ(platform::db::dsEdit, dataSet->State());
    dataSet->Cancel();
    EXPECT_EQ("Name30", dataSet->FieldByName("Name").AsString());
    EXPECT_EQ("Name30", StoredName(30));

    dataSet->Edit();
    dataSet->FieldByName("Name").SetAsString("Posted");
    dataSet->Post();
    EXPECT_EQ(platform::db::dsBrowse, dataSet->State());
    EXPECT_EQ("Posted", dataSet->FieldByName("Name").AsString());
    EXPECT_EQ("Posted", StoredName(30));
    EXPECT_EQ(30, dataSet->FieldByName("Number").AsInteger());
}

TEST_F(DataSetEditing, APostRefusedWithAKeyViolationKeepsTheInsertAndTheCorrectedPostSucceeds)
{
    TTestDataSet* dataSet = OpenPolicy();
    dataSet->Insert();
    // A record being inserted has no position yet, and -1 stands for that.
    EXPECT_EQ(-1, dataSet->RecNo());
    dataSet->FieldByName("Name").SetAsString("New");
    dataSet->FieldByName("Number").SetAsInteger(50);
    // Number 50 exists and the primary index is unique. The refused post must keep the state and
    // the typed values, so that changing the number alone is enough to post again.
    EXPECT_EQ(VELLUM_KEYVIOL, CodeOf([&] { dataSet->Post(); }));
    EXPECT_EQ(platform::db::dsInsert, dataSet->State());
    EXPECT_EQ("New", dataSet->FieldByName("Name").AsString());
    EXPECT_EQ(50, dataSet->FieldByName("Number").AsInteger());
    dataSet->FieldByName("Number").SetAsInteger(55);
    dataSet->Post();
    EXPECT_EQ(55, dataSet->FieldByName("Number").AsInteger());
    EXPECT_EQ("New", StoredName(55));
    EXPECT_EQ(RowCount + 1, dataSet->RecordCount());
    // In primary order 55 follows 10, 20, 30, 40 and 50, which makes it the sixth record.
    EXPECT_EQ(6, dataSet->RecNo());

    // The same violation on an edit keeps the edit.
    dataSet->Edit();
    dataSet->FieldByName("Number").SetAsInteger(60);
    EXPECT_EQ(VELLUM_KEYVIOL, CodeOf([&] { dataSet->Post(); }));
    EXPECT_EQ(platform::db::dsEdit, dataSet->State());
    dataSet->Cancel();
    EXPECT_EQ(55, dataSet->FieldByName("Number").AsInteger());
}

TEST_F(DataSetEditing, DeleteStandsOnTheFollowingRecordAndTheCountsFollow)
{
    TTestDataSet* dataSet = OpenPolicy();
    dataSet->MoveBy(4);
    ASSERT_EQ(50, dataSet->FieldByName("Number").AsInteger());
    dataSet->Delete();
    EXPECT_EQ(60, dataSet->FieldByName("Number").AsInteger());
    EXPECT_EQ(RowCount - 1, dataSet->RecordCount());
    EXPECT_EQ(RowCount - 1, StoredCount());
    EXPECT_EQ("-", StoredName(50));
    dataSet->Last();
    dataSet->Delete();
    // No record follows the last one, so deleting Number 200 moves back to 190.
    EXPECT_EQ(190, dataSet->FieldByName("Number").AsInteger());
    EXPECT_EQ(RowCount - 2, dataSet->RecordCount());
}

TEST_F(DataSetEditing, CopyOnAppendClonesTheCurrentRecordIntoTheNewOne)
{
    TTestDataSet* dataSet = OpenPolicy();
    dataSet->SetCopyOnAppend(true);
    dataSet->MoveBy(1);
    dataSet->Insert();
    EXPECT_EQ("Name20", dataSet->FieldByName("Name").AsString());
    // The copy also carries Number 20, which the unique index would refuse, so it needs a new one.
    // 205 makes it the last record in the index.
    dataSet->FieldByName("Number").SetAsInteger(205);
    dataSet->Post();
    EXPECT_EQ("Name20", StoredName(205));
    dataSet->SetCopyOnAppend(false);
    dataSet->Append();
    EXPECT_TRUE(dataSet->FieldByName("Name").IsNull());
    dataSet->Cancel();
    // The cancelled append falls back to the last record, which is the one posted above.
    EXPECT_EQ(205, dataSet->FieldByName("Number").AsInteger());
}

TEST_F(DataSetEditing, TheComponentsMessagesForWritesOutsideTheirStates)
{
    TTestDataSet* dataSet = OpenPolicy();
    EXPECT_EQ(SNotEditOrInsertMode, ErrorOf([&] { dataSet->FieldByName("Name").SetAsString("x"); }));
    dataSet->FieldByName("Name").SetReadOnly(true);
    dataSet->Edit();
    EXPECT_EQ("Field Name cannot be modified.", ErrorOf([&] { dataSet->FieldByName("Name").SetAsString("x"); }));
    EXPECT_EQ("Field Number cannot be modified.", ErrorOf([&] {
                  // Old values cannot be written even in edit state and for a field that is not
                  // read-only.
                  dataSet->SetStateFieldValue(platform::db::dsOldValue, dataSet->FieldByName("Number"),
                                              platform::db::Variant(1));
              }));
    dataSet->Cancel();

    // In the key state only fields of the current index are written, into the key buffer.
    const platform::db::TDataSetState old = dataSet->SetTempState(platform::db::dsSetKey);
    // In the key state the buffer that fields work on is the key buffer, so a search value does
    // not disturb the current record.
    EXPECT_EQ(dataSet->KeyBufferRecord(0), dataSet->StateRecordBuffer());
    EXPECT_EQ("Field Name is not in the current index.",
              ErrorOf([&] { dataSet->FieldByName("Name").SetAsString("x"); }));
    // The state must be restored before the next read, which would otherwise take Name from the
    // key buffer.
    dataSet->RestoreState(old);
    EXPECT_EQ("Name10", dataSet->FieldByName("Name").AsString());
}

TEST_F(DataSetEditing, APessimisticEditHoldsTheRecordLockAgainstAnotherProcess)
{
    // Few retries with a short wait let the refused edit below fail quickly instead of holding up
    // the test.
    DefaultSession()->SetLockRetryCount(2);
    DefaultSession()->SetLockWaitTime(10);
    // In record-number order the dataset opens on record 1, the same record the peer is asked to
    // lock.
    TTestDataSet* dataSet = OpenPolicy(RecordNumberOrder);
    testsupport::PeerProcess peer(PeerProgram(), {folder.Path()});
    ASSERT_EQ("ok", peer.Ask("open POLICY"));
    dataSet->Edit();
    EXPECT_EQ("error " + std::to_string(VELLUM_RECLOCKFAILED), peer.Ask("lock 1"));
    dataSet->FieldByName("Name").SetAsString("Locked");
    dataSet->Post();
    // The post has released the lock, so the peer gets it now and keeps it. That is what refuses
    // the next edit.
    EXPECT_EQ("ok", peer.Ask("lock 1"));
    // The other user's lock refuses this dataset's edit with the engine code.
    EXPECT_EQ(VELLUM_RECLOCKFAILED, CodeOf([&] { dataSet->Edit(); }));
    EXPECT_EQ(platform::db::dsBrowse, dataSet->State());
    // Record 1 was appended first and so holds Number 200.
    EXPECT_EQ("Locked", StoredName(200));
}

TEST_F(DataSetEditing, AnExclusiveOpenRefusedByAnotherProcessLeavesNothingOpen)
{
    testsupport::PeerProcess peer(PeerProgram(), {folder.Path()});
    ASSERT_EQ("ok", peer.Ask("open POLICY"));
    TTestDataSet* dataSet = MakeDataSet("POLICY");
    dataSet->Exclusive = true;
    EngineCode code = 0;
    try {
        dataSet->Open();
    } catch (const EVellumEngineError& e) {
        code = e.ErrorCode;
        EXPECT_NE(std::string::npos, EngineErrorContext(CtxTable).find("POLICY"));
    }
    EXPECT_NE(0, code);
    // A refused open has to undo all it had taken: the cursor, the binding to the database, the
    // use count and the table in the directory.
    EXPECT_FALSE(dataSet->Active());
    EXPECT_FALSE(dataSet->AnyDBFlag());
    EXPECT_EQ(nullptr, dataSet->Database());
    EXPECT_EQ(nullptr, dataSet->Handle());
    EXPECT_EQ(0, database_->UseCount());
    EXPECT_EQ(nullptr, directory_->FindTable("POLICY", false));
    ASSERT_EQ("ok", peer.Ask("close"));
    // Exclusive is still set, so the same dataset succeeds unchanged once the peer has closed the
    // table.
    dataSet->Open();
    EXPECT_EQ(1, database_->UseCount());
}

TEST_F(DataSetEditing, CompareBookmarksInIndexAndRecordNumberOrder)
{
    // The three slots are the primary index, ByCode and plain record-number order; the comparison
    // must follow the order in use.
    for (const std::uint8_t slot : std::vector<std::uint8_t>{PrimaryIndexSlot, 1, RecordNumberOrder}) {
        TTestDataSet* dataSet = OpenPolicy(slot);
        dataSet->MoveBy(3);
        const TBookmark below = dataSet->GetBookmark();
        dataSet->MoveBy(5);
        const TBookmark above = dataSet->GetBookmark();
        ASSERT_FALSE(below.empty());
        struct Case {
            TBookmark A, B;
            int Expected;
        };
        // An empty bookmark sorts after a filled one, and two empty ones are equal. The filled
        // pair stands on the fourth and ninth records of the order, hence -1 one way and 1 the
        // other.
        const Case cases[] = {
            {below, {}, -1}, {{}, below, 1}, {{}, {}, 0}, {below, below, 0}, {below, above, -1}, {above, below, 1},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.Expected, dataSet->CompareBookmarks(c.A, c.B)) << "slot " << int(slot) << " " << c.Expected;
        const int number = dataSet->FieldByName("Number").AsInteger();
        dataSet->First();
        dataSet->GotoBookmark(above);
        EXPECT_EQ(number, dataSet->FieldByName("Number").AsInteger());
        EXPECT_TRUE(dataSet->BookmarkValid(below));
        delete dataSet;
    }
}

TEST_F(DataSetEditing, ABookmarkOfADeletedRecordIsNotValid)
{
    TTestDataSet* dataSet = OpenPolicy();
    dataSet->MoveBy(2);
    const TBookmark gone = dataSet->GetBookmark();
    dataSet->Delete();
    EXPECT_FALSE(dataSet->BookmarkValid(gone));
    // Two made-up elements, not taken from GetBookmark, must be answered with false and not with
    // an exception.
    EXPECT_FALSE(dataSet->BookmarkValid(TBookmark{1, 2}));
    EXPECT_THROW(dataSet->GotoBookmark(gone), platform::EDatabaseError);
}

TEST_F(DataSetEditing, BlockReadsDeliverEveryRecordOnce)
{
    struct Case {
        int Size;
        const char* What;
    };
    const Case cases[] = {{7, "short last block"}, {5, "whole blocks"}, {std::numeric_limits<int>::max(), "largest size"}};
    for (const Case& c : cases) {
        TTestDataSet* dataSet = OpenPolicy();
        // Block reading starts at the current record, Number 30, so 18 records remain. Blocks of 7
        // cannot divide them evenly, and the loop must still end after 200 without repeats.
        dataSet->MoveBy(2);
        dataSet->SetBlockReadSize(c.Size);
        EXPECT_EQ(platform::db::dsBlockRead, dataSet->State()) << c.What;
        EXPECT_EQ(c.Size, dataSet->BlockReadSize()) << c.What;
        std::vector<int> numbers;
        while (!dataSet->Eof()) {
            numbers.push_back(dataSet->FieldByName("Number").AsInteger());
            dataSet->Next();
        }
        std::vector<int> expected;
        for (int i = 3; i <= RowCount; ++i) expected.push_back(i * 10);
        EXPECT_EQ(expected, numbers) << c.What;
        // Zero ends block reading and returns the dataset to browse.
        dataSet->SetBlockReadSize(0);
        EXPECT_EQ(platform::db::dsBrowse, dataSet->State()) << c.What;
        EXPECT_EQ(0, dataSet->BlockReadSize());
        delete dataSet;
    }
}

TEST_F(DataSetEditing, BlockReadsDoNotStartUnderAGrid)
{
    TTestDataSet* dataSet = OpenPolicy();
    TGrid grid(root.get(), *dataSet, 10);
    dataSet->SetBlockReadSize(10);
    EXPECT_EQ(platform::db::dsBrowse, dataSet->State());
    EXPECT_EQ(0, dataSet->BlockReadSize());
    // With the grid detached, the next refusal has another cause: the dataset is already at its
    // end.
    grid.Link.SetDataSource(nullptr);
    dataSet->Last();
    dataSet->Next();
    ASSERT_TRUE(dataSet->Eof());
    dataSet->SetBlockReadSize(10);
    EXPECT_EQ(0, dataSet->BlockReadSize());
}

// The cursor's BLOB calls over values kept here: a record's BLOB reference picks its value;
// each pending rewrite of a value answers one open with 8708 and becomes the value.
class TBlobDataSet : public TTestDataSet {
public:
    using TTestDataSet::TTestDataSet;

    std::map<std::int32_t, std::string> Values;
    std::map<std::int32_t, std::vector<std::string>> Rewrites;
    // Counts successful opens; one answered with 8708 returns earlier and needs no close, so
    // Opened and Closed should match.
    int Opened = 0;
    int Closed = 0;

protected:
    EngineCode OpenFieldBlob(int fieldNo, std::uint8_t* record, std::uint8_t, std::uint32_t& size) override
    {
        const std::int32_t reference = Reference(fieldNo, record);
        std::vector<std::string>& pending = Rewrites[reference];
        // The pending value is stored before the code is returned, so the caller's next open finds
        // it. With "newer" and "newest" pending, the first two opens fail and the third reads
        // "newest".
        if (!pending.empty()) {
            Values[reference] = pending.front();
            pending.erase(pending.begin());
            return VELLUM_KEYORRECDELETED;
        }
        ++Opened;
        // Holds one open value at a time, which the read call then serves whatever record it is
        // given.
        open_ = Values[reference];
        size = static_cast<std::uint32_t>(open_.size());
        return 0;
    }
    EngineCode ReadFieldBlob(int, std::uint8_t*, std::uint32_t offset, std::uint32_t count,
                             std::uint8_t* destination, std::uint32_t& countRead) override
    {
        // Expects an offset within the open value and cuts the count to what is left: 10 bytes
        // asked at 4998 of 5000 give 2.
        countRead = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(open_.size()) - offset);
        std::memcpy(destination, open_.data() + offset, countRead);
        return 0;
    }
    EngineCode CloseFieldBlob(int, std::uint8_t*) override
    {
        ++Closed;
        return 0;
    }
    void CloseRecordBlobs(std::uint8_t* record) override
    {
        // Counts calls for the active record and passes nothing on to the cursor, which holds no
        // open BLOB for these values.
        if (record == ActiveBuffer()) ++RecordClosed;
    }

public:
    int RecordClosed = 0;

private:
    // The test stores a plain integer in the memo field, and its first four bytes serve as the key
    // into Values. A blank field gives 0.
    std::int32_t Reference(int fieldNo, const std::uint8_t* record)
    {
        bool blank = true;
        std::uint8_t value[8] = {};
        Handle()->GetFieldValue(fieldNo, record, blank, value);
        return blank ? 0 : GetI32(value);
    }
    std::string open_;
};

TEST_F(DataSetEditing, BlobValuesAreReadWholeAndOneRewriteIsRetried)
{
    std::vector<TFieldDescriptor> fields{test::MakeField(1, "ID", fldInteger, 0, fldstAutoInc),
                                         test::MakeField(2, "Memo", fldBlob, 0, fldstMemo)};
    test::LayOutFields(fields);
    CreateTable("NOTES", fields, nullptr);
    for (std::int32_t reference : {1, 2, 3}) {
        TRecordImage image(fields, 64);
        image.SetInteger(2, reference);
        Append("NOTES", image);
    }
    auto* dataSet = CreateComponent<TBlobDataSet>(root.get());
    dataSet->SetDatabaseName("Agency");
    dataSet->TableName = "NOTES";
    dataSet->IndexSlot = RecordNumberOrder;
    dataSet->Values = {{1, ""}, {2, "x"}, {3, std::string(5000, 'm')}};
    // Three rows are buffered for the grid, so the cursor's last record and the active record can
    // differ, which the retry checks below depend on.
    TGrid grid(root.get(), *dataSet, 3);
    dataSet->Open();
    platform::db::TField& memo = dataSet->FieldByName("Memo");
    EXPECT_EQ("", memo.AsString());
    dataSet->Next();
    EXPECT_EQ("x", memo.AsString());
    dataSet->Next();
    EXPECT_EQ(std::string(5000, 'm'), memo.AsString());
    EXPECT_EQ(dataSet->Opened, dataSet->Closed);

    // Rewritten by another user: one retry reads the new value.
    dataSet->Rewrites[3] = {"new"};
    // The first open answers 8708, the record is read again, and the second open delivers the new
    // value within this one call.
    EXPECT_EQ("new", memo.AsString());
    EXPECT_EQ(3, dataSet->FieldByName("ID").AsInteger());
    // The retry re-reads the active record, not the one the cursor last stood on.
    dataSet->First();
    dataSet->Rewrites[1] = {"first"};
    EXPECT_EQ("first", memo.AsString());
    EXPECT_EQ(1, dataSet->FieldByName("ID").AsInteger());
    dataSet->Next();
    // The re-read for record 1 must leave the cursor where the following moves expect it, so Next
    // arrives at 2 without a skip or a repeat.
    EXPECT_EQ(2, dataSet->FieldByName("ID").AsInteger());
    dataSet->Next();
    // Rewritten again before the retry: the second 8708 is raised.
    dataSet->Rewrites[3] = {"newer", "newest"};
    EXPECT_EQ(VELLUM_KEYORRECDELETED, CodeOf([&] { (void)memo.AsString(); }));
    // Both pending rewrites were used up by the failed call, so this open succeeds at once.
    EXPECT_EQ("newest", memo.AsString());
    // In edit the record buffer holds unposted changes: the 8708 is raised, not retried.
    dataSet->Edit();
    dataSet->Rewrites[3] = {"edited"};
    EXPECT_EQ(VELLUM_KEYORRECDELETED, CodeOf([&] { (void)memo.AsString(); }));
    dataSet->Cancel();
    EXPECT_EQ(dataSet->Opened, dataSet->Closed);
    // A cancel closes the BLOBs still open in the record's buffer.
    EXPECT_EQ(1, dataSet->RecordClosed);
}

TEST_F(DataSetEditing, TheUseFlagsHoldTheDatabase)
{
    TTestDataSet* first = OpenPolicy();
    TTestDataSet* second = OpenPolicy(1);
    EXPECT_EQ(database_, first->Database());
    // Both datasets share one database component, and each open one holds one use.
    EXPECT_EQ(2, database_->UseCount());
    EXPECT_EQ(2, database_->DataSetCount());
    EXPECT_TRUE(first->DBFlag(dbfOpened));
    first->Close();
    EXPECT_EQ(1, database_->UseCount());
    EXPECT_EQ(nullptr, first->Database());

    // A flag of a table operation binds the database without a cursor.
    first->SetDBFlag(dbfTableOperation, true);
    EXPECT_EQ(2, database_->UseCount());
    EXPECT_EQ(SOpenDatabase, ErrorOf([&] { first->SetDatabaseName("Other"); }));
    first->SetDBFlag(dbfTableOperation, true);
    // Setting a flag that is already set adds no second use, and clearing it twice below takes
    // back just one.
    EXPECT_EQ(2, database_->UseCount());
    first->SetDBFlag(dbfTableOperation, false);
    first->SetDBFlag(dbfTableOperation, false);
    EXPECT_EQ(1, database_->UseCount());
    first->SetDatabaseName("Other/Place");
    // The name can change again now that no flag is set, and its slash is stored as a backslash.
    EXPECT_EQ("Other\\Place", first->DatabaseName());

    // A database that disconnects closes its datasets.
    database_->Disconnect();
    // The dataset was closed by the database and not by a call of its own, and its use and its
    // place in the list went with it.
    EXPECT_FALSE(second->Active());
    EXPECT_EQ(0, database_->UseCount());
    EXPECT_EQ(0, database_->DataSetCount());
}

}  // namespace
}  // namespace datasettest

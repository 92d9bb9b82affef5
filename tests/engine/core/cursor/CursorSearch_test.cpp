// Key search and the moves around it: FindKey (exact, nearest, partial length, field
// counts), SetIndexName, SetToCursor, ReadRecordBlock, CountSequentialRecords, the empty
// view, and the key-level index maintenance with its checks.

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/tables/IndexPage.h"
#include "tests/support/CursorTableFixture.h"

namespace {

using namespace cursortest;

// The keys under the page of the cursor's current index; false in right when an interior
// entry's count is not what its child holds.
std::int64_t CountedKeys(TDataCursor& cursor, std::int32_t n, bool& right)
{
    TPage* page = nullptr;
    if (!cursor.GetTable()->GetPage(cursor, n, page) || page == nullptr) {
        right = false;
        return 0;
    }
    std::int64_t total = page->IsLeaf() ? page->GetKeyCount() : 0;
    for (int i = 1; !page->IsLeaf() && i <= page->GetKeyCount(); ++i) {
        const std::int64_t under = CountedKeys(cursor, page->GetEntryPointer(i), right);
        if (page->HasCounts() && under != page->GetEntryRecordCount(i)) right = false;
        total += under;
    }
    cursor.GetTable()->UnpinPage(page);
    return total;
}

std::vector<char> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// POLICY: primary on Name; "ByNumberCode" unique on (Number, Code); "ByNumber" not unique.
// Records n = 1..30: Name "Name" + two digits of 2n, Number n div 3, Code "C" + n mod 3.
class CursorSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        fields_ = PolicyFields(20);
        const TIndexDescriptor primary = MakeIndex(fields_, "", {{2}}, true);
        env_.CreateTable("POLICY", fields_, &primary,
                         {MakeIndex(fields_, "ByNumberCode", {{3}, {4}}, true), MakeIndex(fields_, "ByNumber", {{3}}, false)});
        cursor_ = env_.OpenCursor("POLICY");
        for (int n = 1; n <= 30; ++n) AppendRecord(*cursor_, Row(n));
        buffer_.resize(cursor_->GetRecordBufferSize());
    }

    static std::string NameOf(int n) { return "Name" + std::string(2 * n < 10 ? "0" : "") + std::to_string(2 * n); }

    TRecordImage Row(int n) const
    {
        TRecordImage image(fields_, env_.Directory->FindTable("POLICY", false)->GetRecordSize());
        image.SetString(2, NameOf(n)).SetInteger(3, n / 3).SetString(4, "C" + std::to_string(n % 3));
        return image;
    }
    TRecordImage Search() const { return TRecordImage(fields_, cursor_->GetTable()->GetRecordSize()); }
    std::string CurrentName()
    {
        EXPECT_EQ(0, cursor_->GetCurrentRecord(buffer_.data(), false));
        return StringField(buffer_.data(), fields_[1]);
    }

    TCursorEnv env_;
    std::vector<TFieldDescriptor> fields_;
    std::unique_ptr<TDataCursor> cursor_;
    std::vector<std::uint8_t> buffer_;
};

TEST_F(CursorSearch, FindKeyExactNearestPartialAndFieldCounts)
{
    struct Case {
        const char* What;
        std::string Name;
        std::uint8_t Partial;
        bool Nearest;
        bool Found;
        std::string At;  // the current record's name afterwards
    };
    const std::vector<Case> cases{
        {"exact", "Name20", 0, false, true, "Name20"},
        {"missing, nearest", "Name21", 0, true, false, "Name22"},
        {"missing, not nearest, stays", "Name05", 0, false, false, "Name22"},
        {"beyond the last: on the last, not at EOF", "Zed", 0, true, false, "Name60"},
        {"partial length 5", "Name3", 5, false, true, "Name30"},
        {"partial length without a match", "Nbme", 2, false, false, "Name60"},
    };
    for (const Case& c : cases) {
        TRecordImage search = Search();
        search.SetString(2, c.Name);
        std::vector<std::uint8_t> out(cursor_->GetRecordBufferSize(), 0xEE);
        EXPECT_EQ(c.Found, cursor_->FindKey(false, search.Data(), out.data(), c.Partial, c.Nearest, 0)) << c.What;
        EXPECT_EQ(c.At, CurrentName()) << c.What;
        EXPECT_EQ(c.At, StringField(out.data(), fields_[1])) << c.What;
        EXPECT_FALSE(cursor_->AtEof()) << c.What;
    }

    // One field of the unique two-field index: its first record; no match: false, on the next key.
    cursor_->SetIndexName(ShortString("ByNumberCode"));
    TRecordImage byNumber = Search();
    byNumber.SetInteger(3, 4);
    EXPECT_TRUE(cursor_->FindKey(false, byNumber.Data(), nullptr, 0, false, 1));
    EXPECT_EQ(NameOf(12), CurrentName());
    TRecordImage none = Search();
    none.SetInteger(3, -1);
    EXPECT_FALSE(cursor_->FindKey(false, none.Data(), nullptr, 0, false, 1));
    EXPECT_EQ(NameOf(1), CurrentName());

    // A non-unique index with no field count: the first record with equal fields, whatever
    // its identifier.
    cursor_->SetIndexName(ShortString("ByNumber"));
    TRecordImage seven = Row(23);  // Number 7: records 21, 22, 23
    EXPECT_TRUE(cursor_->FindKey(false, seven.Data(), nullptr, 0, false, 0));
    EXPECT_EQ(NameOf(21), CurrentName());
    // Record-number order has no keys.
    cursor_->SelectIndex(RecordNumberOrder);
    EXPECT_FALSE(cursor_->FindKey(false, seven.Data(), nullptr, 0, true, 0));
}

TEST_F(CursorSearch, SetIndexNameUnknownChangesNothingAndTheCurrentNameDoesNotMove)
{
    cursor_->SetIndexName(ShortString("ByNumber"));
    TRecordImage low = Search();
    low.SetInteger(3, 2);
    TRecordImage high = Search();
    high.SetInteger(3, 5);
    cursor_->SetRange(false, low.Data(), 1, high.Data(), 1);
    ASSERT_TRUE(cursor_->SetToRecordNumber(4));
    const std::string at = CurrentName();
    EXPECT_EQ(VELLUM_INVALIDINDEXNAME, CodeOf([&] { cursor_->SetIndexName(ShortString("NoSuchIndex")); }));
    EXPECT_EQ(2, cursor_->GetCurrentIndex());
    EXPECT_TRUE(cursor_->RangeActive());
    EXPECT_EQ(12, cursor_->GetRecordCount());
    EXPECT_EQ(4, cursor_->GetRecordNumber());
    EXPECT_EQ(at, CurrentName());
    cursor_->SetIndexName(ShortString(" bynumber "));
    EXPECT_TRUE(cursor_->RangeActive());
    EXPECT_EQ(at, CurrentName());
    // Another index: the range goes, the record stays.
    cursor_->SetIndexName(ShortString(""));
    EXPECT_FALSE(cursor_->RangeActive());
    EXPECT_EQ(at, CurrentName());
    EXPECT_EQ(30, cursor_->GetRecordCount());
}

TEST_F(CursorSearch, SetToCursorFindsTheOtherRecordAndReportsADeletedOne)
{
    auto other = env_.OpenCursor("POLICY");
    other->SetIndexName(ShortString("ByNumber"));
    ASSERT_TRUE(other->SetToRecordNumber(17));
    std::vector<std::uint8_t> record(other->GetRecordBufferSize());
    ASSERT_EQ(0, other->GetCurrentRecord(record.data(), false));
    for (std::uint8_t slot : {std::uint8_t{0}, std::uint8_t{1}, RecordNumberOrder}) {
        cursor_->SelectIndex(slot);
        EXPECT_EQ(0, cursor_->SetToCursor(*other)) << int(slot);
        EXPECT_EQ(StringField(record.data(), fields_[1]), CurrentName());
    }
    cursor_->SelectIndex(0);
    DeleteRecord(*cursor_, other->GetPhysicalRecordNumber());
    EXPECT_EQ(VELLUM_RECNOTFOUND, cursor_->SetToCursor(*other));
    // Record-number order with the deleted record: its neighbour is not the record asked for.
    cursor_->SelectIndex(RecordNumberOrder);
    EXPECT_EQ(29, cursor_->GetRecordCount());
}

TEST_F(CursorSearch, ReadRecordBlockStopsAtTheRangeEnd)
{
    cursor_->SetIndexName(ShortString("ByNumber"));
    TRecordImage four = Search();
    four.SetInteger(3, 4);
    cursor_->SetRange(false, four.Data(), 1, four.Data(), 1);  // records 12, 13, 14
    cursor_->SetToBegin();
    std::int32_t count = 5;
    std::vector<std::uint8_t> buffers(cursor_->GetRecordBufferSize() * 5, 0xEE);
    EXPECT_EQ(VELLUM_EOF, cursor_->ReadRecordBlock(count, buffers.data()));
    ASSERT_EQ(3, count);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(NameOf(12 + i), StringField(buffers.data() + i * cursor_->GetRecordBufferSize(), fields_[1]));
    EXPECT_EQ(0, buffers[3 * cursor_->GetRecordBufferSize()]);  // the fourth buffer zero-filled
    count = 2;
    EXPECT_EQ(VELLUM_EOF, cursor_->ReadRecordBlock(count, buffers.data()));
    EXPECT_EQ(0, count);
}

TEST_F(CursorSearch, CountSequentialRecordsFollowsTheIndexAndTheBitmap)
{
    // The primary order is the record order here (names rise with the record number).
    ASSERT_TRUE(cursor_->SetToRecordNumber(5));
    EXPECT_EQ(26u, cursor_->CountSequentialRecords(100, TReadDirection::Forward));
    EXPECT_EQ(3u, cursor_->CountSequentialRecords(3, TReadDirection::Forward));
    EXPECT_EQ(5u, cursor_->CountSequentialRecords(100, TReadDirection::Backward));
    DeleteRecord(*cursor_, 8);
    cursor_->SelectIndex(RecordNumberOrder);
    ASSERT_TRUE(cursor_->SetToRecordNumber(5));
    EXPECT_EQ(3u, cursor_->CountSequentialRecords(100, TReadDirection::Forward));  // 5, 6, 7
    EXPECT_EQ(5u, cursor_->CountSequentialRecords(100, TReadDirection::Backward));
}

TEST_F(CursorSearch, AnEmptyViewHasBothFlagsAndNoRecord)
{
    for (std::uint8_t slot : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(int(slot));
        cursor_->SelectIndex(slot);
        TRecordImage none = Search();
        none.SetString(2, "zzz").SetInteger(3, 1000);
        cursor_->SetRange(false, none.Data(), 0, none.Data(), 0);
        cursor_->SetToBegin();
        EXPECT_TRUE(cursor_->AtBof());
        EXPECT_TRUE(cursor_->AtEof());
        EXPECT_EQ(VELLUM_EOF, cursor_->GetNextRecord(buffer_.data()));
        EXPECT_EQ(VELLUM_BOF, cursor_->GetPriorRecord(buffer_.data()));
        EXPECT_EQ(VELLUM_NOCURRREC, cursor_->GetCurrentRecord(buffer_.data(), false));
        // No lock is taken for an answer without a record.
        EXPECT_EQ(VELLUM_NOCURRREC, cursor_->GetCurrentRecord(buffer_.data(), true));
        EXPECT_EQ(0u, cursor_->LockedRecord());
        EXPECT_EQ(0, cursor_->GetRecordCount());
        EXPECT_EQ(0, cursor_->GetRecordNumber());
        EXPECT_EQ(0, cursor_->GetPhysicalRecordNumber());
        cursor_->ResetRange();
    }
    // A table without records.
    env_.CreateTable("EMPTY", fields_, nullptr, {});
    auto empty = env_.OpenCursor("EMPTY");
    EXPECT_TRUE(empty->AtBof() && empty->AtEof());
    EXPECT_EQ(VELLUM_EOF, empty->GetNextRecord(buffer_.data()));
    EXPECT_EQ(VELLUM_NOCURRREC, empty->GetCurrentRecord(buffer_.data(), false));
    EXPECT_EQ(0, empty->GetRecordCount());
}

TEST_F(CursorSearch, CurrentRecordWithALockLocksOnlyARecord)
{
    cursor_->SetToBegin();
    EXPECT_EQ(VELLUM_BOF, cursor_->GetCurrentRecord(buffer_.data(), true));
    EXPECT_EQ(0u, cursor_->LockedRecord());
    ASSERT_EQ(0, cursor_->GetNextRecord(buffer_.data()));
    ASSERT_EQ(0, cursor_->GetCurrentRecord(buffer_.data(), true));
    EXPECT_EQ(1u, cursor_->LockedRecord());
    auto other = env_.OpenCursor("POLICY");
    other->SetToRecordNumber(1);
    EXPECT_EQ(VELLUM_RECLOCKFAILED, CodeOf([&] { other->GetCurrentRecord(buffer_.data(), true); }));
    cursor_->UnlockRecord(0);
    EXPECT_EQ(0u, cursor_->LockedRecord());
}

TEST_F(CursorSearch, AKeyDeleteInAManyLevelTreeKeepsThePositionCounts)
{
    const int rows = 3000;
    for (int n = 31; n <= rows; ++n) AppendRecord(*cursor_, Row(n));
    // ByNumberCode orders the records as their numbers: (n div 3, "C" + n mod 3).
    cursor_->SetIndexName(ShortString("ByNumberCode"));
    std::uint8_t key[KeyBufferSize];
    std::uint8_t absent[KeyBufferSize];
    cursor_->BuildIndexKey(Row(10).Data(), key);
    TRecordImage last = Row(10);
    last.SetInteger(3, rows);
    cursor_->BuildIndexKey(last.Data(), absent);
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] {
                  TWriteLock lock(*cursor_->GetTable());
                  cursor_->DeleteKey(absent);
              }));
    {
        TWriteLock lock(*cursor_->GetTable());
        cursor_->ReplaceKey(key, absent, 10);
    }
    struct TCase {
        std::int32_t Position;
        int Record;
    };
    for (const TCase c : {TCase{1, 1}, TCase{9, 9}, TCase{10, 11}, TCase{1500, 1501}, TCase{rows - 1, rows},
                          TCase{rows, 10}}) {
        cursor_->GoToPosition(c.Position);
        EXPECT_EQ(NameOf(c.Record), CurrentName()) << c.Position;
    }
    EXPECT_TRUE(cursor_->VerifyIndexPage(cursor_->GetTable()->GetIndexDescriptor(1).RootPage, nullptr));
}

TEST_F(CursorSearch, AppendsInAManyLevelTreeRaiseThePositionCountsOnce)
{
    const int rows = 3000;
    for (int n = 31; n <= rows; ++n) AppendRecord(*cursor_, Row(n));
    // A twin of record 10 in ByNumberCode is refused by the descent that would insert it,
    // after the interior pages of its path were passed; the next append is counted.
    TRecordImage twin = Row(10);
    twin.SetString(2, "Twin");
    EXPECT_EQ(VELLUM_KEYVIOL, CodeOf([&] { AppendRecord(*cursor_, twin); }));
    EXPECT_EQ("ByNumberCode", EngineErrorContext(CtxIndex));
    AppendRecord(*cursor_, Row(rows + 1));
    EXPECT_EQ(rows + 1, cursor_->GetRecordCount());
    // Both orders are the record order: (n div 3, "C" + n mod 3), (n div 3, identifier).
    struct TIndexCase {
        const char* Name;
        int Slot;
    };
    for (const TIndexCase index : {TIndexCase{"ByNumberCode", 1}, TIndexCase{"ByNumber", 2}}) {
        cursor_->SetIndexName(ShortString(index.Name));
        for (const int position : {1, 2, 999, 1500, rows, rows + 1}) {
            cursor_->GoToPosition(position);
            EXPECT_EQ(NameOf(position), CurrentName()) << index.Name << " " << position;
            EXPECT_EQ(position, cursor_->GetRecordNumber()) << index.Name << " " << position;
        }
        const std::int32_t root = cursor_->GetTable()->GetIndexDescriptor(index.Slot).RootPage;
        EXPECT_TRUE(cursor_->VerifyIndexPage(root, nullptr));
        bool right = true;
        EXPECT_EQ(rows + 1, CountedKeys(*cursor_, root, right)) << index.Name;
        EXPECT_TRUE(right) << index.Name;
    }
}

// Appends under an append run (a transaction whose changes are taken back as one) change the
// trees as the descents do: keys that go last and keys that do not, a twin refused before any
// change, a delete between them, another cursor's append, leaf and interior splits. Each index of the table counts the
// keys under every interior entry and walks its positions, and after the commit its file
// holds the bytes of a table that took the same changes without a run.
TEST_F(CursorSearch, AnAppendRunChangesTheTreesAsTheDescentsDo)
{
    const TIndexDescriptor primary = MakeIndex(fields_, "", {{2}}, true);
    env_.CreateTable("RUN", fields_, &primary,
                     {MakeIndex(fields_, "ByNumberCode", {{3}, {4}}, true), MakeIndex(fields_, "ByNumber", {{3}}, false)});
    std::unique_ptr<TDataCursor> other = env_.OpenCursor("RUN");
    for (int n = 1; n <= 30; ++n) AppendRecord(*other, Row(n));
    const int rows = 3000;
    for (TDataCursor* table : {cursor_.get(), other.get()}) {
        const bool run = table == other.get();
        std::unique_ptr<TDataCursor> writer = WriterCursor(*table);
        std::vector<std::uint8_t> buffer(writer->GetRecordBufferSize(), 0);
        const auto append = [&](const TRecordImage& image) {
            std::fill(buffer.begin(), buffer.end(), 0);
            std::memcpy(buffer.data(), image.Data(), table->GetTable()->GetRecordSize());
            writer->AppendRecord(buffer.data(), false);
        };
        env_.Directory->StartTransaction(false);
        writer->TakeChangesBackAsOne(true);
        if (run) writer->BeginAppendRun();
        for (int n = 31; n <= rows; ++n) {
            append(Row(n));
            if (n % 700 == 0) {
                // Not last in ByNumberCode and ByNumber.
                TRecordImage early = Row(n);
                early.SetString(2, "Early" + std::to_string(n)).SetInteger(3, 5).SetString(4, "E" + std::to_string(n));
                append(early);
            }
            if (n == 1500) {
                TRecordImage twin = Row(10);
                twin.SetString(2, "Twin");
                EXPECT_EQ(VELLUM_KEYVIOL, CodeOf([&] { append(twin); }));
                if (run) writer->BeginAppendRun();
            }
            if (n == 2100) {
                writer->EndAppendRun();
                DeleteRecord(*writer, n - 1);
                if (run) writer->BeginAppendRun();
            }
            // Another cursor's append past the run's last keys, the run left open: the
            // writer's next append finds the table changed.
            if (n == 2500) AppendRecord(*table, Row(rows + 1));
        }
        writer->EndAppendRun();
        writer->TakeChangesBackAsOne(false);
        env_.Directory->CommitTransaction(true, false, false);
        const std::int32_t records = rows + 4 - 1 + 1;
        EXPECT_EQ(records, table->GetRecordCount());
        struct TIndexCase {
            const char* Name;
            int Slot;
        };
        for (const TIndexCase index : {TIndexCase{"", 0}, TIndexCase{"ByNumberCode", 1}, TIndexCase{"ByNumber", 2}}) {
            table->SetIndexName(ShortString(index.Name));
            const std::int32_t root = table->GetTable()->GetIndexDescriptor(index.Slot).RootPage;
            EXPECT_TRUE(table->VerifyIndexPage(root, nullptr)) << index.Name << run;
            bool right = true;
            EXPECT_EQ(records, CountedKeys(*table, root, right)) << index.Name << run;
            EXPECT_TRUE(right) << index.Name << run;
            std::int32_t walked = 0;
            table->SetToBegin();
            while (table->GetNextRecord(buffer_.data()) == 0) ++walked;
            EXPECT_EQ(records, walked) << index.Name << run;
        }
    }
    other->Close(false);
    cursor_->Close(false);
    const std::vector<char> without = FileBytes(env_.Folder.Dir() + "POLICY.IDX");
    EXPECT_GT(without.size(), 100000u);
    EXPECT_TRUE(without == FileBytes(env_.Folder.Dir() + "RUN.IDX"));
}

TEST_F(CursorSearch, KeyMaintenanceAndTheRepairsChecks)
{
    cursor_->SetIndexName(ShortString("ByNumberCode"));
    std::uint8_t key[KeyBufferSize];
    std::vector<std::uint8_t> record(cursor_->GetTable()->GetRecordSize());
    TRecordImage row = Row(10);
    cursor_->BuildIndexKey(row.Data(), key);
    EXPECT_TRUE(cursor_->KeyExists(key));
    EXPECT_TRUE(cursor_->UniqueKeyExists(key));
    EXPECT_TRUE(cursor_->FindKeyForRecord(key, 10));
    EXPECT_FALSE(cursor_->FindKeyForRecord(key, 11));
    const std::int32_t root = cursor_->GetTable()->GetIndexDescriptor(1).RootPage;
    EXPECT_TRUE(cursor_->VerifyIndexPage(root, nullptr));
    EXPECT_EQ(VELLUM_KEYVIOL, CodeOf([&] { cursor_->RaiseKeyViolation(); }));
    EXPECT_EQ("ByNumberCode", EngineErrorContext(CtxIndex));

    TRecordImage missing = Row(10);
    missing.SetInteger(3, 99);
    std::uint8_t absent[KeyBufferSize];
    cursor_->BuildIndexKey(missing.Data(), absent);
    EXPECT_FALSE(cursor_->KeyExists(absent));
    EXPECT_EQ(VELLUM_INDEXCORRUPT, CodeOf([&] {
                  TWriteLock lock(*cursor_->GetTable());
                  cursor_->DeleteKey(absent);
              }));
    {
        TWriteLock lock(*cursor_->GetTable());
        cursor_->ReplaceKey(key, absent, 10);
    }
    EXPECT_FALSE(cursor_->KeyExists(key));
    EXPECT_TRUE(cursor_->FindKeyForRecord(absent, 10));
    // The non-unique index answers no unique-key question.
    cursor_->SetIndexName(ShortString("ByNumber"));
    TRecordImage ten = Row(10);
    std::vector<std::uint8_t> stored(ten.Data(), ten.Data() + cursor_->GetTable()->GetRecordSize());
    PutI32(stored.data() + RecordIdOffset, 10);  // the suffix of a non-unique key
    cursor_->BuildIndexKey(stored.data(), key);
    EXPECT_TRUE(cursor_->KeyExists(key));
    EXPECT_FALSE(cursor_->UniqueKeyExists(key));
}

}  // namespace

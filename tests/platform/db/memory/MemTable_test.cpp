#include "platform/db/memory/MemTable.h"
#include "platform/db/memory/RowStore.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/db/base/DbErrors.h"
#include "platform/db/fields/FieldClasses.h"
#include "tests/platform/db/support/DbTestSupport.h"

namespace {

using namespace platform::db;

std::vector<int> AllIds(TMemTable& table)
{
    std::vector<int> ids;
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("Id").AsInteger());
    return ids;
}

TEST(MemTable, EachInsertedBeforeTheLastOneComesOutReversed)
{
    dbtest::TWindowTable table;
    dbtest::OpenWithRows(table, 0);
    for (int id = 1; id <= 5; ++id) {
        table.Insert();  // before the row inserted last, on which the table stands
        table.FieldByName("Id").SetAsInteger(id);
        table.Post();
    }
    EXPECT_EQ(AllIds(table), (std::vector<int>{5, 4, 3, 2, 1}));
    table.Last();
    table.Append();
    table.FieldByName("Id").SetAsInteger(6);
    table.Post();
    EXPECT_EQ(AllIds(table), (std::vector<int>{5, 4, 3, 2, 1, 6}));
    EXPECT_EQ(table.RecordCount(), 6);
    table.Close();
    table.Open();
    EXPECT_TRUE(table.IsEmpty());  // closing empties it
}

TEST(MemTable, BlobValuesThroughStreams)
{
    TMemTable table(nullptr);
    table.FieldDefs().Add("Id", ftInteger);
    table.FieldDefs().Add("Notes", ftMemo);
    table.FieldDefs().Add("Data", ftBlob);
    table.Open();
    table.Append();
    auto& notes = static_cast<TBlobField&>(table.FieldByName("Notes"));
    auto& data = static_cast<TBlobField&>(table.FieldByName("Data"));
    EXPECT_TRUE(notes.IsNull());
    {
        auto stream = table.CreateBlobStream(notes, bmWrite);
        stream->WriteBuffer("first line\r\nsecond", 18);
    }  // stored as the stream closes
    EXPECT_TRUE(notes.Modified());
    EXPECT_EQ(notes.AsString(), "first line\r\nsecond");
    TMemoryStream source;
    source.WriteBuffer(std::string("\0\1\2", 3).data(), 3);
    data.LoadFromStream(source);
    table.Post();
    EXPECT_FALSE(notes.Modified());  // cleared on the way back to browse
    EXPECT_EQ(notes.DisplayText(), "(MEMO)");
    EXPECT_EQ(data.AsString(), std::string("\0\1\2", 3));
    EXPECT_EQ(data.BlobSize(), 3);
    {
        auto reader = table.CreateBlobStream(notes, bmRead);
        char buf[5] = {};
        EXPECT_EQ(reader->Read(buf, 5), 5);
        EXPECT_EQ(std::string(buf, 5), "first");
        EXPECT_EQ(reader->Write("x", 1), 0);
    }
    EXPECT_THROW(table.CreateBlobStream(notes, bmWrite), platform::EDatabaseError);
    table.Edit();
    {
        auto appender = table.CreateBlobStream(notes, bmReadWrite);
        appender->Seek(0, soEnd);
        appender->WriteBuffer("!", 1);
    }
    table.Cancel();
    EXPECT_EQ(notes.AsString(), "first line\r\nsecond");  // a cancelled edit keeps the old value
    table.Edit();
    notes.SetAsString("");
    table.Post();
    EXPECT_TRUE(notes.IsNull());
    TMemoryStream saved;
    data.SaveToStream(saved);
    EXPECT_EQ(saved.Size(), 3);
}

TEST(MemTable, BookmarksAcrossInsertsAndDeletes)
{
    dbtest::TWindowTable table;
    dbtest::OpenWithRows(table, 10);
    table.MoveBy(4);  // Id 5
    const TBookmark five = table.GetBookmark();
    ASSERT_EQ(five.size(), 4u);
    table.Last();
    const TBookmark ten = table.GetBookmark();
    EXPECT_EQ(table.CompareBookmarks(five, ten), -1);
    EXPECT_EQ(table.CompareBookmarks(ten, five), 1);
    EXPECT_EQ(table.CompareBookmarks(five, five), 0);
    EXPECT_EQ(table.CompareBookmarks(TBookmark(), five), -1);
    EXPECT_EQ(table.CompareBookmarks(TBookmark(), TBookmark()), 0);
    table.First();
    for (int i = 0; i < 3; ++i) {
        table.Insert();
        table.FieldByName("Id").SetAsInteger(100 + i);
        table.Post();
    }
    table.GotoBookmark(five);
    EXPECT_EQ(table.FieldByName("Id").AsInteger(), 5);
    EXPECT_EQ(table.RecNo(), 8);
    table.First();
    table.Delete();
    table.GotoBookmark(ten);
    EXPECT_EQ(table.FieldByName("Id").AsInteger(), 10);
    table.GotoBookmark(five);
    table.Delete();
    EXPECT_EQ(table.FieldByName("Id").AsInteger(), 6);  // the row after the deleted one
    EXPECT_FALSE(table.BookmarkValid(five));
    EXPECT_TRUE(table.BookmarkValid(ten));
    EXPECT_THROW(table.GotoBookmark(five), platform::EDatabaseError);
    EXPECT_EQ(table.FieldByName("Id").AsInteger(), 6);
    table.Insert();
    EXPECT_TRUE(table.GetBookmark().empty());  // a new record has none
    table.Cancel();
}

TEST(MemTable, OldValueAndNewValue)
{
    dbtest::TWindowTable table;
    dbtest::OpenWithRows(table, 2);
    table.Edit();
    table.FieldByName("Id").SetAsInteger(50);
    EXPECT_EQ(table.FieldByName("Id").OldValue().AsInteger(), 1);
    EXPECT_EQ(table.FieldByName("Id").NewValue().AsInteger(), 50);
    EXPECT_TRUE(table.Modified());
    table.Cancel();
    EXPECT_EQ(table.FieldByName("Id").AsInteger(), 1);
    EXPECT_FALSE(table.Modified());
}

// Rows each inserted before the one inserted last, at the front and in the middle, move each
// other row a bounded number of times in all (a vector would move them all on every insert);
// mixed changes anywhere keep the order of a plain vector.
TEST(MemTable, InsertsBeforeThePreviousRowMoveNoRowTwice)
{
    struct Case {
        const char* name;
        std::size_t appendedFirst;  // rows before the insert place
        std::size_t appendedAfter;  // rows behind it
    };
    for (const Case& c : {Case{"front", 0, 0}, Case{"middle", 500, 500}}) {
        SCOPED_TRACE(c.name);
        TRowStore<int> rows;
        const std::size_t appended = c.appendedFirst + c.appendedAfter;
        for (std::size_t i = 0; i < appended; ++i) rows.insert(rows.size(), static_cast<int>(i));
        constexpr int kInserts = 100000;
        for (int id = 1; id <= kInserts; ++id) rows.insert(c.appendedFirst, -id);
        // The appended rows before the place, the inserted ones last first, the rest.
        std::vector<int> model;
        for (std::size_t i = 0; i < c.appendedFirst; ++i) model.push_back(static_cast<int>(i));
        for (int id = kInserts; id >= 1; --id) model.push_back(-id);
        for (std::size_t i = c.appendedFirst; i < appended; ++i) model.push_back(static_cast<int>(i));
        ASSERT_EQ(rows.size(), model.size());
        for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(rows[i], model[i]) << i;
        // One row per insert (the one inserted last steps behind the gap) and the doublings,
        // which move fewer rows than there are: a vector would have moved n * n / 2.
        EXPECT_LE(rows.MovedRows(), 3 * model.size());
    }

    std::mt19937 random(48);
    TRowStore<int> rows;
    std::vector<int> model;
    for (int op = 0; op < 4000; ++op) {
        const std::size_t at = model.empty() ? 0 : random() % (model.size() + 1);
        if (model.empty() || random() % 3 != 0) {
            rows.insert(at, op);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), op);
        } else {
            const std::size_t gone = at % model.size();
            rows.erase(gone);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(gone));
        }
    }
    ASSERT_EQ(rows.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(rows[i], model[i]) << i;
    rows.clear();
    EXPECT_TRUE(rows.empty());
}

}  // namespace

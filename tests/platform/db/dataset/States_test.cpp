// Block reading, temporary states, field lists and the dataset events around a move.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/base/DbErrors.h"
#include "platform/db/links/DataLink.h"
#include "platform/db/links/DataSource.h"
#include "tests/platform/db/support/DbTestSupport.h"

namespace {

using namespace platform::db;

// Opens SetTempState and RestoreState to the tests and counts how often a move goes through
// BlockReadNext.
class TBlockTable : public dbtest::TWindowTable {
public:
    int blockNexts = 0;
    // Returns the state that was in force before; the caller must hand it to Restore.
    TDataSetState Temp(TDataSetState s) { return SetTempState(s); }
    void Restore(TDataSetState s) { RestoreState(s); }

protected:
    void BlockReadNext() override
    {
        // Only counts; the base class still makes the move, or the Id checks would fail.
        ++blockNexts;
        TWindowTable::BlockReadNext();
    }
};

// Adds three kinds of notice into one number, so a test can show that none of them arrived.
class TCountingLink : public TDataLink {
public:
    int events = 0;

protected:
    void DataSetChanged() override { ++events; }
    void DataSetScrolled(int) override { ++events; }
    void RecordChanged(TField*) override { ++events; }
};

TEST(States, BlockReadingEntersAndLeaves)
{
    TBlockTable table;
    dbtest::OpenWithRows(table, 5);
    table.SetBlockReadSize(10);
    EXPECT_EQ(table.State(), dsBlockRead);
    table.Next();
    table.Next();
    EXPECT_EQ(table.blockNexts, 2);
    // Two moves from row 1 reach row 3, so block reading really advances the fields.
    EXPECT_EQ(table.FieldByName("Id").AsInteger(), 3);
    table.SetBlockReadSize(0);
    EXPECT_EQ(table.State(), dsBrowse);
    // Leaving block reading keeps the current record.
    EXPECT_EQ(table.FieldByName("Id").AsInteger(), 3);
    table.Next();
    // The count stays at 2 because a Next in browse state does not use the block path.
    EXPECT_EQ(table.blockNexts, 2);
}

TEST(States, TemporaryStatesHoldBackEveryEventAndNest)
{
    TBlockTable table;
    TDataSource source(nullptr);
    source.SetDataSet(&table);
    TCountingLink link;
    link.SetDataSource(&source);
    dbtest::OpenWithRows(table, 3);
    // Attaching and opening may have raised notices already; counting starts here.
    link.events = 0;
    const TDataSetState outer = table.Temp(dsFilter);
    const TDataSetState inner = table.Temp(dsOldValue);
    EXPECT_EQ(table.State(), dsOldValue);
    table.DataEvent(deDataSetChange);
    // Restored in reverse order: inner holds dsFilter and outer holds dsBrowse.
    table.Restore(inner);
    EXPECT_EQ(table.State(), dsFilter);
    table.DataEvent(deDataSetChange);
    table.Restore(outer);
    EXPECT_EQ(table.State(), dsBrowse);
    // Events raised in a temporary state are dropped, not saved up for the return to browse.
    EXPECT_EQ(link.events, 0);
    table.DataEvent(deDataSetChange);
    EXPECT_EQ(link.events, 1);
}

TEST(States, FieldListsAndEvents)
{
    dbtest::TWindowTable table;
    std::vector<std::string> calls;
    table.BeforeScroll = [&](TDataSet&) { calls.push_back("before scroll"); };
    table.AfterScroll = [&](TDataSet&) { calls.push_back("after scroll"); };
    table.BeforePost = [&](TDataSet&) { calls.push_back("before post"); };
    table.AfterPost = [&](TDataSet&) { calls.push_back("after post"); };
    table.OnNewRecord = [&](TDataSet& ds) { ds.FieldByName("Name").SetAsString("new"); };
    dbtest::OpenWithRows(table, 2);
    // Names are split at the semicolon, trimmed and matched without regard to case, and the result
    // keeps the order asked for.
    const auto list = table.GetFieldList("name ; ID");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->FieldName(), "Name");
    try {
        table.GetFieldList("Id;Nope");
        FAIL();
    } catch (const platform::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'Nope' not found");
    }
    // Forgets the calls made while the table was opened and filled.
    calls.clear();
    table.Next();
    table.Insert();
    EXPECT_EQ(table.FieldByName("Name").AsString(), "new");
    EXPECT_FALSE(table.Modified());  // what OnNewRecord set does not count
    table.FieldByName("Id").SetAsInteger(9);
    EXPECT_TRUE(table.Modified());
    table.Next();  // the browse-mode check posts the modified record
    // The first pair comes from Next and the second from Insert. The last Next posts the record
    // before it scrolls, so its post pair precedes its scroll pair.
    const std::vector<std::string> expected = {"before scroll", "after scroll", "before scroll", "after scroll",
                                               "before post", "after post", "before scroll", "after scroll"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(table.RecordCount(), 3);
}

TEST(States, BufferCountWhileClosedIsStored)
{
    dbtest::TWindowTable table;
    TDataSource source(nullptr);
    source.SetDataSet(&table);
    TDataLink link;
    // The link asks for 4 buffers before it has a dataset; the closed table must take the number
    // over and use it when it opens.
    link.SetBufferCount(4);
    link.SetDataSource(&source);
    EXPECT_EQ(table.BufferCount(), 4);
    dbtest::OpenWithRows(table, 10);
    EXPECT_EQ(table.WindowIds(), (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace

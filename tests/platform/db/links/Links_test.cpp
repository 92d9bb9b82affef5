/*
 * Drives data links through a real in-memory table and checks what they see and hear. A table
 * hands its changes to a data source, which passes them to its attached links; the recording link
 * turns each notification into a string, so a sequence of callbacks compares as a vector. The
 * fixture hangs two links with views of 3 and 5 rows on one 20-row table, and its check empties
 * both logs, so each check covers the steps since the one before. The remaining tests cover
 * detaching, destruction, source chains and master links.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/links/DataLink.h"
#include "platform/db/links/DataSource.h"
#include "platform/db/links/MasterDataLink.h"
#include "tests/platform/db/support/DbTestSupport.h"

namespace {

using namespace platform::db;

class TRecordingLink : public TDataLink {
public:
    std::vector<std::string> events;

protected:
    // Active() is read inside the callback, so the text holds the state at the moment of the
    // notice. EditingChanged does the same with Editing().
    void ActiveChanged() override { events.push_back(Active() ? "active" : "inactive"); }
    void CheckBrowseMode() override { events.push_back("check"); }
    void DataSetChanged() override { events.push_back("changed"); }
    void DataSetScrolled(int shift) override { events.push_back("scrolled " + std::to_string(shift)); }
    void EditingChanged() override { events.push_back(Editing() ? "editing" : "browsing"); }
    void LayoutChanged() override { events.push_back("layout"); }
    // A null field stands for the whole record; otherwise the name tells which field changed.
    void RecordChanged(TField* field) override { events.push_back(field ? "record " + field->FieldName() : "record"); }
    void UpdateData() override { events.push_back("update"); }
};

// The link's first row in the table, its ActiveRecord and RecordCount.
struct View {
    int firstRow, activeRecord, recordCount;
    friend bool operator==(const View&, const View&) = default;
};

// Reads the first visible row through the table itself. The active record is fetched before the
// guard selects row 0 of the link, since afterwards it would no longer be the link's own position.
// Ids start at 1, so Id 16 in the first slot gives firstRow 15.
View ViewOf(TDataLink& link, dbtest::TWindowTable& table)
{
    const int active = link.ActiveRecord();
    const int count = link.RecordCount();
    // Without rows there is no Id to read.
    if (count == 0) return {0, active, 0};
    TActiveRecordGuard guard(link, 0);
    return {table.FieldByName("Id").AsInteger() - 1, active, count};
}

std::ostream& operator<<(std::ostream& out, const View& v)
{
    return out << "{" << v.firstRow << ", " << v.activeRecord << ", " << v.recordCount << "}";
}

using Events = std::vector<std::string>;

class Links : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbtest::OpenWithRows(table, 20);
        source.SetDataSet(&table);
        small.SetBufferCount(3);
        small.SetDataSource(&source);
        large.SetBufferCount(5);
        large.SetDataSource(&source);
        // Attaching the links and moving to the first row may already notify them, so the logs are
        // emptied last.
        table.First();
        small.events.clear();
        large.events.clear();
    }
    // Both links must have logged the same events, although their views may differ.
    void Expect(const char* where, View smallView, View largeView, const Events& events)
    {
        EXPECT_EQ(ViewOf(small, table), smallView) << where;
        EXPECT_EQ(ViewOf(large, table), largeView) << where;
        EXPECT_EQ(small.events, events) << where;
        EXPECT_EQ(large.events, events) << where;
        small.events.clear();
        large.events.clear();
    }

    // Members are destroyed in reverse order: the links go first, then the source, then the table.
    dbtest::TWindowTable table;
    TDataSource source{nullptr};
    TRecordingLink small;
    TRecordingLink large;
};

TEST_F(Links, ViewsFollowTheWindowWithTheirShifts)
{
    // The table's window is as large as the widest link needs, here 5 and not 3.
    EXPECT_EQ(table.BufferCount(), 5);
    Expect("start", {0, 0, 3}, {0, 0, 5}, {});
    table.Next();
    table.Next();
    table.Next();
    // Row 3 is active. The view of three must start at row 1 to keep it visible, while the window
    // of five still starts at row 0, so the reported shift is 0.
    Expect("three nexts", {1, 2, 3}, {0, 3, 5}, {"check", "scrolled 0", "check", "scrolled 0", "check", "scrolled 0"});
    table.MoveBy(2);
    // Row 5 lies one past the window of rows 0 to 4. The window moves down by one, reported as -1,
    // and the small view ends on the same row: 3 + 2 = 1 + 4 = 5.
    Expect("past the window", {3, 2, 3}, {1, 4, 5}, {"check", "scrolled -1"});
    table.Prior();
    Expect("prior", {3, 1, 3}, {1, 3, 5}, {"check", "scrolled 0"});
    table.MoveBy(-4);
    // Row 4 - 4 = 0 is one row above the window, so the shift is 1.
    Expect("before the window", {0, 0, 3}, {0, 0, 5}, {"check", "scrolled 1"});
    table.Last();
    // A jump to an end reloads the window, so the links get a full change instead of a shift. Row
    // 19 is 17 + 2 and 15 + 4.
    Expect("last", {17, 2, 3}, {15, 4, 5}, {"check", "changed"});
    table.First();
    Expect("first", {0, 0, 3}, {0, 0, 5}, {"check", "changed"});
}

TEST_F(Links, EditingEvents)
{
    table.Next();
    small.events.clear();
    large.events.clear();
    table.Edit();
    table.FieldByName("Name").SetAsString("x");
    table.Post();
    // The update notice comes before the links hear of browsing, while the edit is still open.
    Expect("edit and post", {0, 1, 3}, {0, 1, 5},
           {"check", "editing", "record", "record Name", "update", "check", "browsing", "changed"});
}

TEST_F(Links, DisabledControlsSeeOnlyUpdateAndCheckThenOneChange)
{
    table.DisableControls();
    table.Next();
    table.Next();
    table.Edit();
    table.FieldByName("Name").SetAsString("x");
    table.Post();
    // The two moves and Edit leave one check each, Post leaves update and check, and setting the
    // field leaves nothing.
    EXPECT_TRUE(table.ControlsDisabled());
    // The views were not moved; the active record is the dataset's.
    Expect("disabled", {0, 2, 3}, {0, 2, 5}, {"check", "check", "check", "update", "check"});
    table.EnableControls();
    EXPECT_FALSE(table.ControlsDisabled());
    Expect("enabled", {0, 2, 3}, {0, 2, 5}, {"changed"});
    // An open or a close meanwhile sends the state change first.
    table.DisableControls();
    table.Close();
    table.EnableControls();
    // The whole log is this one entry, so closing under disabled controls sent no check of its
    // own.
    EXPECT_EQ(small.events, Events{"inactive"});
    EXPECT_FALSE(small.Active());
}

TEST_F(Links, SourcesAndLinksLetGoOfEachOther)
{
    // A disabled source reports itself inactive although its table stays open.
    source.SetEnabled(false);
    EXPECT_FALSE(small.Active());
    EXPECT_EQ(source.State(), dsInactive);
    source.SetEnabled(true);
    EXPECT_TRUE(small.Active());
    {
        TRecordingLink wide;
        wide.SetBufferCount(9);
        wide.SetDataSource(&source);
        EXPECT_EQ(table.BufferCount(), 9);
    }
    // Destroying the widest link lets the window shrink back to the next largest need.
    EXPECT_EQ(table.BufferCount(), 5);
    auto other = std::make_unique<TDataSource>(nullptr);
    TDataLink link;
    link.SetDataSource(other.get());
    // The link was attached while the source had no dataset; it becomes active once the source
    // gets an open one.
    other->SetDataSet(&table);
    EXPECT_TRUE(link.Active());
    other.reset();
    EXPECT_EQ(link.DataSource(), nullptr);
    EXPECT_FALSE(link.Active());
    // Only the fixture's source is left, so the destroyed one has also removed itself from the
    // table.
    EXPECT_EQ(table.DataSourceCount(), 1);
}

TEST(LinksLifetime, DestroyedDatasetClearsItsSources)
{
    TDataSource source(nullptr);
    TRecordingLink link;
    link.SetDataSource(&source);
    {
        dbtest::TWindowTable table;
        dbtest::OpenWithRows(table, 2);
        source.SetDataSet(&table);
        EXPECT_TRUE(link.Active());
        table.Close();
    }
    // The source outlives the table and would hold a dangling pointer if the table did not clear
    // it.
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
}

class TDetailTable : public dbtest::TWindowTable {
public:
    TDataSource* master = nullptr;
    TDataSource* GetDataSource() override { return master; }
};

// The walk goes from a source to its dataset and on to that dataset's master source. From
// sourceOfB it passes b and sourceOfA and reaches a; from sourceOfA it ends at a, which has no
// master, so b is not found.
TEST(LinksLifetime, IsLinkedToFollowsTheChain)
{
    TDetailTable a, b;
    TDataSource sourceOfA(nullptr), sourceOfB(nullptr);
    sourceOfA.SetDataSet(&a);
    sourceOfB.SetDataSet(&b);
    b.master = &sourceOfA;
    EXPECT_TRUE(a.IsLinkedTo(&sourceOfB));
    EXPECT_TRUE(a.IsLinkedTo(&sourceOfA));
    EXPECT_FALSE(b.IsLinkedTo(&sourceOfA));
}

TEST(MasterLink, ResolvesFieldsAndReportsChanges)
{
    dbtest::TWindowTable master;
    TDataSource source(nullptr);
    source.SetDataSet(&master);
    TMasterDataLink link;
    int changes = 0, disables = 0;
    link.OnMasterChange = [&] { ++changes; };
    link.OnMasterDisable = [&] { ++disables; };
    // The names are given before any dataset is open and resolve when the master opens. The blank
    // after the semicolon is not part of the second name.
    link.SetFieldNames("Id; Name");
    link.SetDataSource(&source);
    dbtest::OpenWithRows(master, 3);
    ASSERT_EQ(link.Fields().size(), 2u);
    EXPECT_EQ(link.Fields()[1]->FieldName(), "Name");
    // Opening and filling the master may have reported changes; only the move below is to be
    // counted.
    changes = 0;
    master.Next();
    EXPECT_EQ(changes, 1);
    master.Close();
    EXPECT_EQ(disables, 1);
    EXPECT_TRUE(link.Fields().empty());
}

}  // namespace

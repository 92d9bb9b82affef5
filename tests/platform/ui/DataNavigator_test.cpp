/*
 * Checks that the navigator's buttons mirror and drive the dataset behind it. The fixture links a
 * table, a data source and a navigator under a scripted dialog service; tests then move or edit
 * the table and read which buttons are enabled, or click buttons and read the table. Button states
 * are condensed into a nine-character string, so one comparison covers the whole bar.
 * Confirmations and errors are read back from the recorded messages.
 */
#include "platform/ui/DataNavigator.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "platform/db/links/DataSource.h"
#include "platform/win/Exceptions.h"
#include "platform/ui/ScriptedDialogService.h"
#include "tests/platform/db/support/DbTestSupport.h"
#include "tests/support/QtTestSupport.h"

using namespace platform::ui;
using platform::db::TDataSource;

namespace {

// The order is shared: the letters in Enabled and the names and hints in the first test are
// matched to these buttons by index.
constexpr TNavigateBtn kAll[] = {TNavigateBtn::nbFirst, TNavigateBtn::nbPrior,  TNavigateBtn::nbNext,
                                 TNavigateBtn::nbLast,  TNavigateBtn::nbInsert, TNavigateBtn::nbDelete,
                                 TNavigateBtn::nbPost,  TNavigateBtn::nbCancel, TNavigateBtn::nbRefresh};

// "FPNLIDSCR" with '-' for a disabled button.
std::string Enabled(const TDataNavigator& navigator)
{
    // P is Prior, so Post is written S.
    static const char letters[] = "FPNLIDSCR";
    std::string out;
    for (int i = 0; i < kNavigateBtnCount; ++i)
        out += navigator.Button(kAll[i])->isEnabled() ? letters[i] : '-';
    return out;
}

std::vector<int> Ids(platform::db::TMemTable& table)
{
    std::vector<int> ids;
    // Moves the cursor to the end of the table; callers must position it again before acting on a
    // given row.
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("Id").AsInteger());
    return ids;
}

struct NavigatorFixture : ::testing::Test {
    NavigatorFixture()
    {
        source.SetDataSet(&table);
        navigator.SetDataSource(&source);
    }
    // Unlinks the navigator while all members still exist. It is also declared last, so it is
    // destroyed before the source and the table.
    ~NavigatorFixture() override { navigator.SetDataSource(nullptr); }

    TScriptedDialogService dialogs;
    TDialogServiceScope scope{dialogs};
    dbtest::TWindowTable table;
    TDataSource source{nullptr};
    TDataNavigator navigator;
};

TEST_F(NavigatorFixture, ButtonsCarryTheirNamesHintsAndFlatLook)
{
    const char* names[] = {"First", "Prior", "Next", "Last", "Insert", "Delete", "Post", "Cancel", "Refresh"};
    const char* hints[] = {"First record", "Prior record", "Next record", "Last record", "Insert record",
                           "Delete record", "Post edit", "Cancel edit", "Refresh data"};
    for (int i = 0; i < kNavigateBtnCount; ++i) {
        QToolButton* button = navigator.findChild<QToolButton*>(QString::fromLatin1(names[i]));
        ASSERT_NE(button, nullptr) << names[i];
        // The lookup by object name and the one by enum value must give the same widget.
        EXPECT_EQ(button, navigator.Button(kAll[i]));
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(hints[i]));
        EXPECT_TRUE(button->autoRaise());
    }
    navigator.SetShowHint(false);
    EXPECT_TRUE(navigator.Button(TNavigateBtn::nbFirst)->toolTip().isEmpty());
    navigator.SetButtonVisible(TNavigateBtn::nbRefresh, false);
    EXPECT_TRUE(navigator.Button(TNavigateBtn::nbRefresh)->isHidden());
}

TEST_F(NavigatorFixture, EnablementFollowsTheDataset)
{
    EXPECT_EQ(Enabled(navigator), "---------");  // closed

    dbtest::OpenWithRows(table, 0);
    EXPECT_EQ(Enabled(navigator), "----I---R");  // empty: nothing to move to or delete

    table.Append();
    table.FieldByName("Id").SetAsInteger(1);
    // Drops the four movement letters and checks the rest: while a row is edited, only Post and
    // Cancel are enabled.
    EXPECT_EQ(Enabled(navigator).substr(4), "--SC-");  // editing
    table.Post();
    table.Append();
    table.FieldByName("Id").SetAsInteger(2);
    table.Post();
    table.First();
    EXPECT_EQ(Enabled(navigator), "--NLID--R");  // at the start
    // There are two rows. The first Next reaches row 2 and the second runs into the end, which is
    // what turns Next and Last off.
    table.Next();
    table.Next();
    EXPECT_EQ(Enabled(navigator), "FP--ID--R");  // at the end
    table.Prior();
    // The cursor is back on row 1, yet First and Prior stay enabled: the start only counts once
    // First, or a move beyond it, has reported it.
    EXPECT_EQ(Enabled(navigator), "FPNLID--R");

    table.Close();
    EXPECT_EQ(Enabled(navigator), "---------");
}

TEST_F(NavigatorFixture, ClicksMoveAndEditTheDataset)
{
    dbtest::OpenWithRows(table, 4);
    // The clicks go to Id 4, back to 3, then to 1 and on to 2, which is where the insert below
    // takes place.
    QTest::mouseClick(navigator.Button(TNavigateBtn::nbLast), Qt::LeftButton);
    EXPECT_EQ(table.FieldByName("Id").AsInteger(), 4);
    QTest::mouseClick(navigator.Button(TNavigateBtn::nbPrior), Qt::LeftButton);
    EXPECT_EQ(table.FieldByName("Id").AsInteger(), 3);
    QTest::mouseClick(navigator.Button(TNavigateBtn::nbFirst), Qt::LeftButton);
    QTest::mouseClick(navigator.Button(TNavigateBtn::nbNext), Qt::LeftButton);
    EXPECT_EQ(table.FieldByName("Id").AsInteger(), 2);

    QTest::mouseClick(navigator.Button(TNavigateBtn::nbInsert), Qt::LeftButton);
    EXPECT_EQ(table.State(), platform::db::dsInsert);
    EXPECT_TRUE(table.FieldByName("Id").IsNull());  // a new row starts empty
    table.FieldByName("Id").SetAsInteger(9);
    QTest::mouseClick(navigator.Button(TNavigateBtn::nbPost), Qt::LeftButton);
    // The new row goes in before the current one, so 9 stands ahead of 2.
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 9, 2, 3, 4}));

    table.Last();
    QTest::mouseClick(navigator.Button(TNavigateBtn::nbInsert), Qt::LeftButton);
    table.FieldByName("Id").SetAsInteger(10);
    QTest::mouseClick(navigator.Button(TNavigateBtn::nbCancel), Qt::LeftButton);
    // The cancelled row with Id 10 leaves no trace.
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 9, 2, 3, 4}));
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(NavigatorFixture, DeleteAsksFirst)
{
    struct Case {
        TModalResult answer;
        std::vector<int> after;
    };
    // Both cases use the same table, so their order matters: the refused delete must leave all
    // three rows for the confirmed one.
    const Case cases[] = {{mrCancel, {1, 2, 3}}, {mrOk, {1, 3}}};
    dbtest::OpenWithRows(table, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Ids left the cursor at the end, so each round goes back to the row with Id 2.
        table.First();
        table.Next();
        // Queued before the click, because the question is answered while the click is handled.
        dialogs.QueueMessageAnswer(c.answer);
        QTest::mouseClick(navigator.Button(TNavigateBtn::nbDelete), Qt::LeftButton);
        ASSERT_FALSE(dialogs.Messages().empty());
        // Messages add up over both rounds, so the latest one is checked.
        EXPECT_EQ(dialogs.Messages().back().text, QStringLiteral("Delete record?"));
        EXPECT_EQ(dialogs.Messages().back().type, TMsgDlgType::mtConfirmation);
        EXPECT_EQ(Ids(table), c.after);
    }
}

TEST_F(NavigatorFixture, AFailingCallGoesToTheErrorDisplay)
{
    dbtest::OpenWithRows(table, 1);
    table.Edit();
    table.FieldByName("Id").SetAsString("7");
    // A refused post is shown; the navigator and the dataset stay editing.
    table.BeforePost = [](platform::db::TDataSet&) { throw platform::EDatabaseError("Post refused"); };
    QTest::mouseClick(navigator.Button(TNavigateBtn::nbPost), Qt::LeftButton);
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].text, QStringLiteral("Post refused"));
    EXPECT_EQ(table.State(), platform::db::dsEdit);
    EXPECT_EQ(Enabled(navigator).substr(4), "--SC-");
    // Removes the refusing handler and ends the edit before the fixture is torn down.
    table.BeforePost = nullptr;
    table.Cancel();
}

}  // namespace

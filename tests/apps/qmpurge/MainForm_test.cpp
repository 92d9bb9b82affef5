// The window of qmpurge: its components, the grid over the removal list, the keys and
// buttons, closing, and the start without a list.
#include "tests/apps/qmpurge/QmPurgeTestSupport.h"

#include "apps/qmpurge/PurgeSettings.h"

namespace qmpurgetest {
namespace {

const char kRemoved[] = "OK, Selected Forms removed from your System!";
const char kClosed[] = "Cannot perform this operation on a closed dataset";

class MainFormTest : public QmPurgeTest {
public:
    // The rows go in sorted neither by name nor by ID, and in mixed letter case, so that the order
    // the grid shows has to come from the index. The form is not built yet; Form() does that on
    // first use and finds the list in place.
    MainFormTest() { MakeList({{6, "b 160"}, {1, "A 145"}, {2, "c 45"}, {0, "D none"}}); }

    TDataGrid& Grid() { return *Form().WwDBGrid1(); }
    void ClickCell(int row, int column)
    {
        // A table view takes its mouse events at the viewport, so the click is sent there and not
        // to the view.
        QTest::mouseClick(Grid().View()->viewport(), Qt::LeftButton, {}, Grid().CellRect(row, column).center());
    }
    void KeyToGrid(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(Grid().View(), static_cast<Qt::Key>(key), modifiers);
    }
    std::vector<std::string> GridNames()
    {
        std::vector<std::string> names;
        for (int row = 0; row < Grid().VisibleRowCount(); ++row) names.push_back(Grid().CellText(row, 1).toStdString());
        return names;
    }
};

TEST_F(MainFormTest, ComponentsNamesAndTexts)
{
    TMainForm& f = Form();
    EXPECT_EQ(f.windowTitle(), "Remove Selected Forms 2009");
    EXPECT_EQ(f.size(), QSize(453, 473));
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_EQ(f.Label1()->objectName(), "Label1");
    EXPECT_EQ(f.Label1()->text().toStdString(), "Click  each check box then click OK to remove those ");
    EXPECT_EQ(f.Label2()->objectName(), "Label2");
    EXPECT_EQ(f.Label2()->text().toStdString(), "Forms from your system.  Click Cancel to Abort. ");
    EXPECT_EQ(f.BitBtn1()->objectName(), "BitBtn1");
    EXPECT_EQ(f.BitBtn1()->text(), "OK");
    EXPECT_FALSE(f.BitBtn1()->icon().isNull());
    EXPECT_EQ(f.BitBtn2()->objectName(), "BitBtn2");
    EXPECT_EQ(f.BitBtn2()->text(), "Cancel");
    EXPECT_FALSE(f.BitBtn2()->icon().isNull());
    EXPECT_EQ(f.WwDBGrid1()->objectName(), "wwDBGrid1");
    EXPECT_TRUE(f.WwDBGrid1()->font().bold());
    EXPECT_EQ(f.WwDBGrid1()->font().pointSize(), 9);
    EXPECT_EQ(f.WwDeleteTblDS().Name(), "wwDeleteTblDS");
    EXPECT_EQ(f.WwDeleteTbl().Name(), "wwDeleteTbl");
    EXPECT_EQ(f.WwDeleteTbl().IndexName(), "FormNameKey");
    EXPECT_EQ(f.WwDeleteTbl().TableName(), "qmpurge.dat");
    EXPECT_EQ(f.findChild<QWidget*>("wwDBGrid1"), f.WwDBGrid1());
    EXPECT_FALSE(testsupport::SaveWindowPicture(f, "qmpurge").isEmpty());
}

// Letter case does not count in the order: by byte values D none would come before b 160. Typing
// into the name column must neither start an edit nor change the text.
TEST_F(MainFormTest, GridListsFormNameOrderWithoutId)
{
    ASSERT_EQ(Grid().ColumnCount(), 2);
    EXPECT_EQ(Grid().ColumnTitle(0), "Remove");
    EXPECT_TRUE(Grid().ColumnIsCheckBox(0));
    EXPECT_EQ(Grid().ColumnTitle(1), "Acord Form Name");
    EXPECT_FALSE(Grid().ColumnEditable(1));
    EXPECT_FALSE(Grid().View()->verticalHeader()->isVisible());  // no indicator column
    EXPECT_EQ(GridNames(), (std::vector<std::string>{"A 145", "b 160", "c 45", "D none"}));

    ClickCell(1, 1);
    Grid().setFocus();
    QTest::keyClicks(Grid().View(), "xyz");
    EXPECT_EQ(Form().WwDeleteTbl().State(), platform::db::dsBrowse);
    EXPECT_EQ(GridNames()[1], "b 160");
}

// OK follows the tick directly, so the tick has to count without a move to another row first. ID 6
// leads to ObjectID 73 and to the names 160.wmf to 160p4.wmf; 160p5.wmf, also in the folder, is
// not asked for. The form is closed before the list is read back.
TEST_F(MainFormTest, TickThenOkAtOnceRemovesThatForm)
{
    Grid().setFocus();
    ClickCell(1, 0);  // "b 160", ID 6
    EXPECT_TRUE(Grid().CellChecked(1, 0));
    QTest::mouseClick(Form().BitBtn1(), Qt::LeftButton);
    EXPECT_EQ(actions, (TActions{"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 73", "delete 160.wmf", "delete 160p2.wmf",
                                 "delete 160p3.wmf", "delete 160p4.wmf"}));
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, TMsgDlgType>>{{kRemoved, TMsgDlgType::mtInformation}}));
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(CloseForm());
    EXPECT_EQ(ListRows(), (std::vector<TListRow>{{1, "A 145", false}, {2, "c 45", false}, {0, "D none", false}}));
}

// Return posts the tick in row 0, so it survives; the tick in row 2 is still unposted when Escape
// withdraws it. Neither key may set off the form's own buttons from within the grid.
TEST_F(MainFormTest, EnterInTheGridPostsAndRunsNothingEscapeCancels)
{
    Grid().setFocus();
    ClickCell(0, 0);
    KeyToGrid(Qt::Key_Return);
    EXPECT_EQ(Form().WwDeleteTbl().State(), platform::db::dsBrowse);
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_EQ(quits, 0);

    ClickCell(2, 0);
    KeyToGrid(Qt::Key_Escape);
    EXPECT_EQ(Form().WwDeleteTbl().State(), platform::db::dsBrowse);
    EXPECT_FALSE(Grid().CellChecked(2, 0));
    EXPECT_TRUE(Grid().CellChecked(0, 0));
    EXPECT_TRUE(Form().isVisible());
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_EQ(quits, 0);

    // Outside the grid Enter presses OK.
    Form().BitBtn2()->setFocus();
    Form().setFocus();
    QTest::keyClick(&Form(), Qt::Key_Return);
    EXPECT_EQ(quits, 1);
}

// Two rows are ticked so that Cancel has to clear more than the current record.
TEST_F(MainFormTest, CancelUnticksEveryRowAndEnds)
{
    ClickCell(0, 0);
    ClickCell(2, 0);
    QTest::mouseClick(Form().BitBtn2(), Qt::LeftButton);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_EQ(ListRows(), (std::vector<TListRow>{{1, "A 145", false}, {6, "b 160", false}, {2, "c 45", false}, {0, "D none", false}}));
    EXPECT_EQ(ProgramFolderFiles(), ProgramFilesWithout({}));
}

// Closing without a button must leave the same list as Cancel; the last row, with ID 0, is ticked
// as well.
TEST_F(MainFormTest, ClosingByTheTitleBarUnticks)
{
    ClickCell(0, 0);
    ClickCell(3, 0);
    EXPECT_TRUE(CloseForm());
    EXPECT_TRUE(dialogs.Messages().empty());
    EXPECT_EQ(ListRows(), (std::vector<TListRow>{{1, "A 145", false}, {6, "b 160", false}, {2, "c 45", false}, {0, "D none", false}}));
    EXPECT_TRUE(actions.empty());
}

TEST_F(MainFormTest, CtrlDeleteRemovesOnlyTheListRow)
{
    Grid().setFocus();
    ClickCell(1, 1);
    // The answer has to be queued before the key, because the question is asked and answered while
    // keyClick runs. Cancel comes first and leaves four rows; OK then removes b 160 from the list
    // and touches neither the files nor MENU.DAT.
    dialogs.QueueMessageAnswer(mrCancel);
    KeyToGrid(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Grid().VisibleRowCount(), 4);
    dialogs.QueueMessageAnswer(mrOk);
    KeyToGrid(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(dialogs.Messages().size(), 2u);
    EXPECT_EQ(dialogs.Messages()[1].text, "Delete record?");
    EXPECT_EQ(GridNames(), (std::vector<std::string>{"A 145", "c 45", "D none"}));
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(ProgramFolderFiles(), ProgramFilesWithout({}));
    EXPECT_EQ(MenuRows(), MenuWithout({}));
}

TEST_F(MainFormTest, FormCloseWithTheListHeldStillCloses)
{
    // The form's own table has to be closed first, or it would itself stand in the way of the
    // peer's exclusive open.
    Form().WwDeleteTbl().Close();
    testsupport::PeerProcess peer(tabletest::TablePeerProgram());
    ASSERT_EQ(peer.Ask("open " + data + " qmpurge exclusive"), "ok");
    EXPECT_TRUE(CloseForm());
    EXPECT_FALSE(Form().isVisible());
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtError);
    // Only the 22 fixed characters are compared, as the error's details follow them.
    EXPECT_EQ(dialogs.Messages()[0].text.left(22), "Vellum Engine Error # ");
    EXPECT_FALSE(Form().WwDeleteTbl().Active());
}

// Uses the plain fixture, so no list is made, and removes the data folder before the first Form()
// call builds the window. Opening gives one box and the two buttons one each, three in total; the
// program does not quit, and no wait cursor may be left behind.
TEST_F(QmPurgeTest, DataFolderMissing)
{
    std::filesystem::remove_all(data);
    Form();
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtError);
    EXPECT_TRUE(Form().isVisible());
    EXPECT_EQ(Form().WwDBGrid1()->VisibleRowCount(), 0);
    QTest::mouseClick(Form().BitBtn1(), Qt::LeftButton);
    QTest::mouseClick(Form().BitBtn2(), Qt::LeftButton);
    ASSERT_EQ(dialogs.Messages().size(), 3u);
    EXPECT_EQ(dialogs.Messages()[1].text, kClosed);
    EXPECT_EQ(dialogs.Messages()[2].text, kClosed);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(actions.empty());
    EXPECT_TRUE(CloseForm());
    EXPECT_EQ(dialogs.Messages().size(), 3u);
}

TEST_F(QmPurgeTest, DataFolderSettings)
{
    struct {
        const char* ini;
        const char* folder;
    } cases[] = {
        {"[Other]\r\nData=x\r\n", "c:\\qms\\data/"},
        {"[Directories]\r\nData=d:\\forms\\\r\n", "d:\\forms\\"},
        {"[Directories]\r\nData=/srv/forms/\r\n", "/srv/forms/"},
        {"[Directories]\r\nData=/srv/forms\r\n", "/srv/forms/"},
    };
    for (const auto& c : cases) {
        WriteBytes(windows + "/qms.ini", c.ini);
        EXPECT_EQ(qmpurge::GetDataFolder(), c.folder) << c.ini;
    }
}

}  // namespace
}  // namespace qmpurgetest

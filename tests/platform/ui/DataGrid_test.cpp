/*
 * Drives a data grid with simulated clicks and keys and checks both sides of the link: what the
 * grid displays and what state and rows the dataset ends with. GridFixture builds a shown window
 * over a small in-memory table and installs a scripted dialog service, so message boxes are
 * recorded and answered without a user. Most behaviours are rows of a table, each with an action
 * and a check, run by one parameterized test on a fresh fixture. The plain tests at the end cover
 * column setup, scrolling through more rows than fit, and a closed dataset.
 */
#include "platform/ui/DataGrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/links/DataSource.h"
#include "platform/db/memory/MemTable.h"
#include "platform/ui/ScriptedDialogService.h"
#include "platform/win/Exceptions.h"
#include "tests/support/QtTestSupport.h"

using namespace platform::ui;
using namespace platform::db;

namespace {

// A window with a grid over an in-memory table (Tick, Name, Id read-only, Born) and a
// button to take the focus away.
class GridFixture {
public:
    // Members are destroyed in reverse order, so the order here matters: the window goes first
    // among these three and takes the grid with it while the source and table the grid is linked
    // to still exist.
    TMemTable table{nullptr};
    TDataSource source{nullptr};
    QWidget window;
    // The window is the Qt parent and deletes both the grid and the button; these pointers own
    // nothing.
    TDataGrid* grid = new TDataGrid(&window);
    QPushButton* button = new QPushButton("OK", &window);
    TScriptedDialogService dialogs;
    // Installed before the constructor body runs, so a box raised while the table is filled would
    // be recorded too.
    TDialogServiceScope scope{dialogs};

    explicit GridFixture(int rows = 3)
    {
        table.FieldDefs().Add("Id", ftInteger);
        table.FieldDefs().Add("Name", ftString, 20);
        table.FieldDefs().Add("Tick", ftBoolean);
        table.FieldDefs().Add("Born", ftDate);
        table.Open();
        for (int i = 1; i <= rows; ++i) {
            table.Append();
            table.FieldByName("Id").SetAsInteger(i);
            table.FieldByName("Name").SetAsString("name " + std::to_string(i));
            table.FieldByName("Tick").SetAsBoolean(false);
            table.FieldByName("Born").SetAsString("3/5/2004");
            table.Post();
        }
        // Appending leaves the cursor on the last row; the cases start from the row with Id 1.
        table.First();
        source.SetDataSet(&table);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(grid);
        layout->addWidget(button);
        grid->SetOptions(dgDefaultOptions | dgTabs);
        // Grid columns differ in order from the table's fields: 0 is Tick, 1 Name, 2 Id and 3
        // Born, and the cases use these indexes. An empty title falls back to the field name, the
        // third value is a width in characters, and the two flags mark a column read-only and a
        // check box.
        grid->SetColumns({{"Tick", "Remove", 5, false, true},
                          {"Name", "", 20, false, false},
                          {"Id", "", 5, true, false},
                          {"Born", "", 0, false, false}});
        grid->SetDataSource(&source);
        window.resize(400, 300);
        window.show();
        grid->setFocus();
        // Lets the window be shown and laid out before a case asks for cell rectangles or sends
        // keys.
        QApplication::processEvents();
    }

    QTableView* View() const { return grid->View(); }
    QWidget* Viewport() const { return grid->View()->viewport(); }
    // The row is the zero-based row on view, not the Id: with the first record on top, Click(1, 0)
    // hits the tick of Id 2.
    void Click(int row, int column) { QTest::mouseClick(Viewport(), Qt::LeftButton, {}, grid->CellRect(row, column).center()); }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Keys go to whichever widget has the focus, so after F2 opens a cell editor the same call
        // types into that editor.
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
    }
    void Type(const char* text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    int CurrentId() { return table.FieldByName("Id").AsInteger(); }
    std::vector<bool> Ticks()
    {
        std::vector<bool> ticks;
        // Settles a pending edit first, so a tick that is still unposted is counted.
        table.CheckBrowseMode();
        // The walk leaves the cursor at the end of the table, so checks of the current record must
        // come before a call to Ticks.
        for (table.First(); !table.Eof(); table.Next()) ticks.push_back(table.FieldByName("Tick").AsBoolean());
        return ticks;
    }
};

// A case is run as act, then pending events, then check. An ASSERT that fails inside act leaves
// only that lambda, so check still runs.
struct GridCase {
    const char* name;
    std::function<void(GridFixture&)> act;
    std::function<void(GridFixture&)> check;
};

const GridCase kGridCases[] = {
    {"OneClickTogglesACheckBox",
     [](GridFixture& f) { f.Click(1, 0); },
     [](GridFixture& f) {
         // The current record and state are read before Ticks, which would change both.
         EXPECT_EQ(f.CurrentId(), 2);
         EXPECT_EQ(f.table.State(), dsEdit);
         EXPECT_TRUE(f.grid->CellChecked(1, 0));
         EXPECT_EQ(f.Ticks(), (std::vector<bool>{false, true, false}));
     }},
    {"SpaceAndASecondClickToggleBack",
     [](GridFixture& f) {
         // The first click ticks row 1 and the second unticks it; Down moves to row 2, where Space
         // sets the one tick that remains.
         f.Click(0, 0);
         f.Click(0, 0);
         f.Key(Qt::Key_Down);
         f.Key(Qt::Key_Space);
     },
     [](GridFixture& f) { EXPECT_EQ(f.Ticks(), (std::vector<bool>{false, true, false})); }},
    {"ReadOnlyColumnRefusesTyping",
     [](GridFixture& f) {
         // Typing, F2 and Enter all meet the read-only Id column, and none of them may start an
         // edit or alter the 1 shown there.
         f.Click(0, 2);
         f.Type("77");
         f.Key(Qt::Key_F2);
         f.Key(Qt::Key_Return);
     },
     [](GridFixture& f) {
         EXPECT_FALSE(f.grid->ColumnEditable(2));
         EXPECT_EQ(f.table.State(), dsBrowse);
         EXPECT_EQ(f.CurrentId(), 1);
         EXPECT_EQ(f.grid->CellText(0, 2), "1");
     }},
    {"TypingEditsTheCellAndEnterPosts",
     [](GridFixture& f) {
         f.Click(1, 1);
         f.Key(Qt::Key_F2);
         // Puts the caret behind the existing text, so the typed letter extends "name 2" to "name
         // 2x" instead of replacing it.
         f.Key(Qt::Key_End);
         f.Type("x");
         f.Key(Qt::Key_Return);
     },
     [](GridFixture& f) {
         EXPECT_EQ(f.table.State(), dsBrowse);
         EXPECT_EQ(f.grid->CellText(1, 1), "name 2x");
     }},
    {"TextsCrossTheCodePage",
     [](GridFixture& f) {
         f.table.Edit();
         // Field text is held as code page bytes: E9 is the single Windows-1252 byte for an
         // accented e, and the grid must show it as U+00E9.
         f.table.FieldByName("Name").SetAsString("caf\xE9");
         f.table.Post();
         f.Click(1, 1);
         f.Key(Qt::Key_F2);
         // F2 moves the focus into the editor, which is how the case gets hold of it.
         auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
         ASSERT_NE(editor, nullptr);
         editor->insert(QString::fromUtf8("\u03A9"));
         f.Key(Qt::Key_Return);
     },
     [](GridFixture& f) {
         EXPECT_EQ(f.grid->CellText(0, 1), QString::fromUtf8("caf\u00E9"));
         EXPECT_EQ(f.grid->CellText(1, 1), "name 2");  // no form in Windows-1252: refused
         EXPECT_EQ(f.table.State(), dsBrowse);
     }},
    {"TabMovesBetweenCellsAndOnToTheNextRow",
     [](GridFixture& f) {
         // From column 2 the first Tab reaches Born in column 3, the last one; the second wraps to
         // column 0 of the next row and moves the dataset with it.
         f.Click(0, 2);
         f.Key(Qt::Key_Tab);
         f.Key(Qt::Key_Tab);
     },
     [](GridFixture& f) {
         EXPECT_EQ(f.CurrentId(), 2);
         EXPECT_EQ(f.grid->SelectedColumn(), 0);
         EXPECT_EQ(f.View()->currentIndex().row(), 1);
         EXPECT_EQ(f.View()->currentIndex().column(), 0);
     }},
    {"EscapeCancelsTheEdit",
     [](GridFixture& f) {
         f.Click(2, 0);
         f.Key(Qt::Key_Escape);
     },
     [](GridFixture& f) {
         EXPECT_EQ(f.table.State(), dsBrowse);
         EXPECT_EQ(f.Ticks(), (std::vector<bool>{false, false, false}));
     }},
    {"InsertWithoutChangeGoesWhenTheGridIsLeft",
     [](GridFixture& f) {
         // The new row has no change in it when the focus leaves, so it is dropped and the count
         // stays at 3.
         f.Key(Qt::Key_Insert);
         f.button->setFocus();
     },
     [](GridFixture& f) {
         EXPECT_EQ(f.table.State(), dsBrowse);
         EXPECT_EQ(f.table.RecordCount(), 3);
     }},
    {"InsertWithAChangeStaysWhenTheGridIsLeft",
     [](GridFixture& f) {
         f.Key(Qt::Key_Insert);
         // Space changes the new row, which is enough for it to survive the loss of focus, still
         // unposted; the check posts it itself to reach 4 rows.
         f.Key(Qt::Key_Space);
         f.button->setFocus();
     },
     [](GridFixture& f) {
         EXPECT_EQ(f.table.State(), dsInsert);
         f.table.Post();
         EXPECT_EQ(f.table.RecordCount(), 4);
     }},
    {"CtrlDeleteAnsweredOkDeletesTheRow",
     [](GridFixture& f) {
         // The answer must be queued before the key is sent, since the box is raised and answered
         // while the key is handled.
         f.dialogs.QueueMessageAnswer(mrOk);
         f.Click(1, 1);
         f.Key(Qt::Key_Delete, Qt::ControlModifier);
     },
     [](GridFixture& f) {
         ASSERT_EQ(f.dialogs.Messages().size(), 1u);
         EXPECT_EQ(f.dialogs.Messages()[0].text, "Delete record?");
         EXPECT_EQ(f.dialogs.Messages()[0].type, TMsgDlgType::mtConfirmation);
         EXPECT_EQ(f.table.RecordCount(), 2);
         // The cursor lands on the row that followed the deleted Id 2.
         EXPECT_EQ(f.CurrentId(), 3);
     }},
    {"CtrlDeleteCancelledKeepsTheRow",
     [](GridFixture& f) {
         f.dialogs.QueueMessageAnswer(mrCancel);
         f.Key(Qt::Key_Delete, Qt::ControlModifier);
     },
     [](GridFixture& f) {
         EXPECT_EQ(f.dialogs.Messages().size(), 1u);
         EXPECT_EQ(f.table.RecordCount(), 3);
     }},
    {"UnreadableDateShowsEmpty",
     [](GridFixture& f) {
         f.table.Edit();
         const std::int32_t badDay = 0;
         // Writes the raw day number, bypassing text conversion. The cell is then blank, the other
         // rows still show their dates, and no message box appears.
         f.table.FieldByName("Born").SetData(&badDay);
         f.table.Post();
     },
     [](GridFixture& f) {
         EXPECT_EQ(f.grid->CellText(0, 3), "");
         EXPECT_EQ(f.grid->CellText(1, 3), "3/5/2004");
         EXPECT_TRUE(f.dialogs.Messages().empty());
     }},
    {"FailingPostGoesToTheErrorDisplay",
     [](GridFixture& f) {
         // Set only after the fixture has posted its own rows, which would otherwise be refused as
         // well.
         f.table.BeforePost = [](TDataSet&) { throw platform::EDatabaseError("Post refused"); };
         f.Click(0, 0);
         f.Key(Qt::Key_Return);
     },
     [](GridFixture& f) {
         ASSERT_EQ(f.dialogs.Messages().size(), 1u);
         EXPECT_EQ(f.dialogs.Messages()[0].text, "Post refused");
         EXPECT_EQ(f.dialogs.Messages()[0].type, TMsgDlgType::mtError);
         EXPECT_EQ(f.table.State(), dsEdit);  // the tick waits for a post that succeeds
         EXPECT_TRUE(f.grid->CellChecked(0, 0));
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GridCase; failures then print the case name.
void PrintTo(const GridCase& c, std::ostream* out) { *out << c.name; }

class DataGridActions : public ::testing::TestWithParam<GridCase> {};

TEST_P(DataGridActions, Act)
{
    GridFixture fixture;
    GetParam().act(fixture);
    // Delivers events the action left queued, so the check sees the settled state.
    QApplication::processEvents();
    GetParam().check(fixture);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Grid, DataGridActions, ::testing::ValuesIn(kGridCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataGrid, ShowsTheColumnsTitlesAndTexts)
{
    GridFixture f;
    ASSERT_EQ(f.grid->ColumnCount(), 4);
    EXPECT_EQ(f.grid->ColumnTitle(0), "Remove");
    EXPECT_EQ(f.grid->ColumnTitle(1), "Name");
    EXPECT_TRUE(f.grid->ColumnIsCheckBox(0));
    EXPECT_EQ(f.grid->VisibleRowCount(), 3);
    EXPECT_EQ(f.grid->CellText(2, 1), "name 3");
    EXPECT_EQ(f.View()->model()->headerData(1, Qt::Horizontal).toString(), "Name");
    // Widths follow the characters: 20 for Name, 5 for Id.
    EXPECT_GT(f.View()->columnWidth(1), 3 * f.View()->columnWidth(2) / 2);
    testsupport::SaveWindowPicture(f.window, "DataGrid");
}

TEST(DataGrid, WithoutColumnsShowsEveryVisibleField)
{
    GridFixture f;
    // With an empty column list the grid takes the visible fields in definition order. Hiding Born
    // leaves Id, Name and Tick, and Tick is then an ordinary column, although its field is
    // Boolean.
    f.table.FieldByName("Born").SetVisible(false);
    f.grid->SetColumns({});
    ASSERT_EQ(f.grid->ColumnCount(), 3);
    EXPECT_EQ(f.grid->ColumnTitle(0), "Id");
    EXPECT_EQ(f.grid->ColumnTitle(2), "Tick");
    EXPECT_FALSE(f.grid->ColumnIsCheckBox(2));
}

TEST(DataGrid, ResizeSetsTheBufferCountAndKeysScrollTheDataset)
{
    // Fifty rows are more than the window can show, so the grid has to scroll the dataset.
    GridFixture f(50);
    const int rowsBefore = f.grid->VisibleRowCount();
    EXPECT_GT(rowsBefore, 1);
    EXPECT_LT(rowsBefore, 50);
    f.window.resize(400, 600);
    QApplication::processEvents();
    const int rowsAfter = f.grid->VisibleRowCount();
    EXPECT_GT(rowsAfter, rowsBefore);
    // The dataset's record buffers follow the number of rows on view.
    EXPECT_EQ(f.table.BufferCount(), rowsAfter);

    f.Key(Qt::Key_PageDown);
    // A page is the full number of rows on view: with 12 of them, the cursor would go from Id 1 to
    // Id 13.
    EXPECT_EQ(f.CurrentId(), 1 + rowsAfter);
    f.Key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(f.CurrentId(), 50);
    EXPECT_EQ(f.View()->currentIndex().row(), rowsAfter - 1);
    // The scroll bar holds the zero-based record position, so Id 50 is 49.
    EXPECT_EQ(f.grid->ScrollBar()->value(), 49);
    f.Key(Qt::Key_Up);
    EXPECT_EQ(f.CurrentId(), 49);
    f.Key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(f.CurrentId(), 1);
    EXPECT_EQ(f.grid->ScrollBar()->value(), 0);
    f.grid->ScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(f.CurrentId(), 2);
    // An angle delta of -120 is one wheel notch towards the user, and it moves three records, from
    // Id 2 to Id 5.
    QWheelEvent wheel(QPointF(5, 5), f.Viewport()->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, -120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.Viewport(), &wheel);
    EXPECT_EQ(f.CurrentId(), 5);
}

TEST(DataGrid, ClosedDatasetShowsNothing)
{
    GridFixture f;
    f.table.Close();
    EXPECT_EQ(f.grid->VisibleRowCount(), 0);
    EXPECT_EQ(f.View()->model()->rowCount(), 0);
    // With no open dataset the keys must do nothing, rather than raise an error that would end up
    // in a message box.
    f.Key(Qt::Key_Return);
    f.Key(Qt::Key_Down);
    EXPECT_TRUE(f.dialogs.Messages().empty());
    f.table.Open();  // empty again: a memory table loses its rows when closed
    f.table.Append();
    f.table.FieldByName("Name").SetAsString("back");
    f.table.Post();
    EXPECT_EQ(f.grid->VisibleRowCount(), 1);
    EXPECT_EQ(f.grid->CellText(0, 1), "back");
}

}  // namespace

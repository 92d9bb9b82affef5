// The editor form over a real CLIENTS.DAT: its components, editing through the grid and the
// navigator, and the locate dialog.

#include "tests/apps/qmrepair/EditorTestSupport.h"

#include <QListWidget>
#include <QTableView>

#include "platform/ui/DataGrid.h"
#include "platform/ui/DataNavigator.h"
#include "platform/ui/LocateDialog.h"
#include "platform/ui/LocateForm.h"

namespace qmrepairtest {
namespace {

using platform::ui::TDataGrid;
using platform::ui::TNavigateBtn;
using qmrepair::TfrmEdit;

// Each test gets its own folder with four clients: Smith, Jones, Smithers and Adams. Actions go
// through simulated mouse and keys, and the results are read from the grid or from the table
// itself.
class TableEditorTest : public ::testing::Test {
public:
    TableEditorTest()
    {
        vellum::DefaultSession()->SetActive(true);
        MakeClients(folder);
    }

    // A new editor over CLIENTS.DAT, shown without a modal loop.
    TfrmEdit& Open()
    {
        editor = std::make_unique<TfrmEdit>();
        // The full path goes into the table name, so no database name has to be set.
        editor->tbl()->SetTableName(folder + "CLIENTS.DAT");
        editor->tbl()->Open();
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        // Key and Type send to whichever widget has the focus, so the grid must have it before a
        // test starts typing.
        editor->wwDBGrid1()->setFocus();
        return *editor;
    }
    void CloseEditor()
    {
        // Closes as a user would before destroying, so whatever the form does with a pending
        // change on closing takes place here.
        editor->close();
        editor.reset();
    }

    TDataGrid& Grid() { return *editor->wwDBGrid1(); }
    void Click(int row, int column)
    {
        // Row and column count from 0. The event goes to the viewport, because that is the widget
        // of a Qt item view that takes the mouse.
        QTest::mouseClick(Grid().View()->viewport(), Qt::LeftButton, {}, Grid().CellRect(row, column).center());
    }
    // The focus is looked up for each key: once F2 has opened a cell, the keys that follow reach
    // the cell's own editor, not the grid.
    void Key(int key) { QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key)); }
    void Type(const char* text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    void Press(TNavigateBtn button) { QTest::mouseClick(editor->DBNavigator1()->Button(button), Qt::LeftButton); }
    std::vector<QString> Column(int column)
    {
        std::vector<QString> out;
        // Reads the cells the grid shows, not the table, so a row added elsewhere stays absent
        // until the grid is refreshed.
        for (int row = 0; row < Grid().VisibleRowCount(); ++row) out.push_back(Grid().CellText(row, column));
        return out;
    }

    // The order of these members matters. They are destroyed from the bottom up, so the editor
    // goes first, while the dialog service, the folder and the components it uses still exist.
    vellum::TComponentsScope components;
    testsupport::TempFolder temp;
    const std::string folder = temp.Dir();
    TScriptedDialogService dialogs;
    TDialogServiceScope scope{dialogs};
    std::unique_ptr<TfrmEdit> editor;
};

TEST_F(TableEditorTest, ComponentsNamesTextsAndSize)
{
    TfrmEdit& form = Open();
    EXPECT_EQ(form.objectName(), QStringLiteral("frmEdit"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Edit Quillmark Data Table"));
    EXPECT_EQ(form.size(), QSize(696, 480));
    // Compares the lookup by object name with the accessor, which proves that both the name and
    // the parent chain are right.
    EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("Panel1")), form.Panel1());
    EXPECT_EQ(form.findChild<platform::ui::TDataNavigator*>(QStringLiteral("DBNavigator1")), form.DBNavigator1());
    EXPECT_EQ(form.DBNavigator1()->parentWidget(), form.Panel1());
    EXPECT_EQ(form.SpeedButton1()->parentWidget(), form.Panel1());
    EXPECT_EQ(form.findChild<QToolButton*>(QStringLiteral("SpeedButton1")), form.SpeedButton1());
    EXPECT_EQ(form.SpeedButton1()->toolTip(), QStringLiteral("Find"));
    EXPECT_TRUE(form.SpeedButton1()->autoRaise());
    EXPECT_FALSE(form.SpeedButton1()->icon().isNull());
    EXPECT_EQ(form.SpeedButton1()->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(form.findChild<TDataGrid*>(QStringLiteral("wwDBGrid1")), form.wwDBGrid1());
    EXPECT_EQ(form.findChild<platform::ui::TLocateDialog*>(QStringLiteral("wwLocateDialog1")), form.wwLocateDialog1());
    EXPECT_EQ(form.ds()->Name(), "ds");
    EXPECT_EQ(form.tbl()->Name(), "tbl");
    EXPECT_EQ(form.tbl()->SessionName(), "Default");
    EXPECT_FALSE(form.tbl()->AutoDisplayLabels());
    EXPECT_FALSE(form.tbl()->CopyOnAppend());
    EXPECT_EQ(form.wwDBGrid1()->DataSource(), form.ds());
    EXPECT_EQ(form.DBNavigator1()->DataSource(), form.ds());
    EXPECT_EQ(form.ds()->DataSet(), form.tbl());
    // Visibility is asked relative to the form, so the answer does not depend on whether the form
    // itself is on screen.
    for (TNavigateBtn button : {TNavigateBtn::nbFirst, TNavigateBtn::nbPrior, TNavigateBtn::nbNext, TNavigateBtn::nbLast,
                                TNavigateBtn::nbInsert, TNavigateBtn::nbDelete, TNavigateBtn::nbPost,
                                TNavigateBtn::nbCancel, TNavigateBtn::nbRefresh})
        EXPECT_TRUE(form.DBNavigator1()->Button(button)->isVisibleTo(&form));
    const platform::ui::TLocateDialog& locate = *form.wwLocateDialog1();
    EXPECT_EQ(locate.Caption, QStringLiteral("Locate Field Value"));
    EXPECT_EQ(locate.MatchType, platform::ui::TLocateMatchType::mtPartialMatchStart);
    EXPECT_FALSE(locate.CaseSensitive);
    EXPECT_EQ(locate.SortFields, platform::ui::TLocateFieldOrder::fsSortByFieldName);
    EXPECT_EQ(locate.DefaultButton, platform::ui::TLocateDefaultButton::dbFindNext);
    EXPECT_TRUE(locate.ShowMessages);

    // The titles are the field names; the unreadable day of Jones shows as an empty cell.
    ASSERT_EQ(Grid().ColumnCount(), 5);
    const char* titles[] = {"Number", "Name", "Since", "Active", "Notes"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Grid().ColumnTitle(i), QString::fromLatin1(titles[i]));
    EXPECT_EQ(Column(1), (std::vector<QString>{"Smith", "Jones", "Smithers", "Adams"}));
    EXPECT_EQ(Grid().CellText(1, 2), QString());
    // The same column of Smith must hold text; otherwise a column that never shows anything would
    // pass the check above.
    EXPECT_FALSE(Grid().CellText(0, 2).isEmpty());
    EXPECT_FALSE(testsupport::SaveWindowPicture(form, QStringLiteral("qmrepair_table_editor")).isEmpty());
    // The day that cannot be read must not raise a message box either.
    EXPECT_TRUE(dialogs.Messages().empty());
}

// Each case acts on a fresh table through the form, closes it, and then compares the stored
// records with the initial ones after the case's own changes. A case that expects no change has an
// empty second function.
TEST_F(TableEditorTest, EditingThroughTheGridAndTheNavigatorReachesTheTable)
{
    struct Case {
        // Takes the fixture as a parameter, since the functions in the table capture nothing.
        const char* title;
        std::function<void(TableEditorTest&)> act;
        std::function<void(std::vector<TClient>&)> expect;  // changes to the initial records
    };
    const Case cases[] = {
        {"edit a cell and Post",
         [](TableEditorTest& t) {
             t.Click(0, 1);
             t.Key(Qt::Key_F2);
             // Puts the cursor behind the existing text, so that typing y turns Smith into Smithy.
             t.Key(Qt::Key_End);
             t.Type("y");
             t.Key(Qt::Key_Tab);  // the cell hands its text over; the row is being edited
             EXPECT_TRUE(t.editor->DBNavigator1()->Button(TNavigateBtn::nbPost)->isEnabled());
             t.Press(TNavigateBtn::nbPost);
         },
         [](std::vector<TClient>& r) { r[0].Name = "Smithy"; }},
        {"Insert starts empty, then Post",
         [](TableEditorTest& t) {
             t.Press(TNavigateBtn::nbInsert);
             vellum::TVellumTable& tbl = *t.editor->tbl();
             for (int i = 0; i < tbl.Fields().Count(); ++i) EXPECT_TRUE(tbl.Fields()[i].IsNull()) << i;
             // The values are set through the table's fields, not typed, so this case tests the
             // two navigator buttons alone. The fields left unset are expected to read back as 0,
             // false and empty text.
             tbl.FieldByName("Number").SetAsInteger(5);
             tbl.FieldByName("Name").SetAsString("Baker");
             t.Press(TNavigateBtn::nbPost);
         },
         [](std::vector<TClient>& r) { r.push_back({5, "Baker", 0, false, ""}); }},
        {"Delete answered yes",
         [](TableEditorTest& t) {
             // Makes Jones, row 1, the current record, which is the one Delete acts on.
             t.Click(1, 1);
             // Queued before the press, because the question is asked during the click and takes
             // its answer from the queue.
             t.dialogs.QueueMessageAnswer(mrOk);
             t.Press(TNavigateBtn::nbDelete);
         },
         [](std::vector<TClient>& r) { r.erase(r.begin() + 1); }},
        {"Delete answered no",
         [](TableEditorTest& t) {
             t.Click(1, 1);
             t.dialogs.QueueMessageAnswer(mrCancel);
             t.Press(TNavigateBtn::nbDelete);
         },
         [](std::vector<TClient>&) {}},
        {"Cancel restores",
         [](TableEditorTest& t) {
             // Row 3 is Adams; Cancel has to bring that name back in the grid as well as leave the
             // stored record alone.
             t.Click(3, 1);
             t.Key(Qt::Key_F2);
             t.Type("Zed");
             t.Key(Qt::Key_Tab);
             t.Press(TNavigateBtn::nbCancel);
             EXPECT_EQ(t.Grid().CellText(3, 1), QStringLiteral("Adams"));
         },
         [](std::vector<TClient>&) {}},
        {"Refresh shows a row another user added",
         [](TableEditorTest& t) {
             // A second table component over the same file plays the other user. It posts and
             // closes while the editor stays open.
             auto peer = TableAt(t.folder + "CLIENTS.DAT");
             peer->Open();
             peer->Append();
             peer->FieldByName("Number").SetAsInteger(6);
             peer->FieldByName("Name").SetAsString("Peer");
             peer->Post();
             peer->Close();
             // Still four rows: the grid does not pick up the new record by itself, so the five
             // rows below are the work of Refresh.
             EXPECT_EQ(t.Column(1).size(), 4u);
             t.Press(TNavigateBtn::nbRefresh);
             EXPECT_EQ(t.Column(1), (std::vector<QString>{"Smith", "Jones", "Smithers", "Adams", "Peer"}));
         },
         [](std::vector<TClient>& r) { r.push_back({6, "Peer", 0, false, ""}); }},
        {"a change left pending when the editor closes",
         [](TableEditorTest& t) {
             t.Click(2, 1);
             t.Key(Qt::Key_F2);
             t.Type("XX");
             t.Key(Qt::Key_Tab);
             // Makes sure a change really is pending. Closing must then drop it, as the stored
             // records are expected to stay as they were.
             EXPECT_EQ(t.editor->tbl()->State(), platform::db::dsEdit);
         },
         [](std::vector<TClient>&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Possible because the previous case closed its editor; each case then starts from the
        // same four records, whatever the last one changed.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        MakeClients(folder);
        Open();
        c.act(*this);
        // Has to come before the checks: they are about what reached the table, and Verify asks
        // for exclusive use of it.
        CloseEditor();
        std::vector<TClient> expected = InitialClients();
        c.expect(expected);
        EXPECT_EQ(ReadClients(folder), expected);
        EXPECT_TRUE(TTableMaker(folder).Verify("CLIENTS"));
    }
    // Both delete cases queued an answer, so none left shows that the question was asked each
    // time.
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);
}

TEST_F(TableEditorTest, LocateByStartOfValueAndFindNext)
{
    TfrmEdit& form = Open();
    // Created and shown without a modal loop, so that the steps can click its buttons and look at
    // the table in between.
    std::unique_ptr<platform::ui::TLocateForm> locate = form.wwLocateDialog1()->CreateForm(&form);
    locate->show();
    QListWidget* fields = locate->FieldsList();
    // Looks for the entry by its text, since the list is sorted by field name and not in the order
    // of the table.
    for (int i = 0; i < fields->count(); ++i)
        if (fields->item(i)->text() == QStringLiteral("Name")) fields->setCurrentRow(i);

    struct Step {
        const char* value;  // nullptr: keep the value
        bool first;         // "First", else "Find Next"
        const char* name;   // where the table stands afterwards
        bool miss;
    };
    // The steps build on each other. First with "smi" finds Smith, the next search finds Smithers,
    // and a third finds nothing and stays there. A First without a match does not move the table
    // either. "ADA" finds Adams because case is ignored.
    const Step steps[] = {
        {"smi", true, "Smith", false},
        {nullptr, false, "Smithers", false},
        {nullptr, false, "Smithers", true},  // nothing further: back where it started
        {"xyz", true, "Smithers", true},
        {"ADA", true, "Adams", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.value ? s.value : "(same)") + (s.first ? " First" : " Next"));
        const std::size_t boxes = dialogs.Messages().size();
        if (s.value != nullptr) {
            // The old value is cleared, or the typed text would be added to it. A step without a
            // value leaves the field alone and so repeats the search.
            locate->SearchValue()->clear();
            QTest::keyClicks(locate->SearchValue(), QString::fromLatin1(s.value));
        }
        QTest::mouseClick(s.first ? locate->FirstBtn() : locate->NextBtn(), Qt::LeftButton);
        EXPECT_EQ(form.tbl()->FieldByName("Name").AsString(), s.name);
        // Has to stop the test on failure, because the lines below read the last message and there
        // might be none.
        ASSERT_EQ(dialogs.Messages().size(), boxes + (s.miss ? 1 : 0));
        if (s.miss) {
            EXPECT_EQ(dialogs.Messages().back().text, QStringLiteral("No matching record found."));
            EXPECT_EQ(dialogs.Messages().back().type, TMsgDlgType::mtInformation);
        }
    }
    // The first form is gone before the button opens its own, so the two cannot be confused.
    locate.reset();

    // "Find" shows the dialog modally.
    TModalScript script;
    // Queued ahead of the click, which returns only after the modal dialog has been closed by this
    // action.
    script.Queue("LocateForm", [](QDialog& window) { QTest::mouseClick(static_cast<platform::ui::TLocateForm&>(window).CloseBtn(), Qt::LeftButton); });
    QTest::mouseClick(form.SpeedButton1(), Qt::LeftButton);
    EXPECT_EQ(script.Shown("LocateForm"), 1);
    EXPECT_EQ(script.Unused(), 0u);
}

}  // namespace
}  // namespace qmrepairtest

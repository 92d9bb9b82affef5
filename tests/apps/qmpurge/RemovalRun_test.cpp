// The removal run through the form: what is deleted, in which order, and what stays when the
// run stops part way.
#include "tests/apps/qmpurge/QmPurgeTestSupport.h"

#include <memory>
#include <optional>

namespace qmpurgetest {
namespace {

// Compared whole against the box text, so a change in punctuation or capitals fails the successful
// cases.
const char kRemoved[] = "OK, Selected Forms removed from your System!";

// In FormNameKey order: 1, 6, 2, 316, 251, 54, 68, 210, 245, -1, 32, 0.
const std::vector<TListRow> kStandardList{
    {1, "ACORD 145 Form"}, {2, "acord 45 Form"},  {6, "ACORD 160 Form"},  {68, "Form 137 IL"},
    {54, "Form 137 AK"},   {210, "Form 90 PR"},   {245, "form 90 VI"},    {251, "Form 133 MT"},
    {0, "Zero entry"},     {32, "No entry 32"},   {-1, "Negative entry"}, {316, "Beyond entry"}};

// What the form looked like when a box came up.
struct TAtBox {
    // True when no override cursor is set at that moment, so a wait cursor left on behind the box
    // shows up as false.
    bool normalCursor;
    bool tableOpen;
    // Sampled with the box up, because a table still holding its controls disabled would leave the
    // grid behind the box out of date.
    bool controlsDisabled;
    std::vector<std::string> gridNames;  // the form names the grid shows
};

// One removal run: the list to start from, the rows ticked, and what must be true afterwards. The
// cases are filled by position, so a new field belongs at the end with a default, as fails has.
struct TRunCase {
    const char* name;
    std::vector<TListRow> list;  // empty: the standard list
    std::vector<int> ticked;
    // Runs after the list is made and before the button is clicked. The peer is passed by
    // reference so that a process started here stays alive in the test body after the hook
    // returns.
    std::function<void(QmPurgeTest&, std::unique_ptr<testsupport::PeerProcess>&)> before;
    TActions actions;
    // Names missing from the program folder at the end, whoever removed them. Files that a before
    // hook takes away must be listed here too.
    std::set<std::string> gone;                   // program files deleted
    // An empty vector is not the same as none: it demands that MENU.DAT still has all its rows.
    std::optional<std::vector<int>> menuRemoved;  // none: MENU.DAT is not looked at
    std::vector<int> listAfter;                   // IDs left, in FormNameKey order, all unticked
    bool fails = false;                           // the engine error box instead of the closing box
};

// Builds the log lines for file deletions in the order given: Deletes({"45.wmf"}) yields the
// single entry "delete 45.wmf". A line is expected for each request, whether or not the file
// exists.
std::vector<std::string> Deletes(std::initializer_list<const char*> names)
{
    std::vector<std::string> out;
    for (const char* name : names) out.push_back(std::string("delete ") + name);
    return out;
}

// Concatenates without sorting, since the order of SQL statements and file deletions is itself
// under test.
TActions Join(std::initializer_list<TActions> parts)
{
    TActions out;
    for (const TActions& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The IDs of kStandardList in the order the list is read back, which is by form name and not by
// ID. Keep it in step with that list.
const std::vector<int> kAllIds{1, 6, 2, 316, 251, 54, 68, 210, 245, -1, 32, 0};

// Works on its own copy and keeps the order of what remains: Without(kAllIds, {6}) starts 1, 2,
// 316. An ID that is not present changes nothing.
std::vector<int> Without(std::vector<int> ids, std::initializer_list<int> removed)
{
    for (int id : removed) ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    return ids;
}

// Lets the first SQL statement through and makes the peer take MENU exclusively just before the
// second. With 1, 6 and 2 ticked, the delete for ObjectID 1 succeeds and the one for 73 meets the
// held table.
void HoldMenuAtSecondStatement(QmPurgeTest& t, std::unique_ptr<testsupport::PeerProcess>& peer)
{
    peer = std::make_unique<testsupport::PeerProcess>(tabletest::TablePeerProgram());
    // The lambda keeps references to the fixture and to the caller's pointer, so both must outlive
    // the run.
    t.beforeExec = [&t, &peer](int execution) {
        if (execution == 2) {
            EXPECT_EQ(peer->Ask("open " + t.data + " MENU exclusive"), "ok");
        }
    };
}

// Each case gives its actions in form name order, with an entry's SQL statement, if it has one,
// ahead of its file deletions. An entry without an object ID contributes file deletions only.
const TRunCase kRunCases[] = {
    {"NothingTicked", {}, {}, nullptr, {}, {}, std::vector<int>{}, kAllIds},
    {"Id6",
     {},
     {6},
     nullptr,
     Join({{"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 73"},
           Deletes({"160.wmf", "160p2.wmf", "160p3.wmf", "160p4.wmf"})}),
     {"160.wmf", "160p2.wmf", "160p3.wmf", "160p4.wmf"},
     std::vector<int>{73},
     Without(kAllIds, {6})},
    {"StateGroupsRunNoSql",
     {},
     {68, 54, 210, 245, 251},
     nullptr,
     Deletes({"133MT.wmf", "133MT.cfm", "137AK.wmf", "137AK.cfm", "137AKp2.wmf", "137IL.wmf", "137IL.cfm",
              "137ILP2.wmf", "90PR.wmf", "90PR.cfm", "90PRp2.wmf", "90VI.wmf", "90VI.cfm", "90VIp2.wmf"}),
     {"133MT.wmf", "133MT.cfm", "137AK.wmf", "137AK.cfm", "137AKp2.wmf", "137IL.wmf", "137IL.cfm", "137ilp2.wmf",
      "90PR.wmf", "90PR.cfm", "90PRp2.wmf", "90VI.wmf", "90VI.cfm", "90VIp2.wmf"},
     std::vector<int>{},
     Without(kAllIds, {68, 54, 210, 245, 251})},
    {"IdsWithoutEntryArePassedOver",
     {},
     {0, 32, -1, 316, 1},
     nullptr,
     Join({{"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 1"}, Deletes({"145.wmf", "145p2.wmf"})}),
     {"145.wmf", "145p2.wmf"},
     std::vector<int>{1},
     Without(kAllIds, {1})},
    {"AbsentFilesDoNotStopTheRun",
     {},
     {1, 2},
     [](QmPurgeTest& t, auto&) {
         // Both files are gone before the run, yet it must still ask for them and go on to ID 2.
         // That is why they appear among the actions as well as in the gone set.
         std::filesystem::remove(t.program + "145.wmf");
         std::filesystem::remove(t.program + "145p2.wmf");
     },
     Join({{"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 1"}, Deletes({"145.wmf", "145p2.wmf"}),
           {"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 2"}, Deletes({"45.wmf"})}),
     {"145.wmf", "145p2.wmf", "45.wmf"},
     std::vector<int>{1, 2},
     Without(kAllIds, {1, 2})},
    {"FormNameOrderNotIdOrder",
     {{1, "b form"}, {2, "A form"}},
     {1, 2},
     nullptr,
     Join({{"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 2"}, Deletes({"45.wmf"}),
           {"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 1"}, Deletes({"145.wmf", "145p2.wmf"})}),
     {"45.wmf", "145.wmf", "145p2.wmf"},
     std::vector<int>{1, 2},
     {}},
    {"LastRowHandledOnce",
     {{1, "A form"}, {0, "M form"}, {6, "Z form"}},
     {0, 6},
     nullptr,
     Join({{"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 73"},
           Deletes({"160.wmf", "160p2.wmf", "160p3.wmf", "160p4.wmf"})}),
     {"160.wmf", "160p2.wmf", "160p3.wmf", "160p4.wmf"},
     std::vector<int>{73},
     {1, 0}},
    {"MenuHeldAtTheSecondOfThree",
     {},
     {1, 6, 2},
     HoldMenuAtSecondStatement,
     Join({{"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 1"}, Deletes({"145.wmf", "145p2.wmf"}),
           {"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 73"}}),
     {"145.wmf", "145p2.wmf"},
     std::nullopt,  // the peer holds it; looked at after the peer let go
     Without(kAllIds, {1}),
     true},
    {"MenuMissing",
     {{54, "A 137"}, {6, "B 160"}, {2, "C 45"}},
     {54, 6, 2},
     [](QmPurgeTest& t, auto&) {
         // Matching on the stem removes MENU under whatever extension it has. ID 54 needs no SQL
         // and completes, then the statement for ID 6 fails, so 6 and 2 stay listed.
         for (const auto& item : std::filesystem::directory_iterator(t.data))
             if (item.path().stem() == "MENU") std::filesystem::remove(item.path());
     },
     Join({Deletes({"137AK.wmf", "137AK.cfm", "137AKp2.wmf"}), {"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 73"}}),
     {"137AK.wmf", "137AK.cfm", "137AKp2.wmf"},
     std::nullopt,
     {6, 2},
     true},
};

// GoogleTest finds this overload by name and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const TRunCase& c, std::ostream* out) { *out << c.name; }

class RemovalRun : public QmPurgeTest, public ::testing::WithParamInterface<TRunCase> {};

TEST_P(RemovalRun, DeletesExactlyTheTickedEntries)
{
    const TRunCase& c = GetParam();
    std::vector<TListRow> list = c.list.empty() ? kStandardList : c.list;
    // Ticks are set by ID in the stored rows rather than by clicking, so a ticked ID that is not
    // in the list would go unnoticed.
    for (TListRow& row : list) row.del = std::find(c.ticked.begin(), c.ticked.end(), row.id) != c.ticked.end();
    MakeList(list);
    std::unique_ptr<testsupport::PeerProcess> peer;
    if (c.before) c.before(*this, peer);
    std::vector<TAtBox> atBox;
    // Records the form's state while the box is up, because by the time the click returns the form
    // may have moved on.
    dialogs.SetBeforeMessage([&](const TMessageRequest&) {
        // What the grid's view shows, as a person sees it.
        std::vector<std::string> shown;
        QAbstractItemModel& view = *Form().WwDBGrid1()->View()->model();
        // Column 1 of the view holds the form name.
        for (int row = 0; row < view.rowCount(); ++row) shown.push_back(view.index(row, 1).data().toString().toStdString());
        atBox.push_back({QApplication::overrideCursor() == nullptr, Form().WwDeleteTbl().Active(),
                         Form().WwDeleteTbl().ControlsDisabled(), shown});
    });

    QTest::mouseClick(Form().BitBtn1(), Qt::LeftButton);
    QApplication::processEvents();

    // Whole sequences are compared, so an extra, missing or reordered statement or deletion fails
    // the case.
    EXPECT_EQ(actions, c.actions);
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    // Must hold before the element 0 lookups below.
    ASSERT_EQ(atBox.size(), 1u);
    EXPECT_TRUE(atBox[0].normalCursor);
    if (c.fails) {
        EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtError);
        // The prefix is exactly 22 characters long, counting the space after the number sign. The
        // error number behind it is left unchecked.
        EXPECT_EQ(dialogs.Messages()[0].text.left(22), "Vellum Engine Error # ");
        EXPECT_FALSE(atBox[0].tableOpen);  // reset before the error box
        EXPECT_FALSE(atBox[0].controlsDisabled);
        // A failed run leaves the form open and does not quit. The grid has no rows because its
        // table is closed.
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(Form().isVisible());
        EXPECT_EQ(Form().WwDBGrid1()->VisibleRowCount(), 0);
    } else {
        EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, TMsgDlgType>>{{kRemoved, TMsgDlgType::mtInformation}}));
        EXPECT_EQ(dialogs.Messages()[0].buttons, mbOK);
        // Behind the box the grid lists what is left.
        std::vector<std::string> left;
        // The outer loop follows listAfter, so names come out in grid order. For
        // LastRowHandledOnce, {1, 0} gives "A form", "M form".
        for (int id : c.listAfter)
            for (const TListRow& row : list)
                if (row.id == id) left.push_back(row.formName);
        EXPECT_EQ(atBox[0].gridNames, left);
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(Form().WwDeleteTbl().Active());
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(ProgramFolderFiles(), ProgramFilesWithout(c.gone));
    if (c.menuRemoved) {
        EXPECT_EQ(MenuRows(), MenuWithout(*c.menuRemoved));
    }
    // The peer must let go before MENU.DAT can be read below. In cases without a peer the pointer
    // is null and this does nothing.
    peer.reset();
    // Only ObjectID 1 is missing: the statement for 73 failed and the one for 2 was not reached.
    if (std::string(c.name) == "MenuHeldAtTheSecondOfThree") {
        EXPECT_EQ(MenuRows(), MenuWithout({1}));
    }

    EXPECT_TRUE(CloseForm());
    EXPECT_EQ(dialogs.Messages().size(), 1u);  // FormClose shows nothing
    std::vector<int> ids;
    for (const TListRow& row : ListRows()) {
        ids.push_back(row.id);
        // Rows that were ticked but not removed, such as 6 and 2 in the held case, must come back
        // unticked after the form closes.
        EXPECT_FALSE(row.del) << row.id;
    }
    EXPECT_EQ(ids, c.listAfter);
}

// Case names become part of the test names, so they may hold only letters, digits and underscores
// and must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, RemovalRun, ::testing::ValuesIn(kRunCases), [](const auto& info) { return std::string(info.param.name); });

// Covers a failure after the menu row and files are already gone: the list row stays, and a second
// run over the same entry must finish the job.
TEST_F(QmPurgeTest, ListRowLockedWhenDeletedStaysUntilASecondRun)
{
    MakeList({{1, "A form", false}, {6, "B form", true}});
    testsupport::PeerProcess peer(tabletest::TablePeerProgram());
    ASSERT_EQ(peer.Ask("open " + data + " qmpurge"), "ok");
    ASSERT_EQ(peer.Ask("lockrecord qmpurge 2"), "ok");  // the second row appended: ID 6

    QTest::mouseClick(Form().BitBtn1(), Qt::LeftButton);
    // The full set of actions appears although the run ends in an error, which shows that the list
    // row is deleted last.
    EXPECT_EQ(actions, Join({{"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 73"},
                             Deletes({"160.wmf", "160p2.wmf", "160p3.wmf", "160p4.wmf"})}));
    ASSERT_EQ(dialogs.Messages().size(), 1u);
    EXPECT_EQ(dialogs.Messages()[0].type, TMsgDlgType::mtError);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(MenuRows(), MenuWithout({73}));

    // Released before closing, so that the row can be changed again and is read back unticked.
    ASSERT_EQ(peer.Ask("unlockrecord qmpurge 2"), "ok");
    EXPECT_TRUE(CloseForm());
    EXPECT_EQ((std::vector<TListRow>{{1, "A form", false}, {6, "B form", false}}), ListRows());

    // The second run: the user ticks the form again.
    delete form.data();
    // Without this the second comparison would also see the first run's actions.
    actions.clear();
    Form().WwDBGrid1()->setFocus();
    QTest::mouseClick(Form().WwDBGrid1()->View()->viewport(), Qt::LeftButton, {}, Form().WwDBGrid1()->CellRect(1, 0).center());
    QTest::mouseClick(Form().BitBtn1(), Qt::LeftButton);
    // The same requests are made again, although the menu row and the files went in the first run.
    // Their absence must not count as an error.
    EXPECT_EQ(actions, Join({{"sql DELETE FROM \"MENU.DAT\" WHERE ObjectID = 73"},
                             Deletes({"160.wmf", "160p2.wmf", "160p3.wmf", "160p4.wmf"})}));
    // Messages accumulate over both runs, so the closing box is at index 1.
    ASSERT_EQ(dialogs.Messages().size(), 2u);
    EXPECT_EQ(dialogs.Messages()[1].text, kRemoved);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(CloseForm());
    EXPECT_EQ((std::vector<TListRow>{{1, "A form", false}}), ListRows());
}

}  // namespace
}  // namespace qmpurgetest

// The ACORD log rebuild over real folders: the new log, field for field, the descriptions that
// come back, the boxes and the window around them, and the old log put back after every
// failure from the emptying on. TSyncTable.NextKey beside it.
#include "tests/apps/qmrepair/DataFixTestSupport.h"
#include "tests/apps/qmrepair/QmRepairTestSupport.h"

#include <QPixmap>

#include "apps/qmrepair/AcordLogRebuild.h"
#include "apps/qmrepair/DataFixMessages.h"
#include "platform/db/values/StoredDateTime.h"
#include "platform/win/Clock.h"

namespace qmrepairtest {
namespace {

using namespace platform::db;
using Boxes_t = std::vector<std::pair<std::string, TMsgDlgType>>;

const std::string kUpdated = qmrepair::kAcordLogUpdated;

// Turns a calendar date into the stored day number that a TCell carries for ftDate columns, so
// expected rows compare directly with what ReadCell returns. A date that cannot be encoded shows
// up as a failed expectation.
std::int64_t Day(int year, int month, int day)
{
    std::int32_t stored = 0;
    EXPECT_TRUE(TryEncodeDate(year, month, day, stored));
    return stored;
}

// Must stay the same day as the clock the fixture installs, because rebuilt rows that find no date
// in a form or hold table are expected to carry it.
const std::int64_t kToday = Day(2026, 3, 15);

// Names the int64 alternative outright, since TCell also holds a double and an int converts to
// either.
TCell I(std::int64_t value) { return value; }

const std::vector<TColumn> kLogColumns = {
    {"AcordID", ftInteger},        {"CustomerID", ftInteger}, {"FormID", ftInteger},
    {"FormName", ftString, 60},    {"Policy Number", ftString, 20}, {"ObjectID", ftInteger},
    {"ObjectName", ftString, 10},  {"DateEntered", ftDate},   {"Description", ftMemo},
};
const std::vector<TColumn> kMenuColumns = {
    {"MenuID", ftInteger},        {"Category ID", ftInteger}, {"TName", ftString, 20},
    {"ObjectDesc", ftString, 60}, {"ObjectID", ftInteger},    {"ObjectName", ftString, 10},
};
// Cells are filled by position and MakeFolder drops Policy Number by its index 3, so the order
// matters. Seq is the primary key, while ID is the number that the log's FormID and a hold table's
// CertID refer to: in 25S, Seq 2 is form 17.
const std::vector<TColumn> kFormColumns = {
    {"Seq", ftInteger}, {"ID", ftInteger}, {"CustomerID", ftInteger}, {"Policy Number", ftString, 20}, {"Date Entered", ftDate},
};
const std::vector<TColumn> kHoldColumns = {{"CertID", ftInteger}, {"Date", ftDate}};

const std::vector<TIndex> PrimaryOn(const char* field) { return {{"", field, {ixPrimary, ixUnique}}}; }

// Three rows lead to log entries: 25S, 28 and 101. OTHERFORM is in category 2 and GONE has no
// table, so both must be passed over. GONE stands before 101 in MenuID order, which shows that the
// run goes on after a table it cannot find.
const std::vector<TRow> kMenu = {
    {I(1), I(1), "25S", "Certificate of Liability", I(25), "25S"},
    {I(2), I(2), "OTHERFORM", "Other Form", I(77), "OTHER"},
    {I(3), I(1), "28", "Evidence of Property", I(28), "28"},
    {I(4), I(1), "GONE", "Gone Form", I(99), "GONE"},
    {I(5), I(1), "101", "Additional Remarks", I(101), "101"},
};

// Each row tests one way of carrying a description over: 500 differs from the catalogue in the
// case of FormName, 501 and 502 share one form, 503 belongs to a form whose table is gone, 504 has
// no description and 505 has a NULL FormID.
const std::vector<TRow> kOldLog = {
    {I(500), I(1001), I(16), "certificate of liability", "P-16", I(25), "25S", Day(2020, 1, 2), "case desc"},
    {I(501), I(2001), I(5), "Evidence of Property", "P-5", I(28), "28", Day(2021, 5, 6), "first shared"},
    {I(502), I(2001), I(5), "Evidence of Property", "P-5", I(28), "28", Day(2021, 5, 6), "second shared"},
    {I(503), I(4001), I(1), "Gone Form", "P-G", I(99), "GONE", Day(2017, 1, 1), "gone desc"},
    {I(504), I(3002), I(2), "Additional Remarks", "P-2", I(101), "101", Day(2022, 7, 8), Null},
    {I(505), I(3003), Null, "Additional Remarks", "P-N", I(101), "101", kToday, "null id desc"},
};

// AcordID is numbered afresh from 1 in catalogue order. The date comes from the form, else from
// the hold table, else from the clock: form 16 keeps 2020-01-02, form 17 takes 2019-09-09 from
// 25SHOLD, and form 18 is NULL in both and gets kToday. Of the two shared descriptions the first
// wins, and the NULL FormID still finds its own.
const std::vector<TRow> kNewLog = {
    {I(1), I(1001), I(16), "Certificate of Liability", "P-16", I(25), "25S", Day(2020, 1, 2), "case desc"},
    {I(2), I(1002), I(17), "Certificate of Liability", "P-17", I(25), "25S", Day(2019, 9, 9), Null},
    {I(3), I(1003), I(18), "Certificate of Liability", "P-18", I(25), "25S", kToday, Null},
    {I(4), I(2001), I(5), "Evidence of Property", "P-5", I(28), "28", Day(2021, 5, 6), "first shared"},
    {I(5), I(2002), I(6), "Evidence of Property", "P-6", I(28), "28", kToday, Null},
    {I(6), I(3001), I(1), "Additional Remarks", "P-1", I(101), "101", kToday, Null},
    {I(7), I(3002), I(2), "Additional Remarks", "P-2", I(101), "101", Day(2022, 7, 8), Null},
    {I(8), I(3003), Null, "Additional Remarks", "P-N", I(101), "101", kToday, "null id desc"},
};

// Runs the rebuild through the real window on real table files, with the clock fixed and the sync
// tables replaced by ones that record opens and can refuse a post or a Locate. A test first calls
// MakeFolder, then RebuildForm, then clicks the button and reads the log back.
class AcordLogTest : public QmRepairTest {
public:
    AcordLogTest()
    {
        // The clock function is shared by the whole process, so the destructor has to restore it.
        // One minute before midnight still has to give the plain day of kToday in the log.
        platform::win::SetLocalTimeFunction([] {
            platform::win::SYSTEMTIME now;
            now.wYear = 2026;
            now.wMonth = 3;
            now.wDay = 15;
            now.wHour = 23;
            now.wMinute = 59;
            return now;
        });
    }
    ~AcordLogTest() override { platform::win::RestoreDefaultLocalTime(); }

    // Builds the window once and hands back the same one until it is deleted; the failure test
    // relies on this to get a new window for each case.
    TMainForm& RebuildForm()
    {
        if (!form) {
            qmrepair::TRepairServices services = Services();
            // Every sync table the program asks for becomes a TSeamSyncTable that refers to the
            // fixture's seams, so one set of counters spans all tables of a run.
            services.newSyncTable = [this](TComponent* owner) { return CreateComponent<TSeamSyncTable>(owner, seams); };
            form = new TMainForm(services);
            form->show();
            // The tests check visibility and geometry and grab the window, so it has to be on
            // screen first.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form.data()));
        }
        return *form;
    }

    // The folder of the rebuild; the form table 101 may lack "Policy Number", and 28 may have
    // other rows.
    void MakeFolder(const std::vector<TRow>& menu = kMenu, bool policy101 = true,
                    const std::vector<TRow>& rows28 = {{I(1), I(5), I(2001), "P-5", Day(2021, 5, 6)},
                                                       {I(2), I(6), I(2002), "P-6", Null}})
    {
        // These tables are filled through a plain TVellumTable, so their posts do not count in
        // seams: post 1 is the first post of the rebuild itself.
        MakeTable(data, "SYSTEM", {{"ID", ftInteger}}, PrimaryOn("ID"), {{I(1)}});
        MakeTable(data, "MENU", kMenuColumns, PrimaryOn("MenuID"), menu);
        MakeTable(data, "ACORDLOG", kLogColumns, PrimaryOn("AcordID"), kOldLog);
        MakeTable(data, "25S", kFormColumns, PrimaryOn("Seq"),
                  {{I(1), I(16), I(1001), "P-16", Day(2020, 1, 2)},
                   {I(2), I(17), I(1002), "P-17", Null},
                   {I(3), I(18), I(1003), "P-18", Null}});
        MakeTable(data, "28", kFormColumns, PrimaryOn("Seq"), rows28);
        std::vector<TRow> rows101 = {{I(1), I(1), I(3001), "P-1", Null},
                                     {I(2), I(2), I(3002), "P-2", Day(2022, 7, 8)},
                                     {I(3), Null, I(3003), "P-N", Null}};
        std::vector<TColumn> columns101 = kFormColumns;
        if (!policy101) {
            // The column and the cell at index 3 go together. Removing just one of them would
            // shift the date into the wrong field, as rows are written by position.
            columns101.erase(columns101.begin() + 3);
            for (TRow& row : rows101) row.erase(row.begin() + 3);
        }
        MakeTable(data, "101", columns101, PrimaryOn("Seq"), rows101);
        MakeTable(data, "OTHERFORM", kFormColumns, PrimaryOn("Seq"), {{I(1), I(1), I(9), "X", Day(2000, 1, 1)}});
        // CertID matches the form's ID, not its Seq. Form 17 finds a date here, and form 18 finds
        // a record whose date is NULL, which must lead on to today's date.
        MakeTable(data, "25SHOLD", kHoldColumns, PrimaryOn("CertID"), {{I(17), Day(2019, 9, 9)}, {I(18), Null}});
        // CertID 99 belongs to no form in 28, so form 6 has a hold table but no match in it and
        // gets today's date.
        MakeTable(data, "28HOLD", kHoldColumns, PrimaryOn("CertID"), {{I(99), Day(2018, 8, 8)}});
    }

    // The window reset when a box came up: recorded for every box.
    void WatchBoxes()
    {
        dialogs.SetBeforeMessage([this](const TMessageRequest&) {
            // Evaluated before the box is answered, so true means that the window was already
            // usable again when the user saw the message.
            resetAtBox.push_back(!Form().Busy() && Form().AdvPanel1()->isEnabled() &&
                                 QApplication::overrideCursor() == nullptr && !Form().AniIcon1()->Animate() &&
                                 !Form().AniIcon1()->isVisible() && Form().AdvProgressBar1()->Position() == 0 &&
                                 Form().LblNotice()->text().toStdString() == "Data Path: " + data);
        });
    }

    // Tables hold a reference to this object, so it is reset by assignment and never replaced.
    TSeamSyncTable::TSeams seams;
    // One entry per box: comparing the whole vector checks the number of boxes as well as the
    // state at each.
    std::vector<bool> resetAtBox;
};

TEST_F(AcordLogTest, RebuildsTheLogFromTheCatalogueAndKeepsTheDescriptions)
{
    MakeFolder();
    // Taken before the window exists, so that a write during its start would be noticed too.
    const auto before = FolderHashes(data);
    RebuildForm();
    WatchBoxes();
    // Where the commands stand while the busy icon shows; hiding it after the run moves none.
    const auto places = [&] {
        std::vector<QRect> out;
        for (QWidget* control : std::initializer_list<QWidget*>{Form().RebuildAcordBtn(), Form().findChild<QWidget*>("RepairBtn"),
                                                                Form().findChild<QWidget*>("FixDupeBtn"),
                                                                Form().findChild<QWidget*>("CompactChk"),
                                                                Form().findChild<QWidget*>("OverwriteIdxChk")})
            out.push_back(control != nullptr ? control->geometry() : QRect());
        return out;
    };
    // Lets pending layout work finish, so that the positions taken next are the settled ones.
    QApplication::processEvents();
    const std::vector<QRect> placesBefore = places();
    std::vector<std::string> notices;
    bool grabbed = false;
    onPump = [&] {
        const std::string notice = Form().LblNotice()->text().toStdString();
        // The pump may run several times under one notice; keeping only changes makes the list
        // independent of how often it runs.
        if (notices.empty() || notices.back() != notice) notices.push_back(notice);
        // A match at position 0 means the notice starts with "Checking". The flag stays false if
        // saving fails, so the next pump tries again.
        if (!grabbed && notice.rfind("Checking", 0) == 0) {
            grabbed = form->grab().save(QStringLiteral(QM_TEST_OUTPUT_DIR "/acord-rebuild-running.png"));
        }
        // A close request and F2 while busy change nothing.
        form->close();
        QTest::keyClick(form.data(), Qt::Key_F2);
    };
    QTest::mouseClick(Form().RebuildAcordBtn(), Qt::LeftButton);
    // The callback refers to locals of this test and must not stay installed past them.
    onPump = nullptr;
    EXPECT_TRUE(grabbed);
    EXPECT_TRUE(form->grab().save(QStringLiteral(QM_TEST_OUTPUT_DIR "/acord-rebuild-done.png")));

    EXPECT_EQ(ReadTable(data, "ACORDLOG"), kNewLog);
    EXPECT_EQ(Boxes(), (Boxes_t{{kUpdated, TMsgDlgType::mtCustom}}));
    EXPECT_EQ(resetAtBox, std::vector<bool>{true});
    // The list starts with the data path because a pump comes before the first table is announced.
    // GONE gives no notice, although it is in category 1.
    EXPECT_EQ(notices, (std::vector<std::string>{"Data Path: " + data, "Checking 25S.DAT for ACORD Log records.",
                                                 "Checking 28.DAT for ACORD Log records.",
                                                 "Checking 101.DAT for ACORD Log records."}));
    // The category-2 table and the missing one are never opened; the catalogue and the form
    // tables are not written.
    for (const std::string& name : seams.opened) {
        EXPECT_TRUE(name != "OTHERFORM.DAT" && name != "GONE.DAT") << name;
    }
    const auto after = FolderHashes(data);
    for (const char* file : {"OTHERFORM.DAT", "MENU.DAT", "25S.DAT", "25SHOLD.DAT", "101.DAT"}) {
        EXPECT_EQ(after.at(file), before.at(file)) << file;
    }
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(Form().AniIcon1()->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(places(), placesBefore);
    ExpectIdle();
    EXPECT_EQ(quits, 0);
}

// With no category-1 row the old six entries still have to go, and the run still ends with the
// normal closing box.
TEST_F(AcordLogTest, ACatalogueWithoutACategoryOneRowLeavesTheLogEmpty)
{
    MakeFolder({{I(2), I(2), "OTHERFORM", "Other Form", I(77), "OTHER"}});
    std::vector<int> positions;
    onPump = [&] { positions.push_back(Form().AdvProgressBar1()->Position()); };
    RebuildForm();
    QTest::mouseClick(Form().RebuildAcordBtn(), Qt::LeftButton);
    EXPECT_TRUE(ReadTable(data, "ACORDLOG").empty());
    EXPECT_EQ(Boxes(), (Boxes_t{{kUpdated, TMsgDlgType::mtCustom}}));
    // No pump ran at all, as there was no form table to work through.
    EXPECT_TRUE(positions.empty());
    ExpectIdle();
}

TEST_F(AcordLogTest, ANameThatLeadsOutOfTheDataFolderIsSkippedLikeAMissingTable)
{
    std::vector<TRow> menu = kMenu;
    // MenuID is a unique key, so it is derived from the growing list: with five rows present the
    // first name gets 15, the next 16, up to 19. The unnamed row below takes 30 to stay clear of
    // them.
    for (const char* name : {"..\\OTHER", "../OTHER", "C:OTHER", "", ".."}) menu.push_back({I(10 + static_cast<int>(menu.size())), I(1), name, "Outside", I(1), "OUT"});
    menu.push_back({I(30), I(1), Null, "Unnamed", I(1), "NONE"});
    MakeFolder(menu);
    // A real table with the form columns, so that a name followed out of the data folder would
    // have something to open and log.
    MakeTable(temp.Dir(), "OTHER", kFormColumns, PrimaryOn("Seq"), {{I(1), I(1), I(1), "OUT", Day(2000, 1, 1)}});
    const auto outside = FolderHashes(temp.Dir());
    RebuildForm();
    QTest::mouseClick(Form().RebuildAcordBtn(), Qt::LeftButton);
    EXPECT_EQ(Boxes(), (Boxes_t{{kUpdated, TMsgDlgType::mtCustom}}));
    EXPECT_EQ(ReadTable(data, "ACORDLOG"), kNewLog);
    // The search for OTHER covers the outside table and the category-2 table OTHERFORM alike.
    for (const std::string& name : seams.opened) EXPECT_EQ(name.find("OTHER"), std::string::npos) << name;
    EXPECT_TRUE(FolderHashes(temp.Dir()) == outside);
}

TEST_F(AcordLogTest, EveryFailureLeavesTheOldLogAsItWas)
{
    struct TCase {
        const char* name;
        std::function<void(AcordLogTest&)> setUp;
        std::vector<std::string> boxes;  // the error texts, or their start when they end in "*"
        // False where there is no old log to compare: it was absent from the start, or writing it
        // back failed too.
        bool logKept = true;
        // True where the run must stop before it creates or changes any file.
        bool filesKept = false;
    };
    // Day 0 lies just below the first valid day, 1. MakeTable stores it raw, so the error comes up
    // when the rebuild reads the field.
    const std::vector<TRow> unreadable28 = {{I(1), I(5), I(2001), "P-5", I(0)}};
    const TCase cases[] = {
        {"ACORDLOG.DAT missing",
         [](AcordLogTest& t) {
             t.MakeFolder();
             for (const char* extension : {".DAT", ".IDX", ".BLB"}) std::filesystem::remove(t.data + "ACORDLOG" + extension);
         },
         {"Vellum Engine Error # *"}, false, true},
        {"the third form table lacks Policy Number", [&](AcordLogTest& t) { t.MakeFolder(kMenu, false); },
         {"Field 'Policy Number' not found"}},
        {"an unreadable Date Entered", [&](AcordLogTest& t) { t.MakeFolder(kMenu, true, unreadable28); },
         {"Stored value 0 of field Date Entered is not a valid date"}},
        {"the tenth post fails",
         [](AcordLogTest& t) {
             t.MakeFolder();
             // The rebuilt log has eight rows, so with one post for each, the tenth falls in the
             // description pass. The condition is true once only, which lets the posts of the
             // write-back succeed.
             t.seams.failPost = [](int post) { return post == 10; };
         },
         {"post 10 refused"}},
        {"a Locate of the description pass fails",
         [](AcordLogTest& t) {
             t.MakeFolder();
             t.seams.failLocate = [](int locate) { return locate == 2; };
         },
         {"locate 2 refused"}},
        {"the write-back fails as well",
         [](AcordLogTest& t) {
             t.MakeFolder();
             // From post 10 on everything is refused: post 10 breaks the rebuild and post 11
             // breaks the write-back, so two boxes appear.
             t.seams.failPost = [](int post) { return post >= 10; };
         },
         {"post 10 refused", "post 11 refused"}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the window also clears the guarded pointer, which makes RebuildForm build a new
        // one for this case.
        if (form) delete form.data();
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        seams = {};
        resetAtBox.clear();
        // The recorded messages pile up over the cases, so only those from this index on belong to
        // the current one.
        const std::size_t shown = dialogs.Messages().size();
        c.setUp(*this);
        // Hashed after setUp, so in the first case the absence of ACORDLOG is itself the state to
        // be kept.
        const auto before = FolderHashes(data);
        RebuildForm();
        WatchBoxes();
        QTest::mouseClick(Form().RebuildAcordBtn(), Qt::LeftButton);

        std::vector<std::string> texts;
        for (std::size_t i = shown; i < dialogs.Messages().size(); ++i) {
            EXPECT_EQ(dialogs.Messages()[i].type, TMsgDlgType::mtError);
            texts.push_back(dialogs.Messages()[i].text.toStdString());
        }
        // Has to stop the test on a mismatch, since the loop below indexes the expected boxes by
        // the shown ones.
        ASSERT_EQ(texts.size(), c.boxes.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string& want = c.boxes[i];
            if (want.back() == '*') {
                EXPECT_EQ(texts[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << texts[i];
            } else {
                EXPECT_EQ(texts[i], want);
            }
        }
        EXPECT_EQ(resetAtBox, std::vector<bool>(c.boxes.size(), true));
        if (c.logKept) {
            EXPECT_EQ(ReadTable(data, "ACORDLOG"), kOldLog);
        }
        if (c.filesKept) {
            EXPECT_TRUE(FolderHashes(data) == before);
        }
        ExpectIdle();
    }
}

// Checks the key that NextKey offers before, during and after an insert made through a second
// component on the same table.
TEST(SyncTableNextKey, TheLastKeyPlusOneThroughATableOfItsOwn)
{
    vellum::TComponentsScope components;
    testsupport::TempFolder temp;
    const std::string folder = temp / "Keys/";
    std::filesystem::create_directories(folder);
    struct TCase {
        const char* name;
        std::vector<std::int64_t> keys;
        std::int32_t next;
    };
    // GAP shows that the highest key counts, not the record count or the first free number: keys 7
    // and 1 give 8, not 3 or 2.
    const TCase cases[] = {{"EMPTY", {}, 1}, {"THREE", {1, 2, 3}, 4}, {"GAP", {7, 1}, 8}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TRow> rows;
        for (std::int64_t key : c.keys) rows.push_back({key, "x"});
        MakeTable(folder, c.name, {{"Key", ftInteger}, {"Name", ftString, 10}}, PrimaryOn("Key"), rows);
        qmrepair::TSyncTable table(nullptr);
        table.SetKeyField("Key");
        table.SetTableName(folder + c.name);
        table.Open();
        EXPECT_EQ(table.NextKey(), c.next);
        // A record pending on another component is not counted.
        qmrepair::TSyncTable other(nullptr);
        other.SetTableName(folder + c.name);
        other.Open();
        other.Insert();
        // For THREE this leaves key 54 pending, and the next key is still 4. Once posted, the next
        // key is 55, which is 4 + 51, without reopening the first component.
        other.FieldByName("Key").SetAsInteger(c.next + 50);
        EXPECT_EQ(table.NextKey(), c.next);
        other.Post();
        EXPECT_EQ(table.NextKey(), c.next + 51);
        other.Close();
        table.Close();
        EXPECT_EQ(table.KeyField(), "Key");
        // Nothing of the table stays open.
        testsupport::PeerProcess peer(tabletest::TablePeerProgram());
        // An exclusive open from another process succeeds only if this one has let go of the
        // table, including whatever NextKey opened for its lookup.
        EXPECT_EQ(peer.Ask("open " + folder + " " + c.name + " exclusive"), "ok");
    }
}

// A single dot inside a name is allowed, while two in a row, a slash of either kind, a colon or an
// empty name are not.
TEST(PlainTableName, OnlyANameOfTheFolderItself)
{
    for (const char* name : {"25S", "101", "A.B", "Form 7"}) EXPECT_TRUE(qmrepair::PlainTableName(name)) << name;
    for (const char* name : {"", "..", "..\\OTHER", "../OTHER", "sub\\T", "sub/T", "C:T", "A..B"})
        EXPECT_FALSE(qmrepair::PlainTableName(name)) << name;
}

}  // namespace
}  // namespace qmrepairtest

// F2 in the main window: the open dialog, the sign-in against the chosen folder's system.dat
// and user.dat, and whether the editor opens on the chosen table.

#include "tests/apps/qmrepair/EditorTestSupport.h"

namespace qmrepairtest {
namespace {

using Kind = TSignInAnswer::TKind;
using namespace qmrepair;

// A message box reduced to what the cases compare. The defaulted comparison lets a whole vector of
// boxes be checked in one expectation.
struct TBox {
    QString text;  // "ENGINE": an engine error through the error display
    QString caption;
    TMsgDlgType type;
    bool operator==(const TBox&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints readable boxes
// instead of raw bytes.
void PrintTo(const TBox& b, std::ostream* out)
{
    *out << b.text.toStdString() << " (" << b.caption.toStdString() << ", " << static_cast<int>(b.type) << ")";
}

const TBox kBadName{kInvalidUserName, "Error", TMsgDlgType::mtError};
const TBox kBadPassword{kInvalidPassword, "Error", TMsgDlgType::mtError};
const TBox kCancelled{kApplicationCancelled, "Cancel", TMsgDlgType::mtCustom};
const TBox kNotAdmin{kNotAdministrator, "Error", TMsgDlgType::mtError};
// The caption stays empty because BoxesFrom blanks it for engine errors; the cases then do not
// depend on an error number or its wording.
const TBox kEngine{"ENGINE", {}, TMsgDlgType::mtError};

class SignInTest : public QmRepairTest {
public:
    SignInTest()
    {
        // The folder names are members with initialisers, so they are set before this body runs.
        // Folder a has everything and security on, b has it off, c lacks system.dat, d lacks
        // user.dat, and e has a system.dat without a record.
        for (const std::string* folder : {&a, &b, &c, &d, &e}) std::filesystem::create_directories(*folder);
        MakeSystem(a, "system.dat", true);
        MakeUsers(a);
        MakeClients(a);
        // Written in capitals on purpose: if only the lower-case name were found, this folder
        // would end in an engine error as folder c does.
        MakeSystem(b, "SYSTEM.DAT", false);
        MakeClients(b);
        MakeClients(c);
        MakeSystem(d, "system.dat", true);
        MakeClients(d);
        MakeSystem(e, "system.dat", std::nullopt);
        MakeClients(e);
    }

    TMainForm& Editor()
    {
        // The form is made on first use and shared by later calls, so the cases of one test run
        // through the same window. The fixed login name keeps the result independent of the
        // account running the tests.
        if (!form) {
            qmrepair::TRepairServices services = Services();
            services.loginName = [] { return std::string("jdoe"); };
            form = new TMainForm(services);
            form->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form.data()));
        }
        return *form;
    }

    // The message log keeps growing over a test, so a caller notes its size before acting and
    // passes it here to get just the boxes that came afterwards.
    std::vector<TBox> BoxesFrom(std::size_t first) const
    {
        std::vector<TBox> out;
        for (std::size_t i = first; i < dialogs.Messages().size(); ++i) {
            const auto& m = dialogs.Messages()[i];
            const bool engine = m.text.startsWith(QStringLiteral("Vellum Engine Error # "));
            out.push_back({engine ? QStringLiteral("ENGINE") : m.text, engine ? QString() : m.caption, m.type});
        }
        return out;
    }

    // Every table of the folder opens exclusively in a second process, one after the other.
    void ExpectFreeForAPeer(const std::string& folder)
    {
        // A separate process is needed because the question is whether this one still holds a
        // table: an exclusive open elsewhere fails as long as it does.
        testsupport::PeerProcess peer(tabletest::TablePeerProgram());
        for (const auto& item : std::filesystem::directory_iterator(folder)) {
            const std::string file = item.path().filename().string();
            if (item.path().extension() != ".dat" && item.path().extension() != ".DAT") continue;
            // Cuts the four characters of the extension, so CLIENTS.DAT is asked for as CLIENTS.
            const std::string name = file.substr(0, file.size() - 4);
            EXPECT_EQ(peer.Ask("open " + folder + " " + name + " exclusive"), "ok") << file;
            EXPECT_EQ(peer.Ask("close " + name), "ok") << file;
        }
    }

    // The files of the application's own two tables.
    std::map<std::string, std::uint64_t> SecurityFiles(const std::string& folder) const
    {
        std::map<std::string, std::uint64_t> out;
        for (const auto& [name, hash] : FolderHashes(folder)) {
            // The comparison is in lower case so that SYSTEM.DAT of folder b counts too, while the
            // map keeps the spelling on disk. The dot in the prefix admits companion files with
            // other extensions but no longer base names.
            std::string lower = name;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.starts_with("system.") || lower.starts_with("user.")) out[name] = hash;
        }
        return out;
    }

    // The trailing slash is part of each value, since the cases append a file name directly.
    const std::string a = temp / "A/";
    const std::string b = temp / "B/";
    const std::string c = temp / "C/";
    const std::string d = temp / "D/";
    const std::string e = temp / "E/";
};

// Each case queues its dialog answers, presses F2 once, and then compares the boxes, the number of
// sign-in dialogs and whether the editor came up. Afterwards the folder's tables must be free and
// its security files unchanged.
TEST_F(SignInTest, F2SignsInAgainstTheChosenFolderAndOpensTheEditorOnlyForAnAdministrator)
{
    struct Case {
        const char* title;
        const std::string* folder;      // of the chosen table
        const std::string* dataFolder;  // DataFolder of the form
        // One answer for each sign-in dialog expected, so the length of this list is also the
        // expected number of dialogs.
        std::vector<TSignInAnswer> answers;
        std::vector<TBox> boxes;
        bool editor;
        bool chooseNothing = false;
        bool peerHoldsTable = false;
    };
    const TSignInAnswer escape{{}, {}, Kind::Escape};
    const TSignInAnswer admin{"admin", kAdminPassword, Kind::OK};
    // A name matches in any case but a password does not: ADMIN with a wrong password gets the
    // password box, not the name box. Three failures do not end the sign-in, as the fourth answer
    // still opens the editor. The password outside the code page must not match the stored one
    // with a question mark, which a lossy conversion would turn it into. Where the two folders
    // differ, the chosen table's folder decides, not DataFolder.
    const Case cases[] = {
        {"administrator", &a, &a, {admin}, {}, true},
        {"password differing in case", &a, &a, {{"admin", "zq7!pass"}, admin}, {kBadPassword}, true},
        {"three wrong passwords", &a, &a,
         {{"admin", "x"}, {"ADMIN", "Zq7!pas"}, {"Admin", "Zq7!passs"}, admin}, {kBadPassword, kBadPassword, kBadPassword}, true},
        {"unknown name, then Cancel", &a, &a, {{"nobody", "x"}, {"admin", kAdminPassword, Kind::Cancel}},
         {kBadName, kCancelled}, false},
        {"Escape at once", &a, &a, {escape}, {kCancelled}, false},
        {"clerk", &a, &a, {{"clerk", "clerk-pw"}}, {kNotAdmin}, false},
        {"Administrator NULL", &a, &a, {{"noadmin", "noadmin-pw"}}, {kNotAdmin}, false},
        {"empty user name", &a, &a, {{"", kAdminPassword}, escape}, {kBadName, kCancelled}, false},
        {"password outside the code page", &a, &a, {{"qmark", QStringLiteral("Zq7\u0107")}, escape},
         {kBadPassword, kCancelled}, false},
        {"stored password with a question mark", &a, &a, {{"qmark", "Zq7?"}}, {}, true},
        {"name longer than the key field", &a, &a, {{"admin67890123456789012", kAdminPassword}, escape},
         {kBadName, kCancelled}, false},
        {"security off in the chosen folder", &b, &a, {}, {}, true},
        {"security on in the chosen folder", &a, &b, {escape}, {kCancelled}, false},
        {"no system.dat", &c, &a, {}, {kEngine}, false},
        {"no user.dat", &d, &a, {}, {kEngine}, false},
        {"system.dat without a record", &e, &a, {}, {}, true},
        {"open dialog cancelled", &a, &a, {}, {}, false, true},
        {"table held by a peer", &a, &a, {admin}, {kEngine}, false, false, true},
    };

    platform::db::TExceptionHandler previous;
    // Collects the errors that reach the handler, to be searched for the password at the end.
    std::vector<std::string> displayed;
    previous = platform::db::SetExceptionHandler([&](const std::exception& error) { displayed.push_back(error.what()); });
    // Starts before the form is made, so output from its creation is searched as well.
    TOutputCapture output(temp / "output.txt");
    TModalScript script;
    Editor();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.title);
        // Drops leftovers of the case before: a refused sign-in never shows frmEdit, so its queued
        // action would still be waiting.
        script.Clear();
        const auto securityBefore = SecurityFiles(*k.folder);
        Editor().DataFolder = *k.dataFolder;
        const std::string chosen = *k.folder + "CLIENTS.DAT";
        if (k.chooseNothing)
            dialogs.QueueFileAnswer(std::nullopt);
        else
            dialogs.QueueFileAnswer(QString::fromStdString(chosen));
        for (const TSignInAnswer& answer : k.answers) script.Queue("PasswordDlg", Answer(answer));
        std::string editedTable;
        bool editedActive = false;
        // Runs while the editor is up modally, the one moment its table can be looked at. It has
        // to close the window, or the key press below would not return.
        script.Queue("frmEdit", [&](QDialog& window) {
            auto& editor = static_cast<qmrepair::TfrmEdit&>(window);
            editedTable = platform::win::NormalizePath(editor.tbl()->DatabaseName() + editor.tbl()->TableName());
            editedActive = editor.tbl()->Active() && !editor.tbl()->Exclusive();
            editor.close();
        });
        // Declared outside the condition so that the peer keeps its exclusive hold during the key
        // press. The sign-in then succeeds and the opening of the table is what fails.
        std::unique_ptr<testsupport::PeerProcess> peer;
        if (k.peerHoldsTable) {
            peer = std::make_unique<testsupport::PeerProcess>(tabletest::TablePeerProgram());
            ASSERT_EQ(peer->Ask("open " + *k.folder + " CLIENTS exclusive"), "ok");
        }
        const std::size_t first = dialogs.Messages().size();

        // The key goes to a button, not to the form, so the form has to react while a child
        // control receives the keys.
        QTest::keyClick(Editor().RepairBtn(), Qt::Key_F2);

        EXPECT_EQ(BoxesFrom(first), k.boxes);
        const int expectedDialogs = static_cast<int>(k.answers.size());
        EXPECT_EQ(script.Shown("PasswordDlg"), expectedDialogs);
        EXPECT_EQ(script.Shown("frmEdit"), k.editor ? 1 : 0);
        if (k.editor) {
            EXPECT_EQ(editedTable, chosen);
            EXPECT_TRUE(editedActive);
        }
        EXPECT_FALSE(WindowExists("PasswordDlg"));
        EXPECT_FALSE(WindowExists("frmEdit"));
        // The peer must let go first, or its own hold on CLIENTS would fail the next check.
        peer.reset();
        ExpectFreeForAPeer(*k.folder);
        EXPECT_EQ(SecurityFiles(*k.folder), securityBefore);
    }
    // Each case queued one file answer, so none left means that the open dialog came up in each of
    // them.
    EXPECT_EQ(dialogs.UnusedAnswers(), 0u);

    const std::string written = output.Text();
    // The handler refers to the local list of errors, so the previous one is put back before that
    // list goes away.
    platform::db::SetExceptionHandler(previous);
    // The password must not turn up in a box, a caption, a handled error or the captured output.
    for (const auto& m : dialogs.Messages()) {
        EXPECT_FALSE(m.text.contains(QString::fromLatin1(kAdminPassword)));
        EXPECT_FALSE(m.caption.contains(QString::fromLatin1(kAdminPassword)));
    }
    for (const std::string& entry : displayed) EXPECT_EQ(entry.find(kAdminPassword), std::string::npos);
    EXPECT_EQ(written.find(kAdminPassword), std::string::npos);
    std::fwrite(written.data(), 1, written.size(), stdout);  // what the capture held back
}

TEST_F(SignInTest, OpenDialogSettings)
{
    Editor().DataFolder = b;
    QTest::keyClick(&Editor(), Qt::Key_F2);
    ASSERT_EQ(dialogs.FileRequests().size(), 1u);
    const TFileRequest& request = dialogs.FileRequests()[0];
    EXPECT_EQ(request.kind, TFileRequest::TKind::Open);
    EXPECT_EQ(request.title, QStringLiteral("Open Quillmark Data Table"));
    EXPECT_EQ(request.filters, QStringList{QStringLiteral("Quillmark Data Tables (*.dat)")});
    // The component keeps its filter as description and mask split by a bar; the request above
    // carries the same pair in Qt's form, with the mask in parentheses.
    EXPECT_EQ(Editor().OpenDialog1()->Filter(), QStringLiteral("Quillmark Data Tables|*.dat"));
    EXPECT_EQ(request.defaultExtension, QStringLiteral("dat"));
    EXPECT_TRUE(request.mustExist);
    EXPECT_FALSE(request.multiSelect);
    EXPECT_TRUE(request.resizable);
    EXPECT_EQ(request.folder, QString::fromStdString(platform::win::ToOSPath(b)));
    EXPECT_TRUE(dialogs.Messages().empty());
}

TEST_F(SignInTest, OnlyF2AndOnlyWhileIdle)
{
    // Keys other than F2 do nothing.
    for (Qt::Key key : {Qt::Key_F3, Qt::Key_A, Qt::Key_Return, Qt::Key_F12})
        QTest::keyClick(Editor().RepairBtn(), key);
    EXPECT_TRUE(dialogs.FileRequests().empty());

    // F2 from the pump of a repair run and of a date fix is ignored; after the run it works.
    MakeData({}, {"CLIENT"});
    for (QToolButton* button : {Editor().RepairBtn(), Editor().FixDupeBtn()}) {
        SCOPED_TRACE(button->objectName().toStdString());
        int pumped = 0;
        // The count proves that F2 really was pressed during the run; without it, an empty request
        // list would also pass if the pump had never been called.
        onPump = [&] {
            ++pumped;
            QTest::keyClick(&Editor(), Qt::Key_F2);
        };
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_GT(pumped, 0);
        EXPECT_TRUE(dialogs.FileRequests().empty());
        // Cleared before the next step, so that no stray F2 from a later pump adds a request.
        onPump = nullptr;
    }

    // So is F2 while any other busy state holds the panel.
    {
        TBusyState busy(Editor().AdvPanel1(), Editor().AniIcon1());
        QTest::keyClick(&Editor(), Qt::Key_F2);
    }
    EXPECT_TRUE(dialogs.FileRequests().empty());

    QTest::keyClick(&Editor(), Qt::Key_F2);
    // Exactly one request also shows that the ignored keys were not kept and replayed once the
    // form was idle.
    EXPECT_EQ(dialogs.FileRequests().size(), 1u);
}

}  // namespace
}  // namespace qmrepairtest

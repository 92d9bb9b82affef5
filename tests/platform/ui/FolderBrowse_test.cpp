/*
 * Tests a folder-choosing component without showing a real dialog. The fixture puts a scripted
 * dialog service in place, so Execute takes its answer from a queue and the test then reads back
 * what the dialog was given. A call with no answer queued counts as cancelled. The recorded
 * dialogs pile up within a test, so their index follows the number of Execute calls. The static
 * callback is also driven directly, with a window that records the messages sent to it.
 */
#include "platform/ui/FolderBrowse.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <filesystem>

#include "platform/ui/ScriptedDialogService.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace platform::ui;

namespace {

// The component is a child of owner, so owner deletes it and the fixture has no delete. The scope
// is declared after dialogs because it refers to it: members are destroyed in reverse order, so
// the scope ends while the service still exists.
class FolderBrowseTest : public ::testing::Test {
protected:
    QWidget owner;
    TBrowseForFolder* browser = new TBrowseForFolder(&owner);
    TScriptedDialogService dialogs;
    TDialogServiceScope scope{dialogs};
};

// A dialog window that records what the callback sends it.
struct RecordingWindow : TBrowseWindow {
    // Each entry pairs the message number with the text it carried, in sending order.
    std::vector<std::pair<unsigned, std::string>> sent;
    std::intptr_t SendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
    {
        // For the selection message, a wParam of 1 tells the shell dialog that lParam points to a
        // path string and not to an item list.
        EXPECT_EQ(wParam, 1u);
        // The text is copied into a std::string, so the record stays valid whatever happens to the
        // caller's buffer.
        sent.emplace_back(message, reinterpret_cast<const char*>(lParam));
        return 0;
    }
};

}  // namespace

TEST_F(FolderBrowseTest, PropertiesAfterConstruction)
{
    EXPECT_EQ(browser->parent(), &owner);
    EXPECT_EQ(browser->DisplayName(), "");
    EXPECT_EQ(browser->StatusText(), "Plase select folder");
    EXPECT_EQ(browser->FolderName(), "C:\\");
    // No flags are set at first, so the raw shell word is 0 as well; the validate bit appears only
    // once Execute has run.
    EXPECT_TRUE(browser->Flags().Empty());
    EXPECT_EQ(browser->Root(), TBrowseLocation::bl_STANDART);
    EXPECT_EQ(browser->Caption(), "Select Folder");
    EXPECT_EQ(browser->BrowseInfo().ulFlags, 0u);
}

TEST_F(FolderBrowseTest, FlagsAreHeldAsShellBitsAndExecuteAddsValidate)
{
    // Each flag is paired with the shell bit it must turn into. The bits are written as plain
    // numbers so that a wrong mapping can't hide behind a shared constant.
    const std::pair<TBrowseFlag, std::uint32_t> members[] = {
        {TBrowseFlag::bf_BrowseForComputer, 0x1000}, {TBrowseFlag::bf_BrowseForPrinter, 0x2000},
        {TBrowseFlag::bf_DontGoBelowDomain, 0x0002}, {TBrowseFlag::bf_statustext, 0x0004},
        {TBrowseFlag::bf_ReturnFSanceStors, 0x0008}, {TBrowseFlag::bf_ReturnOnlyFSDIRS, 0x0001},
        {TBrowseFlag::bf_EditBox, 0x0010},
    };
    // Collects the bits of the seven flags; ORed together they give 0x301F.
    std::uint32_t all = 0;
    TBrowseFlags every;
    for (const auto& [flag, bit] : members) {
        EXPECT_EQ(ShellFlagOf(flag), bit);
        // SetFlags replaces the earlier set: each pass expects exactly one bit, with nothing left
        // from the pass before.
        browser->SetFlags({flag});
        EXPECT_EQ(browser->BrowseInfo().ulFlags, bit);
        EXPECT_EQ(browser->Flags(), TBrowseFlags{flag});
        all |= bit;
        every.Include(flag);
    }
    browser->SetFlags(every);
    EXPECT_EQ(browser->BrowseInfo().ulFlags, all);

    browser->Execute();  // cancelled: no answer queued
    EXPECT_EQ(browser->BrowseInfo().ulFlags, all | BIF_VALIDATE);
    EXPECT_EQ(browser->Flags(), every);  // BIF_VALIDATE is no member
    // The validate bit that Execute added survives a later SetFlags. Only the bits that belong to
    // flags are replaced, so the word is now the edit box bit plus validate.
    browser->SetFlags({TBrowseFlag::bf_EditBox});
    EXPECT_EQ(browser->BrowseInfo().ulFlags, BIF_EDITBOX | BIF_VALIDATE);
    ASSERT_EQ(dialogs.FolderDialogs().size(), 1u);
    // The service recorded the flags at the time of Execute, so the later SetFlags does not show
    // here.
    EXPECT_EQ(dialogs.FolderDialogs()[0].flags, all | BIF_VALIDATE);
}

TEST_F(FolderBrowseTest, ExecuteOpensAtTheFolderNameAndKeepsTheChoice)
{
    testsupport::TempFolder folder;
    browser->SetCaption("Pick one");
    browser->SetStatusText("Status here");
    browser->SetFolderName("C:\\QData");
    // The answer has to be queued before Execute, which takes it during the call. The folder is
    // not created on disk here; the scripted answer only supplies its path.
    dialogs.QueueFolderAnswer(TScriptedFolderAnswer::Folder(folder / "Chosen"));
    ASSERT_TRUE(browser->Execute());
    EXPECT_EQ(browser->FolderName(), folder / "Chosen");
    // The display name is the last part of the chosen path, not the whole path.
    EXPECT_EQ(browser->DisplayName(), "Chosen");

    ASSERT_EQ(dialogs.FolderDialogs().size(), 1u);
    const auto& shown = dialogs.FolderDialogs()[0];
    EXPECT_EQ(shown.owner, &owner);
    EXPECT_EQ(shown.title, "Pick one");
    // The root was left at its default, which sends no root folder to the dialog.
    EXPECT_EQ(shown.root, "");
    EXPECT_EQ(shown.selection, "C:\\QData");
    EXPECT_EQ(shown.statusText, "Status here");

    // Cancelled: both stay.
    EXPECT_FALSE(browser->Execute());
    EXPECT_EQ(browser->FolderName(), folder / "Chosen");
    EXPECT_EQ(browser->DisplayName(), "Chosen");
    // The second dialog opened at the folder chosen in the first, because the choice had replaced
    // "C:\\QData" as the folder name.
    EXPECT_EQ(dialogs.FolderDialogs()[1].selection, folder / "Chosen");

    // An item that is no file-system folder: chosen, but without a path.
    dialogs.QueueFolderAnswer(TScriptedFolderAnswer::NonFolder("Printer"));
    EXPECT_TRUE(browser->Execute());
    // Execute still returns true here, so a caller that needs a path must check for an empty
    // FolderName as well.
    EXPECT_EQ(browser->FolderName(), "");
    EXPECT_EQ(browser->DisplayName(), "Printer");

    // Empty texts are not sent to the dialog.
    browser->SetStatusText("");
    EXPECT_FALSE(browser->Execute());
    // Index 3 is the fourth Execute, after a choice, a cancel and the printer. The selection is
    // empty because the printer choice had cleared the folder name.
    EXPECT_EQ(dialogs.FolderDialogs()[3].selection, "");
    EXPECT_EQ(dialogs.FolderDialogs()[3].statusText, "");
}

TEST_F(FolderBrowseTest, ATypedNameThatIsNoItemKeepsTheDialogOpen)
{
    // Both answers are used up by a single Execute: the typed name is turned down, the dialog
    // stays open, and the folder queued next ends it.
    dialogs.QueueFolderAnswer(TScriptedFolderAnswer::TypeName("nowhere"));
    dialogs.QueueFolderAnswer(TScriptedFolderAnswer::Folder("/srv/q"));
    ASSERT_TRUE(browser->Execute());
    EXPECT_EQ(browser->FolderName(), "/srv/q");
    const auto& shown = dialogs.FolderDialogs().at(0);
    EXPECT_EQ(shown.validated, std::vector<std::string>{"nowhere"});
    // The callback's answer of 1 is what keeps the dialog open after a name that fails validation.
    EXPECT_EQ(shown.validateAnswers, std::vector<int>{1});
}

TEST(BrowseCallback, AnswersEachMessage)
{
    TBrowseForFolder::TCallbackTexts texts{"C:\\", "Plase select folder"};
    RecordingWindow window;
    // On initialisation the callback sends the selection first and the status text second; the
    // comparison below also checks that order.
    EXPECT_EQ(TBrowseForFolder::BrowseCallback(&window, BFFM_INITIALIZED, 0, &texts), 0);
    const std::vector<std::pair<unsigned, std::string>> expected = {{BFFM_SETSELECTIONA, "C:\\"},
                                                                    {BFFM_SETSTATUSTEXTA, "Plase select folder"}};
    EXPECT_EQ(window.sent, expected);

    // The record is emptied so that the final check covers only the three calls that follow, none
    // of which may send anything.
    window.sent.clear();
    EXPECT_EQ(TBrowseForFolder::BrowseCallback(&window, BFFM_VALIDATEFAILEDA, 0, &texts), 1);
    EXPECT_EQ(TBrowseForFolder::BrowseCallback(&window, BFFM_SELCHANGED, 0, &texts), 0);
    // A message number the callback does not handle gets 0 and sends nothing.
    EXPECT_EQ(TBrowseForFolder::BrowseCallback(&window, 0x7777, 0, &texts), 0);
    EXPECT_TRUE(window.sent.empty());
}

TEST_F(FolderBrowseTest, RootsMapToTheUsersFolders)
{
    testsupport::TempFolder home;
    testsupport::EnvironmentScope env;
    // Home is a fresh temporary folder, so the expected paths do not depend on the account that
    // runs the test.
    env.Set("HOME", home.Path());
    // These variables could name other folders on the machine running the test and override the
    // defaults below the temporary home.
    for (const char* name : {"XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_TEMPLATES_DIR", "XDG_DATA_HOME"})
        env.Unset(name);
    env.Set("XDG_CONFIG_HOME", home / ".config");  // no user-dirs.dirs there
    // Only Documents and Desktop are made. A location whose own folder is missing, such as the
    // templates, is expected to fall back to home.
    std::filesystem::create_directories(home / "Documents");
    std::filesystem::create_directories(home / "Desktop");

    struct Case {
        TBrowseLocation root;
        // The expected shell folder number; -1 stands for the two locations that have none.
        int csidl;
        std::string path;  // "" for no root
    } cases[] = {
        {TBrowseLocation::bl_STANDART, -1, ""},
        {TBrowseLocation::bl_CUSTOM, -1, ""},
        {TBrowseLocation::bl_DESKTOP, 0, home / "Desktop"},
        {TBrowseLocation::bl_PROGRAMS, 2, home.Path()},  // no applications folder made: home
        {TBrowseLocation::bl_CONTROLS, 3, home.Path()},
        {TBrowseLocation::bl_PRINTERS, 4, home.Path()},
        {TBrowseLocation::bl_PERSONAL, 5, home / "Documents"},
        {TBrowseLocation::bl_FAVORITES, 6, home.Path()},
        {TBrowseLocation::bl_STARTUP, 7, home.Path()},
        {TBrowseLocation::bl_RECENT, 8, home.Path()},
        {TBrowseLocation::bl_SENDTO, 9, home.Path()},
        {TBrowseLocation::bl_BITBUCKET, 10, home.Path()},
        {TBrowseLocation::bl_STARTMENU, 11, home.Path()},
        {TBrowseLocation::bl_DESKTOPDIRECTORY, 16, home / "Desktop"},
        {TBrowseLocation::bl_DRIVES, 17, "/"},
        {TBrowseLocation::bl_NETWORK, 18, home.Path()},
        {TBrowseLocation::bl_NETHOOD, 19, home.Path()},
        {TBrowseLocation::bl_FONTS, 20, home.Path()},
        {TBrowseLocation::bl_TEMPLATES, 21, home.Path()},
        {TBrowseLocation::bl_COMMON_STARTMENU, 22, home.Path()},
        {TBrowseLocation::bl_COMMON_PROGRAMS, 23, home.Path()},
        {TBrowseLocation::bl_COMMON_STARTUP, 24, home.Path()},
        {TBrowseLocation::bl_COMMON_DESKTOPDIRECTORY, 25, home / "Desktop"},
        {TBrowseLocation::bl_APPDATA, 26, home.Path()},
        {TBrowseLocation::bl_PRINTHOOD, 27, home.Path()},
    };
    // The build stops if the number of rows differs from the number of locations, so a new
    // location can't be left out unnoticed.
    static_assert(std::size(cases) == kBrowseLocationCount);
    for (const Case& c : cases) {
        EXPECT_EQ(CsidlOf(c.root), c.csidl);
        browser->SetRoot(c.root);
        browser->Execute();
        // Every pass adds one cancelled dialog, so the newest record is the one to look at. The
        // number is printed on failure to tell the rows apart.
        EXPECT_EQ(dialogs.FolderDialogs().back().root, c.path) << c.csidl;
    }

    // In the table this location gave no root because no custom item had been set. With an item in
    // place, its path becomes the root.
    browser->SetRoot(TBrowseLocation::bl_CUSTOM);
    browser->SetCustomRoot(std::make_unique<TItemIdList>(TItemIdList{"/srv/custom", "custom"}));
    browser->Execute();
    EXPECT_EQ(dialogs.FolderDialogs().back().root, "/srv/custom");
}

/*
 * Runs the real Qt folder dialog, set up through a shell-style info structure and its callback.
 * Run blocks until the dialog ends, so each test first queues a zero-delay timer whose lambda acts
 * as the user once the event loop is running. The tests cover accepting the preset folder and
 * typing a path that does not exist, with a callback that keeps the dialog open and one that lets
 * it end.
 */
#include "platform/ui/FolderDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "platform/ui/FolderBrowse.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace platform::ui;

namespace {

class FolderDialogTest : public ::testing::Test {
protected:
    FolderDialogTest()
    {
        std::filesystem::create_directory(temp / "Alpha");
        // The structure holds plain pointers to displayName and texts, so both must outlive the
        // dialog that uses it.
        info.pszDisplayName = &displayName;
        info.lpszTitle = "Select Folder";
        info.ulFlags = BIF_STATUSTEXT | BIF_VALIDATE;
        info.lpfn = &TBrowseForFolder::BrowseCallback;
        info.lParam = &texts;
    }

    testsupport::TempFolder temp;
    std::string displayName;
    // Built from temp, which therefore has to be declared before it.
    TBrowseForFolder::TCallbackTexts texts{temp / "Alpha", "Plase select folder"};
    TBrowseInfo info;
};

}  // namespace

TEST_F(FolderDialogTest, OpensAtTheCallbacksSelectionAndAnswersTheChosenFolder)
{
    TFolderDialog dialog(info);
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.SelectedFolder(), QString::fromStdString(temp / "Alpha"));
        EXPECT_EQ(dialog.StatusText(), QString("Plase select folder"));
        EXPECT_FALSE(testsupport::SaveWindowPicture(dialog, "FolderDialog").isEmpty());
        // The accept slot of QFileDialog is protected, so it is called by name through the
        // meta-object. The direct connection makes it run before the lambda returns.
        QMetaObject::invokeMethod(dialog.Chooser(), "accept", Qt::DirectConnection);
    });
    const std::unique_ptr<TItemIdList> item = dialog.Run();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->path, temp / "Alpha");
    EXPECT_EQ(item->displayName, "Alpha");
    EXPECT_EQ(displayName, "Alpha");
}

TEST_F(FolderDialogTest, ATypedNameThatIsNoFolderAsksTheCallbackAndStaysOpen)
{
    TFolderDialog dialog(info);
    bool stayedOpen = false;
    QTimer::singleShot(0, &dialog, [&] {
        // Finds the name field inside Qt's own file dialog by its object name.
        auto* name = dialog.Chooser()->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        QApplication::setActiveWindow(&dialog);
        name->setFocus();
        name->clear();
        QTest::keyClicks(name, QString::fromStdString(temp / "missing"));
        QMetaObject::invokeMethod(dialog.Chooser(), "accept", Qt::DirectConnection);
        // Read before reject, which closes the dialog and would hide the difference.
        stayedOpen = dialog.isVisible();
        dialog.reject();
    });
    EXPECT_EQ(dialog.Run(), nullptr);
    EXPECT_TRUE(stayedOpen);
    // Without a chosen item the display name buffer is left as it was.
    EXPECT_EQ(displayName, "");
}

TEST_F(FolderDialogTest, ACallbackThatLetsGoEndsTheDialogWithoutAnItem)
{
    // Answers 0 to every message, including a failed validation, so the dialog may close. No
    // reject is needed here: Run returns by itself, with a null item.
    info.lpfn = [](TBrowseWindow*, unsigned, std::intptr_t, void*) { return 0; };
    TFolderDialog dialog(info);
    QTimer::singleShot(0, &dialog, [&] {
        auto* name = dialog.Chooser()->findChild<QLineEdit*>("fileNameEdit");
        QApplication::setActiveWindow(&dialog);
        name->setFocus();
        name->clear();
        QTest::keyClicks(name, QString::fromStdString(temp / "missing"));
        QMetaObject::invokeMethod(dialog.Chooser(), "accept", Qt::DirectConnection);
    });
    EXPECT_EQ(dialog.Run(), nullptr);
}

// The Qt file and folder choosers behind the dialog service: filters match without regard to
// case, a name typed without an extension gets the default one, and the folder chooser takes
// an existing folder, a new one where creation is allowed, and a typed absolute path as it is.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/ui/QtDialogService.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace platform::ui;

namespace {

// Reads the names from the list inside Qt's own dialog, found by its object name. The result is
// empty while the list or its model is missing, and it is sorted so that the view's order does not
// matter.
QStringList Offered(QFileDialog& dialog)
{
    auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
    if (list == nullptr || list->model() == nullptr) return {};
    QStringList names;
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row) names << list->model()->index(row, 0, root).data().toString();
    names.sort();
    return names;
}

TEST(FileChooser, FiltersIgnoreCaseAndATypedNameGetsTheDefaultExtension)
{
    testsupport::TempFolder folder;
    // MENU.DAT and menu.dat are two files only where the file system tells case apart, and the
    // expected list below relies on that.
    for (const char* name : {"MENU.DAT", "menu.dat", "policy.dat", "notes.txt"}) std::ofstream(folder / name) << "x";

    TFileRequest request;
    request.title = QStringLiteral("Open Quillmark Data Table");
    request.folder = QString::fromStdString(folder.Path());
    request.filters = {QStringLiteral("Quillmark Data Tables (*.dat)")};
    request.defaultExtension = QStringLiteral("dat");
    request.mustExist = true;
    request.resizable = true;

    QStringList offered;
    bool grip = false;
    // ChooseFile blocks until its dialog closes, so the steps that operate the dialog are
    // scheduled first and run inside its event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        grip = dialog->isSizeGripEnabled();
        // The dialog lists the folder asynchronously, so this polls for the three matching names,
        // for up to 200 waits of 10 ms, about two seconds.
        for (int i = 0; i < 200 && Offered(*dialog).size() < 3; ++i) QTest::qWait(10);
        offered = Offered(*dialog);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("policy"));
        QTest::keyClick(name, Qt::Key_Return);
        // If Enter did not accept the name, the dialog is dismissed here, so that ChooseFile
        // returns and the test fails instead of hanging.
        if (dialog->isVisible()) dialog->reject();
    });
    TQtDialogService service;
    const std::optional<QString> chosen = service.ChooseFile(request);
    // Both spellings of the extension pass the one lower-case filter, and notes.txt is left out.
    // The sort puts upper case first.
    EXPECT_EQ(offered, (QStringList{"MENU.DAT", "menu.dat", "policy.dat"}));
    EXPECT_TRUE(grip);
    ASSERT_TRUE(chosen.has_value());
    // Only "policy" was typed; the extension comes from the request's default.
    EXPECT_EQ(*chosen, QString::fromStdString(folder / "policy.dat"));
}

struct TFolderCase {
    const char* name;
    std::string typed;  // under the temporary folder when it starts with "/"; else as typed
    bool allowCreate;
    std::optional<std::string> chosen;  // under the temporary folder; none: the chooser stays open
};

TEST(FolderChooser, TakesAnExistingFolderANewOneWhereAllowedAndATypedPathAsItIs)
{
    const TFolderCase cases[] = {
        {"existing absolute", "/data", true, "/data"},
        {"existing absolute, no create", "/data", false, "/data"},
        {"existing with trailing delimiter", "/data/", true, "/data"},
        {"existing relative to the folder shown", "data", true, "/start/data"},
        {"new absolute", "/new", true, "/new"},
        {"new absolute with trailing delimiter", "/deep/new/", true, "/deep/new"},
        {"new relative", "fresh", true, "/start/fresh"},
        {"new without create", "/new", false, std::nullopt},
    };
    for (const TFolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so nothing from one can affect the next.
        testsupport::TempFolder folder;
        std::filesystem::create_directories(folder / "data");
        // A second "data" below the folder shown tells the two readings apart: typed "/data" must
        // give the outer one, and plain "data" the one under "start".
        std::filesystem::create_directories(folder / "start/data");
        TFolderRequest request;
        request.title = QStringLiteral("Select Directory");
        request.folder = QString::fromStdString(folder / "start");
        request.allowCreate = c.allowCreate;
        // For example, "/new" becomes the temporary path followed by "/new", while "fresh" stays
        // relative and is resolved against "start". The typed text must not be empty, since its
        // first character is read.
        const std::string typed = c.typed.front() == '/' ? folder.Path() + c.typed : c.typed;
        QString caption;
        // Has to be set up before ChooseFolder, which blocks until the dialog is done.
        testsupport::TypeIntoNextFileDialog(QString::fromStdString(typed), &caption);
        TQtDialogService service;
        const std::optional<QString> chosen = service.ChooseFolder(request);
        EXPECT_EQ(caption, request.title);
        if (c.chosen) {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(chosen->toStdString(), folder.Path() + *c.chosen);
        } else {
            // A new folder without permission to create must yield no choice, rather than a path
            // that does not exist.
            EXPECT_FALSE(chosen.has_value());
        }
        // Choosing creates nothing: that is the caller's to do.
        EXPECT_FALSE(std::filesystem::exists(folder / "new"));
        EXPECT_FALSE(std::filesystem::exists(folder / "deep"));
    }
}

}  // namespace

// The Qt file chooser behind the dialog service: filters match without regard to case, and a
// name typed without an extension gets the default one.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "platform/ui/QtDialogService.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace platform::ui;

namespace {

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
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        grip = dialog->isSizeGripEnabled();
        for (int i = 0; i < 200 && Offered(*dialog).size() < 3; ++i) QTest::qWait(10);
        offered = Offered(*dialog);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("policy"));
        QTest::keyClick(name, Qt::Key_Return);
        if (dialog->isVisible()) dialog->reject();
    });
    TQtDialogService service;
    const std::optional<QString> chosen = service.ChooseFile(request);
    EXPECT_EQ(offered, (QStringList{"MENU.DAT", "menu.dat", "policy.dat"}));
    EXPECT_TRUE(grip);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, QString::fromStdString(folder / "policy.dat"));
}

}  // namespace

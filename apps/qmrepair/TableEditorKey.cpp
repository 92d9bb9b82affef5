// F2 in the main window: the chosen table in the editor, after the sign-in its folder asks for.

#include <QKeyEvent>

#include "apps/qmrepair/EditorMessages.h"
#include "apps/qmrepair/MainForm.h"
#include "apps/qmrepair/SignIn.h"
#include "apps/qmrepair/TableEditor.h"
#include "engine/components/table/VellumTable.h"
#include "platform/ui/FileDialog.h"
#include "platform/win/PathNames.h"

namespace qmrepair {

namespace {

void SetUpOpenDialog(platform::ui::TFileDialog& dialog, const std::string& dataFolder)
{
    platform::ui::TFileRequest& request = dialog.Request();
    request.title = QString::fromLatin1(kOpenTableTitle);
    dialog.SetFilter(QString::fromLatin1(kOpenTableFilter));
    request.defaultExtension = QStringLiteral("dat");
    request.mustExist = true;
    request.multiSelect = false;
    request.resizable = true;
    request.folder = QString::fromStdString(platform::win::ToOSPath(dataFolder));
}

// The folder part of an engine path, with its delimiter.
std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); }

}  // namespace

void TMainForm::TableEditorKeyDown(int& key, Qt::KeyboardModifiers)
{
    if (key != Qt::Key_F2) return;
    key = 0;
    // A run pumps messages between tables; the tables it works on are not to be edited under it.
    if (!advPanel1_->isEnabled()) return;

    SetUpOpenDialog(*openDialog1_, DataFolder);
    if (!openDialog1_->Execute(this)) return;
    const std::string path = platform::win::FromOSPath(openDialog1_->FileName().toStdString());
    const std::string folder = FolderOf(path);

    std::unique_ptr<vellum::TVellumTable> system = OpenSystemTable(folder);
    if (!AdministratorSignIn(*system, folder, {this, helpFile_, services_.loginName})) return;
    auto editor = std::make_unique<TfrmEdit>(this);
    editor->tbl()->SetTableName(path);
    editor->tbl()->SetExclusive(false);
    editor->tbl()->Open();
    editor->exec();
}

}  // namespace qmrepair

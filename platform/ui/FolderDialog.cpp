/*
 * Puts a Qt file dialog inside an outer dialog and links it to a shell-style browse callback. Run
 * sends BFFM_INITIALIZED before the event loop starts, so the callback can preselect a folder
 * through TWindow::SendMessage, which acts directly on the chooser. Accepting goes through
 * TValidatingChooser::accept, which stores a real folder or asks the callback about the name. The
 * chooser's finished signal then ends the outer dialog with the same result, and Run turns the
 * stored folder into an item list.
 */
#include "platform/ui/FolderDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/win/PathNames.h"

namespace platform::ui {

namespace {

QString FromEngine(const std::string& text) { return QString::fromStdString(win::Cp1252ToUtf8(text)); }

// A null pointer is read as an empty path, because a std::string must not be built from null.
QString OSFolder(const char* enginePath)
{
    return QString::fromStdString(win::ToOSPath(enginePath != nullptr ? enginePath : ""));
}

// A folder-mode file dialog that asks its owner before it accepts a name that is no folder.
// The name in the edit line is what counts (Qt mirrors a selection into it); an empty line
// takes the folder shown.
class TValidatingChooser : public QFileDialog {
public:
    explicit TValidatingChooser(TFolderDialog& owner) : QFileDialog(&owner), owner_(owner) {}

    const QString& Chosen() const { return chosen_; }

    void accept() override
    {
        // This is the object name of the edit line in Qt's own file dialog, so the lookup depends
        // on DontUseNativeDialog being set.
        const auto* line = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = line != nullptr ? line->text().trimmed() : QString();
        // With /data shown, "maps" becomes /data/maps, while "/tmp" is taken as it stands.
        // value(0) gives an empty string when nothing is selected.
        const QString path = typed.isEmpty() ? selectedFiles().value(0)
                             : QDir::isAbsolutePath(typed) ? typed
                                                           : directory().absoluteFilePath(typed);
        if (!QFileInfo(path).isDir()) {
            // True leaves the dialog open with the typed text in place; false ends it as
            // cancelled, so Run answers null.
            if (owner_.ValidateFailed(path)) return;
            reject();
            return;
        }
        chosen_ = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        // Goes past QFileDialog::accept, as the folder is already checked here. chosen_ must be
        // set first, since this call emits finished and so ends the outer dialog.
        QDialog::accept();
    }

private:
    TFolderDialog& owner_;
    QString chosen_;
};

}  // namespace

TFolderDialog::TFolderDialog(TBrowseInfo& info)
    : QDialog(info.hwndOwner), info_(info), chooser_(new TValidatingChooser(*this)), status_(new QLabel(this))
{
    setObjectName(QStringLiteral("FolderDialog"));
    setWindowTitle(QStringLiteral("Browse for Folder"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(FromEngine(info.lpszTitle), this);
    title->setObjectName(QStringLiteral("TitleLabel"));
    layout->addWidget(title);
    status_->setObjectName(QStringLiteral("StatusLabel"));
    status_->setVisible((info.ulFlags & BIF_STATUSTEXT) != 0);
    layout->addWidget(status_);

    chooser_->setObjectName(QStringLiteral("FolderChooser"));
    // A QDialog is a window by default; plain widget flags let the layout hold it inside this
    // dialog.
    chooser_->setWindowFlags(Qt::Widget);
    chooser_->setOption(QFileDialog::DontUseNativeDialog);
    chooser_->setOption(QFileDialog::ShowDirsOnly);
    chooser_->setFileMode(QFileDialog::Directory);
    const QString root = info.pidlRoot != nullptr && !info.pidlRoot->path.empty()
                             ? QString::fromStdString(win::ToOSPath(info.pidlRoot->path))
                             : QDir::rootPath();
    chooser_->setSidebarUrls({QUrl::fromLocalFile(root)});
    chooser_->setDirectory(root);
    layout->addWidget(chooser_);
    connect(chooser_, &QDialog::finished, this, &QDialog::done);
}

TFolderDialog::~TFolderDialog() = default;

std::unique_ptr<TItemIdList> TFolderDialog::Run()
{
    // Must come before exec, so that a selection or status text set by the callback is in place
    // when the dialog appears.
    if (info_.lpfn != nullptr) info_.lpfn(&window_, BFFM_INITIALIZED, 0, info_.lParam);
    if (exec() != QDialog::Accepted) return nullptr;
    const QString chosen = static_cast<TValidatingChooser*>(chooser_)->Chosen();
    auto item = std::make_unique<TItemIdList>();
    item->path = win::FromOSPath(chosen.toStdString());
    // The file name of /data/maps is "maps", but a root has none, so its whole path serves as the
    // display name.
    const QString name = QFileInfo(chosen).fileName();
    item->displayName = win::FromOSPath((name.isEmpty() ? chosen : name).toStdString());
    // Only the caller's copy is cut to MAX_PATH - 1 bytes; the item keeps the full name.
    if (info_.pszDisplayName != nullptr) *info_.pszDisplayName = item->displayName.substr(0, MAX_PATH - 1);
    return item;
}

std::intptr_t TFolderDialog::TWindow::SendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    QFileDialog* chooser = dialog_.chooser_;
    const char* text = reinterpret_cast<const char*>(lParam);
    if (message == BFFM_SETSELECTIONA && wParam == 1) {
        const QFileInfo folder(OSFolder(text));
        // For /data/maps the chooser shows /data with "maps" selected. A root has no parent to
        // select it in, so it is opened itself, and a path that is no folder changes nothing.
        if (folder.isDir() && !folder.isRoot()) {
            chooser->setDirectory(folder.absolutePath());
            chooser->selectFile(folder.fileName());
        } else if (folder.isDir()) {
            chooser->setDirectory(folder.absoluteFilePath());
        }
    } else if (message == BFFM_SETSTATUSTEXTA && wParam == 1) {
        dialog_.status_->setText(FromEngine(text != nullptr ? text : ""));
    }
    return 0;
}

QString TFolderDialog::SelectedFolder() const { return QDir::cleanPath(chooser_->selectedFiles().value(0)); }

QString TFolderDialog::StatusText() const { return status_->text(); }

bool TFolderDialog::ValidateFailed(const QString& typed)
{
    if (info_.lpfn == nullptr) return false;
    const std::string name = win::FromOSPath(typed.toStdString());
    // The callback gets a pointer into name, which is valid only until this call returns.
    return info_.lpfn(&window_, BFFM_VALIDATEFAILEDA, reinterpret_cast<std::intptr_t>(name.c_str()), info_.lParam) != 0;
}

}  // namespace platform::ui

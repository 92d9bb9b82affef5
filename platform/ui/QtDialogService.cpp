#include "platform/ui/QtDialogService.h"

#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

#include "platform/ui/FolderDialog.h"

namespace platform::ui {

namespace {

QMessageBox::Icon IconOf(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    case TMsgDlgType::mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

struct TButtonPair {
    TMsgDlgButtons button;
    QMessageBox::StandardButton qt;
    TModalResult result;
};

constexpr TButtonPair kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::YesToAll, mrAll},
};

}  // namespace

QString DisplayedText(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

TModalResult TQtDialogService::MessageDlg(const TMessageRequest& request)
{
    QMessageBox box(IconOf(request.type), request.caption.isEmpty() ? DefaultCaption(request.type) : request.caption,
                    DisplayedText(request.text), QMessageBox::NoButton, request.owner);
    box.setTextFormat(Qt::PlainText);
    TMsgDlgButtons buttons = request.buttons == 0 ? mbOK : request.buttons;
    for (const TButtonPair& pair : kButtons)
        if ((buttons & pair.button) != 0) box.addButton(pair.qt);
    const auto clicked = static_cast<QMessageBox::StandardButton>(box.exec());
    for (const TButtonPair& pair : kButtons)
        if (pair.qt == clicked) return pair.result;
    return ClosedAnswer(buttons);
}

std::unique_ptr<TItemIdList> TQtDialogService::BrowseForFolder(TBrowseInfo& info)
{
    TFolderDialog dialog(info);
    return dialog.Run();
}

namespace {

// A Qt file dialog set up from the request.
void SetUp(QFileDialog& dialog, const TFileRequest& request)
{
    dialog.setWindowTitle(request.title);
    dialog.setDirectory(request.folder);
    if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
    dialog.setNameFilters(request.filters);
    dialog.setDefaultSuffix(request.defaultExtension);
    dialog.setSizeGripEnabled(request.resizable);
    // Names match the filters without regard to case, as on Windows ("MENU.DAT" for "*.dat").
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    if (request.kind == TFileRequest::TKind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles
                                               : (request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
    }
}

}  // namespace

std::optional<QString> TQtDialogService::ChooseFile(const TFileRequest& request)
{
    const std::optional<QStringList> chosen = ChooseFiles(request);
    if (!chosen) return std::nullopt;
    return chosen->front();
}

std::optional<QStringList> TQtDialogService::ChooseFiles(const TFileRequest& request)
{
    QFileDialog dialog(request.owner);
    SetUp(dialog, request);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (request.kind == TFileRequest::TKind::Save && request.createPrompt && !QFileInfo::exists(chosen.front())) {
        TMessageRequest ask{request.owner, {}, chosen.front() + QStringLiteral("\rThis file does not exist. Create the file?"),
                            TMsgDlgType::mtConfirmation, mbYes | mbNo};
        if (MessageDlg(ask) != mrYes) return std::nullopt;
    }
    return chosen;
}

namespace {

// The folder chooser of SelectDirectory: a folder typed or selected is taken as it stands,
// an existing one as well as, where creation is allowed, a new one. Qt's own handling would
// move into an existing folder, or want a file, instead of answering it. A typed absolute
// path is used as it is, a relative one is taken in the folder shown; an empty name line
// takes the folder shown.
class TFolderChooser : public QFileDialog {
public:
    explicit TFolderChooser(const TFolderRequest& request)
        : QFileDialog(request.owner, request.title.isEmpty() ? QStringLiteral("Select Directory") : request.title,
                      request.folder),
          allowCreate_(request.allowCreate)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setOption(QFileDialog::ShowDirsOnly);
        // Any-file mode keeps the accept button usable for any typed name; accept() decides.
        setFileMode(QFileDialog::AnyFile);
        setLabelText(QFileDialog::FileName, QStringLiteral("Folder:"));
        setLabelText(QFileDialog::Accept, QStringLiteral("OK"));
    }

    const QString& Chosen() const { return chosen_; }

    void accept() override
    {
        const auto* line = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = line != nullptr ? line->text().trimmed() : QString();
        const QString path = typed.isEmpty()             ? directory().absolutePath()
                             : QDir::isAbsolutePath(typed) ? typed
                                                           : directory().absoluteFilePath(typed);
        const QFileInfo info(path);
        if (info.isDir() || (allowCreate_ && !info.exists())) {
            chosen_ = QDir::cleanPath(info.absoluteFilePath());
            QDialog::accept();
        }
        // Anything else (a file, a folder that may not be created) keeps the chooser open.
    }

private:
    bool allowCreate_;
    QString chosen_;
};

}  // namespace

std::optional<QString> TQtDialogService::ChooseFolder(const TFolderRequest& request)
{
    TFolderChooser dialog(request);
    if (dialog.exec() != QDialog::Accepted || dialog.Chosen().isEmpty()) return std::nullopt;
    return dialog.Chosen();
}

}  // namespace platform::ui

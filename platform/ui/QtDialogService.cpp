#include "platform/ui/QtDialogService.h"

#include <QFileDialog>
#include <QFileInfo>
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

std::optional<QString> TQtDialogService::ChooseFolder(const TFolderRequest& request)
{
    QFileDialog dialog(request.owner, request.title, request.folder);
    dialog.setFileMode(request.allowCreate ? QFileDialog::AnyFile : QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
}

}  // namespace platform::ui

#include "platform/ui/QtDialogService.h"

#include <QFileDialog>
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
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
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

std::optional<QString> TQtDialogService::ChooseFile(const TFileRequest& request)
{
    const QString start = request.fileName.isEmpty() ? request.folder : request.folder + "/" + request.fileName;
    const QString filter = request.filters.join(QStringLiteral(";;"));
    const QString chosen = request.kind == TFileRequest::TKind::Save
                               ? QFileDialog::getSaveFileName(request.owner, request.title, start, filter)
                               : QFileDialog::getOpenFileName(request.owner, request.title, start, filter);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

}  // namespace platform::ui

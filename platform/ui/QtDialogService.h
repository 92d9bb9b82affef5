#pragma once
// The dialog service that shows real Qt dialogs: QMessageBox for boxes, TFolderDialog for
// folders, QFileDialog for files.

#include "platform/ui/DialogService.h"

namespace platform::ui {

class TQtDialogService : public TDialogService {
public:
    TModalResult MessageDlg(const TMessageRequest& request) override;
    std::unique_ptr<TItemIdList> BrowseForFolder(TBrowseInfo& info) override;
    std::optional<QString> ChooseFile(const TFileRequest& request) override;
    std::optional<QStringList> ChooseFiles(const TFileRequest& request) override;
    std::optional<QString> ChooseFolder(const TFolderRequest& request) override;
};

// The text as a box shows it: each carriage return, alone or before a line feed, becomes one
// line break.
QString DisplayedText(const QString& text);

}  // namespace platform::ui

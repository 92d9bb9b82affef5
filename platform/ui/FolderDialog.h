#pragma once
// The Qt directory chooser that stands for the shell's folder dialog: the title text above
// a Qt file dialog in folder mode, and a status line shown with BIF_STATUSTEXT. It talks to
// the browse callback of its TBrowseInfo as the shell's dialog does.

#include <QDialog>
#include <memory>
#include <string>

#include "platform/ui/ShellBrowse.h"

class QFileDialog;
class QLabel;

namespace platform::ui {

class TFolderDialog : public QDialog {
    Q_OBJECT
public:
    // `info` must outlive the dialog.
    explicit TFolderDialog(TBrowseInfo& info);
    ~TFolderDialog() override;

    // Calls the callback with BFFM_INITIALIZED, runs the dialog modally and answers the
    // chosen folder (null when cancelled), filling the display-name buffer.
    std::unique_ptr<TItemIdList> Run();

    // The dialog as its callback sees it: BFFM_SETSELECTIONA and BFFM_SETSTATUSTEXTA.
    TBrowseWindow& Window() { return window_; }

    // The folder the chooser shows selected, and the status line (for tests).
    QString SelectedFolder() const;
    QString StatusText() const;
    QFileDialog* Chooser() const { return chooser_; }

    // Asks the callback about a typed name that is no folder; true keeps the dialog open.
    bool ValidateFailed(const QString& typed);

private:
    class TWindow : public TBrowseWindow {
    public:
        explicit TWindow(TFolderDialog& dialog) : dialog_(dialog) {}
        std::intptr_t SendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;

    private:
        TFolderDialog& dialog_;
    };

    TBrowseInfo& info_;
    TWindow window_{*this};
    QFileDialog* chooser_;
    QLabel* status_;
};

}  // namespace platform::ui

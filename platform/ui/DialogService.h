#pragma once
// The dialog service: the one door through which programs show modal message boxes and the
// folder and file choosers. The process has one current service; unless one is installed it
// is the Qt service (QtDialogService.h), which shows real dialogs. Tests install a scripted
// service (ScriptedDialogService.h) for the life of a TDialogServiceScope, so no dialog ever
// waits for a person. All calls are made on the GUI thread.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ui/ShellBrowse.h"

class QWidget;

namespace platform::ui {

// What kind of box; decides its icon and, when no caption is given, its caption.
enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons of a box, as bits.
using TMsgDlgButtons = std::uint32_t;
constexpr TMsgDlgButtons mbYes = 1u << 0;
constexpr TMsgDlgButtons mbNo = 1u << 1;
constexpr TMsgDlgButtons mbOK = 1u << 2;
constexpr TMsgDlgButtons mbCancel = 1u << 3;
constexpr TMsgDlgButtons mbAbort = 1u << 4;
constexpr TMsgDlgButtons mbRetry = 1u << 5;
constexpr TMsgDlgButtons mbIgnore = 1u << 6;
constexpr TMsgDlgButtons mbAll = 1u << 7;

// The button a box was closed with.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7, mrAll = 8 };

struct TMessageRequest {
    QWidget* owner = nullptr;  // the box is modal to it; none: to the application
    QString caption;           // empty: the kind's caption (DefaultCaption)
    QString text;              // the system's text; a carriage return (13) shows as a line break
    TMsgDlgType type = TMsgDlgType::mtInformation;
    TMsgDlgButtons buttons = mbOK;
};

struct TFileRequest {
    enum class TKind { Open, Save };
    TKind kind = TKind::Open;
    QWidget* owner = nullptr;
    QString title;
    QString folder;        // where the chooser opens (an operating-system path); empty: current
    QString fileName;      // proposed name
    QStringList filters;   // e.g. "Zip files (*.zip)"; empty: all files
    QString defaultExtension;     // added to a typed name without one, e.g. "ZIP"
    bool multiSelect = false;     // open: several files may be chosen (ChooseFiles)
    bool mustExist = false;       // open: the folder and the file must exist
    bool overwritePrompt = false; // save: asks before an existing file is chosen
    bool createPrompt = false;    // save: asks before a file that does not exist is chosen
    bool resizable = false;       // the chooser has a size grip
};

struct TFolderRequest {
    QWidget* owner = nullptr;
    QString title;
    QString folder;            // where the chooser opens (an operating-system path)
    bool allowCreate = false;  // a name of a folder that does not exist may be typed
    int helpContext = 0;
};

class TDialogService {
public:
    virtual ~TDialogService() = default;

    // Shows a modal message box and answers the button it was closed with (ClosedAnswer when
    // it was closed otherwise). No buttons at all means OK alone.
    virtual TModalResult MessageDlg(const TMessageRequest& request) = 0;

    // Shows the folder chooser modal to info.hwndOwner and waits (the shell's
    // SHBrowseForFolder): calls info.lpfn with BFFM_INITIALIZED before it shows and with
    // BFFM_VALIDATEFAILEDA when the typed name is no folder (a nonzero answer keeps it open).
    // Answers the chosen item, owned by the caller, and fills *info.pszDisplayName with its
    // display name (at most MAX_PATH - 1 bytes); answers null when cancelled.
    virtual std::unique_ptr<TItemIdList> BrowseForFolder(TBrowseInfo& info) = 0;

    // Shows an open or save file chooser; answers the chosen file's operating-system path,
    // nothing when cancelled.
    virtual std::optional<QString> ChooseFile(const TFileRequest& request) = 0;

    // As ChooseFile for a chooser that may answer several files (request.multiSelect); the
    // answer is never an empty list.
    virtual std::optional<QStringList> ChooseFiles(const TFileRequest& request) = 0;

    // Shows the folder chooser of SelectDirectory (SelectDirectory.h); answers the chosen
    // folder's operating-system path, which need not exist when request.allowCreate is set,
    // nothing when cancelled.
    virtual std::optional<QString> ChooseFolder(const TFolderRequest& request) = 0;
};

// The current service; it belongs to the process (or to the scope that installed it) and
// must not be deleted by the caller.
TDialogService& Dialogs();

// Installs a service for the life of the scope and puts the previous one back after.
// Scopes nest; they must end in the reverse order of their start.
class TDialogServiceScope {
public:
    explicit TDialogServiceScope(TDialogService& service);
    ~TDialogServiceScope();
    TDialogServiceScope(const TDialogServiceScope&) = delete;
    TDialogServiceScope& operator=(const TDialogServiceScope&) = delete;

private:
    TDialogService* previous_;
};

// The answer of a box closed without one of its buttons (Escape, the window's close box):
// mrCancel when it offers Cancel, else mrNo when it offers No, else mrOk.
TModalResult ClosedAnswer(TMsgDlgButtons buttons);

// The caption a box of this kind shows when its request names none: "Warning", "Error",
// "Information", "Confirm", and for mtCustom the application's title.
QString DefaultCaption(TMsgDlgType type);

}  // namespace platform::ui

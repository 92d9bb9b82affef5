#pragma once
// The shell's folder-browse interface, in the shape the folder browser expects of it: the
// browse-information record, its flag bits, the item a dialog answers and the callback with
// the messages it receives and may send. Texts and paths are Windows-1252 bytes; paths are
// engine paths (see platform/win/PathNames.h). The dialog itself is shown by the dialog
// service (DialogService.h).

#include <cstdint>
#include <memory>
#include <string>

class QWidget;

namespace platform::ui {

// Flag bits of TBrowseInfo::ulFlags.
constexpr std::uint32_t BIF_RETURNONLYFSDIRS = 0x0001;
constexpr std::uint32_t BIF_DONTGOBELOWDOMAIN = 0x0002;
constexpr std::uint32_t BIF_STATUSTEXT = 0x0004;
constexpr std::uint32_t BIF_RETURNFSANCESTORS = 0x0008;
constexpr std::uint32_t BIF_EDITBOX = 0x0010;
constexpr std::uint32_t BIF_VALIDATE = 0x0020;
constexpr std::uint32_t BIF_BROWSEFORCOMPUTER = 0x1000;
constexpr std::uint32_t BIF_BROWSEFORPRINTER = 0x2000;

// Messages the dialog sends the callback.
constexpr unsigned BFFM_INITIALIZED = 1;      // the dialog is about to show
constexpr unsigned BFFM_SELCHANGED = 2;       // lParam: the selected item (const TItemIdList*)
constexpr unsigned BFFM_VALIDATEFAILEDA = 3;  // lParam: the typed name (const char*); nonzero keeps it open
// Messages the callback sends the dialog (wParam 1: lParam is a path, const char*).
constexpr unsigned BFFM_SETSTATUSTEXTA = 0x0400 + 100;
constexpr unsigned BFFM_SETSELECTIONA = 0x0400 + 102;

// The platform's longest path, the size of the display-name buffer.
constexpr std::size_t MAX_PATH = 260;

// An item of the shell's name space. A file-system folder has its path; other items
// (printers, computers, virtual folders) have none.
struct TItemIdList {
    std::string path;         // engine path; empty when the item is not a file-system folder
    std::string displayName;  // the name the dialog shows for it
};

// The open dialog as the callback sees it.
class TBrowseWindow {
public:
    virtual ~TBrowseWindow() = default;
    // Answers 0; BFFM_SETSELECTIONA and BFFM_SETSTATUSTEXTA take wParam 1 and a path or text in
    // lParam (a const char*, read during the call only); other messages are ignored.
    virtual std::intptr_t SendMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// Called on the GUI thread while the dialog is open; `data` is TBrowseInfo::lParam.
using TBrowseCallbackProc = int (*)(TBrowseWindow* window, unsigned message, std::intptr_t lParam, void* data);

// What the dialog is opened with; the caller owns everything it points to.
struct TBrowseInfo {
    QWidget* hwndOwner = nullptr;            // the dialog is modal to it
    const TItemIdList* pidlRoot = nullptr;   // the root of the tree; none: the whole file system
    std::string* pszDisplayName = nullptr;   // receives the chosen item's display name
    std::string lpszTitle;                   // the text above the tree
    std::uint32_t ulFlags = 0;
    TBrowseCallbackProc lpfn = nullptr;
    void* lParam = nullptr;
};

}  // namespace platform::ui

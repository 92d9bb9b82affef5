#pragma once
// TBrowseForFolder: a non-visual component, placed on a form, that shows the folder dialog
// through the dialog service and remembers the folder chosen. Texts and paths are
// Windows-1252 engine paths; "C:\" names the root of the file system.
//
// Properties and their values after construction:
//   DisplayName  read only: display name of the item last chosen         ""
//   StatusText   status line of the dialog (shown only with bf_statustext) "Plase select folder"
//   FolderName   folder selected when the dialog opens; after a successful
//                Execute, the chosen folder's path ("" for no folder)     "C:\"
//   Flags        kept as the shell's BIF_ bits in the browse record        empty
//   Root         root of the dialog's tree                                 bl_STANDART
//   Caption      text shown above the tree                                 "Select Folder"

#include <QObject>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/ui/ShellBrowse.h"

class QWidget;

namespace platform::ui {

enum class TBrowseFlag {
    bf_BrowseForComputer,  // BIF_BROWSEFORCOMPUTER 0x1000
    bf_BrowseForPrinter,   // BIF_BROWSEFORPRINTER  0x2000
    bf_DontGoBelowDomain,  // BIF_DONTGOBELOWDOMAIN 0x0002
    bf_statustext,         // BIF_STATUSTEXT        0x0004
    bf_ReturnFSanceStors,  // BIF_RETURNFSANCESTORS 0x0008
    bf_ReturnOnlyFSDIRS,   // BIF_RETURNONLYFSDIRS  0x0001
    bf_EditBox,            // BIF_EDITBOX           0x0010
};
constexpr int kBrowseFlagCount = 7;

// The shell flag bit of a member.
std::uint32_t ShellFlagOf(TBrowseFlag flag);

// A set of TBrowseFlag.
class TBrowseFlags {
public:
    TBrowseFlags() = default;
    TBrowseFlags(std::initializer_list<TBrowseFlag> flags);
    bool Contains(TBrowseFlag flag) const { return (members_ & Bit(flag)) != 0; }
    void Include(TBrowseFlag flag) { members_ |= Bit(flag); }
    void Exclude(TBrowseFlag flag) { members_ &= ~Bit(flag); }
    bool Empty() const { return members_ == 0; }
    bool operator==(const TBrowseFlags&) const = default;

private:
    static std::uint32_t Bit(TBrowseFlag flag) { return 1u << static_cast<unsigned>(flag); }
    std::uint32_t members_ = 0;
};

// The root of the dialog's tree.
enum class TBrowseLocation {
    bl_STANDART,  // left unset: the shell's default root
    bl_CUSTOM,    // the component's own root item (SetCustomRoot)
    bl_DESKTOP, bl_PROGRAMS, bl_CONTROLS, bl_PRINTERS, bl_PERSONAL, bl_FAVORITES, bl_STARTUP, bl_RECENT,
    bl_SENDTO, bl_BITBUCKET, bl_STARTMENU, bl_DESKTOPDIRECTORY, bl_DRIVES, bl_NETWORK, bl_NETHOOD, bl_FONTS,
    bl_TEMPLATES, bl_COMMON_STARTMENU, bl_COMMON_PROGRAMS, bl_COMMON_STARTUP, bl_COMMON_DESKTOPDIRECTORY,
    bl_APPDATA, bl_PRINTHOOD,
};
constexpr int kBrowseLocationCount = 25;

// The CSIDL number of a special-folder value; -1 for bl_STANDART and bl_CUSTOM.
int CsidlOf(TBrowseLocation location);

class TBrowseForFolder : public QObject {
    Q_OBJECT
public:
    // The owner is the form the dialog is modal to; it owns the component (Qt parent).
    explicit TBrowseForFolder(QWidget* owner);
    ~TBrowseForFolder() override;

    const std::string& DisplayName() const { return displayName_; }
    const std::string& StatusText() const { return statusText_; }
    void SetStatusText(const std::string& text) { statusText_ = text; }
    const std::string& FolderName() const { return folderName_; }
    void SetFolderName(const std::string& folder) { folderName_ = folder; }
    TBrowseFlags Flags() const;
    void SetFlags(const TBrowseFlags& flags);
    TBrowseLocation Root() const { return root_; }
    void SetRoot(TBrowseLocation root) { root_ = root; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption) { caption_ = caption; }

    // The root item for bl_CUSTOM; none unless the host program sets one.
    void SetCustomRoot(std::unique_ptr<TItemIdList> root) { customRoot_ = std::move(root); }
    // The browse record as the last Execute handed it to the dialog (flag bits included).
    const TBrowseInfo& BrowseInfo() const { return info_; }

    // Shows the dialog modal to the owner and waits. True when an item was chosen: FolderName
    // becomes its path ("" when it is no file-system folder) and DisplayName its display name.
    // False when cancelled; both are left as they were.
    bool Execute();

    // The dialog's callback; `data` is the pair of texts of the Execute that opened it.
    // BFFM_INITIALIZED selects the folder name and sets the status text (each when not
    // empty) and answers 0; BFFM_VALIDATEFAILEDA answers 1, which keeps the dialog open;
    // every other message answers 0.
    static int BrowseCallback(TBrowseWindow* window, unsigned message, std::intptr_t lParam, void* data);

    // What the callback receives as its data.
    struct TCallbackTexts {
        std::string folderName;
        std::string statusText;
    };

private:
    std::string displayName_;
    std::string statusText_ = "Plase select folder";
    std::string folderName_ = "C:\\";
    TBrowseLocation root_ = TBrowseLocation::bl_STANDART;
    std::string caption_ = "Select Folder";
    TBrowseInfo info_;
    std::unique_ptr<TItemIdList> customRoot_;
    std::unique_ptr<TItemIdList> specialRoot_;
    TCallbackTexts texts_;
};

}  // namespace platform::ui

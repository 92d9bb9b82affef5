/*
 * Keeps the settings of a folder dialog and, in Execute, copies them into one browse record for
 * the dialog service. While the dialog is open, BrowseCallback preselects the folder and sets the
 * status line from texts reached through the record's lParam. A chosen item is turned into a path
 * and a display name.
 */
#include "platform/ui/FolderBrowse.h"

#include <QWidget>

#include "platform/ui/DialogService.h"
#include "platform/ui/ShellFolders.h"

namespace platform::ui {

namespace {

// Indexed by TBrowseFlag, so the order must match the enum.
constexpr std::uint32_t kFlagBits[kBrowseFlagCount] = {
    BIF_BROWSEFORCOMPUTER, BIF_BROWSEFORPRINTER, BIF_DONTGOBELOWDOMAIN, BIF_STATUSTEXT,
    BIF_RETURNFSANCESTORS, BIF_RETURNONLYFSDIRS, BIF_EDITBOX,
};

// Indexed by TBrowseLocation; the two leading -1 entries stand for roots that are no special
// folder.
constexpr int kCsidls[kBrowseLocationCount] = {
    -1,
    -1,
    CSIDL_DESKTOP,
    CSIDL_PROGRAMS,
    CSIDL_CONTROLS,
    CSIDL_PRINTERS,
    CSIDL_PERSONAL,
    CSIDL_FAVORITES,
    CSIDL_STARTUP,
    CSIDL_RECENT,
    CSIDL_SENDTO,
    CSIDL_BITBUCKET,
    CSIDL_STARTMENU,
    CSIDL_DESKTOPDIRECTORY,
    CSIDL_DRIVES,
    CSIDL_NETWORK,
    CSIDL_NETHOOD,
    CSIDL_FONTS,
    CSIDL_TEMPLATES,
    CSIDL_COMMON_STARTMENU,
    CSIDL_COMMON_PROGRAMS,
    CSIDL_COMMON_STARTUP,
    CSIDL_COMMON_DESKTOPDIRECTORY,
    CSIDL_APPDATA,
    CSIDL_PRINTHOOD,
};

constexpr std::uint32_t AllFlagBits()
{
    std::uint32_t all = 0;
    for (std::uint32_t bit : kFlagBits) all |= bit;
    return all;
}

}  // namespace

std::uint32_t ShellFlagOf(TBrowseFlag flag) { return kFlagBits[static_cast<int>(flag)]; }

TBrowseFlags::TBrowseFlags(std::initializer_list<TBrowseFlag> flags)
{
    for (TBrowseFlag flag : flags) Include(flag);
}

int CsidlOf(TBrowseLocation location) { return kCsidls[static_cast<int>(location)]; }

TBrowseForFolder::TBrowseForFolder(QWidget* owner) : QObject(owner) {}

TBrowseForFolder::~TBrowseForFolder() = default;

TBrowseFlags TBrowseForFolder::Flags() const
{
    // Rebuilt from the record's bits; a bit outside the table, such as BIF_VALIDATE, is not
    // reported.
    TBrowseFlags flags;
    for (int i = 0; i < kBrowseFlagCount; ++i)
        if ((info_.ulFlags & kFlagBits[i]) != 0) flags.Include(static_cast<TBrowseFlag>(i));
    return flags;
}

void TBrowseForFolder::SetFlags(const TBrowseFlags& flags)
{
    // Clears only the bits in the table, so flags missing from the new set go away while other
    // bits survive.
    info_.ulFlags &= ~AllFlagBits();
    for (int i = 0; i < kBrowseFlagCount; ++i)
        if (flags.Contains(static_cast<TBrowseFlag>(i))) info_.ulFlags |= kFlagBits[i];
}

bool TBrowseForFolder::Execute()
{
    info_.lpszTitle = caption_;
    info_.pidlRoot = nullptr;
    if (root_ == TBrowseLocation::bl_CUSTOM) {
        info_.pidlRoot = customRoot_.get();
    } else if (root_ != TBrowseLocation::bl_STANDART) {
        // The record holds a raw pointer, so the member keeps the item alive for as long as info_
        // may refer to it.
        specialRoot_ = SHGetSpecialFolderLocation(CsidlOf(root_));
        info_.pidlRoot = specialRoot_.get();
    }
    auto* owner = qobject_cast<QWidget*>(parent());
    info_.hwndOwner = owner != nullptr ? owner->window() : nullptr;
    // A member, not a local, because lParam still points to it after Execute returns.
    texts_ = {folderName_, statusText_};
    info_.lpfn = &TBrowseForFolder::BrowseCallback;
    info_.lParam = &texts_;
    // Without this bit the shell does not report an invalid typed name to the callback.
    info_.ulFlags |= BIF_VALIDATE;

    std::string displayName;
    displayName.reserve(MAX_PATH);
    info_.pszDisplayName = &displayName;
    const std::unique_ptr<TItemIdList> item = Dialogs().BrowseForFolder(info_);
    // The string is local, while the record stays readable through BrowseInfo.
    info_.pszDisplayName = nullptr;
    if (!item) return false;
    std::string path;
    SHGetPathFromIDList(*item, path);
    folderName_ = path;
    displayName_ = displayName;
    return true;
}

int TBrowseForFolder::BrowseCallback(TBrowseWindow* window, unsigned message, std::intptr_t, void* data)
{
    if (message == BFFM_INITIALIZED) {
        const auto* texts = static_cast<const TCallbackTexts*>(data);
        if (texts != nullptr && window != nullptr) {
            if (!texts->folderName.empty())
                window->SendMessage(BFFM_SETSELECTIONA, 1, reinterpret_cast<std::intptr_t>(texts->folderName.c_str()));
            // A wParam of 1 in the selection message above marks its lParam as a path string, not
            // an item list.
            if (!texts->statusText.empty())
                window->SendMessage(BFFM_SETSTATUSTEXTA, 1, reinterpret_cast<std::intptr_t>(texts->statusText.c_str()));
        }
        return 0;
    }
    if (message == BFFM_VALIDATEFAILEDA) return 1;
    return 0;
}

}  // namespace platform::ui

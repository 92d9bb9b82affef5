#pragma once
// The shell's special folders (CSIDL numbers) as the user's folders of this platform:
// desktop, documents, applications, fonts, templates, application data, the file system's
// root for "My Computer"; a special folder that has no counterpart here, or whose
// counterpart does not exist, is the home folder.

#include <memory>

#include "platform/ui/ShellBrowse.h"

namespace platform::ui {

constexpr int CSIDL_DESKTOP = 0;
constexpr int CSIDL_PROGRAMS = 2;
constexpr int CSIDL_CONTROLS = 3;
constexpr int CSIDL_PRINTERS = 4;
constexpr int CSIDL_PERSONAL = 5;
constexpr int CSIDL_FAVORITES = 6;
constexpr int CSIDL_STARTUP = 7;
constexpr int CSIDL_RECENT = 8;
constexpr int CSIDL_SENDTO = 9;
constexpr int CSIDL_BITBUCKET = 10;
constexpr int CSIDL_STARTMENU = 11;
constexpr int CSIDL_DESKTOPDIRECTORY = 16;
constexpr int CSIDL_DRIVES = 17;
constexpr int CSIDL_NETWORK = 18;
constexpr int CSIDL_NETHOOD = 19;
constexpr int CSIDL_FONTS = 20;
constexpr int CSIDL_TEMPLATES = 21;
constexpr int CSIDL_COMMON_STARTMENU = 22;
constexpr int CSIDL_COMMON_PROGRAMS = 23;
constexpr int CSIDL_COMMON_STARTUP = 24;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 25;
constexpr int CSIDL_APPDATA = 26;
constexpr int CSIDL_PRINTHOOD = 27;

// The item of a special folder; the caller owns it. Never null: every number has a folder.
std::unique_ptr<TItemIdList> SHGetSpecialFolderLocation(int csidl);

// The file-system path of an item; false (and `path` emptied) when it has none.
bool SHGetPathFromIDList(const TItemIdList& item, std::string& path);

}  // namespace platform::ui

#pragma once
// The folder that stands for the Windows folder, where files opened by bare name (the settings
// file) are kept: $WINDIR when set, else $XDG_CONFIG_HOME, else ~/.config.

#include <string>

namespace platform::win {

// The folder as an engine path (Windows-1252), without a trailing delimiter. The folder need
// not exist yet. Empty only when neither variable is set and the home folder is unknown.
std::string GetWindowsDirectory();

}  // namespace platform::win

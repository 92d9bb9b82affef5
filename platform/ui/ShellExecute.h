#pragma once
// Starting another program through the shell: a Windows program name ending in ".exe" names
// the program file of that name without the extension, started detached in the program's
// own folder, with no arguments. The result is not examined by the callers; it tells whether
// the program started.

#include <string>

namespace platform::ui {

// `program` is an engine path (Windows-1252), e.g. "/opt/qms/qmconfig.exe".
bool ShellExecute(const std::string& program);

}  // namespace platform::ui

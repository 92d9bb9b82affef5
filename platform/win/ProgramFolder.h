#pragma once
// The folder of the running program file.

#include <string>

namespace platform::win {

// The folder as an engine path (Windows-1252) ending in the path delimiter, e.g. "/opt/qms/";
// empty when the program file cannot be found.
std::string GetProgramFolder();

}  // namespace platform::win

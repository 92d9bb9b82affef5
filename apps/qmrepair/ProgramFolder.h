#pragma once
// ProgramFolder: the folder of the running program file with a trailing delimiter, taken once
// when first asked for. Tests put another folder in its place before the form is made.

#include <string>

namespace qmrepair {

const std::string& ProgramFolder();
// A delimiter is added when missing.
void SetProgramFolder(const std::string& folder);

}  // namespace qmrepair

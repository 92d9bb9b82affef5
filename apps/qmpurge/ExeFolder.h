#pragma once
// ExeFolder: the folder of the running program file, ending in a delimiter. The program body
// sets it before any form exists and clears it at the end; every form image file is deleted
// from it. Tests set a folder of their own.

#include <string>

namespace qmpurge {

const std::string& ExeFolder();
// A delimiter is added when missing; an empty text clears the value.
void SetExeFolder(const std::string& folder);

}  // namespace qmpurge

/*
 * Holds one program folder text for the whole process, filled on first use and replaceable through
 * the setter.
 */
#include "apps/qmrepair/ProgramFolder.h"

#include "apps/qmrepair/RepairSettings.h"
#include "platform/win/ProgramFolder.h"

namespace qmrepair {

namespace {

std::string& Folder()
{
    static std::string folder = platform::win::GetProgramFolder();
    return folder;
}

}  // namespace

const std::string& ProgramFolder() { return Folder(); }

// An empty folder is stored as it is, because WithDelimiter would turn it into "/".
void SetProgramFolder(const std::string& folder) { Folder() = folder.empty() ? folder : WithDelimiter(folder); }

}  // namespace qmrepair

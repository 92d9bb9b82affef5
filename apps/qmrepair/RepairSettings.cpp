#include "apps/qmrepair/RepairSettings.h"

#include "platform/win/IniFile.h"

namespace qmrepair {

std::string WithDelimiter(std::string folder)
{
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
    return folder;
}

TRepairFolders ReadRepairFolders(const std::string& programFolder)
{
    // The settings object is released on every path, also when a read fails.
    const platform::win::TIniFile ini("qms.ini");
    TRepairFolders folders;
    folders.data = WithDelimiter(ini.ReadString("Directories", "Data", programFolder + "Data"));
    folders.schedule = WithDelimiter(ini.ReadString("Directories", "Schedule", programFolder + "SchData"));
    return folders;
}

}  // namespace qmrepair

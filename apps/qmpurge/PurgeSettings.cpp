/*
 * Reads the settings file anew on each call and keeps no copy.
 */
#include "apps/qmpurge/PurgeSettings.h"

#include "engine/storage/base/PathHelpers.h"
#include "platform/win/IniFile.h"

namespace qmpurge {

std::string GetDataFolder()
{
    const platform::win::TIniFile ini("qms.ini");
    std::string folder = ini.ReadString("Directories", "Data", "c:\\qms\\data");
    // The empty test comes first, since back() needs at least one character.
    if (folder.empty() || !vellum::IsPathDelimiter(folder.back())) folder += vellum::PathDelimiter;
    return folder;
}

}  // namespace qmpurge

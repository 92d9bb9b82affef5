#pragma once
// The two folders qmrepair reads from qms.ini: [Directories] Data (default the program folder
// + "Data") and Schedule (default the program folder + "SchData"), each ending in a delimiter.
// The file is only read.

#include <string>

namespace qmrepair {

struct TRepairFolders {
    std::string data;
    std::string schedule;
};

TRepairFolders ReadRepairFolders(const std::string& programFolder);

// The folder with a trailing delimiter ("/" or "\" counts as one); an empty text becomes "/".
std::string WithDelimiter(std::string folder);

}  // namespace qmrepair

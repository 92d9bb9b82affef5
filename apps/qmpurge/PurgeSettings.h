#pragma once
// Where qmpurge finds its tables: qms.ini [Directories] Data, default "c:\qms\data". The file
// is only read.

#include <string>

namespace qmpurge {

// The data folder, ending in a delimiter: a value that ends in "\" or "/" is kept as it is,
// any other gets the platform delimiter ("c:\qms\data" answers "c:\qms\data/").
std::string GetDataFolder();

}  // namespace qmpurge

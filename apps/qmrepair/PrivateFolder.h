#pragma once
// The private folder qmrepair gives the default session: compaction builds its new tables
// there, so it must be writable. The program folder is taken only when a file can be created
// in it and the folder with its delimiter fits the engine's 255 characters; otherwise the
// answer is empty, which leaves the session the engine's own private folder.

#include <functional>
#include <string>

namespace qmrepair {

// Whether a new file can be created in the folder (an engine path ending in a delimiter).
using TCanCreateFileIn = std::function<bool(const std::string& folder)>;

// Creates and removes a unique temporary file in the folder.
bool CanCreateFileIn(const std::string& folder);

std::string ChoosePrivateDir(const std::string& programFolder, const TCanCreateFileIn& canCreate);

}  // namespace qmrepair

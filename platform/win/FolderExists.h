#pragma once
// Whether a folder or a file exists, under the platform's path rules: "\" is a delimiter, a drive
// prefix is dropped and names resolve without regard to case ("c:\qdata" finds /QData).

#include <string_view>

namespace platform::win {

// True when the engine path (Windows-1252) names an existing folder; a trailing delimiter
// is allowed. An empty path or one that names a file answers false.
bool DirectoryExists(std::string_view path);

// True when the engine path names an existing file (not a folder).
bool FileExists(std::string_view path);

}  // namespace platform::win

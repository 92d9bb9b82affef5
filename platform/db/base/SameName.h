#pragma once
// Names (components, fields, parameters, string list entries) compare without regard to
// Windows-1252 case.

#include <string_view>

namespace platform::db {

bool SameName(std::string_view a, std::string_view b);

}  // namespace platform::db

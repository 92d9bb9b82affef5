/*
 * Hands name comparison to the locale's case-insensitive Windows-1252 test.
 */
#include "platform/db/base/SameName.h"

#include "platform/locale/Windows1252Case.h"

namespace platform::db {

bool SameName(std::string_view a, std::string_view b) { return platform::locale::SameText1252(a, b); }

}  // namespace platform::db

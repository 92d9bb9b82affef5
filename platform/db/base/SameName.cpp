#include "platform/db/base/SameName.h"

#include <cstdint>

#include "platform/locale/Windows1252Case.h"

namespace platform::db {

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (platform::locale::UpperCase1252(static_cast<std::uint8_t>(a[i])) !=
            platform::locale::UpperCase1252(static_cast<std::uint8_t>(b[i])))
            return false;
    return true;
}

}  // namespace platform::db

/*
 * Checks and makes names that fit the name length, leaving it to the caller's callback to say
 * which are taken.
 */
#include "engine/storage/tables/RepairNames.h"

#include <string>

#include "engine/storage/base/CharSet.h"
#include "engine/storage/values/Collation.h"

namespace vellum {

bool StartsAsIdentifier(std::string_view name)
{
    return !name.empty() && IsIdentStartChar(UpperCaseLocaleChar(0, 0, name.front()));
}

ShortString CutName(std::string_view text)
{
    return ShortString(text.substr(0, MaxRepairNameLength));
}

ShortString UniqueRepairName(std::string_view base, std::size_t firstSuffix, bool alwaysSuffix,
                             const std::function<bool(std::string_view)>& taken)
{
    ShortString plain = CutName(base);
    if (!alwaysSuffix && !taken(plain.View())) return plain;
    for (std::size_t n = firstSuffix;; ++n) {
        std::string suffix = "_" + std::to_string(n);
        // The suffix is kept whole and the base gives way: for n = 12, "_12" takes 3 of the 30
        // characters and leaves at most 27 for the base.
        std::string candidate(base.substr(0, MaxRepairNameLength - suffix.size()));
        candidate += suffix;
        if (!taken(candidate)) return ShortString(candidate);
    }
}

}  // namespace vellum

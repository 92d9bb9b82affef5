/*
 * Supplies, for a language and sort pair, the characters listed in their collation order. A shared
 * list builds each map on first request and copies it from its cache afterwards; while no shared
 * list exists, the map is built anew for each call.
 */
#include "engine/storage/values/CharOrderMaps.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

#include "engine/storage/values/Collation.h"

namespace vellum {

namespace {

std::unique_ptr<TLanguageCharMapsList> globalMaps;

}  // namespace

TCharOrderMap BuildLanguageCharMap(std::uint16_t languageId, std::uint16_t sortId)
{
    TCharOrderMap map;
    std::iota(map.begin(), map.end(), 0);
    // Language 0 keeps plain byte order. Otherwise the stable sort leaves characters that compare
    // equal in byte order, so the result is the same each time.
    if (languageId != 0)
        std::stable_sort(map.begin(), map.end(), [&](std::uint8_t a, std::uint8_t b) {
            return CompareLocaleChar(languageId, sortId, static_cast<char>(a), static_cast<char>(b)) < 0;
        });
    return map;
}

TLanguageCharMapsList::TLanguageCharMapsList() { entries_.reserve(256); }

TLanguageCharMapsList::~TLanguageCharMapsList() = default;

void TLanguageCharMapsList::GetMap(std::uint16_t languageId, std::uint16_t sortId, std::uint8_t* map)
{
    // The lock is held through the search and the build, so two threads asking for the same new
    // pair add one entry.
    TCriticalSectionGuard guard(lock_);
    for (const TEntry& entry : entries_) {
        if (entry.LanguageId == languageId && entry.SortId == sortId) {
            std::memcpy(map, entry.Map.data(), entry.Map.size());
            return;
        }
    }
    entries_.push_back(TEntry{languageId, sortId, BuildLanguageCharMap(languageId, sortId)});
    // The caller's buffer must have room for a whole TCharOrderMap.
    std::memcpy(map, entries_.back().Map.data(), entries_.back().Map.size());
}

int TLanguageCharMapsList::Count()
{
    TCriticalSectionGuard guard(lock_);
    return static_cast<int>(entries_.size());
}

void CreateLanguageCharMaps()
{
    if (!globalMaps) globalMaps = std::make_unique<TLanguageCharMapsList>();
}

// The list must no longer be in use by then, as pointers from LanguageCharMaps() end with it.
void FreeLanguageCharMaps() { globalMaps.reset(); }

TLanguageCharMapsList* LanguageCharMaps() { return globalMaps.get(); }

void GetLanguageCharMap(std::uint16_t languageId, std::uint16_t sortId, std::uint8_t* map)
{
    if (TLanguageCharMapsList* maps = LanguageCharMaps()) {
        maps->GetMap(languageId, sortId, map);
        return;
    }
    const TCharOrderMap built = BuildLanguageCharMap(languageId, sortId);
    std::memcpy(map, built.data(), built.size());
}

}  // namespace vellum

#pragma once
// Character order maps: for a (language id, sort id) pair, position k holds the k-th smallest
// of the 256 byte values in the pair's collation. Built once per pair and process and kept in
// a cache that lives with the engine's globals.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/storage/base/CriticalSection.h"

namespace vellum {

using TCharOrderMap = std::array<std::uint8_t, 256>;

// Builds the map without the cache (language 0: the identity; else a stable sort of the 256
// byte values with CompareLocaleChar, so equal characters keep byte order).
TCharOrderMap BuildLanguageCharMap(std::uint16_t languageId, std::uint16_t sortId);

class TLanguageCharMapsList {
public:
    TLanguageCharMapsList();
    ~TLanguageCharMapsList();
    TLanguageCharMapsList(const TLanguageCharMapsList&) = delete;
    TLanguageCharMapsList& operator=(const TLanguageCharMapsList&) = delete;

    // Copies the cached map of the pair into map, building and caching it on a miss.
    void GetMap(std::uint16_t languageId, std::uint16_t sortId, std::uint8_t* map);
    int Count();

private:
    struct TEntry {
        std::uint16_t LanguageId;
        std::uint16_t SortId;
        TCharOrderMap Map;
    };

    TCriticalSection lock_;
    std::vector<TEntry> entries_;
};

// The process-wide cache, made and freed with the engine's globals.
void CreateLanguageCharMaps();
void FreeLanguageCharMaps();
TLanguageCharMapsList* LanguageCharMaps();

// Copies the pair's map (256 bytes) through the process-wide cache; without the cache
// (engine not started) the map is built each time.
void GetLanguageCharMap(std::uint16_t languageId, std::uint16_t sortId, std::uint8_t* map);

}  // namespace vellum

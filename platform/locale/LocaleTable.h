#pragma once
// The Windows languages that have a collation here: language id, ICU locale and ANSI code
// page. Languages with a double-byte ANSI code page (Chinese, Japanese, Korean) are absent.

#include <cstdint>

namespace platform::locale {

struct TLocaleInfo {
    std::uint16_t LanguageId;
    const char* IcuLocale;
    int CodePage;
};

// nullptr when the language has no entry.
const TLocaleInfo* FindLocaleInfo(std::uint16_t languageId);

// Sort ids the locale offers: 0 for every entry, 1 (phone book order) for German.
bool IsSupportedSortId(std::uint16_t languageId, std::uint16_t sortId);

}  // namespace platform::locale

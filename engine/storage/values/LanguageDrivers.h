#pragma once
// The language table (99 Windows languages), sort orders and the usability of a
// (language id, sort id) pair.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellum {

constexpr std::uint16_t AnsiStandardLanguageId = 0;
constexpr std::uint16_t DefaultSortId = 0;
constexpr std::uint16_t GermanPhoneBookSortId = 1;
constexpr std::uint8_t GermanPrimaryLanguage = 0x07;

constexpr char AnsiStandardName[] = "ANSI Standard";
constexpr char DefaultOrderName[] = "Default Order";
constexpr char GermanPhoneBookOrderName[] = "German Phone Book Order";

constexpr std::uint32_t MakeLcid(std::uint16_t languageId, std::uint16_t sortId)
{
    return static_cast<std::uint32_t>(sortId) * 65536u + languageId;
}
constexpr std::uint16_t MakeLangId(std::uint8_t primary, std::uint8_t sub)
{
    return static_cast<std::uint16_t>(sub * 1024u + primary);
}
constexpr std::uint8_t PrimaryLanguageOf(std::uint16_t languageId)
{
    return static_cast<std::uint8_t>(languageId & 0xFF);
}

// Whether the locale id is installed (a language of the table with one of its sort orders
// whose collation is available).
bool IsValidLocaleId(std::uint32_t localeId);
// Language 0 always; any other pair when its locale id is installed.
bool IsLanguagePairUsable(std::uint16_t languageId, std::uint16_t sortId);

struct TLanguageEntry {
    const char* Name;
    std::uint16_t LanguageId;
};

// The language table in its fixed order.
int LanguageCount();
const TLanguageEntry& LanguageAt(int position);

bool IsLanguageName(std::string_view name);          // ignoring case
std::uint16_t LanguageIdByName(std::string_view name);  // 0 when there is none
int LanguageIndexOfId(std::uint16_t languageId);      // -1 when absent
const char* LanguageNameOfId(std::uint16_t languageId);  // nullptr when absent

// Clears the list; "Default Order", and "German Phone Book Order" for the German entries.
void GetSortOrderNames(int position, std::vector<std::string>& list);
bool IsSortOrderName(std::uint16_t languageId, std::string_view name);
std::uint16_t SortOrderIdByName(std::uint16_t languageId, std::string_view name);

}  // namespace vellum

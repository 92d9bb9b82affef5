/*
 * Holds the fixed table of languages and answers lookups in it by name, id and position, along
 * with the sort orders each language offers. Names are matched without regard to case through the
 * Windows-1252 tables, whatever the language. The sort order functions go from language id to
 * table position and from there to a short list of names, in which the index of a name is its sort
 * id. Whether a pair can really be used is a separate question, answered by the platform's
 * collator.
 */
#include "engine/storage/values/LanguageDrivers.h"

#include <array>

#include "platform/locale/Collator.h"
#include "platform/locale/LocaleTable.h"
#include "platform/locale/Windows1252Case.h"

namespace vellum {

namespace {

// The row number is the position that LanguageAt and GetSortOrderNames take, so inserting or
// moving a row changes what a position means. The count has to match the rows: a larger one would
// leave empty entries at the end, which the lookups would walk as well. An id holds the primary
// language in its low ten bits and the variant above them, so 0x0407 and 0x0807 are two variants
// of primary language 7.
constexpr std::array<TLanguageEntry, 99> Languages = {{
    {"ANSI Standard", 0x0000},
    {"Afrikaans", 0x0436},
    {"Albanian", 0x041C},
    {"Arabic (Saudi Arabia)", 0x0401},
    {"Arabic (Iraq)", 0x0801},
    {"Arabic (Egypt)", 0x0C01},
    {"Arabic (Libya)", 0x1001},
    {"Arabic (Algeria)", 0x1401},
    {"Arabic (Morocco)", 0x1801},
    {"Arabic (Tunisia)", 0x1C01},
    {"Arabic (Oman)", 0x2001},
    {"Arabic (Yemen)", 0x2401},
    {"Arabic (Syria)", 0x2801},
    {"Arabic (Jordan)", 0x2C01},
    {"Arabic (Lebanon)", 0x3001},
    {"Arabic (Kuwait)", 0x3401},
    {"Arabic (U.A.E)", 0x3801},
    {"Arabic (Bahrain)", 0x3C01},
    {"Arabic (Qatar)", 0x4001},
    {"Basque", 0x042D},
    {"Belarusian", 0x0423},
    {"Bulgarian", 0x0402},
    {"Catalan", 0x0403},
    {"Croatian", 0x041A},
    {"Serbian (Latin)", 0x081A},
    {"Serbian (Cyrillic)", 0x0C1A},
    {"Czech", 0x0405},
    {"Danish", 0x0406},
    {"Dutch (Standard)", 0x0413},
    {"Dutch (Belgian)", 0x0813},
    {"English (USA)", 0x0409},
    {"English (UK)", 0x0809},
    {"English (Australian)", 0x0C09},
    {"English (Canadian)", 0x1009},
    {"English (New Zealand)", 0x1409},
    {"English (Irish)", 0x1809},
    {"English (South Africa)", 0x1C09},
    {"English (Jamaica)", 0x2009},
    {"English (Caribbean)", 0x2409},
    {"English (Belize)", 0x2809},
    {"English (Trinidad)", 0x2C09},
    {"Estonian", 0x0425},
    {"Faeroese", 0x0438},
    {"Farsi", 0x0429},
    {"Finnish", 0x040B},
    {"French (Standard)", 0x040C},
    {"French (Belgian)", 0x080C},
    {"French (Canadian)", 0x0C0C},
    {"French (Swiss)", 0x100C},
    {"French (Luxembourg)", 0x140C},
    {"German (Standard)", 0x0407},
    {"German (Swiss)", 0x0807},
    {"German (Austrian)", 0x0C07},
    {"German (Luxembourg)", 0x1007},
    {"German (Liechtenstein)", 0x1407},
    {"Greek", 0x0408},
    {"Hebrew", 0x040D},
    {"Hungarian", 0x040E},
    {"Icelandic", 0x040F},
    {"Indonesian", 0x0421},
    {"Italian (Standard)", 0x0410},
    {"Italian (Swiss)", 0x0810},
    {"Latvian", 0x0426},
    {"Lithuanian", 0x0427},
    {"Norwegian (Bokmal)", 0x0414},
    {"Norwegian (Nynorsk)", 0x0814},
    {"Polish", 0x0415},
    {"Portuguese (Standard)", 0x0816},
    {"Portuguese (Brazilian)", 0x0416},
    {"Romanian", 0x0418},
    {"Russian", 0x0419},
    {"Slovak", 0x041B},
    {"Slovenian", 0x0424},
    {"Spanish (Castilian)", 0x040A},
    {"Spanish (Mexican)", 0x080A},
    {"Spanish (Modern)", 0x0C0A},
    {"Spanish (Guatemala)", 0x100A},
    {"Spanish (Costa Rica)", 0x140A},
    {"Spanish (Panama)", 0x180A},
    {"Spanish (Dominican Republic)", 0x1C0A},
    {"Spanish (Venezuela)", 0x200A},
    {"Spanish (Colombia)", 0x240A},
    {"Spanish (Peru)", 0x280A},
    {"Spanish (Argentina)", 0x2C0A},
    {"Spanish (Ecuador)", 0x300A},
    {"Spanish (Chile)", 0x340A},
    {"Spanish (Uruguay)", 0x380A},
    {"Spanish (Paraguay)", 0x3C0A},
    {"Spanish (Bolivia)", 0x400A},
    {"Spanish (El Salvador)", 0x440A},
    {"Spanish (Honduras)", 0x480A},
    {"Spanish (Nicaragua)", 0x4C0A},
    {"Spanish (Puerto Rico)", 0x500A},
    {"Swedish (Standard)", 0x041D},
    {"Swedish (Finland)", 0x081D},
    {"Thai", 0x041E},
    {"Turkish", 0x041F},
    {"Ukranian", 0x0422},
    {"Vietnamese", 0x042A},
}};

bool SameTextIgnoringCase(std::string_view a, std::string_view b) { return platform::locale::SameText1252(a, b); }

bool IsGermanPosition(int position)
{
    // The range test has to come first: LanguageIndexOfId gives -1 for an unknown id, and that
    // must not reach the table.
    return position >= 0 && position < LanguageCount() &&
           PrimaryLanguageOf(Languages[static_cast<std::size_t>(position)].LanguageId) == GermanPrimaryLanguage &&
           Languages[static_cast<std::size_t>(position)].LanguageId != 0;
}

}  // namespace

bool IsValidLocaleId(std::uint32_t localeId)
{
    // The low word is the language and the high word the sort order: 0x00010407 splits into
    // language 0x0407 and sort id 1.
    const auto languageId = static_cast<std::uint16_t>(localeId & 0xFFFF);
    const auto sortId = static_cast<std::uint16_t>(localeId >> 16);
    return platform::locale::IsSupportedSortId(languageId, sortId) &&
           platform::locale::TLocaleCollator::Get(languageId, sortId) != nullptr;
}

bool IsLanguagePairUsable(std::uint16_t languageId, std::uint16_t sortId)
{
    // Language 0 needs no collator, as its compares use bytes and the Windows-1252 tables, so it
    // passes with any sort id.
    return languageId == 0 || IsValidLocaleId(MakeLcid(languageId, sortId));
}

int LanguageCount() { return static_cast<int>(Languages.size()); }

// at() throws std::out_of_range for a bad position; a negative one turns into a huge index and
// throws too.
const TLanguageEntry& LanguageAt(int position) { return Languages.at(static_cast<std::size_t>(position)); }

bool IsLanguageName(std::string_view name)
{
    for (const auto& entry : Languages)
        if (SameTextIgnoringCase(entry.Name, name)) return true;
    return false;
}

std::uint16_t LanguageIdByName(std::string_view name)
{
    for (const auto& entry : Languages)
        if (SameTextIgnoringCase(entry.Name, name)) return entry.LanguageId;
    // The same 0 is the id of "ANSI Standard", so a caller that must tell an unknown name from
    // that language has to ask IsLanguageName.
    return 0;
}

int LanguageIndexOfId(std::uint16_t languageId)
{
    for (std::size_t i = 0; i < Languages.size(); ++i)
        if (Languages[i].LanguageId == languageId) return static_cast<int>(i);
    return -1;
}

const char* LanguageNameOfId(std::uint16_t languageId)
{
    const int position = LanguageIndexOfId(languageId);
    // The name belongs to the static table: it stays valid and must not be freed.
    return position < 0 ? nullptr : Languages[static_cast<std::size_t>(position)].Name;
}

void GetSortOrderNames(int position, std::vector<std::string>& list)
{
    list.clear();
    // The default order has to come first and the phone book order second, because
    // SortOrderIdByName returns the index as the sort id, here 0 and 1. A position outside the
    // table gets the default order alone.
    list.emplace_back(DefaultOrderName);
    if (IsGermanPosition(position)) list.emplace_back(GermanPhoneBookOrderName);
}

bool IsSortOrderName(std::uint16_t languageId, std::string_view name)
{
    std::vector<std::string> names;
    // An id that is not in the table gives position -1, so the default order name is accepted for
    // it as well.
    GetSortOrderNames(LanguageIndexOfId(languageId), names);
    for (const auto& n : names)
        if (SameTextIgnoringCase(n, name)) return true;
    return false;
}

std::uint16_t SortOrderIdByName(std::uint16_t languageId, std::string_view name)
{
    std::vector<std::string> names;
    GetSortOrderNames(LanguageIndexOfId(languageId), names);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (SameTextIgnoringCase(names[i], name)) return static_cast<std::uint16_t>(i);
    // An unknown name gives the same 0 as the default order; IsSortOrderName tells the two apart.
    return 0;
}

}  // namespace vellum

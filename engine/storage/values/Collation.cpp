#include "engine/storage/values/Collation.h"

#include <cstdint>
#include <cstring>

#include "platform/locale/CodePages.h"
#include "platform/locale/Collator.h"
#include "platform/locale/Windows1252Case.h"

namespace vellum {

namespace {

using platform::locale::TLocaleCollator;

int SignOf(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Case tables of the pair: Windows-1252 for language 0 and for pairs without a collator,
// else those of the language's code page.
const platform::locale::TCaseTable& UpperTableOf(std::uint16_t languageId, std::uint16_t sortId)
{
    if (languageId != 0)
        if (const TLocaleCollator* collator = TLocaleCollator::Get(languageId, sortId))
            return collator->CodePage().UpperTable();
    return platform::locale::Windows1252Upper;
}

const platform::locale::TCaseTable& LowerTableOf(std::uint16_t languageId, std::uint16_t sortId)
{
    if (languageId != 0)
        if (const TLocaleCollator* collator = TLocaleCollator::Get(languageId, sortId))
            return collator->CodePage().LowerTable();
    return platform::locale::Windows1252Lower;
}

void MapBytes(const platform::locale::TCaseTable& table, char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(table[static_cast<std::uint8_t>(text[i])]);
}

// Language 0 over at most n bytes, through a case table (identity when case counts): the
// result of comparing the mapped copies, without making them. The compare ends at the first
// difference or at a terminating zero that both strings share, so it never reads past
// either string.
template <bool IgnoreCase>
int CompareAnsiText(const char* a, const char* b, std::size_t n)
{
    const auto& upper = platform::locale::Windows1252Upper;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t ca = static_cast<std::uint8_t>(a[i]);
        std::uint8_t cb = static_cast<std::uint8_t>(b[i]);
        if constexpr (IgnoreCase) {
            ca = upper[ca];
            cb = upper[cb];
        }
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

}  // namespace

int CompareLocaleChar(std::uint16_t languageId, std::uint16_t sortId, char a, char b)
{
    const auto ua = static_cast<std::uint8_t>(a);
    const auto ub = static_cast<std::uint8_t>(b);
    if (languageId != 0)
        if (const TLocaleCollator* collator = TLocaleCollator::Get(languageId, sortId))
            return collator->CompareChar(ua, ub);
    return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

int CompareLocaleChars(std::uint16_t languageId, std::uint16_t sortId, std::uint32_t a, std::uint32_t b)
{
    return CompareLocaleChar(languageId, sortId, static_cast<char>(a & 0xFF), static_cast<char>(b & 0xFF));
}

int CompareLocaleText(std::uint16_t languageId, std::uint16_t sortId, const char* a, bool ignoreCase,
                      std::size_t length, const char* b)
{
    if (languageId != 0) {
        if (const TLocaleCollator* collator = TLocaleCollator::Get(languageId, sortId)) {
            const std::size_t aLength = length == 0 ? std::strlen(a) : strnlen(a, length);
            const std::size_t bLength = length == 0 ? std::strlen(b) : strnlen(b, length);
            return collator->Compare(a, aLength, b, bLength, ignoreCase);
        }
        // A pair without a collation cannot be opened; compare as language 0 meanwhile.
    }
    // Length 0: up to the terminating zeros, the same as bytes over a's length + 1.
    if (!ignoreCase) return length == 0 ? SignOf(std::strcmp(a, b)) : CompareAnsiText<false>(a, b, length);
    return CompareAnsiText<true>(a, b, length == 0 ? SIZE_MAX : length);
}

void UpperCaseLocale(std::uint16_t languageId, std::uint16_t sortId, char* text)
{
    MapBytes(UpperTableOf(languageId, sortId), text, std::strlen(text));
}

void LowerCaseLocale(std::uint16_t languageId, std::uint16_t sortId, char* text)
{
    MapBytes(LowerTableOf(languageId, sortId), text, std::strlen(text));
}

void UpperCaseLocale(std::uint16_t languageId, std::uint16_t sortId, char* text, std::size_t length)
{
    MapBytes(UpperTableOf(languageId, sortId), text, length);
}

void LowerCaseLocale(std::uint16_t languageId, std::uint16_t sortId, char* text, std::size_t length)
{
    MapBytes(LowerTableOf(languageId, sortId), text, length);
}

char UpperCaseLocaleChar(std::uint16_t languageId, std::uint16_t sortId, char c)
{
    return static_cast<char>(UpperTableOf(languageId, sortId)[static_cast<std::uint8_t>(c)]);
}

char LowerCaseLocaleChar(std::uint16_t languageId, std::uint16_t sortId, char c)
{
    return static_cast<char>(LowerTableOf(languageId, sortId)[static_cast<std::uint8_t>(c)]);
}

}  // namespace vellum

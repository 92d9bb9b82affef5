/*
 * Checks text comparison, case mapping, the language table and the character order maps. Language
 * 0 compares by byte value, and its case-blind form is checked against strcmp; other languages
 * follow locale rules, with a sort id choosing variants such as the German phone book order. The
 * order maps have to agree with the character comparison, so their test walks neighbouring entries
 * with it. The map cache is global state: it has to be created before its count can be read, and
 * lookups still work after it is freed.
 */
#include "engine/storage/values/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/values/CharOrderMaps.h"
#include "engine/storage/tables/EngineGlobals.h"
#include "engine/storage/values/LanguageDrivers.h"

using namespace vellum;

namespace {

// Length 0 compares up to the terminating zeros; any other length is an upper limit for both
// texts.
int Text(std::uint16_t language, std::uint16_t sort, const char* a, bool ignoreCase, std::size_t length, const char* b)
{
    return CompareLocaleText(language, sort, a, ignoreCase, length, b);
}

std::string Upper(std::uint16_t language, const std::string& s)
{
    // The mapping works in place and stops at the first zero, so it runs on a copy, whose data()
    // ends with a zero.
    std::string copy = s;
    UpperCaseLocale(language, 0, copy.data());
    return copy;
}

std::string Lower(std::uint16_t language, const std::string& s)
{
    std::string copy = s;
    LowerCaseLocale(language, 0, copy.data());
    return copy;
}

}  // namespace

TEST(Collation, LanguageZeroTable)
{
    struct Case {
        const char* a;
        const char* b;
        bool ignoreCase;
        std::size_t length;
        int expected;
    } cases[] = {
        {"abc", "ABD", true, 0, -1},   {"abc", "ABD", false, 0, 1},   {"ab", "abc", false, 0, -1},
        {"abc", "ab", false, 0, 1},    {"ab", "abc", true, 0, -1},    {"", "", false, 0, 0},
        {"", "a", false, 0, -1},       {"abc", "ABC", true, 0, 0},    {"abc", "abd", false, 2, 0},
        {"abc", "abd", false, 3, -1},  {"abX", "ABx", true, 3, 0},    {"\xE9t\xE9", "\xC9T\xC9", true, 0, 0},
        {"\xE9", "\xC9", false, 0, 1}, {"\xFF", "\x9F", true, 0, 0},  {"\x80", "\x7F", false, 0, 1},
        {"\xDF", "SS", true, 0, 1},    {"a", "B", true, 0, -1},       {"a", "B", false, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(0, 0, c.a, c.ignoreCase, c.length, c.b), c.expected)
            << c.a << " / " << c.b << " ignore " << c.ignoreCase << " length " << c.length;
        // Swapping the operands has to flip the sign, so each row also covers its mirror, and
        // equal rows stay 0.
        EXPECT_EQ(Text(0, 0, c.b, c.ignoreCase, c.length, c.a), -c.expected);
        EXPECT_EQ(Text(0, 7, c.a, c.ignoreCase, c.length, c.b), c.expected);  // any sort id
    }
    // A terminating zero inside the length ends both strings: what follows it is not compared
    // (and not read).
    const char a[4] = {'a', 0, 'x', 0};
    const char b[4] = {'a', 0, 'y', 0};
    EXPECT_EQ(Text(0, 0, a, false, 4, b), 0);
    EXPECT_EQ(Text(0, 0, a, true, 4, b), 0);
    EXPECT_EQ(Text(0, 0, a, false, 0, b), 0);
    const char shortText[2] = {'a', 0};
    EXPECT_EQ(Text(0, 0, shortText, false, 200, "ab"), -1);
}

TEST(Collation, IgnoreCaseMatchesCompareOfUpperCasedCopies)
{
    // Steps of 3 and 5 sample the first byte's 256 values in 86 * 52 = 4472 pairs. Zero is
    // replaced by 1, because it would end the text before the q.
    for (int x = 0; x < 256; x += 3) {
        for (int y = 0; y < 256; y += 5) {
            const char a[3] = {static_cast<char>(x ? x : 1), 'q', 0};
            const char b[3] = {static_cast<char>(y ? y : 1), 'Q', 0};
            const std::string ua = Upper(0, a), ub = Upper(0, b);
            // strcmp compares unsigned bytes but promises only the sign of its result, so the sign
            // is reduced to -1, 0 or 1 before comparing.
            const int bytes = std::strcmp(ua.c_str(), ub.c_str());
            ASSERT_EQ(Text(0, 0, a, true, 0, b), bytes < 0 ? -1 : (bytes > 0 ? 1 : 0)) << x << " " << y;
        }
    }
}

TEST(Collation, CharCompares)
{
    EXPECT_EQ(CompareLocaleChar(0, 0, 'a', 'B'), 1);
    EXPECT_EQ(CompareLocaleChar(0, 0, '\x80', 'a'), 1);
    EXPECT_EQ(CompareLocaleChar(0x0409, 0, 'a', 'B'), -1);
    // The accent does not separate these two single characters, so ties between different bytes
    // exist; the order maps have to break them.
    EXPECT_EQ(CompareLocaleChar(0x0409, 0, 'e', '\xE9'), 0);
    EXPECT_EQ(CompareLocaleChars(0, 0, 0x161, 0x262), -1);  // only the low bytes count
    EXPECT_EQ(CompareLocaleChars(0x0409, 0, 0x100 | 'b', 'a'), 1);
}

TEST(Collation, OtherLanguages)
{
    EXPECT_EQ(Text(0x0409, 0, "abc", true, 0, "ABD"), -1);
    EXPECT_EQ(Text(0x0409, 0, "abc", false, 0, "ABD"), -1);  // the locale orders letters first
    EXPECT_EQ(Text(0x0409, 0, "a", false, 0, "A"), -1);
    EXPECT_EQ(Text(0x0409, 0, "a", true, 0, "A"), 0);
    EXPECT_EQ(Text(0x0409, 0, "ab", false, 0, "abc"), -1);
    EXPECT_EQ(Text(0x0409, 0, "abcX", false, 3, "abcY"), 0);  // explicit length
    const char padded[6] = {'a', 'b', 0, 'z', 'z', 0};
    EXPECT_EQ(Text(0x0409, 0, padded, false, 5, "ab"), 0);  // stops at the terminating zero

    // The German table: phone book order reads u-umlaut as "ue".
    EXPECT_EQ(Text(0x0407, 1, "M\xFCller", false, 0, "Mueller"), 0);
    // Read as "Mueller", the third letter e sorts before f. In the default order below the umlaut
    // counts as u, so l is compared with e and then with f, and the name sorts after both.
    EXPECT_EQ(Text(0x0407, 1, "M\xFCller", false, 0, "Muff"), -1);
    EXPECT_EQ(Text(0x0407, 0, "M\xFCller", false, 0, "Mueller"), 1);
    EXPECT_EQ(Text(0x0407, 0, "M\xFCller", false, 0, "Muff"), 1);
}

TEST(Collation, CaseMapping)
{
    // Sharp s (\xDF) and the micro sign (\xB5) have no one-byte upper-case form in code page 1252
    // and stay unchanged, while \xFF maps to \x9F, outside the usual distance of 0x20.
    EXPECT_EQ(Upper(0, "abc\xE9\xFF\xDF\xB5z"), "ABC\xC9\x9F\xDF\xB5Z");
    EXPECT_EQ(Lower(0, "ABC\xC9\x9F\xD7"), "abc\xE9\xFF\xD7");
    EXPECT_EQ(Upper(0x0409, "abc\xE9\xFF\xDF"), "ABC\xC9\x9F\xDF");  // the same code page
    EXPECT_EQ(Upper(0x0419, "\xE0\xE1z"), "\xC0\xC1Z");            // Cyrillic in 1251
    EXPECT_EQ(Lower(0x0408, "\xC1\xC2"), "\xE1\xE2");              // Greek in 1253
    EXPECT_EQ(Upper(0x041F, "i\xFD"), "I\x49");                    // Turkish dotless i in 1254
    EXPECT_EQ(UpperCaseLocaleChar(0, 0, 'q'), 'Q');
    EXPECT_EQ(LowerCaseLocaleChar(0x0419, 0, '\xC0'), '\xE0');

    char buffer[4] = {'a', 0, 'b', 0};
    UpperCaseLocale(0, 0, buffer, 3);  // over a length: zeros included
    EXPECT_EQ(buffer[2], 'B');
    UpperCaseLocale(0, 0, buffer);     // zero-terminated: stops at the first zero
    EXPECT_EQ(buffer[0], 'A');
}

TEST(LanguageDrivers, TableAndNames)
{
    ASSERT_EQ(LanguageCount(), 99);
    EXPECT_STREQ(LanguageAt(0).Name, "ANSI Standard");
    EXPECT_EQ(LanguageAt(0).LanguageId, 0);
    EXPECT_STREQ(LanguageAt(98).Name, "Vietnamese");
    EXPECT_EQ(LanguageIdByName("english (usa)"), 0x0409);
    // An unknown name gives 0, which is also the id of the first entry; IsLanguageName tells the
    // two apart.
    EXPECT_EQ(LanguageIdByName("Klingon"), 0);
    EXPECT_TRUE(IsLanguageName("GERMAN (STANDARD)"));
    EXPECT_FALSE(IsLanguageName("German"));
    EXPECT_EQ(LanguageIndexOfId(0x0409), 30);
    EXPECT_EQ(LanguageIndexOfId(0x0411), -1);
    EXPECT_STREQ(LanguageNameOfId(0x0816), "Portuguese (Standard)");
    EXPECT_EQ(LanguageNameOfId(0x0411), nullptr);
    // The sort id goes above the 16-bit language id: 1 << 16 | 0x0407. Below, the sublanguage is
    // shifted by 10 bits: 3 << 10 | 7 = 0x0C07.
    EXPECT_EQ(MakeLcid(0x0407, 1), 0x00010407u);
    EXPECT_EQ(MakeLangId(0x07, 0x03), 0x0C07);

    // The leftover entry shows that the function replaces the list instead of appending to it.
    std::vector<std::string> names = {"left over"};
    GetSortOrderNames(LanguageIndexOfId(0x0409), names);
    EXPECT_EQ(names, (std::vector<std::string>{"Default Order"}));
    GetSortOrderNames(LanguageIndexOfId(0x1407), names);
    EXPECT_EQ(names, (std::vector<std::string>{"Default Order", "German Phone Book Order"}));
    GetSortOrderNames(-1, names);
    EXPECT_EQ(names, (std::vector<std::string>{"Default Order"}));

    EXPECT_TRUE(IsSortOrderName(0x0407, "German Phone Book Order"));
    EXPECT_EQ(SortOrderIdByName(0x0407, "german phone book order"), 1);
    EXPECT_FALSE(IsSortOrderName(0x0409, "German Phone Book Order"));
    EXPECT_EQ(SortOrderIdByName(0x0409, "German Phone Book Order"), 0);
    EXPECT_TRUE(IsSortOrderName(0x7777, "default order"));
    EXPECT_FALSE(IsSortOrderName(0x7777, "German Phone Book Order"));
}

TEST(LanguageDrivers, UsablePairs)
{
    // Every language of the table has its collation; the German ones also the phone book.
    for (int i = 0; i < LanguageCount(); ++i) {
        const auto& entry = LanguageAt(i);
        EXPECT_TRUE(IsLanguagePairUsable(entry.LanguageId, 0)) << entry.Name;
        // Sort id 1 is accepted for language 0, which ignores the sort id, and for languages whose
        // primary part is 0x07, German; elsewhere it has to be refused.
        EXPECT_EQ(IsLanguagePairUsable(entry.LanguageId, 1),
                  entry.LanguageId == 0 || PrimaryLanguageOf(entry.LanguageId) == 0x07)
            << entry.Name;
    }
    EXPECT_TRUE(IsLanguagePairUsable(0, 9));  // language 0 with any sort id
    EXPECT_FALSE(IsLanguagePairUsable(0x0411, 0));
    EXPECT_FALSE(IsValidLocaleId(MakeLcid(0x0409, 1)));
    EXPECT_TRUE(IsValidLocaleId(MakeLcid(0x0407, 1)));
    // Locale id 0 is refused although the pair of language 0 and sort 0 is usable, so the two
    // checks are not interchangeable.
    EXPECT_FALSE(IsValidLocaleId(0));
}

TEST(CharOrderMaps, IdentityAndPermutation)
{
    const TCharOrderMap identity = BuildLanguageCharMap(0, 0);
    EXPECT_EQ(identity[0], 0);
    EXPECT_EQ(identity[255], 255);
    for (int k = 0; k < 256; ++k) EXPECT_EQ(identity[static_cast<std::size_t>(k)], k);

    for (auto [language, sort] : {std::pair<std::uint16_t, std::uint16_t>{0x0409, 0}, {0x0407, 1}, {0x0419, 0}}) {
        const TCharOrderMap map = BuildLanguageCharMap(language, sort);
        TCharOrderMap sorted = map;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, identity) << "a permutation of the 256 bytes";
        for (int k = 0; k + 1 < 256; ++k) {
            const char a = static_cast<char>(map[static_cast<std::size_t>(k)]);
            const char b = static_cast<char>(map[static_cast<std::size_t>(k + 1)]);
            const int c = CompareLocaleChar(language, sort, a, b);
            ASSERT_LE(c, 0) << k;
            // map[k] is the byte at rank k. Bytes the locale finds equal must follow their numeric
            // order, which leaves one possible result: e (0x65) before \xE9 in English.
            if (c == 0) {
                ASSERT_LT(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)) << "stable";
            }
        }
        EXPECT_EQ(BuildLanguageCharMap(language, sort), map);  // the same every time
    }
}

TEST(CharOrderMaps, CacheBuildsOncePerPair)
{
    CreateLanguageCharMaps();
    TLanguageCharMapsList* maps = LanguageCharMaps();
    ASSERT_NE(maps, nullptr);
    const int before = maps->Count();
    std::uint8_t map[256];
    GetLanguageCharMap(0x040C, 0, map);
    GetLanguageCharMap(0x040C, 0, map);
    GetLanguageCharMap(0, 0, map);
    // The repeated pair adds one entry and language 0 another, so three calls raise the count by
    // two.
    EXPECT_EQ(maps->Count(), before + 2);
    const TCharOrderMap built = BuildLanguageCharMap(0x040C, 0);
    GetLanguageCharMap(0x040C, 0, map);
    EXPECT_TRUE(std::equal(built.begin(), built.end(), map));
    FreeLanguageCharMaps();
    EXPECT_EQ(LanguageCharMaps(), nullptr);
    GetLanguageCharMap(0x040C, 0, map);  // without the cache: built on the spot
    EXPECT_TRUE(std::equal(built.begin(), built.end(), map));
}

TEST(CharOrderMaps, CacheLivesWithTheEngineGlobals)
{
    InitializeLibraryGlobals();
    ASSERT_NE(LanguageCharMaps(), nullptr);
    std::uint8_t map[256];
    GetLanguageCharMap(0x0413, 0, map);
    // A count of 1 shows that the engine start creates an empty cache, which the lookup then
    // fills.
    EXPECT_EQ(LanguageCharMaps()->Count(), 1);
    FinalizeLibraryGlobals();
    EXPECT_EQ(LanguageCharMaps(), nullptr);
}

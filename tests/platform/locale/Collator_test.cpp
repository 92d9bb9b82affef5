#include "platform/locale/Collator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/locale/CodePages.h"
#include "platform/locale/LocaleTable.h"

using namespace platform::locale;

namespace {

int Compare(const TLocaleCollator* c, const char* a, const char* b, bool ignoreCase = false)
{
    return c->Compare(a, std::strlen(a), b, std::strlen(b), ignoreCase);
}

}  // namespace

TEST(LocaleCollator, SupportedPairs)
{
    EXPECT_NE(TLocaleCollator::Get(0x0409, 0), nullptr);
    EXPECT_NE(TLocaleCollator::Get(0x0407, 1), nullptr);
    EXPECT_NE(TLocaleCollator::Get(0x0C07, 1), nullptr);
    EXPECT_EQ(TLocaleCollator::Get(0x0409, 1), nullptr);  // phone book order is German only
    EXPECT_EQ(TLocaleCollator::Get(0x0411, 0), nullptr);  // Japanese: double-byte code page
    EXPECT_EQ(TLocaleCollator::Get(0x0804, 0), nullptr);  // Chinese
    EXPECT_EQ(TLocaleCollator::Get(0x0412, 0), nullptr);  // Korean
    EXPECT_EQ(TLocaleCollator::Get(0x0407, 2), nullptr);
    EXPECT_EQ(TLocaleCollator::Get(0, 0), nullptr);        // language 0 is bytes, not a locale
    EXPECT_EQ(TLocaleCollator::Get(0x0409, 0), TLocaleCollator::Get(0x0409, 0));  // cached
}

TEST(LocaleCollator, AccentsIgnoredCaseCompared)
{
    const TLocaleCollator* en = TLocaleCollator::Get(0x0409, 0);
    ASSERT_NE(en, nullptr);
    EXPECT_EQ(Compare(en, "resume", "r\xE9sum\xE9"), 0);  // accents ignored
    EXPECT_EQ(Compare(en, "a", "A"), -1);                 // lower case first
    EXPECT_EQ(Compare(en, "a", "A", true), 0);
    EXPECT_EQ(Compare(en, "abc", "ABD", true), -1);
    EXPECT_EQ(Compare(en, "co-op", "coop"), -1);          // punctuation counts, before letters
    EXPECT_EQ(Compare(en, "a b", "ab"), -1);
    EXPECT_EQ(Compare(en, "b", "a"), 1);
    EXPECT_EQ(en->CompareChar('a', 'B'), -1);
    EXPECT_EQ(en->CompareChar('e', 0xE9), 0);
}

TEST(LocaleCollator, GermanPhoneBookOrder)
{
    const TLocaleCollator* standard = TLocaleCollator::Get(0x0407, 0);
    const TLocaleCollator* phoneBook = TLocaleCollator::Get(0x0407, 1);
    ASSERT_NE(standard, nullptr);
    ASSERT_NE(phoneBook, nullptr);
    // The phone book reads u-umlaut as "ue": Mueller and Müller are one name, before Muff.
    EXPECT_EQ(Compare(phoneBook, "M\xFCller", "Mueller"), 0);
    EXPECT_EQ(Compare(phoneBook, "M\xFCller", "Muff"), -1);
    // The default order reads it as "u": Müller sorts after Mueller and after Muff.
    EXPECT_EQ(Compare(standard, "M\xFCller", "Mueller"), 1);
    EXPECT_EQ(Compare(standard, "M\xFCller", "Muff"), 1);
}

TEST(LocaleCollator, CodePagesOfOtherScripts)
{
    const TLocaleCollator* ru = TLocaleCollator::Get(0x0419, 0);
    ASSERT_NE(ru, nullptr);
    EXPECT_EQ(ru->CodePage().Number(), 1251);
    EXPECT_EQ(ru->CodePage().ToUnicode(0xE0), u'\u0430');  // Cyrillic a
    EXPECT_EQ(ru->CodePage().Upper(0xE0), 0xC0);
    EXPECT_EQ(ru->CompareChar(0xE0, 0xE1), -1);  // a before be
    EXPECT_EQ(ru->CompareChar('z', 0xE0), 1);    // the Russian order puts Cyrillic first

    const TLocaleCollator* th = TLocaleCollator::Get(0x041E, 0);
    ASSERT_NE(th, nullptr);
    EXPECT_EQ(th->CodePage().ToUnicode(0xA1), u'\u0E01');  // Thai ko kai
}

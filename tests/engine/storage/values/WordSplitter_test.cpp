/*
 * Checks how a text is cut into words, the character sets that steer the cutting, and the
 * comparison of word lists. Splitting replaces the content of a list, and the number stored with
 * each word depends on the mode: the count of occurrences for distinct words, otherwise the
 * position of the word's first character. The tests print a whole list as one string, so order,
 * spelling and numbers are compared together.
 */
#include "engine/storage/values/WordSplitter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

using namespace vellum;

namespace {

// Every entry ends in a blank, the last one too, so the expected strings do as well.
std::string Words(const TLanguageStringList& list)
{
    std::string out;
    for (int i = 0; i < list.Count(); ++i) out += list.Strings(i) + "=" + std::to_string(list.Objects(i)) + " ";
    return out;
}

void Split(std::string_view text, TLanguageStringList& list, bool distinct, bool wildcards = false)
{
    SplitTextIntoWords(text.data(), text.size(), list, wildcards, distinct, DefaultIncludeChars(), DefaultSpaceChars());
}

}  // namespace

TEST(WordSplitter, DistinctWordsAreSortedWithCounts)
{
    TLanguageStringList list;
    Split("the cat and the hat", list, true);
    EXPECT_EQ(Words(list), "and=1 cat=1 hat=1 the=2 ");
    Split("THE CAT AND THE HAT", list, true);
    EXPECT_EQ(Words(list), "AND=1 CAT=1 HAT=1 THE=2 ");
    // Spellings that differ only in case are one word. The first spelling found is kept, and
    // sorting ignores case, so "The" comes after "hat".
    Split("The cat THE hat the", list, true);
    EXPECT_EQ(Words(list), "cat=1 hat=1 The=3 ");
}

TEST(WordSplitter, PositionsOfFirstCharacters)
{
    TLanguageStringList list;
    // Positions count from 0 and point at the first character kept: '#' stands at 18 and is
    // dropped, so "hat" starts at 19.
    Split("  the cat,and\tthe #hat", list, false);
    EXPECT_EQ(Words(list), "the=2 cat=6 and=10 the=14 hat=19 ");
}

TEST(WordSplitter, LongWordsAreCut)
{
    TLanguageStringList list;
    // Only 60 characters are kept. The other 15 are discarded and do not start a second word,
    // hence the count of 2.
    const std::string word(75, 'w');
    Split(word + " x", list, false);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Strings(0), std::string(60, 'w'));
    EXPECT_EQ(list.Strings(1), "x");
}

TEST(WordSplitter, DroppedCharactersAndWildcards)
{
    TLanguageStringList list;
    // '#', '!' and '?' are neither word characters nor separators, so they vanish without ending
    // the word.
    Split("ca#t d!o?g", list, false);
    EXPECT_EQ(Words(list), "cat=0 dog=5 ");
    Split("ca* *dog", list, false, true);
    EXPECT_EQ(Words(list), "ca*=0 *dog=4 ");
    // Without wildcards '*' is a separator, which moves the start of "dog" from 4 to 5.
    Split("ca* *dog", list, false, false);
    EXPECT_EQ(Words(list), "ca=0 dog=5 ");
    // Embedded zero bytes are characters of the length, not an end.
    const char withZero[] = {'a', 'b', '\0', 'c', 'd'};
    // The zero is in neither set, so it is dropped like '#' and the halves join.
    SplitTextIntoWords(withZero, sizeof withZero, list, false, false, DefaultIncludeChars(), DefaultSpaceChars());
    EXPECT_EQ(Words(list), "abcd=0 ");
    // An empty text still clears the words left by the previous call.
    Split("", list, true);
    EXPECT_EQ(list.Count(), 0);
}

TEST(WordSplitter, CountsStopAt65535)
{
    std::string text;
    // 65540 occurrences would wrap to 4 in 16 bits. The count must stop at the limit instead.
    for (int i = 0; i < 65540; ++i) text += "a ";
    TLanguageStringList list;
    Split(text, list, true);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Objects(0), 65535);
}

TEST(WordSplitter, DefaultParameters)
{
    TLanguageStringList stopWords;
    // The old entry must be gone afterwards, which the exact count and the first word below show.
    stopWords.Add("stale");
    TCharSet space, include;
    GetDefaultTextIndexParams(stopWords, space, include);
    ASSERT_EQ(stopWords.Count(), 22);
    EXPECT_EQ(stopWords.Strings(0), "A");
    EXPECT_EQ(stopWords.Strings(21), "WILL");

    std::string spaces;
    for (int c = 1; c <= 32; ++c) spaces += static_cast<char>(c);
    spaces += "*+,-./:;<=>\\`";
    EXPECT_EQ(CharSetToString(space), CharSetToString(StringToCharSet(spaces)));
    // 32 control characters and the blank, plus 13 punctuation marks.
    EXPECT_EQ(CharSetToString(space).size(), 45u);
    EXPECT_FALSE(space.Contains(0));

    // Letters, digits, the underscore and the 127 characters from 128 to 254.
    EXPECT_EQ(CharSetToString(include).size(), 26u + 26 + 10 + 1 + 127);
    EXPECT_TRUE(include.Contains('_'));
    EXPECT_TRUE(include.Contains(254));
    EXPECT_FALSE(include.Contains(255));
    EXPECT_FALSE(include.Contains('-'));
}

TEST(WordSplitter, StringListsEqual)
{
    TLanguageStringList a, b;
    // Two null lists are equal, but a null list and an empty one are not.
    EXPECT_TRUE(StringListsEqual(0, 0, nullptr, nullptr));
    EXPECT_FALSE(StringListsEqual(0, 0, &a, nullptr));
    EXPECT_FALSE(StringListsEqual(0, 0, nullptr, &b));
    EXPECT_TRUE(StringListsEqual(0, 0, &a, &b));
    a.Add("the");
    a.Add("And");
    b.Add("THE");
    EXPECT_FALSE(StringListsEqual(0, 0, &a, &b));
    b.Add("and");
    // Entries are compared in any case.
    EXPECT_TRUE(StringListsEqual(0, 0, &a, &b));
    b.Delete(1);
    b.Add("an");
    EXPECT_FALSE(StringListsEqual(0, 0, &a, &b));
}

TEST(CharSet, BitsBytesAndStrings)
{
    // The length is given because the leading zero would otherwise end the string at once.
    // CharSetToString leaves that zero out again.
    TCharSet set = StringToCharSet(std::string("\0AZ\xFF", 4));
    EXPECT_TRUE(set.Contains(0));
    EXPECT_EQ(CharSetToString(set), "AZ\xFF");
    std::uint8_t bytes[TCharSet::ByteSize];
    set.ToBytes(bytes);
    EXPECT_EQ(bytes[0], 0x01);          // character 0
    // Character c is bit c % 8 of byte c / 8: 'A' is 65, so byte 8 and bit 1.
    EXPECT_EQ(bytes['A' / 8], 1u << ('A' % 8));
    EXPECT_EQ(bytes[31], 0x80);         // character 255
    EXPECT_EQ(TCharSet::FromBytes(bytes), set);
    set.Exclude('A');
    EXPECT_FALSE(set.Contains('A'));
    set.Clear();
    EXPECT_TRUE(set.Empty());
}

TEST(CharSet, IdentifierClasses)
{
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        // The limit of 128 keeps letters of the current locale out, since isalpha depends on it.
        const bool start = std::isalpha(c) && c < 128 ? true : (c == '_' || (c >= 128 && c <= 254));
        EXPECT_EQ(IsIdentStartChar(ch), start) << c;
        EXPECT_EQ(IsDigitChar(ch), c >= '0' && c <= '9') << c;
        EXPECT_EQ(IsIdentChar(ch), start || (c >= '0' && c <= '9')) << c;
        EXPECT_EQ(IsIdentExtraChar(ch), c == '!' || c == '$' || c == '@') << c;
    }
}

/*
 * Checks a string list that orders its entries by the rules of a language, ignoring case. The
 * tests fill lists through the list's own calls and then compare either the whole order or the
 * index that a search hands back. A search returns a bool and also sets an index by reference.
 * That index counts on failure too, because it then names the place where the text would be
 * inserted.
 */
#include "engine/storage/values/LanguageStringList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/Exceptions.h"

using namespace vellum;

namespace {

std::vector<std::string> Entries(const TLanguageStringList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
    return out;
}

}  // namespace

TEST(LanguageStringList, SortIgnoresCaseInTheListsLanguage)
{
    TLanguageStringList list;
    for (const char* s : {"pear", "Apple", "banana", "apple", "Cherry"}) list.Add(s);
    list.Sort();
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"Apple", "apple", "banana", "Cherry", "pear"}));

    // Sort 1 for German treats ü (byte \xFC) like "ue", so "Müller" stands next to "Mueller" and
    // before "Muff".
    TLanguageStringList german(0x0407, 1);
    for (const char* s : {"Muff", "M\xFCller", "Mueller", "Mahler"}) german.Add(s);
    german.Sort();
    EXPECT_EQ(Entries(german), (std::vector<std::string>{"Mahler", "M\xFCller", "Mueller", "Muff"}));
    // Under sort 0 the same byte ranks as an accented u, so the next letters e, f and l decide and
    // "Müller" moves to the end.
    german.SetLanguage(0x0407, 0);
    german.SetSorted(true);
    EXPECT_EQ(Entries(german), (std::vector<std::string>{"Mahler", "Mueller", "Muff", "M\xFCller"}));
}

TEST(LanguageStringList, FindGivesTheFirstEqualEntryOrTheInsertionPlace)
{
    TLanguageStringList list;
    list.SetSorted(true);
    list.SetDuplicates(TDuplicates::dupAccept);
    for (const char* s : {"b", "B", "b", "d", "a"}) list.Add(s);
    ASSERT_EQ(list.Count(), 5);
    int index = -1;
    EXPECT_TRUE(list.Find("B", index));
    EXPECT_EQ(index, 1);  // a, then the three b's: the first of them
    EXPECT_FALSE(list.Find("c", index));
    EXPECT_EQ(index, 4);
    // Beyond the last entry the place equals Count(), so 5 is valid for inserting but not for
    // reading.
    EXPECT_FALSE(list.Find("zzz", index));
    EXPECT_EQ(index, 5);
    EXPECT_FALSE(list.Find("", index));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(list.IndexOf("D"), 4);
    EXPECT_EQ(list.IndexOf("x"), -1);

    TLanguageStringList empty;
    EXPECT_FALSE(empty.Find("a", index));
    EXPECT_EQ(index, 0);
}

TEST(LanguageStringList, DuplicatesOfSortedLists)
{
    TLanguageStringList list;
    list.SetSorted(true);
    EXPECT_EQ(list.AddObject("word", 7), 0);
    EXPECT_EQ(list.Add("WORD"), 0);  // ignored: the equal entry's index
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Objects(0), 7);
    list.SetDuplicates(TDuplicates::dupError);
    EXPECT_THROW(list.Add("Word"), platform::Exception);
    EXPECT_THROW(list.Insert(0, "x"), platform::Exception);  // no inserting into a sorted list
    EXPECT_THROW(list.Strings(1), platform::Exception);
    list.Delete(0);
    EXPECT_EQ(list.Count(), 0);
}

TEST(LanguageStringList, FindPrefix)
{
    TLanguageStringList list;
    list.SetSorted(true);
    for (const char* s : {"car", "card", "care", "cart", "cat", "do"}) list.Add(s);
    int index = 0;
    EXPECT_TRUE(list.FindPrefix("CAR", index, 3));
    EXPECT_EQ(index, 0);  // the first entry that starts with "car"
    index = 2;            // the lower bound starts where the caller says
    EXPECT_TRUE(list.FindPrefix("car", index, 3));
    EXPECT_EQ(index, 2);
    index = 0;
    // All five "ca" entries sort before "cb" and "do" sorts after it, which gives 5.
    EXPECT_FALSE(list.FindPrefix("cb", index, 2));
    EXPECT_EQ(index, 5);
    index = 0;
    EXPECT_TRUE(list.FindPrefix("c", index, 1));
    EXPECT_EQ(index, 0);
    index = 99;  // out of range start: clamped
    EXPECT_FALSE(list.FindPrefix("car", index, 3));
    EXPECT_EQ(index, 6);
    index = 0;
    EXPECT_TRUE(list.FindPrefix("cardinal", index, 4));  // longer texts compare their first n only
    EXPECT_EQ(index, 1);
}

/*
 * Checks a string list by building it, reading its items back through Items and comparing them
 * with literal lists. The cases cover case-blind sorting and lookup, splitting and joining text,
 * and change notices. Each test makes its own list, so none depends on another's state.
 */
#include "platform/db/base/StringList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform::db;

std::vector<std::string> Items(const TStringList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list[i]);
    return out;
}

TEST(StringList, SortedOrderForMixedCaseAndWindows1252Letters)
{
    TStringList list;
    list.SetSorted(true);
    // 0xE9 e-acute and 0xC9 E-acute are one letter in two cases; both sort after Z.
    for (const char* s : {"beta", "Alpha", "\xE9t\xE9", "alpha", "Zeta", "\xC9T\xC9", "b"}) list.Add(s);
    const std::vector<std::string> expected = {"Alpha", "alpha", "b", "beta", "Zeta", "\xC9T\xC9", "\xE9t\xE9"};
    EXPECT_EQ(Items(list), expected);
    EXPECT_EQ(list.IndexOf("ZETA"), 4);
    // Lookup ignores case and gives the first of several equal items, so this finds 5 and not 6.
    EXPECT_EQ(list.IndexOf("\xE9T\xC9"), 5);
    EXPECT_EQ(list.IndexOf("gamma"), -1);
    // Equal strings (upper case, then bytes): a new one goes after them.
    EXPECT_EQ(list.Add("ALPHA"), 0);
    // ALPHA now holds 0 and the older Alpha 1, so its equal goes to 2.
    EXPECT_EQ(list.Add("Alpha"), 2);
}

TEST(StringList, TextWithEveryLineBreak)
{
    TStringList list;
    list.SetText("one\r\ntwo\nthree\rfour");
    const std::vector<std::string> expected = {"one", "two", "three", "four"};
    EXPECT_EQ(Items(list), expected);
    EXPECT_EQ(list.Text(), "one\r\ntwo\r\nthree\r\nfour\r\n");
    // The blank line gives an empty item; the closing break does not add a fourth.
    list.SetText("a\r\n\r\nb\n");
    const std::vector<std::string> withEmpty = {"a", "", "b"};
    EXPECT_EQ(Items(list), withEmpty);
    list.SetText("");
    EXPECT_EQ(list.Count(), 0);
}

TEST(StringList, OnChangeOncePerUpdate)
{
    TStringList list;
    int changes = 0;
    list.OnChange = [&] { ++changes; };
    list.Add("a");
    list.Insert(0, "b");
    list.Delete(1);
    EXPECT_EQ(changes, 3);
    changes = 0;
    // Updates nest: only the outer EndUpdate reports, once, however many changes were made.
    list.BeginUpdate();
    list.BeginUpdate();
    list.Add("c");
    list.Add("d");
    list.EndUpdate();
    EXPECT_EQ(changes, 0);
    list.EndUpdate();
    EXPECT_EQ(changes, 1);
    changes = 0;
    list.BeginUpdate();
    list.EndUpdate();
    EXPECT_EQ(changes, 0);
    list.SetText("x\ny");
    EXPECT_EQ(changes, 1);
    TStringList other;
    other.Add("z");
    list.Assign(other);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Items(list), std::vector<std::string>{"z"});
}

}  // namespace

/*
 * Checks the string helpers on literal inputs, mostly at their edges: empty text, a missing
 * delimiter or pattern, and overlapping matches. Helpers that fill an output parameter are handed
 * old content to prove that they replace it. Search positions count from 1, with 0 for no match.
 */
#include "engine/storage/base/StringHelpers.h"

#include <gtest/gtest.h>

using namespace vellum;

TEST(StringHelpers, SplitAtSpacesKeepsEmptyPieces)
{
    std::vector<std::string> list = {"old"};
    // n spaces give n + 1 pieces, so adjacent spaces yield an empty piece between them, and empty
    // text yields one empty piece, not an empty list.
    SplitAtSpaces("x  y", list);
    EXPECT_EQ(list, (std::vector<std::string>{"x", "", "y"}));
    SplitAtSpaces("", list);
    EXPECT_EQ(list, (std::vector<std::string>{""}));
    SplitAtSpaces(" a ", list);
    EXPECT_EQ(list, (std::vector<std::string>{"", "a", ""}));
}

TEST(StringHelpers, SplitFirstPart)
{
    ShortString text("a;b;c");
    EXPECT_EQ(SplitFirstPart(text, ';').View(), "a");
    EXPECT_EQ(text.View(), "b;c");
    EXPECT_EQ(SplitFirstPart(text, ';').View(), "b");
    // With no delimiter left, the whole rest is returned and the text becomes empty; a further
    // call returns an empty piece instead of failing.
    EXPECT_EQ(SplitFirstPart(text, ';').View(), "c");
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(SplitFirstPart(text, ';').View(), "");
}

TEST(StringHelpers, ShortStringTakesAViewOfItself)
{
    ShortString text("  padded name  ");
    // The view points into the characters being overwritten, so the assignment must cope with
    // overlapping source and destination.
    text = text.View().substr(2, 11);
    EXPECT_EQ(text.View(), "padded name");
    text = text.View().substr(7);
    EXPECT_EQ(text.View(), "name");
}

TEST(StringHelpers, PadAndCut)
{
    EXPECT_EQ(PadLeft("7", 3, '0').View(), "007");
    EXPECT_EQ(PadLeft("1234", 3, '0').View(), "1234");
    // Padding stops at 255 characters however wide the request.
    EXPECT_EQ(PadLeft("x", 400, ' ').size(), 255u);
    EXPECT_EQ(LeftString("abcdef", 2).View(), "ab");
    EXPECT_EQ(LeftString("ab", 5).View(), "ab");
    EXPECT_EQ(RightString("abcdef", 2).View(), "ef");
    EXPECT_EQ(RightString("ab", 5).View(), "ab");
}

TEST(StringHelpers, Trim)
{
    struct Case {
        const char* text;
        const char* both;
        const char* left;
        const char* right;
    };
    for (const Case& c : {Case{"xxaxbxx", "axb", "axbxx", "xxaxb"}, Case{"xxx", "", "", ""}, Case{"", "", "", ""},
                          Case{"a", "a", "a", "a"}}) {
        std::string both = c.text, left = c.text, right = c.text;
        TrimChar(both, 'x');
        TrimCharLeft(left, 'x');
        TrimCharRight(right, 'x');
        EXPECT_EQ(both, c.both);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
    }
}

TEST(StringHelpers, SearchAndReplace)
{
    struct Case {
        const char* part;
        const char* text;
        int first;
        int last;
        int occurrences;
    };
    // For "aa" in "aaaa" the last match starts at 3, overlapping the one at 2, while the count
    // takes only the separate matches at 1 and 3.
    const Case cases[] = {
        {"b", "abcabc", 2, 5, 2},  {"aa", "aaaa", 1, 3, 2}, {"x", "abc", 0, 0, 0}, {"", "abc", 0, 0, 0},
        {"", "", 0, 0, 0},         {"abcd", "abc", 0, 0, 0}, {"B", "abc", 0, 0, 0}, {"abc", "abc", 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " in " + c.text);
        EXPECT_EQ(StrPosition(c.part, c.text), c.first);
        EXPECT_EQ(LastPos(c.part, c.text), c.last);
        EXPECT_EQ(StrOccurrences(c.part, c.text), c.occurrences);
    }

    struct Replace {
        const char* oldPart;
        const char* newPart;
        const char* text;
        const char* result;
    };
    // The scan goes on behind each match and does not reread the replacement: "aaaaa" holds two
    // pairs and a leftover, giving "aaa".
    const Replace replaces[] = {
        {"a", "xy", "banana", "bxynxynxy"}, {"aa", "a", "aaaaa", "aaa"}, {"an", "an", "banana", "banana"},
        {"", "zz", "abc", "abc"},           {"q", "zz", "abc", "abc"},   {"abc", "", "abcabc", ""},
    };
    for (const Replace& r : replaces) {
        std::string out = "old";
        StrReplaceAll(r.oldPart, r.newPart, r.text, out);
        EXPECT_EQ(out, r.result) << r.oldPart << " -> " << r.newPart;
        // The length is predicted without building the text: "banana" with "a" -> "xy" gives 6 + 3
        // * (2 - 1) = 9.
        EXPECT_EQ(ReplacedLength(r.oldPart, r.newPart, r.text), out.size());
    }
}

TEST(StringHelpers, LineBreaksAndQuotes)
{
    EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
    EXPECT_EQ(UndoubleQuotes('\'', "it''s"), "it's");
    EXPECT_EQ(UndoubleQuotes('\'', "say \"\"hi\"\""), "say \"\"hi\"\"");
    EXPECT_EQ(UndoubleQuotes('"', "say \"\"hi\"\" it''s"), "say \"hi\" it''s");
    // A backquote selects both quote characters, so doubled pairs of either kind collapse.
    EXPECT_EQ(UndoubleQuotes('`', "it''s \"\"x\"\""), "it's \"x\"");
    EXPECT_EQ(UndoubleQuotes('\'', "''''"), "''");
    // Pairs are taken from the left: two quotes become one and the unpaired third stays.
    EXPECT_EQ(UndoubleQuotes('\'', "'''"), "''");
    EXPECT_EQ(UndoubleQuotes('\'', "'\"'"), "'\"'");
}

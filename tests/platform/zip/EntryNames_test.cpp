// The name rules of the kit: entry names in Windows-1252, the file an entry is extracted to,
// the name a file is added under, and the stored extensions.

#include "platform/zip/EntryNames.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::zip;

TEST(EntryNames, ExtractTargetIsTheBareNameOrNothing)
{
    const struct {
        const char* entry;
        const char* target;
    } cases[] = {
        {"a.txt", "a.txt"},       {"dir/a.txt", "a.txt"}, {"..\\..\\a.txt", "a.txt"}, {"/abs/a", "a"},
        {"C:\\a", "a"},           {"C:a", "a"},           {"a/../../b", "b"},         {".", ""},
        {"..", ""},               {"dir/", ""},           {"dir\\", ""},              {"", ""},
        {"x/..", ""},             {"C:", ""},             {"a:b:c", "b:c"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractTargetName(c.entry), c.target) << c.entry;
}

TEST(EntryNames, AddedNamesAndStoredExtensions)
{
    EXPECT_EQ(AddedEntryName("c:\\qms\\data\\SYSTEM.DAT", false), "SYSTEM.DAT");
    EXPECT_EQ(AddedEntryName("c:\\qms\\data\\SYSTEM.DAT", true), "qms/data/SYSTEM.DAT");
    EXPECT_EQ(AddedEntryName("/tmp/x", false), "x");
    const char* list = ".ZIP;.LZH;.ARC;.ARJ;.ZOO";
    EXPECT_TRUE(HasStoredExtension("backup.zip", list));
    EXPECT_TRUE(HasStoredExtension("A.ZOO", list));
    EXPECT_FALSE(HasStoredExtension("zip", list));
    EXPECT_FALSE(HasStoredExtension("a.zipx", list));
    EXPECT_FALSE(HasStoredExtension("a.zip", ""));
}

TEST(EntryNames, Utf8AndCodePage437NamesBecomeWindows1252)
{
    EXPECT_EQ(EntryNameFromUtf8("r\xC3\xA9sum\xC3\xA9"), "r\xE9sum\xE9");
    EXPECT_EQ(EntryNameFromUtf8("\xE2\x82\xAC"), "\x80");           // the euro sign
    EXPECT_EQ(EntryNameFromUtf8("a\xE4\xB8\xAD" "b"), "a?b");        // no Windows-1252 form
    EXPECT_EQ(EntryNameFromUtf8("a\xFF" "b"), "a?b");                // not UTF-8
    EXPECT_EQ(Cp437ToUtf8("\x82t\xE9"), "\xC3\xA9t\xCE\x98");       // é, t, Θ
    EXPECT_EQ(CaseKey("r\xE9sum\xE9.txt"), "R\xC9SUM\xC9.TXT");
}

}  // namespace

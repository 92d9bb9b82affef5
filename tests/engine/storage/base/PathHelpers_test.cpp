/*
 * Runs the path helpers over tables of literal paths and expected results. Both slash kinds count
 * as delimiters, and blanks around a name are dropped before it is handled.
 */
#include "engine/storage/base/PathHelpers.h"

#include <gtest/gtest.h>

using namespace vellum;

TEST(PathHelpers, Delimiters)
{
    struct Case {
        const char* path;
        const char* slashes;
        const char* addTrailing;
        const char* stripTrailing;
        const char* stripLeading;
        const char* stripAllTrailing;
        const char* stripAllLeading;
        const char* trimmed;
    };
    // Going by the first row, SlashesToBackslashes yields forward slashes, and the delimiter added
    // at the end is '/' even after a path with backslashes. A delimiter of either kind already at
    // the end is kept. The third row separates stripping one delimiter from stripping all of them.
    const Case cases[] = {
        {"c:\\qms\\data", "c:/qms/data", "c:\\qms\\data/", "c:\\qms\\data", "c:\\qms\\data", "c:\\qms\\data",
         "c:\\qms\\data", "c:\\qms\\data"},
        {"/a/b/", "/a/b/", "/a/b/", "/a/b", "a/b/", "/a/b", "a/b/", "a/b"},
        {"\\\\a\\\\", "//a//", "\\\\a\\\\", "\\\\a\\", "\\a\\\\", "\\\\a", "a\\\\", "a"},
        {"  /x/  ", "/x/", "/x/", "/x", "x/", "/x", "x/", "x"},
        {"", "", "", "", "", "", "", ""},
        {"   ", "", "", "", "", "", "", ""},
        {"a", "a", "a/", "a", "a", "a", "a", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SlashesToBackslashes(c.path).View(), c.slashes);
        EXPECT_EQ(AddTrailingBackslash(c.path).View(), c.addTrailing);
        EXPECT_EQ(StripTrailingBackslash(c.path).View(), c.stripTrailing);
        EXPECT_EQ(StripLeadingBackslash(c.path).View(), c.stripLeading);
        EXPECT_EQ(StripTrailingBackslashes(c.path).View(), c.stripAllTrailing);
        EXPECT_EQ(StripLeadingBackslashes(c.path).View(), c.stripAllLeading);
        EXPECT_EQ(TrimBackslashes(c.path).View(), c.trimmed);
    }
}

TEST(PathHelpers, HasPath)
{
    // An empty or blank name counts as having a path, and a drive colon is enough without a slash.
    for (const char* yes : {"", "  ", "c:TABLE", "dir/TABLE", "dir\\TABLE", "/TABLE"}) EXPECT_TRUE(HasPath(yes)) << yes;
    for (const char* no : {"TABLE", "TABLE.DAT", " TABLE "}) EXPECT_FALSE(HasPath(no)) << no;
}

TEST(PathHelpers, Extensions)
{
    struct Case {
        const char* name;
        const char* extension;
        const char* removed;
    };
    // A dot in a folder name is not an extension. An empty extension argument removes the last one
    // whatever it is, so A.B.C gives A.B; otherwise the extension must match, ignoring case.
    const Case removes[] = {
        {"C:\\A.B\\TABLE", ".DAT", "C:\\A.B\\TABLE"}, {"/a.b/TABLE", "", "/a.b/TABLE"},
        {"TABLE.DAT", ".dat", "TABLE"},               {"TABLE.DAT", ".IDX", "TABLE.DAT"},
        {"TABLE.DAT", "", "TABLE"},                   {"TABLE", "", "TABLE"},
        {"A.B.C", "", "A.B"},                         {" TABLE.dat ", ".DAT", "TABLE"},
        {"T.\xE9", ".\xC9", "T"},
    };
    for (const Case& c : removes) EXPECT_EQ(RemoveFileExt(c.name, c.extension).View(), c.removed) << c.name;

    struct Replace {
        const char* name;
        const char* result;
    };
    // Only the stated old extension is replaced. Any other is treated as part of the name, so
    // CUSTOMER.TXT gains a second extension.
    for (const Replace& r : {Replace{"CUSTOMER", "CUSTOMER.IDX"}, Replace{"CUSTOMER.DAT", "CUSTOMER.IDX"},
                             Replace{"customer.dat", "customer.IDX"}, Replace{"CUSTOMER.TXT", "CUSTOMER.TXT.IDX"},
                             Replace{"dir.DAT/CUSTOMER", "dir.DAT/CUSTOMER.IDX"}})
        EXPECT_EQ(ReplaceFileExt(r.name, ".DAT", ".IDX").View(), r.result) << r.name;

    EXPECT_EQ(ExtractBaseFileName("/data/CUSTOMER.DAT", ".DAT").View(), "CUSTOMER");
    EXPECT_EQ(ExtractBaseFileName("c:\\data\\CUSTOMER.DAT", ".dat").View(), "CUSTOMER");
    // The drive prefix goes, but .IDX stays because it is not the extension asked for.
    EXPECT_EQ(ExtractBaseFileName("c:CUSTOMER.IDX", ".DAT").View(), "CUSTOMER.IDX");
    EXPECT_EQ(ExtractBaseFileName("CUSTOMER", ".DAT").View(), "CUSTOMER");
}

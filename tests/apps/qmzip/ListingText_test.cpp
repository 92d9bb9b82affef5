// The texts of the manager: result boxes, skip warnings, listing lines and their fields,
// drive-root names and the help routing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "apps/qmzip/ListingText.h"
#include "apps/qmzip/UseHTMLHelp.h"
#include "apps/qmzip/ZipMessages.h"
#include "tests/support/EnvironmentScope.h"

namespace {

using namespace qmzip;
using platform::ui::TMsgDlgType;

TEST(ZipResultText, EveryRowOfTheTable)
{
    struct Row {
        int code;
        int resultClass;
        std::string text;
        TMsgDlgType type;
    };
    const auto E = TMsgDlgType::mtError;
    const auto I = TMsgDlgType::mtInformation;
    const std::vector<Row> rows = {
        {-5, 0, "", I},
        {0, 0, "", I},
        {10, 1, "", I},
        {30, 1, "", I},
        {140, 1, "", I},
        {40, 1, "Some files were skipped while adding.", I},
        {100, 2, "Could not find the archive file.", E},
        {110, 2, "The archive file is corrupted. Try using the Fix option on it.", E},
        {160, 2, "The archive file is corrupted. Try using the Fix option on it.", E},
        {120, 2, "Ran out of memory while adding.", E},
        {150, 2, "Disk full while adding.", E},
        {180, 2,
         "Another application is currently performing a similar task. Wait until the other application has "
         "completed its operation.",
         E},
        {190, 2, "The adding operation was aborted.", I},
        {200, 2, "Test failed - Errors in the archive.", E},
        {210, 2, "No files ended up being tested in the archive.", E},
        {240, 2, "The XCDZIP.DLL or the XCDUNZIP.DLL file could not be found.", E},
        {280, 2, "Problem with the temporary file.", E},
        {350, 2, "Attempt to remove parent directory.", E},
        {370, 2, "Names repeated in archive after discarding pathnames.", E},
        {380, 2, "Could not update the Zip archive date. Archive only contains directories or is empty.", E},
        {400, 2, "Could not access the Zip file or one of the files to process.", E},
        {410, 2, "Attempt to work with a multiple-disk Zip archive, but not in multidisk mode.", E},
        {420, 2, "An error occured while adding the specified files.", E},
        {430, 2, "An error occured while adding the specified files.", E},
        {1, 2, "An error occured while adding the specified files.", E},
    };
    for (const Row& row : rows) {
        const TZipResultText result = ZipResultText(row.code, "adding");
        EXPECT_EQ(result.resultClass, row.resultClass) << row.code;
        EXPECT_EQ(result.text, row.text) << row.code;
        if (!row.text.empty()) {
            EXPECT_EQ(result.type, row.type) << row.code;
        }
    }
    EXPECT_EQ(ZipResultText(190, "updating zip date").text, "The updating zip date operation was aborted.");
}

TEST(SkippingFileText, OpeningsAndReasons)
{
    EXPECT_EQ(SkippingFileText("a.dat", 2, true), "File \"a.dat\" failed test: CRC does not check out.");
    EXPECT_EQ(SkippingFileText("a.dat", 3, false), "Skipping \"a.dat\", file is already up to date.");
    const char* const reasons[] = {"file not found.", "unknown compression.", "CRC does not check out.",
                                   "file is already up to date.", "unable to open file.",
                                   "invalid or no password to decrypt file.", "file's compressed data is corrupted."};
    for (int reason = 0; reason < 7; ++reason)
        EXPECT_EQ(SkippingFileText("x", reason, false), std::string("Skipping \"x\", ") + reasons[reason]);
    EXPECT_EQ(SkippingFileText("x", 7, false), "Skipping \"x\", ");
    EXPECT_EQ(SkippingFileText("x", -1, true), "File \"x\" failed test: ");
}

TEST(SplitTabField, Cases)
{
    struct Row {
        std::string line;
        int position;
        std::string field;
        int next;
    };
    const std::vector<Row> rows = {
        {"a\tb\tc", 1, "a", 3},
        {"a\tb\tc", 3, "b", 5},
        {"a\tb\t100%", 5, "100%", 0},   // no TAB left: at most 4 characters
        {"a\tb\t12345%", 5, "1234", 0},
        {"\tb", 1, "", 2},              // an empty field
        {"abc", 0, "", 0},              // position 0
        {"abc", 4, "", 0},              // past the end
        {"", 1, "", 0},
        {"abc", -3, "", 0},
    };
    for (const Row& row : rows) {
        int position = row.position;
        EXPECT_EQ(SplitTabField(row.line, position), row.field) << row.line << " @" << row.position;
        EXPECT_EQ(position, row.next) << row.line << " @" << row.position;
    }
    // Walking a listing line gives its six fields.
    const std::string line = "dir/a.dat\t01/02/2026\t03:04:05\t1,234\t567\t54%";
    std::vector<std::string> fields;
    for (int position = 1; position != 0;) fields.push_back(SplitTabField(line, position));
    EXPECT_EQ(fields, (std::vector<std::string>{"dir/a.dat", "01/02/2026", "03:04:05", "1,234", "567", "54%"}));
}

TEST(FixDriveRootPaths, Cases)
{
    std::vector<std::string> names = {"C:\\\\data\\a.dat", "C://x", "C:\\\\",  "C:\\data\\a.dat",
                                      "/tmp//a",           "C:/\\b", "ab\\\\cd", "C:\\\\\\z"};
    FixDriveRootPaths(names);
    EXPECT_EQ(names, (std::vector<std::string>{"C:\\data\\a.dat", "C:/x", "C:\\\\", "C:\\data\\a.dat", "/tmp//a",
                                               "C:/b", "ab\\\\cd", "C:\\\\z"}));
}

TEST(FormatCount, EveryDigitWithSeparators)
{
    EXPECT_EQ(FormatCount(0), "0");
    EXPECT_EQ(FormatCount(999), "999");
    EXPECT_EQ(FormatCount(1000), "1,000");
    EXPECT_EQ(FormatCount(1234567), "1,234,567");
    EXPECT_EQ(FormatCount(5000000000ULL), "5,000,000,000");
    EXPECT_EQ(FormatCount(18446744073709551615ULL), "18,446,744,073,709,551,615");
}

TEST(ListingLine, FieldsAtAFixedTimeZone)
{
    testsupport::EnvironmentScope env;
    env.Set("TZ", "America/New_York");
    ::tzset();
    platform::zip::TZipEntryInfo entry;
    entry.Name = "sub\\big\tname\x01.dat";
    entry.Size = 5000000000ULL;
    entry.CompressedSize = 1234567;
    entry.Ratio = 100;
    entry.DateTime = 1767346496;  // 2026-01-02 09:34:56 UTC, 04:34:56 in New York
    EXPECT_EQ(ListingLine(entry), "sub\\big?name?.dat\t01/02/2026\t04:34:56\t5,000,000,000\t1,234,567\t100%");
    env.Set("TZ", "UTC");
    ::tzset();
    entry.DateTime = 1767346496 + 10 * 3600 + 30 * 60;  // 20:04:56
    entry.Name = "a";
    entry.Size = entry.CompressedSize = 0;
    entry.Ratio = 0;
    EXPECT_EQ(ListingLine(entry), "a\t01/02/2026\t20:04:56\t0\t0\t0%");
    env.Unset("TZ");
    ::tzset();
}

TEST(EntryParts, NameAndPathColumns)
{
    struct Row {
        const char* name;
        const char* file;
        const char* folder;
    };
    const Row rows[] = {
        {"a.dat", "a.dat", ""},         {"dir/a.dat", "a.dat", "dir"}, {"d1\\d2\\a.dat", "a.dat", "d1\\d2"},
        {"/a.dat", "a.dat", "/"},       {"C:\\a.dat", "a.dat", "C:\\"}, {"dir/", "", "dir"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(EntryFileNamePart(row.name), row.file) << row.name;
        EXPECT_EQ(EntryFolderPart(row.name), row.folder) << row.name;
    }
}

TEST(UseHTMLHelp, RoutingTable)
{
    const std::string file = "/opt/qms/QMHELP.CHM";
    EXPECT_EQ(RouteHelp(file, HELP_CONTEXT, 375), (THtmlHelpCall{file, HH_HELP_CONTEXT, 375}));
    EXPECT_EQ(RouteHelp(file, HELP_CONTEXTPOPUP, 12), (THtmlHelpCall{file, HH_HELP_CONTEXT, 12}));
    EXPECT_EQ(RouteHelp(file, HELP_QUIT, 9), (THtmlHelpCall{"", HH_CLOSE_ALL, 0}));
    EXPECT_EQ(RouteHelp(file, HELP_KEY, 77), (THtmlHelpCall{file, HH_DISPLAY_INDEX, 77}));
    EXPECT_EQ(RouteHelp(file, HELP_CONTENTS, 5), (THtmlHelpCall{file, HH_DISPLAY_TOPIC, 0}));
    TUseHTMLHelp& help = TUseHTMLHelp::Instance();
    help.SetHelpFile(file);
    std::vector<THtmlHelpCall> shown;
    help.Viewer = [&](const THtmlHelpCall& call) { shown.push_back(call); };
    EXPECT_TRUE(help.Help(HELP_CONTEXT, 375));
    help.Viewer = nullptr;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (THtmlHelpCall{file, HH_HELP_CONTEXT, 375}));
}

}  // namespace

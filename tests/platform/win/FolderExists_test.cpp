/*
 * Builds one temporary folder holding a subfolder and a file, then asks DirectoryExists about many
 * spellings of paths in and around it. One table pairs each spelling with its expected answer, so
 * drive prefixes, backslashes, letter case and trailing delimiters all run against the same setup.
 */
#include "platform/win/FolderExists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/platform/win/FileTestFolder.h"

using namespace platform::win;

TEST(FolderExists, FollowsThePathRules)
{
    filetest::TempFolder folder;
    std::filesystem::create_directory(folder / "QData");
    filetest::WriteBytes(folder / "file.dat", "x");

    // The temporary folder in Windows spelling: drive prefix, "\" delimiters.
    std::string windows = "C:" + folder.Path();
    for (char& c : windows)
        if (c == '/') c = '\\';
    std::string lower = windows;
    // The unsigned char cast is needed because std::tolower is undefined for negative values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {folder / "QData", true},
        {folder / "QData/", true},
        {folder / "qdata", true},
        {windows + "\\QData", true},
        {lower + "\\qdata", true},
        {lower + "\\qdata\\", true},
        {"C:\\", true},
        {"", false},
        {folder / "file.dat", false},
        {folder / "missing", false},
        {lower + "\\missing\\qdata", false},
    };
    for (const Case& c : cases) EXPECT_EQ(DirectoryExists(c.path), c.exists) << c.path;
}

/*
 * Checks GetProgramFolder by looking in the folder for this test's own program, so the file name
 * below must follow any renaming of the binary.
 */
#include "platform/win/ProgramFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win/FolderExists.h"

using namespace platform::win;

TEST(ProgramFolder, IsTheFolderOfThisTestProgramWithATrailingDelimiter)
{
    const std::string folder = GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(folder + "win_ProgramFolder_test"));
    EXPECT_TRUE(DirectoryExists(folder));
}

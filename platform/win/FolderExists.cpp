/*
 * Answers both questions from the attributes of the path, telling folder from file by the
 * directory bit.
 */
#include "platform/win/FolderExists.h"

#include "platform/win/FileApi.h"

namespace platform::win {

bool DirectoryExists(std::string_view path)
{
    if (path.empty()) return false;
    const std::uint32_t attributes = GetFileAttributes(path);
    // INVALID_FILE_ATTRIBUTES has the directory bit set too, so without the first test a missing
    // path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(std::string_view path)
{
    if (path.empty()) return false;
    const std::uint32_t attributes = GetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace platform::win

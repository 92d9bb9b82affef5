/*
 * Holds one folder text for the whole process in a function-local static, which is built on first
 * use. SetExeFolder tests for empty first because back() needs a character.
 */
#include "apps/qmpurge/ExeFolder.h"

#include "engine/storage/base/PathHelpers.h"

namespace qmpurge {

namespace {

std::string& Folder()
{
    static std::string folder;
    return folder;
}

}  // namespace

const std::string& ExeFolder() { return Folder(); }

void SetExeFolder(const std::string& folder)
{
    Folder() = folder;
    if (!folder.empty() && !vellum::IsPathDelimiter(folder.back())) Folder() += vellum::PathDelimiter;
}

}  // namespace qmpurge

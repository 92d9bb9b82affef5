/*
 * Picks a folder from the environment, falling back to one below the user's home, and hands it out
 * as an engine path. The first non-empty source wins, and nothing checks that the folder exists.
 */
#include "platform/win/WindowsFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/win/PathNames.h"

namespace platform::win {

namespace {

// Unset and empty variables look alike to the callers.
std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The password database is asked only when HOME is unset or empty.
std::string HomeFolder()
{
    std::string home = Variable("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return {};
}

// Stops at one character, so the root "/" survives; "/home/a//" gives "/home/a".
std::string WithoutTrailingDelimiter(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

std::string GetWindowsDirectory()
{
    std::string folder = Variable("WINDIR");
    if (folder.empty()) folder = Variable("XDG_CONFIG_HOME");
    if (folder.empty()) {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        folder = WithoutTrailingDelimiter(home) + "/.config";
    }
    return FromOSPath(WithoutTrailingDelimiter(folder));
}

}  // namespace platform::win

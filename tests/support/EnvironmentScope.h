/*
 * Keeps an undo log: each change first records the variable's current value, and the destructor
 * plays the records back.
 */
#pragma once
// Sets (or unsets) environment variables for the life of a test and restores them after.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class EnvironmentScope {
public:
    EnvironmentScope() = default;
    ~EnvironmentScope()
    {
        // Newest first, so the oldest record wins: with A=1, Set to 2 then 3 saves 1 and 2, and
        // undoing writes 2, then 1.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

    void Set(const std::string& name, const std::string& value)
    {
        Save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void Unset(const std::string& name)
    {
        Save(name);
        ::unsetenv(name.c_str());
    }

private:
    void Save(const std::string& name)
    {
        const char* value = ::getenv(name.c_str());
        // Copied because a later setenv may invalidate getenv's pointer; nullopt marks a variable
        // that was unset, as distinct from empty.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport

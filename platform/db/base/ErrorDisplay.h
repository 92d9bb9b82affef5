#pragma once
// The application's error display: where a failure goes that must not be raised (a destructor
// that closes something, a filter callback that raised). The default handler writes the
// message to standard error; the UI installs its dialog, tests a collector. Install the
// handler before any thread starts.

#include <exception>
#include <functional>

namespace platform::db {

using TExceptionHandler = std::function<void(const std::exception&)>;

// Hands the exception to the installed handler; never raises.
void ShowException(const std::exception& error) noexcept;
// Installs a handler (an empty one restores the default) and returns the one it replaces.
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);

// Runs the action, sending any exception it raises to the error display.
template <typename Action>
void GuardedCall(Action&& action) noexcept
{
    try {
        action();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

}  // namespace platform::db

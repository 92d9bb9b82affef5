#include "platform/db/base/ErrorDisplay.h"

#include <cstdio>
#include <utility>

namespace platform::db {

namespace {

TExceptionHandler& Handler()
{
    static TExceptionHandler handler;
    return handler;
}

}  // namespace

void ShowException(const std::exception& error) noexcept
{
    try {
        if (Handler()) {
            Handler()(error);
            return;
        }
    } catch (...) {
        // A handler that fails falls back to standard error.
    }
    std::fprintf(stderr, "%s\n", error.what());
}

TExceptionHandler SetExceptionHandler(TExceptionHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}

}  // namespace platform::db

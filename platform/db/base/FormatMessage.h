#pragma once
// Message texts: every "%s" and "%d" of the format takes the next argument, in order.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform::db {

struct FormatArg {
    FormatArg(std::string_view text) : text(text) {}
    FormatArg(const char* text) : text(text) {}
    FormatArg(const std::string& text) : text(text) {}
    FormatArg(int value) : text(std::to_string(value)) {}
    FormatArg(std::int64_t value) : text(std::to_string(value)) {}
    std::string text;
};

// Arguments beyond the markers are ignored; a marker without an argument stays as written.
std::string FormatMessage(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace platform::db

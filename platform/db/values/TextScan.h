#pragma once
// Small pieces the value readers share: blanks, digits, ASCII case, and the conversion error.

#include <string>
#include <string_view>

namespace platform::db {
inline namespace values {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The text without blanks and tabs around it.
std::string_view Trim(std::string_view text);
// Equal without regard to ASCII case.
bool SameTextAscii(std::string_view a, std::string_view b);
// A run of decimal digits of any length; values beyond 999,999,999 fail.
bool ParseUnsignedPart(std::string_view text, int& value);

// Appends the decimal digits of the value, with leading zeros up to the width.
void AppendPadded(std::string& out, long long value, int width);

// Raises platform::EConvertError with every "%s" of the format replaced by the argument.
[[noreturn]] void RaiseConvertError(std::string_view format, std::string_view argument);

// The value of a non-raising reader, or the conversion error with the reader's message.
template <typename T>
T ReadOrRaise(std::string_view text, bool (*tryRead)(std::string_view, T&), std::string_view message)
{
    T value{};
    if (!tryRead(text, value)) RaiseConvertError(message, text);
    return value;
}

}  // namespace values
}  // namespace platform::db

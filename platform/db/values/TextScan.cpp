/*
 * Scanning and formatting helpers that keep no state between calls. Trim narrows the caller's view
 * without copying, so its result lives only as long as that text. ParseUnsignedPart reports bad
 * input through its bool result, while RaiseConvertError builds a message and throws.
 */
#include "platform/db/values/TextScan.h"

#include <string>

#include "platform/win/Exceptions.h"

namespace platform::db {
inline namespace values {

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

bool ParseUnsignedPart(std::string_view text, int& value)
{
    if (text.empty()) return false;
    long long v = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        v = v * 10 + (c - '0');
        // Checked after each digit, so v never passes 9,999,999,999 and a long run cannot
        // overflow. On failure the caller's value stays untouched.
        if (v > 999999999) return false;
    }
    value = static_cast<int>(v);
    return true;
}

void AppendPadded(std::string& out, long long value, int width)
{
    std::string digits = std::to_string(value);
    // 7 at width 3 becomes 007; 1234 at width 3 stays whole.
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

void RaiseConvertError(std::string_view format, std::string_view argument)
{
    std::string message;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            // The inserted argument is not scanned again, so a "%s" inside it stays as text.
            message.append(argument);
            ++i;
        } else {
            message += format[i];
        }
    }
    throw platform::EConvertError(message);
}

}  // namespace values
}  // namespace platform::db

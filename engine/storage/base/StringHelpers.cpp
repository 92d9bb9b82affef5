/*
 * Splits, pads, searches, replaces and trims strings, and compares names. Positions are handed out
 * counting from 1, so that 0 can mean not found, while the searches inside use 0-based indexes.
 * Results built as ShortString are cut at 255 bytes, those in std::string are not. StrReplaceAll
 * sizes its output through ReplacedLength, which rests on StrOccurrences, and SameNameNoCase trims
 * with TrimBlanks before it compares.
 */
#include "engine/storage/base/StringHelpers.h"

#include <algorithm>

#include "platform/locale/Windows1252Case.h"

namespace vellum {

void SplitAtSpaces(std::string_view text, std::vector<std::string>& list)
{
    list.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = text.find(' ', start);
        if (blank == std::string_view::npos) {
            // The tail is added even when empty, so "a " gives "a" and "", and an empty text gives
            // one empty piece.
            list.emplace_back(text.substr(start));
            return;
        }
        list.emplace_back(text.substr(start, blank - start));
        start = blank + 1;
    }
}

ShortString SplitFirstPart(ShortString& text, char separator)
{
    const std::string_view all = text.View();
    const std::size_t at = all.find(separator);
    if (at == std::string_view::npos) {
        ShortString piece = text;
        text.Clear();
        return piece;
    }
    // The view all points into text's own bytes, so the piece must be copied out before text is
    // overwritten.
    ShortString piece(all.substr(0, at));
    text = ShortString(all.substr(at + 1));
    return piece;
}

ShortString PadLeft(std::string_view text, std::size_t width, char c)
{
    ShortString out;
    // Counting starts at the text's size: "7" with width 3 and '0' gets two characters, "007". A
    // text already that wide gets none and is not cut to the width.
    for (std::size_t n = text.size(); n < width && out.size() < ShortString::Capacity; ++n) out += c;
    out += text;
    return out;
}

ShortString LeftString(std::string_view text, std::size_t n)
{
    return ShortString(text.substr(0, std::min(n, text.size())));
}

ShortString RightString(std::string_view text, std::size_t n)
{
    const std::size_t take = std::min(n, text.size());
    return ShortString(text.substr(text.size() - take));
}

std::int32_t LastPos(std::string_view part, std::string_view text)
{
    if (part.empty() || part.size() > text.size()) return 0;
    const std::size_t at = text.rfind(part);
    return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at + 1);
}

void TrimCharLeft(std::string& text, char c)
{
    const std::size_t first = text.find_first_not_of(c);
    // A text made up only of c has no first other character and is erased whole.
    text.erase(0, first == std::string::npos ? text.size() : first);
}

void TrimCharRight(std::string& text, char c)
{
    const std::size_t last = text.find_last_not_of(c);
    text.erase(last == std::string::npos ? 0 : last + 1);
}

void TrimChar(std::string& text, char c)
{
    TrimCharRight(text, c);
    TrimCharLeft(text, c);
}

std::int32_t StrPosition(std::string_view part, std::string_view text)
{
    if (part.empty()) return 0;
    const std::size_t at = text.find(part);
    return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at + 1);
}

std::int32_t StrOccurrences(std::string_view part, std::string_view text)
{
    if (part.empty()) return 0;
    std::int32_t count = 0;
    // Resuming behind the whole match keeps matches from overlapping: "aa" occurs once in "aaa".
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::size_t ReplacedLength(std::string_view oldPart, std::string_view newPart, std::string_view text)
{
    const std::size_t n = static_cast<std::size_t>(StrOccurrences(oldPart, text));
    // Subtracting first cannot go below 0, since the counted matches lie side by side within the
    // text. For "abab" with "ab" replaced by "x" this is 4 - 4 + 2 = 2.
    return text.size() - n * oldPart.size() + n * newPart.size();
}

void StrReplaceAll(std::string_view oldPart, std::string_view newPart, std::string_view text, std::string& out)
{
    // The output is emptied before the inputs are read, so none of the three views may point into
    // out.
    out.clear();
    if (oldPart.empty() || oldPart == newPart) {
        out.assign(text);
        return;
    }
    out.reserve(ReplacedLength(oldPart, newPart, text));
    std::size_t start = 0;
    for (std::size_t at = text.find(oldPart); at != std::string_view::npos; at = text.find(oldPart, start)) {
        out.append(text.substr(start, at - start));
        out.append(newPart);
        // The search goes on in the source text behind the match, so inserted text is never
        // searched: "a" to "aa" turns "aba" into "aabaa" and still ends.
        start = at + oldPart.size();
    }
    out.append(text.substr(start));
}

std::string RemoveLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

std::string UndoubleQuotes(char quote, std::string_view text)
{
    const bool both = quote != '\'' && quote != '"';
    auto isQuote = [&](char c) { return both ? (c == '\'' || c == '"') : c == quote; };
    std::string out(text);
    for (std::size_t i = out.size(); i >= 2;) {
        if (isQuote(out[i - 1]) && out[i - 2] == out[i - 1]) {
            out.erase(i - 1, 1);
            // Steps over the surviving quote as well, so it cannot pair with the one before it:
            // four quotes become two, and three also become two.
            i -= 2;
        } else {
            i -= 1;
        }
    }
    return out;
}

// The result is a view into the caller's bytes and lives no longer than they do. The unsigned
// casts keep bytes from 128 up from comparing as negative and being trimmed.
std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

bool SameNameNoCase(std::string_view a, std::string_view b)
{
    a = TrimBlanks(a);
    b = TrimBlanks(b);
    // Case mapping works byte for byte, so names of different trimmed length cannot match. Blanks
    // inside a name still count.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (platform::locale::UpperCase1252(static_cast<std::uint8_t>(a[i])) !=
            platform::locale::UpperCase1252(static_cast<std::uint8_t>(b[i])))
            return false;
    }
    return true;
}

}  // namespace vellum

/*
 * Edits paths as plain text without touching the file system. Each function first trims a view of
 * its input, then cuts or extends that view and returns the result as a new ShortString, so the
 * caller's text is not changed. The extension functions share ExtensionStart, which decides
 * whether a dot belongs to the name or to a directory.
 */
#include "engine/storage/base/PathHelpers.h"

#include <string>

#include "platform/win/PathNames.h"

namespace vellum {

namespace {

std::string_view Trimmed(std::string_view text)
{
    // Without the unsigned cast, characters from 0x80 up would be negative where char is signed
    // and would be trimmed as blanks.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Position of the "." that starts the name's extension, or npos.
std::size_t ExtensionStart(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return dot;
    const std::size_t delimiter = name.find_last_of("/\\");
    // In "data.v2/orders" the last dot lies before the delimiter, so the name has no extension.
    if (delimiter != std::string_view::npos && delimiter > dot) return std::string_view::npos;
    return dot;
}

}  // namespace

ShortString SlashesToBackslashes(std::string_view path)
{
    std::string out(Trimmed(path));
    // The conversion runs from "\" to "/", the reverse of what the function's name says.
    for (char& c : out)
        if (c == '\\') c = PathDelimiter;
    return ShortString(out);
}

ShortString AddTrailingBackslash(std::string_view path)
{
    const std::string_view p = Trimmed(path);
    ShortString out(p);
    // An empty path stays empty, since a lone delimiter would turn it into the root directory.
    if (!p.empty() && !IsPathDelimiter(p.back())) out += PathDelimiter;
    return out;
}

ShortString StripTrailingBackslash(std::string_view path)
{
    std::string_view p = Trimmed(path);
    if (!p.empty() && IsPathDelimiter(p.back())) p.remove_suffix(1);
    return ShortString(p);
}

ShortString StripLeadingBackslash(std::string_view path)
{
    std::string_view p = Trimmed(path);
    if (!p.empty() && IsPathDelimiter(p.front())) p.remove_prefix(1);
    return ShortString(p);
}

ShortString StripTrailingBackslashes(std::string_view path)
{
    std::string_view p = Trimmed(path);
    while (!p.empty() && IsPathDelimiter(p.back())) p.remove_suffix(1);
    return ShortString(p);
}

ShortString StripLeadingBackslashes(std::string_view path)
{
    std::string_view p = Trimmed(path);
    while (!p.empty() && IsPathDelimiter(p.front())) p.remove_prefix(1);
    return ShortString(p);
}

ShortString TrimBackslashes(std::string_view path)
{
    // A text made only of delimiters is already empty after the first call, and the second leaves
    // it so.
    return StripLeadingBackslashes(StripTrailingBackslashes(path));
}

bool HasPath(std::string_view name)
{
    const std::string_view n = Trimmed(name);
    // An empty name counts as having a path, so callers cannot read true as proof that a delimiter
    // is present.
    return n.empty() || n.find_first_of(":/\\") != std::string_view::npos;
}

ShortString RemoveFileExt(std::string_view name, std::string_view extension)
{
    const std::string_view n = Trimmed(name);
    const std::size_t dot = ExtensionStart(n);
    if (dot == std::string_view::npos) return ShortString(n);
    // The compared part starts at the dot, so the extension must be passed as ".dat", not "dat".
    // An empty one removes whatever extension is there.
    if (!extension.empty() && !platform::win::EqualIgnoringCase1252(n.substr(dot), extension))
        return ShortString(n);
    return ShortString(n.substr(0, dot));
}

ShortString ReplaceFileExt(std::string_view name, std::string_view oldExt, std::string_view newExt)
{
    const std::string_view n = Trimmed(name);
    const std::size_t dot = ExtensionStart(n);
    ShortString out(n);
    // With ".dat" and ".idx", "orders.DAT" becomes "orders.idx", while "orders.old" keeps its
    // ending and becomes "orders.old.idx".
    if (dot != std::string_view::npos && platform::win::EqualIgnoringCase1252(n.substr(dot), oldExt))
        out = ShortString(n.substr(0, dot));
    out += newExt;
    return out;
}

ShortString ExtractBaseFileName(std::string_view path, std::string_view extension)
{
    std::string_view p = Trimmed(path);
    // The colon ends the path part as well, so "c:orders.dat" yields "orders.dat" before the
    // extension is looked at.
    const std::size_t delimiter = p.find_last_of(":/\\");
    if (delimiter != std::string_view::npos) p.remove_prefix(delimiter + 1);
    return RemoveFileExt(p, extension);
}

}  // namespace vellum

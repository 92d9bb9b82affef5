#pragma once
// Path and file-name helpers. The delimiter is the platform's "/"; a "\" is read as a
// delimiter too. Each helper works on the text trimmed of blanks and control characters.

#include <string_view>

#include "engine/storage/base/ShortString.h"

namespace vellum {

constexpr char PathDelimiter = '/';

inline bool IsPathDelimiter(char c) { return c == '/' || c == '\\'; }

// Every "\" becomes the platform delimiter.
ShortString SlashesToBackslashes(std::string_view path);
// The delimiter appended unless the text ends in one; an empty text stays empty.
ShortString AddTrailingBackslash(std::string_view path);
// One delimiter removed from the end, from the start.
ShortString StripTrailingBackslash(std::string_view path);
ShortString StripLeadingBackslash(std::string_view path);
// Every delimiter removed from the end, the start, both ends.
ShortString StripTrailingBackslashes(std::string_view path);
ShortString StripLeadingBackslashes(std::string_view path);
ShortString TrimBackslashes(std::string_view path);
// True when the name is empty or holds ":" or a delimiter.
bool HasPath(std::string_view name);
// The name cut before its last "."; unchanged when there is no "." after the last
// delimiter, or when an extension is given and the name's (with its dot) differs from it
// ignoring case.
ShortString RemoveFileExt(std::string_view name, std::string_view extension = {});
// The extension replaced by newExt when it equals oldExt ignoring case, else newExt appended.
ShortString ReplaceFileExt(std::string_view name, std::string_view oldExt, std::string_view newExt);
// The file-name part of the path with RemoveFileExt applied.
ShortString ExtractBaseFileName(std::string_view path, std::string_view extension = {});

}  // namespace vellum

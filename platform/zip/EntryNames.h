#pragma once
// Names of archive entries as the kit hands them out, and the rules that turn an entry name
// into the name of a file on disk. The kit's strings are Windows-1252, like every path of the
// platform; entry names are stored in the archive as UTF-8 (or code page 437 without the
// UTF-8 flag, which libzip converts when it reads them).

#include <string>
#include <string_view>

namespace platform::zip {

// Windows-1252 form of a UTF-8 entry name. A character without a Windows-1252 form, and a
// byte that is not part of valid UTF-8, becomes "?".
std::string EntryNameFromUtf8(std::string_view utf8);

// Upper-case form of a name, for comparisons without regard to case.
std::string CaseKey(std::string_view name);

// UTF-8 form of a name stored without the UTF-8 flag (code page 437).
std::string Cp437ToUtf8(std::string_view text);

// Whether the entry names a folder (its name ends with a delimiter).
bool IsFolderEntryName(std::string_view name);

// The name of the file an entry is extracted to: the part after the last "/" or "\", with a
// drive prefix ("C:") dropped. Empty when nothing may be written: an empty name, "." or
// "..", or a folder entry.
std::string ExtractTargetName(std::string_view entryName);

// The last component of a path ("\" and "/" as delimiters, a drive prefix dropped).
std::string BareFileName(std::string_view path);

// The entry name of a file to add: its bare name, or with paths kept, the normalised path
// without its leading delimiters.
std::string AddedEntryName(std::string_view path, bool usePaths);

// Whether the name ends in one of the extensions of a list such as ".ZIP;.LZH" (without
// regard to case).
bool HasStoredExtension(std::string_view name, std::string_view extensions);

}  // namespace platform::zip

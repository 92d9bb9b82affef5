#pragma once
// The listing line of an archive entry and the small text routines around it. Texts are
// Windows-1252 bytes, as the zip kit gives them.
//
// A listing line holds six fields separated by TAB: the entry name (control characters
// shown as "?"), the date "mm/dd/yyyy", the time "hh:mm:ss", the size, the packed size (both
// with "," between thousands) and the ratio followed by "%".

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zip/ZipKit.h"

namespace qmzip {

// Every digit, "," between groups of three: 1234567 -> "1,234,567".
std::string FormatCount(std::uint64_t value);

// The entry name as the list shows it: each control character (below 32, and 127) as "?".
std::string ShownEntryName(const std::string& name);

std::string ListingLine(const platform::zip::TZipEntryInfo& entry);

// The field that starts at the 1-based position, up to the next TAB; the position moves
// past that TAB. With no TAB left the field is at most the next 4 characters and the
// position becomes 0. A position of 0 or past the end gives "" and position 0.
std::string SplitTabField(const std::string& line, int& position);

// Chosen file names "X:\\rest" (colon and two delimiters at characters 2 to 4, longer than 4
// characters) lose the second delimiter.
void FixDriveRootPaths(std::vector<std::string>& names);

// The parts of an entry name the Name and Path columns show: after the last "/" or "\",
// and before it without its trailing delimiter ("/" is kept for the root).
std::string EntryFileNamePart(const std::string& name);
std::string EntryFolderPart(const std::string& name);

// The file-name part of an archive path, for the caption.
std::string FileNamePart(const std::string& path);

}  // namespace qmzip

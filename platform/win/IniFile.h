#pragma once
// A settings file in the Windows profile format:
//
//   [Section]            section names and keys match without regard to case
//   Key=Value            key and value are trimmed of blanks and tabs; the value is the rest
//                        of the line after the first "=" (so it may hold "=" itself); one
//                        pair of matching quotes around it is dropped when read
//
// Lines end in CRLF when written; CRLF and LF are both read. Lines the reader does not use
// (comments, blank lines, other sections) are kept as they stand when the file is rewritten.
// Texts are Windows-1252 bytes. Every call reads or writes the file itself; nothing is
// cached, so two programs see each other's writes at once.

#include <string>
#include <string_view>

namespace platform::win {

class TIniFile {
public:
    // A name without a folder ("qms.ini") names a file in the Windows folder
    // (GetWindowsDirectory); any other name is an engine path.
    explicit TIniFile(std::string_view fileName);

    const std::string& FileName() const { return fileName_; }

    // The value of the key, or `defaultValue` when the file, the section or the key is missing
    // (or the file cannot be read).
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;

    // Sets the key, replacing its line when present (the key keeps its spelling in the file),
    // else adding it at the end of its section, else adding the section at the end of the
    // file. Creates the file, and the folder of the file, when missing. The new content is
    // written to a temporary file in the same folder, flushed and renamed over the old file.
    // Throws platform::Exception "Unable to write to <file name>" when the file cannot be
    // written; the old file is then as it was.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

private:
    std::string fileName_;
};

}  // namespace platform::win

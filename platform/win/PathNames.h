#pragma once
// Path rules of the platform: engine paths are Windows-1252 bytes in which "\" is read as a
// delimiter and a drive prefix ("C:") is dropped; at the operating-system boundary they
// become UTF-8 and resolve without regard to case (the exact spelling wins, else the first
// match in byte order; names that do not exist keep the spelling they were given).

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace platform::win {

// "\" as "/", a leading drive prefix dropped ("c:\qms\data" -> "/qms/data", "C:\" -> "/",
// "C:" -> ""); still Windows-1252.
std::string NormalizePath(std::string_view path);

// The UTF-8 path the operating system is asked for: normalised, converted and resolved.
std::string ToOSPath(std::string_view path);
// ToOSPath with what its look-ups learned of the named entry: Present with the entry's
// lstat when the path exists as given; Missing when no spelling of the name is in its folder,
// a directory; otherwise Unknown (the caller asks the operating system itself).
struct TOSPathLookup {
    enum class TState { Unknown, Present, Missing };
    std::string path;
    TState state = TState::Unknown;
    struct stat entry {};
};
TOSPathLookup LookUpOSPath(std::string_view path);
// As ToOSPath, but the last component keeps the spelling it was given (a target that is
// about to be created or to receive a new spelling).
std::string ToOSPathKeepingName(std::string_view path);

// A path read from the operating system (UTF-8) as an engine path (Windows-1252). A path
// with a character that has no Windows-1252 form is answered unchanged (such a path is not
// found again through ToOSPath).
std::string FromOSPath(std::string_view osPath);

// Windows-1252 <-> UTF-8. Every byte has a UTF-8 form; a UTF-8 text with a character that
// has no Windows-1252 form (or that is not valid UTF-8) answers false.
std::string Cp1252ToUtf8(std::string_view text);
bool Utf8ToCp1252(std::string_view text, std::string& out);

// Windows-1252 simple upper case of one byte.
unsigned char UpperCase1252(unsigned char c);
bool EqualIgnoringCase1252(std::string_view a, std::string_view b);

// File-name mask: "*" any run, "?" any one character, without regard to case; "*.*"
// matches every name.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace platform::win

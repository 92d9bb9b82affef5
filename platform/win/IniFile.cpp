/*
 * Treats a settings file as a list of lines that is loaded afresh on each call. ReadString splits
 * the content, finds the section and then the key inside it, and falls back to the default at the
 * first step that fails. WriteString loads the file the same way, changes or inserts a single
 * entry in the list and writes the whole list to a temporary file that then replaces the old one.
 * The parsing helpers hand out views into those lines, so the list must outlive them.
 */
#include "platform/win/IniFile.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/win/Exceptions.h"
#include "platform/win/FileApi.h"
#include "platform/win/FileReplace.h"
#include "platform/win/LastError.h"
#include "platform/win/PathNames.h"
#include "platform/win/WindowsFolder.h"

namespace platform::win {

namespace {

constexpr std::string_view kBlanks = " \t";

// The result is a view into the given text, and empty when the text holds nothing but blanks and
// tabs.
std::string_view Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// A newline at the very end adds no empty line: "a\r\nb\n" gives "a" and "b". Empty content gives
// no lines at all, which is how WriteString starts a new file.
std::vector<std::string> SplitLines(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The section a line opens, if it is a section line.
std::optional<std::string_view> SectionOf(std::string_view line)
{
    const std::string_view trimmed = Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[') return std::nullopt;
    // Taking the last bracket lets a name hold one itself: "[a]b]" opens "a]b". Text after it is
    // ignored, so "[x] note" opens "x".
    const std::size_t close = trimmed.rfind(']');
    if (close == std::string_view::npos || close == 0) return std::nullopt;
    return Trim(trimmed.substr(1, close - 1));
}

// Splits a key line into its trimmed key and value; false for lines without "=".
bool SplitEntry(std::string_view line, std::string_view& key, std::string_view& value)
{
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    key = Trim(line.substr(0, equals));
    value = Trim(line.substr(equals + 1));
    return true;
}

std::string_view Unquoted(std::string_view value)
{
    // The length test keeps a lone quote from being taken as both ends of a pair. Only the outer
    // pair goes, so a value in doubled quotes keeps the inner ones.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Where a section's lines are: the index of its header and one past its last line.
struct SectionRange {
    std::size_t header = 0;
    std::size_t end = 0;
};

// The first section of that name wins; entries under a later header of the same name are not
// found. The range runs to the next section line or to the end of the file.
std::optional<SectionRange> FindSection(const std::vector<std::string>& lines, std::string_view section)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = SectionOf(lines[i]);
        if (!name || !EqualIgnoringCase1252(*name, section)) continue;
        SectionRange range{i, i + 1};
        while (range.end < lines.size() && !SectionOf(lines[range.end])) ++range.end;
        return range;
    }
    return std::nullopt;
}

// The first matching line wins. Comment lines are not treated apart: ";a=1" is an entry with the
// key ";a", so it does not match a search for "a".
std::optional<std::size_t> FindKey(const std::vector<std::string>& lines, const SectionRange& range,
                                   std::string_view key)
{
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        std::string_view k, v;
        if (SplitEntry(lines[i], k, v) && EqualIgnoringCase1252(k, key)) return i;
    }
    return std::nullopt;
}

bool ReadAll(HANDLE file, std::string& content)
{
    std::int64_t size = 0;
    // Files above 1 GiB are refused before any memory is taken for them.
    if (!GetFileSizeEx(file, &size) || size < 0 || size > (std::int64_t(1) << 30)) return false;
    content.assign(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        std::uint32_t got = 0;
        // Asks for at most 1 MiB at a time, which also keeps the count within 32 bits; a shorter
        // read just leads to another round.
        const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(content.size() - done, 1u << 20));
        if (!ReadFileAt(file, content.data() + done, want, static_cast<std::int64_t>(done), &got)) return false;
        // The file became shorter after its size was taken; the resize below drops the part that
        // was not filled.
        if (got == 0) break;
        done += got;
    }
    content.resize(done);
    return true;
}

bool WriteAll(HANDLE file, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        std::uint32_t put = 0;
        const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(content.size() - done, 1u << 20));
        // A write that puts nothing is a failure, since the loop would otherwise never end.
        if (!WriteFileAt(file, content.data() + done, want, static_cast<std::int64_t>(done), &put) || put == 0)
            return false;
        done += put;
    }
    std::int64_t position = 0;
    // WriteFileAt leaves the file pointer alone, so it is moved to the end of the content first;
    // SetEndOfFile cuts the file where the pointer stands.
    return SetFilePointerEx(file, static_cast<std::int64_t>(content.size()), &position, FILE_BEGIN) &&
           SetEndOfFile(file);
}

bool HasFolder(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

// Creates missing parent folders as well. An error is dropped here, because WriteString fails by
// itself when it cannot create its temporary file in the folder.
void MakeFolderOf(const std::string& fileName)
{
    const std::string osPath = ToOSPathKeepingName(fileName);
    const std::size_t slash = osPath.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::error_code ec;
    std::filesystem::create_directories(osPath.substr(0, slash), ec);
}

}  // namespace

TIniFile::TIniFile(std::string_view fileName)
    : fileName_(HasFolder(fileName) ? std::string(fileName) : GetWindowsDirectory() + "/" + std::string(fileName))
{
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    HANDLE file = CreateFile(fileName_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) return std::string(defaultValue);
    std::string content;
    const bool read = ReadAll(file, content);
    CloseHandle(file);
    if (!read) return std::string(defaultValue);

    const std::vector<std::string> lines = SplitLines(content);
    const auto range = FindSection(lines, section);
    if (!range) return std::string(defaultValue);
    const auto line = FindKey(lines, *range, key);
    if (!line) return std::string(defaultValue);
    std::string_view k, v;
    SplitEntry(lines[*line], k, v);
    // The value is copied out, as the view points into the local list of lines.
    return std::string(Unquoted(v));
}

// The value is written as given, without quotes added: blanks at its ends, or one pair of matching
// quotes around it, are gone when ReadString returns it.
void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    MakeFolderOf(fileName_);
    std::string content;
    // Opened for writing, so that a file which may not be written is refused.
    HANDLE file = CreateFile(fileName_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             OPEN_EXISTING, 0);
    if (file != INVALID_HANDLE_VALUE) {
        const bool read = ReadAll(file, content);
        CloseHandle(file);
        if (!read) throw Exception("Unable to write to " + fileName_);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
        // Only a missing file or folder may go on with empty content. After any other error that
        // would replace the existing file with this one entry.
        throw Exception("Unable to write to " + fileName_);
    }

    std::vector<std::string> lines = SplitLines(content);
    const auto range = FindSection(lines, section);
    if (!range) {
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(std::string(key) + "=" + std::string(value));
    } else if (const auto line = FindKey(lines, *range, key)) {
        std::string_view k, v;
        SplitEntry(lines[*line], k, v);
        // The new line is put together in full before the assignment, so k, a view into the old
        // line, is still valid while it is used.
        lines[*line] = std::string(k) + "=" + std::string(value);
    } else {
        // After the section's last entry, ahead of the blank lines that part it from the next.
        std::size_t at = range->end;
        while (at > range->header + 1 && Trim(lines[at - 1]).empty()) --at;
        // With the header at 4, entries at 5 and 6 and a blank line at 7, the end is 8 and steps
        // back to 7. An empty section gets the entry right below its header.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::string(key) + "=" + std::string(value));
    }
    std::string out;
    // Every line gets CRLF, so a file with LF endings is converted as a whole by its first write.
    for (const std::string& line : lines) out += line + "\r\n";

    // The new content goes to a file of its own in the same folder, flushed, and is then
    // renamed over the old file: a failure at any step leaves the old file whole.
    std::string folder = fileName_;
    const std::size_t slash = folder.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash == 0 ? 1 : slash);
    std::string tempName;
    // This call already creates the file, hence OPEN_EXISTING in the open that follows.
    if (!GetTempFileName(folder, "~qms", 0, tempName)) throw Exception("Unable to write to " + fileName_);
    HANDLE temp = CreateFile(tempName, GENERIC_WRITE, FILE_SHARE_NONE, OPEN_EXISTING, 0);
    bool done = temp != INVALID_HANDLE_VALUE && WriteAll(temp, out) && FlushFileBuffers(temp);
    // CloseHandle stands first so that it runs even after a failed write, and its own failure
    // counts as well. The handle is closed before the rename.
    if (temp != INVALID_HANDLE_VALUE) done = CloseHandle(temp) && done;
    done = done && ReplaceFile(tempName, fileName_);
    if (!done) {
        DeleteFile(tempName);
        throw Exception("Unable to write to " + fileName_);
    }
}

}  // namespace platform::win

/*
 * Turns archive entries into TAB-separated listing lines and takes such lines, entry names and
 * paths apart again. The functions keep no state between calls; a caller walking through a line
 * carries the position itself.
 */
#include "apps/qmzip/ListingText.h"

#include <ctime>

namespace qmzip {

namespace {

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

std::string TwoDigits(int value)
{
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

}  // namespace

std::string FormatCount(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 gets one before
        // "2" (6 left) and one before "5" (3 left). The test for i > 0 keeps 123456 from starting
        // with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string ShownEntryName(const std::string& name)
{
    std::string out = name;
    // The cast matters where char is signed: bytes from 128 up would be negative there and pass
    // for control characters.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return out;
}

std::string ListingLine(const platform::zip::TZipEntryInfo& entry)
{
    const std::time_t when = static_cast<std::time_t>(entry.DateTime);
    std::tm local{};
    localtime_r(&when, &local);
    const std::string date =
        TwoDigits(local.tm_mon + 1) + "/" + TwoDigits(local.tm_mday) + "/" + std::to_string(local.tm_year + 1900);
    const std::string time = TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min) + ":" + TwoDigits(local.tm_sec);
    // Because the shown name has its TABs replaced by "?", a name cannot add a field to the line.
    return ShownEntryName(entry.Name) + "\t" + date + "\t" + time + "\t" + FormatCount(entry.Size) + "\t" +
           FormatCount(entry.CompressedSize) + "\t" + std::to_string(entry.Ratio) + "%";
}

std::string SplitTabField(const std::string& line, int& position)
{
    if (position <= 0 || static_cast<std::size_t>(position) > line.size()) {
        position = 0;
        return {};
    }
    const std::size_t start = static_cast<std::size_t>(position) - 1;
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
        position = 0;
        // The last field of a listing line is the ratio, and "100%" just fits the four characters.
        return line.substr(start, 4);
    }
    // One step turns the index into a 1-based position and one passes the TAB: in "ab", TAB, "cd"
    // the TAB has index 2 and the next field starts at 4.
    position = static_cast<int>(tab) + 2;
    return line.substr(start, tab - start);
}

void FixDriveRootPaths(std::vector<std::string>& names)
{
    for (std::string& name : names)
        if (name.size() > 4 && name[1] == ':' && IsDelimiter(name[2]) && IsDelimiter(name[3])) name.erase(3, 1);
}

std::string EntryFileNamePart(const std::string& name)
{
    const std::size_t last = name.find_last_of("/\\");
    return last == std::string::npos ? name : name.substr(last + 1);
}

std::string EntryFolderPart(const std::string& name)
{
    const std::size_t last = name.find_last_of("/\\");
    if (last == std::string::npos) return {};
    // Roots keep their delimiter: "/a" gives "/" and "C:/a" gives "C:/", whereas "C:/a/b" gives
    // "C:/a".
    if (last == 0) return name.substr(0, 1);
    if (last == 2 && name[1] == ':') return name.substr(0, 3);
    return name.substr(0, last);
}

std::string FileNamePart(const std::string& path) { return EntryFileNamePart(path); }

}  // namespace qmzip

/*
 * Converts between Windows-1252 engine paths and UTF-8 system paths, and finds folder entries
 * whose spelling differs from the request only in case. Resolve does the main work: it normalises
 * and converts the path, tries it as spelled, and scans folders only when that look-up fails or is
 * skipped. The scans and Utf8ToCp1252 decode through the same function, so they agree on which
 * names have a Windows-1252 form. Nothing is cached between calls, so each look-up asks the file
 * system afresh.
 */
#include "platform/win/PathNames.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <vector>

namespace platform::win {

namespace {

// Unicode of the bytes 0x80..0x9F; the five unassigned bytes keep their C1 value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Outside 0x80..0x9F a Windows-1252 byte equals its code point, so only that range needs the
// table: 0x80 gives U+20AC, 0xE9 stays U+00E9.
std::uint32_t UnicodeOf(unsigned char c)
{
    if (c >= 0x80 && c <= 0x9F) return kHighControls[c - 0x80];
    return c;
}

// Inverse of UnicodeOf: code points not equal to their byte are searched in the table, so U+20AC,
// at index 0, gives 0x80. The unassigned bytes survive a round trip because the table holds their
// own values. On false, out is left untouched.
bool ByteOf(std::uint32_t cp, char& out)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        out = static_cast<char>(cp);
        return true;
    }
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == cp) {
            out = static_cast<char>(0x80 + i);
            return true;
        }
    }
    return false;
}

// Three bytes are enough because the table's 16-bit values are the largest input. 0xE9 becomes C3
// A9, U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The Windows-1252 byte of the UTF-8 character at i, i moved past it; false for a character
// with no such byte and for text that is not UTF-8.
bool NextCp1252Byte(std::string_view text, std::size_t& i, char& byte)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    // Lead bytes 0x80..0xC1 match no branch and are refused: they are continuation bytes or could
    // only start overlong forms.
    if (b0 < 0x80) {
        cp = b0;
        len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        cp = b0 & 0x1F;
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        cp = b0 & 0x0F;
        len = 3;
    } else {
        return false;  // four-byte forms have no Windows-1252 form either
    }
    // A sequence cut off by the end of the text is refused before its missing bytes would be read.
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Three-byte forms below 0x800 are overlong and 0xD800..0xDFFF are surrogates; neither is
    // valid UTF-8.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (!ByteOf(cp, byte)) return false;
    i += len;
    return true;
}

// Whether a folder entry (UTF-8) is the Windows-1252 name without regard to case, compared
// as it is decoded; an entry with no Windows-1252 form is no name's.
bool EntryIsName(std::string_view entry, std::string_view name)
{
    // Each Windows-1252 byte takes at least one UTF-8 byte, so an entry with fewer bytes than the
    // name cannot match.
    if (entry.size() < name.size()) return false;
    std::size_t i = 0;
    std::size_t k = 0;
    char byte = 0;
    while (i < entry.size()) {
        // Testing k first keeps name[k] below in range when the entry has more characters than the
        // name.
        if (k == name.size() || !NextCp1252Byte(entry, i, byte)) return false;
        if (UpperCase1252(static_cast<unsigned char>(byte)) != UpperCase1252(static_cast<unsigned char>(name[k])))
            return false;
        ++k;
    }
    return k == name.size();
}

// lstat does not follow a final symbolic link, so a dangling link counts as present.
bool PathExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of an open folder that equals the name without regard to case; the first in
// byte order when there are several. Closes the folder.
bool FindIgnoringCase(DIR* dir, std::string_view name, std::string& found)
{
    bool any = false;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..") continue;
        if (!EntryIsName(entryName, name)) continue;
        // readdir gives no useful order, so the whole folder is read and the smallest name kept:
        // "Data" wins over "data".
        if (!any || entryName < std::string_view(found)) {
            found.assign(entryName);
            any = true;
        }
    }
    ::closedir(dir);
    return any;
}

// An empty folder string means the current folder. A folder that cannot be opened counts as
// holding no match.
bool FindIgnoringCase(const std::string& folder, std::string_view name, std::string& found)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    return FindIgnoringCase(dir, name, found);
}

// Tries the whole path as spelled, then one scan of the last folder if it opens as spelled, then a
// walk over the components. keepLast goes straight to the walk and leaves the last component as
// given. A path that normalises to nothing, such as "C:", gives an empty result.
TOSPathLookup Resolve(std::string_view path, bool keepLast)
{
    TOSPathLookup result;
    std::string normalized = NormalizePath(path);
    std::string direct = Cp1252ToUtf8(normalized);
    if (direct.empty()) return result;
    int directError = 0;
    if (!keepLast) {
        if (::lstat(direct.c_str(), &result.entry) == 0) {
            result.path = std::move(direct);
            result.state = TOSPathLookup::TState::Present;
            return result;
        }
        // Saved now because the opendir below can overwrite errno.
        directError = errno;
    }

    // Empty parts are dropped, so "/a//b/" splits into "a" and "b". The views point into
    // normalized, which must not change from here on.
    std::vector<std::string_view> parts;
    std::string_view rest(normalized);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }

    std::string out = normalized.front() == '/' ? "/" : "";
    std::string folder = out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder += (i > 0 ? "/" : "") + Cp1252ToUtf8(parts[i]);
    // A folder that opens as spelled holds the name the exact look-up above missed, if any:
    // one pass over it finds the name's other spelling or tells it is not there.
    bool folderAsSpelled = false;
    // Set once opendir has shown the folder to be absent as spelled, which spares a second look-up
    // of it.
    bool folderChecked = false;
    const std::string_view lastPart = parts.empty() ? std::string_view() : parts.back();
    // Dot components are not matched against entries, and a trailing delimiter has to be restored,
    // so both cases are left to the walk.
    if (!keepLast && !parts.empty() && lastPart != "." && lastPart != ".." && normalized.back() != '/') {
        if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
            std::string found;
            result.path = folder;
            // With one component, folder is "/" or empty and needs no delimiter: "/x" must not
            // become "//x".
            if (parts.size() > 1) result.path += '/';
            if (FindIgnoringCase(dir, lastPart, found)) {
                // The state stays Unknown here, since entry was not filled for the spelling found.
                result.path += found;
            } else {
                result.path += Cp1252ToUtf8(lastPart);
                // After any other error, such as a refused permission, the scan alone does not
                // prove absence and the state stays Unknown.
                if (directError == ENOENT) result.state = TOSPathLookup::TState::Missing;
            }
            return result;
        }
        // A folder not there as spelled: its components are looked up one by one below.
        if (errno == ENOENT && parts.size() > 1) folderChecked = true;
    }
    // A folder that exists as spelled spares the look-up of each of its components.
    if (parts.size() > 1 && !folderChecked) folderAsSpelled = PathExists(folder);
    bool resolving = true;
    // Example: "/QMS/new/x" with only "/qms" on disk. The scan turns "QMS" into "qms", "new" is
    // not found and ends the resolving, and "x" is appended as given, which makes "/qms/new/x".
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const bool last = i + 1 == parts.size();
        const std::string spelled = Cp1252ToUtf8(part);
        std::string parent = out;
        if (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        if (part == "." || part == ".." || !resolving || (last && keepLast)) {
            out += spelled;
        } else if ((!last && folderAsSpelled) || PathExists(out + spelled)) {
            out += spelled;
        } else {
            std::string found;
            if (FindIgnoringCase(parent, part, found)) {
                out += found;
            } else {
                out += spelled;
                resolving = false;  // nothing below a missing component exists
            }
        }
        if (!last) out += '/';
    }
    // For "/" there are no parts and out already ends in the delimiter, so it is not doubled.
    if (normalized.back() == '/' && !out.empty() && out.back() != '/') out += '/';
    result.path = std::move(out);
    return result;
}

}  // namespace

// Replacing byte by byte is sound because Windows-1252 has one byte per character. A
// drive-relative path such as "c:data" becomes the relative "data".
std::string NormalizePath(std::string_view path)
{
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    if (out.size() >= 2 && out[1] == ':' &&
        ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z'))) {
        out.erase(0, 2);
    }
    return out;
}

std::string ToOSPath(std::string_view path) { return Resolve(path, false).path; }

TOSPathLookup LookUpOSPath(std::string_view path) { return Resolve(path, false); }

std::string ToOSPathKeepingName(std::string_view path) { return Resolve(path, true).path; }

std::string FromOSPath(std::string_view osPath)
{
    std::string converted;
    // A failed conversion leaves a partial text in converted, so the source text is returned
    // instead.
    if (Utf8ToCp1252(osPath, converted)) return converted;
    return std::string(osPath);
}

std::string Cp1252ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A run of ASCII bytes is its own UTF-8 form.
        std::size_t end = i;
        while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
        out.append(text.data() + i, end - i);
        if (end == text.size()) break;
        AppendUtf8(out, UnicodeOf(static_cast<unsigned char>(text[end])));
        i = end + 1;
    }
    return out;
}

// On false, out holds the characters converted so far. text must not view out, which is cleared
// first.
bool Utf8ToCp1252(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    std::size_t i = 0;
    char byte = 0;
    while (i < text.size()) {
        if (!NextCp1252Byte(text, i, byte)) return false;
        out += byte;
    }
    return true;
}

unsigned char UpperCase1252(unsigned char c)
{
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
    // These letters lie 0x20 above their capitals, except 0xF7, the division sign, whose
    // counterpart 0xD7 is the multiplication sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
    switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
    }
}

bool EqualIgnoringCase1252(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperCase1252(static_cast<unsigned char>(a[i])) != UpperCase1252(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool MatchesMask(std::string_view name, std::string_view mask)
{
    // The general match would demand a dot for "*.*" and refuse a name such as "README".
    if (mask == "*.*" || mask == "*") return true;
    std::size_t n = 0, m = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() &&
                   (mask[m] == '?' || UpperCase1252(static_cast<unsigned char>(mask[m])) ==
                                          UpperCase1252(static_cast<unsigned char>(name[n])))) {
            ++m;
            ++n;
        } else if (starMask != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. "aab" against "*ab": the star first takes nothing and "b" fails against the
            // second "a"; it then takes one "a" and the rest fits.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // Anything but trailing stars still needs a character of the name, so "a?" does not match "a".
    return m == mask.size();
}

}  // namespace platform::win

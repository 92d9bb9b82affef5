#include "platform/zip/EntryNames.h"

#include "platform/win/PathNames.h"

namespace platform::zip {

using platform::win::EqualIgnoringCase1252;
using platform::win::NormalizePath;
using platform::win::Utf8ToCp1252;

namespace {

// Length of the UTF-8 sequence that starts at `text[at]`, 0 when it is not valid.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    return length;
}

// Unicode of the bytes 0x80..0xFF of code page 437.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string Cp437ToUtf8(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        AppendUtf8(out, byte < 0x80 ? byte : kCp437High[byte - 0x80]);
    }
    return out;
}

std::string EntryNameFromUtf8(std::string_view utf8)
{
    std::string whole;
    if (Utf8ToCp1252(utf8, whole)) return whole;
    std::string out;
    std::string one;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t length = Utf8SequenceLength(utf8, at);
        if (length == 0) {
            out.push_back('?');
            ++at;
            continue;
        }
        if (Utf8ToCp1252(utf8.substr(at, length), one) && one.size() == 1) out += one;
        else out.push_back('?');
        at += length;
    }
    return out;
}

std::string CaseKey(std::string_view name)
{
    std::string key(name);
    for (char& c : key) c = static_cast<char>(platform::win::UpperCase1252(static_cast<unsigned char>(c)));
    return key;
}

bool IsFolderEntryName(std::string_view name)
{
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::string ExtractTargetName(std::string_view entryName)
{
    if (IsFolderEntryName(entryName)) return {};
    const std::size_t cut = entryName.find_last_of("/\\");
    std::string_view base = cut == std::string_view::npos ? entryName : entryName.substr(cut + 1);
    if (base.size() >= 2 && base[1] == ':') base.remove_prefix(2);
    if (base.empty() || base == "." || base == "..") return {};
    return std::string(base);
}

std::string BareFileName(std::string_view path)
{
    const std::string normalized = NormalizePath(path);
    const std::size_t cut = normalized.rfind('/');
    return cut == std::string::npos ? normalized : normalized.substr(cut + 1);
}

std::string AddedEntryName(std::string_view path, bool usePaths)
{
    if (!usePaths) return BareFileName(path);
    std::string normalized = NormalizePath(path);
    const std::size_t first = normalized.find_first_not_of('/');
    return first == std::string::npos ? std::string() : normalized.substr(first);
}

bool HasStoredExtension(std::string_view name, std::string_view extensions)
{
    while (!extensions.empty()) {
        const std::size_t cut = extensions.find(';');
        const std::string_view extension = extensions.substr(0, cut);
        extensions = cut == std::string_view::npos ? std::string_view() : extensions.substr(cut + 1);
        if (extension.empty() || extension.size() > name.size()) continue;
        if (EqualIgnoringCase1252(name.substr(name.size() - extension.size()), extension)) return true;
    }
    return false;
}

}  // namespace platform::zip

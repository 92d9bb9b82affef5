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

}  // namespace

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

/*
 * Keeps the program's settings in an ini file and falls back to defaults when a zip setting does
 * not parse. The three zip settings travel together as one TZipSettings, while the two folders are
 * read singly through ReadFolder and are not written here.
 */
#include "apps/qmzip/ZipSettings.h"

#include <charconv>

#include "platform/win/IniFile.h"
#include "platform/win/ProgramFolder.h"

namespace qmzip {

namespace {

const char* const kSettingsFile = "qms.ini";
const char* const kZipSection = "Zip";

// The integer of the text, or nothing when it is not one whole number.
bool ParseInteger(const std::string& text, long long& value)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars accepts a minus sign but no plus, so one leading plus is skipped by hand.
    if (first != last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    // The whole text must be used up: "6x" fails although value already holds 6, so callers must
    // test the answer before using value.
    return error == std::errc() && end == last && first != last;
}

bool ReadBool(const platform::win::TIniFile& ini, const char* key, bool defaultValue)
{
    long long value = 0;
    if (!ParseInteger(ini.ReadString(kZipSection, key, defaultValue ? "1" : "0"), value)) return defaultValue;
    // Any nonzero number counts as true, so 2 and -1 do as well as 1.
    return value != 0;
}

std::string WithDelimiter(std::string folder)
{
    // Either slash counts as a delimiter, so a folder ending in a backslash is left alone.
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
    return folder;
}

std::string ReadFolder(const char* key, const char* defaultName)
{
    const platform::win::TIniFile ini(kSettingsFile);
    return WithDelimiter(ini.ReadString("Directories", key, platform::win::GetProgramFolder() + defaultName));
}

}  // namespace

TZipSettings ReadZipSettings()
{
    const platform::win::TIniFile ini(kSettingsFile);
    TZipSettings settings;
    long long level = 0;
    // A level of 12 or a word fails the test and leaves the struct's default of 6 in place.
    if (ParseInteger(ini.ReadString(kZipSection, "Compression", "6"), level) && level >= 0 && level <= 9)
        settings.compression = static_cast<int>(level);
    settings.multidisk = ReadBool(ini, "Multidisk", true);
    settings.tempFile = ReadBool(ini, "Tempfile", false);
    return settings;
}

void WriteZipSettings(const TZipSettings& settings)
{
    platform::win::TIniFile ini(kSettingsFile);
    ini.WriteString(kZipSection, "Compression", std::to_string(settings.compression));
    ini.WriteString(kZipSection, "Multidisk", settings.multidisk ? "1" : "0");
    ini.WriteString(kZipSection, "Tempfile", settings.tempFile ? "1" : "0");
}

std::string GetDataFolder() { return ReadFolder("Data", "data"); }

std::string GetScheduleFolder() { return ReadFolder("Schedule", "schdata"); }

}  // namespace qmzip

#pragma once
// Section [Zip] of qms.ini (Compression, Multidisk, Tempfile) and the two folders of
// [Directories] with qmzip's defaults. A fresh ini object is used for each read and write.

#include <string>

namespace qmzip {

struct TZipSettings {
    int compression = 6;    // 0..9; anything else (or no number) reads as 6
    bool multidisk = true;
    bool tempFile = false;
};

TZipSettings ReadZipSettings();
// Rewrites only the three keys; every other line of the file stays as it is.
void WriteZipSettings(const TZipSettings& settings);

// [Directories] Data and Schedule, defaults the program folder + "data" and + "schdata";
// each with a trailing delimiter.
std::string GetDataFolder();
std::string GetScheduleFolder();

}  // namespace qmzip

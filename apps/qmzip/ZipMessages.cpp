/*
 * Turns the zip kit's numbers into what the user reads. ZipResultText maps a result code to a
 * class, a text and a box type, and SkippingFileText words one skipped or failed file. Both depend
 * on their arguments alone and show no box themselves.
 */
#include "apps/qmzip/ZipMessages.h"

#include <iterator>

namespace qmzip {

using platform::ui::TMsgDlgType;

TZipResultText ZipResultText(int code, const std::string& op)
{
    // Covers the usual failure, error class with error box; code 190 is written out because it
    // pairs the error class with an information box.
    const auto error = [](std::string text) { return TZipResultText{kResultError, std::move(text), TMsgDlgType::mtError}; };
    // Zero and negative codes all count as success.
    if (code < 1) return {kResultSuccess, {}, TMsgDlgType::mtInformation};
    switch (code) {
    case 10:
    case 30:
    // The empty text means no box, so the caller learns of these warnings through the class alone.
    case 140: return {kResultWarning, {}, TMsgDlgType::mtInformation};
    case 40: return {kResultWarning, "Some files were skipped while " + op + ".", TMsgDlgType::mtInformation};
    case 100: return error("Could not find the archive file.");
    case 110:
    case 160: return error("The archive file is corrupted. Try using the Fix option on it.");
    case 120: return error("Ran out of memory while " + op + ".");
    case 150: return error("Disk full while " + op + ".");
    case 180:
        return error("Another application is currently performing a similar task. Wait until the other "
                     "application has completed its operation.");
    case 190: return {kResultError, "The " + op + " operation was aborted.", TMsgDlgType::mtInformation};
    case 200: return error("Test failed - Errors in the archive.");
    case 210: return error("No files ended up being tested in the archive.");
    case 240: return error("The XCDZIP.DLL or the XCDUNZIP.DLL file could not be found.");
    case 280: return error("Problem with the temporary file.");
    case 350: return error("Attempt to remove parent directory.");
    case 370: return error("Names repeated in archive after discarding pathnames.");
    case 380: return error("Could not update the Zip archive date. Archive only contains directories or is empty.");
    case 400: return error("Could not access the Zip file or one of the files to process.");
    case 410: return error("Attempt to work with a multiple-disk Zip archive, but not in multidisk mode.");
    default: return error("An error occured while " + op + " the specified files.");
    }
}

std::string SkippingFileText(const std::string& name, int reason, bool testing)
{
    // Indexed by the reason number from 0, so the order of the lines matters.
    static const char* const kReasons[] = {
        "file not found.",
        "unknown compression.",
        "CRC does not check out.",
        "file is already up to date.",
        "unable to open file.",
        "invalid or no password to decrypt file.",
        "file's compressed data is corrupted.",
    };
    std::string text = testing ? "File \"" + name + "\" failed test: " : "Skipping \"" + name + "\", ";
    // Reason 2 for a.txt in a test gives: File "a.txt" failed test: CRC does not check out. A
    // reason outside 0 to 6 leaves just the opening.
    if (reason >= 0 && reason < static_cast<int>(std::size(kReasons))) text += kReasons[reason];
    return text;
}

}  // namespace qmzip

#pragma once
// Result codes of the zip kit's operations, the reasons of OnSkippingFile and the replies
// of OnReplace. Every operation answers one result code; 0 is success.

namespace platform::zip {

constexpr int ZIP_OK = 0;
constexpr int ZIP_NOTHING_TO_DO = 10;          // no file or entry matched FilesToProcess
constexpr int ZIP_SKIPPED = 40;                // done, but some files were skipped
constexpr int ZIP_FILE_NOT_FOUND = 100;        // the archive file does not exist
constexpr int ZIP_BAD_ARCHIVE = 110;           // the archive's structure is damaged (or nothing to fix)
constexpr int ZIP_MEMORY = 120;
constexpr int ZIP_DISK_FULL = 150;
constexpr int ZIP_ABORTED = 190;
constexpr int ZIP_TEST_FAILED = 200;           // an entry failed its test
constexpr int ZIP_NOTHING_TESTED = 210;
constexpr int ZIP_TEMP_FILE = 280;             // no temporary file could be created
constexpr int ZIP_NAMES_REPEATED = 370;        // two names collide once the paths are dropped
constexpr int ZIP_NO_FILE_TO_DATE = 380;
constexpr int ZIP_ACCESS = 400;                // the archive or a file to process cannot be read or written
constexpr int ZIP_MULTIDISK_NOT_ALLOWED = 410; // a spanned set outside multidisk mode
constexpr int ZIP_SPANNED_SET = 420;           // a spanned set in multidisk mode: not supported here
constexpr int ZIP_DELETE_MULTIDISK = 430;      // deleting entries in multidisk mode

// Reasons of OnSkippingFile.
constexpr int SKIP_NOT_FOUND = 0;
constexpr int SKIP_UNKNOWN_METHOD = 1;
constexpr int SKIP_BAD_CRC = 2;
constexpr int SKIP_UP_TO_DATE = 3;
constexpr int SKIP_CANNOT_OPEN = 4;
constexpr int SKIP_PASSWORD = 5;
constexpr int SKIP_BAD_DATA = 6;

// Replies of OnReplace.
constexpr int REPLACE_NO = 0;
constexpr int REPLACE_YES = 1;
constexpr int REPLACE_ALL = 4;

// Modes of AddFiles and ExtractFiles.
constexpr int ADD_MODE_ADD = 0;
constexpr int ADD_MODE_UPDATE = 2;
constexpr int EXTRACT_MODE_PLAIN = 0;

}  // namespace platform::zip

#pragma once
// The zip kit component: archive operations over libzip, each answering a result code
// (ZipCodes.h), with events that report every file. Paths and names are Windows-1252
// platform paths ("\" read as a delimiter, resolved without regard to case).
//
// Every operation clears the abort request when it starts and when it ends, and empties
// FilesToProcess when it ends. Writing operations (AddFiles, DeleteFiles, FixZip) build the
// new archive beside the old one and rename it into place only on success, so a failure or
// an abort leaves the archive as it was and no temporary file behind.
//
// Events are called synchronously on the caller's thread during an operation; OnPump is
// called at every event and at most every 50 ms while data flows, so a user interface can
// process its messages and call Abort. Not safe for concurrent use; one operation at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/zip/ZipCodes.h"

namespace platform::zip {

// One entry as OnListing reports it.
struct TZipEntryInfo {
    std::string Name;              // as stored, may hold a path
    std::uint64_t Size = 0;
    std::uint64_t CompressedSize = 0;
    std::int64_t DateTime = 0;     // the entry's DOS time read as local time, in seconds since 1970 UTC
    int Ratio = 0;                 // (Size - CompressedSize) x 100 / Size, rounded, 0..100
    int Method = 0;                // 0 stored, 8 deflated, ...
    std::uint32_t Crc = 0;
    bool Encrypted = false;
    bool Folder = false;
};

class TZipProgress;

class TZipKit {
public:
    TZipKit();
    virtual ~TZipKit();
    TZipKit(const TZipKit&) = delete;
    TZipKit& operator=(const TZipKit&) = delete;

    // Properties.
    std::string ZipFileName;
    // Files or masks to add (only the last part of a mask is a pattern), or entry names to
    // delete or extract (matched exactly, never as masks).
    std::vector<std::string> FilesToProcess;
    std::string ExtractDirectory;
    int Compression = 6;           // 0 store, 1..9 deflate level
    bool MultidiskMode = false;
    bool UseTempFile = false;      // kept for the program; archives are always built beside their target
    std::string StoredExtensions;  // ".ZIP;.LZH": stored without compression
    bool UsePaths = false;         // add: keep the folders of the files in the entry names

    // The abort request: the running operation ends with 190 at its next check.
    void Abort() { abortRequested_ = true; }
    bool AbortRequested() const { return abortRequested_; }

    // Operations; each answers its result code.
    int AddFiles(int mode);              // ADD_MODE_ADD or ADD_MODE_UPDATE
    int DeleteFiles();
    int ExtractFiles(int mode = EXTRACT_MODE_PLAIN);
    int ListContents();
    int TestZip();
    int FixZip(bool aggressive);
    int UpdateZipDate();

    // Events.
    std::function<void(const std::string& name)> OnAdding;
    std::function<void(const std::string& name)> OnUpdating;
    std::function<void(const std::string& name)> OnExtracting;
    std::function<void(const std::string& name)> OnTesting;
    std::function<void(const std::string& name)> OnDeleting;
    std::function<void(const std::string& name)> OnFixing;
    std::function<void(int percent)> OnStatus;  // percent of the current file, when it changes
    std::function<void(const TZipEntryInfo& entry)> OnListing;
    std::function<void(const std::string& name, int reason)> OnSkippingFile;
    // The full path of an existing file on disk; answers REPLACE_NO, REPLACE_YES or
    // REPLACE_ALL (another answer counts as No; a handler that wants to stop calls Abort).
    // Without a handler an existing file is replaced.
    std::function<int(const std::string& path)> OnReplace;
    // Disk number (0 the last disk). No archive here spans disks, so the kit itself never
    // raises it; RaiseNewdisk exists for tests of the handlers.
    std::function<void(int disk)> OnNewdisk;
    std::function<void()> OnPump;

    void RaiseNewdisk(int disk);

private:
    friend class TZipProgress;
    // Runs one operation with the rules every operation shares.
    int Run(int (TZipKit::*operation)(TZipProgress&));
    int DoAdd(TZipProgress& progress);
    int DoDelete(TZipProgress& progress);
    int DoExtract(TZipProgress& progress);
    int DoList(TZipProgress& progress);
    int DoTest(TZipProgress& progress);
    int DoFix(TZipProgress& progress);
    int DoUpdateDate(TZipProgress& progress);

    int addMode_ = ADD_MODE_ADD;
    bool aggressive_ = false;
    bool abortRequested_ = false;
};

}  // namespace platform::zip

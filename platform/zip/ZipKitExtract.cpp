// ExtractFiles: writes the entries named in FilesToProcess (every entry when it is empty)
// into ExtractDirectory, under their bare names. Nothing is written outside that folder:
// each file is written to a temporary file created there and renamed over its target only
// after its CRC and size have checked out.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "platform/win/FileApi.h"
#include "platform/win/LastError.h"
#include "platform/win/PathNames.h"
#include "platform/zip/ArchiveOpen.h"
#include "platform/zip/EntryAttributes.h"
#include "platform/zip/EntryNames.h"
#include "platform/zip/EntryReading.h"
#include "platform/zip/FileSwap.h"
#include "platform/zip/ZipKit.h"
#include "platform/zip/ZipProgress.h"

namespace platform::zip {

using namespace platform::win;

namespace {

struct TExtraction {
    zip_uint64_t index = 0;
    std::string entryName;
    std::string targetName;
};

// What is found at a target path.
enum class TTarget { Missing, File, Link, Other };

TTarget Probe(const std::string& osPath)
{
    struct stat st;
    if (::lstat(osPath.c_str(), &st) != 0) return TTarget::Missing;
    if (S_ISLNK(st.st_mode)) return TTarget::Link;
    return S_ISREG(st.st_mode) ? TTarget::File : TTarget::Other;
}

// Whether an existing file may be replaced: not held open by another process, not read-only.
bool Replaceable(const std::string& path)
{
    HANDLE probe = CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_NONE, OPEN_EXISTING, 0);
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    return true;
}

bool EnsureFolder(const std::string& folder)
{
    const std::string osFolder = ToOSPath(folder);
    std::error_code error;
    if (std::filesystem::is_directory(osFolder, error)) return true;
    std::filesystem::create_directories(osFolder, error);
    return std::filesystem::is_directory(osFolder, error);
}

}  // namespace

int TZipKit::DoExtract(TZipProgress& progress)
{
    if (ExtractDirectory.empty()) return ZIP_ACCESS;
    TArchiveState state;
    TArchiveHandle archive;
    if (const int code = OpenArchive(ZipFileName, ZIP_RDONLY, MultidiskMode, state, archive); code != ZIP_OK) return code;

    const std::set<std::string> wanted(FilesToProcess.begin(), FilesToProcess.end());
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<TExtraction> work;
    bool matched = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        std::string name = EntryName(archive.get(), index);
        if (!wanted.empty() && wanted.count(name) == 0) continue;
        matched = true;
        std::string target = ExtractTargetName(name);
        if (target.empty()) continue;
        work.push_back({index, std::move(name), std::move(target)});
    }
    if (!matched) return ZIP_NOTHING_TO_DO;
    {
        std::set<std::string> seen;
        for (const TExtraction& item : work)
            if (!seen.insert(CaseKey(item.targetName)).second) return ZIP_NAMES_REPEATED;
    }

    std::string folder = NormalizePath(ExtractDirectory);
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    if (!EnsureFolder(folder)) return ZIP_ACCESS;

    bool replaceAll = false;
    bool skipped = false;
    for (const TExtraction& item : work) {
        const std::string targetPath = folder + item.targetName;
        const std::string osTarget = ToOSPath(targetPath);
        const TTarget found = Probe(osTarget);
        if (found != TTarget::Missing) {
            if (!replaceAll) {
                std::string shown;
                if (!Utf8ToCp1252(osTarget, shown)) shown = targetPath;
                const int reply = progress.Replace(shown);
                if (progress.Aborted()) return ZIP_ABORTED;
                if (reply == REPLACE_ALL) replaceAll = true;
                else if (reply != REPLACE_YES) continue;
            }
            if (found == TTarget::Other || (found == TTarget::File && !Replaceable(targetPath))) {
                progress.Skip(item.entryName, SKIP_CANNOT_OPEN);
                skipped = true;
                if (progress.Aborted()) return ZIP_ABORTED;
                continue;
            }
        }

        progress.FileEvent(OnExtracting, item.entryName);
        if (progress.Aborted()) return ZIP_ABORTED;
        TTempFile temp;
        if (!temp.Create(folder)) return ResultFromLastError(ZIP_TEMP_FILE);
        std::uint64_t written = 0;
        const TEntryReadResult read =
            ReadEntry(archive.get(), item.index, state, progress, [&](const char* data, std::size_t size) {
                std::uint32_t done = 0;
                if (!WriteFileAt(temp.Handle(), data, static_cast<std::uint32_t>(size), static_cast<std::int64_t>(written),
                                 &done))
                    return false;
                written += done;
                return true;
            });
        const bool flushed = read.outcome == TEntryOutcome::Ok && FlushFileBuffers(temp.Handle());
        const std::int32_t writeError = GetLastError();
        temp.Close();
        if (read.outcome != TEntryOutcome::Ok || !flushed) {
            temp.Discard();
            switch (read.outcome) {
            case TEntryOutcome::Aborted: return ZIP_ABORTED;
            case TEntryOutcome::ReadFailed: return ZIP_ACCESS;
            case TEntryOutcome::SinkFailed:
            case TEntryOutcome::Ok: SetLastError(writeError); return ResultFromLastError(ZIP_ACCESS);
            case TEntryOutcome::Skipped:
                progress.Skip(item.entryName, read.reason);
                skipped = true;
                if (progress.Aborted()) return ZIP_ABORTED;
                continue;
            }
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), item.index, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME) != 0)
            SetFileTime(temp.Path(), static_cast<std::int64_t>(st.mtime));
        if (EntryIsReadOnly(archive.get(), item.index)) SetFileAttributes(temp.Path(), FILE_ATTRIBUTE_READONLY);
        if (ReplaceWithTemp(temp.Path(), targetPath)) {
            temp.Release();
        } else {
            temp.Discard();
            progress.Skip(item.entryName, SKIP_CANNOT_OPEN);
            skipped = true;
            if (progress.Aborted()) return ZIP_ABORTED;
        }
    }
    return skipped ? ZIP_SKIPPED : ZIP_OK;
}

}  // namespace platform::zip

// ExtractFiles: writes the entries named in FilesToProcess (every entry when it is empty)
// into ExtractDirectory, under their bare names. Nothing is written outside that folder:
// each file is written to a temporary file created there and renamed over its target only
// after its CRC and size have checked out. The files of one table (one base name with .DAT,
// .IDX and .BLB) are replaced together: all are written beside their targets first, then
// swapped in, and on any failure the old ones are put back, so a table is never left made
// of files from two times.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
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

// The files that are replaced together: those of one table, or one other file alone.
using TGroup = std::vector<const TExtraction*>;

std::vector<TGroup> TableGroups(const std::vector<TExtraction>& work)
{
    std::vector<TGroup> groups;
    std::map<std::string, std::size_t> tables;
    for (const TExtraction& item : work) {
        const std::string key = CaseKey(item.targetName);
        const std::size_t dot = key.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : key.substr(dot);
        if (CaseKey(".DAT") != extension && CaseKey(".IDX") != extension && CaseKey(".BLB") != extension) {
            groups.push_back({&item});
            continue;
        }
        const auto [at, added] = tables.emplace(key.substr(0, dot), groups.size());
        if (added) groups.emplace_back();
        groups[at->second].push_back(&item);
    }
    return groups;
}

// One file of a group on its way in: the new file beside the target, and the old target
// moved aside while the group is swapped.
struct TSwap {
    const TExtraction* item = nullptr;
    std::string targetPath;
    std::unique_ptr<TTempFile> incoming;
    std::string aside;  // where the old target was moved; "" while there is none
    bool placed = false;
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

// Renames `from` over `to`; true when the file has moved, even if only the folder flush after
// it failed (`flushed` tells).
bool Moved(const std::string& from, const std::string& to, bool& flushed)
{
    flushed = ReplaceWithTemp(from, to);
    return flushed || (Probe(ToOSPath(from)) == TTarget::Missing && Probe(ToOSPath(to)) != TTarget::Missing);
}

// Swaps the group's new files in: each old target is moved aside, then its new file renamed
// over its place. On a failure every step taken is undone in reverse, so the targets are all
// as they were. Answers false after the take-back; the last error is the failure's.
bool SwapIn(std::vector<TSwap>& swaps, const std::string& folder)
{
    bool failed = false;
    std::int32_t error = ERROR_SUCCESS;
    std::size_t done = 0;
    for (; done < swaps.size() && !failed; ++done) {
        TSwap& swap = swaps[done];
        bool flushed = true;
        if (Probe(ToOSPath(swap.targetPath)) != TTarget::Missing) {
            TTempFile aside;
            if (!aside.Create(folder) || !aside.Close()) {
                failed = true;
            } else if (Moved(swap.targetPath, aside.Path(), flushed)) {
                swap.aside = aside.Path();
                aside.Release();
                failed = !flushed;
            } else {
                failed = true;
            }
        }
        if (!failed) {
            if (Moved(swap.incoming->Path(), swap.targetPath, flushed)) {
                swap.incoming->Release();
                swap.placed = true;
                failed = !flushed;
            } else {
                failed = true;
            }
        }
        if (failed) error = GetLastError();
    }
    if (!failed) {
        for (TSwap& swap : swaps) RemoveTemp(swap.aside);
        return true;
    }
    for (std::size_t i = done; i-- > 0;) {
        TSwap& swap = swaps[i];
        bool flushed = true;
        if (!swap.aside.empty()) {
            // The old file goes back over the new one (or into the empty place).
            if (Moved(swap.aside, swap.targetPath, flushed)) swap.aside.clear();
        } else if (swap.placed) {
            RemoveTemp(swap.targetPath);  // the new file, whatever its attributes
        }
    }
    SetLastError(error);
    return false;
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
    for (const TGroup& group : TableGroups(work)) {
        // The questions first: a file declined stays as it is; a file that cannot be replaced
        // keeps its whole table as it is.
        std::vector<TSwap> swaps;
        bool blocked = false;
        for (const TExtraction* item : group) {
            const std::string targetPath = folder + item->targetName;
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
                    progress.Skip(item->entryName, SKIP_CANNOT_OPEN);
                    skipped = true;
                    if (progress.Aborted()) return ZIP_ABORTED;
                    blocked = true;
                    break;
                }
            }
            TSwap swap;
            swap.item = item;
            // An existing target keeps its own spelling, found without regard to case.
            if (found == TTarget::Missing || !Utf8ToCp1252(osTarget, swap.targetPath)) swap.targetPath = targetPath;
            swaps.push_back(std::move(swap));
        }
        if (blocked || swaps.empty()) continue;

        // Every new file of the group complete and flushed beside its target.
        bool complete = true;
        for (TSwap& swap : swaps) {
            const TExtraction& item = *swap.item;
            progress.FileEvent(OnExtracting, item.entryName);
            if (progress.Aborted()) return ZIP_ABORTED;
            swap.incoming = std::make_unique<TTempFile>();
            TTempFile& temp = *swap.incoming;
            if (!temp.Create(folder)) return ResultFromLastError(ZIP_TEMP_FILE);
            std::uint64_t written = 0;
            const TEntryReadResult read =
                ReadEntry(archive.get(), item.index, state, progress, [&](const char* data, std::size_t size) {
                    std::uint32_t done = 0;
                    if (!WriteFileAt(temp.Handle(), data, static_cast<std::uint32_t>(size),
                                     static_cast<std::int64_t>(written), &done))
                        return false;
                    written += done;
                    return true;
                });
            const bool flushed = read.outcome == TEntryOutcome::Ok && FlushFileBuffers(temp.Handle());
            const std::int32_t writeError = GetLastError();
            const bool closed = temp.Close();
            if (read.outcome != TEntryOutcome::Ok || !flushed || !closed) {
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
                    break;
                }
                complete = false;
                break;
            }
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive.get(), item.index, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME) != 0)
                SetFileTime(temp.Path(), static_cast<std::int64_t>(st.mtime));
            if (EntryIsReadOnly(archive.get(), item.index)) SetFileAttributes(temp.Path(), FILE_ATTRIBUTE_READONLY);
        }
        if (!complete) continue;  // the group's new files go with their scope

        if (!SwapIn(swaps, folder)) {
            progress.Skip(swaps.front().item->entryName, SKIP_CANNOT_OPEN);
            skipped = true;
            if (progress.Aborted()) return ZIP_ABORTED;
        }
    }
    return skipped ? ZIP_SKIPPED : ZIP_OK;
}

}  // namespace platform::zip

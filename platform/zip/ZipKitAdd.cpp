// AddFiles: add (mode 0) or update (mode 2) the files and masks of FilesToProcess.

#include <map>
#include <vector>

#include "platform/win/FileApi.h"
#include "platform/win/PathNames.h"
#include "platform/zip/ArchiveOpen.h"
#include "platform/zip/EntryAttributes.h"
#include "platform/zip/EntryNames.h"
#include "platform/zip/FileSwap.h"
#include "platform/zip/InputFileSource.h"
#include "platform/zip/ZipKit.h"
#include "platform/zip/ZipProgress.h"

namespace platform::zip {

using namespace platform::win;

namespace {

// Gathers the files to pack, then has libzip write them into the archive in one go. Expand turns
// each mask or name into candidates; DoAdd turns down clashing entry names, opens the candidates,
// and only then opens the archive and attaches each file as a source. libzip writes nothing until
// zip_close, so the earlier returns leave without that write. A file that is missing, cannot be
// opened or is up to date is reported through the progress object and sets a flag that turns an
// otherwise good result into ZIP_SKIPPED.
struct TCandidate {
    std::string path;
    std::string entryName;
};

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// The files a mask or a name stands for; a named file that does not exist is reported.
void Expand(const std::string& fileMask, const std::string& archivePath, bool usePaths, TZipProgress& progress,
            std::vector<TCandidate>& out, bool& skipped)
{
    const std::string bare = BareFileName(fileMask);
    // Only the last part of the path is tested, so a * or ? in a folder name does not make the
    // argument a mask.
    if (HasWildcard(bare)) {
        std::vector<std::string> names;
        // A mask whose listing fails adds nothing and is not reported, unlike a missing file given
        // by name.
        if (!ListFiles(fileMask, names, true)) return;
        const std::string folder = FolderOf(fileMask);
        for (const std::string& name : names) {
            const std::string path = folder + name;
            // A mask such as *.* can match the archive being written, which must not be packed
            // into itself. Links are passed over here, but not when named outright.
            if (IsLink(path) || SameFile(path, archivePath)) continue;
            out.push_back({path, AddedEntryName(path, usePaths)});
        }
        return;
    }
    const std::uint32_t attributes = GetFileAttributes(fileMask);
    // A folder given by name is reported in the same way as a missing file.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        progress.Skip(bare, SKIP_NOT_FOUND);
        skipped = true;
        return;
    }
    if (SameFile(fileMask, archivePath)) return;
    out.push_back({NormalizePath(fileMask), AddedEntryName(fileMask, usePaths)});
}

// DOS time resolution: two seconds.
std::int64_t DosRounded(std::int64_t time) { return time - (((time % 2) + 2) % 2); }

}  // namespace

int TZipKit::DoAdd(TZipProgress& progress)
{
    if (ZipFileName.empty()) return ZIP_ACCESS;
    bool skipped = false;
    std::vector<TCandidate> candidates;
    for (const std::string& fileMask : FilesToProcess) {
        Expand(fileMask, ZipFileName, UsePaths, progress, candidates, skipped);
        if (progress.Aborted()) return ZIP_ABORTED;
    }
    {
        // Two candidates whose entry names differ only in case count as a repeat, as does one file
        // matched by two masks. The check comes before any file is opened.
        std::map<std::string, int> seen;
        for (const TCandidate& candidate : candidates)
            if (++seen[CaseKey(candidate.entryName)] > 1) return ZIP_NAMES_REPEATED;
    }

    // Every file is opened before anything is written.
    std::vector<TInputFile> files;
    // Closes on every return the handles that no source has taken over; a handle passed on is set
    // to INVALID_HANDLE_VALUE below, so it is not closed twice.
    struct THandles {
        std::vector<TInputFile>& files;
        ~THandles()
        {
            for (TInputFile& file : files)
                if (file.handle != INVALID_HANDLE_VALUE) CloseHandle(file.handle);
        }
    } closer{files};
    for (const TCandidate& candidate : candidates) {
        // Sharing for write lets the open succeed while another program holds the file open for
        // writing.
        HANDLE handle = CreateFile(candidate.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN);
        std::int64_t size = 0;
        // A file whose size cannot be read is closed and then treated like one that did not open.
        if (handle != INVALID_HANDLE_VALUE && !GetFileSizeEx(handle, &size)) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
        if (handle == INVALID_HANDLE_VALUE) {
            progress.Skip(candidate.entryName, SKIP_CANNOT_OPEN);
            skipped = true;
            if (progress.Aborted()) return ZIP_ABORTED;
            continue;
        }
        files.push_back({handle, candidate.entryName, size, GetFileLastWriteTime(candidate.path),
                         GetFileAttributes(candidate.path), nullptr});
    }
    // A mask that matched nothing gives ZIP_NOTHING_TO_DO, while a single missing name gives
    // ZIP_SKIPPED. Either way the archive is not opened.
    if (files.empty()) return skipped ? ZIP_SKIPPED : ZIP_NOTHING_TO_DO;

    TArchiveState state;
    TArchiveHandle archive;
    if (const int code = OpenArchive(ZipFileName, ZIP_CREATE, MultidiskMode, state, archive); code != ZIP_OK)
        return code;
    std::map<std::string, zip_uint64_t> existing;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // emplace keeps the first index when the archive already holds several names equal under
    // CaseKey, so the later ones are left alone.
    for (zip_int64_t i = 0; i < count; ++i) existing.emplace(CaseKey(EntryName(archive.get(), i)), i);

    TInputState input;
    bool changed = false;
    for (TInputFile& file : files) {
        const auto found = existing.find(CaseKey(file.entryName));
        const bool replacing = found != existing.end();
        if (replacing && addMode_ == ADD_MODE_UPDATE) {
            zip_stat_t st;
            zip_stat_init(&st);
            // The file's time is rounded down to an even second before comparing: 1001 becomes
            // 1000 and counts as up to date against a stored 1000. Without that, odd times would
            // look newer on every update. An entry with no readable time is replaced.
            if (zip_stat_index(archive.get(), found->second, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME) != 0 &&
                DosRounded(file.mtime) <= static_cast<std::int64_t>(st.mtime)) {
                progress.Skip(file.entryName, SKIP_UP_TO_DATE);
                skipped = true;
                if (progress.Aborted()) return ZIP_ABORTED;
                continue;
            }
        }
        const std::string storedName = Cp1252ToUtf8(file.entryName);
        // Add mode reports OnAdding even when it replaces an entry.
        file.event = replacing && addMode_ == ADD_MODE_UPDATE ? &OnUpdating : &OnAdding;
        zip_source_t* source = TInputFileSource::Create(archive.get(), file, progress, input);
        file.handle = INVALID_HANDLE_VALUE;  // the source owns it now
        if (source == nullptr) return ZIP_MEMORY;
        zip_int64_t index = 0;
        if (replacing) {
            index = static_cast<zip_int64_t>(found->second);
            // The match ignored case, so the rename gives the entry the spelling of the new name.
            if (zip_file_replace(archive.get(), found->second, source, 0) != 0 ||
                zip_file_rename(archive.get(), found->second, storedName.c_str(), ZIP_FL_ENC_UTF_8) != 0) {
                zip_source_free(source);
                return ZIP_ACCESS;
            }
        } else {
            index = zip_file_add(archive.get(), storedName.c_str(), source, ZIP_FL_ENC_UTF_8);
            // libzip takes over the source only when the add succeeds; after a failure it is still
            // ours to free.
            if (index < 0) {
                zip_source_free(source);
                return ZIP_ACCESS;
            }
            existing.emplace(CaseKey(file.entryName), static_cast<zip_uint64_t>(index));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        // A level of 0 or below stores the data, as does a listed extension; a level of 12 is cut
        // to 9.
        const bool store = Compression <= 0 || HasStoredExtension(file.entryName, StoredExtensions);
        const int level = Compression > 9 ? 9 : Compression;
        zip_set_file_compression(archive.get(), at, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 store ? 0 : static_cast<zip_uint32_t>(level));
        zip_file_set_mtime(archive.get(), at, static_cast<time_t>(file.mtime), 0);
        SetEntryAttributes(archive.get(), at, DosAttributesOfFile(file.attributes));
        changed = true;
    }
    // Reached with nothing changed when update mode found every file up to date; zip_close is not
    // called, so the archive is not rewritten.
    if (!changed) return skipped ? ZIP_SKIPPED : ZIP_OK;

    zip_register_cancel_callback_with_state(
        archive.get(), [](zip_t*, void* self) { return static_cast<TZipProgress*>(self)->Aborted() ? 1 : 0; }, nullptr,
        &progress);
    if (zip_close(archive.get()) != 0) {
        // The sources are read inside zip_close, so its failure may come from an abort or an input
        // file. Those are ruled out before the error is taken as a write failure.
        if (progress.HasPending() || input.aborted || progress.Aborted()) return ZIP_ABORTED;
        if (input.failed) return ZIP_ACCESS;
        return WriteFailureResult(state, zip_error_code_zip(zip_get_error(archive.get())));
    }
    archive.release();  // zip_close freed it
    return skipped ? ZIP_SKIPPED : ZIP_OK;
}

}  // namespace platform::zip

// FixZip: rebuilds a damaged archive from the entries that can still be read whole. Normal
// mode follows the central directory when the end record leads to one, else walks the local
// headers from the start; aggressive mode looks for a local header at every offset. The
// fixed archive is written beside the damaged one, which is kept as "<name>.bad" (".bad1",
// ... when taken) before the fixed one takes its name.

#include <memory>
#include <set>
#include <vector>

#include "platform/win/FileApi.h"
#include "platform/win/LastError.h"
#include "platform/zip/ArchiveOpen.h"
#include "platform/zip/CentralDirectoryReader.h"
#include "platform/zip/EntryAttributes.h"
#include "platform/zip/EntryNames.h"
#include "platform/zip/EntryReading.h"
#include "platform/zip/EntryRecovery.h"
#include "platform/zip/FileSwap.h"
#include "platform/zip/ZipKit.h"
#include "platform/zip/ZipProgress.h"

namespace platform::zip {

using namespace platform::win;

namespace {

// Whether libzip reads the archive and every entry of it without fault (0), or the code
// that ends the fix at once (missing, unreadable, spanned, aborted); -1 when it is damaged.
int SoundArchiveCheck(const std::string& path, bool multidisk, TZipProgress& progress)
{
    TArchiveState state;
    TArchiveHandle archive;
    const int code = OpenArchive(path, ZIP_RDONLY, multidisk, state, archive);
    if (code == ZIP_BAD_ARCHIVE) return -1;
    if (code != ZIP_OK) return code;
    TArchiveBytes bytes;
    if (!bytes.Open(path)) return ZIP_ACCESS;
    if (!StructureHolds(bytes)) return bytes.Failed() ? ZIP_ACCESS : -1;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const TEntryReadResult read = ReadEntry(archive.get(), static_cast<zip_uint64_t>(i), state, progress, nullptr);
        if (read.outcome == TEntryOutcome::Aborted) return ZIP_ABORTED;
        if (read.outcome == TEntryOutcome::ReadFailed) return ZIP_ACCESS;
        if (read.outcome != TEntryOutcome::Ok) return -1;
    }
    return ZIP_OK;
}

class TRecoveredList {
public:
    void Keep(const TScannedEntry& entry)
    {
        if (names_.insert(entry.rawName).second) entries_.push_back(entry);
    }
    std::vector<TScannedEntry>& Entries() { return entries_; }

private:
    std::set<std::string> names_;
    std::vector<TScannedEntry> entries_;
};

void ScanNormal(TArchiveBytes& bytes, TZipProgress& progress, TRecoveredList& list)
{
    std::vector<TScannedEntry> central;
    if (ReadCentralDirectory(bytes, central)) {
        for (TScannedEntry& entry : central) {
            TScannedEntry local;
            // An entry whose local header is not where the directory says is dropped.
            if (!ParseLocalHeader(bytes, entry.headerOffset, local) || local.rawName != entry.rawName) continue;
            entry.dataOffset = local.dataOffset;
            entry.sizesKnown = true;
            if (VerifyEntry(bytes, entry, progress)) list.Keep(entry);
            if (progress.Aborted()) return;
        }
        return;
    }
    std::uint64_t at = 0;
    TScannedEntry entry;
    while (ParseLocalHeader(bytes, at, entry)) {
        if (VerifyEntry(bytes, entry, progress)) {
            list.Keep(entry);
            at = entry.endOffset;
        } else if (entry.sizesKnown) {
            at = entry.dataOffset + entry.compressedSize;
        } else {
            return;  // its end cannot be found
        }
        if (progress.Aborted()) return;
    }
}

void ScanAggressive(TArchiveBytes& bytes, TZipProgress& progress, TRecoveredList& list)
{
    std::uint64_t from = 0;
    std::uint64_t at = 0;
    while (FindLocalHeaderSignature(bytes, from, at)) {
        TScannedEntry entry;
        if (ParseLocalHeader(bytes, at, entry) && VerifyEntry(bytes, entry, progress)) {
            list.Keep(entry);
            from = std::max(entry.endOffset, at + 1);
        } else {
            from = at + 1;
        }
        if (progress.Aborted()) return;
    }
}

std::string DisplayName(const TScannedEntry& entry)
{
    return EntryNameFromUtf8((entry.flags & FlagUtf8) != 0 ? entry.rawName : Cp437ToUtf8(entry.rawName));
}

}  // namespace

int TZipKit::DoFix(TZipProgress& progress)
{
    if (const int sound = SoundArchiveCheck(ZipFileName, MultidiskMode, progress); sound >= 0) return sound;

    auto bytes = std::make_unique<TArchiveBytes>();
    if (!bytes->Open(ZipFileName)) return GetLastError() == ERROR_FILE_NOT_FOUND ? ZIP_FILE_NOT_FOUND : ZIP_ACCESS;
    TRecoveredList list;
    if (aggressive_) ScanAggressive(*bytes, progress, list);
    else ScanNormal(*bytes, progress, list);
    if (progress.Aborted()) return ZIP_ABORTED;
    if (bytes->Failed()) return ZIP_ACCESS;
    if (list.Entries().empty()) return ZIP_BAD_ARCHIVE;

    // The fixed archive gets a name of its own beside the damaged one.
    TTempFile fixedFile;
    if (!fixedFile.Create(FolderOf(ZipFileName))) return ResultFromLastError(ZIP_TEMP_FILE);
    fixedFile.Close();
    const std::string fixedPath = fixedFile.Path();

    TArchiveState state;
    TArchiveHandle fixed;
    if (const int code = OpenArchive(fixedPath, ZIP_CREATE | ZIP_TRUNCATE, false, state, fixed); code != ZIP_OK)
        return code;
    TRecoveryState recovery;
    for (const TScannedEntry& entry : list.Entries()) {
        zip_source_t* source = CreateRecoveredSource(fixed.get(), *bytes, entry, DisplayName(entry), progress, recovery);
        if (source == nullptr) return ZIP_MEMORY;
        const bool utf8 = (entry.flags & FlagUtf8) != 0;
        zip_int64_t index = zip_file_add(fixed.get(), entry.rawName.c_str(), source, utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437);
        if (index < 0 && utf8) index = zip_file_add(fixed.get(), entry.rawName.c_str(), source, ZIP_FL_ENC_CP437);
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        const auto at = static_cast<zip_uint64_t>(index);
        const std::string name = DisplayName(entry);
        const bool store = Compression <= 0 || HasStoredExtension(name, StoredExtensions) || IsFolderEntryName(name);
        zip_set_file_compression(fixed.get(), at, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 store ? 0 : static_cast<zip_uint32_t>(Compression > 9 ? 9 : Compression));
        zip_file_set_dostime(fixed.get(), at, entry.dosTime, entry.dosDate, 0);
        if (entry.fromCentral) zip_file_set_external_attributes(fixed.get(), at, 0, entry.opsys, entry.externalAttributes);
        else SetEntryAttributes(fixed.get(), at, DOS_ARCHIVE);
    }
    zip_register_cancel_callback_with_state(
        fixed.get(), [](zip_t*, void* self) { return static_cast<TZipProgress*>(self)->Aborted() ? 1 : 0; }, nullptr,
        &progress);
    if (zip_close(fixed.get()) != 0) {
        if (recovery.aborted || progress.Aborted() || progress.HasPending()) return ZIP_ABORTED;
        if (recovery.failed) return ZIP_ACCESS;
        return WriteFailureResult(state, zip_error_code_zip(zip_get_error(fixed.get())));
    }
    fixed.release();  // zip_close freed it
    bytes.reset();

    // The damaged original is kept under the first free ".bad" name, then the fixed one
    // takes its place; a failure puts the original back.
    std::string badPath;
    for (int n = 0;; ++n) {
        badPath = ZipFileName + ".bad" + (n == 0 ? std::string() : std::to_string(n));
        if (MoveFile(ZipFileName, badPath)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS || n >= 9999) return ZIP_ACCESS;
    }
    if (!MoveFile(fixedPath, ZipFileName)) {
        MoveFile(badPath, ZipFileName);
        return ZIP_ACCESS;
    }
    fixedFile.Release();
    FlushFolderOf(ZipFileName);
    return ZIP_OK;
}

}  // namespace platform::zip

// DeleteFiles: removes the entries named exactly in FilesToProcess.

#include <set>

#include "platform/win/FileApi.h"
#include "platform/zip/ArchiveOpen.h"
#include "platform/zip/FileSwap.h"
#include "platform/zip/ZipKit.h"
#include "platform/zip/ZipProgress.h"

namespace platform::zip {

// Marks the matching entries in one pass and lets zip_close rewrite the archive without them.
// Names are compared through a set, so case matters and a name listed twice counts once; an empty
// list matches nothing and gives ZIP_NOTHING_TO_DO. An abort during the pass returns before
// zip_close, so no deletion is written.
int TZipKit::DoDelete(TZipProgress& progress)
{
    if (MultidiskMode) return ZIP_DELETE_MULTIDISK;
    TArchiveState state;
    TArchiveHandle archive;
    if (const int code = OpenArchive(ZipFileName, 0, MultidiskMode, state, archive); code != ZIP_OK) return code;
    const std::set<std::string> wanted(FilesToProcess.begin(), FilesToProcess.end());
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    zip_int64_t deleted = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::string name = EntryName(archive.get(), static_cast<zip_uint64_t>(i));
        if (wanted.count(name) == 0) continue;
        progress.FileEvent(OnDeleting, name);
        if (progress.Aborted()) return ZIP_ABORTED;
        // zip_delete only marks the entry, so the indexes and count stay valid for the rest of the
        // loop.
        if (zip_delete(archive.get(), static_cast<zip_uint64_t>(i)) != 0) return ZIP_ACCESS;
        ++deleted;
    }
    if (deleted == 0) return ZIP_NOTHING_TO_DO;
    if (deleted == count) {
        // No empty archive is written: the file goes.
        archive.reset();
        // Success needs both the deletion and the flush of its folder.
        if (!platform::win::DeleteFile(ZipFileName) || !FlushFolderOf(ZipFileName)) return ZIP_ACCESS;
        return ZIP_OK;
    }
    zip_register_cancel_callback_with_state(
        archive.get(), [](zip_t*, void* self) { return static_cast<TZipProgress*>(self)->Aborted() ? 1 : 0; }, nullptr,
        &progress);
    if (zip_close(archive.get()) != 0) {
        // The cancel callback makes zip_close fail too, so an abort is told apart before the error
        // code is read.
        if (progress.Aborted()) return ZIP_ABORTED;
        return WriteFailureResult(state, zip_error_code_zip(zip_get_error(archive.get())));
    }
    archive.release();  // zip_close freed it
    return ZIP_OK;
}

}  // namespace platform::zip

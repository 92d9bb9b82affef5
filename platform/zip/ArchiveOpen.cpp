/*
 * Opens archives through TArchiveSource and turns failures of opening and writing into result
 * codes. The source records platform errors in the caller's TArchiveState, and both translations
 * look there before they look at libzip's error.
 */
#include "platform/zip/ArchiveOpen.h"

#include "platform/win/LastError.h"
#include "platform/zip/EntryNames.h"
#include "platform/zip/ZipCodes.h"

namespace platform::zip {

namespace {

// A full disk and lack of memory keep their own codes whatever the operation; other errors get the
// caller's fallback.
int ResultOfOsError(std::int32_t osError, int otherwise)
{
    if (osError == platform::win::ERROR_DISK_FULL) return ZIP_DISK_FULL;
    if (osError == platform::win::ERROR_NOT_ENOUGH_MEMORY) return ZIP_MEMORY;
    return otherwise;
}

}  // namespace

int OpenArchive(const std::string& path, int flags, bool multidiskMode, TArchiveState& state, TArchiveHandle& archive)
{
    // The source writes into state for as long as the archive is in use, so state must outlive the
    // handle.
    state = TArchiveState{};
    TZipError error;
    zip_source_t* source = TArchiveSource::Create(path, state, error.Get());
    if (source == nullptr) return ZIP_MEMORY;
    archive.reset(zip_open_from_source(source, flags, error.Get()));
    if (archive) {
        state = TArchiveState{};  // a missing file is no failure once the archive is created
        return ZIP_OK;
    }
    // libzip takes over the source only when the open succeeds; after a failure it must be freed
    // here.
    zip_source_free(source);
    switch (state.failure) {
    case TArchiveFailure::Missing: return ZIP_FILE_NOT_FOUND;
    case TArchiveFailure::Read: return ResultOfOsError(state.osError, ZIP_ACCESS);
    default: break;
    }
    switch (error.Code()) {
    case ZIP_ER_NOENT: return ZIP_FILE_NOT_FOUND;
    case ZIP_ER_MEMORY: return ZIP_MEMORY;
    case ZIP_ER_MULTIDISK: return multidiskMode ? ZIP_SPANNED_SET : ZIP_MULTIDISK_NOT_ALLOWED;
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_SEEK: return ZIP_ACCESS;
    default: return ZIP_BAD_ARCHIVE;
    }
}

// A recorded source failure outranks zipError: a Write failure with ERROR_DISK_FULL gives
// ZIP_DISK_FULL, where ZIP_ER_WRITE alone would end as ZIP_ACCESS.
int WriteFailureResult(const TArchiveState& state, int zipError)
{
    switch (state.failure) {
    case TArchiveFailure::TempFile: return ResultOfOsError(state.osError, ZIP_TEMP_FILE);
    case TArchiveFailure::Write:
    case TArchiveFailure::Commit: return ResultOfOsError(state.osError, ZIP_ACCESS);
    case TArchiveFailure::Read:
    case TArchiveFailure::Missing: return ResultOfOsError(state.osError, ZIP_ACCESS);
    case TArchiveFailure::None: break;
    }
    switch (zipError) {
    case ZIP_ER_MEMORY: return ZIP_MEMORY;
    case ZIP_ER_CANCELLED: return ZIP_ABORTED;
    case ZIP_ER_TMPOPEN: return ZIP_TEMP_FILE;
    case ZIP_ER_INCONS:
    case ZIP_ER_NOZIP:
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB: return ZIP_BAD_ARCHIVE;
    default: return ZIP_ACCESS;
    }
}

std::string EntryName(zip_t* archive, zip_uint64_t index)
{
    // With this flag libzip answers UTF-8, converting names not marked as UTF-8 from code page
    // 437.
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    return name == nullptr ? std::string() : EntryNameFromUtf8(name);
}

}  // namespace platform::zip

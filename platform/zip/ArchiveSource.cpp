/*
 * Lets libzip read and rewrite an archive file through the platform file layer. libzip sends
 * commands to Handle, which keeps one position in the existing file and a separate one in a
 * temporary file. A rewrite runs from BeginWrite through Write to CommitWrite, and the archive is
 * not replaced before that last step. Platform failures go both to libzip's error record and to
 * the caller's TArchiveState, which must outlive the source.
 */
#include "platform/zip/ArchiveSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "platform/win/LastError.h"
#include "platform/win/PathNames.h"
#include "platform/zip/SourceCallback.h"

namespace platform::zip {

using namespace platform::win;

namespace {
// Largest transfer of one platform call.
constexpr zip_uint64_t kMaxTransfer = 1u << 30;
}  // namespace

zip_source_t* TArchiveSource::Create(const std::string& path, TArchiveState& state, zip_error_t* error)
{
    auto* self = new (std::nothrow) TArchiveSource(path, state);
    if (self == nullptr) {
        zip_error_set(error, ZIP_ER_MEMORY, 0);
        return nullptr;
    }
    zip_source_t* source = zip_source_function_create(&SourceCallback<TArchiveSource>, self, error);
    // Once a source exists the object belongs to it; until then it has to be deleted here.
    if (source == nullptr) delete self;
    return source;
}

TArchiveSource::TArchiveSource(const std::string& path, TArchiveState& state) : path_(path), state_(state)
{
    zip_error_init(&error_);
}

TArchiveSource::~TArchiveSource()
{
    if (reader_ != INVALID_HANDLE_VALUE) CloseHandle(reader_);
    zip_error_fini(&error_);
}

// Call this right after the failing platform call, before anything can change the last error it
// copies. The answer is libzip's failure value, so callers return it as it is.
zip_int64_t TArchiveSource::Fail(TArchiveFailure failure, int zipError)
{
    state_.failure = failure;
    state_.osError = GetLastError();
    zip_error_set(&error_, zipError, 0);
    return -1;
}

zip_int64_t TArchiveSource::Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
                                              ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
                                              ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE,
                                              ZIP_SOURCE_ACCEPT_EMPTY, -1);
    case ZIP_SOURCE_ACCEPT_EMPTY: return 0;  // an empty file is no archive; an empty archive is removed
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
    case ZIP_SOURCE_STAT: return Stat(data, length);
    case ZIP_SOURCE_OPEN:
        // An already open reader is reused, so opening again only goes back to the start.
        if (reader_ == INVALID_HANDLE_VALUE) {
            reader_ = CreateFile(path_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
            if (reader_ == INVALID_HANDLE_VALUE) {
                const std::int32_t error = GetLastError();
                return Fail(error == ERROR_FILE_NOT_FOUND ? TArchiveFailure::Missing : TArchiveFailure::Read,
                            error == ERROR_FILE_NOT_FOUND ? ZIP_ER_NOENT : ZIP_ER_OPEN);
            }
            if (!GetFileSizeEx(reader_, &readSize_)) return Fail(TArchiveFailure::Read, ZIP_ER_READ);
        }
        readAt_ = 0;
        return 0;
    case ZIP_SOURCE_READ: return Read(data, length);
    // The handle is kept for a later open; the removal or the destructor closes it.
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t at =
            zip_source_seek_compute_offset(readAt_, static_cast<zip_uint64_t>(readSize_), data, length, &error_);
        // The helper refuses positions outside the file and has then already set error_.
        if (at < 0) return -1;
        readAt_ = static_cast<zip_uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(readAt_);
    case ZIP_SOURCE_BEGIN_WRITE: return BeginWrite();
    case ZIP_SOURCE_WRITE: return Write(data, length);
    case ZIP_SOURCE_SEEK_WRITE: {
        // The limit is writeEnd_, so a seek can go back over written bytes but not past them.
        const zip_int64_t at = zip_source_seek_compute_offset(writeAt_, writeEnd_, data, length, &error_);
        if (at < 0) return -1;
        writeAt_ = static_cast<zip_uint64_t>(at);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(writeAt_);
    case ZIP_SOURCE_COMMIT_WRITE: return CommitWrite();
    case ZIP_SOURCE_ROLLBACK_WRITE: temp_.Discard(); return 0;
    case ZIP_SOURCE_REMOVE:
        if (reader_ != INVALID_HANDLE_VALUE) {
            CloseHandle(reader_);
            // Keeps the destructor from closing the handle a second time.
            reader_ = INVALID_HANDLE_VALUE;
        }
        if (!DeleteFile(path_)) return Fail(TArchiveFailure::Commit, ZIP_ER_REMOVE);
        // The removal is reported as done only once the folder is flushed too.
        if (!FlushFolderOf(path_)) return Fail(TArchiveFailure::Commit, ZIP_ER_REMOVE);
        return 0;
    default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

zip_int64_t TArchiveSource::Stat(void* data, zip_uint64_t length)
{
    auto* st = static_cast<zip_stat_t*>(data);
    if (length < sizeof(zip_stat_t)) {
        zip_error_set(&error_, ZIP_ER_INVAL, 0);
        return -1;
    }
    struct stat info;
    // stat knows nothing of the engine's encoding and case rules, so the path is resolved first.
    const std::string osPath = ToOSPath(path_);
    if (::stat(osPath.c_str(), &info) != 0) {
        // libzip takes a read error with ENOENT as "no archive yet".
        const int err = errno;
        // Comes before Fail, which copies the last error into the state.
        SetLastErrorFromErrno();
        Fail(err == ENOENT ? TArchiveFailure::Missing : TArchiveFailure::Read, ZIP_ER_READ);
        // Fail has set the system error to 0; it is set again with err, which libzip looks at.
        zip_error_set(&error_, ZIP_ER_READ, err);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        // No platform call has failed here, so the last error is set by hand for Fail to record.
        SetLastError(ERROR_ACCESS_DENIED);
        return Fail(TArchiveFailure::Read, ZIP_ER_OPEN);
    }
    zip_stat_init(st);
    st->size = static_cast<zip_uint64_t>(info.st_size);
    st->mtime = info.st_mtime;
    // libzip uses just the fields named in valid.
    st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    return sizeof(zip_stat_t);
}

zip_int64_t TArchiveSource::Read(void* data, zip_uint64_t length)
{
    if (reader_ == INVALID_HANDLE_VALUE) return Fail(TArchiveFailure::Read, ZIP_ER_READ);
    const zip_uint64_t size = static_cast<zip_uint64_t>(readSize_);
    // 0 means end of file to libzip. The test also keeps size - readAt_ below from wrapping.
    if (readAt_ >= size) return 0;
    // The cap makes the count fit 32 bits: a request for 3 GiB with as much left in the file is
    // cut to 1 GiB, and the returned count tells libzip so.
    const auto count = static_cast<std::uint32_t>(std::min({length, size - readAt_, kMaxTransfer}));
    std::uint32_t done = 0;
    if (!ReadFileAt(reader_, data, count, static_cast<std::int64_t>(readAt_), &done))
        return Fail(TArchiveFailure::Read, ZIP_ER_READ);
    readAt_ += done;
    return done;
}

zip_int64_t TArchiveSource::BeginWrite()
{
    // The archive's own folder keeps the temporary file on the same file system, which replacing
    // by rename needs.
    if (!temp_.Create(FolderOf(path_))) return Fail(TArchiveFailure::TempFile, ZIP_ER_TMPOPEN);
    writeAt_ = 0;
    writeEnd_ = 0;
    return 0;
}

// Unlike Read, which may answer less than was asked, this goes on after a short write until all
// bytes are taken.
zip_int64_t TArchiveSource::Write(const void* data, zip_uint64_t length)
{
    if (temp_.Handle() == INVALID_HANDLE_VALUE) return Fail(TArchiveFailure::Write, ZIP_ER_WRITE);
    const auto* bytes = static_cast<const char*>(data);
    zip_uint64_t done = 0;
    while (done < length) {
        const auto count = static_cast<std::uint32_t>(std::min(length - done, kMaxTransfer));
        std::uint32_t written = 0;
        if (!WriteFileAt(temp_.Handle(), bytes + done, count, static_cast<std::int64_t>(writeAt_), &written))
            return Fail(TArchiveFailure::Write, ZIP_ER_WRITE);
        done += written;
        writeAt_ += written;
        // The end never moves back: after 100 bytes, a seek to 10 and 4 more bytes, writeAt_ is 14
        // and writeEnd_ still 100.
        writeEnd_ = std::max(writeEnd_, writeAt_);
    }
    return static_cast<zip_int64_t>(done);
}

// The order matters: flush, close, then replace. Without the flush a system crash could leave the
// archive's name on data that never reached the disk.
zip_int64_t TArchiveSource::CommitWrite()
{
    if (temp_.Handle() == INVALID_HANDLE_VALUE) return Fail(TArchiveFailure::Commit, ZIP_ER_WRITE);
    if (!FlushFileBuffers(temp_.Handle())) return Fail(TArchiveFailure::Write, ZIP_ER_WRITE);
    temp_.Close();
    if (!ReplaceWithTemp(temp_.Path(), path_)) {
        // Recorded before Discard, whose own calls could change the last error.
        const zip_int64_t result = Fail(TArchiveFailure::Commit, ZIP_ER_RENAME);
        temp_.Discard();
        return result;
    }
    // Release rather than Discard, because the file now carries the archive's name.
    temp_.Release();
    return 0;
}

}  // namespace platform::zip

/*
 * Hands an opened file to libzip piece by piece: Create registers the object with a callback, and
 * libzip then drives it through Handle with stat, open, read and close commands until it frees it.
 * A failure is recorded twice, in error_ for libzip to fetch with ZIP_SOURCE_ERROR and in state_
 * for the kit. Progress and state are held by reference, so both must outlive the source.
 */
#include "platform/zip/InputFileSource.h"

#include <algorithm>
#include <new>

#include "platform/zip/SourceCallback.h"
#include "platform/zip/ZipProgress.h"

namespace platform::zip {

using namespace platform::win;

zip_source_t* TInputFileSource::Create(zip_t* archive, TInputFile file, TZipProgress& progress, TInputState& state)
{
    auto* self = new (std::nothrow) TInputFileSource(file, progress, state);
    if (self == nullptr) {
        // No object exists whose destructor could close the handle, so it is closed here.
        CloseHandle(file.handle);
        return nullptr;
    }
    zip_source_t* source = zip_source_function(archive, &SourceCallback<TInputFileSource>, self);
    // libzip did not take the object over, so it is deleted here, which also closes the handle.
    if (source == nullptr) delete self;
    return source;
}

TInputFileSource::TInputFileSource(TInputFile file, TZipProgress& progress, TInputState& state)
    : file_(std::move(file)), progress_(progress), state_(state)
{
    zip_error_init(&error_);
}

TInputFileSource::~TInputFileSource()
{
    if (file_.handle != INVALID_HANDLE_VALUE) CloseHandle(file_.handle);
    zip_error_fini(&error_);
}

zip_int64_t TInputFileSource::Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_SUPPORTS: return ReadableSourceCommands();
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
    case ZIP_SOURCE_STAT: {
        if (length < sizeof(zip_stat_t)) {
            zip_error_set(&error_, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(file_.size);
        st->mtime = static_cast<time_t>(file_.mtime);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN: {
        // Each open starts again from the first byte, while announced_ stays set so that a second
        // open does not raise the event again.
        done_ = 0;
        const bool go = progress_.Guarded([&] {
            if (!announced_) {
                announced_ = true;
                progress_.FileEvent(*file_.event, file_.entryName);
            }
            return progress_.Data(0, static_cast<std::uint64_t>(file_.size));
        });
        if (!go) {
            state_.aborted = true;
            zip_error_set(&error_, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        return 0;
    }
    case ZIP_SOURCE_READ: return Read(data, length);
    case ZIP_SOURCE_CLOSE: return 0;
    default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

zip_int64_t TInputFileSource::Read(void* data, zip_uint64_t length)
{
    const auto size = static_cast<std::uint64_t>(file_.size);
    // The size recorded in file_ is the limit, so bytes appended to the file later are not read.
    if (done_ >= size) return 0;
    // The 1 GiB cap keeps the count within 32 bits. With size 100000, done_ 65536 and length
    // 65536, the count is 34464.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>({length, size - done_, 1u << 30}));
    std::uint32_t read = 0;
    if (!ReadFileAt(file_.handle, data, count, static_cast<std::int64_t>(done_), &read) || read == 0) {
        // A file that shrank after it was opened is a read failure too.
        state_.failed = true;
        zip_error_set(&error_, ZIP_ER_READ, 0);
        return -1;
    }
    done_ += read;
    // Reported after done_ has moved, so the percent includes this piece; an abort here fails the
    // read although the bytes arrived.
    if (!progress_.Guarded([&] { return progress_.Data(done_, size); })) {
        state_.aborted = true;
        zip_error_set(&error_, ZIP_ER_CANCELLED, 0);
        return -1;
    }
    return read;
}

}  // namespace platform::zip

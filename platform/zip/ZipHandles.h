#pragma once
// Owners of libzip handles. An archive handle is discarded (nothing written) unless its
// owner closes it explicitly with zip_close and releases it.

#include <zip.h>

#include <memory>

namespace platform::zip {

struct ArchiveDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryReaderCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct SourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

using TArchiveHandle = std::unique_ptr<zip_t, ArchiveDiscarder>;
using TEntryReader = std::unique_ptr<zip_file_t, EntryReaderCloser>;
using TSourceHandle = std::unique_ptr<zip_source_t, SourceFreer>;

// Error record of libzip, finished when it leaves its scope.
class TZipError {
public:
    TZipError() { zip_error_init(&error_); }
    ~TZipError() { zip_error_fini(&error_); }
    TZipError(const TZipError&) = delete;
    TZipError& operator=(const TZipError&) = delete;
    zip_error_t* Get() { return &error_; }
    int Code() const { return zip_error_code_zip(&error_); }

private:
    zip_error_t error_;
};

}  // namespace platform::zip

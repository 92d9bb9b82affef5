#pragma once
// The archive file as a libzip source: reads go through the platform file layer (shared
// open), and a write builds the new archive in a temporary file beside it that replaces the
// archive only when libzip commits, flushed together with its folder. A rollback removes the
// temporary file, so a failed or aborted write leaves the archive byte for byte as it was.
// The source remembers why it failed, so the kit can answer the matching result code.
// Owned by the libzip source created by Create (zip_source_free or the archive that took it
// frees it); one thread at a time.

#include <zip.h>

#include <cstdint>
#include <string>

#include "platform/win/FileApi.h"
#include "platform/zip/FileSwap.h"

namespace platform::zip {

enum class TArchiveFailure { None, Missing, Read, TempFile, Write, Commit };

struct TArchiveState {
    TArchiveFailure failure = TArchiveFailure::None;
    std::int32_t osError = 0;  // the platform's last error of the failed call
};

class TArchiveSource {
public:
    // A libzip source for the archive at `path`; `state` (owned by the caller, which must
    // outlive the source) receives the failure. Null when libzip cannot allocate it.
    static zip_source_t* Create(const std::string& path, TArchiveState& state, zip_error_t* error);

private:
    template <typename T>
    friend zip_int64_t SourceCallback(void*, void*, zip_uint64_t, zip_source_cmd_t);
    TArchiveSource(const std::string& path, TArchiveState& state);
    ~TArchiveSource();
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t Fail(TArchiveFailure failure, int zipError);
    zip_int64_t Stat(void* data, zip_uint64_t length);
    zip_int64_t Read(void* data, zip_uint64_t length);
    zip_int64_t BeginWrite();
    zip_int64_t Write(const void* data, zip_uint64_t length);
    zip_int64_t CommitWrite();

    std::string path_;
    TArchiveState& state_;
    zip_error_t error_;
    platform::win::HANDLE reader_ = platform::win::INVALID_HANDLE_VALUE;
    std::int64_t readSize_ = 0;
    std::uint64_t readAt_ = 0;
    TTempFile temp_;
    std::uint64_t writeAt_ = 0;
    std::uint64_t writeEnd_ = 0;
};

}  // namespace platform::zip

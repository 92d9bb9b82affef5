#pragma once
// A file to add as a libzip source: read through a platform handle opened beforehand, raising
// the file's event (OnAdding or OnUpdating) when libzip starts on it and reporting the
// percent while it is read. A read failure or an abort fails the source, and with it the
// whole write; `failed` and `aborted` tell the kit which.
// The source owns the handle (closed when libzip frees the source).

#include <zip.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/FileApi.h"

namespace platform::zip {

class TZipProgress;

struct TInputFile {
    platform::win::HANDLE handle = platform::win::INVALID_HANDLE_VALUE;
    std::string entryName;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    std::uint32_t attributes = 0;  // the platform's file attributes
    const std::function<void(const std::string&)>* event = nullptr;
};

struct TInputState {
    bool failed = false;
    bool aborted = false;
};

class TInputFileSource {
public:
    // Takes the handle of `file`; null (and the handle closed) when libzip cannot allocate.
    static zip_source_t* Create(zip_t* archive, TInputFile file, TZipProgress& progress, TInputState& state);

private:
    template <typename T>
    friend zip_int64_t SourceCallback(void*, void*, zip_uint64_t, zip_source_cmd_t);
    TInputFileSource(TInputFile file, TZipProgress& progress, TInputState& state);
    ~TInputFileSource();
    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t Read(void* data, zip_uint64_t length);

    TInputFile file_;
    TZipProgress& progress_;
    TInputState& state_;
    zip_error_t error_;
    std::uint64_t done_ = 0;
    bool announced_ = false;
};

}  // namespace platform::zip

#pragma once
// Reading one entry of an open archive to its end, with its CRC and size checked, and the
// outcome sorted into the kit's skip reasons.

#include <zip.h>

#include <cstdint>
#include <functional>

#include "platform/zip/ArchiveSource.h"

namespace platform::zip {

class TZipProgress;

enum class TEntryOutcome {
    Ok,
    Skipped,    // `reason` says why (1 method, 2 CRC, 5 password, 6 data)
    Aborted,
    ReadFailed, // the archive file could not be read
    SinkFailed  // the sink refused the data (its own last error stands)
};

struct TEntryReadResult {
    TEntryOutcome outcome = TEntryOutcome::Ok;
    int reason = 0;
};

// Receives the entry's bytes in order; false stops the read.
using TEntrySink = std::function<bool(const char* data, std::size_t size)>;

// Reads entry `index` through libzip, reporting the percent through `progress`.
TEntryReadResult ReadEntry(zip_t* archive, zip_uint64_t index, const TArchiveState& state, TZipProgress& progress,
                           const TEntrySink& sink);

}  // namespace platform::zip

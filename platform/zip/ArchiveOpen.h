#pragma once
// Opening an archive through TArchiveSource, with libzip's failures turned into the kit's
// result codes.

#include <string>

#include "platform/zip/ArchiveSource.h"
#include "platform/zip/ZipHandles.h"

namespace platform::zip {

// Opens `path` with libzip's `flags` (ZIP_RDONLY, ZIP_CREATE, ZIP_CHECKCONS). Answers 0 and
// the handle, or the result code: 100 missing, 110 not a sound archive, 120 memory,
// 400 unreadable, 410 (420 in multidisk mode) a spanned set.
int OpenArchive(const std::string& path, int flags, bool multidiskMode, TArchiveState& state, TArchiveHandle& archive);

// The result code of a failed write (zip_close) of an archive opened by OpenArchive, from
// what the archive source recorded and libzip's error.
int WriteFailureResult(const TArchiveState& state, int zipError);

// The entry name (Windows-1252) of entry `index`, as the kit hands it out.
std::string EntryName(zip_t* archive, zip_uint64_t index);

}  // namespace platform::zip

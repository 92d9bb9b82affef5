#include "platform/zip/EntryReading.h"

#include <vector>

#include "platform/zip/ZipCodes.h"
#include "platform/zip/ZipHandles.h"
#include "platform/zip/ZipProgress.h"

namespace platform::zip {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

TEntryReadResult Failed(int zipError, const TArchiveState& state)
{
    if (state.failure == TArchiveFailure::Read) return {TEntryOutcome::ReadFailed, 0};
    switch (zipError) {
    case ZIP_ER_COMPNOTSUPP: return {TEntryOutcome::Skipped, SKIP_UNKNOWN_METHOD};
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return {TEntryOutcome::Skipped, SKIP_PASSWORD};
    case ZIP_ER_CRC: return {TEntryOutcome::Skipped, SKIP_BAD_CRC};
    case ZIP_ER_MEMORY: throw std::bad_alloc();
    default: return {TEntryOutcome::Skipped, SKIP_BAD_DATA};
    }
}

}  // namespace

TEntryReadResult ReadEntry(zip_t* archive, zip_uint64_t index, const TArchiveState& state, TZipProgress& progress,
                           const TEntrySink& sink)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
        return Failed(zip_error_code_zip(zip_get_error(archive)), state);
    TEntryReader reader(zip_fopen_index(archive, index, 0));
    if (!reader) return Failed(zip_error_code_zip(zip_get_error(archive)), state);

    std::vector<char> buffer(kChunk);
    std::uint64_t done = 0;
    if (!progress.Data(0, st.size)) return {TEntryOutcome::Aborted, 0};
    while (true) {
        const zip_int64_t n = zip_fread(reader.get(), buffer.data(), buffer.size());
        if (n < 0) {
            const int error = zip_error_code_zip(zip_file_get_error(reader.get()));
            // Data that ends early fails the CRC as well; it is damaged data, not a bad CRC.
            if (error == ZIP_ER_CRC && done != st.size) return {TEntryOutcome::Skipped, SKIP_BAD_DATA};
            return Failed(error, state);
        }
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
        if (done > st.size) return {TEntryOutcome::Skipped, SKIP_BAD_DATA};
        if (sink && !sink(buffer.data(), static_cast<std::size_t>(n))) return {TEntryOutcome::SinkFailed, 0};
        if (!progress.Data(done, st.size)) return {TEntryOutcome::Aborted, 0};
    }
    if (done != st.size) return {TEntryOutcome::Skipped, SKIP_BAD_DATA};
    return {TEntryOutcome::Ok, 0};
}

}  // namespace platform::zip

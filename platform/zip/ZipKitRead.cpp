// The kit's reading operations: ListContents, TestZip and UpdateZipDate.

#include "platform/zip/ArchiveOpen.h"
#include "platform/zip/CentralDirectoryReader.h"
#include "platform/zip/EntryNames.h"
#include "platform/zip/EntryReading.h"
#include "platform/zip/FileSwap.h"
#include "platform/zip/ZipKit.h"
#include "platform/zip/ZipProgress.h"

namespace platform::zip {

namespace {

// Returns the percentage saved, rounded to nearest by adding half of size before the division:
// size 200 and packed 67 give (13300 + 100) / 200 = 67. An empty entry, or one that packing did
// not shrink, gives 0, which also rules out a division by zero and a wrapped unsigned subtraction.
int RatioOf(std::uint64_t size, std::uint64_t packed)
{
    if (size == 0 || packed >= size) return 0;
    // The product is formed in 128 bits because 100 times a very large 64-bit size would overflow.
    const unsigned __int128 saved = static_cast<unsigned __int128>(size - packed) * 100u + size / 2;
    return static_cast<int>(saved / size);
}

// Fills info from libzip's entry record. libzip flags in st.valid which fields it knows; the
// others become 0 here. Name must be set before Folder and both sizes before Ratio, since those
// are derived from them.
bool StatEntry(zip_t* archive, zip_uint64_t index, TZipEntryInfo& info)
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0) return false;
    info.Name = EntryName(archive, index);
    info.Size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    info.CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
    info.DateTime = (st.valid & ZIP_STAT_MTIME) != 0 ? static_cast<std::int64_t>(st.mtime) : 0;
    info.Ratio = RatioOf(info.Size, info.CompressedSize);
    info.Method = (st.valid & ZIP_STAT_COMP_METHOD) != 0 ? st.comp_method : 0;
    info.Crc = (st.valid & ZIP_STAT_CRC) != 0 ? st.crc : 0;
    info.Encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE;
    info.Folder = IsFolderEntryName(info.Name);
    return true;
}

zip_uint64_t EntryCount(zip_t* archive)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // libzip reports -1 when it has no archive; cast unchecked, that would become a huge loop
    // limit.
    return count < 0 ? 0 : static_cast<zip_uint64_t>(count);
}

}  // namespace

int TZipKit::DoList(TZipProgress& progress)
{
    TArchiveState state;
    TArchiveHandle archive;
    if (const int code = OpenArchive(ZipFileName, ZIP_RDONLY, MultidiskMode, state, archive); code != ZIP_OK) return code;
    const zip_uint64_t count = EntryCount(archive.get());
    for (zip_uint64_t i = 0; i < count; ++i) {
        TZipEntryInfo info;
        if (!StatEntry(archive.get(), i, info)) return ZIP_BAD_ARCHIVE;
        progress.Listing(info);
        if (progress.Aborted()) return ZIP_ABORTED;
    }
    return ZIP_OK;
}

// The result is settled after the loop, so one bad entry does not stop the test of those behind
// it; an abort or an access error ends it at once.
int TZipKit::DoTest(TZipProgress& progress)
{
    TArchiveState state;
    TArchiveHandle archive;
    if (const int code = OpenArchive(ZipFileName, ZIP_RDONLY, MultidiskMode, state, archive); code != ZIP_OK)
        return code;
    {
        // libzip reads an entry through a local header whose signature is gone; the
        // reference tools do not, and neither does this test.
        TArchiveBytes bytes;
        if (!bytes.Open(ZipFileName)) return ZIP_ACCESS;
        if (!StructureHolds(bytes)) return bytes.Failed() ? ZIP_ACCESS : ZIP_BAD_ARCHIVE;
    }
    const zip_uint64_t count = EntryCount(archive.get());
    int tested = 0;
    bool failed = false;
    bool skipped = false;
    for (zip_uint64_t i = 0; i < count; ++i) {
        const std::string name = EntryName(archive.get(), i);
        if (IsFolderEntryName(name)) continue;
        progress.FileEvent(OnTesting, name);
        if (progress.Aborted()) return ZIP_ABORTED;
        const TEntryReadResult read = ReadEntry(archive.get(), i, state, progress, nullptr);
        switch (read.outcome) {
        case TEntryOutcome::Ok: ++tested; break;
        case TEntryOutcome::Aborted: return ZIP_ABORTED;
        case TEntryOutcome::ReadFailed:
        case TEntryOutcome::SinkFailed: return ZIP_ACCESS;
        case TEntryOutcome::Skipped:
            progress.Skip(name, read.reason);
            // An unknown method or a password says nothing about the data, so the entry is not
            // counted as tested; any other reason counts as tested and failed.
            if (read.reason == SKIP_UNKNOWN_METHOD || read.reason == SKIP_PASSWORD) {
                skipped = true;
            } else {
                ++tested;
                failed = true;
            }
            break;
        }
        if (progress.Aborted()) return ZIP_ABORTED;
    }
    if (failed) return ZIP_TEST_FAILED;
    // An archive whose files were all skipped for method or password ends here; ZIP_SKIPPED needs
    // at least one entry that read well.
    if (tested == 0) return ZIP_NOTHING_TESTED;
    return skipped ? ZIP_SKIPPED : ZIP_OK;
}

int TZipKit::DoUpdateDate(TZipProgress& /*progress*/)
{
    TArchiveState state;
    TArchiveHandle archive;
    if (const int code = OpenArchive(ZipFileName, ZIP_RDONLY, MultidiskMode, state, archive); code != ZIP_OK) return code;
    const zip_uint64_t count = EntryCount(archive.get());
    bool found = false;
    std::int64_t newest = 0;
    for (zip_uint64_t i = 0; i < count; ++i) {
        TZipEntryInfo info;
        if (!StatEntry(archive.get(), i, info)) return ZIP_BAD_ARCHIVE;
        if (info.Folder) continue;
        // found lets the first file set newest even when its date lies before 1970 and is
        // negative.
        if (!found || info.DateTime > newest) newest = info.DateTime;
        found = true;
    }
    // The archive is closed first, so that libzip no longer has the file open when its time is
    // set.
    archive.reset();
    if (!found) return ZIP_NO_FILE_TO_DATE;
    return SetFileTime(ZipFileName, newest) ? ZIP_OK : ZIP_ACCESS;
}

}  // namespace platform::zip

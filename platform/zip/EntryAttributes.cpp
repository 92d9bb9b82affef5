#include "platform/zip/EntryAttributes.h"

#include "platform/win/FileApi.h"

namespace platform::zip {

namespace {
constexpr std::uint32_t kUnixOwnerWrite = 0200;
constexpr std::uint32_t kUnixFileType = 0170000;
}  // namespace

std::uint32_t DosAttributesOfFile(std::uint32_t fileAttributes)
{
    std::uint32_t dos = DOS_ARCHIVE;
    if ((fileAttributes & platform::win::FILE_ATTRIBUTE_READONLY) != 0) dos |= DOS_READONLY;
    if ((fileAttributes & platform::win::FILE_ATTRIBUTE_HIDDEN) != 0) dos |= DOS_HIDDEN;
    return dos;
}

void SetEntryAttributes(zip_t* archive, zip_uint64_t index, std::uint32_t dosAttributes)
{
    zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_DOS, dosAttributes);
}

bool RecordIsReadOnly(std::uint8_t opsys, std::uint32_t externalAttributes)
{
    if ((externalAttributes & DOS_READONLY) != 0) return true;
    if (opsys == ZIP_OPSYS_UNIX) {
        const std::uint32_t mode = externalAttributes >> 16;
        return (mode & kUnixFileType) != 0 && (mode & kUnixOwnerWrite) == 0;
    }
    return false;
}

bool EntryIsReadOnly(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
    return RecordIsReadOnly(opsys, attributes);
}

}  // namespace platform::zip

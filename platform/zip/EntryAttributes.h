#pragma once
// DOS attributes of archive entries: written with every entry the kit adds, read back to
// give an extracted file its read-only attribute.

#include <zip.h>

#include <cstdint>

namespace platform::zip {

constexpr std::uint32_t DOS_READONLY = 0x01;
constexpr std::uint32_t DOS_HIDDEN = 0x02;
constexpr std::uint32_t DOS_ARCHIVE = 0x20;

// The DOS attributes the kit stores for a file with the platform's attributes.
std::uint32_t DosAttributesOfFile(std::uint32_t fileAttributes);

// Sets them on entry `index`.
void SetEntryAttributes(zip_t* archive, zip_uint64_t index, std::uint32_t dosAttributes);

// Whether entry `index` is read-only: the DOS bit, or a Unix mode without the owner write bit.
bool EntryIsReadOnly(zip_t* archive, zip_uint64_t index);

// The same from the raw fields of a central directory record.
bool RecordIsReadOnly(std::uint8_t opsys, std::uint32_t externalAttributes);

}  // namespace platform::zip

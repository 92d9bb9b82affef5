#include "engine/storage/files/StorageFiles.h"

#include <string>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/files/FileList.h"
#include "engine/storage/base/PathHelpers.h"
#include "platform/win/FileApi.h"
#include "platform/win/LastError.h"
#include "platform/win/Process.h"

namespace vellum {

namespace {
// The Windows code of a file name longer than the system takes.
constexpr std::int32_t kFileNameTooLong = 206;
}  // namespace

void ListStorageFiles(std::vector<std::string>& list, const ShortString& mask, bool inMemory, bool withExtension)
{
    GetFileList().ListFiles(inMemory, mask, list, withExtension);
}

bool StorageFileExists(const ShortString& name, bool inMemory)
{
    return GetFileList().FileExists(name, inMemory);
}

ShortString MakeUniqueFileName(std::string_view directory, std::string_view extension, bool inMemory)
{
    const ShortString folder = directory.empty() ? ShortString() : AddTrailingBackslash(directory);
    std::string prefix = std::to_string(platform::win::GetCurrentThreadId());
    if (prefix.size() > 5) prefix.resize(5);
    for (std::uint32_t n = 0;; ++n) {
        const std::string full = folder.Str() + prefix + std::to_string(n) + std::string(extension);
        if (full.size() > ShortString::Capacity) {
            // A cut name would be the same for every n: refuse it instead of trying forever.
            platform::win::SetLastError(kFileNameTooLong);
            RaiseTableError(MapOSError(), {}, ShortString(full));
        }
        const ShortString name(full);
        if (inMemory) {
            if (!StorageFileExists(name, true)) return name;
            continue;
        }
        platform::win::HANDLE file = platform::win::CreateFile(
            name.View(), platform::win::GENERIC_READ | platform::win::GENERIC_WRITE, platform::win::FILE_SHARE_NONE,
            platform::win::CREATE_NEW, platform::win::FILE_ATTRIBUTE_NORMAL);
        if (file != platform::win::INVALID_HANDLE_VALUE) {
            platform::win::CloseHandle(file);
            return name;
        }
        const std::int32_t error = platform::win::GetLastError();
        // Any failure other than a clash belongs to the caller's own create of the name.
        if (error != platform::win::ERROR_FILE_EXISTS && error != platform::win::ERROR_ALREADY_EXISTS) return name;
    }
}

}  // namespace vellum

#pragma once
// A disk file of the registry: the process's single operating-system handle of the file,
// shared by every open (one file position for all of them). Also the disk primitives the
// registry uses.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/files/AbstractFile.h"
#include "engine/storage/base/ShortString.h"
#include "platform/win/FileApi.h"

namespace vellum {

// Open modes of a disk file (bits 0-1 access, bits 4-6 sharing).
constexpr std::uint8_t FILE_MODE_READ_EXCLUSIVE = 0x10;
constexpr std::uint8_t FILE_MODE_READ_SHARED = 0x40;
constexpr std::uint8_t FILE_MODE_READWRITE_EXCLUSIVE = 0x12;
constexpr std::uint8_t FILE_MODE_READWRITE_SHARED = 0x42;

class TPhysicalFile : public TAbstractFile {
public:
    explicit TPhysicalFile(const ShortString& name);
    // Closes the handle when it is still open.
    ~TPhysicalFile() override;

    std::int64_t GetSize() override;
    std::int32_t CreateFile() override;
    std::int32_t OpenFile() override;
    void CloseFile(std::int32_t openId) override;
    std::int32_t RenameFile(const ShortString& newName) override;
    std::int32_t DeleteFile() override;
    std::int32_t Read(std::int32_t openId, void* buffer, std::int32_t count) override;
    std::int32_t Write(std::int32_t openId, const void* buffer, std::int32_t count) override;
    bool Flush() override;
    std::int64_t Seek(std::int32_t openId, TSeekOrigin origin, std::int64_t offset) override;
    bool LockRegion(std::int64_t offset, std::int64_t length) override;
    bool UnlockRegion(std::int64_t offset, std::int64_t length) override;
    bool LockCover(std::int64_t offset, std::int64_t length, std::size_t heldInside) override;
    bool UnlockCover(std::int64_t offset, std::int64_t length, const std::vector<std::int64_t>& keepBytes) override;
    bool GetStamp(platform::win::FileStamp& stamp) override;
    bool GetOpenStamp(std::int32_t openId, platform::win::FileStamp& stamp) override;
    bool GetUnwrittenOpenStamp(std::int32_t openId, platform::win::FileStamp& stamp) override;

    // A suspended descriptor (platform::win::SuspendHandle) of this name, owned from here on:
    // the next OpenFile that opens the disk file takes it up (ResumeHandle with the stamp)
    // before it opens anew; it is closed when not taken up.
    void OfferKeptHandle(platform::win::HANDLE kept, const platform::win::FileStamp& stamp);
    // CloseFile, but the last close of the disk file suspends its handle and leaves it in
    // kept (INVALID_HANDLE_VALUE when it was closed).
    void CloseFileKeepingHandle(std::int32_t openId, platform::win::HANDLE& kept);

    platform::win::HANDLE Handle() const { return handle_; }

    // The next CreateFile holds the file's bytes in memory until they pass limit bytes; only
    // then is the disk file made (new: never over a file or through a link) and written. A
    // held file stays registered while closed, ends with its last temporary open (as a
    // delete-on-close file) or its delete, and is made on disk before a rename or a cover.
    void HoldUpTo(std::int64_t limit) { holdLimit_ = limit; }
    bool Held() const { return held_; }
    // A held temporary file goes with its last close from now on, as after a temporary open.
    void EndWithLastClose();

private:
    // Makes the disk file of a held file and writes the held bytes; false (last error set)
    // leaves it held.
    bool Spill();
    std::int32_t ReadHeld(void* buffer, std::int32_t count);
    std::int32_t WriteHeld(const void* buffer, std::int32_t count);

    platform::win::HANDLE handle_ = platform::win::INVALID_HANDLE_VALUE;
    // The open whose OpenFile made or took up handle_ (0: none): its stamp is the handle's.
    std::int32_t handleOpenId_ = 0;
    platform::win::HANDLE offeredHandle_ = platform::win::INVALID_HANDLE_VALUE;
    platform::win::FileStamp offeredStamp_;
    std::int64_t holdLimit_ = 0;
    bool held_ = false;
    bool deleteOnClose_ = false;
    std::vector<std::uint8_t> heldBytes_;
    std::int64_t heldPosition_ = 0;
};

// Disk primitives; each sets the thread's last error.
std::uint32_t GetFileAttributesOnDisk(const ShortString& name);  // INVALID_FILE_ATTRIBUTES (-1) when missing
std::int64_t FileAgeOnDisk(const ShortString& name);             // -1 when there is no such file
bool FileExistsOnDisk(const ShortString& name);
platform::win::HANDLE OpenDiskFile(const ShortString& name, std::uint8_t mode, bool temporary);
platform::win::HANDLE CreateDiskFile(const ShortString& name, bool temporary);
bool CloseDiskFile(platform::win::HANDLE handle);
bool DeleteDiskFile(const ShortString& name);
bool MoveDiskFile(const ShortString& from, const ShortString& to);
bool LockDiskRegion(platform::win::HANDLE handle, std::int64_t offset, std::int64_t length);
bool UnlockDiskRegion(platform::win::HANDLE handle, std::int64_t offset, std::int64_t length);
bool LockDiskCover(platform::win::HANDLE handle, std::int64_t offset, std::int64_t length, std::size_t heldInside);
bool UnlockDiskCover(platform::win::HANDLE handle, std::int64_t offset, std::int64_t length,
                     const std::vector<std::int64_t>& keepBytes);
// The new position, or -1 on failure.
std::int64_t SeekDiskFile(platform::win::HANDLE handle, std::int64_t offset, TSeekOrigin origin);
std::int32_t ReadDiskFile(platform::win::HANDLE handle, void* buffer, std::int32_t count);
std::int32_t WriteDiskFile(platform::win::HANDLE handle, const void* buffer, std::int32_t count);
bool TruncateDiskFile(platform::win::HANDLE handle);
bool FlushDiskFile(platform::win::HANDLE handle);
// Names of the ordinary files (no folders, hidden or system files) matching the mask.
void ListDiskFiles(const ShortString& mask, std::vector<std::string>& names);

}  // namespace vellum

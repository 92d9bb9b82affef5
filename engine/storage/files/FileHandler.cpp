/*
 * Gives one engine object positioned reads, writes, locks and copies on a named file by forwarding
 * them to a shared file object from the process-wide registry. Open or CreateFile obtains that
 * object with an open id, which later transfers pass back so that the object can tell one open
 * from another, and Close hands both back. Negative registry answers are negated into error codes
 * and raised with the file name. While previous images wait to be written back, the size and
 * ReadAt answer from them and the stamps are refused.
 */
#include "engine/storage/files/FileHandler.h"

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/files/FileList.h"

namespace vellum {

TFileHandler::TFileHandler() = default;

TFileHandler::~TFileHandler()
{
    if (!open_ && fileObject_ == nullptr && keptHandle_ == platform::win::INVALID_HANDLE_VALUE) return;
    try {
        // The qualified call names this class's Close because a derived part is already destroyed
        // here. Close can raise through GetFileList, and an exception leaving a destructor would
        // end the program, hence the catch.
        TFileHandler::Close();
    } catch (...) {
        // The registry is already gone: nothing is left to close.
    }
}

void TFileHandler::RaiseFileError(std::int32_t code) const
{
    RaiseTableError(static_cast<EngineCode>(code), {}, fileName_.View());
}

void TFileHandler::Open()
{
    if (open_) return;
    TFileList& list = GetFileList();
    readOnlyAttribute_ = false;
    // The registry takes the kept descriptor: it is taken up or closed.
    const platform::win::HANDLE kept = keptHandle_;
    // Given up before the call, so that an error thrown by OpenFile cannot make a later Close shut
    // the same descriptor twice. GetFileList ran earlier: had it raised, the descriptor would
    // still be this handler's to close.
    keptHandle_ = platform::win::INVALID_HANDLE_VALUE;
    const std::int32_t result = list.OpenFile(fileName_, inMemory_, exclusive_, temporary_, fileObject_, readOnly_,
                                              readOnlyAttribute_, kept, keptStamp_);
    if (result < 0) {
        fileObject_ = nullptr;
        // A file that is not there is told as such, whatever the open answered.
        if (!list.FileExists(fileName_, inMemory_)) RaiseFileError(VELLUM_OSENOENT);
        RaiseFileError(-result);
    }
    openId_ = result;
    open_ = true;
}

void TFileHandler::Close()
{
    DropImages();
    if (keptHandle_ != platform::win::INVALID_HANDLE_VALUE) {
        platform::win::CloseHandle(keptHandle_);
        keptHandle_ = platform::win::INVALID_HANDLE_VALUE;
    }
    if (openId_ > 0 && fileObject_ != nullptr) GetFileList().CloseFile(fileObject_, inMemory_, openId_);
    fileObject_ = nullptr;
    openId_ = 0;
    open_ = false;
}

void TFileHandler::CloseKeepingDescriptor(const platform::win::FileStamp& stamp)
{
    DropImages();
    // An older kept descriptor must go first: CloseFile overwrites keptHandle_ at once, and the
    // old value would be lost without being closed.
    if (keptHandle_ != platform::win::INVALID_HANDLE_VALUE) {
        platform::win::CloseHandle(keptHandle_);
        keptHandle_ = platform::win::INVALID_HANDLE_VALUE;
    }
    if (openId_ > 0 && fileObject_ != nullptr) GetFileList().CloseFile(fileObject_, inMemory_, openId_, &keptHandle_);
    keptStamp_ = stamp;
    fileObject_ = nullptr;
    openId_ = 0;
    open_ = false;
}

void TFileHandler::CreateFile()
{
    // A refused create leaves an open handler as it was, still able to close its open.
    TAbstractFile* created = nullptr;
    const std::int32_t result = GetFileList().CreateFile(fileName_, inMemory_, temporary_, created, createNew_, holdBytes_);
    if (result < 0) RaiseFileError(-result);
    DropImages();
    fileObject_ = created;
    openId_ = result;
    readOnly_ = false;
    readOnlyAttribute_ = false;
    open_ = true;
}

// The registry refuses with VELLUM_OSEACCES while the file has an open, this handler's own
// included, so Close has to come first. RenameFile follows the same rule.
void TFileHandler::DeleteFile()
{
    const std::int32_t result = GetFileList().DeleteFile(fileName_, inMemory_);
    if (result < 0) RaiseFileError(-result);
}

void TFileHandler::RenameFile(const ShortString& newName)
{
    const std::int32_t result = GetFileList().RenameFile(fileName_, inMemory_, newName);
    if (result < 0) RaiseFileError(-result);
    fileName_ = newName;
}

void TFileHandler::CopyToFile(const ShortString& targetName, bool compress, std::int32_t progressStep,
                              const TFileProgressCallback& progress)
{
    if (!open_) return;
    const std::int32_t result =
        GetFileList().CopyToFile(fileObject_, openId_, progressStep, progress, compress, targetName, inMemory_);
    if (result < 0) RaiseFileError(-result);
}

void TFileHandler::CopyFromFile(const ShortString& sourceName, bool compress, std::int32_t progressStep,
                                const TFileProgressCallback& progress)
{
    if (!open_) return;
    const std::int32_t result =
        GetFileList().CopyFromFile(fileObject_, openId_, progressStep, progress, compress, sourceName, inMemory_);
    if (result < 0) RaiseFileError(-result);
}

std::int32_t TFileHandler::Read(void* buffer, std::int32_t count, bool allowShort)
{
    if (fileObject_ == nullptr) RaiseFileError(VELLUM_READERR);
    const std::int32_t done = fileObject_->Read(openId_, buffer, count);
    // A failed read of -1 differs from count as well, so one test covers short and failed reads:
    // with count 512, both 300 and -1 raise unless allowShort is set.
    if (done != count && !allowShort) RaiseFileError(VELLUM_READERR);
    return done;
}

void TFileHandler::Write(const void* buffer, std::int32_t count)
{
    if (fileObject_ == nullptr) RaiseFileError(VELLUM_WRITEERR);
    const std::int32_t done = fileObject_->Write(openId_, buffer, count);
    if (done < count || done < 0) RaiseFileError(VELLUM_WRITEERR);
}

void TFileHandler::Flush()
{
    if (fileObject_ == nullptr) return;
    if (!fileObject_->Flush()) RaiseFileError(VELLUM_WRITEERR);
}

std::int64_t TFileHandler::Seek(TSeekOrigin origin, std::int64_t offset)
{
    if (fileObject_ == nullptr) return 0;
    return fileObject_->Seek(openId_, origin, offset);
}

bool TFileHandler::GetStamp(platform::win::FileStamp& stamp)
{
    // With images waiting, the file's own bytes differ from what this handler shows, so its stamp
    // would describe the wrong contents.
    if (!open_ || fileObject_ == nullptr || imagesWait_) return false;
    return fileObject_->GetStamp(stamp);
}

bool TFileHandler::GetOpenStamp(platform::win::FileStamp& stamp)
{
    if (!open_ || fileObject_ == nullptr || imagesWait_) return false;
    return fileObject_->GetOpenStamp(openId_, stamp);
}

bool TFileHandler::GetUnwrittenOpenStamp(platform::win::FileStamp& stamp)
{
    if (!open_ || fileObject_ == nullptr || imagesWait_) return false;
    return fileObject_->GetUnwrittenOpenStamp(openId_, stamp);
}

std::int64_t TFileHandler::GetFileSize()
{
    if (fileObject_ == nullptr) return 0;
    TFileAccessScope access(*this);
    if (imagesWait_) return keptSize_;
    // Seeking is how the size is found: in a file of 4096 bytes at position 100 the seeks answer
    // 100 and 4096, then position 100 is restored.
    const std::int64_t position = Seek(TSeekOrigin::Current, 0);
    const std::int64_t size = Seek(TSeekOrigin::End, 0);
    Seek(TSeekOrigin::Begin, position);
    return size;
}

bool TFileHandler::LockRegion(bool lock, std::int64_t offset, std::int64_t length)
{
    if (fileObject_ == nullptr) return false;
    return lock ? fileObject_->LockRegion(offset, length) : fileObject_->UnlockRegion(offset, length);
}

bool TFileHandler::LockCover(std::int64_t offset, std::int64_t length, std::size_t heldInside)
{
    return fileObject_ != nullptr && fileObject_->LockCover(offset, length, heldInside);
}

bool TFileHandler::UnlockCover(std::int64_t offset, std::int64_t length, const std::vector<std::int64_t>& keepBytes)
{
    return fileObject_ != nullptr && fileObject_->UnlockCover(offset, length, keepBytes);
}

bool TFileHandler::FileExists() { return GetFileList().FileExists(fileName_, inMemory_); }

// Without a file object nothing is locked, and EndAccess does nothing either. The object must stay
// the same between the two calls, or the unlock would not match the lock.
void TFileHandler::BeginAccess()
{
    if (fileObject_ != nullptr) fileObject_->Lock();
}

void TFileHandler::EndAccess()
{
    if (fileObject_ != nullptr) fileObject_->Unlock();
}

std::int32_t TFileHandler::ReadAt(std::int64_t offset, void* buffer, std::int32_t count, bool allowShort)
{
    TFileAccessScope access(*this);
    if (imagesWait_) return ReadThroughImages(offset, buffer, count, allowShort);
    Seek(TSeekOrigin::Begin, offset);
    return Read(buffer, count, allowShort);
}

void TFileHandler::WriteAt(std::int64_t offset, const void* buffer, std::int32_t count)
{
    TFileAccessScope access(*this);
    // Waiting images go back first; written later, they would overwrite the new bytes. The image
    // of this region must be read before Write replaces it, and the seek follows because that
    // reading can move the position.
    if (imagesWait_) WriteBackImages();
    if (keepingImages_) KeepPreviousImage(offset, count);
    Seek(TSeekOrigin::Begin, offset);
    Write(buffer, count);
}

void TFileHandler::WriteReadRegion(std::int64_t offset, const void* buffer, std::int32_t count)
{
    TFileAccessScope access(*this);
    // Waiting images were written back before the read saw the region: none are kept then.
    if (imagesWait_) WriteBackImages();
    Seek(TSeekOrigin::Begin, offset);
    Write(buffer, count);
}

// KeepChangedImages calls this once per stretch of neighbours: with 100-byte units and changed
// places 2, 3 and 7 it passes 200 bytes at offset + 200 and 100 bytes at offset + 700.
void TFileHandler::KeepReadImage(std::int64_t offset, const void* held, std::int32_t count)
{
    TFileAccessScope access(*this);
    // Waiting images lie over what the read saw: the write reads the region itself.
    if (keepingImages_ && !imagesWait_) KeepPreviousImage(offset, count, held);
}

}  // namespace vellum

/*
 * Wraps the platform's file calls and builds on them a disk file that can first live in memory. A
 * TPhysicalFile is either held, with its bytes in heldBytes_ and its position in heldPosition_, or
 * on disk behind handle_, which all its opens share. CreateFile picks the state from holdLimit_,
 * and Spill turns a held file into a disk file when a write passes the limit, memory runs short,
 * or a rename or cover lock needs the real file. The public methods take fileLock_, while
 * ReadHeld, WriteHeld and Spill count on it being held. Failures leave their cause in the last
 * error.
 */
#include "engine/storage/files/PhysicalFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "engine/storage/base/EngineErrors.h"
#include "platform/win/FileFaults.h"
#include "platform/win/LastError.h"

namespace vellum {

namespace pw = platform::win;

namespace {

constexpr std::uint32_t kOpenFlags = pw::FILE_FLAG_SEQUENTIAL_SCAN | pw::FILE_ATTRIBUTE_NORMAL;
constexpr std::uint32_t kOpenTemporaryFlags =
    pw::FILE_FLAG_SEQUENTIAL_SCAN | pw::FILE_FLAG_DELETE_ON_CLOSE | pw::FILE_ATTRIBUTE_TEMPORARY;
// No delete-on-close here: a temporary file outlives the handle that created it and goes when a
// handle opened with kOpenTemporaryFlags is closed.
constexpr std::uint32_t kCreateTemporaryFlags = pw::FILE_FLAG_SEQUENTIAL_SCAN | pw::FILE_ATTRIBUTE_TEMPORARY;

// To be called straight after the failing call, before another platform call can replace the last
// error.
std::int32_t NegatedOSError() { return -static_cast<std::int32_t>(MapOSError()); }

// A held file's calls meet the faults a test arms for the disk file they stand for.
bool HeldCallFails(pw::TFileOperation operation, const ShortString& name)
{
    std::int32_t error = 0;
    if (!pw::FileFaults::ShouldFail(operation, name.View(), error)) return false;
    // Leaves the error where a real disk call would, so that callers report it through
    // NegatedOSError or their usual -1 or false.
    pw::SetLastError(error);
    return true;
}

// Held bytes are copied in pieces of this size: a single copy of many kilobytes whose
// target lies a few bytes past its source modulo a memory page (a result's index pages
// into its held file) runs many times slower on some processors; pieces this small do not.
constexpr std::size_t HeldCopyPiece = 2048;

// 5000 bytes go as 2048, 2048 and 904. The two ranges must not overlap.
void CopyHeld(std::uint8_t* to, const std::uint8_t* from, std::size_t n)
{
    for (std::size_t done = 0; done < n; done += HeldCopyPiece)
        std::memcpy(to + done, from + done, std::min(HeldCopyPiece, n - done));
}

}  // namespace

// Disk primitives

std::uint32_t GetFileAttributesOnDisk(const ShortString& name) { return pw::GetFileAttributes(name.View()); }

std::int64_t FileAgeOnDisk(const ShortString& name) { return pw::GetFileLastWriteTime(name.View()); }

// -1 is also the age of a file written one second before 1970: the last error tells them apart.
bool FileExistsOnDisk(const ShortString& name)
{
    return FileAgeOnDisk(name) != -1 || pw::GetLastError() == pw::ERROR_SUCCESS;
}

pw::HANDLE OpenDiskFile(const ShortString& name, std::uint8_t mode, bool temporary)
{
    // The low two bits of the mode choose the access and bits 4 to 6 the sharing: 0x42 opens for
    // reading and writing, shared, while a sharing part other than 0x40 lets nobody else in.
    const std::uint32_t access = (mode & 0x03) == 0x02 ? pw::GENERIC_READ | pw::GENERIC_WRITE : pw::GENERIC_READ;
    const std::uint32_t share =
        (mode & 0x70) == 0x40 ? pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE : pw::FILE_SHARE_NONE;
    return pw::CreateFile(name.View(), access, share, pw::OPEN_EXISTING, temporary ? kOpenTemporaryFlags : kOpenFlags);
}

// createNew: O_CREAT | O_EXCL, which neither replaces a file nor follows a link in its place.
pw::HANDLE CreateDiskFile(const ShortString& name, bool temporary, bool createNew)
{
    // The new handle shares with nobody. Without createNew an existing file is emptied and reused.
    return pw::CreateFile(name.View(), pw::GENERIC_READ | pw::GENERIC_WRITE, pw::FILE_SHARE_NONE,
                          createNew ? pw::CREATE_NEW : pw::CREATE_ALWAYS,
                          temporary ? kCreateTemporaryFlags : kOpenFlags);
}

bool CloseDiskFile(pw::HANDLE handle) { return pw::CloseHandle(handle); }

bool DeleteDiskFile(const ShortString& name) { return pw::DeleteFile(name.View()); }

bool MoveDiskFile(const ShortString& from, const ShortString& to) { return pw::MoveFile(from.View(), to.View()); }

bool LockDiskRegion(pw::HANDLE handle, std::int64_t offset, std::int64_t length)
{
    // Checked before the casts, because a negative offset would turn into a huge unsigned one.
    if (!IsValidRegion(offset, length)) return false;
    return pw::LockFile(handle, static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length));
}

bool UnlockDiskRegion(pw::HANDLE handle, std::int64_t offset, std::int64_t length)
{
    if (!IsValidRegion(offset, length)) return false;
    return pw::UnlockFile(handle, static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length));
}

bool LockDiskCover(pw::HANDLE handle, std::int64_t offset, std::int64_t length, std::size_t heldInside)
{
    if (!IsValidRegion(offset, length)) return false;
    return pw::LockFileCover(handle, static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length),
                             heldInside);
}

bool UnlockDiskCover(pw::HANDLE handle, std::int64_t offset, std::int64_t length,
                     const std::vector<std::int64_t>& keepBytes)
{
    if (!IsValidRegion(offset, length)) return false;
    std::vector<pw::LockedRange> keep;
    keep.reserve(keepBytes.size());
    // Each byte to keep becomes a one-byte range. All are checked before the platform call, so an
    // invalid one leaves the locks as they were.
    for (std::int64_t byte : keepBytes) {
        if (!IsValidRegion(byte, 1)) return false;
        keep.push_back(pw::LockedRange{static_cast<std::uint64_t>(byte), 1});
    }
    return pw::UnlockFileCover(handle, static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length), keep);
}

std::int64_t SeekDiskFile(pw::HANDLE handle, std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t position = 0;
    if (!pw::SetFilePointerEx(handle, offset, &position, static_cast<std::uint32_t>(origin))) return -1;
    return position;
}

std::int32_t ReadDiskFile(pw::HANDLE handle, void* buffer, std::int32_t count)
{
    // A negative count would be cast to almost 4 GB.
    if (count < 0) return -1;
    std::uint32_t done = 0;
    if (!pw::ReadFile(handle, buffer, static_cast<std::uint32_t>(count), &done)) return -1;
    return static_cast<std::int32_t>(done);
}

std::int32_t WriteDiskFile(pw::HANDLE handle, const void* buffer, std::int32_t count)
{
    if (count < 0) return -1;
    std::uint32_t done = 0;
    if (!pw::WriteFile(handle, buffer, static_cast<std::uint32_t>(count), &done)) return -1;
    // Can be less than count; a caller that needs all its bytes written must compare the two, as
    // Spill does.
    return static_cast<std::int32_t>(done);
}

bool TruncateDiskFile(pw::HANDLE handle) { return pw::SetEndOfFile(handle); }

bool FlushDiskFile(pw::HANDLE handle) { return pw::FlushFileBuffers(handle); }

void ListDiskFiles(const ShortString& mask, std::vector<std::string>& names)
{
    // A failed listing gives an empty list, not a partial one.
    if (!pw::ListFiles(mask.View(), names)) names.clear();
}

// TPhysicalFile

TPhysicalFile::TPhysicalFile(const ShortString& name) : TAbstractFile(name) {}

TPhysicalFile::~TPhysicalFile()
{
    if (handle_ != pw::INVALID_HANDLE_VALUE) CloseDiskFile(handle_);
    // An offer that no OpenFile has taken up still belongs to this object.
    if (offeredHandle_ != pw::INVALID_HANDLE_VALUE) CloseDiskFile(offeredHandle_);
}

bool TPhysicalFile::GetStamp(pw::FileStamp& stamp)
{
    TCriticalSectionGuard guard(fileLock_);
    // A held file has nothing on disk that could be stamped.
    if (held_ || handle_ == pw::INVALID_HANDLE_VALUE) return false;
    return pw::GetFileStamp(handle_, &stamp);
}

bool TPhysicalFile::GetOpenStamp(std::int32_t openId, pw::FileStamp& stamp)
{
    TCriticalSectionGuard guard(fileLock_);
    if (held_ || handle_ == pw::INVALID_HANDLE_VALUE) return false;
    // A later open of a handle made earlier sees the file as it is now.
    if (openId != handleOpenId_) return pw::GetFileStamp(handle_, &stamp);
    return pw::GetOpenedFileStamp(handle_, &stamp);
}

bool TPhysicalFile::GetUnwrittenOpenStamp(std::int32_t openId, pw::FileStamp& stamp)
{
    TCriticalSectionGuard guard(fileLock_);
    // Only the open that made or took up the handle found its stamp.
    if (held_ || handle_ == pw::INVALID_HANDLE_VALUE || openId != handleOpenId_) return false;
    return pw::GetUnwrittenOpenStamp(handle_, &stamp);
}

// Takes ownership of the handle and closes an earlier offer still waiting. The offer lasts until
// the next OpenFile, which removes it whether or not it can use it.
void TPhysicalFile::OfferKeptHandle(pw::HANDLE kept, const pw::FileStamp& stamp)
{
    TCriticalSectionGuard guard(fileLock_);
    if (offeredHandle_ != pw::INVALID_HANDLE_VALUE) CloseDiskFile(offeredHandle_);
    offeredHandle_ = kept;
    offeredStamp_ = stamp;
}

void TPhysicalFile::CloseFileKeepingHandle(std::int32_t openId, pw::HANDLE& kept)
{
    TCriticalSectionGuard guard(fileLock_);
    kept = pw::INVALID_HANDLE_VALUE;
    // Only the last close of an ordinary disk file may keep the handle. Other opens still need it,
    // a held file has none, and a temporary file has to be really closed to be deleted.
    if (openCount_ == 1 && FindOpen(openId) >= 0 && !held_ && !temporary_ && handle_ != pw::INVALID_HANDLE_VALUE) {
        RemoveOpen(openId);
        if (pw::SuspendHandle(handle_)) kept = handle_;
        // Forgotten here because a kept handle now belongs to the caller; the destructor or a
        // later open would otherwise close it.
        handle_ = pw::INVALID_HANDLE_VALUE;
        handleOpenId_ = 0;
        return;
    }
    // Enters fileLock_ a second time on the same thread, so that lock has to stay re-enterable.
    CloseFile(openId);
}

std::int64_t TPhysicalFile::GetSize()
{
    TCriticalSectionGuard guard(fileLock_);
    if (held_) return static_cast<std::int64_t>(heldBytes_.size());
    // With neither held bytes nor a handle there is nothing to measure, so the base class's size
    // answers.
    if (handle_ == pw::INVALID_HANDLE_VALUE) return size_;
    std::int64_t size = 0;
    if (!pw::GetFileSizeEx(handle_, &size)) return -1;
    return size;
}

std::int32_t TPhysicalFile::CreateFile()
{
    TCriticalSectionGuard guard(fileLock_);
    // An old handle is closed first, since creation asks for sole access and would collide with
    // it.
    if (handle_ != pw::INVALID_HANDLE_VALUE) {
        CloseDiskFile(handle_);
        handle_ = pw::INVALID_HANDLE_VALUE;
    }
    // Zero means that no open made the handle, so GetUnwrittenOpenStamp refuses and GetOpenStamp
    // asks for the file as it is now.
    handleOpenId_ = 0;
    deleteOnClose_ = false;
    // A held file is created without touching the disk. A file already there under the same name
    // is noticed only by Spill, which refuses to replace it.
    if (holdLimit_ > 0) {
        if (HeldCallFails(pw::TFileOperation::Create, name_)) return NegatedOSError();
        held_ = true;
        heldBytes_.clear();
        heldPosition_ = 0;
    } else {
        held_ = false;
        heldBytes_.clear();
        heldBytes_.shrink_to_fit();
        handle_ = CreateDiskFile(name_, temporary_, createNew_);
        if (handle_ == pw::INVALID_HANDLE_VALUE) return NegatedOSError();
    }
    readOnly_ = false;
    readOnlyAttribute_ = false;
    return TAbstractFile::CreateFile();
}

std::int32_t TPhysicalFile::OpenFile()
{
    TCriticalSectionGuard guard(fileLock_);
    pw::HANDLE offered = offeredHandle_;
    // Taken out of the field at once, so that no path through this method leaves the offer behind
    // for a later open.
    offeredHandle_ = pw::INVALID_HANDLE_VALUE;
    // An offer fits only the first open of an ordinary disk file: a held file needs no handle,
    // further opens share the present one, and a temporary file needs one that deletes on close.
    if (held_ || openCount_ > 0 || temporary_) {
        if (offered != pw::INVALID_HANDLE_VALUE) CloseDiskFile(offered);
        offered = pw::INVALID_HANDLE_VALUE;
    }
    if (held_) {
        // Matches the delete-on-close flag of a temporary file on disk: once opened, the held
        // bytes go with the last close.
        if (temporary_) deleteOnClose_ = true;
        return TAbstractFile::OpenFile();
    }
    if (openCount_ == 0) {
        // A handle can remain without an open, such as the one CreateFile made. It shares with
        // nobody, so opening the file again beside it would be refused.
        if (handle_ != pw::INVALID_HANDLE_VALUE) {
            CloseDiskFile(handle_);
            handle_ = pw::INVALID_HANDLE_VALUE;
        }
        handleOpenId_ = 0;
        if (offered != pw::INVALID_HANDLE_VALUE) {
            const std::uint32_t share = exclusive_ ? pw::FILE_SHARE_NONE : pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE;
            handle_ = pw::ResumeHandle(offered, name_.View(), pw::GENERIC_READ | pw::GENERIC_WRITE, share, offeredStamp_);
            // The resumed handle has read and write access, so both read-only marks are clear. If
            // it cannot be resumed, the file is opened by name below.
            if (handle_ != pw::INVALID_HANDLE_VALUE) {
                readOnlyAttribute_ = false;
                readOnly_ = false;
                handleOpenId_ = TAbstractFile::OpenFile();
                return handleOpenId_;
            }
        }
        // A writable open is refused for a file with the read-only attribute, so one that
        // succeeds tells that the attribute is clear; only a refusal asks for the attributes.
        handle_ = OpenDiskFile(name_, exclusive_ ? FILE_MODE_READWRITE_EXCLUSIVE : FILE_MODE_READWRITE_SHARED,
                               temporary_);
        readOnlyAttribute_ = false;
        readOnly_ = false;
        if (handle_ == pw::INVALID_HANDLE_VALUE) {
            const std::uint32_t attributes = GetFileAttributesOnDisk(name_);
            if (attributes == pw::INVALID_FILE_ATTRIBUTES) return NegatedOSError();
            // The two marks can differ: when the writable open was refused for another reason,
            // such as access rights, readOnly_ is true while readOnlyAttribute_ stays false.
            readOnlyAttribute_ = (attributes & pw::FILE_ATTRIBUTE_READONLY) != 0;
            readOnly_ = true;
            handle_ = OpenDiskFile(name_, exclusive_ ? FILE_MODE_READ_EXCLUSIVE : FILE_MODE_READ_SHARED, temporary_);
            if (handle_ == pw::INVALID_HANDLE_VALUE) return NegatedOSError();
        }
        handleOpenId_ = TAbstractFile::OpenFile();
        return handleOpenId_;
    }
    // Further opens share handle_ and with it the access and sharing the first open obtained.
    return TAbstractFile::OpenFile();
}

void TPhysicalFile::CloseFile(std::int32_t openId)
{
    TCriticalSectionGuard guard(fileLock_);
    RemoveOpen(openId);
    // Without deleteOnClose_ a held file keeps its bytes when nobody has it open, and the next
    // OpenFile finds them again.
    if (openCount_ == 0 && held_ && deleteOnClose_) {
        held_ = false;
        heldBytes_.clear();
        heldBytes_.shrink_to_fit();
        regionLocks_.clear();
    }
    if (openCount_ == 0 && handle_ != pw::INVALID_HANDLE_VALUE) {
        CloseDiskFile(handle_);
        handle_ = pw::INVALID_HANDLE_VALUE;
        handleOpenId_ = 0;
    }
}

std::int32_t TPhysicalFile::RenameFile(const ShortString& newName)
{
    TCriticalSectionGuard guard(fileLock_);
    if (held_) {
        // Renamed on disk: a held file is written out first (it has no open then).
        if (!Spill()) return NegatedOSError();
        if (openCount_ == 0) {
            // Spill's handle shares with nobody and would block the move; with no open left,
            // nothing else needs it.
            CloseDiskFile(handle_);
            handle_ = pw::INVALID_HANDLE_VALUE;
        }
    }
    if (!MoveDiskFile(name_, newName)) return NegatedOSError();
    // Changed only after the move has worked, so a failure leaves the object under its old name. A
    // file that was held is then on disk all the same.
    name_ = newName;
    return 0;
}

std::int32_t TPhysicalFile::DeleteFile()
{
    TCriticalSectionGuard guard(fileLock_);
    if (held_) {
        // Nothing of a held file is on disk, so dropping its bytes and locks is the whole
        // deletion.
        if (HeldCallFails(pw::TFileOperation::Delete, name_)) return NegatedOSError();
        held_ = false;
        heldBytes_.clear();
        heldBytes_.shrink_to_fit();
        regionLocks_.clear();
        return 0;
    }
    if (!DeleteDiskFile(name_)) return NegatedOSError();
    return 0;
}

std::int32_t TPhysicalFile::Read(std::int32_t openId, void* buffer, std::int32_t count)
{
    TCriticalSectionGuard guard(fileLock_);
    // The id is only checked for being open. The position belongs to the handle or to
    // heldPosition_, so opens of one object move it for each other.
    if (OpenEntry(openId) == nullptr) return 0;
    if (held_) return ReadHeld(buffer, count);
    return ReadDiskFile(handle_, buffer, count);
}

std::int32_t TPhysicalFile::Write(std::int32_t openId, const void* buffer, std::int32_t count)
{
    TCriticalSectionGuard guard(fileLock_);
    if (OpenEntry(openId) == nullptr) return 0;
    if (held_) return WriteHeld(buffer, count);
    // A write of no bytes ends the file at the current position.
    if (count == 0) return TruncateDiskFile(handle_) ? 0 : -1;
    return WriteDiskFile(handle_, buffer, count);
}

void TPhysicalFile::EndWithLastClose()
{
    TCriticalSectionGuard guard(fileLock_);
    // Only a held file can be marked afterwards; the handle of a disk file got its flags when it
    // was opened.
    if (held_ && temporary_) deleteOnClose_ = true;
}

bool TPhysicalFile::Flush()
{
    TCriticalSectionGuard guard(fileLock_);
    // Held bytes have nowhere to be flushed to, so this succeeds unless a fault is armed.
    if (held_) return !HeldCallFails(pw::TFileOperation::Flush, name_);
    return FlushDiskFile(handle_);
}

std::int64_t TPhysicalFile::Seek(std::int32_t openId, TSeekOrigin origin, std::int64_t offset)
{
    TCriticalSectionGuard guard(fileLock_);
    if (OpenEntry(openId) == nullptr) return 0;
    if (held_) {
        const std::int64_t base = origin == TSeekOrigin::Begin     ? 0
                                  : origin == TSeekOrigin::Current ? heldPosition_
                                                                   : static_cast<std::int64_t>(heldBytes_.size());
        // base is never negative, so a positive offset can only overflow and a negative one only
        // fall below zero: from 100, an offset of -100 gives 0 and -101 is refused. A position
        // past the end is allowed.
        if (offset > 0 ? base > std::numeric_limits<std::int64_t>::max() - offset : base + offset < 0) {
            pw::SetLastError(pw::ERROR_INVALID_PARAMETER);
            return -1;
        }
        heldPosition_ = base + offset;
        return heldPosition_;
    }
    return SeekDiskFile(handle_, offset, origin);
}

bool TPhysicalFile::LockRegion(std::int64_t offset, std::int64_t length)
{
    TCriticalSectionGuard guard(fileLock_);
    // Locks on a held file are kept in memory by the base class; Spill repeats those in
    // regionLocks_ on the disk file.
    if (held_) return TAbstractFile::LockRegion(offset, length);
    return LockDiskRegion(handle_, offset, length);
}

bool TPhysicalFile::UnlockRegion(std::int64_t offset, std::int64_t length)
{
    TCriticalSectionGuard guard(fileLock_);
    if (held_) return TAbstractFile::UnlockRegion(offset, length);
    return UnlockDiskRegion(handle_, offset, length);
}

bool TPhysicalFile::LockCover(std::int64_t offset, std::int64_t length, std::size_t heldInside)
{
    TCriticalSectionGuard guard(fileLock_);
    // Cover locks exist only on a disk handle, so a held file is written out first, here and in
    // UnlockCover. If that fails, the bytes stay held and the answer is false.
    if (held_ && !Spill()) return false;
    return LockDiskCover(handle_, offset, length, heldInside);
}

bool TPhysicalFile::UnlockCover(std::int64_t offset, std::int64_t length, const std::vector<std::int64_t>& keepBytes)
{
    TCriticalSectionGuard guard(fileLock_);
    if (held_ && !Spill()) return false;
    return UnlockDiskCover(handle_, offset, length, keepBytes);
}

std::int32_t TPhysicalFile::ReadHeld(void* buffer, std::int32_t count)
{
    if (count < 0) return -1;
    const auto size = static_cast<std::int64_t>(heldBytes_.size());
    // With 100 bytes held and position 90, a read of 30 gives 10; from position 150 the difference
    // is -50 and the read gives 0.
    const std::int64_t done = std::clamp<std::int64_t>(size - heldPosition_, 0, count);
    if (done > 0)
        CopyHeld(static_cast<std::uint8_t*>(buffer), heldBytes_.data() + heldPosition_, static_cast<std::size_t>(done));
    heldPosition_ += done;
    return static_cast<std::int32_t>(done);
}

std::int32_t TPhysicalFile::WriteHeld(const void* buffer, std::int32_t count)
{
    if (count < 0) return -1;
    if (count == 0) {
        if (HeldCallFails(pw::TFileOperation::Truncate, name_)) return -1;
        heldBytes_.resize(static_cast<std::size_t>(std::min<std::int64_t>(heldPosition_, heldBytes_.size())));
        return 0;
    }
    // Written as a subtraction so that a far position cannot overflow. With a limit of 65536 and a
    // count of 4096, position 61440 still fits and 61441 spills.
    if (heldPosition_ > holdLimit_ - count) {
        // Past the bound the disk file takes the bytes, this write's included.
        if (!Spill()) return -1;
        // Spill has put the handle at heldPosition_, so the write carries on at the right place.
        return WriteDiskFile(handle_, buffer, count);
    }
    if (HeldCallFails(pw::TFileOperation::Write, name_)) return -1;
    const auto end = static_cast<std::size_t>(heldPosition_ + count);
    // Room is reserved before any byte changes, so a failed allocation leaves the content whole
    // for Spill. With a capacity of 8192, an end of 9000 and a limit of 12000, the doubled 16384
    // is cut to 12000.
    if (end > heldBytes_.capacity()) {
        try {
            // Grown geometrically: a result is written record run by record run.
            heldBytes_.reserve(std::max<std::size_t>(
                end, std::min<std::size_t>(heldBytes_.capacity() * 2, static_cast<std::size_t>(holdLimit_))));
        } catch (const std::bad_alloc&) {
            // Short of memory the disk file takes the bytes.
            if (!Spill()) return -1;
            return WriteDiskFile(handle_, buffer, count);
        }
    }
    // Within the reserved room: only a gap before the position is zero-filled, the bytes
    // past the end are appended as they are.
    const auto position = static_cast<std::size_t>(heldPosition_);
    // With 100 bytes held and position 150, bytes 100 to 149 become zeros.
    if (position > heldBytes_.size()) heldBytes_.resize(position);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // The part that overwrites bytes already there: with 100 held, position 90 and a count of 30,
    // 10 are overwritten and 20 appended.
    const std::size_t over = std::min(heldBytes_.size() - position, static_cast<std::size_t>(count));
    if (over > 0) CopyHeld(heldBytes_.data() + position, bytes, over);
    // Appended within the reserved room, a piece at a time.
    for (std::size_t done = over; done < static_cast<std::size_t>(count); done += HeldCopyPiece)
        heldBytes_.insert(heldBytes_.end(), bytes + done,
                          bytes + std::min(static_cast<std::size_t>(count), done + HeldCopyPiece));
    heldPosition_ += count;
    return count;
}

// Writes the held bytes, position and region locks to a new disk file and makes that the file. On
// failure the object stays held and the last error tells why.
bool TPhysicalFile::Spill()
{
    const std::uint32_t flags = pw::FILE_FLAG_SEQUENTIAL_SCAN | pw::FILE_ATTRIBUTE_TEMPORARY |
                                (deleteOnClose_ ? pw::FILE_FLAG_DELETE_ON_CLOSE : 0);
    // CREATE_NEW never replaces a file that has come to stand under the name while this one was
    // held.
    pw::HANDLE handle = pw::CreateFile(name_.View(), pw::GENERIC_READ | pw::GENERIC_WRITE, pw::FILE_SHARE_NONE,
                                       pw::CREATE_NEW, temporary_ ? flags : kOpenFlags);
    if (handle == pw::INVALID_HANDLE_VALUE) return false;
    bool written = true;
    // Pieces of at most 1 MiB keep each count within 32 bits; a short write counts as a failure.
    for (std::size_t done = 0; written && done < heldBytes_.size();) {
        const auto chunk = static_cast<std::int32_t>(std::min<std::size_t>(heldBytes_.size() - done, 1u << 20));
        written = WriteDiskFile(handle, heldBytes_.data() + done, chunk) == chunk;
        done += static_cast<std::size_t>(chunk);
    }
    // Puts the handle where the held position was, so the next read or write continues from there.
    written = written && SeekDiskFile(handle, heldPosition_, TSeekOrigin::Begin) == heldPosition_;
    for (auto it = regionLocks_.begin(); written && it != regionLocks_.end(); ++it)
        written = LockDiskRegion(handle, it->second.Start, it->second.Length);
    if (!written) {
        // The half-made disk file goes; the bytes stay held.
        const std::int32_t error = pw::GetLastError();
        // The close and the delete below can replace the last error, which is why it was saved
        // first.
        const bool deletes = deleteOnClose_;
        CloseDiskFile(handle);
        // With delete-on-close the close has already removed the file.
        if (!deletes) DeleteDiskFile(name_);
        // A short write may leave no error behind; it is then reported as a full disk.
        pw::SetLastError(error != 0 ? error : pw::ERROR_DISK_FULL);
        return false;
    }
    // The state changes only now, when bytes, position and locks are all in place on disk.
    handle_ = handle;
    held_ = false;
    regionLocks_.clear();
    heldBytes_.clear();
    heldBytes_.shrink_to_fit();
    return true;
}

}  // namespace vellum

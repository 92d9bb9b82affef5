#pragma once
// One shared file object of the process-wide file registry: the bytes of an in-memory file
// or the single operating-system handle of a disk file, with the opens registered on it and
// the byte ranges locked through it. Every operation holds the object's file lock.

#include <cstdint>
#include <map>
#include <vector>

#include "engine/storage/base/CriticalSection.h"
#include "engine/storage/base/ShortString.h"
#include "platform/win/FileApi.h"

namespace vellum {

// Origins of a seek.
enum class TSeekOrigin : int {
    Begin = 0,    // from the beginning
    Current = 1,  // from the current position
    End = 2,      // from the end
};

// One locked byte range: End = Start + Length - 1.
struct TRegionLock {
    std::int64_t Start = 0;
    std::int64_t End = 0;
    std::int64_t Length = 0;
};

// One registered open and its position.
struct TFileOpen {
    std::int32_t OpenId = 0;
    std::int64_t Position = 0;
};

class TAbstractFile {
public:
    explicit TAbstractFile(const ShortString& name);
    virtual ~TAbstractFile();
    TAbstractFile(const TAbstractFile&) = delete;
    TAbstractFile& operator=(const TAbstractFile&) = delete;

    // Index of the open in the open list; -1 when unknown or there are no opens.
    virtual std::int32_t FindOpen(std::int32_t openId);
    // The logical size in bytes.
    virtual std::int64_t GetSize();

    // Each answers a new open id (> 0) or a negated engine code.
    virtual std::int32_t CreateFile();
    virtual std::int32_t OpenFile();
    virtual void CloseFile(std::int32_t openId);
    // 0 or a negated engine code.
    virtual std::int32_t RenameFile(const ShortString& newName);
    virtual std::int32_t DeleteFile();

    // Bytes moved at the open's position (which advances); -1 on an operating-system failure.
    // A write of 0 bytes sets the end of the file at the position.
    virtual std::int32_t Read(std::int32_t openId, void* buffer, std::int32_t count);
    virtual std::int32_t Write(std::int32_t openId, const void* buffer, std::int32_t count);
    virtual bool Flush();
    // The new position; 0 for an unknown open.
    virtual std::int64_t Seek(std::int32_t openId, TSeekOrigin origin, std::int64_t offset);

    // Refused when the range overlaps a held one (or is empty); an unlock must match a held
    // range exactly.
    virtual bool LockRegion(std::int64_t offset, std::int64_t length);
    virtual bool UnlockRegion(std::int64_t offset, std::int64_t length);
    // One lock over a range that holds heldInside ranges of the caller (another's ranges
    // inside refuse it); no range is locked inside it meanwhile. Its unlock keeps the ranges
    // still held inside and the bytes of keepBytes locked. Only disk files have covers.
    virtual bool LockCover(std::int64_t, std::int64_t, std::size_t) { return false; }
    virtual bool UnlockCover(std::int64_t, std::int64_t, const std::vector<std::int64_t>&) { return false; }
    // The stamp of the open disk file; false for a file without one (in memory, held).
    virtual bool GetStamp(platform::win::FileStamp&) { return false; }
    // The stamp the file showed the open openId (false as for GetStamp).
    virtual bool GetOpenStamp(std::int32_t, platform::win::FileStamp&) { return false; }
    // The stamp the open openId found while nothing was written through the file since
    // (platform::win::GetUnwrittenOpenStamp); false otherwise and as for GetOpenStamp.
    virtual bool GetUnwrittenOpenStamp(std::int32_t, platform::win::FileStamp&) { return false; }

    // The file lock; held across a seek and the transfer that follows it.
    void Lock() { fileLock_.Enter(); }
    void Unlock() { fileLock_.Leave(); }

    const ShortString& Name() const { return name_; }
    bool Exclusive() const { return exclusive_; }
    bool ReadOnly() const { return readOnly_; }
    bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
    bool Temporary() const { return temporary_; }
    // CreateFile makes a new file only: an existing one (or a link in its place) is refused.
    bool CreateNew() const { return createNew_; }
    std::int32_t OpenCount() const { return openCount_; }

    void SetExclusive(bool value) { exclusive_ = value; }
    void SetTemporary(bool value) { temporary_ = value; }
    void SetCreateNew(bool value) { createNew_ = value; }

protected:
    // Registers a new open at position 0 and answers its id.
    std::int32_t AddOpen();
    // Drops the open; false when it is unknown.
    bool RemoveOpen(std::int32_t openId);
    // The open's entry, or none.
    TFileOpen* OpenEntry(std::int32_t openId);

    TCriticalSection fileLock_;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool readOnlyAttribute_ = false;
    bool temporary_ = false;
    bool createNew_ = false;
    ShortString name_;
    std::int64_t size_ = 0;
    // Held ranges by start; they never overlap.
    std::map<std::int64_t, TRegionLock> regionLocks_;
    std::int32_t openCount_ = 0;
    std::vector<TFileOpen> opens_;
    std::int32_t nextOpenId_ = 1;
};

// True when [offset, offset + length) is a valid, non-empty range of 64-bit offsets.
bool IsValidRegion(std::int64_t offset, std::int64_t length);

}  // namespace vellum

#pragma once
// One open of one named file (on disk or in memory) by one engine object. The data, index
// and BLOB files derive from it; sort run files and private index files use it as it is.
// The shared file object behind it comes from the process-wide registry (TFileList).
// Failures are raised as engine errors with the file name as the table item.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/storage/files/AbstractFile.h"
#include "engine/storage/base/ShortString.h"

namespace vellum {

// Progress of a file copy: the percent done (0..100).
using TFileProgressCallback = std::function<void(std::int32_t percent)>;

class TFileHandler {
public:
    TFileHandler();
    // Closes the handler when it is open.
    virtual ~TFileHandler();
    TFileHandler(const TFileHandler&) = delete;
    TFileHandler& operator=(const TFileHandler&) = delete;

    // Opens the file named FileName in its name space; nothing when already open.
    // Takes up the descriptor CloseKeepingDescriptor kept when it can, else opens anew.
    virtual void Open();
    // Also closes a kept descriptor.
    virtual void Close();
    // Ends the open as Close does, but a disk file's descriptor stays (without its share mode
    // or any lock: to other users the file is closed) for the next Open, which takes it up
    // when the name still shows the very file with this stamp. Nothing is kept where the
    // descriptor cannot be (TFileList::CloseFile).
    void CloseKeepingDescriptor(const platform::win::FileStamp& stamp);
    // Creates (or empties) the file and opens it exclusively for reading and writing.
    virtual void CreateFile();
    virtual void DeleteFile();
    // After a rename the handler carries the new name.
    virtual void RenameFile(const ShortString& newName);
    // Copies this open file to / from the named file of the same name space; nothing when
    // the handler is not open. Progress is reported every progressStep percent.
    virtual void CopyToFile(const ShortString& targetName, bool compress, std::int32_t progressStep,
                            const TFileProgressCallback& progress);
    virtual void CopyFromFile(const ShortString& sourceName, bool compress, std::int32_t progressStep,
                              const TFileProgressCallback& progress);
    // Bytes read at the current position. Fewer than count raises 9217 unless allowShort
    // is set; with allowShort a failed read answers -1, which callers treat as an error.
    virtual std::int32_t Read(void* buffer, std::int32_t count, bool allowShort = false);
    // Writes count bytes at the current position (9218 when fewer were written). A count
    // of 0 sets the end of the file at the current position.
    virtual void Write(const void* buffer, std::int32_t count);
    virtual void Flush();

    // The new position; 0 when not open.
    std::int64_t Seek(TSeekOrigin origin, std::int64_t offset);
    // The size; the position is kept.
    std::int64_t GetFileSize();
    // Locks (lock = true) or unlocks a byte range; false when refused or not open.
    bool LockRegion(bool lock, std::int64_t offset, std::int64_t length);
    // A cover over ranges of this file object (TAbstractFile::LockCover; refused in memory).
    bool LockCover(std::int64_t offset, std::int64_t length, std::size_t heldInside);
    bool UnlockCover(std::int64_t offset, std::int64_t length, const std::vector<std::int64_t>& keepBytes);
    // The stamp of the open disk file (platform::win::GetFileStamp); false when not open or
    // when the file has none (in memory, held in memory).
    bool GetStamp(platform::win::FileStamp& stamp);
    // The stamp the file showed this open (false as for GetStamp).
    bool GetOpenStamp(platform::win::FileStamp& stamp);
    // The stamp this open found while nothing was written through its descriptor since, which
    // the file then shows until another open changes it; false otherwise (GetStamp tells).
    bool GetUnwrittenOpenStamp(platform::win::FileStamp& stamp);
    // Whether the named file exists in the handler's name space.
    bool FileExists();
    // Hold the file object's lock across a seek and the transfer that follows.
    void BeginAccess();
    void EndAccess();
    // Read or Write at an offset from the start, the lock held across the seek and the transfer.
    std::int32_t ReadAt(std::int64_t offset, void* buffer, std::int32_t count, bool allowShort = false);
    void WriteAt(std::int64_t offset, const void* buffer, std::int32_t count);
    // The bytes of a region just read whole with ReadAt, before the caller changes them for
    // its WriteAt: while previous images are kept they are the region's image, and the write
    // does not read it again.
    void KeepReadImage(std::int64_t offset, const void* held, std::int32_t count);
    // KeepReadImage of the changed units (unitSize bytes each) of a region read whole from
    // offset: placeOf(i), ascending over i < count, is the place of the i-th changed unit in
    // the region. Each stretch of neighbouring ones is one image; the units between go back
    // as read (WriteReadRegion).
    template <class PlaceOf>
    void KeepChangedImages(std::int64_t offset, const std::uint8_t* region, std::size_t unitSize, std::size_t count,
                           PlaceOf placeOf)
    {
        for (std::size_t i = 0; i < count;) {
            std::size_t end = i + 1;
            while (end < count && placeOf(end) == placeOf(end - 1) + 1) ++end;
            const std::size_t at = static_cast<std::size_t>(placeOf(i)) * unitSize;
            KeepReadImage(offset + static_cast<std::int64_t>(at), region + at,
                          static_cast<std::int32_t>((end - i) * unitSize));
            i = end;
        }
    }
    // WriteAt of a region just read whole with ReadAt whose changed parts alone were given
    // to KeepReadImage: the bytes it writes back as read need no image of their own.
    void WriteReadRegion(std::int64_t offset, const void* buffer, std::int32_t count);

    // The previous images of one commit. From KeepPreviousImages every WriteAt first reads
    // and keeps what its region held below the file's size at that moment (what lies past
    // it is cut off again). ForgetPreviousImages drops them once the commit is whole;
    // WriteBackPreviousImages writes them back, the first image of a byte last, and cuts the
    // file to that size. When the write-back fails (9218) the images wait: ReadAt and
    // GetFileSize see the file as they describe it, and the next WriteAt or write-back
    // writes them first. Nothing to do when no images are kept.
    void KeepPreviousImages();
    void ForgetPreviousImages();
    void WriteBackPreviousImages();
    bool PreviousImagesWait() const { return imagesWait_; }

    const ShortString& FileName() const { return fileName_; }
    void SetFileName(const ShortString& name) { fileName_ = name; }
    bool InMemory() const { return inMemory_; }
    void SetInMemory(bool value) { inMemory_ = value; }
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value) { exclusive_ = value; }
    bool Temporary() const { return temporary_; }
    void SetTemporary(bool value) { temporary_ = value; }
    // CreateFile refuses an existing file instead of replacing it (and never follows a link).
    bool CreateNew() const { return createNew_; }
    void SetCreateNew(bool value) { createNew_ = value; }
    // A disk file CreateFile makes keeps its bytes in memory up to this size (0: none).
    std::int64_t HoldBytes() const { return holdBytes_; }
    void SetHoldBytes(std::int64_t value) { holdBytes_ = value; }
    // Set by Open when the file could only be opened for reading.
    bool ReadOnly() const { return readOnly_; }
    // Set by Open when the disk file carries the read-only attribute.
    bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
    bool IsOpen() const { return open_; }
    std::int32_t OpenId() const { return openId_; }
    TAbstractFile* FileObject() const { return fileObject_; }

protected:
    // Raises the code with this handler's file name as the table item.
    [[noreturn]] void RaiseFileError(std::int32_t code) const;

    bool inMemory_ = false;
    TAbstractFile* fileObject_ = nullptr;
    ShortString fileName_;
    std::int32_t openId_ = 0;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool readOnlyAttribute_ = false;
    bool open_ = false;
    bool temporary_ = false;
    bool createNew_ = false;
    std::int64_t holdBytes_ = 0;

private:
    struct TPreviousImage {
        std::int64_t Offset = 0;
        std::size_t Size = 0;
        std::uint8_t* Bytes = nullptr;  // in a chunk; the read fills it: never cleared first
    };
    struct TImageChunk {
        std::unique_ptr<std::uint8_t[]> Bytes;
        std::size_t Size = 0;
        std::size_t Used = 0;
    };
    // With the file lock held.
    // The image of the region, from held when given (the region as just read), else read.
    void KeepPreviousImage(std::int64_t offset, std::int32_t count, const void* held = nullptr);
    void WriteBackImages();
    std::int32_t ReadThroughImages(std::int64_t offset, void* buffer, std::int32_t count, bool allowShort);
    void DropImages();
    // Room for an image of length bytes in the commit's chunks.
    std::uint8_t* TakeImageRoom(std::size_t length);

    // The descriptor CloseKeepingDescriptor kept, and the stamp it is taken up with.
    platform::win::HANDLE keptHandle_ = platform::win::INVALID_HANDLE_VALUE;
    platform::win::FileStamp keptStamp_;
    bool keepingImages_ = false;
    bool imagesWait_ = false;
    std::int64_t keptSize_ = 0;  // the size when the keeping began
    std::vector<TPreviousImage> images_;
    std::vector<TImageChunk> imageChunks_;
    std::size_t imageBytes_ = 0;  // the bytes of the chunks
    std::int64_t keptEnd_ = 0;    // where the images kept so far end, the farthest
    std::unordered_map<std::int64_t, std::size_t> keptAt_;  // offset -> longest image kept there
};

// Holds a handler's file lock across a seek and the transfer that follows, on every way out.
class TFileAccessScope {
public:
    explicit TFileAccessScope(TFileHandler& file) : file_(file) { file_.BeginAccess(); }
    ~TFileAccessScope() { file_.EndAccess(); }
    TFileAccessScope(const TFileAccessScope&) = delete;
    TFileAccessScope& operator=(const TFileAccessScope&) = delete;

private:
    TFileHandler& file_;
};

}  // namespace vellum

#pragma once
// The process-wide file registry: exactly one file object per kind (memory or disk) and
// name, shared by every handler of the process. Names are compared trimmed and without
// regard to case. Results are an open id or 0 for success, else a negated engine code.
// Lock order: the registry lock, then a file object's lock, never the reverse.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/files/AbstractFile.h"
#include "engine/storage/base/CriticalSection.h"
#include "engine/storage/files/FileHandler.h"
#include "engine/storage/base/ShortString.h"

namespace vellum {

class TFileList {
public:
    TFileList();
    // Frees every registered file object.
    ~TFileList();
    TFileList(const TFileList&) = delete;
    TFileList& operator=(const TFileList&) = delete;

    // createNew refuses an existing file (disk: created with O_EXCL, never through a link).
    // holdBytes > 0 holds a disk file's bytes in memory up to that size (TPhysicalFile::HoldUpTo):
    // it stays registered, and is listed and found, while nothing of it is on disk.
    std::int32_t CreateFile(const ShortString& name, bool inMemory, bool temporary,
                            TAbstractFile*& fileObject, bool createNew = false, std::int64_t holdBytes = 0);
    // kept: a descriptor an earlier CloseFile kept for the name (owned by the call from
    // here on); the open takes it up when no object of the name is registered and it still
    // holds the file with keptStamp (TPhysicalFile::OfferKeptHandle), else it is closed.
    std::int32_t OpenFile(const ShortString& name, bool inMemory, bool exclusive, bool temporary,
                          TAbstractFile*& fileObject, bool& readOnly, bool& readOnlyAttribute,
                          platform::win::HANDLE kept = platform::win::INVALID_HANDLE_VALUE,
                          const platform::win::FileStamp& keptStamp = {});
    // kept: the last close of a disk file leaves its descriptor there, suspended
    // (platform::win::SuspendHandle), when it can; else INVALID_HANDLE_VALUE.
    std::int32_t CloseFile(TAbstractFile* fileObject, bool inMemory, std::int32_t openId,
                           platform::win::HANDLE* kept = nullptr);
    std::int32_t RenameFile(const ShortString& name, bool inMemory, const ShortString& newName);
    // A take-back's move: renamed, or, when that rename fails, copied to the new name (never
    // over a file) and the old name deleted. Answers the rename's code when neither worked.
    std::int32_t MoveFileBack(const ShortString& name, bool inMemory, const ShortString& newName);
    std::int32_t DeleteFile(const ShortString& name, bool inMemory);
    bool FileExists(const ShortString& name, bool inMemory);
    // Clears the list and adds the names (without path; without extension unless asked)
    // of the files matching the mask: disk files (mask with its folder) or memory files.
    void ListFiles(bool inMemory, const ShortString& mask, std::vector<std::string>& list,
                   bool withExtension);

    // Copies the source open into the named file (created anew) of the given kind; with a
    // limit of 0 or more, only that many bytes from the start.
    std::int32_t CopyToFile(TAbstractFile* source, std::int32_t sourceOpenId, std::int32_t progressStep,
                            const TFileProgressCallback& progress, bool compress,
                            const ShortString& targetName, bool inMemory, std::int64_t limit = -1);
    // Copies the named file of the given kind into the target open, which ends at the
    // copied length.
    std::int32_t CopyFromFile(TAbstractFile* target, std::int32_t targetOpenId, std::int32_t progressStep,
                              const TFileProgressCallback& progress, bool compress,
                              const ShortString& sourceName, bool inMemory);

    // Number of registered file objects (both kinds).
    std::size_t Count();

private:
    struct TEntry {
        bool InMemory = false;
        std::unique_ptr<TAbstractFile> File;
    };

    // Index of the registered object of that kind and name, or -1.
    std::int32_t Find(std::string_view name, bool inMemory) const;
    std::int32_t FindObject(const TAbstractFile* fileObject, bool inMemory) const;
    static std::unique_ptr<TAbstractFile> MakeFile(const ShortString& name, bool inMemory);
    std::int32_t Copy(TAbstractFile* from, std::int32_t fromOpenId, TAbstractFile* to, std::int32_t toOpenId,
                      std::int32_t progressStep, const TFileProgressCallback& progress, std::int64_t limit = -1);

    TCriticalSection registryLock_;
    std::vector<TEntry> entries_;
};

// Creates and frees the registry with the engine's globals.
void CreateFileList();
void FreeFileList();
// The registry; raises 10758 when the engine's globals have not been initialised.
TFileList& GetFileList();

}  // namespace vellum

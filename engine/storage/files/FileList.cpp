/*
 * Keeps the process's shared file objects, disk and memory files in separate name spaces, and
 * hands out opens on them as positive ids, with failures as negated engine codes. Operations take
 * registryLock_ and then call one another, so the lock has to admit its own thread again; Find and
 * FindObject take no lock and rely on the caller's. A disk object normally leaves the registry
 * with its last close, while a held one stays because the object keeps the file's bytes.
 * CreateFileList has to run before GetFileList is used.
 */
#include "engine/storage/files/FileList.h"

#include <algorithm>
#include <vector>

#include "engine/storage/base/EngineErrors.h"
#include "engine/storage/files/MemoryFile.h"
#include "engine/storage/base/PathHelpers.h"
#include "engine/storage/values/PatternMatch.h"
#include "engine/storage/files/PhysicalFile.h"
#include "platform/win/LastError.h"
#include "platform/win/PathNames.h"

namespace vellum {

namespace {

constexpr std::int32_t kCopyChunk = 65536;

// Drops spaces and control characters at both ends. The cast keeps bytes from 0x80 up from
// counting as negative and being cut where char is signed. The result points into the caller's
// text, which must outlive it.
std::string_view Trimmed(std::string_view name)
{
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= ' ') name.remove_prefix(1);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
    return name;
}

// The form two names of one kind are compared in: trimmed, and for disk files with the
// platform's path rules ("\" as "/", no drive prefix).
std::string RegistryKey(std::string_view name, bool inMemory)
{
    const std::string_view trimmed = Trimmed(name);
    return inMemory ? std::string(trimmed) : platform::win::NormalizePath(trimmed);
}

// Whether a registered name has the registry form of the key (a RegistryKey), compared
// in place without regard to case; from the end, where names in one folder differ.
bool HasRegistryKey(std::string_view name, std::string_view key, bool inMemory)
{
    name = Trimmed(name);
    // Brings the name to the key's form without building a string: the drive letter plays no part
    // and both slashes are equal, so " C:\Data\A.dat" matches the key "/data/a.dat".
    if (!inMemory && name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        name.remove_prefix(2);
    // Equal lengths make key[i] valid throughout the loop below, which counts i down to 0 without
    // wrapping; two empty names match.
    if (name.size() != key.size()) return false;
    for (std::size_t i = name.size(); i-- > 0;) {
        char c = name[i];
        if (!inMemory && c == '\\') c = '/';
        if (platform::win::UpperCase1252(static_cast<unsigned char>(c)) !=
            platform::win::UpperCase1252(static_cast<unsigned char>(key[i])))
            return false;
    }
    return true;
}

std::string_view FileNamePart(std::string_view path)
{
    const std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::unique_ptr<TFileList> g_fileList;

}  // namespace

TFileList::TFileList() = default;

TFileList::~TFileList()
{
    TCriticalSectionGuard guard(registryLock_);
    entries_.clear();
}

// The caller holds registryLock_, and the index is good until entries_ changes. The key is built
// once and compared in place with the names of the same kind; -1 means not registered.
std::int32_t TFileList::Find(std::string_view name, bool inMemory) const
{
    const std::string key = RegistryKey(name, inMemory);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].InMemory != inMemory) continue;
        if (HasRegistryKey(entries_[i].File->Name().View(), key, inMemory))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t TFileList::FindObject(const TAbstractFile* fileObject, bool inMemory) const
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // Only the address is compared, so CloseFile can test a pointer whose object is already
        // gone without reading through it.
        if (entries_[i].InMemory == inMemory && entries_[i].File.get() == fileObject) return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::unique_ptr<TAbstractFile> TFileList::MakeFile(const ShortString& name, bool inMemory)
{
    if (inMemory) return std::make_unique<TMemoryFile>(name);
    return std::make_unique<TPhysicalFile>(name);
}

std::size_t TFileList::Count()
{
    TCriticalSectionGuard guard(registryLock_);
    return entries_.size();
}

std::int32_t TFileList::CreateFile(const ShortString& name, bool inMemory, bool temporary, TAbstractFile*& fileObject,
                                   bool createNew, std::int64_t holdBytes)
{
    TCriticalSectionGuard guard(registryLock_);
    fileObject = nullptr;
    std::int32_t result = -static_cast<std::int32_t>(VELLUM_OSENOENT);
    const std::int32_t index = Find(name.View(), inMemory);
    if (index >= 0) {
        TAbstractFile* file = entries_[static_cast<std::size_t>(index)].File.get();
        if (file->OpenCount() > 0) return -static_cast<std::int32_t>(VELLUM_OSEACCES);
        if (createNew && inMemory) {
            // A registered memory file exists.
            platform::win::SetLastError(platform::win::ERROR_FILE_EXISTS);
            return -static_cast<std::int32_t>(MapOSError());
        }
        if (!inMemory) {
            auto* disk = static_cast<TPhysicalFile*>(file);
            // A held file of the name is the file itself: a new one is refused as on disk.
            if (createNew && disk->Held()) {
                platform::win::SetLastError(platform::win::ERROR_FILE_EXISTS);
                return -static_cast<std::int32_t>(MapOSError());
            }
            disk->HoldUpTo(holdBytes);
        }
        file->SetExclusive(true);
        file->SetTemporary(temporary);
        file->SetCreateNew(createNew);
        result = file->CreateFile();
        if (result > 0) fileObject = file;
        return result;
    }
    std::unique_ptr<TAbstractFile> file = MakeFile(name, inMemory);
    if (!inMemory) static_cast<TPhysicalFile*>(file.get())->HoldUpTo(holdBytes);
    file->SetExclusive(true);
    file->SetTemporary(temporary);
    file->SetCreateNew(createNew);
    result = file->CreateFile();
    // Registered only after the create succeeded, so a failure destroys the new object and leaves
    // the registry as it was. The raw pointer stays good when entries_ grows, since only the
    // unique_ptr moves.
    if (result > 0) {
        fileObject = file.get();
        entries_.push_back(TEntry{inMemory, std::move(file)});
    }
    return result;
}

std::int32_t TFileList::OpenFile(const ShortString& name, bool inMemory, bool exclusive, bool temporary,
                                 TAbstractFile*& fileObject, bool& readOnly, bool& readOnlyAttribute,
                                 platform::win::HANDLE kept, const platform::win::FileStamp& keptStamp)
{
    TCriticalSectionGuard guard(registryLock_);
    fileObject = nullptr;
    // Only a disk file object made here takes the kept descriptor up.
    auto closeKept = [&kept] {
        if (kept != platform::win::INVALID_HANDLE_VALUE) platform::win::CloseHandle(kept);
        kept = platform::win::INVALID_HANDLE_VALUE;
    };
    // Done before the refusals below, whose early returns would otherwise leave the descriptor
    // open. A memory file has no use for it, and a registered file is opened through its own
    // object.
    if (inMemory || Find(name.View(), inMemory) >= 0) closeKept();
    std::int32_t result = -static_cast<std::int32_t>(VELLUM_OSENOENT);
    TAbstractFile* file = nullptr;
    const std::int32_t index = Find(name.View(), inMemory);
    if (index >= 0) {
        file = entries_[static_cast<std::size_t>(index)].File.get();
        if (file->OpenCount() > 0) {
            // Sharing takes both sides: a file with two shared opens accepts a third shared one
            // but refuses an exclusive one, and a file open exclusively refuses both.
            if (file->Exclusive() || exclusive) return -static_cast<std::int32_t>(VELLUM_OSEACCES);
        } else {
            file->SetExclusive(exclusive);
            file->SetTemporary(temporary);
        }
        result = file->OpenFile();
    } else if (!inMemory) {
        std::unique_ptr<TAbstractFile> made;
        try {
            made = MakeFile(name, false);
        } catch (...) {
            // The descriptor has not been offered to a file object yet, so it is closed here
            // before the error goes on.
            closeKept();
            throw;
        }
        made->SetExclusive(exclusive);
        made->SetTemporary(temporary);
        static_cast<TPhysicalFile*>(made.get())->OfferKeptHandle(kept, keptStamp);
        result = made->OpenFile();
        if (result <= 0) return result;
        file = made.get();
        entries_.push_back(TEntry{false, std::move(made)});
    }
    if (file != nullptr) {
        readOnly = file->ReadOnly();
        readOnlyAttribute = file->ReadOnlyAttribute();
        if (result > 0) fileObject = file;
    }
    return result;
}

std::int32_t TFileList::CloseFile(TAbstractFile* fileObject, bool inMemory, std::int32_t openId,
                                  platform::win::HANDLE* kept)
{
    TCriticalSectionGuard guard(registryLock_);
    if (kept != nullptr) *kept = platform::win::INVALID_HANDLE_VALUE;
    const std::int32_t index = FindObject(fileObject, inMemory);
    // The index is tested first because the other two tests read through fileObject, which is
    // known to exist only when it was found.
    if (index < 0 || fileObject->OpenCount() == 0 || fileObject->FindOpen(openId) < 0)
        return -static_cast<std::int32_t>(VELLUM_OSENOENT);
    if (kept != nullptr && !inMemory) static_cast<TPhysicalFile*>(fileObject)->CloseFileKeepingHandle(openId, *kept);
    else fileObject->CloseFile(openId);
    if (fileObject->OpenCount() > 0) return 0;
    // With the last open gone a disk file stands on its own and its object can go. A memory file
    // exists only in its object, which therefore stays registered unless EndsWithLastClose says
    // otherwise. After an erase fileObject must not be used again.
    if (!inMemory) {
        // A held file keeps its bytes here until it is deleted.
        if (!static_cast<TPhysicalFile*>(fileObject)->Held()) entries_.erase(entries_.begin() + index);
    } else if (static_cast<TMemoryFile*>(fileObject)->EndsWithLastClose()) {
        entries_.erase(entries_.begin() + index);
    } else if (fileObject->Temporary()) {
        fileObject->DeleteFile();
    }
    return 0;
}

std::int32_t TFileList::RenameFile(const ShortString& name, bool inMemory, const ShortString& newName)
{
    TCriticalSectionGuard guard(registryLock_);
    const std::int32_t index = Find(name.View(), inMemory);
    if (index >= 0) {
        TAbstractFile* file = entries_[static_cast<std::size_t>(index)].File.get();
        if (file->OpenCount() > 0) return -static_cast<std::int32_t>(VELLUM_OSEACCES);
        // Two objects of one name space never share a name.
        const std::int32_t other = Find(newName.View(), inMemory);
        // The same index is allowed, so a rename that changes just the case, such as a.dat to
        // A.dat, is not refused here.
        if (other >= 0 && other != index) return -static_cast<std::int32_t>(VELLUM_OSEACCES);
        const std::int32_t result = file->RenameFile(newName);
        // A held file renamed is on disk now, as any closed disk file.
        if (result >= 0 && !inMemory && !static_cast<TPhysicalFile*>(file)->Held())
            entries_.erase(entries_.begin() + index);
        return result;
    }
    if (inMemory) return -static_cast<std::int32_t>(VELLUM_OSENOENT);
    TPhysicalFile file(name);
    return file.RenameFile(newName);
}

// Renames the file, and where that fails copies it under the new name and deletes the old one.
// Failures of the copy answer with the code of the rename, which is the operation the caller asked
// for. registryLock_ is held throughout, so no other open through the registry comes between the
// steps.
std::int32_t TFileList::MoveFileBack(const ShortString& name, bool inMemory, const ShortString& newName)
{
    TCriticalSectionGuard guard(registryLock_);
    const std::int32_t renamed = RenameFile(name, inMemory, newName);
    if (renamed >= 0 || FileExists(newName, inMemory)) return renamed;
    TAbstractFile* source = nullptr;
    bool readOnly = false;
    bool readOnlyAttribute = false;
    const std::int32_t openId = OpenFile(name, inMemory, true, false, source, readOnly, readOnlyAttribute);
    if (openId < 0) return renamed;
    std::int32_t copied = 0;
    try {
        copied = CopyToFile(source, openId, 100, {}, false, newName, inMemory);
    } catch (...) {
        // Turned into a result, so that the source is closed and the partial copy removed below.
        copied = -static_cast<std::int32_t>(VELLUM_WRITEERR);
    }
    CloseFile(source, inMemory, openId);
    if (copied < 0) {
        if (FileExists(newName, inMemory)) DeleteFile(newName, inMemory);
        return renamed;
    }
    // The file is whole under its new name: a copy the old name keeps is only left over.
    DeleteFile(name, inMemory);
    return 0;
}

std::int32_t TFileList::DeleteFile(const ShortString& name, bool inMemory)
{
    TCriticalSectionGuard guard(registryLock_);
    const std::int32_t index = Find(name.View(), inMemory);
    if (index >= 0) {
        TAbstractFile* file = entries_[static_cast<std::size_t>(index)].File.get();
        if (file->OpenCount() > 0) return -static_cast<std::int32_t>(VELLUM_OSEACCES);
        // The answer is taken before the erase, which destroys the object; the entry goes whatever
        // the answer was.
        const std::int32_t result = file->DeleteFile();
        entries_.erase(entries_.begin() + index);
        return result;
    }
    if (inMemory) return -static_cast<std::int32_t>(VELLUM_OSENOENT);
    TPhysicalFile file(name);
    return file.DeleteFile();
}

bool TFileList::FileExists(const ShortString& name, bool inMemory)
{
    TCriticalSectionGuard guard(registryLock_);
    // A registered name counts without asking the disk, so a held file whose bytes are in memory
    // is found too.
    if (Find(name.View(), inMemory) >= 0) return true;
    return !inMemory && FileExistsOnDisk(name);
}

void TFileList::ListFiles(bool inMemory, const ShortString& mask, std::vector<std::string>& list, bool withExtension)
{
    TCriticalSectionGuard guard(registryLock_);
    list.clear();
    std::vector<std::string> names;
    if (inMemory) {
        for (const TEntry& entry : entries_) {
            if (!entry.InMemory) continue;
            const std::string_view name = entry.File->Name().View();
            if (WildcardMatch(name, mask.View())) names.emplace_back(FileNamePart(name));
        }
    } else {
        ListDiskFiles(mask, names);
        const std::string_view pattern = FileNamePart(mask.View());
        // The mask is split at the last separator: "C:\data\*.dat" becomes the pattern "*.dat" and
        // the key of the folder "C:\data\". Held files are then matched by both, as the disk
        // listing may not show them.
        const std::string folder = RegistryKey(mask.View().substr(0, mask.View().size() - pattern.size()), false);
        for (const TEntry& entry : entries_) {
            if (entry.InMemory || !static_cast<const TPhysicalFile*>(entry.File.get())->Held()) continue;
            const std::string_view name = entry.File->Name().View();
            const std::string_view part = FileNamePart(name);
            if (!platform::win::EqualIgnoringCase1252(RegistryKey(name.substr(0, name.size() - part.size()), false),
                                                      folder) ||
                !WildcardMatch(part, pattern))
                continue;
            // Disk names and held names can overlap; case is ignored so that the same file is not
            // listed twice.
            const bool listed = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
                return platform::win::EqualIgnoringCase1252(other, part);
            });
            if (listed) continue;
            names.emplace_back(part);
            // In the order of the disk listing.
            std::sort(names.begin(), names.end());
        }
    }
    for (const std::string& name : names) {
        list.push_back(withExtension ? name : RemoveFileExt(name).Str());
    }
}

std::int32_t TFileList::Copy(TAbstractFile* from, std::int32_t fromOpenId, TAbstractFile* to, std::int32_t toOpenId,
                             std::int32_t progressStep, const TFileProgressCallback& progress, std::int64_t limit)
{
    // Both objects stay locked: the seek and the transfers of each chunk belong together.
    from->Lock();
    to->Lock();
    // Releases both objects in reverse order on every way out, also when the buffer cannot be
    // allocated or progress throws.
    struct Unlock {
        TAbstractFile* a;
        TAbstractFile* b;
        ~Unlock()
        {
            b->Unlock();
            a->Unlock();
        }
    } unlock{from, to};

    std::vector<std::uint8_t> buffer(kCopyChunk);
    const std::int64_t total = from->Seek(fromOpenId, TSeekOrigin::End, 0);
    from->Seek(fromOpenId, TSeekOrigin::Begin, 0);
    to->Seek(toOpenId, TSeekOrigin::Begin, 0);
    std::int64_t done = 0;
    std::int64_t copied = 0;
    std::int32_t lastPercent = 0;
    std::int32_t read = 0;
    std::int32_t chunk = kCopyChunk;
    do {
        // A negative limit copies to the end of the source. With limit 100000 and a longer source
        // the chunks are 65536, 34464 and then 0, which ends the loop. Without a limit a read
        // shorter than the chunk ends it, so a source of exactly 65536 bytes takes a second read
        // that answers 0.
        if (limit >= 0) chunk = static_cast<std::int32_t>(std::min<std::int64_t>(kCopyChunk, limit - copied));
        read = chunk > 0 ? from->Read(fromOpenId, buffer.data(), chunk) : 0;
        if (read < 0) return -static_cast<std::int32_t>(VELLUM_READERR);
        if (read > 0) {
            if (to->Write(toOpenId, buffer.data(), read) != read) return -static_cast<std::int32_t>(VELLUM_WRITEERR);
            copied += read;
            if (progress) {
                done += read;
                // Counted in 64 bits, so done * 100 does not overflow for large files. For 200000
                // bytes and a step of 10 the first three chunks report 32, 65 and 98.
                const auto percent = static_cast<std::int32_t>(total > 0 ? done * 100 / total : 100);
                if (percent >= lastPercent + progressStep) {
                    progress(percent);
                    lastPercent = percent;
                }
            }
        }
    } while (read == chunk && chunk > 0);
    // No stale bytes of a longer old target remain.
    if (to->Write(toOpenId, nullptr, 0) < 0) return -static_cast<std::int32_t>(VELLUM_WRITEERR);
    return 0;
}

std::int32_t TFileList::CopyToFile(TAbstractFile* source, std::int32_t sourceOpenId, std::int32_t progressStep,
                                   const TFileProgressCallback& progress, bool compress,
                                   const ShortString& targetName, bool inMemory, std::int64_t limit)
{
    TCriticalSectionGuard guard(registryLock_);
    if (compress) return -static_cast<std::int32_t>(VELLUM_COMPRESS);
    TAbstractFile* target = nullptr;
    // CreateFile refuses a target that is open, and the source is open here, so copying a file
    // onto itself fails before it is emptied.
    const std::int32_t targetOpenId = CreateFile(targetName, inMemory, false, target);
    if (targetOpenId < 0) return targetOpenId;
    std::int32_t result = 0;
    try {
        result = Copy(source, sourceOpenId, target, targetOpenId, progressStep, progress, limit);
    } catch (...) {
        // Left open, the target would stay registered as exclusively open and refuse later opens.
        CloseFile(target, inMemory, targetOpenId);
        throw;
    }
    CloseFile(target, inMemory, targetOpenId);
    return result;
}

std::int32_t TFileList::CopyFromFile(TAbstractFile* target, std::int32_t targetOpenId, std::int32_t progressStep,
                                     const TFileProgressCallback& progress, bool compress,
                                     const ShortString& sourceName, bool inMemory)
{
    // Held for the whole copy, like the locks of both files in Copy, so the progress callback must
    // not wait for a thread that needs the registry.
    TCriticalSectionGuard guard(registryLock_);
    if (compress) return -static_cast<std::int32_t>(VELLUM_COMPRESS);
    TAbstractFile* source = nullptr;
    bool readOnly = false;
    bool readOnlyAttribute = false;
    // An exclusive open fails while the source is open elsewhere, the target's own file included,
    // so a file is not copied onto itself. The target is the caller's open and stays open.
    const std::int32_t sourceOpenId = OpenFile(sourceName, inMemory, true, false, source, readOnly, readOnlyAttribute);
    if (sourceOpenId < 0) return sourceOpenId;
    std::int32_t result = 0;
    try {
        result = Copy(source, sourceOpenId, target, targetOpenId, progressStep, progress);
    } catch (...) {
        CloseFile(source, inMemory, sourceOpenId);
        throw;
    }
    CloseFile(source, inMemory, sourceOpenId);
    return result;
}

void CreateFileList()
{
    if (!g_fileList) g_fileList = std::make_unique<TFileList>();
}

void FreeFileList() { g_fileList.reset(); }

TFileList& GetFileList()
{
    // Raises instead of answering null; the destructor of TFileHandler catches this once the
    // registry is freed.
    if (!g_fileList) RaiseEngineError(VELLUM_NOTINITIALIZED);
    return *g_fileList;
}

}  // namespace vellum

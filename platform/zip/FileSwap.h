#pragma once
// The files the kit writes are built under a temporary name in the folder of their target
// and renamed over it only once complete and flushed, so a target is never half written.
// Paths are platform paths (Windows-1252, "\" or "/"). Each call sets the thread's last
// error; renames consult the file-fault seam like the rest of the file layer.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/FileApi.h"

namespace platform::zip {

// The folder part of a path with its trailing delimiter ("" for a bare name).
std::string FolderOf(std::string_view path);

// A new, empty temporary file in `folder`, created exclusively (never through a link),
// opened for writing with no sharing. Answers its path in `tempPath`.
platform::win::HANDLE CreateTempFileIn(std::string_view folder, std::string& tempPath);

// Renames `tempPath` over `targetPath` (replacing a file or a link of that name, found
// without regard to case) and flushes the folder.
bool ReplaceWithTemp(std::string_view tempPath, std::string_view targetPath);

// Flushes the folder entry of `path` to disk.
bool FlushFolderOf(std::string_view path);

// Removes a temporary file whatever its attributes.
void RemoveTemp(std::string_view tempPath);

// Sets the last-write time (seconds since 1970 UTC) of a file, without following a link.
bool SetFileTime(std::string_view path, std::int64_t time);

// Whether the path names a symbolic link.
bool IsLink(std::string_view path);

// Whether the two paths name one file (same device and inode, links followed).
bool SameFile(std::string_view a, std::string_view b);

// A temporary file that is closed and removed when it leaves its scope, unless it was
// released (renamed into place).
class TTempFile {
public:
    TTempFile() = default;
    ~TTempFile() { Discard(); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // Creates it in `folder` (CreateTempFileIn); false with the platform's last error.
    bool Create(std::string_view folder);
    platform::win::HANDLE Handle() const { return handle_; }
    const std::string& Path() const { return path_; }
    // Closes the handle and keeps the file.
    bool Close();
    // Closes and removes it.
    void Discard();
    // The file is no longer this object's to remove.
    void Release() { path_.clear(); }

private:
    platform::win::HANDLE handle_ = platform::win::INVALID_HANDLE_VALUE;
    std::string path_;
};

// Kit result code of a failed file call, from the last error: 150 for a full disk, 120 for
// memory, otherwise `otherwise`.
int ResultFromLastError(int otherwise);

}  // namespace platform::zip

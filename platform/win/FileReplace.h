#pragma once
// Replacing a file in one step: a new file written beside its target is renamed over it, so a
// reader finds either the old file or the new one, never a mix. Paths are platform paths
// (Windows-1252, "\" or "/"). Each call sets the thread's last error; the rename consults the
// file-fault seam (a Rename fault) like the rest of the file layer.

#include <string_view>

namespace platform::win {

// Renames `from` over `to` in one step, replacing a file or link of that name (found without
// regard to case), then flushes the folder entry to disk. False with the last error when the
// rename fails, and the target is then as it was; false also when only the flush failed.
bool ReplaceFile(std::string_view from, std::string_view to);

// Flushes the folder entry of `path` to disk.
bool FlushFolderOf(std::string_view path);

}  // namespace platform::win

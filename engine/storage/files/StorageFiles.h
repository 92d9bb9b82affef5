#pragma once
// File names in the engine's two name spaces (disk and memory), through the file registry.

#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/base/ShortString.h"

namespace vellum {

// The names of the files matching the mask (TFileList::ListFiles).
void ListStorageFiles(std::vector<std::string>& list, const ShortString& mask, bool inMemory, bool withExtension);
// TFileList::FileExists.
bool StorageFileExists(const ShortString& name, bool inMemory);
// The first directory + first 5 digits of the thread id + n + extension (n = 0, 1, ...)
// that is free in that name space. On disk the name is taken by creating the file
// exclusively, so that two processes never get the same one.
ShortString MakeUniqueFileName(std::string_view directory, std::string_view extension, bool inMemory);

}  // namespace vellum
